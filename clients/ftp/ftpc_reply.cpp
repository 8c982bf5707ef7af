#include "clients/ftp/ftpc_reply.h"

#include <cstring>

size_t ftpc_take_line(const uint8_t *src, size_t avail, char *dst, size_t room, size_t *taken,
                      bool *complete) {
    *taken = 0;
    *complete = false;
    if (room == 0) return 0;
    size_t max = avail < room - 1 ? avail : room - 1;
    const void *nl = max ? memchr(src, '\n', max) : nullptr;
    size_t n = nl ? size_t(static_cast<const uint8_t *>(nl) - src) + 1 : max;
    memcpy(dst, src, n);
    dst[n] = '\0';
    *taken = n;
    if (nl) {
        *complete = true;
        if (n >= 2 && dst[n - 2] == '\r') {
            dst[n - 2] = '\n';
            dst[n - 1] = '\0';
            return n - 1;
        }
    }
    return n;
}

bool ftpc_reply_class_ok(const char *reply, int32_t expected) {
    if (!reply) return false;
    char c = reply[0];
    if (expected < 0) {
        int32_t e = -expected;
        return c == char('0' + e / 10) || c == char('0' + e % 10);
    }
    return c == char(expected);
}

namespace {

// A decimal of at most three digits, 0..255, then the given separator (or
// ')' / end for the last one).
bool _byte(const char *&p, uint8_t &out, bool last) {
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 3) return false;
        v = v * 10 + unsigned(*p++ - '0');
    }
    if (digits == 0 || v > 255) return false;
    out = uint8_t(v);
    if (last) return true;
    if (*p != ',') return false;
    ++p;
    return true;
}

}  // namespace

bool ftpc_parse_pasv(const char *reply, uint8_t addr[4], uint16_t *port) {
    if (!reply) return false;
    const char *p = strchr(reply, '(');
    if (!p) return false;
    ++p;
    uint8_t v[6];
    for (int i = 0; i < 6; i++)
        if (!_byte(p, v[i], i == 5)) return false;
    memcpy(addr, v, 4);
    *port = uint16_t(v[4] * 256 + v[5]);
    return true;
}

bool ftpc_is_private_v4(const uint8_t addr[4]) {
    return addr[0] == 10 || addr[0] == 172 || (addr[0] == 192 && addr[1] == 168);
}

bool ftpc_parse_epsv(const char *reply, uint16_t *port) {
    if (!reply) return false;
    const char *p = strchr(reply, '(');
    if (!p) return false;
    for (int i = 0; i < 3; i++) {
        p = strchr(p + 1, '|');
        if (!p) return false;
    }
    ++p;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 5) return false;
        v = v * 10 + unsigned(*p++ - '0');
    }
    if (digits == 0 || v == 0 || v > 65535) return false;
    *port = uint16_t(v);
    return true;
}
