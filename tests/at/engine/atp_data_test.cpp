// Data input of a registered command (online mode, raw bytes, the escape
// sequence, the port going away) and the application AT instances.
#include <atomic>
#include <cctype>
#include <string>

#include "at/engine/atptask.h"
#include "at_road.h"
#include "ovra/ovra_ati.h"
#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace std::chrono_literals;

// Takes a registered command through its online phase on an in-memory serial port, then runs
// commands from an application instance. data_cmd only switches the input mode; after that
// data_events sends the received bytes back and releases the command on escape or close. The
// counters are atomic because the callbacks raise them while the test thread reads them. They are
// never reset, so the exact counts rely on each test having its own process.
OVRA_ATP_HANDLE _dh = nullptr;
std::atomic<int> _escapes{0}, _closes{0};

// Returns without releasing, so the command stays open until data_events gets an escape or a
// close. The host sees CONNECT as the sign that the mode has changed.
void data_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE_CONNECT);
}

// Sends back what the host typed, upper-cased; the escape ends with OK and a
// dropped line with NO CARRIER.
void data_events(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, void *) {
    if (kind == OVRA_ATP_DATA_RX) {
        char buf[512];
        int n;
        // More can be waiting than the 512 bytes of buf, so one event reads on until nothing is
        // left.
        while ((n = ovra_atp_rx(h, instance, buf, sizeof buf)) > 0) {
            for (int i = 0; i < n; i++)
                buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[i])));
            // ovra_atp_tx may take only part of the block. off advances by what was taken, and the
            // task sleeps a tick before offering the rest again, so a full output does not cost
            // data.
            for (int off = 0; off < n;) {
                int w = ovra_atp_tx(h, instance, buf + off, n - off);
                if (w > 0)
                    off += w;
                else
                    ovra_os_taskSleep(1);
            }
        }
    } else if (kind == OVRA_ATP_DATA_ESCAPE) {
        // Counted before the release: once the host has read OK, the test checks for exactly 1
        // without waiting.
        _escapes++;
        ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
    } else if (kind == OVRA_ATP_DATA_CLOSED) {
        _closes++;
        ovra_atp_release(h, instance, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
    }
}

void plain_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_msgout(h, instance, "#TSTPLAIN: 1");
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

class Data : public AtRoad {
   protected:
    void before_start() override {
        kernel_set_time_scale(10);  // the escape guard time is one second
        ASSERT_EQ(ovra_atp_init(&_dh, nullptr, nullptr), 1);
        AtpTaskGroup *group = nullptr;
        // The group has to exist before the two registrations below, which both name it.
        ASSERT_EQ(atptask_init(&group, 0, 0), 1);
        ASSERT_EQ(atptask_register(_dh, "#TSTDATA", 3, data_cmd, data_events, group), 1);
        ASSERT_EQ(atptask_register(_dh, "#TSTPLAIN", 3, plain_cmd, nullptr, group), 1);
    }
    void TearDown() override {
        kernel_set_time_scale(1);
        AtRoad::TearDown();
    }
};

TEST_F(Data, OnlineModeCarriesBytesBothWaysUntilTheEscape) {
    send(1, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(1, "\r\nCONNECT\r\n")) << got[1];
    std::string payload;
    // Within the serial layer's 8 KiB receive ring: beyond it the platform's
    // inbound flow control can hold bytes back for good (a known fault there).
    for (int i = 0; i < 7000; i++) payload += static_cast<char>('a' + i % 26);
    send(1, payload);
    std::string upper = payload;
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The 7000 bytes must arrive as one unbroken run, so a single lost byte makes this time out.
    ASSERT_TRUE(expect(1, upper)) << got[1].size() << " waiting: parser "
                                  << ovra_atp_rx(nullptr, 0, nullptr, -1) << " port " << HW_ASC_RxCount(1)
                                  << " tx " << HW_ASC_TxCount(1);
    // At ten times the speed, 200 ms are two seconds of kernel time, twice the guard time that
    // must pass in silence before the plus signs.
    std::this_thread::sleep_for(200ms);  // guard time before
    send(1, "+++");
    ASSERT_TRUE(expect(1, "\r\nOK\r\n"))
        << got[1] << " waiting: parser " << ovra_atp_rx(nullptr, 0, nullptr, -1) << " port "
        << HW_ASC_RxCount(1);
    EXPECT_EQ(_escapes.load(), 1);
    // An ordinary command shows that the port is back in command mode after the escape.
    send(1, "AT#TSTPLAIN\r");
    EXPECT_TRUE(expect(1, "#TSTPLAIN: 1\r\n\r\nOK\r\n")) << got[1];
}

TEST_F(Data, PlusSignsInsideTheDataAreData) {
    send(1, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(1, "CONNECT\r\n"));
    // With data directly before and after them, the plus signs have no guard time and must come
    // back like any other byte.
    send(1, "a+++b");
    ASSERT_TRUE(expect(1, "A+++B"));
    EXPECT_EQ(_escapes.load(), 0);
}

TEST_F(Data, PortClosingMidCommandEndsItAndTheNextCommandWorks) {
    // UART2 (instance 3): its DTR reaches the parser directly.
    serial_mem_port_set_dtr(2, 1);  // a host is there
    send(2, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(2, "CONNECT\r\n"));
    serial_mem_port_set_dtr(2, 0);
    // Waits at most 250 times 20 ms, five seconds, and stops at the first close.
    for (int i = 0; i < 250 && _closes.load() == 0; i++) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(_closes.load(), 1);
    expect(2, "\r\nNO CARRIER\r\n", 1s);  // the port may drop what is written while it is down
    serial_mem_port_set_dtr(2, 1);
    send(2, "AT\r");
    EXPECT_TRUE(expect(2, "OK\r\n")) << got[2];
}

// The count runs on over all commands of an instance, so callers of ati_answer pass the total
// expected so far: 1 for the first command, 2 for the second.
struct AtiSink {
    std::atomic<int> complete{0};
};

void ati_cb(OVRA_ATI_HANDLE, uint32_t event, uint32_t, void *, void *user) {
    if (event == OVRA_ATI_EV_COMPLETE) static_cast<AtiSink *>(user)->complete++;
}

// The count is looked at only after a read came back empty, so text already waiting is collected
// before leaving. On a timeout the partial answer is returned and the caller's comparison fails.
std::string ati_answer(OVRA_ATI_HANDLE h, AtiSink &sink, int completes) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        char buf[256];
        int n = ovra_ati_read_answer(h, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (sink.complete.load() >= completes)
            break;
        else
            std::this_thread::sleep_for(2ms);
    }
    return out;
}

TEST_F(Data, ApplicationInstanceRunsRegisteredAndModemCommands) {
    AtiSink sink;
    OVRA_ATI_HANDLE h = nullptr;
    EXPECT_EQ(ovra_ati_init(&h, OVRA_ATI_ANY_INSTANCE, nullptr, &sink), 0);  // no callback
    EXPECT_EQ(ovra_ati_init(&h, 0, ati_cb, &sink), 0);                       // instance 0 is UART1
    ASSERT_EQ(ovra_ati_init(&h, OVRA_ATI_ANY_INSTANCE, ati_cb, &sink), 1);
    // Instances 0 to 3 belong to the serial ports listed in at_road.h, which leaves 4 for the
    // application. While h holds it, a second request for any instance fails.
    EXPECT_EQ(ovra_ati_get_at_instance(h), 4);
    OVRA_ATI_HANDLE second = nullptr;
    EXPECT_EQ(ovra_ati_init(&second, OVRA_ATI_ANY_INSTANCE, ati_cb, &sink), 0);  // taken

    ASSERT_EQ(ovra_ati_send_cmd(h, "AT#TSTPLAIN"), 1);
    // The answer begins with the echo of the command and its carriage return, followed by the line
    // break that opens the response.
    EXPECT_EQ(ati_answer(h, sink, 1), "AT#TSTPLAIN\r\r\n#TSTPLAIN: 1\r\n\r\nOK\r\n");
    ASSERT_EQ(ovra_ati_send_cmd(h, "at+cgmi"), 1);
    std::string modem = ati_answer(h, sink, 2);
    EXPECT_NE(modem.find("\r\nOK\r\n"), std::string::npos) << modem;
    EXPECT_EQ(ovra_ati_deinit(h), 1);
}

}  // namespace
