// Serial I/O framework and the host endpoints of the UART/USB drivers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial/serial.h"

namespace {

using namespace std::chrono_literals;

// An opener of one physical port that collects what it receives.
struct Opener {
    // Guards `got`, which `rx` appends to on the delivering thread while the test thread searches
    // it.
    std::mutex m;
    std::string got;
    sio_stream_id stream = SIO_NO_STREAM_ID;

    // A packet is a chain of items with `used` bytes each, so the whole chain is walked. The
    // receiver owns the packet and frees it once, after copying.
    static void rx(sio_item *pkt, void *user) {
        auto *o = static_cast<Opener *>(user);
        std::lock_guard<std::mutex> g(o->m);
        for (sio_item *it = pkt; it; it = it->next)
            o->got.append(reinterpret_cast<char *>(it->data), it->used);
        sio_packet_free(&pkt);
    }
    // The framework keeps `this` as the receive argument, so an Opener must stay in place until
    // its stream is closed.
    bool open(sio_port_id port) {
        sio_open_rec rec{};
        rec.stream_type = SIO_STREAM_RXTX;
        rec.port_id = port;
        rec.rx_fn = rx;
        rec.rx_user = this;
        stream = sio_open(&rec);
        return stream != SIO_NO_STREAM_ID;
    }
    void send(const std::string &s) {
        sio_transmit(stream, sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, s.data(), s.size()));
    }
    // Searches everything received since the start, as `got` is not emptied, so text to wait for
    // must not have occurred before. The sleep is outside the lock to let `rx` in.
    bool wait_for(const std::string &want, std::chrono::milliseconds t = 3s) {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> g(m);
                if (got.find(want) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // When a test runs to its end, this comes after serial_endpoints_close, so sio_close then
    // meets a port whose endpoint is already closed.
    ~Opener() {
        if (stream != SIO_NO_STREAM_ID) sio_close(stream, nullptr, nullptr);
    }
};

// Returns once at least `n` bytes are in, and possibly more, since a read takes what is there. End
// of file, a read error or the deadline gives a shorter string. The 50 ms poll lets the deadline
// be checked while the line is silent.
std::string read_fd_until(int fd, size_t n, std::chrono::milliseconds t = 3s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + t;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
    }
    return out;
}

TEST(SioQueue, RefusesPacketOverLimitAndCallerKeepsIt) {
    sio_wmq q{};
    ASSERT_EQ(sio_wmq_init(&q, 300), 1);
    std::string a(200, 'a'), b(200, 'b');
    sio_item *pa = sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, a.data(), a.size());
    sio_item *pb = sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, b.data(), b.size());
    EXPECT_EQ(sio_packet_length(pa), 200u);
    EXPECT_NE(pa->next, nullptr);  // 200 bytes span two small items
    EXPECT_EQ(sio_wmq_put(&q, pa), 1);
    // 200 bytes are queued and 200 more would make 400, over the limit of 300. The packet is
    // refused whole and the count stays at 200.
    EXPECT_EQ(sio_wmq_put(&q, pb), 0);
    EXPECT_EQ(sio_wmq_bytes(&q), 200u);
    // The refused packet is intact and still the caller's.
    char out[256];
    // Pulling out all 200 bytes uses the packet up and leaves the pointer null, so nothing remains
    // to be freed.
    EXPECT_EQ(sio_packet_pullup(&pb, out, sizeof out), 200u);
    EXPECT_EQ(std::string(out, 200), b);
    EXPECT_EQ(pb, nullptr);
    sio_item *got = sio_wmq_get(&q);
    EXPECT_EQ(sio_packet_pullup(&got, out, sizeof out), 200u);
    EXPECT_EQ(std::string(out, 200), a);
    sio_wmq_destroy(&q);
}

// -1 stands for a port or spec that is wrong in itself: ports 0 and 5 are out of range, and 99999
// is above the largest TCP port, 65535.
TEST(SerialEndpoint, BadSpecsAreRefused) {
    for (auto [port, spec] : {std::pair{0, "mem"},
                              {5, "mem"},
                              {1, "bogus"},
                              {1, "tcp:"},
                              {1, "tcp:1.2.3.4:x"},
                              {1, "tcp:99999"}}) {
        EXPECT_EQ(serial_endpoint_bind(port, spec), -1) << port << " " << spec;
    }
}

TEST(SerialEndpoint, MemPortCarriesBothWaysAndFlushCompletes) {
    ASSERT_EQ(serial_endpoint_bind(3, "mem"), 0);
    Opener o;
    ASSERT_TRUE(o.open(SIO_PORT_USB_MDM));
    EXPECT_EQ(serial_mem_port_write(3, "AT\r", 3), 3);
    EXPECT_TRUE(o.wait_for("AT\r"));
    o.send("\r\nOK\r\n");
    std::atomic<int> done{0};
    // Queued after the data, so its callback reports that the answer has gone out. `done` is
    // passed by address and is polled for up to 200 times 5 ms, one second.
    sio_flush_tx(
        o.stream, [](void *u) { static_cast<std::atomic<int> *>(u)->fetch_add(1); }, &done);
    char buf[32];
    int n = serial_mem_port_read(3, buf, sizeof buf, 2000);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "\r\nOK\r\n");
    for (int i = 0; i < 200 && !done; i++) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 1);
    serial_endpoints_close();
}

// Received bytes go to the opener on the writing thread, on the I/O thread
// when the opener held some back: whatever the mix, they arrive once and in
// the order they were written.
TEST(SerialEndpoint, MemPortBytesFromTwoWritersArriveInOrderThroughHeldBack) {
    ASSERT_EQ(serial_endpoint_bind(3, "mem"), 0);
    struct Taker {
        std::mutex m;
        std::string got;
        std::atomic<int> calls{0};
        std::atomic<bool> refused{false};
        // Returns how many bytes it accepted. The remainder stays with the sender's side and must
        // be offered again later, in order.
        static size_t rx(const uint8_t *data, size_t len, void *user) {
            auto *t = static_cast<Taker *>(user);
            // Every fourth offer is refused, every other one half taken.
            const int call = t->calls.fetch_add(1);
            // For offers of 9 bytes the calls take 9, 5, 9 and 0 in turn. Rounding the half up
            // means that an offer of one byte is not refused by that branch.
            size_t take = call % 4 == 3 ? 0 : call % 2 ? (len + 1) / 2 : len;
            std::lock_guard<std::mutex> g(t->m);
            t->got.append(reinterpret_cast<const char *>(data), take);
            if (take < len) t->refused = true;
            return take;
        }
    } taker;
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.port_id = SIO_PORT_USB_MDM;
    rec.rx_fn = [](sio_item *pkt, void *) { sio_packet_free(&pkt); };
    rec.rx_bytes = Taker::rx;
    rec.rx_user = &taker;
    sio_stream_id stream = sio_open(&rec);
    ASSERT_NE(stream, SIO_NO_STREAM_ID);

    constexpr int per_writer = 3000;
    // A tag, seven digits and a newline. Each record is written with one call, and the check below
    // relies on records not being mixed with one another.
    constexpr size_t record = 9;  // "A0000001\n"
    auto writer = [](char tag) {
        for (int i = 0; i < per_writer; i++) {
            char line[16];
            snprintf(line, sizeof line, "%c%07d\n", tag, i);
            serial_mem_port_write(3, line, record);
        }
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    // The opener makes room again whenever it refused, as a reader would.
    const size_t total = 2 * per_writer * record;
    auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // The flag is cleared before flow is enabled, so a refusal caused by the new delivery sets
        // it again for the next pass. The call is made without the taker's mutex, because `rx`
        // needs that to accept bytes.
        if (taker.refused.exchange(false)) sio_ioctl(stream, SIO_IOCTL_INBOUND_FLOW_ENABLE, nullptr);
        std::lock_guard<std::mutex> g(taker.m);
        if (taker.got.size() >= total || std::chrono::steady_clock::now() > end) break;
    }
    a.join();
    b.join();
    std::string got;
    {
        std::lock_guard<std::mutex> g(taker.m);
        got = taker.got;
    }
    // 2 writers times 3000 records times 9 bytes is 54000. Lost bytes would make it less, and
    // repeated ones more.
    ASSERT_EQ(got.size(), total);
    int next[2] = {0, 0};
    for (size_t at = 0; at < got.size(); at += record) {
        const std::string line = got.substr(at, record);
        ASSERT_TRUE((line[0] == 'A' || line[0] == 'B') && line[8] == '\n') << at << ": " << line;
        // Each writer has its own counter: A and B may alternate freely, but the numbers of one
        // writer must rise without a gap.
        int &want = next[line[0] - 'A'];
        ASSERT_EQ(atoi(line.c_str() + 1), want) << at << ": " << line;
        want++;
    }
    EXPECT_EQ(next[0], per_writer);
    EXPECT_EQ(next[1], per_writer);
    sio_close(stream, nullptr, nullptr);
    serial_endpoints_close();
}

TEST(SerialEndpoint, ModemLinesFollowControlCommands) {
    ASSERT_EQ(serial_endpoint_bind(1, "mem"), 0);
    Opener o;
    ASSERT_TRUE(o.open(SIO_PORT_UART_MAIN));
    // Starts at -1 so that a callback that never ran differs from one that reported level 0.
    std::atomic<int> dtr{-1};
    sio_dtr_event ev{[](void *u, int level) { static_cast<std::atomic<int> *>(u)->store(level); }, &dtr};
    sio_ioctl(o.stream, SIO_IOCTL_ENABLE_DTR_EVENT, &ev);
    sio_ioctl(o.stream, SIO_IOCTL_CD_ASSERT, nullptr);
    sio_ioctl(o.stream, SIO_IOCTL_RI_ASSERT, nullptr);
    // DSR is in the mask to show that asserting DCD and RI leaves it low.
    EXPECT_EQ(serial_lines_get(1) & (SERIAL_LINE_DCD | SERIAL_LINE_RI | SERIAL_LINE_DSR),
              uint32_t(SERIAL_LINE_DCD | SERIAL_LINE_RI));
    sio_ioctl(o.stream, SIO_IOCTL_CD_DEASSERT, nullptr);
    EXPECT_EQ(serial_lines_get(1) & SERIAL_LINE_DCD, 0u);
    serial_mem_port_set_dtr(1, 0);
    // Read straight away, so the DTR callback must have run by the time the call above returns.
    EXPECT_EQ(dtr.load(), 0);
    // The control call takes a pointer to the pointer. 9 is neither of the two levels, so reading
    // 0 afterwards proves that the answer was written.
    uint8_t answer = 9, *pa = &answer;
    sio_ioctl(o.stream, SIO_IOCTL_DTE_READY_ASSERTED, &pa);
    EXPECT_EQ(answer, 0);
    serial_endpoints_close();
}

TEST(SerialEndpoint, PtyCarriesBytesAndTakesBitRateAndFlowIntoTermios) {
    std::string link = testing::TempDir() + "/uart2_pty_link";
    ASSERT_EQ(serial_endpoint_bind(2, ("pty:" + link).c_str()), 0);
    Opener o;
    ASSERT_TRUE(o.open(SIO_PORT_UART_AUX));
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Without raw mode the terminal layer would echo input and turn carriage returns into
    // newlines, which would spoil the exact comparisons.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    ASSERT_EQ(write(fd, "ATI\r", 4), 4);
    EXPECT_TRUE(o.wait_for("ATI\r"));
    o.send("hello");
    EXPECT_EQ(read_fd_until(fd, 5), "hello");

    uint32_t rate = SIO_BITRATE_9600;
    sio_ioctl(o.stream, SIO_IOCTL_CHANGE_BITRATE, &rate);
    uint32_t flow[2] = {SIO_FCTL_HW, SIO_FCTL_HW};
    sio_ioctl(o.stream, SIO_IOCTL_SET_FLOW_CTL, flow);
    // Both ends of a pty share one set of terminal settings, so the rate and flow control set
    // through the port can be read here.
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    close(fd);
    serial_endpoints_close();
    unlink(link.c_str());
}

// Takes only the port number from the name and connects over loopback whatever host it states. The
// caller closes the descriptor; -1 means that the connection failed and the socket is already
// closed.
int connect_to(const std::string &hostport) {
    auto colon = hostport.rfind(':');
    int port = std::stoi(hostport.substr(colon + 1));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The endpoint has taken the client when what it types reaches the opener.
bool typed_through(int fd, Opener &o, const std::string &text, std::chrono::milliseconds t = 3s) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && o.wait_for(text, t);
}

TEST(SerialEndpoint, TcpOutputForAClientThatWentIsNotHandedToTheNext) {
    // Port 0 lets the system choose a free port; the endpoint name then tells which one it is.
    ASSERT_EQ(serial_endpoint_bind(4, "tcp:127.0.0.1:0"), 0);
    std::string where = serial_endpoint_name(4);
    ASSERT_NE(where.find("127.0.0.1:"), std::string::npos);
    Opener o;
    ASSERT_TRUE(o.open(SIO_PORT_USB_MDM2));
    // Before the first client, output waits for it.
    o.send("before any client;\r\n");
    for (int round = 0; round < 5; round++) {
        int a = connect_to(where);
        ASSERT_GE(a, 0);
        if (round == 0) {
            EXPECT_EQ(read_fd_until(a, 20), "before any client;\r\n");
        }
        // The round number makes each mark unique, since `got` keeps the text of all earlier
        // rounds.
        std::string mark = "a" + std::to_string(round) + ";";
        ASSERT_TRUE(typed_through(a, o, mark));
        close(a);
        // The answer to what the client typed comes after it left.
        o.send("late;\r\n");
        int b = connect_to(where);
        ASSERT_GE(b, 0);
        std::string mark_b = "b" + std::to_string(round) + ";";
        ASSERT_TRUE(typed_through(b, o, mark_b));
        o.send("fresh;\r\n");
        // The whole string is compared, so a leftover "late;" in front of the new line would fail
        // the test.
        EXPECT_EQ(read_fd_until(b, 8), "fresh;\r\n") << "round " << round;
        close(b);
    }
    serial_endpoints_close();
}

TEST(SerialEndpoint, TcpSecondClientHearsBusyAndTheFirstKeepsThePort) {
    ASSERT_EQ(serial_endpoint_bind(4, "tcp:127.0.0.1:0"), 0);
    std::string where = serial_endpoint_name(4);
    Opener o;
    ASSERT_TRUE(o.open(SIO_PORT_USB_MDM2));
    int a = connect_to(where);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(typed_through(a, o, "first;"));

    int b = connect_to(where);
    ASSERT_GE(b, 0);
    // Asks for more than the busy line holds, so the read goes on until the endpoint closes the
    // connection or time runs out, and extra text would show.
    std::string busy = read_fd_until(b, 100);
    EXPECT_EQ(busy, "busy: this port already has a client\r\n");
    char c;
    EXPECT_EQ(read(b, &c, 1), 0) << "closed after the busy line";
    close(b);

    o.send("still yours;\r\n");
    EXPECT_EQ(read_fd_until(a, 14), "still yours;\r\n");
    // A client right after the first one left is served, not refused.
    close(a);
    int d = connect_to(where);
    ASSERT_GE(d, 0);
    EXPECT_TRUE(typed_through(d, o, "next;"));
    // This answer ends its line, so the client after it does not inherit an unfinished one.
    o.send("answered\r\n");
    EXPECT_EQ(read_fd_until(d, 10), "answered\r\n");
    close(d);
    // A client that leaves before its answer ends a line holds the next one
    // back until the bound; what comes meanwhile is for nobody.
    int e = connect_to(where);
    ASSERT_GE(e, 0);
    ASSERT_TRUE(typed_through(e, o, "slow;"));
    close(e);
    int f = connect_to(where);
    ASSERT_GE(f, 0);
    // Has no line end, so it does not finish the answer owed to `e`, and `f` is still being held
    // back.
    o.send("partial answer");
    // Allows 20 seconds instead of 3, because `f` is served only after the bound has passed.
    ASSERT_TRUE(typed_through(f, o, "last;", 20s));
    o.send("for f\r\n");
    // An exact match shows that "partial answer" was not kept for this client.
    EXPECT_EQ(read_fd_until(f, 7), "for f\r\n");
    close(f);
    serial_endpoints_close();
}

// These specs are well formed, so the result is -2 instead of -1, and serial_endpoint_error tells
// what the system refused.
TEST(SerialEndpoint, BindFailuresSayWhy) {
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    // The port in `a` is still zero here, so the system picks one, and getsockname reads it back
    // to build a spec that is certainly in use.
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::string spec = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(serial_endpoint_bind(3, spec.c_str()), -2);
    EXPECT_STREQ(serial_endpoint_error(3), strerror(EADDRINUSE));
    // The address is from a range reserved for documentation, so the host has no interface with it
    // and cannot bind it.
    EXPECT_EQ(serial_endpoint_bind(3, "tcp:192.0.2.1:5000"), -2);
    EXPECT_STREQ(serial_endpoint_error(3), strerror(EADDRNOTAVAIL));
    EXPECT_EQ(serial_endpoint_bind(3, "pty:/nonexistent-dir/link"), -2);
    EXPECT_NE(std::string(serial_endpoint_error(3)).find("/nonexistent-dir/link: "), std::string::npos);
    // The failed attempts leave port 3 free to be bound, and a success clears the stored error
    // text.
    EXPECT_EQ(serial_endpoint_bind(3, "tcp:0"), 0);
    EXPECT_STREQ(serial_endpoint_error(3), "");
    close(busy);
    serial_endpoints_close();
}

}  // namespace
