// Frame codec of the multiplexer against fixed line bytes and the test peer's
// own codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/cmux/cmux_frame.h"
#include "e2e/peers/cmux_peer.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

uint8_t fw_fcs(const std::string &s) {
    return cmux_fcs(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

}  // namespace

TEST(CmuxFrame, FcsMatchesKnownFramesAndThePeer) {
    struct Case {
        std::string header;
        int fcs;  // -1: compare with the peer only
    } cases[] = {
        {bytes({0x03, 0x3F, 0x01}), 0x1C},  // SABM DLCI 0
        {bytes({0x03, 0x73, 0x01}), 0xD7},  // UA DLCI 0
        {bytes({0x03, 0x53, 0x01}), 0xFD},  // DISC DLCI 0
        {bytes({0x0B, 0x73, 0x01}), -1},    // UA DLCI 2
        {bytes({0x05, 0xEF, 0x00, 0x01}), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.header));
        const uint8_t f = fw_fcs(c.header);
        if (c.fcs >= 0) {
            EXPECT_EQ(f, c.fcs);
        }
        EXPECT_EQ(f, cmux_peer::fcs(c.header));
        const auto *p = reinterpret_cast<const uint8_t *>(c.header.data());
        EXPECT_EQ(cmux_fcs_ok(p, c.header.size(), f), 1);
        EXPECT_EQ(cmux_fcs_ok(p, c.header.size(), static_cast<uint8_t>(f ^ 0x01)), 0);
    }
}

TEST(CmuxFrame, LengthFieldIsOneByteUpTo127ThenTwo) {
    uint8_t h[4];
    ASSERT_EQ(cmux_header_encode(h, 0x05, 0xEF, 127), 3u);
    EXPECT_EQ(h[2], 0xFF);
    ASSERT_EQ(cmux_header_encode(h, 0x05, 0xEF, 128), 4u);
    EXPECT_EQ(h[2], 0x00);
    EXPECT_EQ(h[3], 0x01);
    size_t len = 0;
    EXPECT_EQ(cmux_length_decode(h + 2, 2, &len), 2u);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(cmux_length_decode(h + 2, 1, &len), 0u);  // second byte still missing
    EXPECT_EQ(cmux_header_encode(h, 0x05, 0xEF, 32768), 0u);
}

namespace {

struct Collected {
    std::vector<std::string> frames;
};

int collect(void *user, const uint8_t *f, size_t n) {
    static_cast<Collected *>(user)->frames.emplace_back(reinterpret_cast<const char *>(f), n);
    return 0;
}

}  // namespace

TEST(CmuxFrame, SplitterFindsFramesInHostileStreams) {
    const std::string a = cmux_peer::frame(1, cmux_peer::UIH, "AT\r");
    const std::string b = cmux_peer::frame(2, cmux_peer::SABM | cmux_peer::PF);
    const std::string big = cmux_peer::frame(1, cmux_peer::UIH, std::string(200, 'x'));
    std::string shared = a;
    shared += b.substr(1);  // one flag between the two frames
    std::string unclosed = a.substr(0, a.size() - 1) + "zz";
    struct Case {
        const char *name;
        std::string stream;
        size_t chunk;  // bytes per feed
        size_t frames;
        uint32_t dropped;
    } cases[] = {
        {"two frames", a + b, 1000, 2, 0},
        {"byte by byte", a + b, 1, 2, 0},
        {"junk and repeated flags first", bytes({0x41, 0x54, 0xF9, 0xF9, 0xF9}) + a, 3, 1, 0},
        {"shared flag", shared, 2, 2, 0},
        {"too long for N1, then a good one", big + a, 7, 1, 1},
        {"no closing flag", unclosed + a, 5, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[200];
        CmuxSplitter s;
        cmux_splitter_init(&s, buf, sizeof buf, 127);
        Collected got;
        const auto *p = reinterpret_cast<const uint8_t *>(c.stream.data());
        for (size_t i = 0; i < c.stream.size(); i += c.chunk)
            cmux_splitter_feed(&s, p + i, std::min(c.chunk, c.stream.size() - i), collect, &got);
        EXPECT_EQ(got.frames.size(), c.frames);
        EXPECT_EQ(s.dropped, c.dropped);
        // Every frame handed out is the peer's frame without its flags.
        for (const auto &f : got.frames) {
            EXPECT_TRUE(f == a.substr(1, a.size() - 2) || f == b.substr(1, b.size() - 2))
                << testing::PrintToString(f);
        }
    }
}

TEST(CmuxFrame, SplitterNeverWritesPastItsBuffer) {
    // The buffer is smaller than N1 asks for: the limit follows the buffer.
    uint8_t buf[40];
    CmuxSplitter s;
    cmux_splitter_init(&s, buf, sizeof buf, 1500);
    const std::string big = cmux_peer::frame(1, cmux_peer::UIH, std::string(100, 'y'));
    Collected got;
    cmux_splitter_feed(&s, reinterpret_cast<const uint8_t *>(big.data()), big.size(), collect, &got);
    EXPECT_TRUE(got.frames.empty());
    EXPECT_EQ(s.dropped, 1u);
}
