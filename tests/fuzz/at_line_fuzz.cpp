// libFuzzer target: host bytes through the line assembler, every scanner mode
// over the assembled line, and the parameter converters and the command kit's
// readers over what it holds. Links only the pure sources:
// at/engine/atp_line.cpp, at/engine/at_kit_parse.cpp, at/util/*.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "at/engine/at_kit.h"
#include "at/engine/atp_line.h"
#include "at/util/at_param_util.h"
#include "at/util/atp_line_scan.h"

namespace {

// Runs one text through the parameter converters, quote readers and hex decoders, first for each
// assembled line and at the end for the raw input. Results are dropped, so only a crash, a hang or
// a sanitizer report fails the run. The text must hold its terminator at text[len], because the
// copies below take len + 1 bytes.
void _converters(const char *text, size_t len) {
    int64_t n;
    uint64_t u;
    std::string_view view;
    at_kit_parse_number(text, INT64_MIN, INT64_MAX, &n);
    at_kit_parse_number(text, 0, 255, &n);
    at_kit_parse_hex_number(text, 0, UINT64_MAX, &u);
    at_kit_parse_text(text, len, true, &view);
    at_kit_parse_text(text, 8, false, &view);
    at_kit_parse_hex(text, len, &view);
    hexstr_to_u16(text);
    hexstr_to_u32(text);
    at_param_is_digit(text);
    util_is_digits_only(text);
    util_is_hex_digits(text);
    util_is_ss_string(text, 0);
    util_is_ss_string(text, 1);
    crypto_count_unquoted(text);
    util_check_quotes(text, 1);
    const char *after = nullptr;
    str_to_int_hex_prefix(text, &after);

    std::vector<char> out(len + 8);
    for (int mode = 0; mode < 5; ++mode) {
        at_get_quoted_string(text, out.data(), mode & 1, mode);
        // The flag takes three values over the five modes: 0, 1, 0, 1 and then 2 for mode 4.
        util_unquote_unescape(out.data(), text, mode == 4 ? 2 : mode & 1, mode);
    }
    char small[16];
    at_get_quoted_string_sized(text, small, sizeof(small), 1);
    uint8_t esc[2];
    // Stepping on from p + 1 makes the second backslash of a pair a starting point too.
    for (const char *p = std::strchr(text, '\\'); p; p = std::strchr(p + 1, '\\'))
        for (int mode = 0; mode < 5; ++mode) util_decode_escape(p, esc, 1, mode);

    std::vector<uint8_t> bytes(len / 2 + 1);
    util_hexstr_to_bytes(text, len, bytes.data(), bytes.size(), static_cast<uint32_t>(len & 3));
    std::vector<char> inplace(text, text + len + 1);
    // The length is passed by pointer as 16 bits, so a longer text is clamped; a plain cast would
    // turn 65536 into 0.
    uint16_t l16 = static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len);
    util_hexstr_to_bytes_inplace(inplace.data(), &l16);

    if (len >= 2) {
        uint8_t rec[160] = {};  // room for the longest user data the counts below imply
        std::memcpy(rec, text, len < sizeof(rec) ? len : sizeof(rec));
        char addr[96];
        str_copy_len_prefixed(addr, rec);
        std::vector<uint8_t> sms(512);
        str_convert_charset(sms.data(), rec, rec[0] % 73, rec[1] % 40, rec[1] % 4);
        util_sms_dcs_decode(rec[0], rec[1] & 1);
    }
    // Room for the text, its terminator and one inserted character.
    std::vector<char> plus(len + 2);
    std::memcpy(plus.data(), text, len + 1);
    util_ss_insert_plus(plus.data());
}

void _scan(char *line, uint16_t len, uint8_t s3) {
    for (int mode = 0; mode <= 10; ++mode) {
        AtpLineCursor c{line, len, 0, 0, s3};
        // A scan that fails moves on one byte; the guard ends the loop after len + 2 rounds even
        // if a scan succeeds without advancing.
        for (int guard = 0; c.pos < len && guard <= len + 1; ++guard)
            if (!atp_line_scan(&c, mode)) ++c.pos;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t s3 = (data[0] & 1) ? ';' : '\r';
    const uint8_t s5 = 8;
    constexpr uint16_t cap = 256;  // small, so that overflows happen
    std::vector<char> buf(cap + 1);
    AtpLineAssembler a;
    atp_line_init(a, buf.data(), cap);
    for (size_t i = 1; i < size; ++i) {
        AtpEcho e;
        AtpFeed r = atp_line_feed(a, data[i], s3, s5, &e);
        if (r != AtpFeed::Line) continue;
        // A copy of exactly the line and its terminator lets a sanitizer see a read past the end,
        // which the larger assembly buffer would hide.
        std::vector<char> line(a.line, a.line + a.length + 1);
        _scan(line.data(), a.length, s3);
        _converters(line.data(), a.length);
    }
    // The raw input as one text, too.
    std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    text.push_back('\0');
    // The length stops at the first zero byte, so input 41 00 42 is tried as a one-character text.
    _converters(text.data(), std::strlen(text.data()));
    return 0;
}
