// Bytes through the data paths at full rate, both directions at once: a pty
// endpoint, one multiplexer DLCI, four DLCIs together; and a host that reads
// slowly. Every byte must come back, in order (checked by hash), and nothing
// may stall.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "at/commands/atcmux.h"
#include "at/cmux/cmux.h"
#include "at/engine/at_road.h"
#include "at/engine/atptask.h"
#include "e2e/peers/cmux_peer.h"
#include "ovra/ovra_os.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

OVRA_ATP_HANDLE _dh = nullptr;

void echo_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE_CONNECT);
}

// Echoes what the host sends; waits for room when the output is full.
void echo_events(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, void *) {
    if (kind != OVRA_ATP_DATA_RX) return;
    char buf[4096];
    int n;
    while ((n = ovra_atp_rx(h, instance, buf, sizeof buf)) > 0) {
        for (int off = 0; off < n;) {
            int w = ovra_atp_tx(h, instance, buf + off, n - off);
            if (w < 0) return;
            if (w > 0)
                off += w;
            else
                ovra_os_taskSleep(1);
        }
    }
}

// No '+' in it, so no escape can start.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

uint64_t fnv(const std::string &s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

class DataPath : public AtRoad {
   protected:
    void before_start() override {
        ASSERT_EQ(ovra_atp_init(&_dh, nullptr, nullptr), 1);
        AtpTaskGroup *group = nullptr;
        ASSERT_EQ(atptask_init(&group, 0, 0), 1);
        ASSERT_EQ(atptask_register(_dh, "#TSTECHO", 3, echo_cmd, echo_events, group), 1);
        ASSERT_EQ(atcmux_init(_dh), 1);
    }

    // USB0 (port 3) on a pty of its own, opened raw; -1 on failure.
    int open_pty() {
        if (serial_endpoint_bind(3, "pty") != 0) return -1;
        int fd = open(serial_endpoint_name(3), O_RDWR | O_NOCTTY);
        termios t{};
        if (fd < 0 || tcgetattr(fd, &t) != 0) return -1;
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return fd;
    }

    // Reads fd until `want` has arrived (and what came after it stays in got).
    static bool expect_fd(int fd, const std::string &want, std::string &got) {
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            size_t at = got.find(want);
            if (at != std::string::npos) {
                got.erase(0, at + want.size());
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return false;
    }

    // Writes and reads `payload` through the echo on fd at once; the reader
    // pauses after every block when slow. What came back.
    static std::string through_fd(int fd, const std::string &payload, bool slow) {
        std::thread writer([&] {
            for (size_t off = 0; off < payload.size();) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) continue;
                ssize_t w = write(fd, payload.data() + off, std::min<size_t>(65536, payload.size() - off));
                if (w > 0) off += static_cast<size_t>(w);
            }
        });
        std::string back;
        back.reserve(payload.size());
        auto last = Clock::now();
        std::vector<char> buf(slow ? 4096 : 65536);
        while (back.size() < payload.size() && Clock::now() - last < 20s) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) continue;
            back.append(buf.data(), static_cast<size_t>(n));
            last = Clock::now();
            if (slow) std::this_thread::sleep_for(1ms);  // the slow reader itself
        }
        writer.join();
        return back;
    }
};

TEST_F(DataPath, TenMegabytesThroughAPtyEndpointComeBackWholeAndInOrder) {
    const int fd = open_pty();
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_EQ(write(fd, "AT#TSTECHO\r", 11), 11);
    ASSERT_TRUE(expect_fd(fd, "\r\nCONNECT\r\n", got)) << got;
    const std::string payload = pattern(10 << 20, 1);
    const std::string back = got + through_fd(fd, payload, false);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_EQ(fnv(back), fnv(payload));
    close(fd);
}

TEST_F(DataPath, ASlowReaderOnAPtyLosesNothingAndStallsNothing) {
    const int fd = open_pty();
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_EQ(write(fd, "AT#TSTECHO\r", 11), 11);
    ASSERT_TRUE(expect_fd(fd, "\r\nCONNECT\r\n", got)) << got;
    // Several times what the rings and the pty hold, read 4 KB at a time.
    const std::string payload = pattern(2 << 20, 2);
    const std::string back = got + through_fd(fd, payload, true);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_EQ(fnv(back), fnv(payload));
    close(fd);
}

// A host multiplexer that streams: a reader thread cuts frames and follows
// the module's flow control (MSC FC), the writer sends UIH frames on every
// DLCI in turn while the DLCI is not paused.
class StreamPeer {
   public:
    explicit StreamPeer(bool slow) : slow_(slow) {
        reader_ = std::thread([this] { read_loop(); });
    }
    ~StreamPeer() {
        stop_ = true;
        reader_.join();
    }
    std::string data(uint8_t d) {
        std::lock_guard<std::mutex> g(m_);
        return data_[d];
    }
    size_t received(uint8_t d) {
        std::lock_guard<std::mutex> g(m_);
        return data_[d].size();
    }
    bool paused(uint8_t d) const { return paused_[d]; }
    // Streams each payload on its DLCI (1..n), all at once.
    void stream(const std::vector<std::string> &payloads) {
        std::vector<size_t> off(payloads.size(), 0);
        for (bool left = true; left;) {
            left = false;
            std::string batch;
            for (size_t i = 0; i < payloads.size(); i++) {
                const uint8_t d = static_cast<uint8_t>(i + 1);
                if (off[i] >= payloads[i].size()) continue;
                left = true;
                if (paused_[d]) continue;
                const size_t n = std::min<size_t>(127, payloads[i].size() - off[i]);
                batch += cmux_peer::frame(d, cmux_peer::UIH, std::string_view(payloads[i]).substr(off[i], n));
                off[i] += n;
            }
            if (batch.empty()) {
                if (left) std::this_thread::sleep_for(200us);  // every DLCI paused: the reader clears it
                continue;
            }
            serial_mem_port_write(1, batch.data(), batch.size());
            // Bounded in flight: wait while the module holds more than a few
            // KB unread of ours, as a line's speed would bound it.
            while (HW_ASC_RxCount(1) > 8192 && !stop_) std::this_thread::sleep_for(100us);
        }
    }

   private:
    void read_loop() {
        cmux_peer::Parser p;
        std::vector<char> buf(slow_ ? 4096 : 65536);
        while (!stop_) {
            int n = serial_mem_port_read(1, buf.data(), buf.size(), 20);
            if (n <= 0) continue;
            if (slow_) std::this_thread::sleep_for(1ms);  // the slow reader itself
            for (const auto &f : p.feed(std::string_view(buf.data(), static_cast<size_t>(n)))) {
                if ((f.control & ~cmux_peer::PF) != cmux_peer::UIH) continue;
                if (f.dlci != 0) {
                    std::lock_guard<std::mutex> g(m_);
                    data_[f.dlci] += f.info;
                    continue;
                }
                for (const auto &m : cmux_peer::parse_messages(f.info)) {
                    if (m.type != cmux_peer::MSG_MSC || m.value.size() < 2) continue;
                    const uint8_t d = static_cast<uint8_t>(m.value[0]) >> 2;
                    if (d < paused_.size())
                        paused_[d] = (static_cast<uint8_t>(m.value[1]) & cmux_peer::V24_FC) != 0;
                    const std::string answer = cmux_peer::frame(
                        0, cmux_peer::UIH, cmux_peer::message(cmux_peer::MSG_MSC & ~2, m.value));
                    serial_mem_port_write(1, answer.data(), answer.size());
                }
            }
        }
    }
    const bool slow_;
    std::array<std::atomic<bool>, 6> paused_{};
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<uint8_t, std::string> data_;
    std::thread reader_;
};

// DLCIs, and whether the host reads slowly: 10 MB in all, 2 MB for a slow host.
class MuxDataPath : public DataPath, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(MuxDataPath, EveryByteComesBackInOrderOnEveryDlci) {
    const int dlcis = std::get<0>(GetParam());
    const bool slow = std::get<1>(GetParam());
    const size_t total = slow ? 2 << 20 : 10 << 20;
    send(1, "AT+CMUX=0\r");
    ASSERT_TRUE(expect(1, "\r\nOK\r\n")) << got[1];
    {
        MuxPeer setup{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                      [](int t) {
                          char buf[4096];
                          int n = serial_mem_port_read(1, buf, sizeof buf, t);
                          return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
                      }};
        for (uint8_t d = 0; d <= dlcis; d++) ASSERT_TRUE(setup.open(d)) << int(d);
        for (uint8_t d = 1; d <= dlcis; d++) setup.send(d, "AT#TSTECHO\r");
        for (uint8_t d = 1; d <= dlcis; d++) ASSERT_TRUE(setup.expect(d, "\r\nCONNECT\r\n")) << int(d);
    }
    std::vector<std::string> payloads;
    for (int d = 1; d <= dlcis; d++) payloads.push_back(pattern(total / dlcis, 10 + d));
    StreamPeer peer(slow);
    peer.stream(payloads);
    for (int d = 1; d <= dlcis; d++) {
        const uint8_t dl = static_cast<uint8_t>(d);
        auto last = Clock::now();
        for (size_t seen = 0; peer.received(dl) < payloads[d - 1].size() && Clock::now() - last < 20s;) {
            if (peer.received(dl) != seen) {
                seen = peer.received(dl);
                last = Clock::now();
            }
            std::this_thread::sleep_for(10ms);  // polls the reader thread's progress
        }
        const std::string back = peer.data(dl);
        EXPECT_EQ(back.size(), payloads[d - 1].size()) << "DLCI " << d;
        EXPECT_EQ(fnv(back), fnv(payloads[d - 1])) << "DLCI " << d;
    }
    CmuxStats st{};
    CMUX_GetStats(&st);
    EXPECT_EQ(st.rx_dropped, 0u);
    EXPECT_EQ(st.bad_fcs + st.bad_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(OneAndFour, MuxDataPath,
                         testing::Values(std::make_tuple(1, false), std::make_tuple(4, false),
                                         std::make_tuple(1, true), std::make_tuple(4, true)));

}  // namespace
