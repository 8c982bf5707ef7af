// Online data through the whole AT road: large transfers that pass the serial
// layer's flow control, and a dropped DTR on every physical AT port.
#include <algorithm>
#include <atomic>
#include <string>

#include "at/engine/at_road.h"
#include "at/engine/atptask.h"
#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace std::chrono_literals;

OVRA_ATP_HANDLE _dh = nullptr;
std::atomic<int> _closes{0};

void data_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE_CONNECT);
}

// Echoes what the host sends; a dropped line ends the command.
void data_events(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, void *) {
    if (kind == OVRA_ATP_DATA_RX) {
        char buf[512];
        int n;
        while ((n = ovra_atp_rx(h, instance, buf, sizeof buf)) > 0) {
            for (int off = 0; off < n;) {
                int w = ovra_atp_tx(h, instance, buf + off, n - off);
                if (w > 0)
                    off += w;
                else
                    ovra_os_taskSleep(1);
            }
        }
    } else if (kind == OVRA_ATP_DATA_CLOSED) {
        _closes++;
        ovra_atp_release(h, instance, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
    }
}

class OnlineData : public AtRoad {
   protected:
    void before_start() override {
        ASSERT_EQ(ovra_atp_init(&_dh, nullptr, nullptr), 1);
        AtpTaskGroup *group = nullptr;
        ASSERT_EQ(atptask_init(&group, 0, 0), 1);
        ASSERT_EQ(atptask_register(_dh, "#TSTDATA", 3, data_cmd, data_events, group), 1);
    }

    // Reads until n bytes arrived or nothing came for `quiet`.
    std::string read_n(int port, size_t n, std::chrono::milliseconds quiet = 3s) {
        std::string out;
        auto last = std::chrono::steady_clock::now();
        char buf[4096];
        while (out.size() < n && std::chrono::steady_clock::now() - last < quiet) {
            int got = serial_mem_port_read(port, buf, sizeof buf, 20);
            if (got > 0) {
                out.append(buf, static_cast<size_t>(got));
                last = std::chrono::steady_clock::now();
            }
        }
        return out;
    }
};

// No '+' in it, so no escape can start.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST_F(OnlineData, SixtyFourKiBWrittenAtOnceArriveWholeAndInOrder) {
    send(1, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(1, "\r\nCONNECT\r\n")) << got[1];
    const std::string payload = pattern(64 * 1024);
    ASSERT_EQ(serial_mem_port_write(1, payload.data(), payload.size()), static_cast<int>(payload.size()));
    std::string echo = got[1] + read_n(1, payload.size());
    ASSERT_EQ(echo.size(), payload.size())
        << "waiting: parser " << ovra_atp_rx(nullptr, 0, nullptr, -1) << " port " << HW_ASC_RxCount(1);
    EXPECT_TRUE(echo == payload) << "first difference at "
                                 << std::mismatch(echo.begin(), echo.end(), payload.begin()).first -
                                        echo.begin();
}

TEST_F(OnlineData, RepeatedBurstsPastTheRingLoseNothing) {
    send(3, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(3, "\r\nCONNECT\r\n")) << got[3];
    const std::string payload = pattern(200 * 1024);
    for (size_t off = 0; off < payload.size(); off += 10000)
        serial_mem_port_write(3, payload.data() + off, std::min<size_t>(10000, payload.size() - off));
    std::string echo = got[3] + read_n(3, payload.size());
    ASSERT_EQ(echo.size(), payload.size())
        << "waiting: parser " << ovra_atp_rx(nullptr, 1, nullptr, -1) << " port " << HW_ASC_RxCount(3);
    EXPECT_TRUE(echo == payload);
}

// Port numbers of the serial layer: 1 UART1, 3 USB0, 4 USB1 (linked to the
// modem's devices at start-up) and 2 UART2 (not linked).
class DtrDrop : public OnlineData, public testing::WithParamInterface<int> {};

TEST_P(DtrDrop, EndsTheDataCommandAndThePortWorksAgain) {
    const int port = GetParam();
    serial_mem_port_set_dtr(port, 1);
    send(port, "AT#TSTDATA\r");
    ASSERT_TRUE(expect(port, "CONNECT\r\n")) << got[port];
    serial_mem_port_set_dtr(port, 0);
    for (int i = 0; i < 250 && _closes.load() == 0; i++) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(_closes.load(), 1);
    expect(port, "\r\nNO CARRIER\r\n", 1s);  // the port may drop what is written while it is down
    serial_mem_port_set_dtr(port, 1);
    send(port, "AT\r");
    EXPECT_TRUE(expect(port, "OK\r\n")) << got[port];
}

INSTANTIATE_TEST_SUITE_P(EveryPhysicalPort, DtrDrop, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int> &i) {
                             return "Port" + std::to_string(i.param);
                         });

}  // namespace
