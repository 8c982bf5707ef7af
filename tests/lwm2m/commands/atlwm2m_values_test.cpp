// Parameter checks, the path parser and the value formats of the #LWM2M
// resource commands: what is refused, and that a value written as text
// reads back as the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_values.h"

namespace {

enum { kString = 2, kInteger = 3, kFloat = 4, kBoolean = 5, kOpaque = 6, kTime = 7, kObjLink = 8 };

TEST(AtParam, CheckFormatTable) {
    struct Case {
        const char *text;
        int cls;
        size_t max;
        bool ok;
    } cases[] = {
        {"0005", AT_PARAM_DIGITS, 1, true},  // leading zeros do not count
        {"0", AT_PARAM_DIGITS, 1, true},     // the last zero stays
        {"00", AT_PARAM_DIGITS, 1, true},   {"12", AT_PARAM_DIGITS, 1, false},
        {"", AT_PARAM_DIGITS, 5, false},    {"-1", AT_PARAM_DIGITS, 5, false},
        {"-1", AT_PARAM_NUMBER, 2, true},   {"-", AT_PARAM_NUMBER, 5, false},
        {"+1", AT_PARAM_NUMBER, 5, false},  {"1-", AT_PARAM_NUMBER, 5, false},
        {"--1", AT_PARAM_NUMBER, 5, false}, {"1a", AT_PARAM_NUMBER, 5, false},
        {"0aF9", AT_PARAM_HEX, 3, true},    {"0x1", AT_PARAM_HEX, 5, false},
        {"12 ", AT_PARAM_DIGITS, 5, false}, {"1", 3, 5, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at_param_check_format(c.text, c.cls, c.max), c.ok) << c.text << " class " << c.cls;
    EXPECT_FALSE(at_param_check_format(nullptr, AT_PARAM_DIGITS, 5));
    EXPECT_STREQ(at_strip_leading_zeros("000"), "0");
    EXPECT_STREQ(at_strip_leading_zeros("0105"), "105");
    EXPECT_FALSE(at_param_present(""));
    EXPECT_FALSE(at_param_present(nullptr));
}

struct UriCase {
    std::vector<const char *> items;
    bool strict;
    int result;
    OVRA_LWM2M_URI path;
};

TEST(AtLwm2mUri, ParserTable) {
    const UriCase cases[] = {
        {{"0", "3", "0", "0", "0"}, true, ATLWM2M_URI_OK, {4, 3, 0, 0, 0}},
        {{"0", "65535", "65535", "65535", "65535"}, true, ATLWM2M_URI_OK, {4, 65535, 65535, 65535, 65535}},
        {{"0", "3", "0", "0", "0", "x"}, true, ATLWM2M_URI_OK, {4, 3, 0, 0, 0}},  // data after the path
        {{"0", "3", "0", "0"}, true, ATLWM2M_URI_BAD, {}},                        // 4 items
        {{"0", "3", "0", "0", ""}, true, ATLWM2M_URI_BAD, {}},                    // an empty level
        {{"0", "65536", "0", "0", "0"}, true, ATLWM2M_URI_BAD, {}},
        {{"0", "123456", "0", "0", "0"}, true, ATLWM2M_URI_BAD, {}},  // 6 digits
        {{"0", "000003", "0", "0", "0"}, true, ATLWM2M_URI_OK, {4, 3, 0, 0, 0}},
        {{"0", "3", "-1", "0", "0"}, true, ATLWM2M_URI_BAD, {}},
        {{"0", "3"}, false, ATLWM2M_URI_OK, {1, 3, 0, 0, 0}},
        {{"0", "3", "1"}, false, ATLWM2M_URI_OK, {2, 3, 1, 0, 0}},
        {{"0", "3", "1", "7"}, false, ATLWM2M_URI_OK, {3, 3, 1, 7, 0}},
        {{"0", "3", "", "7"}, false, ATLWM2M_URI_GAP, {}},
        {{"0", "", "0"}, false, ATLWM2M_URI_BAD, {}},  // no object at all
        {{"0", "99999", "", "0"}, false, ATLWM2M_URI_GAP, {}},
        {{"0", "3", "x"}, false, ATLWM2M_URI_BAD, {}},
        {{"0"}, false, ATLWM2M_URI_BAD, {}},
    };
    for (const auto &c : cases) {
        bool present[4] = {};
        OVRA_LWM2M_URI path{9, 9, 9, 9, 9};
        int r = atlwm2m_parse_uri(c.items.data(), int(c.items.size()), present, &path, c.strict);
        std::string what = std::to_string(c.items.size()) + " items, object " +
                           (c.items.size() > 1 ? c.items[1] : "-") + (c.strict ? " strict" : "");
        ASSERT_EQ(r, c.result) << what;
        if (r != ATLWM2M_URI_OK) continue;
        EXPECT_EQ(path.kind, c.path.kind) << what;
        EXPECT_EQ(path.object, c.path.object) << what;
        EXPECT_EQ(path.instance, c.path.instance) << what;
        EXPECT_EQ(path.resource, c.path.resource) << what;
        EXPECT_EQ(path.resource_instance, c.path.resource_instance) << what;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(present[i], i < path.kind) << what << " level " << i;
    }
}

TEST(AtLwm2mUri, TypedParserTable) {
    struct Case {
        std::vector<const char *> items;
        int expected;
        bool ok;
    } cases[] = {
        {{"0", "3", "0", "9", "0", "55"}, 6, true}, {{"5", "65535", "65534", "65535", "65534"}, 5, true},
        {{"6", "1", "0", "0", "0"}, 5, true},  // passes here, no value form later
        {{"7", "1", "0", "0", "0"}, 5, false},      {{"01", "1", "0", "0", "0"}, 5, false},
        {{"0", "1", "65535", "0", "0"}, 5, false},  {{"0", "1", "0", "0", "65535"}, 5, false},
        {{"0", "65536", "0", "0", "0"}, 5, false},  {{"0", "00000000001", "0", "0", "0"}, 5, true},
        {{"0", "1", "0", "0", "0"}, 6, false},  // count mismatch
        {{"0", "+1", "0", "0", "0"}, 5, false},     {{"0", "1", "", "0", "0"}, 5, false},
    };
    for (const auto &c : cases) {
        OVRA_LWM2M_URI path{};
        uint8_t type = 9;
        int r = atlwm2m_parse_typed_uri(c.expected, c.items.data(), int(c.items.size()), &path, &type);
        EXPECT_EQ(r, c.ok ? 1 : 0) << c.items[0] << "," << c.items[1] << "," << c.items[2] << " count "
                                   << c.expected;
        if (r == 1) {
            EXPECT_EQ(path.kind, 4);
            EXPECT_EQ(type, c.items[0][0] - '0');
        }
    }
}

TEST(AtLwm2mTypes, CompatibilityTable) {
    // AT type -> resource types accepted (single and multiple forms).
    const std::vector<int> accepted[6] = {{3, 10, 5, 12}, {4, 11}, {2, 9}, {6, 13}, {8, 15}, {7, 14}};
    for (int at = 0; at < 8; ++at)
        for (int res = 0; res < 17; ++res) {
            bool want =
                at < 6 && std::find(accepted[at].begin(), accepted[at].end(), res) != accepted[at].end();
            EXPECT_EQ(atlwm2m_check_type_compat(at, res), want)
                << "AT type " << at << ", resource type " << res;
        }
}

TEST(AtLwm2mValues, NumericFormatTable) {
    struct Case {
        int type;
        const char *text;
        int result;
    } cases[] = {
        {kInteger, "5", 1},   {kInteger, "+1", 1},
        {kInteger, "-12", 1}, {kInteger, "-", 0},
        {kInteger, "+", 0},   {kInteger, "1.0", 0},
        {kInteger, "", 0},    {kInteger, "1-", 0},
        {kInteger, "+-1", 0}, {10, "7", 1},
        {kTime, "-3", 1},     {kFloat, "5", 0},
        {kFloat, ".5", 1},    {kFloat, "-1.25", 1},
        {kFloat, "1.", 1},    {kFloat, "1.5x", 0},
        {kFloat, "1.2.3", 0}, {kFloat, "1e5.0", 0},
        {11, "2.0", 1},       {kString, "1", 0},
        {kBoolean, "1", 0},   {kInteger, nullptr, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(atlwm2m_checkNumericFormat(c.type, c.text), c.result)
            << "type " << c.type << " \"" << (c.text ? c.text : "NULL") << "\"";
}

TEST(AtLwm2mValues, DataSizeTable) {
    struct Case {
        int type;
        const char *text;
        size_t max;
        int size;
    } cases[] = {
        {kString, "abc", 255, 3}, {kString, "abcd", 3, -1},  {9, "", 255, 0},
        {kInteger, "1", 512, 8},  {kFloat, "1.5", 512, 8},   {kTime, "9", 512, 8},
        {kBoolean, "1", 512, 1},  {kBoolean, "10", 512, -1}, {kOpaque, "0AFF", 2048, 2},
        {kOpaque, "0AF", 2, -1},  {kObjLink, "1:2", 512, 4}, {1, "x", 512, -1},
        {16, "x", 512, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(atlwm2m_getDataSizeForType(c.type, c.text, c.max), c.size)
            << "type " << c.type << " " << c.text;
}

// Text -> stored value -> text, as #LWM2MW and #LWM2MR do it.
TEST(AtLwm2mValues, WrittenTextReadsBack) {
    struct Case {
        int type;
        const char *text;
        const char *shown;  // nullptr: refused
    } cases[] = {
        {kInteger, "0005", "5"},
        {kInteger, "+1", "1"},
        {kInteger, "-9223372036854775808", "-9223372036854775808"},
        {kInteger, "9223372036854775807", "9223372036854775807"},
        {kInteger, "9223372036854775808", nullptr},  // saturates: refused
        {kInteger, "-", nullptr},
        {kInteger, "1.5", nullptr},
        {kInteger, "12a", nullptr},
        {kTime, "1700000000", "1700000000"},
        {kTime, "-1", nullptr},  // no sign for a time
        {kTime, "+1", nullptr},
        {kFloat, "1.5", "1.5"},
        {kFloat, ".5", "0.5"},
        {kFloat, "-2.0", "-2.0"},
        {kFloat, "3.", "3.0"},
        {kFloat, "5", nullptr},
        {kFloat, "1.5x", nullptr},
        {kFloat, "0x1.8", nullptr},
        {kFloat, ".", nullptr},
        {kBoolean, "0", "0"},
        {kBoolean, "1", "1"},
        {kBoolean, "2", nullptr},
        {kString, "hello", "\"hello\""},
        {kString, "", "\"\""},
        {kOpaque, "0aFf10", "0AFF10"},
        {kOpaque, "ABC", nullptr},  // odd
        {kOpaque, "GG", nullptr},
        {kObjLink, "1:65535", "1:65535"},
        {kObjLink, "65536:0", nullptr},
        {kObjLink, "1:65536", nullptr},
        {kObjLink, "1:2x", nullptr},
        {kObjLink, "-1:2", nullptr},
        {kObjLink, "12", nullptr},
        {kObjLink, ":", nullptr},
    };
    for (const auto &c : cases) {
        uint8_t value[64] = {};
        int size = atlwm2m_getDataSizeForType(c.type, c.text, 2048);
        int r = size < 0 ? -1 : atlwm2m_convertDataForWrite(c.type, c.text, value, sizeof value);
        if (c.shown == nullptr) {
            EXPECT_EQ(r, -1) << "type " << c.type << " \"" << c.text << "\" accepted";
            continue;
        }
        ASSERT_EQ(r, 1) << "type " << c.type << " \"" << c.text << "\" refused";
        char out[64];
        EXPECT_EQ(atlwm2m_format_value(c.type, value, size_t(size), out, sizeof out), int(strlen(c.shown)));
        EXPECT_STREQ(out, c.shown) << "type " << c.type;
    }
}

TEST(AtLwm2mValues, ConversionRespectsTheBufferSize) {
    uint8_t out[8] = {};
    EXPECT_EQ(atlwm2m_convertDataForWrite(kInteger, "1", out, 7), -1);
    EXPECT_EQ(atlwm2m_convertDataForWrite(kObjLink, "1:2", out, 3), -1);
    EXPECT_EQ(atlwm2m_convertDataForWrite(kString, "abcd", out, 3), -1);
    EXPECT_EQ(atlwm2m_convertDataForWrite(kOpaque, "00112233445566778899", out, 8), -1);
    EXPECT_EQ(atlwm2m_convertDataForWrite(kBoolean, "1", out, 0), -1);
    EXPECT_EQ(atlwm2m_convertDataForWrite(1, "1", out, 8), 0);  // no value form
}

TEST(AtLwm2mValues, OutputByLength) {
    struct Case {
        int type;
        std::vector<uint8_t> bytes;
        const char *shown;  // nullptr: no form
    } cases[] = {
        {kInteger, {0xFF}, "-1"},
        {kInteger, {0x00, 0x80}, "-32768"},
        {kInteger, {0x01, 0x00, 0x00, 0x00}, "1"},
        {kInteger, {0x01, 0x02, 0x03}, nullptr},
        {kTime, {}, nullptr},
        {kFloat, {0x00, 0x00, 0xC0, 0x3F}, "1.5"},  // 4-byte float
        {kFloat, {0, 0}, nullptr},
        {kBoolean, {2}, nullptr},
        {kBoolean, {1, 0}, nullptr},
        {kOpaque, {}, nullptr},
        {kObjLink, {3, 0, 7, 0}, "3:7"},
        {kObjLink, {3, 0}, nullptr},
        {16, {1}, nullptr},
    };
    for (const auto &c : cases) {
        char out[64];
        int n = atlwm2m_format_value(c.type, c.bytes.data(), c.bytes.size(), out, sizeof out);
        if (c.shown == nullptr) {
            EXPECT_EQ(n, -1) << "type " << c.type << ", " << c.bytes.size() << " bytes";
        } else {
            EXPECT_STREQ(out, c.shown) << "type " << c.type;
        }
    }
    // The largest double fits the command's text and keeps one decimal.
    double big = 1.7976931348623157e308;
    char out[6145];
    int n = atlwm2m_format_value(kFloat, reinterpret_cast<uint8_t *>(&big), 8, out, sizeof out);
    ASSERT_GT(n, 300);
    EXPECT_EQ(std::string(out + n - 2), ".0");
    // Too small a buffer is refused, not cut.
    std::vector<uint8_t> opaque(1024, 0xAB);
    EXPECT_EQ(atlwm2m_format_value(kOpaque, opaque.data(), opaque.size(), out, 2048), -1);
    EXPECT_EQ(atlwm2m_format_value(kOpaque, opaque.data(), opaque.size(), out, 2049), 2048);
}

TEST(AtLwm2mValues, Unquote) {
    char out[8];
    size_t n = 9;
    ASSERT_TRUE(atlwm2m_unquote("\"ab\"", out, sizeof out, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(out, "ab");
    ASSERT_TRUE(atlwm2m_unquote("ab", out, sizeof out, nullptr));
    EXPECT_STREQ(out, "ab");
    ASSERT_TRUE(atlwm2m_unquote("\"", out, sizeof out, nullptr));  // one quote is the text
    EXPECT_STREQ(out, "\"");
    EXPECT_FALSE(atlwm2m_unquote("\"12345678\"", out, sizeof out, nullptr));
}

}  // namespace
