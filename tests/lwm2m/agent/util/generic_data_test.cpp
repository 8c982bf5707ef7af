// The agent's owning buffers and text helpers: every failure leaves the
// destination empty, limits hold at their edges.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lwm2m/agent/util/generic_data.h"
#include "ovra/ovra_os.h"

namespace {

// Checks buffers that own their bytes and text helpers that work on the caller's memory. Buffer
// holds one such buffer for a scope and resets it at the end, and text_of turns the content into a
// string without touching the bytes when the size is 0, as the pointer may then be null. Tables
// drive the split, line and URL cases. In the buffer calls 0 is success, -1 a failure, -2 a
// refused argument and -101 a line past the end of the text.
std::string text_of(const zavel_lwm2m_generic_data &d) {
    return d.size ? std::string(reinterpret_cast<const char *>(d.bytes), d.size) : std::string();
}

// The reset in the destructor also covers a test that returns early from a failed ASSERT, so the
// bytes are not leaked.
struct Buffer {
    zavel_lwm2m_generic_data d{};
    ~Buffer() { zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &d); }
    int set(const std::string &s, int append = 0) {
        // data() of an empty string is not null, so set("") means zero bytes from a valid pointer.
        // A null source is another case and gives -2.
        return zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &d, s.data(), s.size(), append);
    }
};

TEST(GenericData, SetAppendAndTheSizeLimit) {
    Buffer b;
    EXPECT_EQ(b.set(""), 0);  // nothing into nothing
    EXPECT_EQ(b.d.size, 0u);
    EXPECT_EQ(b.d.bytes, nullptr);
    EXPECT_EQ(b.set("abc"), 0);
    EXPECT_EQ(b.set("de", 1), 0);
    EXPECT_EQ(text_of(b.d), "abcde");
    // Appending nothing keeps the content, while setting nothing, two lines on, empties the
    // buffer.
    EXPECT_EQ(b.set("", 1), 0);
    EXPECT_EQ(text_of(b.d), "abcde");
    EXPECT_EQ(b.set(""), 0);  // zero bytes empty a full buffer
    EXPECT_EQ(b.d.size, 0u);

    EXPECT_EQ(b.set(std::string(6144, 'x')), 0);
    EXPECT_EQ(b.d.size, 6144u);
    // 6140 + 10 = 6150 is over the limit of 6144. The refused append drops the 6140 bytes already
    // held as well, so a caller cannot go on with the old content.
    EXPECT_EQ(b.set(std::string(6140, 'x')), 0);
    EXPECT_EQ(b.set(std::string(10, 'y'), 1), -1);
    EXPECT_EQ(b.d.size, 0u);
    EXPECT_EQ(b.d.bytes, nullptr);
    EXPECT_EQ(b.set(std::string(6145, 'x')), -1);
    EXPECT_EQ(b.d.size, 0u);
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &b.d, nullptr, 0, 0), -2);

    EXPECT_EQ(b.set("ab"), 0);
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_terminate(__FILE__, __LINE__, &b.d), 0);
    // The added zero counts in the size: "ab" goes from 2 to 3.
    ASSERT_EQ(b.d.size, 3u);
    EXPECT_EQ(b.d.bytes[2], 0);
}

TEST(GenericData, ResizeZeroFillsAndRefusesPastTheLimit) {
    Buffer b;
    ASSERT_EQ(b.set("abcd"), 0);
    // Kept to show that a resize to the same size reuses the block. After the growth to 9 the
    // pointer is not compared, because only an equal size is expected to keep it.
    uint8_t *block = b.d.bytes;
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, &b.d, 4), 0);
    EXPECT_EQ(b.d.bytes, block);  // same size: same block, cleared
    EXPECT_EQ(text_of(b.d), std::string(4, '\0'));
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, &b.d, 9), 0);
    EXPECT_EQ(text_of(b.d), std::string(9, '\0'));
    // Past the limit resize answers -2, whereas set answers -1 for the same 6145 bytes.
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, &b.d, 6145), -2);
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, nullptr, 1), -2);
}

TEST(GenericData, SplitTable) {
    struct Case {
        std::string text;
        int rc;
        std::vector<std::string> parts;
    };
    // 127 times "x," gives 127 parts, since a delimiter at the end opens no further part. One more
    // "x" makes 128, which the int8_t count cannot hold.
    std::string many, too_many;
    for (int i = 0; i < 127; i++) many += "x,";
    too_many = many + "x";
    // An empty part between two delimiters is kept, and so is the one before a lone ",".
    const Case cases[] = {
        {"a,,b", 0, {"a", "", "b"}},
        {"a,b,", 0, {"a", "b"}},
        {",", 0, {""}},
        {"abc", 0, {"abc"}},
        {many, 0, std::vector<std::string>(127, "x")},
        {too_many, -1, {}},
    };
    for (const Case &c : cases) {
        Buffer b;
        ASSERT_EQ(b.set(c.text), 0);
        zavel_lwm2m_generic_data *parts = nullptr;
        int8_t count = 0;
        EXPECT_EQ(zavel_lwm2m_utils_generic_data_split(__FILE__, __LINE__, &b.d, ",", &parts, &count), c.rc)
            << c.text;
        std::vector<std::string> got;
        for (int i = 0; i < count; i++) got.push_back(text_of(parts[i]));
        // For a refused split this also checks that the count stayed 0, since the expected list is
        // empty.
        EXPECT_EQ(got, c.parts) << c.text;
        if (c.rc != 0) {
            EXPECT_EQ(parts, nullptr);
        }
        // Runs for refused rows as well, with a null array and a count of 0.
        zavel_lwm2m_utils_generic_data_free_parts(&parts, &count);
    }
    // An output array that already holds parts is refused.
    Buffer b;
    ASSERT_EQ(b.set("a"), 0);
    zavel_lwm2m_generic_data one{};
    // The array is a local variable that must not be freed, so split has to refuse it without
    // releasing it, and it is not handed to the freeing call here.
    zavel_lwm2m_generic_data *parts = &one;
    int8_t count = 0;
    EXPECT_EQ(zavel_lwm2m_utils_generic_data_split(__FILE__, __LINE__, &b.d, ",", &parts, &count), -2);
}

TEST(GenericData, GetLineTable) {
    struct Case {
        std::string text;
        uint32_t number;
        int rc;
        std::string line;
    };
    // Lines count from 1, and number 0 is an argument error. With "\n" in the text the "\r" before
    // it stays in the line; a text with only "\r" is split there. An empty line, or a text without
    // any line end, gives -1. The "\n" at the very end opens no third line.
    const Case cases[] = {
        {"one\ntwo", 1, 0, "one"},       {"one\ntwo", 2, 0, "two"},     {"one\ntwo", 3, -101, ""},
        {"one\r\ntwo\n", 1, 0, "one\r"}, {"one\r\ntwo\n", 3, -101, ""}, {"one\rtwo", 1, 0, "one"},
        {"a\n\nb", 2, -1, ""},           {"single", 1, -1, ""},         {"one\ntwo", 0, -2, ""},
    };
    for (const Case &c : cases) {
        Buffer b, out;
        ASSERT_EQ(b.set(c.text), 0);
        // The old content shows that a found line replaces it and that the checked failures clear
        // it.
        ASSERT_EQ(out.set("old"), 0);
        EXPECT_EQ(zavel_lwm2m_utils_generic_data_get_line(__FILE__, __LINE__, &b.d, c.number, &out.d), c.rc)
            << c.text << " #" << c.number;
        if (c.rc == 0) {
            EXPECT_EQ(text_of(out.d), c.line) << c.text;
        } else if (c.rc != -101) {
            // Reached for -1 and -2 only; after -101 the content of out is not checked.
            EXPECT_EQ(out.d.size, 0u) << c.text;
        }
    }
}

TEST(TextHelpers, CompareFindLastAndCase) {
    // With a last argument of 0 the case is ignored, with 1 it counts. Equal gives 0, different
    // -1, and a length of 0 is an argument error.
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare("ABC", "abc", 3, 0), 0);
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare("ABC", "abc", 3, 1), -1);
    // The first text ends after 2 of the 3 characters to compare, so the two count as different.
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare("AB", "ABC", 3, 0), -1);
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare("ABC", "ABD", 2, 1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare(nullptr, "a", 1, 0), -2);
    EXPECT_EQ(zavel_lwm2m_utils_generic_compare("a", "a", 0, 0), -2);
    EXPECT_EQ(zavel_lwm2m_utils_generic_strncasecmp("Abc", "aBd", 2), 0);
    EXPECT_LT(zavel_lwm2m_utils_generic_strncasecmp("Abc", "aBd", 3), 0);
    EXPECT_EQ(zavel_lwm2m_utils_generic_strncasecmp(nullptr, "a", 3), -1);

    const char *t = "a/b/c/b/d";
    // "/b" stands at offsets 1 and 5, and the last one is returned. The needle in the next line is
    // longer than the text and cannot match.
    EXPECT_EQ(zavel_lwm2m_utils_find_last(t, "/b"), t + 5);
    EXPECT_EQ(zavel_lwm2m_utils_find_last(t, "a/b/c/b/d/"), nullptr);
    EXPECT_EQ(zavel_lwm2m_utils_find_last(t, "zz"), nullptr);
}

TEST(TextHelpers, HexPairAndIntegers) {
    // 'z' is no hex digit and counts as 0, with no error reported; 'A' gives the low four bits,
    // 10.
    EXPECT_EQ(zavel_lwm2m_utils_generic_hex_pair("zA"), 0x0A);

    const int8_t i1 = -2;
    // The sign has to be extended from the source width: read as unsigned, these two bytes would
    // give 65236.
    const int16_t i2 = -300;
    const int32_t i4 = -70000;
    const int64_t i8 = INT64_MIN;
    int64_t v = 0;
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(&v, &i1, 1), 0);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(&v, &i2, 2), 0);
    EXPECT_EQ(v, -300);
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(&v, &i4, 4), 0);
    EXPECT_EQ(v, -70000);
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(&v, &i8, 8), 0);
    EXPECT_EQ(v, INT64_MIN);
    // Only whole integer widths are read; 3 bytes is refused although the source holds 4.
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(&v, &i4, 3), -2);
    EXPECT_EQ(zavel_lwm2m_utils_generic_read_int(nullptr, &i4, 4), -2);
}

TEST(TextHelpers, DecodeUrlTable) {
    struct Case {
        std::string url;
        int rc;
        const char *scheme, *host, *path;
        int port;
        int ipv6;
    };
    // The brackets of an IPv6 host are dropped and its colons are not taken for a port. A colon
    // after the first slash belongs to the path, as in "a:b". A missing port gives 0, a missing
    // scheme an empty text, and a missing host is an error.
    const Case cases[] = {
        {"coaps://[2001:db8::1]:5684/bs", 0, "coaps", "2001:db8::1", "bs", 5684, 1},
        {"coap://host.example:5683", 0, "coap", "host.example", "", 5683, 0},
        {"coap://host/a:b", 0, "coap", "host", "a:b", 0, 0},
        {"10.0.0.1:5684", 0, "", "10.0.0.1", "", 5684, 0},
        {"coaps://[::1", -1, "", "", "", 0, 1},
        {"coaps://:5684", -1, "", "", "", 0, 0},
        {"coaps://", -1, "", "", "", 0, 0},
        {"coaps://[]:1", -1, "", "", "", 0, 1},
        {std::string(256, 'h'), -2, "", "", "", 0, 0},
    };
    for (const Case &c : cases) {
        zavel_lwm2m_url u;
        int rc = zavel_lwm2m_utils_generic_decode_url(c.url.c_str(), c.url.size(), &u);
        EXPECT_EQ(rc, c.rc) << c.url;
        // The parts are compared after success only, so the expected fields in failing rows, ipv6
        // included, are not checked.
        if (rc != 0) continue;
        EXPECT_STREQ(u.scheme, c.scheme) << c.url;
        EXPECT_STREQ(u.host, c.host) << c.url;
        EXPECT_STREQ(u.path, c.path) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.ipv6, c.ipv6) << c.url;
    }
    zavel_lwm2m_url u;
    // The length says 1 but that character is the terminator, so there is no host and the result
    // is -1.
    EXPECT_EQ(zavel_lwm2m_utils_generic_decode_url("", 1, &u), -1);
}

TEST(TextHelpers, BlanksLineEndsAndSets) {
    // A writable array, because the helpers below cut the text in place and p points into it.
    char a[] = " \t\r\nkey = v  \r\n";
    char *p = zavel_lwm2m_utils_generic_skip_blanks(a);
    EXPECT_EQ(*p, 'k');
    zavel_lwm2m_utils_generic_cut_eol(p);
    EXPECT_STREQ(p, "key = v  ");
    // Cutting the line end leaves the two blanks before it, so trimming is a step of its own.
    zavel_lwm2m_utils_generic_trim_right(p);
    EXPECT_STREQ(p, "key = v");
    EXPECT_EQ(*zavel_lwm2m_utils_generic_find_first_of(p, "=;"), '=');
    // Without a match the result points at the terminator, not null, so it can be read without a
    // check.
    EXPECT_EQ(*zavel_lwm2m_utils_generic_find_first_of(p, "#"), '\0');
    EXPECT_EQ(zavel_lwm2m_utils_generic_skip_blanks(nullptr), nullptr);
}

}  // namespace
