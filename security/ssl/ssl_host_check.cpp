// IP entries of a certificate's subject alternative names, found by walking
// its DER: Certificate > tbsCertificate > [3] extensions > the extension
// 2.5.29.17 > GeneralNames > iPAddress [7].
#include "security/ssl/ssl_host_check.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

// Turns a host text into address bytes and searches a certificate's IP entries for them. One
// helper takes the next DER element off a moving cursor and the other narrows the window to an
// element's content, so each nested loop stays inside bounds its outer element has already passed.
// The search ends at the first match, or as malformed at the first element that does not fit.
struct _tlv {
    uint8_t tag = 0;
    const uint8_t *value = nullptr;
    size_t length = 0;
};

// One element at the front of [p, end): false when it does not fit.
bool _next(const uint8_t *&p, const uint8_t *end, _tlv &out) {
    if (end - p < 2) return false;
    out.tag = *p++;
    size_t n = *p++;
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 0A means
    // two bytes, giving 1 and then 1 * 256 + 10 = 266. A count of 0 is the indefinite form, which
    // DER does not allow.
    if (n & 0x80) {
        size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || size_t(end - p) < bytes) return false;
        n = 0;
        while (bytes--) n = n << 8 | *p++;
    }
    if (size_t(end - p) < n) return false;
    out.value = p;
    out.length = n;
    p += n;
    return true;
}

// The content of the single element of the given tag that [p, end) holds.
bool _enter(const uint8_t *&p, const uint8_t *&end, uint8_t tag) {
    _tlv t;
    if (!_next(p, end, t) || t.tag != tag) return false;
    p = t.value;
    end = t.value + t.length;
    return true;
}

constexpr uint8_t _sequence = 0x30, _octets = 0x04, _oid = 0x06, _extensions = 0xA3, _ip_name = 0x87;
constexpr uint8_t _san_oid[] = {0x55, 0x1D, 0x11};

}  // namespace

size_t ssl_host_ip_parse(const char *text, uint8_t out[16]) {
    if (!text) return 0;
    if (inet_pton(AF_INET, text, out) == 1) return 4;
    if (inet_pton(AF_INET6, text, out) == 1) return 16;
    return 0;
}

ssl_ip_match ssl_cert_ip_match(const uint8_t *der, size_t len, const uint8_t *ip, size_t ip_len) {
    if (!der) return ssl_ip_match::malformed;
    const uint8_t *p = der, *end = der + len;
    if (!_enter(p, end, _sequence) || !_enter(p, end, _sequence)) return ssl_ip_match::malformed;
    _tlv t;
    bool any_names = false;
    while (p < end) {
        if (!_next(p, end, t)) return ssl_ip_match::malformed;
        // Fields before the extensions are stepped over by length alone, so their content is not
        // checked.
        if (t.tag != _extensions) continue;
        const uint8_t *e = t.value, *e_end = t.value + t.length;
        if (!_enter(e, e_end, _sequence)) return ssl_ip_match::malformed;
        while (e < e_end) {
            _tlv ext, oid, field;
            if (!_next(e, e_end, ext) || ext.tag != _sequence) return ssl_ip_match::malformed;
            const uint8_t *f = ext.value, *f_end = ext.value + ext.length;
            if (!_next(f, f_end, oid) || oid.tag != _oid) return ssl_ip_match::malformed;
            if (oid.length != sizeof _san_oid || memcmp(oid.value, _san_oid, sizeof _san_oid) != 0) continue;
            // [critical BOOLEAN] then the OCTET STRING that holds GeneralNames
            do {
                if (!_next(f, f_end, field)) return ssl_ip_match::malformed;
            } while (field.tag != _octets);
            const uint8_t *g = field.value, *g_end = field.value + field.length;
            if (!_enter(g, g_end, _sequence)) return ssl_ip_match::malformed;
            any_names = true;
            while (g < g_end) {
                _tlv name;
                if (!_next(g, g_end, name)) return ssl_ip_match::malformed;
                // The lengths are compared first, so a 4-byte address cannot match a 16-byte entry
                // and memcmp stays inside the entry.
                if (name.tag == _ip_name && name.length == ip_len && memcmp(name.value, ip, ip_len) == 0)
                    return ssl_ip_match::match;
            }
        }
    }
    // The presence of the extension counts, not its IP entries: a certificate with only DNS names
    // gives mismatch, not no_alt_names.
    return any_names ? ssl_ip_match::mismatch : ssl_ip_match::no_alt_names;
}
