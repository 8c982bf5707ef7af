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
#include "at/hwapi/serial_rm.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_uart.h"
#include "ovra/ovra_usb.h"
#include "platform/serial/serial.h"
#include "runtime/rm/rm_internal.h"

using namespace std::chrono_literals;

namespace {

// Opens UART and USB ports as an application would and follows the bytes to and from a terminal on
// the same physical port. A Family holds the functions of one kind of port, so one test body can
// run for both. Events from a port with a callback are collected by Events when the callback is
// called directly, and by RmInbox when the request manager delivers them as messages. Both
// collectors are filled under a mutex and wake the waiting test. Tests that need the AT engine
// boot the firmware first; the last two start only the serial drivers.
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
    // An answer here proves that the AT engine owns the port before the application takes it.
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
    // The command was read by the application, so 300 ms without an OK shows that the engine did
    // not see it as well.
    EXPECT_EQ(t.read_all(300ms).find("OK"), std::string::npos);

    // The close gives the port back, and the same command must be answered again without a
    // restart.
    EXPECT_EQ(f.close(fd), 0);
    ASSERT_TRUE(t.send("AT\r"));
    EXPECT_TRUE(t.expect("\r\nOK\r\n")) << t.pending();
}

// The lambda names the two instances after their port: physical port 1 is Uart0, and the other
// one, port 3, is Usb0.
INSTANTIATE_TEST_SUITE_P(UartAndUsb, OpenedPort, ::testing::Values(kUart0, kUsb0),
                         [](const auto &info) { return info.param.port == 1 ? "Uart0" : "Usb0"; });

struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint16_t>> seen;  // event, size
    // Searches the whole history under the lock, so an event that arrived before the call counts
    // too. Events are not removed, so a second wait for the same kind returns at once.
    bool wait_for(uint32_t event, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] {
            for (auto &e : seen)
                if (e.first == event) return true;
            return false;
        });
    }
    // Gives the size of the first such event, and 0 when there was none, so call it after wait_for
    // has succeeded.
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
        // The lock ends with this block, before the notify, so a woken waiter can take the mutex
        // straight away.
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
    // The current configuration is read first and changed in place, so setting it alters the
    // callback fields and nothing else.
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg), 1);
    EXPECT_EQ(cfg.baud_rate, 115200u);
    EXPECT_EQ(cfg.data_bits, OVRA_UART_8_BITS);
    // The port keeps a pointer to this object until the descriptor is closed at the end of the
    // test.
    Events ev;
    cfg.callback = OnEvent;
    cfg.user_data = &ev;
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), 1);

    // With a callback set, the write returns 0 because the bytes go out later; the TX_DONE event
    // then reports the 4. Without a callback the same kind of write returns its byte count.
    EXPECT_EQ(ovra_uart_write(fd, "ping", 4), 0);
    ASSERT_TRUE(ev.wait_for(OVRA_UART_EV_TX_DONE));
    EXPECT_EQ(ev.size_of(OVRA_UART_EV_TX_DONE), 4);
    EXPECT_TRUE(t.expect("ping"));

    ASSERT_TRUE(t.send("pong"));
    // The event only announces the data, which still has to be read from the port.
    ASSERT_TRUE(ev.wait_for(OVRA_UART_EV_RX));
    EXPECT_EQ(ReadFor(kUart0, fd, 4), "pong");
    EXPECT_EQ(ovra_uart_close(fd), 0);
}

// An application's port through family 16: its callback's events come as
// indications in its own support task, with its callback and argument; its
// configuration reads back as it gave it; nothing comes once it closed.
struct RmInbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<OVRA_UART_EVENT_MSG> msgs;
    // tasks[i] is the task that delivered msgs[i]; both are added under one lock to keep the two
    // in step.
    std::vector<ovra_os_task> tasks;
};
int RmDeliver(void *user, const ovra_rm_reply_record *rec) {
    auto *in = static_cast<RmInbox *>(user);
    // Skips replies, other families and records of another size, since the body is read as a UART
    // event message.
    if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_UART ||
        rec->size != sizeof(OVRA_UART_EVENT_MSG))
        return 0;
    std::lock_guard g(in->m);
    in->msgs.push_back(*static_cast<const OVRA_UART_EVENT_MSG *>(rec->body));
    in->tasks.push_back(ovra_os_taskCurrent());
    in->cv.notify_all();
    return 0;
}

TEST(UartThroughTheRequestManager, EventsReachTheApplicationInItsTask) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    AtTerminal t(1);
    RmInbox inbox;
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, RmDeliver, &inbox};
    ovra_rm_response resp{};
    // Sends one request and clears the shared response first. The request manager's own family
    // goes to its dispatcher, which takes the response from the request; anything else goes to the
    // UART dispatcher.
    auto call = [&](uint16_t family, uint16_t sub, std::vector<uintptr_t> params, ovra_rm_client *client) {
        ovra_rm_request r{};
        r.client = client;
        r.reply_ctx = &ctx;
        r.family = family;
        r.sub_id = sub;
        r.param_count = static_cast<uint32_t>(params.size());
        for (size_t i = 0; i < params.size(); i++) r.params[i] = params[i];
        r.response = &resp;
        resp = {};
        return family == OVRA_RM_FAM_RM ? ovra_rm_dispatcher_req_priv(&r)
                                        : ovra_uart_dispatcher_req_priv(&r, &resp);
    };
    // There is no client yet, so the registration goes out with OVRA_RM_NO_CLIENT, and out[0]
    // returns the new one.
    ASSERT_EQ(call(OVRA_RM_FAM_RM, OVRA_RM_SUB_REGISTER, {3}, OVRA_RM_NO_CLIENT), uint32_t(OVRA_RM_OK));
    auto *client = reinterpret_cast<ovra_rm_client *>(resp.out[0]);
    ASSERT_TRUE(ovra_rm_client_valid(client));
    const char *path = "/dev/tty0";
    ASSERT_EQ(call(OVRA_RM_FAM_UART, 0, {reinterpret_cast<uintptr_t>(path), 0}, client),
              uint32_t(OVRA_RM_OK));
    ASSERT_GT(resp.result, 0);
    // resp is overwritten by the next call, so the id is saved here. The later requests use this
    // id and not the descriptor in resp.result.
    const uintptr_t id = resp.out[0];

    OVRA_UART_CFG cfg{};
    ASSERT_EQ(
        call(OVRA_RM_FAM_UART, 2, {id, OVRA_UART_IOCTL_GET_CFG, reinterpret_cast<uintptr_t>(&cfg)}, client),
        uint32_t(OVRA_RM_OK));
    int app_arg = 0;
    cfg.callback = OnEvent;  // never called in the firmware: it travels in the message
    cfg.user_data = &app_arg;
    ASSERT_EQ(
        call(OVRA_RM_FAM_UART, 2, {id, OVRA_UART_IOCTL_SET_CFG, reinterpret_cast<uintptr_t>(&cfg)}, client),
        uint32_t(OVRA_RM_OK));
    ASSERT_EQ(resp.result, 1);
    // The events travel as messages, yet the application must read back its own callback and
    // argument and not whatever the firmware uses to forward them.
    OVRA_UART_CFG back{};
    ASSERT_EQ(
        call(OVRA_RM_FAM_UART, 2, {id, OVRA_UART_IOCTL_GET_CFG, reinterpret_cast<uintptr_t>(&back)}, client),
        uint32_t(OVRA_RM_OK));
    EXPECT_EQ(back.callback, OnEvent);
    EXPECT_EQ(back.user_data, &app_arg);

    ASSERT_TRUE(t.send("pong"));
    {
        std::unique_lock lk(inbox.m);
        // Other events may come first, so the wait looks through the messages for a receive event.
        ASSERT_TRUE(inbox.cv.wait_for(lk, 5s, [&] {
            for (auto &m : inbox.msgs)
                if (m.event == OVRA_UART_EV_RX) return true;
            return false;
        }));
        // Checks whatever has arrived so far, not just the receive event, while the lock keeps the
        // list still.
        for (size_t i = 0; i < inbox.msgs.size(); ++i) {
            EXPECT_EQ(inbox.msgs[i].app_id, id);
            EXPECT_EQ(inbox.msgs[i].callback, reinterpret_cast<void *>(OnEvent));
            EXPECT_EQ(inbox.msgs[i].argument, &app_arg);
            // Delivery has to happen in the client's support task, not in the task that raised the
            // event.
            EXPECT_EQ(inbox.tasks[i], rm_client_support_task(client));
        }
    }
    ASSERT_EQ(call(OVRA_RM_FAM_UART, 1, {id}, client), uint32_t(OVRA_RM_OK));
    EXPECT_EQ(resp.result, 0);
    // The client goes before the context and the inbox leave scope, because its replies are
    // delivered through them.
    ovra_rm_client_release(client);
}

TEST(UartBadInput, RefusesUnknownPathsClosedDescriptorsAndEmptyTransfers) {
    serial_drivers_init();  // no AT engine: the port is opened directly
    // Near misses: a port that is not there, a USB path, a missing leading slash, a trailing slash
    // and an empty path. The path has to match exactly.
    for (const char *path : {"/dev/tty2", "/dev/USB0", "dev/tty0", "/dev/tty0/", ""})
        EXPECT_EQ(ovra_uart_open(path, 0), -1) << path;
    EXPECT_EQ(ovra_uart_open(nullptr, 0), -1);
    EXPECT_EQ(ovra_usb_open("/dev/tty0", 0), -1);

    int32_t fd = ovra_uart_open("/dev/tty1", 0);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(ovra_uart_open("/dev/tty1", 0), -1);  // one opener at a time
    char buf[4];
    // A null buffer or a count of 0 is an error in both directions, which keeps it apart from the
    // 0 of a read that finds no data.
    EXPECT_EQ(ovra_uart_write(fd, nullptr, 4), -1);
    EXPECT_EQ(ovra_uart_write(fd, "x", 0), -1);
    EXPECT_EQ(ovra_uart_read(fd, nullptr, 4), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, 0), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, sizeof buf), 0);  // nothing waits
    EXPECT_EQ(ovra_uart_ioctl(fd, 99, nullptr), -1);
    EXPECT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, nullptr), -1);
    OVRA_UART_CFG cfg{};
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg), 1);
    // The rest of the configuration is what the port just reported, so the refusal comes from the
    // baud rate.
    cfg.baud_rate = 12345;
    EXPECT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), -1);
    // These requests need no argument, so a null pointer is accepted, unlike for SET_CFG above.
    for (uint32_t req : {4u, 27u, 28u, 30u, 29u}) EXPECT_EQ(ovra_uart_ioctl(fd, req, nullptr), 1) << req;
    EXPECT_EQ(ovra_uart_write(fd, "abc", 3), 3);  // an unbound port takes and drops the bytes

    EXPECT_EQ(ovra_uart_close(fd), 0);
    EXPECT_EQ(ovra_uart_close(fd), -1);
    // The descriptor was closed above, so the transfers fail although their buffers are valid.
    EXPECT_EQ(ovra_uart_write(fd, "abc", 3), -1);
    EXPECT_EQ(ovra_uart_read(fd, buf, sizeof buf), -1);
    for (int32_t bad : {-1, 0}) {
        EXPECT_EQ(ovra_uart_write(bad, "abc", 3), -1);
        EXPECT_EQ(ovra_uart_close(bad), -1);
    }
    // A new open never gets the old descriptor back.
    int32_t again = ovra_uart_open("/dev/tty1", 0);
    // Because the number is not reused, a stale copy of fd cannot reach the newly opened port.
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
    // Limits the blocking write to 200 ms; with no callback set, the call waits for the bytes to
    // be taken.
    cfg.write_timeout_ms = 200;
    ASSERT_EQ(ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg), 1);
    // Here 0 means that no byte was taken in time. It is not the -1 of a bad argument or a closed
    // descriptor.
    EXPECT_EQ(ovra_uart_write(fd, "stalled", 7), 0);
    EXPECT_EQ(ovra_uart_close(fd), 0);
    // Drops the binding so that it does not stay behind for later code in the same process.
    serial_endpoints_close();
}

}  // namespace
