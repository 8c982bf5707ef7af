// Final results and parameter checks of the basic-command modules.
#include "at/commands/at_reply.h"

#include <stdarg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "at/util/at_param_util.h"

AtpInputParams *at_reply_params(OVRA_ATP_HANDLE handle, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(handle, instance, &p) != 1) return nullptr;
    return p;
}

void at_reply_ok(OVRA_ATP_HANDLE handle, uint16_t instance) {
    ovra_atp_release(handle, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void at_reply_error(OVRA_ATP_HANDLE handle, uint16_t instance) {
    ovra_atp_release(handle, instance, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void at_reply_cme(OVRA_ATP_HANDLE handle, uint16_t instance, uint16_t code) {
    ovra_atp_release(handle, instance, OVRA_ATP_CME_ERROR, code, nullptr);
}

bool at_reply_info(OVRA_ATP_HANDLE handle, uint16_t instance, const char *format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(line)) return false;
    return ovra_atp_msgout(handle, instance, line) == 1;
}

int at_reply_basic_value(const AtpInputParams *p, unsigned digits_max) {
    if (!p) return -1;
    if (p->type == OVRA_ATP_EXEC) return 0;
    if (p->type != OVRA_ATP_SET || p->item_count != 1 || !p->items || !p->items[0]) return -1;
    const char *t = p->items[0];
    const size_t n = std::strlen(t);
    if (n == 0) return 0;
    if (n > digits_max || !util_is_digits_only(t)) return -1;
    return static_cast<int>(std::strtol(t, nullptr, 10));
}

bool at_reply_numeric(const char *text, unsigned max_len, long *value) {
    if (!text || !*text || std::strlen(text) > max_len) return false;
    if (std::strspn(text, "0123456789+-") != std::strlen(text)) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) return false;
    *value = v;
    return true;
}
