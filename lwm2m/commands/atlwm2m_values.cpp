// Parameter checks, path parser and value formats of the #LWM2M commands.

#include "lwm2m/commands/atlwm2m_values.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "at/util/at_param_util.h"

namespace {

enum : int { kString = 2, kInteger = 3, kFloat = 4, kBoolean = 5, kOpaque = 6, kTime = 7, kObjLink = 8 };

bool digits_only(const char *s) {
    return util_is_digits_only(s) == 1;
}

// Decimal digits (leading zeros allowed) into a value of at most max; false
// beyond it or for anything but digits.
bool small_number(const char *text, uint32_t max, uint32_t *out) {
    if (!digits_only(text)) return false;
    const char *s = at_strip_leading_zeros(text);
    if (strlen(s) > 9) return false;
    unsigned long v = strtoul(s, nullptr, 10);
    if (v > max) return false;
    *out = uint32_t(v);
    return true;
}

// An optional sign (not alone), then digits; the sign is allowed only when signed_ok.
bool integer_text(const char *text, bool signed_ok) {
    if (text == nullptr || *text == '\0' || strchr(text, '.') != nullptr) return false;
    const char *s = text;
    if ((*s == '+' || *s == '-') && s[1] != '\0') {
        if (!signed_ok) return false;
        ++s;
    }
    return digits_only(s);
}

bool float_text(const char *text) {
    if (text == nullptr) return false;
    const char *dot = strchr(text, '.');
    if (dot == nullptr || strchr(dot + 1, '.') != nullptr) return false;
    const char *s = text;
    if (*s == '+' || *s == '-') ++s;
    for (; *s; ++s)
        if (s != dot && (*s < '0' || *s > '9')) return false;
    return true;
}

bool to_int64(const char *text, int64_t *out) {
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || *end != '\0') return false;
    *out = int64_t(v);
    return true;
}

bool to_double(const char *text, double *out) {
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || isinf(v) || isnan(v)) return false;
    *out = v;
    return true;
}

// "object:instance", each 0..65535 in decimal digits.
bool objlink_text(const char *text, uint16_t link[2]) {
    const char *colon = strchr(text, ':');
    if (colon == nullptr || colon - text > 15) return false;
    char first[16] = {};
    memcpy(first, text, size_t(colon - text));
    uint32_t object = 0, instance = 0;
    if (!small_number(first, 65535, &object) || !small_number(colon + 1, 65535, &instance)) return false;
    link[0] = uint16_t(object);
    link[1] = uint16_t(instance);
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%.20f" with the trailing zeros cut back to the first digit after the '.'.
int format_float(double v, char *out, size_t cap) {
    int n = snprintf(out, cap, "%.20f", v);
    if (n < 0 || size_t(n) >= cap) return -1;
    const char *dot = strchr(out, '.');
    if (dot == nullptr) return n;
    while (n > dot - out + 2 && out[n - 1] == '0') out[--n] = '\0';
    return n;
}

int format_integer(const uint8_t *data, size_t length, char *out, size_t cap) {
    long long v = 0;
    if (length == 1) {
        v = int8_t(data[0]);
    } else if (length == 2) {
        int16_t x;
        memcpy(&x, data, 2);
        v = x;
    } else if (length == 4) {
        int32_t x;
        memcpy(&x, data, 4);
        v = x;
    } else if (length == 8) {
        int64_t x;
        memcpy(&x, data, 8);
        v = x;
    } else {
        return -1;
    }
    return snprintf(out, cap, "%lld", v);
}

}  // namespace

bool at_param_present(const char *text) {
    return text != nullptr && *text != '\0';
}

const char *at_strip_leading_zeros(const char *text) {
    if (text == nullptr) return nullptr;
    while (text[0] == '0' && text[1] != '\0') ++text;
    return text;
}

bool at_param_check_format(const char *text, int cls, size_t max) {
    if (!at_param_present(text)) return false;
    const char *body = text;
    switch (cls) {
        case AT_PARAM_NUMBER:
            if (*body == '-') ++body;
            if (!digits_only(body)) return false;
            break;
        case AT_PARAM_DIGITS:
            if (!digits_only(body)) return false;
            break;
        case AT_PARAM_HEX:
            if (!util_is_hex_digits_only(body)) return false;
            break;
        default:
            return false;
    }
    return strlen(at_strip_leading_zeros(text)) <= max;
}

int atlwm2m_parse_uri(const char *const *items, int count, bool present[4], OVRA_LWM2M_URI *path,
                      bool strict) {
    if (items == nullptr || path == nullptr || present == nullptr) return ATLWM2M_URI_BAD;
    if (strict && count != 5 && count != 6) return ATLWM2M_URI_BAD;
    uint16_t level[4] = {};
    int given = 0;
    for (int i = 0; i < 4; ++i) {
        const char *text = i + 1 < count ? items[i + 1] : "";
        present[i] = at_param_present(text);
        if (!present[i] && !strict && i > 0) continue;
        if (!at_param_check_format(text, AT_PARAM_DIGITS, 5)) return ATLWM2M_URI_BAD;
    }
    for (int i = 1; i < 4; ++i)
        if (present[i] && !present[i - 1]) return ATLWM2M_URI_GAP;
    for (int i = 0; i < 4; ++i) {
        if (!present[i]) continue;
        uint32_t v = 0;
        if (!small_number(items[i + 1], 65535, &v)) return ATLWM2M_URI_BAD;
        level[i] = uint16_t(v);
        given = i + 1;
    }
    *path = OVRA_LWM2M_URI{uint8_t(given), level[0], level[1], level[2], level[3]};
    return ATLWM2M_URI_OK;
}

int atlwm2m_parse_typed_uri(int expected, const char *const *items, int count, OVRA_LWM2M_URI *path,
                            uint8_t *type) {
    if (items == nullptr || path == nullptr || type == nullptr || count != expected || count < 5) return 0;
    for (int i = 0; i < 5; ++i)
        if (!digits_only(items[i])) return 0;
    const char *t = items[0];
    if (strlen(t) != 1 || *t > '6') return 0;
    static constexpr uint32_t kMax[4] = {65535, 65534, 65535, 65534};
    uint32_t level[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!small_number(items[i + 1], kMax[i], &level[i])) return 0;
    *type = uint8_t(*t - '0');
    *path = OVRA_LWM2M_URI{4, uint16_t(level[0]), uint16_t(level[1]), uint16_t(level[2]), uint16_t(level[3])};
    return 1;
}

int atlwm2m_base_type(int type) {
    return type >= 9 && type <= 15 ? type - 7 : type;
}

int atlwm2m_type_of_at_type(int at_type) {
    static constexpr int kTypes[6] = {kInteger, kFloat, kString, kOpaque, kObjLink, kTime};
    return at_type >= 0 && at_type < 6 ? kTypes[at_type] : -1;
}

bool atlwm2m_check_type_compat(int at_type, int resource_type) {
    const int base = atlwm2m_base_type(resource_type);
    if (at_type == 0) return base == kInteger || base == kBoolean;
    return at_type > 0 && atlwm2m_type_of_at_type(at_type) == base;
}

int atlwm2m_checkNumericFormat(int type, const char *text) {
    if (text == nullptr) return -1;
    switch (atlwm2m_base_type(type)) {
        case kInteger:
        case kTime:
            return integer_text(text, true) ? 1 : 0;
        case kFloat:
            return float_text(text) ? 1 : 0;
        default:
            return 0;
    }
}

int atlwm2m_getDataSizeForType(int type, const char *text, size_t max) {
    if (text == nullptr) return -1;
    const size_t length = strlen(text);
    switch (atlwm2m_base_type(type)) {
        case kString:
            return length <= max ? int(length) : -1;
        case kInteger:
        case kFloat:
        case kTime:
            return 8;
        case kBoolean:
            return length == 1 ? 1 : -1;
        case kOpaque:
            return length <= max ? int(length / 2) : -1;
        case kObjLink:
            return 4;
        default:
            return -1;
    }
}

int atlwm2m_convertDataForWrite(int type, const char *text, void *out, size_t size) {
    if (text == nullptr || out == nullptr) return -1;
    const size_t length = strlen(text);
    switch (atlwm2m_base_type(type)) {
        case kString:
            if (length > size) return -1;
            memcpy(out, text, length);
            return 1;
        case kInteger:
        case kTime: {
            int64_t v = 0;
            const bool sign_ok = atlwm2m_base_type(type) == kInteger;
            if (size < 8 || !integer_text(text, sign_ok) || !to_int64(text, &v)) return -1;
            memcpy(out, &v, 8);
            return 1;
        }
        case kFloat: {
            double v = 0;
            if (size < 8 || !float_text(text) || !to_double(text, &v)) return -1;
            memcpy(out, &v, 8);
            return 1;
        }
        case kBoolean:
            if (size == 0 || length != 1 || (text[0] != '0' && text[0] != '1')) return -1;
            *static_cast<uint8_t *>(out) = uint8_t(text[0] - '0');
            return 1;
        case kOpaque: {
            if (length % 2 != 0 || length / 2 > size) return -1;
            auto *bytes = static_cast<uint8_t *>(out);
            for (size_t i = 0; i < length; i += 2) {
                const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
                if (hi < 0 || lo < 0) return -1;
                bytes[i / 2] = uint8_t(hi << 4 | lo);
            }
            return 1;
        }
        case kObjLink: {
            uint16_t link[2];
            if (size < 4 || !objlink_text(text, link)) return -1;
            memcpy(out, link, 4);
            return 1;
        }
        default:
            return 0;
    }
}

int atlwm2m_format_value(int type, const uint8_t *data, size_t length, char *out, size_t cap) {
    if (out == nullptr || cap == 0 || (data == nullptr && length != 0)) return -1;
    int n = -1;
    switch (atlwm2m_base_type(type)) {
        case kInteger:
        case kTime:
            n = format_integer(data, length, out, cap);
            break;
        case kFloat:
            if (length == 4) {
                float f;
                memcpy(&f, data, 4);
                n = format_float(f, out, cap);
            } else if (length == 8) {
                double d;
                memcpy(&d, data, 8);
                n = format_float(d, out, cap);
            }
            break;
        case kBoolean:
            if (length == 1 && data[0] <= 1) n = snprintf(out, cap, "%d", data[0]);
            break;
        case kString:
            if (length < 256)
                n = snprintf(out, cap, "\"%.*s\"", int(length), reinterpret_cast<const char *>(data));
            break;
        case kOpaque:
            if (length >= 1 && length <= 1024 && cap > length * 2) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                for (size_t i = 0; i < length; ++i) {
                    out[2 * i] = kHex[data[i] >> 4];
                    out[2 * i + 1] = kHex[data[i] & 15];
                }
                out[2 * length] = '\0';
                n = int(2 * length);
            }
            break;
        case kObjLink:
            if (length == 4) {
                uint16_t link[2];
                memcpy(link, data, 4);
                n = snprintf(out, cap, "%hu:%hu", link[0], link[1]);
            }
            break;
        default:
            break;
    }
    if (n < 0 || size_t(n) >= cap) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

bool atlwm2m_unquote(const char *text, char *out, size_t cap, size_t *length) {
    if (text == nullptr || out == nullptr || cap == 0) return false;
    size_t n = strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        ++text;
        n -= 2;
    }
    if (n >= cap) return false;
    memcpy(out, text, n);
    out[n] = '\0';
    if (length) *length = n;
    return true;
}
