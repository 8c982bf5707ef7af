// Address texts that AT users type: classification, host to socket address
// for a context, host/port splitting. The 3GPP dotted IPv6 form (sixteen
// decimal bytes) is accepted besides the colon form.
#include <arpa/inet.h>
#include <string.h>

#include "ovra/ovra_dns.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"

// Splits typed text into host and port, and turns a host into a filled socket address.
// Classification looks at the text alone and answers 0 for an address written to out, 1 for a name
// and 2 or more for a refusal. The conversion runs it on the input, looks a name up through the
// context's servers, then runs it again on the address text the lookup gave. The selector (0 IPv4,
// 1 IPv6, 2 either) steers that path, and a successful conversion narrows 2 to the version used.
// Nothing is kept between calls.
#define ADDR_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_SOCKET, (lvl), __VA_ARGS__)

namespace {

bool _digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, value below 65536.
int _port(const char *s, size_t n, uint16_t &out) {
    if (n == 0) return -1;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!_digit(s[i])) return -1;
        v = v * 10 + uint32_t(s[i] - '0');
        // Testing after each digit keeps v from wrapping: 70000 fails on its fifth digit, and v
        // never exceeds 655359.
        if (v > 0xFFFF) return -2;
    }
    out = uint16_t(v);
    return 0;
}

// Sets family and port only; the sixteen address bytes must already be in place from the
// classification.
void _finish_v6(ovra_socket_server_addr *out, uint16_t port) {
    out->addr.sin6_family = OVRA_AF_INET6;
    out->addr.sin6_port = htons(port);
}

}  // namespace

extern "C" {

// Refusals are 2 for a field above 255, 3 for a field count or form the selector does not admit,
// and 4 for bad parameters. out may be partly written when the result is not 0. The text needs no
// terminator, as reads stay within length.
int ovra_socket_check_ip_or_domain(const char *text, uint32_t length, ovra_socket_server_addr *out,
                                   uint8_t selector) {
    if (!text || !out || length == 0 || length > 255) {
        ADDR_TRACE(TL_ERROR, "[%s] ERROR wrong parameter(s)", __func__);
        return 4;
    }
    if (memchr(text, '.', length)) {
        // One character other than a digit or dot makes the whole text a name: "10.0.0.x" returns
        // 1 and is left to the lookup.
        for (uint32_t i = 0; i < length; ++i)
            if (!_digit(text[i]) && text[i] != '.') return 1;
        // The 17th entry lets an overlong text reach count 17 and fail the test for 16 without
        // writing past the array.
        uint32_t nums[17];
        int count = 0;
        uint32_t i = 0;
        while (i < length && count < 17) {
            uint32_t v = 0;
            uint32_t start = i;
            while (i < length && _digit(text[i])) {
                // Further digits are dropped once v has six, so a huge field cannot wrap into
                // range: 4294967297 would become 1 in 32 bits, but stops here at 429496 and fails
                // the 255 test.
                if (v < 100000) v = v * 10 + uint32_t(text[i] - '0');
                ++i;
            }
            if (i == start && i < length) break;  // an empty field
            nums[count++] = v;
            if (i < length) ++i;  // the dot
        }
        if (count != 4 && count != 16) {
            ADDR_TRACE(TL_ERROR, "[%s] dot decimal wrong length", __func__);
            return 3;
        }
        // The loop steps over a final dot without counting a field, so "1.2.3.4." also gets here
        // with count 4.
        if (text[length - 1] == '.') {
            ADDR_TRACE(TL_ERROR, "[%s] dot at the end, invalid", __func__);
            return 3;
        }
        // selector is a copy, so this choice does not reach the caller, who has to read the
        // version from out->family.
        if (selector == 2) selector = count == 4 ? 0 : 1;
        if (selector == 0 && count == 4) {
            out->family = OVRA_AF_INET;
            auto *a4 = reinterpret_cast<ovra_sockaddr_in *>(&out->addr);
            a4->sin_family = OVRA_AF_INET;
            for (int k = 0; k < 4; ++k)
                if (nums[k] > 255) {
                    memset(a4->sin_addr, 0, 4);
                    ADDR_TRACE(TL_ERROR, "[%s] dot v4 address out of range", __func__);
                    return 2;
                }
            for (int k = 0; k < 4; ++k) a4->sin_addr[k] = uint8_t(nums[k]);
            return 0;
        }
        if (selector == 1 && count == 16) {
            out->family = OVRA_AF_INET6;
            out->addr.sin6_family = OVRA_AF_INET6;
            for (int k = 0; k < 16; ++k)
                if (nums[k] > 255) {
                    memset(out->addr.sin6_addr, 0, 16);
                    ADDR_TRACE(TL_ERROR, "[%s] dot v6 address out of range", __func__);
                    return 2;
                }
            for (int k = 0; k < 16; ++k) out->addr.sin6_addr[k] = uint8_t(nums[k]);
            return 0;
        }
        if (selector == 0 || selector == 1) return 3;
        ADDR_TRACE(TL_ERROR, "[%s] wrong pdp type: %d or address: %d", __func__, selector, count);
        return 3;
    }
    if (selector == 1 || selector == 2) {
        out->family = OVRA_AF_INET6;
        out->addr.sin6_family = OVRA_AF_INET6;
        char buf[256];
        // The conversion below takes a terminated string; the 255 limit on length leaves room for
        // the terminator.
        memcpy(buf, text, length);
        buf[length] = '\0';
        // Failure is not final: "localhost" is no colon form either, and result 1 hands it to the
        // lookup, with the IPv6 family already set in out.
        if (ovra_socket_bsd_inet_pton(OVRA_AF_INET6, buf, out->addr.sin6_addr) == 1) return 0;
        ADDR_TRACE(TL_ERROR, "[%s] HEX v6 addr conversion failed", __func__);
        return 1;
    }
    // A name without a dot ("localhost", a LAN host) is still a name on an
    // IPv4 context; only a colon form is an address it cannot take.
    if (!memchr(text, ':', length)) return 1;
    ADDR_TRACE(TL_ERROR, "[%s] wrong pdp type: %d", __func__, selector);
    return 3;
}

// Returns 0 with out and *selector settled, 2 for an address that is malformed or of the wrong
// version, 3 when a name gives no usable address, and 255 for missing arguments.
int ovra_socket_host_to_sockaddr(const char *host, uint32_t length, uint8_t cid, uint16_t port,
                                 uint8_t *selector, ovra_socket_server_addr *out) {
    if (!host || !selector || !out || length == 0) {
        ADDR_TRACE(TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return 255;
    }
    out->family = 0;
    memset(&out->addr, 0, sizeof out->addr);
    int rc = ovra_socket_check_ip_or_domain(host, length, out, *selector);
    // This also stops a length above 255 (result 4), which the copy into name[256] below relies
    // on.
    if (rc >= 2) {
        ADDR_TRACE(TL_ERROR, "[%s] Invalid or incompatible IP version", __func__);
        return 2;
    }
    bool resolved = false;
    if (rc == 1) {
        char name[256];
        memcpy(name, host, length);
        name[length] = '\0';
        char text[64] = {};
        char buf[128];
        struct ovra_hostent he, *res = nullptr;
        int32_t err = 0;
        // With selector 2, IPv6 is tried first; success sets the selector to 1, which skips the
        // IPv4 attempt. If it fails the selector stays 2 and IPv4 follows, whereas selector 1 gets
        // no second attempt.
        if (*selector != 0 &&
            ovra_socket_bsd_get_host_by_name_2_r_cid(name, OVRA_AF_INET6, &he, buf, sizeof buf, &res, &err,
                                                     cid) == 0 &&
            res && res->h_addrtype == OVRA_AF_INET6) {
            *selector = 1;
            ovra_socket_bsd_inet_ntop(OVRA_AF_INET6, res->h_addr_list[0], text, sizeof text);
        }
        if (*selector != 1 &&
            ovra_socket_bsd_get_host_by_name_2_r_cid(name, OVRA_AF_INET, &he, buf, sizeof buf, &res, &err,
                                                     cid) == 0 &&
            res && res->h_addrtype == OVRA_AF_INET) {
            *selector = 0;
            out->family = OVRA_AF_INET;
            ovra_socket_bsd_inet_ntop(OVRA_AF_INET, res->h_addr_list[0], text, sizeof text);
        }
        if (!text[0]) {
            ADDR_TRACE(TL_ERROR, "[%s] ERROR - failed to resolve hostname over IPv4 & IPv6", __func__);
            return 3;
        }
        // A failed colon-form conversion may have left the IPv6 family in out, so the second pass
        // starts from zero again.
        out->family = 0;
        memset(&out->addr, 0, sizeof out->addr);
        if (ovra_socket_check_ip_or_domain(text, uint32_t(strlen(text)), out, *selector) != 0) {
            ADDR_TRACE(TL_ERROR, "[%s] INVALID or INCOMPATIBLE IP address", __func__);
            return 3;
        }
        resolved = true;
    }
    if (out->family == OVRA_AF_INET6 && *selector != 0) {
        // An address typed directly with selector 2 is settled here; the lookup path has already
        // narrowed it.
        if (*selector == 2) *selector = 1;
        _finish_v6(out, port);
        const uint8_t *a = out->addr.sin6_addr;
        // The bytes are in network order, so each pair joins into one printed group: 0x20 and 0x01
        // give 2001.
        ADDR_TRACE(TL_WARNING, "[%s] IPV6 Server addr: %X:%X:%X:%X:%X:%X:%X:%X, port: %d", __func__,
                   a[0] << 8 | a[1], a[2] << 8 | a[3], a[4] << 8 | a[5], a[6] << 8 | a[7], a[8] << 8 | a[9],
                   a[10] << 8 | a[11], a[12] << 8 | a[13], a[14] << 8 | a[15], port);
        return 0;
    }
    if (out->family == OVRA_AF_INET && *selector != 1) {
        if (*selector == 2) *selector = 0;
        auto *a4 = reinterpret_cast<ovra_sockaddr_in *>(&out->addr);
        a4->sin_family = OVRA_AF_INET;
        a4->sin_port = htons(port);
        const uint8_t *a = a4->sin_addr;
        ADDR_TRACE(TL_WARNING,
                   resolved ? "[%s] Resolved IPv4 Server Addr: %d.%d.%d.%d, port: %d"
                            : "[%s] IPv4 Server Addr: %d.%d.%d.%d, port: %d",
                   __func__, a[0], a[1], a[2], a[3], port);
        return 0;
    }
    if (resolved) {
        ADDR_TRACE(TL_ERROR, "[%s] ERROR, Incompatible IP / PDP version", __func__);
        return 3;
    }
    ADDR_TRACE(TL_ERROR, "[%s] ERROR, incompatible IP version", __func__);
    return 2;
}

// Returns 1 when host is filled, 0 for malformed text and -1 for bad arguments. host must hold the
// host plus a terminator, up to 256 bytes, as no size is passed. *port is not written when the
// text has no port, so port_given tells whether it counts.
int ovra_socket_parse_addr_and_port(char *text, uint32_t length, char *host, uint32_t *host_length,
                                    uint16_t *port, uint8_t *port_given, uint8_t *bracketed) {
    if (!text || !host || !host_length || !port || length == 0) return -1;
    if (length > 255) {
        ADDR_TRACE(TL_ERROR, "[%s] ERROR addr too long", __func__);
        return -1;
    }
    if (port_given) *port_given = 0;
    if (bracketed) *bracketed = 0;
    // An embedded terminator shortens the text; one in first place leaves nothing to parse.
    length = uint32_t(strnlen(text, length));
    if (length == 0) return -1;
    size_t hlen = 0;
    if (text[0] == '[') {
        // The bracket is removed in the caller's own buffer, so text is changed even when parsing
        // fails later.
        memmove(text, text + 1, length - 1);
        text[length - 1] = '\0';
        length -= 1;
        char *close = static_cast<char *>(memchr(text, ']', length));
        if (!close) {
            ADDR_TRACE(TL_ERROR, "[%s] close bracket not found", __func__);
            *host_length = 0;
            *port = 0;
            return 0;
        }
        hlen = size_t(close - text);
        // For "[::1]:80" the shifted text is "::1]:80" with length 7: hlen is 3, rest is 3, and
        // the port is the rest - 1 = 2 characters after the colon.
        size_t rest = length - hlen - 1;
        if (rest > 0 && close[1] == ':') {
            int r = _port(close + 2, rest - 1, *port);
            if (r == -1) {
                ADDR_TRACE(TL_ERROR, "[%s] port not a number", __func__);
                return 0;
            }
            if (r == -2) {
                ADDR_TRACE(TL_ERROR, "[%s] port out of range", __func__);
                return 0;
            }
            if (port_given) *port_given = 1;
        }
        if (bracketed) *bracketed = 1;
        // A prefix length inside the brackets is cut off, so "2001:db8::/32" gives host
        // "2001:db8::".
        if (char *slash = static_cast<char *>(memchr(text, '/', hlen))) hlen = size_t(slash - text);
    } else if (memchr(text, '.', length)) {
        char *colon = static_cast<char *>(memchr(text, ':', length));
        if (colon) {
            hlen = size_t(colon - text);
            int r = _port(colon + 1, length - hlen - 1, *port);
            if (r == -1) {
                ADDR_TRACE(TL_ERROR, "[%s] port not a number", __func__);
                return 0;
            }
            // A port that is too large still reports the host's length, though host itself is not
            // written.
            if (r == -2) {
                *host_length = uint32_t(hlen);
                return 0;
            }
            if (port_given) *port_given = 1;
        } else {
            hlen = length;
            if (char *slash = static_cast<char *>(memchr(text, '/', length))) hlen = size_t(slash - text);
        }
    } else {
        // Without brackets or a dot, colons belong to the host, so "::1" is kept whole and no port
        // is looked for.
        hlen = length;
    }
    memmove(host, text, hlen);
    host[hlen] = '\0';
    *host_length = uint32_t(hlen);
    return 1;
}

}  // extern "C"
