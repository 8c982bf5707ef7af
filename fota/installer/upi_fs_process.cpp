// File updates in processes of their own: the count the port allows, the
// numbers of the argument vector, and the process entry that builds one file.
#include <cstring>

#include "fota/installer/upi_fs.h"

constexpr uint32_t kMaxProcesses = 32;

uint32_t upi_fs_check_max_processes(uint32_t *count, uint32_t operation) {
    const upi_port *p = upi_get_port();
    *count = p->get_max_num_process ? p->get_max_num_process(vcmG.user) : 0;
    if (vcmG.flags & F_TRACE_FILES) upi_trace("Delta: DI_GetMaxNumProcess returned %d\n", int(*count));
    uint32_t low = operation == 5 ? 1 : 0;
    if (*count > kMaxProcesses || *count < low) {
        upi_trace("Delta: Error: Maximum number of processes must be between %d and %d for this run\n",
                  int(low), int(kMaxProcesses));
        return UPI_ERR_DECODE;
    }
    return 0;
}

void upi_fs_i64_text(int64_t v, char *out, uint32_t base) {
    char digits[72];
    int n = 0;
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    do {
        uint32_t d = uint32_t(u % base);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        u /= base;
    } while (u);
    if (v < 0) *out++ = '-';
    while (n) *out++ = digits[--n];
    *out = 0;
}

int64_t upi_fs_text_i64(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    bool neg = *text == '-';
    if (*text == '-' || *text == '+') text++;
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + uint64_t(*text++ - '0');
    return neg ? int64_t(0 - v) : int64_t(v);
}
