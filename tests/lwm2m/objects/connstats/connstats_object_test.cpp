// Object 7 of a carrier agent: collection windows started and stopped by our
// LwM2M server over UDP traffic of the agent's context and messages sent
// through the SMS service; the value rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "lwm2m/objects/carrier_bench.h"
#include "lwm2m/objects/connstats/connstats_object.h"
#include "net/net_test_support.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem.h"

namespace {

using namespace carrier_bench;

TEST(ConnStatsRules, AverageLeavesOutADirectionWithoutPackets) {
    struct Case {
        uint64_t tx, txp, rx, rxp, average;
    } cases[] = {
        {1000, 10, 400, 4, 100},  // both: the mean of 100 and 100
        {1000, 10, 600, 2, 200},  // (100 + 300) / 2
        {1000, 10, 0, 0, 100},    // nothing received: the sent average alone
        {0, 0, 900, 3, 300},     {0, 0, 0, 0, 0}, {5, 0, 0, 0, 0},  // bytes without packets count as none
    };
    for (const Case &c : cases)
        EXPECT_EQ(zavel_conn_stats_average(c.tx, c.txp, c.rx, c.rxp), c.average)
            << c.tx << "/" << c.txp << " " << c.rx << "/" << c.rxp;
}

TEST(ConnStatsRules, SentSmsCounterWrapsAt256) {
    EXPECT_EQ(zavel_conn_stats_sms_step(0, 250, 3), 9u);
    EXPECT_EQ(zavel_conn_stats_sms_step(4, 7, 7), 4u);
    EXPECT_EQ(zavel_conn_stats_sms_step(4, 7, 9), 6u);
    EXPECT_EQ(zavel_conn_stats_sms_step(4, 7, 256), 4u);  // not an 8-bit reading
}

void no_pdp_events(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}

class ConnStats : public CarrierAgent {
   protected:
    ConnStats() = default;
    explicit ConnStats(double time_scale) : CarrierAgent(time_scale) {}
    void SetUp() override {
        start("ATT", 2);
        ASSERT_EQ(ovra_pdp_init(&pdp, no_pdp_events, nullptr), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        ASSERT_TRUE(wait_for([&] { return ovra_pdp_get_status(pdp, 1, &status) == 1 && status == 1; }));
        sock = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        ASSERT_EQ(ovra_socket_set_cid(sock, 1), 0);
        ovra_timeval tv{0, 200000};
        ASSERT_EQ(ovra_socket_bsd_set_sock_opt(sock, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8), 0);
    }
    void TearDown() override {
        if (sock >= 0) ovra_socket_bsd_close(sock);
        if (pdp) ovra_pdp_deinit(pdp);
        CarrierAgent::TearDown();
    }
    static bool wait_for(const std::function<bool()> &ok) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!ok())
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        return true;
    }
    static ovra_sockaddr_in loop4(uint16_t port) {
        ovra_sockaddr_in a{};
        a.sin_family = OVRA_AF_INET;
        a.sin_port = htons(port);
        a.sin_addr[0] = 127;
        a.sin_addr[3] = 1;
        return a;
    }
    bool send(uint16_t port, size_t size) {
        std::string data(size, 'x');
        auto to = loop4(port);
        return ovra_socket_bsd_send_to(sock, data.data(), int(size), 0,
                                       reinterpret_cast<const ovra_sockaddr *>(&to), 16) == int(size);
    }
    // A datagram through the echo and its answer back.
    bool echo(uint16_t port, size_t size) {
        char buf[4096];
        auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (!send(port, size)) return false;
            if (ovra_socket_bsd_recv(sock, buf, sizeof buf, 0) == int(size)) return true;
        }
        return false;
    }
    int64_t number(const std::string &path) {
        std::string t = text(path);
        return t.empty() ? -1 : std::stoll(t);
    }

    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t status = 0;
    int sock = -1;
};

// Start, four 1 KiB datagrams each way, Stop: the totals stay after the window.
TEST_F(ConnStats, OpenWindowCountsTrafficUntilStop) {
    EXPECT_NE(links.find("</7/0>"), std::string::npos) << links;
    EXPECT_EQ(put_text("/7/0/8", "-1").code, kBadRequest);
    EXPECT_EQ(text("/7/0/8"), "0");
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    net_test::Peer socat({"socat", "UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork", "PIPE"});
    ASSERT_TRUE(echo(port, 16));  // socat is up; this one is before the window

    ASSERT_EQ(post("/7/0/6").code, kChanged);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(echo(port, 1024));
    // SMS 0 and 0, 4 KiB each way, the context's largest size, 1024 bytes a
    // packet, period 0.
    const std::string window =
        "c10000"
        "c10100"
        "c10204"
        "c10304"
        "c20405dc"
        "c2050400"
        "c10800";
    EXPECT_EQ(hex("/7/0"), window);
    ASSERT_EQ(post("/7/0/7").code, kChanged);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(echo(port, 1024));
    EXPECT_EQ(hex("/7/0"), window);

    // The next Start clears the totals.
    ASSERT_EQ(post("/7/0/6").code, kChanged);
    EXPECT_EQ(number("/7/0/2"), 0);
    EXPECT_EQ(number("/7/0/5"), 0);
    ASSERT_EQ(post("/7/0/7").code, kChanged);
}

TEST_F(ConnStats, AverageOfOneDirectionIsNotHalved) {
    uint16_t silent = net_test::free_port(SOCK_DGRAM);
    ASSERT_EQ(post("/7/0/6").code, kChanged);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(send(silent, 600));
    EXPECT_EQ(number("/7/0/3"), 0);
    EXPECT_EQ(number("/7/0/5"), 600);
    ASSERT_EQ(post("/7/0/7").code, kChanged);
}

TEST_F(ConnStats, ACounterRestartClearsTheTotals) {
    uint16_t silent = net_test::free_port(SOCK_DGRAM);
    ASSERT_EQ(post("/7/0/6").code, kChanged);
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(send(silent, 1024));
    EXPECT_EQ(number("/7/0/2"), 2);
    // A new call on the cid counts from zero again.
    ASSERT_EQ(ovra_pdp_deactivate(pdp, 1), 1);
    ASSERT_TRUE(wait_for([&] { return ovra_pdp_get_status(pdp, 1, &status) == 1 && status == 0; }));
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    ASSERT_TRUE(wait_for([&] { return ovra_pdp_get_status(pdp, 1, &status) == 1 && status == 1; }));
    ovra_socket_bsd_close(sock);
    sock = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
    ASSERT_EQ(ovra_socket_set_cid(sock, 1), 0);
    ASSERT_TRUE(send(silent, 1024));
    EXPECT_EQ(number("/7/0/2"), 0);
    // Counting goes on from the new call's figures.
    EXPECT_EQ(number("/7/0/2"), 1);
    EXPECT_EQ(number("/7/0/5"), 1024);
    ASSERT_EQ(post("/7/0/7").code, kChanged);
}

// Messages the module sends count while a window is open, from the SIM's
// message reference.
TEST_F(ConnStats, SentMessagesCountInTheWindow) {
    OVRA_SMS_HANDLE sms = nullptr;
    ASSERT_EQ(ovra_sms_init(
                  &sms, [](OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}, nullptr),
              1);
    const std::vector<uint8_t> pdu = {0x01, 0x00, 0x0B, 0x91, 0x51, 0x55, 0x10,
                                      0x00, 0xF0, 0x00, 0x00, 0x01, 0x31};
    auto send_sms = [&] {
        size_t before = modem_ctl_sms_sent().size();
        ASSERT_EQ(ovra_sms_send(sms, uint16_t(pdu.size()), pdu.data()), 1);
        ASSERT_TRUE(wait_for([&] { return modem_ctl_sms_sent().size() > before; }));
    };
    send_sms();  // before the window
    ASSERT_EQ(post("/7/0/6").code, kChanged);
    for (int k = 0; k < 3; ++k) send_sms();
    EXPECT_EQ(number("/7/0/0"), 3);
    ASSERT_EQ(post("/7/0/7").code, kChanged);
    send_sms();
    EXPECT_EQ(number("/7/0/0"), 3);
    ovra_sms_deinit(sms);
}

// Module time 20 times faster: a 30 s window lasts 1.5 s.
class TimedWindow : public ConnStats {
   protected:
    TimedWindow() : ConnStats(20) {}
};

TEST_F(TimedWindow, APeriodClosesTheWindowByItselfAndStopWaitsForIt) {
    uint16_t silent = net_test::free_port(SOCK_DGRAM);
    ASSERT_EQ(put_text("/7/0/8", "30").code, kChanged);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(post("/7/0/6").code, kChanged);
    ASSERT_TRUE(send(silent, 1024));
    // Stop does not end a timed window.
    ASSERT_EQ(post("/7/0/7").code, kChanged);
    ASSERT_TRUE(send(silent, 1024));
    EXPECT_EQ(number("/7/0/2"), 2);
    // Once the window closed the totals stand still.
    int64_t before = -1, after = -2;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (before != after && std::chrono::steady_clock::now() < end) {
        before = number("/7/0/2");
        ASSERT_TRUE(send(silent, 1024));
        after = number("/7/0/2");
    }
    EXPECT_EQ(before, after);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_GE(after, 2);
}

}  // namespace
