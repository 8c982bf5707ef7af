// Serial ports opened as files by an application: the bytes reach the host's
// terminal on that port, the AT engine gets the port back on close.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_uart.h"
#include "ovra/ovra_usb.h"
#include "platform/serial/serial.h"

using namespace std::chrono_literals;

namespace {

struct Family {
    const char *path;
    int port;  // physical port of the terminal
    int32_t (*open)(const char *, uint32_t);
    int32_t (*close)(int32_t);
    int32_t (*ioctl)(int32_t, uint32_t, void *);
    int32_t (*read)(int32_t, void *, uint32_t);
    int32_t (*write)(int32_t, const void *, uint32_t);
};
const Family kUart0{"/dev/tty0",    1, ovra_uart_open, ovra_uart_close, ovra_uart_ioctl, ovra_uart_read,
                    ovra_uart_write};
const Family kUsb0{"/dev/USB0",   3, ovra_usb_open, ovra_usb_close, ovra_usb_ioctl, ovra_usb_read,
                   ovra_usb_write};

// Reads from the port until `want` bytes came or the time is up.
std::string ReadFor(const Family &f, int32_t fd, size_t want, std::chrono::milliseconds limit = 5s) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        int32_t n = f.read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(5ms);
    }
    return got;
}

class OpenedPort : public ::testing::TestWithParam<Family> {};

TEST_P(OpenedPort, ExchangesBytesWithTheTerminalAndGivesThePortBackToAt) {
    const Family &f = GetParam();
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    AtTerminal t(f.port);
    ASSERT_TRUE(t.send("AT\r"));
    ASSERT_TRUE(t.expect("\r\nOK\r\n")) << t.pending();

    int32_t fd = f.open(f.path, 0);
    ASSERT_GT(fd, 0);
    ASSERT_TRUE(t.send("hello"));
    EXPECT_EQ(ReadFor(f, fd, 5), "hello");
    EXPECT_EQ(f.write(fd, "world\r\n", 7), 7);
    EXPECT_TRUE(t.expect("world\r\n")) << t.pending();

    // While the application holds the port, AT text is its data.
    ASSERT_TRUE(t.send("AT\r"));
    EXPECT_EQ(ReadFor(f, fd, 3), "AT\r");
    EXPECT_EQ(t.read_all(300ms).find("OK"), std::string::npos);

    EXPECT_EQ(f.close(fd), 0);
    ASSERT_TRUE(t.send("AT\r"));
    EXPECT_TRUE(t.expect("\r\nOK\r\n")) << t.pending();
}

INSTANTIATE_TEST_SUITE_P(UartAndUsb, OpenedPort, ::testing::Values(kUart0, kUsb0),
                         [](const auto &info) { return info.param.port == 1 ? "Uart0" : "Usb0"; });

struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint16_t>> seen;  // event, size
    bool wait_for(uint32_t event, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] {
            for (auto &e : seen)
                if (e.first == event) return true;
            return false;
        });
    }
    uint16_t size_of(uint32_t event) {
        std::lock_guard g(m);
        for (auto &e : seen)
            if (e.first == event) return e.second;
        return 0;
    }
};

void OnEvent(int32_t, uint32_t event, uint16_t size, void *, void *user) {
    auto *ev = static_cast<Events *>(user);
    {
        std::lock_guard g(ev->m);
        ev->seen.emplace_back(event, size);
    }
    ev->cv.notify_all();
}

TEST(UartWithCallback, WritesReturnAtOnceAndEventsReportTransmitAndReceive) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    AtTerminal t(1);
    int32_t fd = ovra_uart_open("/dev/tty0", 0);
    ASSERT_GT(fd, 0);
    OVRA_UART_CFG cfg{};
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg), 1);
    EXPECT_EQ(cfg.baud_rate, 115200u);
    EXPECT_EQ(cfg.data_bits, OVRA_UART_8_BITS);
    Events ev;
    cfg.callback = OnEvent;
    cfg.user_data = &ev;
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), 1);

    EXPECT_EQ(ovra_uart_write(fd, "ping", 4), 0);
    ASSERT_TRUE(ev.wait_for(OVRA_UART_EV_TX_DONE));
    EXPECT_EQ(ev.size_of(OVRA_UART_EV_TX_DONE), 4);
    EXPECT_TRUE(t.expect("ping"));

    ASSERT_TRUE(t.send("pong"));
    ASSERT_TRUE(ev.wait_for(OVRA_UART_EV_RX));
    EXPECT_EQ(ReadFor(kUart0, fd, 4), "pong");
    EXPECT_EQ(ovra_uart_close(fd), 0);
}

TEST(UartBadInput, RefusesUnknownPathsClosedDescriptorsAndEmptyTransfers) {
    serial_drivers_init();  // no AT engine: the port is opened directly
    for (const char *path : {"/dev/tty2", "/dev/USB0", "dev/tty0", "/dev/tty0/", ""})
        EXPECT_EQ(ovra_uart_open(path, 0), -1) << path;
    EXPECT_EQ(ovra_uart_open(nullptr, 0), -1);
    EXPECT_EQ(ovra_usb_open("/dev/tty0", 0), -1);

    int32_t fd = ovra_uart_open("/dev/tty1", 0);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(ovra_uart_open("/dev/tty1", 0), -1);  // one opener at a time
    char buf[4];
    EXPECT_EQ(ovra_uart_write(fd, nullptr, 4), -1);
    EXPECT_EQ(ovra_uart_write(fd, "x", 0), -1);
    EXPECT_EQ(ovra_uart_read(fd, nullptr, 4), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, 0), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, sizeof buf), 0);  // nothing waits
    EXPECT_EQ(ovra_uart_ioctl(fd, 99, nullptr), -1);
    EXPECT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, nullptr), -1);
    OVRA_UART_CFG cfg{};
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg), 1);
    cfg.baud_rate = 12345;
    EXPECT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), -1);
    for (uint32_t req : {4u, 27u, 28u, 30u, 29u}) EXPECT_EQ(ovra_uart_ioctl(fd, req, nullptr), 1) << req;
    EXPECT_EQ(ovra_uart_write(fd, "abc", 3), 3);  // an unbound port takes and drops the bytes

    EXPECT_EQ(ovra_uart_close(fd), 0);
    EXPECT_EQ(ovra_uart_close(fd), -1);
    EXPECT_EQ(ovra_uart_write(fd, "abc", 3), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, sizeof buf), -1);
    for (int32_t bad : {-1, 0}) {
        EXPECT_EQ(ovra_uart_write(bad, "abc", 3), -1);
        EXPECT_EQ(ovra_uart_close(bad), -1);
    }
    // A new open never gets the old descriptor back.
    int32_t again = ovra_uart_open("/dev/tty1", 0);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, fd);
    EXPECT_EQ(ovra_uart_close(again), 0);
}

TEST(UartWrite, ReportsNoBytesWhenTheWriteTimesOut) {
    serial_drivers_init();
    // A tcp endpoint without a client never takes the bytes.
    ASSERT_EQ(serial_endpoint_bind(2, "tcp:0"), 0);
    int32_t fd = ovra_uart_open("/dev/tty1", 0);
    ASSERT_GT(fd, 0);
    OVRA_UART_CFG cfg{};
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg), 1);
    cfg.write_timeout_ms = 200;
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), 1);
    EXPECT_EQ(ovra_uart_write(fd, "stalled", 7), 0);
    EXPECT_EQ(ovra_uart_close(fd), 0);
    serial_endpoints_close();
}

}  // namespace
