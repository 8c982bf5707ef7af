// The multiplexer's protocol machine without a task: host frames in, actions
// out, read back with the test peer's own parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/cmux/cmux_engine.h"
#include "at/cmux/cmux_frame.h"
#include "e2e/peers/cmux_peer.h"

namespace {

using namespace cmux_peer;

// What one call gave: actions in order as short words, and the frames sent.
struct Result {
    std::string kinds;
    std::vector<Frame> sent;
    std::string delivered;
};

Result run(CmuxEngine &e, const std::string &line_bytes) {
    CmuxActionBuffer<256, 8192> a;
    Parser host;
    // Delivered bytes point into the frame fed: the frames stay until the end.
    std::vector<std::string> raw;
    for (const Frame &f : host.feed(line_bytes)) raw.push_back(frame(f.dlci, f.control, f.info, f.cr));
    for (const std::string &f : raw)  // the splitter's view: address to FCS, no flags
        cmux_engine_frame(e, reinterpret_cast<const uint8_t *>(f.data()) + 1, f.size() - 2, a);
    Result r;
    Parser back;
    for (size_t i = 0; i < a.count; i++) {
        const CmuxAction &x = a.list[i];
        static const char *names[] = {"send", "take",   "opened", "closed", "deliver",
                                      "sig",  "resume", "psc",    "close"};
        if (!r.kinds.empty()) r.kinds += ' ';
        r.kinds += names[static_cast<int>(x.kind)];
        if (x.kind == CmuxActionKind::Opened || x.kind == CmuxActionKind::Closed ||
            x.kind == CmuxActionKind::Deliver)
            r.kinds += std::to_string(x.dlci);
        if (x.kind == CmuxActionKind::Send) {
            auto f = back.feed(std::string(reinterpret_cast<const char *>(x.data), x.len));
            EXPECT_EQ(f.size(), 1u) << "one whole frame per send";
            r.sent.insert(r.sent.end(), f.begin(), f.end());
        }
        if (x.kind == CmuxActionKind::Deliver)
            r.delivered.append(reinterpret_cast<const char *>(x.data), x.len);
    }
    EXPECT_EQ(back.bad, 0);
    return r;
}

class Engine : public testing::Test {
   protected:
    void SetUp() override {
        const bool configured[CMUX_CHANNEL_COUNT] = {true, true, true, false, true, false};
        cmux_engine_init(e, configured);
    }
    void open_all() {
        run(e, frame(0, SABM | PF));
        for (uint8_t d : {1, 2, 4}) run(e, frame(d, SABM | PF));
    }
    CmuxEngine e;
};

TEST_F(Engine, SabmOpensConfiguredChannelsOnlyAndUaComesFirst) {
    struct Case {
        uint8_t dlci;
        const char *kinds;
        uint8_t answer;
    } cases[] = {
        {1, "take send", DM | PF},  // before DLCI 0; the host speaks the multiplexer
        {0, "send opened0", UA | PF},
        {0, "send", UA | PF},  // repeated
        {1, "send opened1 send", UA | PF},
        {3, "send", DM | PF},  // no AT instance on it
        {5, "send", DM | PF},  // outside the table
        {9, "send", DM | PF},
    };
    for (const Case &c : cases) {
        Result r = run(e, frame(c.dlci, SABM | PF));
        EXPECT_EQ(r.kinds, c.kinds) << int(c.dlci);
        ASSERT_FALSE(r.sent.empty());
        EXPECT_EQ(r.sent[0].control, c.answer) << int(c.dlci);
        EXPECT_EQ(r.sent[0].dlci, c.dlci);
    }
    // The opened DLCI 1 told the host its signals: DSR and CTS on.
    EXPECT_TRUE(cmux_engine_may_send(e, 1));
    EXPECT_FALSE(cmux_engine_may_send(e, 2));
}

TEST_F(Engine, BadFramesAreCountedAndAnswerNothing) {
    open_all();
    std::string bad_fcs = frame(1, UIH, "AT\r");
    bad_fcs[bad_fcs.size() - 2] ^= 0x55;
    const std::string raw[] = {bad_fcs.substr(1, bad_fcs.size() - 2), std::string("\x07\xEF", 2),
                               std::string("\x07\xEF\x09\x41\x00", 5)};
    CmuxActionBuffer<8, 256> a;
    for (const std::string &f : raw)
        cmux_engine_frame(e, reinterpret_cast<const uint8_t *>(f.data()), f.size(), a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(e.bad_fcs, 1u);
    EXPECT_EQ(e.bad_frames, 2u);
    // Data on a DLCI that is not open is a bad frame too.
    EXPECT_EQ(run(e, frame(3, UIH, "x")).kinds, "");
    EXPECT_EQ(e.bad_frames, 3u);
}

TEST_F(Engine, DataIsDeliveredAndDiscClosesTheChannelThenDlciZeroTheMultiplexer) {
    open_all();
    Result r = run(e, frame(2, UIH, "AT\r") + frame(2, UIH, "", true) + frame(4, UIH, "ATI\r"));
    EXPECT_EQ(r.kinds, "deliver2 deliver4");
    EXPECT_EQ(r.delivered, "AT\rATI\r");
    EXPECT_EQ(run(e, frame(2, DISC | PF)).kinds, "closed2 send");
    EXPECT_EQ(run(e, frame(2, UIH, "x")).kinds, "");
    EXPECT_EQ(run(e, frame(0, DISC | PF)).kinds, "closed0 send close");
    EXPECT_TRUE(e.closing);
}

TEST_F(Engine, ControlMessagesAreAnsweredInOneFrameEach) {
    open_all();
    struct Case {
        std::string messages;
        const char *kinds;
        uint8_t answer_type; /* first answer */
    } cases[] = {
        {message(MSG_TEST, "ping"), "send", MSG_TEST & ~2},
        {message(MSG_PSC, std::string(1, '\x05')), "send psc", MSG_PSC & ~2},
        {message(0xF3), "send", MSG_NSC},
        {message(MSG_FCOFF), "send", MSG_FCOFF & ~2},
        {message(MSG_FCON), "send resume", MSG_FCON & ~2},
        {message(MSG_TEST, "a") + message(MSG_TEST, "b"), "send send", MSG_TEST & ~2},
        {message(MSG_CLD) + message(MSG_TEST, "never"), "send close", MSG_CLD & ~2},
    };
    for (const Case &c : cases) {
        Result r = run(e, frame(0, UIH, c.messages));
        EXPECT_EQ(r.kinds, c.kinds) << testing::PrintToString(c.messages);
        ASSERT_FALSE(r.sent.empty());
        auto m = parse_messages(r.sent[0].info);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].type, c.answer_type);
    }
}

TEST_F(Engine, FlowControlOfTheHostAndOfTheReceiveQueue) {
    open_all();
    // The host pauses DLCI 1, then lets it go: output may resume.
    EXPECT_EQ(run(e, frame(0, UIH, message(MSG_MSC, msc_value(1, V24_RTC | V24_RTR | V24_FC)))).kinds,
              "send");
    EXPECT_FALSE(cmux_engine_may_send(e, 1));
    EXPECT_EQ(run(e, frame(0, UIH, message(MSG_MSC, msc_value(1, V24_RTR)))).kinds, "resume sig send");
    EXPECT_TRUE(cmux_engine_may_send(e, 1));
    // FCoff stops every DLCI.
    run(e, frame(0, UIH, message(MSG_FCOFF)));
    EXPECT_FALSE(cmux_engine_may_send(e, 2));
    run(e, frame(0, UIH, message(MSG_FCON)));
    EXPECT_TRUE(cmux_engine_may_send(e, 2));

    // A filling receive queue asks the host to pause once, and to go on once
    // enough is free again.
    auto fc_of = [](CmuxActions &a) {
        Parser p;
        auto f = p.feed(std::string(reinterpret_cast<const char *>(a.list[0].data), a.list[0].len));
        auto m = parse_messages(f.at(0).info);
        return (static_cast<uint8_t>(m.at(0).value.at(1)) & V24_FC) != 0;
    };
    CmuxActionBuffer<8, 256> a;
    cmux_engine_rx_room(e, 2, CMUX_RX_PAUSE_ROOM, a);
    EXPECT_EQ(a.count, 0u);
    cmux_engine_rx_room(e, 2, CMUX_RX_PAUSE_ROOM - 1, a);
    ASSERT_EQ(a.count, 1u);
    EXPECT_TRUE(fc_of(a));
    a.clear();
    cmux_engine_rx_room(e, 2, 10, a);
    cmux_engine_rx_room(e, 2, CMUX_RX_RESUME_ROOM - 1, a);
    EXPECT_EQ(a.count, 0u);
    cmux_engine_rx_room(e, 2, CMUX_RX_RESUME_ROOM, a);
    ASSERT_EQ(a.count, 1u);
    EXPECT_FALSE(fc_of(a));
}

TEST_F(Engine, SignalChangesGoOutOnlyWhenTheyChangeWhatTheHostKnows) {
    CmuxActionBuffer<8, 256> a;
    cmux_engine_set_signal(e, 1, CMUX_V24_DV, true, a);
    EXPECT_EQ(a.count, 0u) << "not open yet: DCD goes with the MSC of the opening";
    open_all();
    cmux_engine_set_signal(e, 1, CMUX_V24_DV, true, a);
    EXPECT_EQ(a.count, 0u);
    cmux_engine_set_signal(e, 1, CMUX_V24_DV, false, a);
    EXPECT_EQ(a.count, 1u);
    cmux_engine_set_signal(e, 9, CMUX_V24_DV, false, a);
    EXPECT_EQ(a.count, 1u);
}

}  // namespace
