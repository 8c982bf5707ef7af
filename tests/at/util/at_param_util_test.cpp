// Converters and checks of AT parameters: the edges that handlers build their
// error answers on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at/util/at_param_util.h"

namespace {

// Pins the results of small parameter helpers at their edges: hex conversion, text checks, quoted
// strings with escapes, and SMS coding and addresses. Each test calls the helpers directly on
// local buffers and keeps nothing between calls, so the cases can be read and changed one by one.
// Success values aren't uniform: some helpers return 1 or 0, some -1 on bad input, others a
// length, a count or a pointer, so look at the helper's own cases before using its result.
TEST(AtParamConvert, HexConverters) {
    EXPECT_EQ(hexstr_to_u16("1F7"), 0x1F7);
    EXPECT_EQ(hexstr_to_u16("12345"), 0x2345);  // kept to 16 bits
    EXPECT_EQ(hexstr_to_u16("zz"), 0);
    std::string long_text(100000, 'F');  // no hang past 255 characters
    EXPECT_EQ(hexstr_to_u16(long_text.c_str()), 0xFFFF);
    EXPECT_EQ(hexstr_to_u32("FFFFFFF"), 0xFFFFFFFu);
    EXPECT_EQ(hexstr_to_u32("00000001"), 0u);

    uint8_t out[2] = {};
    // The last argument picks the order: 1 swaps the two digits of each byte, so A1 becomes 0x1A,
    // and 2 reverses the bytes, so the second pair comes first.
    EXPECT_EQ(util_hexstr_to_bytes("A1B2", 4, out, 2, 1), 1);
    EXPECT_EQ(out[0], 0x1A);
    EXPECT_EQ(out[1], 0x2B);
    EXPECT_EQ(util_hexstr_to_bytes("A1B2", 4, out, 2, 2), 1);
    EXPECT_EQ(out[0], 0xB2);
    EXPECT_EQ(out[1], 0xA1);
    uint8_t three[3] = {9, 9, 9};
    EXPECT_EQ(util_hexstr_to_bytes("A1G2", 4, three, 3, 0), -1);
    // Bytes before the bad digit are already written when -1 is returned, so a caller can't rely
    // on the buffer being untouched after a failure.
    EXPECT_EQ(three[0], 0xA1);
    // An odd length must not reach past the given length for a partner.
    const char odd[] = {'A', '1', 'B', '2'};
    EXPECT_EQ(util_hexstr_to_bytes(odd, 3, three, 3, 0), -1);
    EXPECT_EQ(util_hexstr_to_bytes("A1", 2, out, 0, 0), 1);

    char text[] = "41424";
    uint16_t len = 5;
    // The length goes in as characters and comes back as bytes: of the five digits two pairs are
    // converted and the lone last one is dropped.
    util_hexstr_to_bytes_inplace(text, &len);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::string(text, 2), "AB");

    char hex[8] = {};
    const uint8_t bytes[] = {0x0F, 0xA0};
    bytes_to_hexstr_nibbles(hex, bytes, 2);
    EXPECT_STREQ(hex, "0FA0");
    EXPECT_EQ(bytes_to_hexstr(nullptr, 1, hex), 0);
}

// The checks treat empty text differently: at_param_is_digit accepts empty and null text but at
// most one digit, while util_is_digits_only takes any number of digits and refuses empty text.
TEST(AtParamChecks, TextChecks) {
    EXPECT_TRUE(at_param_is_digit(""));
    EXPECT_TRUE(at_param_is_digit(nullptr));
    EXPECT_TRUE(at_param_is_digit("7"));
    EXPECT_FALSE(at_param_is_digit("07"));
    EXPECT_FALSE(at_param_is_digit("a"));
    EXPECT_TRUE(util_is_digits_only("0123"));
    EXPECT_FALSE(util_is_digits_only(""));
    EXPECT_TRUE(util_is_hex_digits("aF09"));
    EXPECT_FALSE(util_is_hex_digits_only("g"));
    EXPECT_EQ(crypto_count_unquoted("\"abc\""), 3);

    const char *after = nullptr;
    EXPECT_EQ(str_to_int_hex_prefix("0x1F7", &after), 1);
    EXPECT_STREQ(after, "1F7");
    after = nullptr;
    // The result is 0 because the prefix isn't "0x", yet the pointer is still moved past the 'x'.
    EXPECT_EQ(str_to_int_hex_prefix("1x20", &after), 0);
    EXPECT_STREQ(after, "20");
    EXPECT_EQ(str_to_int_hex_prefix("1x20", &after), 0);  // out pointer already set

    // The second argument is the answer for text without any quotes; text with quotes gives 1 only
    // if they enclose it.
    EXPECT_EQ(util_check_quotes("abc", 7), 7);
    EXPECT_EQ(util_check_quotes("\"abc\"", 0), 1);
    EXPECT_EQ(util_check_quotes("a\"bc\"", 0), 0);
    EXPECT_EQ(util_check_quotes("\"abc", 0), 0);

    EXPECT_TRUE(util_is_ss_string("**21*123#", 0));
    EXPECT_FALSE(util_is_ss_string("**21*123", 0));
    // With 1 as second argument the closing '#' may be missing, but "*123" is still refused.
    EXPECT_TRUE(util_is_ss_string("**21*123", 1));
    EXPECT_FALSE(util_is_ss_string("*123", 1));
}

TEST(AtParamQuotes, QuotedStringsAndEscapes) {
    char out[64];
    EXPECT_EQ(at_get_quoted_string("\"hello\"", out, 0, 0), 1);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(at_get_quoted_string("plain", out, 0, 0), 1);
    EXPECT_STREQ(out, "plain");
    EXPECT_EQ(at_get_quoted_string("\"unterminated", out, 0, 0), 0);
    // The escape is a backslash and two hex digits: \41 is 0x41, the letter A.
    EXPECT_EQ(at_get_quoted_string("\"a\\41b\"", out, 1, 2), 1);
    EXPECT_STREQ(out, "aAb");
    EXPECT_EQ(at_get_quoted_string("\"a\\zzb\"", out, 1, 2), 0);
    EXPECT_EQ(util_unquote_unescape(out, "a\\41", 1, 2), nullptr);  // escapes need quotes

    uint8_t b[2];
    // The last argument sets which codes are allowed: 1 refuses 0x1F and 0x7F, while 3 lets 0x1B
    // through and turns a zero byte into 0xFF.
    EXPECT_EQ(util_decode_escape("\\1F", b, 1, 1), 0);
    EXPECT_EQ(util_decode_escape("\\7F", b, 1, 1), 0);
    EXPECT_EQ(util_decode_escape("\\41", b, 1, 1), 1);
    EXPECT_EQ(b[0], 0x41);
    EXPECT_EQ(util_decode_escape("\\1b\\41", b, 1, 3), 2);
    EXPECT_EQ(b[0], 0x1B);
    EXPECT_EQ(b[1], 0x41);
    EXPECT_EQ(util_decode_escape("\\00", b, 1, 3), 1);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(util_decode_escape("\\4", b, 1, 2), 0);  // a cut escape is not read past its end
    EXPECT_EQ(util_decode_escape("\\41", b, 0, 2), 0);

    char small[4];
    EXPECT_EQ(at_get_quoted_string_sized("\"abc\"", small, sizeof(small), 0), 1);
    EXPECT_STREQ(small, "abc");
    // Four characters and the terminator need five bytes, one more than the buffer has.
    EXPECT_EQ(at_get_quoted_string_sized("\"abcd\"", small, sizeof(small), 0), 0);

    char copy[8];
    util_remove_double_quotes(copy, "\"a\"b");
    EXPECT_STREQ(copy, "ab");
    util_strncpy_terminated(copy, "0123456789", sizeof(copy));
    EXPECT_STREQ(copy, "0123456");
}

// Columns are compressed, alphabet, class and the raw byte. In 0x11 bit 4 is set, so the low two
// bits give class 1; 0x08 has it clear, so the class is 5, for none.
TEST(AtParamSms, DcsDecoding) {
    struct {
        uint8_t dcs;
        util_sms_dcs want;
    } cases[] = {
        {0x08, {0, 3, 5, 0x08}}, {0x11, {0, 1, 1, 0x11}}, {0xF5, {0, 2, 1, 0xF5}}, {0x0C, {0, 2, 5, 0x0C}},
        {0x48, {0, 3, 5, 0x48}}, {0x80, {0, 1, 2, 0x80}}, {0x20, {1, 1, 5, 0x20}}, {0xE0, {0, 3, 5, 0xE0}},
    };
    for (const auto &c : cases) {
        util_sms_dcs r = util_sms_dcs_decode(c.dcs, 1);
        EXPECT_EQ(r.compressed, c.want.compressed) << int(c.dcs);
        EXPECT_EQ(r.alphabet, c.want.alphabet) << int(c.dcs);
        EXPECT_EQ(r.msg_class, c.want.msg_class) << int(c.dcs);
        EXPECT_EQ(r.dcs, c.dcs);
    }
    EXPECT_EQ(util_sms_dcs_decode(0xE0, 0).alphabet, 1);
    EXPECT_EQ(util_sms_dcs_decode(0xE0, 0).msg_class, 2);
}

TEST(AtParamSms, AddressesAndSeptets) {
    char out[96];
    // **21*12345#, international: the '+' goes after the second mark before a digit.
    const uint8_t ss[] = {7, 0x91, 0xAA, 0x12, 0x1A, 0x32, 0x54, 0xFB};
    // The length byte counts the type byte and the digit bytes, here 1 + 6. Digits are stored low
    // half first, so 0x12 reads "21"; A is '*', B is '#' and the final F is filler. Eleven
    // characters and the '+' make 12.
    EXPECT_EQ(str_copy_len_prefixed(out, ss), 12);
    EXPECT_STREQ(out, "**21*+12345#");
    const uint8_t plain[] = {4, 0x91, 0x21, 0x43, 0xF5};
    str_copy_len_prefixed(out, plain);
    EXPECT_STREQ(out, "+12345");
    const uint8_t too_short[] = {1, 0x91};
    EXPECT_EQ(str_copy_len_prefixed(out, too_short), 0);
    EXPECT_STREQ(out, "");
    const uint8_t too_long[] = {41, 0x91};
    // The array holds two bytes while its length byte claims 41, so the refusal has to come before
    // any digit is read.
    EXPECT_EQ(str_copy_len_prefixed(out, too_long), 0);

    // "hello" packed as GSM 7-bit septets.
    const uint8_t packed[] = {0xE8, 0x32, 0x9B, 0xFD, 0x06};
    uint8_t text[8] = {};
    // The low seven bits of 0xE8 are 0x68, 'h'; its top bit becomes the lowest bit of the next
    // character, 'e'.
    EXPECT_EQ(str_convert_charset(text, packed, 5, 0, 1), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 5), "hello");
    EXPECT_EQ(str_convert_charset(text, packed, 3, 5, 2), 0);  // negative difference copies nothing
    EXPECT_EQ(str_convert_charset(text, packed, 9, 0, 7), 9);
    EXPECT_EQ(bcd_nibble_to_char(13), '@');
    EXPECT_EQ(bcd_nibble_to_char(15), '?');
}

}  // namespace
