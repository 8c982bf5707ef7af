#include "lwm2m/core/sms/lwm2m_sms_pdu.h"

#include <string.h>

namespace {

// GSM 7-bit default alphabet positions that differ from ASCII, and the
// escaped ones; others (letters, digits, most signs) keep their value.
char gsm7_char(uint8_t septet) {
    switch (septet) {
        case 0x00:
            return '@';
        case 0x02:
            return '$';
        case 0x11:
            return '_';
        default:
            return septet >= 0x20 || septet == '\n' || septet == '\r' ? char(septet) : '?';
    }
}

char gsm7_escaped(uint8_t septet) {
    switch (septet) {
        case 0x14:
            return '^';
        case 0x28:
            return '{';
        case 0x29:
            return '}';
        case 0x2F:
            return '\\';
        case 0x3C:
            return '[';
        case 0x3D:
            return '~';
        case 0x3E:
            return ']';
        case 0x40:
            return '|';
        default:
            return '?';
    }
}

uint8_t septet_at(const uint8_t *ud, uint32_t k) {
    uint32_t bit = k * 7;
    uint32_t byte = bit / 8, shift = bit % 8;
    uint16_t v = ud[byte];
    if (shift > 1) v |= uint16_t(ud[byte + 1]) << 8;
    return uint8_t((v >> shift) & 0x7F);
}

// The alphabet of a data coding scheme and whether it is compressed.
uint8_t alphabet_of(uint8_t dcs, bool *compressed) {
    *compressed = false;
    if (dcs < 0x80) {  // general data coding and automatic deletion groups
        *compressed = (dcs & 0x20) != 0;
        static constexpr uint8_t kBits[] = {LWM2M_SMS_ALPHABET_GSM7, LWM2M_SMS_ALPHABET_8BIT,
                                            LWM2M_SMS_ALPHABET_UCS2, LWM2M_SMS_ALPHABET_OTHER};
        return kBits[(dcs >> 2) & 3];
    }
    if (dcs >= 0xC0 && dcs < 0xE0) return LWM2M_SMS_ALPHABET_GSM7;  // message waiting, discard or store
    if (dcs >= 0xE0 && dcs < 0xF0) return LWM2M_SMS_ALPHABET_UCS2;
    if (dcs >= 0xF0) return (dcs & 0x04) ? LWM2M_SMS_ALPHABET_8BIT : LWM2M_SMS_ALPHABET_GSM7;
    return LWM2M_SMS_ALPHABET_OTHER;
}

void address_text(lwm2m_sms_record *rec, const uint8_t *digits, uint32_t count, uint8_t type) {
    if (count < 2 || count > LWM2M_SMS_ADDRESS_MAX) return;  // stays empty
    static constexpr char kSemi[] = "0123456789*#abc";
    size_t n = 0;
    if (((type >> 4) & 7) == 1) rec->address[n++] = '+';
    for (uint32_t k = 0; k < count; k++) {
        uint8_t d = (k % 2) ? digits[k / 2] >> 4 : digits[k / 2] & 0x0F;
        if (d == 0x0F) break;
        rec->address[n++] = kSemi[d];
    }
    rec->address[n] = '\0';
}

}  // namespace

SmsPduResult lwm2m_sms_pdu_decode(lwm2m_sms_record *rec, uint32_t length, const uint8_t *pdu,
                                  uint8_t *eight_bit) {
    if (!rec || !pdu || !eight_bit) return SmsPduResult::bad_arguments;
    int32_t index = rec->index;
    memset(rec, 0, sizeof *rec);
    rec->index = index;
    *eight_bit = 0;
    uint32_t p = 0;
    auto need = [&](uint32_t n) { return n <= length && p <= length - n; };
    if (!need(1) || !need(1u + pdu[0])) return SmsPduResult::truncated;
    p += 1u + pdu[0];  // service-centre address
    if (!need(1)) return SmsPduResult::truncated;
    uint8_t first = pdu[p++];
    if ((first & 0x03) != 0) return SmsPduResult::not_deliver;
    if (!need(2)) return SmsPduResult::truncated;
    uint32_t digits = pdu[p];
    uint8_t type = pdu[p + 1];
    p += 2;
    uint32_t octets = (digits + 1) / 2;
    if (!need(octets)) return SmsPduResult::truncated;
    lwm2m_sms_record out{};
    out.index = index;
    address_text(&out, pdu + p, digits, type);
    p += octets;
    if (!need(1 + 1 + 7 + 1)) return SmsPduResult::truncated;
    uint8_t dcs = pdu[p + 1];
    bool compressed = false;
    out.alphabet = alphabet_of(dcs, &compressed);
    p += 2 + 7;
    uint32_t udl = pdu[p++];
    if (udl == 0xFF) udl = 0;
    bool septets = out.alphabet == LWM2M_SMS_ALPHABET_GSM7 && !compressed;
    uint32_t ud_octets = septets ? (udl * 7 + 7) / 8 : udl;
    if (!need(ud_octets)) return SmsPduResult::truncated;
    out.data_length = uint8_t(out.alphabet == LWM2M_SMS_ALPHABET_UCS2 && !compressed ? udl / 2 : udl);
    const uint8_t *ud = pdu + p;
    uint32_t skip = 0;  // octets of the headers
    bool flag = false;
    if (first & 0x40) {
        flag = out.alphabet == LWM2M_SMS_ALPHABET_8BIT && (dcs < 0x40 || dcs >= 0xF0);
        if (ud_octets < 1 || 1u + ud[0] > ud_octets) return SmsPduResult::truncated;
        skip = 1u + ud[0];
        if (out.alphabet == LWM2M_SMS_ALPHABET_8BIT && ud_octets - skip >= 3) {
            uint32_t push = 3u + ud[skip + 2];  // the push container's fixed part and headers
            if (push > ud_octets - skip) return SmsPduResult::truncated;
            skip += push;
        }
    }
    if (septets) {
        uint32_t first_septet = (skip * 8 + 6) / 7;  // behind the fill bits
        uint32_t n = 0;
        for (uint32_t k = first_septet; k < udl; k++) {
            uint8_t s = septet_at(ud, k);
            if (s == 0x1B && k + 1 < udl) s = uint8_t(gsm7_escaped(septet_at(ud, ++k)) | 0x80);
            if (n >= LWM2M_SMS_DATA_MAX) return SmsPduResult::too_long;
            out.data[n++] = (s & 0x80) ? uint8_t(s & 0x7F) : uint8_t(gsm7_char(s));
        }
    } else {
        uint32_t n = ud_octets - skip;
        if (n > LWM2M_SMS_DATA_MAX) return SmsPduResult::too_long;
        memcpy(out.data, ud + skip, n);
        if (flag) out.payload_length = uint16_t(n);
    }
    *eight_bit = flag ? 1 : 0;
    *rec = out;
    return SmsPduResult::ok;
}
