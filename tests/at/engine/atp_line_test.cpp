// Line assembly: what a host's bytes turn into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/engine/atp_line.h"

namespace {

struct Fed {
    std::vector<std::pair<AtpFeed, std::string>> lines;
    std::string echo;
};

Fed feed(const std::string &bytes, uint16_t capacity = 64) {
    std::vector<char> buf(capacity + 1u);
    AtpLineAssembler a;
    atp_line_init(a, buf.data(), capacity);
    Fed f;
    for (unsigned char c : bytes) {
        AtpEcho e;
        AtpFeed r = atp_line_feed(a, c, '\r', 8, &e);
        f.echo.append(e.bytes, e.count);
        if (r != AtpFeed::None)
            f.lines.emplace_back(r, r == AtpFeed::Line ? std::string(a.line, a.length) : "");
    }
    return f;
}

TEST(AtpLine, AssemblesLinesAfterAt) {
    struct {
        const char *in;
        std::vector<std::pair<AtpFeed, std::string>> want;
    } cases[] = {
        {"AT\r", {{AtpFeed::Line, ""}}},
        {"at+cgmi\r", {{AtpFeed::Line, "+cgmi"}}},
        {"xyzAT+X\r", {{AtpFeed::Line, "+X"}}},
        {"AAT1\r", {{AtpFeed::Line, "1"}}},
        {"AT+CX\b\bY\r", {{AtpFeed::Line, "+Y"}}},
        {"AT\b\bAT\r", {{AtpFeed::Line, ""}}},
        {"A/", {{AtpFeed::Repeat, ""}}},
        {"a/", {{AtpFeed::Repeat, ""}}},
        {"AT#/\r", {{AtpFeed::Repeat, ""}}},
        {"AT#/X\r", {{AtpFeed::Line, "#/X"}}},
        {"\r\rAT1\rAT2\r", {{AtpFeed::Line, "1"}, {AtpFeed::Line, "2"}}},
    };
    for (const auto &c : cases) EXPECT_EQ(feed(c.in).lines, c.want) << c.in;
}

TEST(AtpLine, ControlBytesAreDroppedInsideTheLine) {
    EXPECT_EQ(feed(std::string("AT+\x01X\x00Y\xff\x7f\r", 11)).lines[0].second, "+XY");
}

TEST(AtpLine, TooLongLineIsReportedOnceAtItsEnd) {
    Fed f = feed("AT" + std::string(70, 'x') + "\rAT+OK\r", 64);
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0].first, AtpFeed::Overflow);
    EXPECT_EQ(f.lines[1], std::make_pair(AtpFeed::Line, std::string("+OK")));
}

TEST(AtpLine, BackspaceFloodNeverUnderflows) {
    Fed f = feed("AT" + std::string(10000, '\b') + "AT+A\r");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0].second, "+A");
}

TEST(AtpLine, EchoesWhatItTakes) {
    EXPECT_EQ(feed("xAT+a\x01\r").echo, "AT+a\r");
}

}  // namespace
