// SMS-DELIVER TPDUs of the simulated modem: encoder, class and reader.
#include "platform/modem/modem_sms_pdu.h"

#include <time.h>

namespace {

// Packs a text into an SMS-DELIVER TPDU and unpacks one again. The encoder appends the fields in
// wire order, so each length it writes describes the bytes that follow; the reader walks the same
// order with a running index and checks the remaining length before each group of reads. Both use
// the same septet arithmetic, so a change to the packing or the character mapping has to be made
// on both sides. The functions share no state.
constexpr size_t _max_septets = 160;

// The default alphabet where it differs from ASCII; other characters that it
// lacks become '?'.
uint8_t _to_gsm(unsigned char c) {
    if (c == '@') return 0x00;
    if (c == '$') return 0x02;
    if (c == '_') return 0x11;
    if (c == '\n' || c == '\r') return c;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    if (c == ' ' || (c >= '!' && c <= '/' && c != '$') || (c >= ':' && c <= '?')) return c;
    return '?';
}

char _from_gsm(uint8_t s) {
    if (s == 0x00) return '@';
    if (s == 0x02) return '$';
    if (s == 0x11) return '_';
    return char(s);
}

// Swapped digits, units in the high nibble: 25 becomes 0x52.
uint8_t _bcd(int v) {
    return uint8_t((v % 10) << 4 | (v / 10) % 10);
}

// The address field: digit count, type, digits two per byte (low nibble first).
bool _address(std::string_view a, std::vector<uint8_t> &out) {
    bool intl = !a.empty() && a[0] == '+';
    if (intl) a.remove_prefix(1);
    if (a.empty() || a.size() > 20) return false;
    for (char c : a)
        if (c < '0' || c > '9') return false;
    out.push_back(uint8_t(a.size()));
    out.push_back(intl ? 0x91 : 0x81);
    for (size_t i = 0; i < a.size(); i += 2) {
        uint8_t lo = uint8_t(a[i] - '0');
        uint8_t hi = i + 1 < a.size() ? uint8_t(a[i + 1] - '0') : 0xF;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

}  // namespace

bool modem_sms_deliver_tpdu(std::string_view originator, std::string_view text, std::vector<uint8_t> &out) {
    out.clear();
    if (text.size() > _max_septets) return false;
    out.push_back(0x04);  // SMS-DELIVER, no more messages waiting
    // On failure out keeps the first octet, so callers must go by the result and not by out being
    // empty.
    if (!_address(originator, out)) return false;
    out.push_back(0x00);  // protocol identifier
    out.push_back(0x00);  // data coding: 7-bit default alphabet, no class
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    for (int v : {t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0})
        out.push_back(_bcd(v));
    out.push_back(uint8_t(text.size()));
    size_t start = out.size();
    // Rounds up to whole bytes and zero-fills, as the loop ORs bits in: 3 septets are 21 bits, so
    // 3 bytes.
    out.resize(start + (text.size() * 7 + 7) / 8, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t s = _to_gsm(static_cast<unsigned char>(text[i]));
        size_t bit = i * 7, at = start + bit / 8, shift = bit % 8;
        out[at] |= uint8_t(s << shift);
        // A septet crosses into the next byte when its shift exceeds 1. The second character has
        // bit 7, shift 7: one bit ends byte 0 and six go to byte 1.
        if (shift > 1) out[at + 1] |= uint8_t(s >> (8 - shift));
    }
    return true;
}

uint32_t modem_sms_tpdu_class(const uint8_t *p, size_t len) {
    if (!p || len < 2) return 4;
    // For 11 digits this is 2 + 1 + 6 + 1 = 10.
    size_t dcs_at = 2 + 1 + (size_t(p[1]) + 1) / 2 + 1;  // first octet, address, protocol id
    if (dcs_at >= len) return 4;
    uint8_t dcs = p[dcs_at];
    if ((dcs & 0xC0) == 0x00 && (dcs & 0x10)) return dcs & 0x03;
    if ((dcs & 0xF0) == 0xF0) return dcs & 0x03;
    return 4;
}

bool modem_sms_read_deliver(const uint8_t *p, size_t len, std::string &originator, std::string &text) {
    originator.clear();
    text.clear();
    if (!p || len < 2 || (p[0] & 0x03) != 0) return false;
    size_t digits = p[1], at = 2;
    // Bounds the digit loop below, including the type byte and a half-used last byte.
    if (digits > 20 || at + 1 + (digits + 1) / 2 > len) return false;
    if (p[at] == 0x91) originator = "+";
    ++at;
    for (size_t i = 0; i < digits; ++i) {
        uint8_t b = p[at + i / 2];
        originator.push_back(char('0' + (i % 2 ? b >> 4 : b & 0x0F)));
    }
    at += (digits + 1) / 2;
    // Needs protocol id, data coding, seven time stamp bytes and the length byte. The originator
    // is already filled if this fails.
    if (at + 2 + 7 + 1 > len || p[at + 1] != 0x00) return false;  // 7-bit, no class only
    at += 2 + 7;
    size_t septets = p[at++];
    if (septets > _max_septets || at + (septets * 7 + 7) / 8 > len) return false;
    for (size_t i = 0; i < septets; ++i) {
        size_t bit = i * 7, byte = at + bit / 8, shift = bit % 8;
        unsigned v = p[byte] >> shift;
        if (shift > 1) v |= unsigned(p[byte + 1]) << (8 - shift);
        text.push_back(_from_gsm(uint8_t(v & 0x7F)));
    }
    return true;
}
