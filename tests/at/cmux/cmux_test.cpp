// The multiplexer as a host meets it: +CMUX on UART1, then AT sessions, URCs,
// modem status lines and bad input on the DLCIs, and the way back to AT mode.
#include <chrono>
#include <random>
#include <thread>

#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "tests/at/cmux/cmux_fixture.h"

using namespace std::chrono_literals;
using namespace cmux_peer;

namespace {

AtpTaskGroup *_group = nullptr;
std::atomic<int> _cfun_level{-1};

void big_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_msgout(h, instance, std::string(5000, 'x').c_str());
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}
// Enters online data and leaves the bytes where they are.
void hold_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE);
}
void hold_data(OVRA_ATP_HANDLE, uint16_t, uint8_t, void *) {}

int lp_init(void **h) {
    *h = nullptr;
    return 1;
}
int lp_set(void *, uint8_t level) {
    _cfun_level = level;
    return 1;
}
void lp_deinit(void *) {}
const CmuxLowPowerOps _lp = {lp_init, lp_set, lp_deinit};

int count(const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

}  // namespace

class Cmux : public CmuxBench {
   protected:
    void register_commands() override {
        ASSERT_EQ(atptask_init(&_group, 0, 0) == 1 || _group != nullptr, true);
        ASSERT_EQ(atptask_register(handle, "#BIG", 7, big_cmd, nullptr, _group), 1);
        ASSERT_EQ(atptask_register(handle, "#HOLD", 7, hold_cmd, hold_data, _group), 1);
    }
};

TEST_F(Cmux, CommandFormsAndRefusedParameters) {
    uart1.send("AT+CMEE=1\r");
    ASSERT_TRUE(uart1.expect("OK\r\n"));
    uart1.send("AT+CMUX=?\r");
    EXPECT_TRUE(uart1.expect("+CMUX: (0),(0),(1-6),(1-1500)\r\n\r\nOK\r\n"));
    uart1.send("AT+CMUX?\r");
    EXPECT_TRUE(uart1.expect("+CMUX: 0,0,1,127\r\n\r\nOK\r\n"));
    for (const char *bad :
         {"AT+CMUX=1\r", "AT+CMUX=0,0,0\r", "AT+CMUX=0,0,7\r", "AT+CMUX=0,1\r", "AT+CMUX=0,0,5,0\r",
          "AT+CMUX=0,0,5,1501\r", "AT+CMUX=0,0,5,\r", "AT+CMUX=0,0,5,1,9\r", "AT+CMUX=x\r", "AT+CMUX=\r",
          "AT+CMUX\r", "AT+CMUX=4294967296\r", "AT+CMUX=0,0,4294967301\r"}) {
        uart1.send(bad);
        EXPECT_TRUE(uart1.expect("+CME ERROR: 4\r\n")) << bad;
    }
    EXPECT_EQ(CMUX_GetState(), CMUX_STATE_OFF);
    uart1.send("AT\r");
    EXPECT_TRUE(uart1.expect("\r\nOK\r\n"));  // still plain AT
}

TEST_F(Cmux, EveryDlciIsAnAtSessionOfItsOwn) {
    start();
    // DLCIs outside the table and DLCIs before DLCI 0 are refused with DM.
    peer.send_frame(5, SABM | PF);
    EXPECT_EQ(peer.wait_reply(5, 2s), DM | PF);
    peer.send_frame(9, SABM | PF);
    EXPECT_EQ(peer.wait_reply(9, 2s), DM | PF);
    expect_all_answer();
    // Each DLCI got exactly its own answer.
    peer.pump(200);
    for (uint8_t d = 1; d <= 4; d++) EXPECT_EQ(count(peer.data(d), "OK"), 0) << int(d);
    // The module's status lines of each DLCI came with its UA.
    for (uint8_t d = 1; d <= 4; d++) {
        ASSERT_TRUE(peer.signals.count(d)) << int(d);
        EXPECT_EQ(peer.signals[d] & (V24_RTC | V24_RTR), V24_RTC | V24_RTR);
    }
}

TEST_F(Cmux, SecondStartAndReadOverADlci) {
    start("AT+CMUX=0,0,,64\r", 2);
    peer.send(1, "AT+CMEE=1\r");
    ASSERT_TRUE(peer.expect(1, "OK\r\n"));
    peer.send(1, "AT+CMUX?\r");
    EXPECT_TRUE(peer.expect(1, "+CMUX: 0,0,1,64\r\n\r\nOK\r\n"));
    // The multiplexer runs already: a final result all the same.
    peer.send(1, "AT+CMUX=0\r");
    EXPECT_TRUE(peer.expect(1, "+CME ERROR: 3\r\n"));
    // Output longer than the ring and N1 comes whole, in frames of at most N1.
    int frames_before = peer.frames();
    peer.send(2, "AT#BIG\r");
    ASSERT_TRUE(peer.expect(2, std::string(5000, 'x') + "\r\n\r\nOK\r\n", 10s));
    EXPECT_GE(peer.frames() - frames_before, 5000 / 64);
    CmuxStats st;
    CMUX_GetStats(&st);
    EXPECT_EQ(st.bad_frames, 0u);
}

TEST_F(Cmux, CommandsInterleavedByteByByteInOneBlockAreEachAnswered) {
    start();
    expect_all_answer();
    // Every byte its own frame, the four DLCIs in turn, all in one write: the
    // multiplexer tells each DLCI of its data once for the block.
    const std::string cmd[5] = {"", "AT+CMEE=1\r", "AT+CMUX?\r", "ATI\r", "AT+CMEE?\r"};
    std::string block;
    for (size_t i = 0; i < 10; i++)
        for (uint8_t d = 1; d <= 4; d++)
            if (i < cmd[d].size()) block += frame(d, UIH, cmd[d].substr(i, 1));
    peer.raw(block);
    EXPECT_TRUE(peer.expect(1, "\r\nOK\r\n"));
    EXPECT_TRUE(peer.expect(2, "+CMUX: 0,0,1,127\r\n\r\nOK\r\n"));
    EXPECT_TRUE(peer.expect(3, "\r\nOK\r\n"));
    EXPECT_TRUE(peer.expect(4, "+CMEE: "));
}

TEST_F(Cmux, UrcReachesTheChannelOfItsInstance) {
    start();
    // Instance 1 is the AT port 2 instance, carried by DLCI 2.
    ASSERT_EQ(ovra_atp_unsolicited_instance(handle, 1, "+TESTURC: 2", 0), 1);
    EXPECT_TRUE(peer.expect(2, "+TESTURC: 2"));
    ASSERT_EQ(ovra_atp_unsolicited_instance(handle, 0, "+TESTURC: 1", 0), 1);
    EXPECT_TRUE(peer.expect(1, "+TESTURC: 1"));
    peer.pump(200);
    for (uint8_t d : {1, 3, 4}) EXPECT_EQ(peer.data(d).find("+TESTURC: 2"), std::string::npos) << int(d);
    EXPECT_EQ(peer.data(2).find("+TESTURC: 1"), std::string::npos);
}

TEST_F(Cmux, BadInputIsDroppedAndTheChannelsKeepWorking) {
    start();
    const std::string good = frame(1, UIH, "AT\r");
    std::string bad_fcs = good;
    bad_fcs[bad_fcs.size() - 2] ^= 0x55;
    std::string long_len = frame(1, UIH, std::string(400, 'A'));  // above N1 127
    std::string random;
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; i++) random += static_cast<char>(rng() & 0xFF);
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"bad FCS", bad_fcs},
        {"unknown DLCI", frame(7, UIH, "AT\r") + frame(5, UIH, "AT\r")},
        {"length above N1", long_len},
        {"length beyond the frame", bad_fcs.substr(0, 3) + std::string(1, char(0xFF)) + "AT\r" + char(0xF9)},
        {"UIH with P/F and without C/R", frame(1, UIH | PF, "AT\r") + frame(1, UIH, "AT\r", false)},
        {"SABM and DISC without P", frame(1, SABM) + frame(2, DISC)},
        {"random bytes", random},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peer.raw(c.bytes);
        // Flags as long as the longest frame N1 allows: whatever the garbage
        // opened is closed (and dropped) before the next good frame.
        peer.raw(std::string(200, char(0xF9)));
        peer.pump(100);
        expect_all_answer();
        peer.pump(100);
        EXPECT_EQ(count(peer.data(1), "OK"), 0);  // the dropped frames were not run
    }
    // A frame split over many writes still arrives.
    for (char b : good) {
        peer.raw(std::string(1, b));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(peer.expect(1, "\r\nOK\r\n"));
    CmuxStats st;
    CMUX_GetStats(&st);
    EXPECT_GT(st.bad_fcs, 0u);
    EXPECT_GT(st.bad_frames, 0u);
}

TEST_F(Cmux, FloodOnOneDlciPausesItWithMscAndSparesTheOthers) {
    start();
    peer.send(1, "AT#HOLD\r");
    uint8_t mode = 0;
    for (int i = 0; i < 500 && mode != OVRA_ATP_MODE_ONLINE; i++) {
        std::this_thread::sleep_for(10ms);
        ovra_atp_get_input_mode(handle, 0, &mode);
    }
    ASSERT_EQ(mode, OVRA_ATP_MODE_ONLINE);
    // Far more than the instance and its receive queue can hold; the pause
    // may be lifted while the instance still reads, so go on until it sticks.
    const std::string chunk(127, 'f');
    for (int i = 0; i < 1000; i++) peer.send(1, chunk);
    bool paused = false;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!paused && std::chrono::steady_clock::now() < end) {
        peer.pump(50);
        paused = peer.signals[1] & V24_FC;
        if (!paused)
            for (int i = 0; i < 20; i++) peer.send(1, chunk);
    }
    ASSERT_TRUE(paused);
    for (uint8_t d = 2; d <= 4; d++) {
        peer.send(d, "AT\r");
        EXPECT_TRUE(peer.expect(d, "\r\nOK\r\n")) << int(d);
    }
    CmuxStats st;
    CMUX_GetStats(&st);
    EXPECT_GT(st.rx_dropped, 0u);  // the peer went on sending after the pause
    // The instance reads again: the DLCI is let go.
    char buf[4096];
    end = std::chrono::steady_clock::now() + 10s;
    while ((peer.signals[1] & V24_FC) && std::chrono::steady_clock::now() < end) {
        while (ovra_atp_rx(handle, 0, buf, sizeof buf) > 0) {
        }
        peer.pump(20);
    }
    EXPECT_FALSE(peer.signals[1] & V24_FC);
}

TEST_F(Cmux, ModemStatusLinesTravelAsMscPerDlci) {
    start();
    peer.pump(200);
    peer.messages().clear();
    // DCD of the DLCI 2 instance (AT port 2).
    ASSERT_EQ(VSD_SetLines(2, VSD_LINE_DCD, 1), 0);
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!(peer.signals[2] & V24_DV) && std::chrono::steady_clock::now() < end) peer.pump(20);
    EXPECT_TRUE(peer.signals[2] & V24_DV);
    EXPECT_FALSE(peer.signals[1] & V24_DV);
    EXPECT_FALSE(peer.signals[3] & V24_DV);
    // The host's DTR of DLCI 3 (RTC) goes down; the module answers the MSC.
    uint8_t dtr = 9;
    ASSERT_EQ(VSD_Ioctl(3, HW_ASC_IOCTL_GET_DTR, 0, &dtr), 0);
    EXPECT_EQ(dtr, 1);
    peer.send_message(MSG_MSC, msc_value(3, V24_RTR));
    Message m;
    ASSERT_TRUE(peer.expect_message(MSG_MSC & ~2, &m));
    EXPECT_EQ(m.value, msc_value(3, V24_RTR));
    ASSERT_EQ(VSD_Ioctl(3, HW_ASC_IOCTL_GET_DTR, 0, &dtr), 0);
    EXPECT_EQ(dtr, 0);
    // The host's flow control holds that DLCI's output only.
    peer.send_message(MSG_MSC, msc_value(4, V24_RTC | V24_RTR | V24_FC));
    ASSERT_TRUE(peer.expect_message(MSG_MSC & ~2));
    peer.send(4, "AT\r");
    peer.send(1, "AT\r");
    EXPECT_TRUE(peer.expect(1, "\r\nOK\r\n"));
    EXPECT_FALSE(peer.expect(4, "OK", 500ms));
    peer.send_message(MSG_MSC, msc_value(4, V24_RTC | V24_RTR));
    EXPECT_TRUE(peer.expect(4, "\r\nOK\r\n"));
}

TEST_F(Cmux, ControlChannelAnswersTestPscAndUnknownMessages) {
    cmux_set_low_power_ops(&_lp);
    start("AT+CMUX=0\r", 1);
    Message m;
    peer.send_message(MSG_TEST, "ping");
    ASSERT_TRUE(peer.expect_message(MSG_TEST & ~2, &m));
    EXPECT_EQ(m.value, "ping");
    peer.send_message(MSG_PSC, std::string(1, char(4)));
    ASSERT_TRUE(peer.expect_message(MSG_PSC & ~2));
    for (int i = 0; i < 200 && _cfun_level.load() != 4; i++)
        std::this_thread::sleep_for(10ms);  // set after the answer
    EXPECT_EQ(_cfun_level.load(), 4);
    peer.send_message(0xF3);  // no such command
    ASSERT_TRUE(peer.expect_message(MSG_NSC, &m));
    EXPECT_EQ(m.value, std::string(1, char(0xF3)));
    peer.send_message(MSG_FCOFF);
    ASSERT_TRUE(peer.expect_message(MSG_FCOFF & ~2));
    peer.send(1, "AT\r");
    EXPECT_FALSE(peer.expect(1, "OK", 500ms));
    peer.send_message(MSG_FCON);
    EXPECT_TRUE(peer.expect(1, "\r\nOK\r\n"));
    cmux_set_low_power_ops(nullptr);
}

class CmuxClose : public CmuxBench, public testing::WithParamInterface<int> {};

TEST_P(CmuxClose, LeavingTheMultiplexerReturnsThePortsToAt) {
    start();
    expect_all_answer();
    if (GetParam() == 0) {
        ASSERT_TRUE(peer.close(0));
    } else {
        peer.send_message(MSG_CLD);
        ASSERT_TRUE(peer.expect_message(MSG_CLD & ~2));
    }
    auto end = std::chrono::steady_clock::now() + 5s;
    while (CMUX_GetState() != CMUX_STATE_OFF && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(CMUX_GetState(), CMUX_STATE_OFF);
    peer.leave();
    peer.raw("AT\r");
    EXPECT_TRUE(peer.expect_plain("\r\nOK\r\n"));
    AtTerminal usb0(3);
    usb0.send("AT\r");
    EXPECT_TRUE(usb0.expect("\r\nOK\r\n"));
    // And the multiplexer can be started again.
    MuxPeer again{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                  [](int t) { return mem_read(1, t); }};
    peer.raw("AT+CMUX=0\r");
    ASSERT_TRUE(peer.expect_plain("\r\nOK\r\n"));
    ASSERT_TRUE(again.open(0));
    ASSERT_TRUE(again.open(3));
    again.send(3, "AT\r");
    EXPECT_TRUE(again.expect(3, "\r\nOK\r\n"));
}

INSTANTIATE_TEST_SUITE_P(DiscOrCld, CmuxClose, testing::Values(0, 1));
