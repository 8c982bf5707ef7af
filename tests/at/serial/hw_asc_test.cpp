// Serial-port layer over in-memory endpoints.
#include "at/serial/hw_asc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/serial/serial.h"

namespace {

using namespace std::chrono_literals;

// Collects until at least n bytes are there or the time is up, and returns what it has in either
// case. Whole reads are appended, so the result can be longer than n.
std::string read_mem(int port, size_t n, std::chrono::milliseconds t = 5s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + t;
    char buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        int got = serial_mem_port_read(port, buf, sizeof buf, 50);
        if (got > 0) out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // Steps by 7 letters and shifts by one more after every 26, so position 0 is 'a' and position
    // 26 is 'b'. The text repeats after 676 characters, which makes a lost or swapped piece
    // visible in the comparison.
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

class HwAsc : public testing::Test {
   protected:
    void SetUp() override {
        // The endpoints must be bound before the layer starts, because HW_ASC_Init opens the ports
        // on whatever is bound then.
        for (int p = 1; p <= 4; p++) ASSERT_EQ(serial_endpoint_bind(p, "mem"), 0);
        ASSERT_EQ(HW_ASC_Init(), 1);
    }
    void TearDown() override {
        // The layer lets go of its ports before the endpoints under them are closed.
        HW_ASC_Deinit();
        serial_endpoints_close();
    }
};

// Uses no fixture, since the layer must not be open here. A second argument of 1 asks for an open
// port: port 2 has a record but yields null with it. Ports 0 and 5 have no record at all.
TEST(HwAscRecords, LookupBeforeOpen) {
    EXPECT_EQ(HW_ASC_GetPortCtx(0, 0), nullptr);
    EXPECT_EQ(HW_ASC_GetPortCtx(5, 0), nullptr);
    EXPECT_NE(HW_ASC_GetPortCtx(2, 0), nullptr);
    EXPECT_EQ(HW_ASC_GetPortCtx(2, 1), nullptr);
    EXPECT_EQ(HW_ASC_GetDevHandle(7), 0u);
    EXPECT_EQ(HW_ASC_TxCount(2), -1);
    EXPECT_EQ(HW_ASC_TxIdle(2), 0);
    EXPECT_EQ(HW_ASC_SetRxCharEvent(2, 1, 13), -1);
}

TEST_F(HwAsc, TypedBytesReachRingAndEventCallback) {
    // Static because the callback captures nothing and has no other way to reach them.
    static std::atomic<int> last_count{0}, char_events{0};
    HW_ASC_SetEventCb(
        3,
        [](uint8_t, uint8_t ev, int16_t data, void *) {
            if (ev == HW_ASC_EV_RX) last_count = data;
            if (ev == HW_ASC_EV_RX_CHAR) char_events++;
            return 0;
        },
        nullptr);
    // Set before the write, so the single '\r' in the command raises exactly one character event.
    HW_ASC_SetRxCharEvent(3, 1, '\r');
    serial_mem_port_write(3, "AT+CGMI\r", 8);
    // Waits up to two seconds for the count to reach 8. Nothing is read from the ring meanwhile,
    // so the bytes are still there for the read below.
    for (int i = 0; i < 400 && last_count < 8; i++) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(last_count.load(), 8);
    EXPECT_EQ(char_events.load(), 1);
    char buf[16];
    EXPECT_EQ(HW_ASC_Read(3, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "AT+CGMI\r");
    EXPECT_NE(HW_ASC_GetDevHandle(3), 0u);
}

TEST_F(HwAsc, WriteLargerThanRingIsTakenInPartsAndArrivesWhole) {
    std::string data = pattern(3 * HW_ASC_TX_RING_SIZE + 123);
    size_t sent = 0;
    std::string got;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (sent < data.size() && std::chrono::steady_clock::now() < end) {
        // The length parameter has 16 bits, so a larger chunk would be cut by the cast.
        size_t chunk = std::min<size_t>(data.size() - sent, 60000);
        int n = HW_ASC_Write(1, data.data() + sent, static_cast<uint16_t>(chunk));
        // Zero is a valid result: the ring is full and the same bytes are offered again on the
        // next round.
        ASSERT_GE(n, 0);
        // One place in the ring stays free, because equal read and write positions mean empty.
        EXPECT_LT(static_cast<size_t>(n), HW_ASC_TX_RING_SIZE);
        sent += static_cast<size_t>(n);
        // Draining a little on every round makes room for the next write; without a reader the
        // ring would stay full.
        got += read_mem(1, 1, 20ms);
    }
    got += read_mem(1, data.size() - got.size());
    EXPECT_EQ(got, data);
}

TEST_F(HwAsc, ReceiveBeyondRingWaitsInsteadOfDropping) {
    std::string data = pattern(3 * HW_ASC_RX_RING_SIZE);
    serial_mem_port_write(2, data.data(), data.size());
    // Gives the input time to back up against the full ring before the first read, so a layer that
    // dropped the excess would lose bytes here.
    std::this_thread::sleep_for(100ms);
    std::string got;
    char buf[1000];
    auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
        int n = HW_ASC_Read(2, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(got, data);
}

TEST_F(HwAsc, TransmitQueriesFollowHoldAndOutstandingBlock) {
    HW_ASC_PortCtx *c = HW_ASC_GetPortCtx(4, 1);
    ASSERT_NE(c, nullptr);
    // Drives the port's record directly, so the queries can be checked without real traffic.
    c->tx_hold = 1;
    EXPECT_EQ(HW_ASC_Write(4, "x", 1), 0);
    // Moves the write position without a write and masks it, so it wraps at the end of the ring as
    // a real one would. The hold hides the five bytes from the count until it is lifted.
    c->tx.wr = static_cast<uint16_t>((c->tx.rd + 5) & c->tx.mask);  // bytes "queued"
    EXPECT_EQ(HW_ASC_TxCount(4), 0);
    c->tx_hold = 0;
    EXPECT_EQ(HW_ASC_TxCount(4), 5);
    // Empties the ring, so the next answers depend on the outstanding block alone.
    c->tx.wr = c->tx.rd;
    c->tx_outstanding = 1;
    EXPECT_EQ(HW_ASC_TxIdle(4), 0);
    c->tx_outstanding = 0;
    EXPECT_EQ(HW_ASC_TxIdle(4), 1);
}

TEST_F(HwAsc, LineRequestsReachTheModemLines) {
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_SET_DCD, 1, nullptr), 0);
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_SET_DSR, 1, nullptr), 0);
    EXPECT_EQ(serial_lines_get(1) & (SERIAL_LINE_DCD | SERIAL_LINE_DSR),
              uint32_t(SERIAL_LINE_DCD | SERIAL_LINE_DSR));
    serial_mem_port_set_dtr(1, 0);
    // Starts at 9 so that the 0 checked below must come from the line.
    uint8_t dtr = 9;
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_GET_DTR, 0, &dtr), 0);
    EXPECT_EQ(dtr, 0);
    // Rate code 1 is refused while 7 is accepted and can be read back. The last two checks cover
    // an unknown request and a port that does not exist.
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_SET_BITRATE, 1, nullptr), -1);
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_SET_BITRATE, 7, nullptr), 0);
    uint8_t code = 0;
    EXPECT_EQ(HW_ASC_Ioctl(1, HW_ASC_IOCTL_GET_BITRATE, 0, &code), 0);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(HW_ASC_Ioctl(1, 0x99, 0, nullptr), -1);
    EXPECT_EQ(HW_ASC_Ioctl(9, HW_ASC_IOCTL_SET_DCD, 1, nullptr), -1);
}

}  // namespace

#include "tests/bench/at_terminal.h"

namespace {

// The bench terminal over the serial-port layer: what the host types is read
// by the layer, what the layer writes is what the host sees.
TEST(HwAscTerminal, TerminalSeesWhatTheLayerWrites) {
    ASSERT_TRUE(at_terminals_bind_mem());
    ASSERT_EQ(HW_ASC_Init(), 1);
    AtTerminal usb0(3);
    ASSERT_TRUE(usb0.send("AT\r"));
    char buf[8];
    int n = 0;
    for (int i = 0; i < 400 && n < 3; i++) {
        // Bytes may arrive in pieces, so each read appends behind the last and offers just the
        // room left in the buffer.
        int got = HW_ASC_Read(3, buf + n, static_cast<uint16_t>(sizeof buf - n));
        if (got > 0) n += got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(std::string(buf, n), "AT\r");
    HW_ASC_Write(3, "\r\nOK\r\n+URC: 1\r\n", 15);
    EXPECT_TRUE(usb0.expect("\r\nOK\r\n"));
    EXPECT_TRUE(usb0.expect("+URC: 1\r\n"));
    // The terminal consumes what it has matched, so the earlier OK must not be found a second
    // time.
    EXPECT_FALSE(usb0.expect("OK", std::chrono::milliseconds(50)));
    HW_ASC_Ioctl(3, HW_ASC_IOCTL_SET_DCD, 1, nullptr);
    EXPECT_TRUE(usb0.dcd());
    HW_ASC_Deinit();
    serial_endpoints_close();
}

}  // namespace
