// AT parameter converters and checks. Every loop is bounded by the text's own
// terminator or the length the caller gives; nothing reads past either.
#include "at/util/at_param_util.h"

#include <cstring>

#include "platform/atcodec/at_chars.h"

namespace {

constexpr bool _is_hex(char c) {
    return at_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int _hex_value(char c) {
    if (at_is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

extern "C" {

size_t ovra_strlen_safe(const char *text) {
    return text ? std::strlen(text) : 0;
}

int at_param_is_digit(const char *text) {
    size_t n = ovra_strlen_safe(text);
    return n == 0 || (n == 1 && at_is_digit(text[0]));
}

int util_is_digits_only(const char *text) {
    if (!text || !*text) return 0;
    for (const char *p = text; *p; ++p)
        if (!at_is_digit(*p)) return 0;
    return 1;
}

int util_is_hex_digits(const char *text) {
    if (!text || !*text) return 0;
    for (const char *p = text; *p; ++p)
        if (!_is_hex(*p)) return 0;
    return 1;
}

int util_is_hex_digits_only(const char *text) {
    return util_is_hex_digits(text);
}

int str_to_int_hex_prefix(const char *text, const char **after_x) {
    if (!text || !after_x || *after_x) return 0;
    const char *x = text;
    while (*x && *x != 'x' && *x != 'X') ++x;
    if (!*x) return 0;
    *after_x = x + 1;
    for (const char *p = text; p < x; ++p)
        if (*p != '0') return 0;
    return 1;
}

int util_is_ss_string(const char *text, int open_end) {
    size_t n = ovra_strlen_safe(text);
    if (n == 0 || (text[0] != '*' && text[0] != '#')) return 0;
    int marks = 0;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '*' || text[i] == '#') ++marks;
    if (marks < 2) return 0;
    if (!open_end && text[n - 1] != '#') return 0;
    return 1;
}

int crypto_count_unquoted(const char *text) {
    int n = 0;
    for (const char *p = text; p && *p; ++p)
        if (*p != '"') ++n;
    return n;
}

int util_check_quotes(const char *text, int unquoted_value) {
    size_t n = ovra_strlen_safe(text);
    int quotes = 0;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '"') ++quotes;
    if (quotes == 0) return unquoted_value;
    if (quotes == 2) return (n >= 2 && text[0] == '"' && text[n - 1] == '"') ? 1 : 0;
    return 0;
}

uint16_t hexstr_to_u16(const char *text) {
    uint16_t v = 0;
    for (const char *p = text; p && *p; ++p) v = static_cast<uint16_t>(v * 16 + _hex_value(*p));
    return v;
}

uint32_t hexstr_to_u32(const char *text) {
    size_t n = ovra_strlen_safe(text);
    if (n >= 8) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + static_cast<uint32_t>(_hex_value(text[i]));
    return v;
}

void util_hexstr_to_bytes_inplace(char *text, uint16_t *length) {
    if (!text || !length) return;
    *length = static_cast<uint16_t>(*length / 2);
    for (uint16_t i = 0; i < *length; ++i)
        text[i] = static_cast<char>(_hex_value(text[2 * i]) * 16 + _hex_value(text[2 * i + 1]));
}

int bytes_to_hexstr(const uint8_t *src, size_t count, char *dst) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (!src || !dst) return 0;
    for (size_t i = 0; i < count; ++i) {
        dst[2 * i] = digits[src[i] >> 4];
        dst[2 * i + 1] = digits[src[i] & 0x0F];
    }
    return 1;
}

void bytes_to_hexstr_nibbles(char *dst, const uint8_t *src, size_t count) {
    if (!dst || !src) return;
    bytes_to_hexstr(src, count, dst);
    dst[2 * count] = '\0';
}

int util_hexstr_to_bytes(const char *src, size_t src_length, uint8_t *dst, size_t dst_length,
                         uint32_t options) {
    if (!src || !dst) return -1;
    int rc = 1;
    size_t s = 0, d = 0;
    while (s < src_length && d < dst_length) {
        // An unpaired last character has no partner inside the given length.
        if (s + 1 >= src_length || !_is_hex(src[s]) || !_is_hex(src[s + 1])) {
            rc = -1;
            break;
        }
        uint8_t b = static_cast<uint8_t>(_hex_value(src[s]) << 4 | _hex_value(src[s + 1]));
        if (options & 1u) b = static_cast<uint8_t>(b << 4 | b >> 4);
        dst[d++] = b;
        s += 2;
    }
    if (rc == 1 && (options & 2u)) {
        for (size_t i = 0, j = dst_length; i + 1 < j; ++i, --j) {
            uint8_t t = dst[i];
            dst[i] = dst[j - 1];
            dst[j - 1] = t;
        }
    }
    return rc;
}

uint8_t util_hex_digit_value(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return static_cast<uint8_t>(c >= 'A' ? c - 0x37 : c - 0x30);
}

int atp_hex_pair_is_valid(char first, char second, int mode) {
    if (!_is_hex(second)) return 0;
    switch (mode) {
        case 0:
        case 3:
        case 4:
            return first >= '0' && first <= '7';
        case 1:
            if (!_is_hex(first) || first == '0' || first == '1' || first == '8' || first == '9') return 0;
            return !(first == '7' && (second == 'f' || second == 'F'));
        default:
            return _is_hex(first);
    }
}

uint8_t str_convert_charset(uint8_t *dst, const uint8_t *src, int count, int header, int mode) {
    if (!dst || !src) return 0;
    switch (mode) {
        case 1: {
            int fill_septets = (header * 8 + 6) / 7;
            int chars = count - fill_septets;
            if (chars <= 0) return 0;
            unsigned bit = static_cast<unsigned>(fill_septets * 7 - header * 8);
            for (int i = 0; i < chars; ++i, bit += 7) {
                unsigned byte = bit / 8, shift = bit % 8;
                unsigned v = src[byte] >> shift;
                if (shift > 1) v |= static_cast<unsigned>(src[byte + 1]) << (8 - shift);
                dst[i] = static_cast<uint8_t>(v & 0x7F);
            }
            return static_cast<uint8_t>(chars);
        }
        case 2:
        case 3: {
            int n = (mode == 2 ? count : count * 2) - header;
            if (n <= 0) return 0;
            std::memcpy(dst, src, static_cast<size_t>(n));
            return static_cast<uint8_t>(n);
        }
        default:
            return static_cast<uint8_t>(count);
    }
}

util_sms_dcs util_sms_dcs_decode(uint8_t dcs, int message_waiting) {
    util_sms_dcs r{0, 1, 2, dcs};
    if (dcs == 0x0C) {
        r.alphabet = 2;
        r.msg_class = 5;
    } else if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) {
        static constexpr uint8_t alphabets[4] = {1, 2, 3, 0};
        r.compressed = (dcs >> 5) & 1;
        r.alphabet = alphabets[(dcs >> 2) & 3];
        r.msg_class = (dcs & 0x10) ? (dcs & 3) : 5;
    } else if ((dcs & 0xF0) == 0xF0) {
        r.alphabet = (dcs & 0x04) ? 2 : 1;
        r.msg_class = dcs & 3;
    } else if ((dcs & 0xF0) >= 0xC0 && (dcs & 0xF0) <= 0xE0 && message_waiting) {
        r.alphabet = (dcs & 0xF0) == 0xE0 ? 3 : 1;
        r.msg_class = 5;
    }
    return r;
}

char bcd_nibble_to_char(uint8_t nibble) {
    static constexpr char extra[] = "*#P@^";
    if (nibble <= 9) return static_cast<char>('0' + nibble);
    if (nibble <= 14) return extra[nibble - 10];
    return '?';
}

uint8_t util_semi_octets_to_text(char *dst, const uint8_t *src, int count) {
    if (!dst) return 0;
    int n = 0;
    for (int i = 0; src && i < count; ++i) {
        uint8_t lo = src[i] & 0x0F, hi = src[i] >> 4;
        if (lo == 0x0F) break;
        dst[n++] = bcd_nibble_to_char(lo);
        if (hi == 0x0F) break;
        dst[n++] = bcd_nibble_to_char(hi);
    }
    dst[n] = '\0';
    return static_cast<uint8_t>(n);
}

void util_ss_insert_plus(char *text) {
    if (!text) return;
    size_t n = std::strlen(text), at = n;
    int found = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if ((text[i] == '*' || text[i] == '#') && (at_is_digit(text[i + 1]) || text[i + 1] == '+')) {
            if (++found == 2) {
                at = i + 1;
                break;
            }
        }
    }
    if (at < n && text[at] == '+') return;
    std::memmove(text + at + 1, text + at, n - at + 1);
    text[at] = '+';
}

int str_copy_len_prefixed(char *dst, const uint8_t *record) {
    if (!dst) return 0;
    dst[0] = '\0';
    if (!record || record[0] < 2 || record[0] > 40) return 0;
    uint8_t type = record[1];
    char digits[84];
    util_semi_octets_to_text(digits, record + 2, record[0] - 1);
    if (type != 0xFF && (type & 0x10)) {
        if (util_is_ss_string(digits, 1)) {
            std::strcpy(dst, digits);
            util_ss_insert_plus(dst);
        } else {
            dst[0] = '+';
            std::strcpy(dst + 1, digits);
        }
    } else {
        std::strcpy(dst, digits);
    }
    return static_cast<int>(std::strlen(dst));
}

int util_decode_escape(const char *text, uint8_t *out, int enable, int escape_mode) {
    if (!enable || !text || text[0] != '\\') return 0;
    const char *p = text;
    bool prefix = false;
    if (escape_mode == 3 && p[1] == '1' && (p[2] == 'b' || p[2] == 'B')) {
        prefix = true;
        p += 3;
    }
    if (p[0] == '\\' && p[1] != '\0' && p[2] != '\0' && atp_hex_pair_is_valid(p[1], p[2], escape_mode)) {
        uint8_t b = static_cast<uint8_t>(_hex_value(p[1]) * 16 + _hex_value(p[2]));
        if (escape_mode == 3 && b == 0 && !prefix) b = 0xFF;
        if (out) {
            if (prefix) {
                out[0] = 0x1B;
                out[1] = b;
            } else {
                out[0] = b;
            }
        }
        return prefix ? 2 : 1;
    }
    if (prefix) {
        if (out) out[0] = 0x1B;
        return 1;
    }
    return 0;
}

}  // extern "C"

namespace {

// The unquoting copy with a bound on the output (capacity counts the terminator).
char *_unquote(char *dst, size_t capacity, const char *src, int escapes, int escape_mode) {
    if (!dst || !src || capacity == 0) return nullptr;
    bool quoted = util_check_quotes(src, 0) == 1;
    if (escapes == 1 && !quoted) return nullptr;
    size_t o = 0;
    for (const char *p = src; *p;) {
        if (*p == '"') {
            ++p;
            continue;
        }
        if (*p == '\\' && escapes) {
            if (!quoted) return nullptr;
            uint8_t bytes[2];
            int n = util_decode_escape(p, bytes, 1, escape_mode);
            if (n == 0 || o + static_cast<size_t>(n) >= capacity) return nullptr;
            for (int i = 0; i < n; ++i) dst[o++] = static_cast<char>(bytes[i]);
            p += 3 * n;
            continue;
        }
        if (o + 1 >= capacity) return nullptr;
        dst[o++] = *p++;
    }
    dst[o] = '\0';
    return dst;
}

}  // namespace

extern "C" {

char *util_unquote_unescape(char *dst, const char *src, int escapes, int escape_mode) {
    return _unquote(dst, SIZE_MAX, src, escapes, escape_mode);
}

int at_get_quoted_string(const char *src, char *dst, int escapes, int escape_mode) {
    if (!util_check_quotes(src, 1)) return 0;
    return util_unquote_unescape(dst, src, escapes, escape_mode) ? 1 : 0;
}

int at_get_quoted_string_sized(const char *src, char *dst, size_t dst_size, int mode) {
    if (!util_check_quotes(src, 1)) return 0;
    return _unquote(dst, dst_size, src, mode != 0, 2) ? 1 : 0;
}

void util_remove_double_quotes(char *dst, const char *src) {
    if (!dst) return;
    char *o = dst;
    for (const char *p = src; p && *p; ++p)
        if (*p != '"') *o++ = *p;
    *o = '\0';
}

char *util_strncpy_terminated(char *dst, const char *src, size_t n) {
    if (!dst || n == 0) return dst;
    size_t i = 0;
    for (; src && i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = '\0';
    dst[n - 1] = '\0';
    return dst;
}

}  // extern "C"
