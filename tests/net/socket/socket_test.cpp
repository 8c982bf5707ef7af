// Sockets bound to a PDP context against real peers on loopback: TCP and UDP
// echo (socat), names through a dnsmasq given as the context's DNS, raw ICMP
// echo; the layer's conversions, limits and errors.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "../net_test_support.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_dns.h"
#include "ovra/ovra_ipraw.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem_wds.h"
#include "platform/net/net.h"

using namespace std::chrono_literals;
using net_test::PdpEvents;
using net_test::Peer;

namespace {

ovra_sockaddr_in loop4(uint16_t port) {
    ovra_sockaddr_in a{};
    a.sin_family = OVRA_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr[0] = 127;
    a.sin_addr[3] = 1;
    return a;
}
const ovra_sockaddr *sa(const ovra_sockaddr_in &a) {
    return reinterpret_cast<const ovra_sockaddr *>(&a);
}

class Sockets : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        open_sockets = net_open_sockets();
    }
    void TearDown() override {
        if (pdp) ovra_pdp_deinit(pdp);
        EXPECT_EQ(net_open_sockets(), open_sockets) << "descriptor leaked";
    }
    void up(uint8_t cid = 1) {
        ASSERT_EQ(ovra_pdp_init(&pdp, PdpEvents::cb, &ev), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, cid, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, cid));
    }
    int bound(int type) {
        int s = ovra_socket_bsd_socket(OVRA_AF_INET, type, 0);
        EXPECT_GE(s, 0);
        EXPECT_EQ(ovra_socket_set_cid(s, 1), 0);
        return s;
    }
    void echo(int s, const std::string &data) {
        ASSERT_EQ(ovra_socket_bsd_send(s, data.data(), int(data.size()), 0), int(data.size()));
        std::string got;
        ovra_timeval tv{5, 0};
        ASSERT_EQ(ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8), 0);
        while (got.size() < data.size()) {
            char buf[2048];
            int n = ovra_socket_bsd_recv(s, buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << "last error " << ovra_socket_last_error();
            got.append(buf, size_t(n));
        }
        EXPECT_EQ(got, data);
    }

    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    PdpEvents ev;
    int open_sockets = 0;
};

TEST_F(Sockets, TcpThroughContextExchangesDataWithEchoServer) {
    up();
    uint16_t port = net_test::free_port();
    Peer socat({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(net_test::wait_tcp(port));
    int s = bound(OVRA_SOCK_STREAM);
    auto to = loop4(port);
    ASSERT_EQ(ovra_socket_bsd_connect(s, sa(to), 16), 0);
    EXPECT_EQ(ovra_socket_last_error(), 0);
    echo(s, std::string(5000, 'T') + "end");

    ovra_sockaddr_in local{};
    int32_t len = 0;
    ASSERT_EQ(ovra_socket_bsd_get_sock_name(s, reinterpret_cast<ovra_sockaddr *>(&local), &len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(local.sin_family, OVRA_AF_INET);
    EXPECT_EQ(local.sin_addr[0], 127);
    OVRA_PDP_STATS st{};
    ASSERT_EQ(ovra_pdp_stats(pdp, 1, OVRA_PDP_STATS_LAST, &st), 1);
    EXPECT_EQ(st.tx_bytes, 5003u);
    EXPECT_EQ(st.rx_bytes, 5003u);
    EXPECT_EQ(ovra_socket_bsd_close(s), 0);
}

TEST_F(Sockets, UdpThroughContextExchangesDatagramsWithEchoServer) {
    up();
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    Peer socat({"socat", "UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork", "PIPE"});
    int s = bound(OVRA_SOCK_DGRAM);
    auto to = loop4(port);
    ovra_timeval tv{0, 200000};
    ASSERT_EQ(ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8), 0);
    char buf[64];
    int n = -1;
    ovra_sockaddr_in from{};
    int32_t flen = 0;
    // Until socat listens: under the suite's load it can take seconds to start.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (n < 0 && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(ovra_socket_bsd_send_to(s, "datagram", 8, 0, sa(to), 16), 8);
        n = ovra_socket_bsd_recv_from(s, buf, sizeof buf, 0, reinterpret_cast<ovra_sockaddr *>(&from), &flen);
    }
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::string(buf, 8), "datagram");
    EXPECT_EQ(flen, 16);
    EXPECT_EQ(from.sin_family, OVRA_AF_INET);
    EXPECT_EQ(from.sin_port, htons(port));
    ovra_socket_bsd_close(s);
}

TEST_F(Sockets, ClosedSocketsOversizedSendsAndUnknownOptionsGiveTheirErrors) {
    up();
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
    ASSERT_GE(s, 0);
    ASSERT_EQ(ovra_socket_bsd_close(s), 0);
    EXPECT_EQ(ovra_socket_bsd_send(s, "x", 1, 0), -1);
    EXPECT_EQ(ovra_socket_last_error(), 7);  // bad descriptor
    EXPECT_EQ(ovra_socket_bsd_close(s), -1);

    // An untranslatable option fails without touching the last error.
    int t = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
    int32_t v = 1;
    ASSERT_EQ(ovra_socket_bsd_set_sock_opt(t, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &v, 4), 0);
    int32_t on = 1;
    ASSERT_EQ(ovra_socket_bsd_ioctl(t, OVRA_FIONBIO, &on), 0);
    char buf[8];
    // Non-blocking receive with nothing waiting: would block (35).
    EXPECT_EQ(ovra_socket_bsd_recv(t, buf, sizeof buf, 0), -1);
    EXPECT_EQ(ovra_socket_last_error(), OVRA_SOCK_EWOULDBLOCK);
    for (auto [level, opt] : {std::pair{0xFFFF, 0x0010}, {6, 2}, {0, 4}, {17, 4}})
        EXPECT_EQ(ovra_socket_bsd_set_sock_opt(t, level, opt, &v, 4), -1) << level << "/" << opt;
    int32_t len = 4;
    EXPECT_EQ(ovra_socket_bsd_get_sock_opt(t, 0xFFFF, 0x1003, &v, &len), -1);
    EXPECT_EQ(ovra_socket_bsd_get_sock_opt(t, 0xFFFF, OVRA_SO_SNDBUF, nullptr, &len), -1);
    EXPECT_EQ(ovra_socket_bsd_ioctl(t, 2, &v), -1);
    EXPECT_EQ(ovra_socket_last_error(), OVRA_SOCK_EWOULDBLOCK);

    // Receive time-out: milliseconds in the stack, a time record for 8 bytes.
    ovra_timeval tv{2, 500000};
    ASSERT_EQ(ovra_socket_bsd_set_sock_opt(t, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8), 0);
    ovra_timeval back{};
    len = 8;
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(t, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &back, &len), 0);
    EXPECT_EQ(back.tv_sec, 2);
    EXPECT_EQ(back.tv_usec, 500000);
    int32_t raw = 0;
    len = 4;
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(t, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &raw, &len), 0);
    EXPECT_EQ(raw, 2500);

    ovra_socket_bsd_close(t);

    // A refused connection: 26.
    int c = bound(OVRA_SOCK_STREAM);
    auto to = loop4(net_test::free_port());
    EXPECT_EQ(ovra_socket_bsd_connect(c, sa(to), 16), -1);
    EXPECT_EQ(ovra_socket_last_error(), OVRA_SOCK_ECONNREFUSED);
    ovra_socket_bsd_close(c);

    // The stack's errors outside the table read as -1.
    EXPECT_EQ(ovra_socket_errno_from_stack(NET_EOTHER), -1);
    EXPECT_EQ(ovra_socket_errno_from_stack(6), 35);
    int any = ovra_socket_bsd_socket(77, OVRA_SOCK_STREAM, 0);  // any family but 10 is IPv4
    ovra_sockaddr_in6 local{};
    int32_t alen = 0;
    ASSERT_EQ(ovra_socket_bsd_get_sock_name(any, reinterpret_cast<ovra_sockaddr *>(&local), &alen), 0);
    EXPECT_EQ(alen, 16);
    ovra_socket_bsd_close(any);
}

TEST_F(Sockets, SendsAreLimitedToTheUsableShareOfTheSendBuffer) {
    up();
    uint16_t port = net_test::free_port();
    Peer socat({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,rcvbuf=4096",
                "EXEC:sleep 30"});
    ASSERT_TRUE(net_test::wait_tcp(port));
    int s = bound(OVRA_SOCK_STREAM);
    int32_t small = 4096, len = 4;
    ASSERT_EQ(ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_SNDBUF, &small, 4), 0);
    int32_t usable = 0;
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_SNDBUF, &usable, &len), 0);
    int32_t stack = 0;
    int l2 = 4;
    ASSERT_EQ(net_getsockopt(s, NET_SOL_SOCKET, NET_SO_SNDBUF, &stack, &l2), 0);
    EXPECT_EQ(usable, stack / 100 * 65);

    auto to = loop4(port);
    ASSERT_EQ(ovra_socket_bsd_connect(s, sa(to), 16), 0);
    std::string big(size_t(usable) * 4, 'b');
    EXPECT_EQ(ovra_socket_bsd_send(s, big.data(), int(big.size()), 0), usable);  // cut to the usable share

    // The peer does not read: once the queue holds the usable share, -1 with 24.
    int32_t on = 1;
    ovra_socket_bsd_ioctl(s, OVRA_FIONBIO, &on);
    int rc = 0;
    for (int i = 0; i < 2000 && rc >= 0; ++i) rc = ovra_socket_bsd_send(s, big.data(), 1000, 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ovra_socket_last_error(), OVRA_SOCK_ENOBUFS);
    ovra_socket_bsd_close(s);
}

TEST_F(Sockets, SetCidNeedsAnAddressOfTheSocketsFamily) {
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
    EXPECT_EQ(ovra_socket_set_cid(s, 1), -1);  // no call yet
    up();
    int s6 = ovra_socket_bsd_socket(OVRA_AF_INET6, OVRA_SOCK_DGRAM, 0);
    EXPECT_EQ(ovra_socket_set_cid(s6, 1), -1);  // an IPv4-only context
    ovra_sockaddr_in6 local{};
    int32_t len = 0;
    ASSERT_EQ(ovra_socket_bsd_get_sock_name(s6, reinterpret_cast<ovra_sockaddr *>(&local), &len), 0);
    EXPECT_EQ(len, 28);
    EXPECT_EQ(local.sin6_port, 0);  // left unbound
    EXPECT_EQ(ovra_socket_set_cid(s, 1), 0);
    ovra_socket_bsd_close(s);
    ovra_socket_bsd_close(s6);
}

// ---- DNS per context ----

class Dns : public Sockets {
   protected:
    void start_dnsmasq() {
        // The free port can be taken by a parallel test before dnsmasq binds it:
        // then try another one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            dnsmasq.reset();
            port = net_test::free_port(SOCK_DGRAM);
            dnsmasq = std::make_unique<Peer>(std::vector<std::string>{
                "dnsmasq", "--keep-in-foreground", "--no-daemon", "--port=" + std::to_string(port),
                "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                "--conf-file=/dev/null", "--pid-file=", "--address=/host.test.example/10.1.2.3",
                "--address=/v6.test.example/2001:db8::5", "--address=/zero.test.example/0.0.0.0"});
            net_dnsc_set_port(port);
            // Until dnsmasq answers.
            for (int i = 0; i < 100; ++i) {
                if (lookup("host.test.example", OVRA_AF_INET).first == 0) return;
                std::this_thread::sleep_for(50ms);
            }
        }
        FAIL() << "dnsmasq did not answer";
    }
    std::pair<int, std::string> lookup(const char *name, int32_t family, size_t buflen = 128) {
        struct ovra_hostent he, *res = nullptr;
        std::vector<char> buf(buflen);
        int32_t err = -5;
        int rc = ovra_socket_bsd_get_host_by_name_2_r_cid(name, family, &he, buf.data(), buf.size(), &res,
                                                          &err, 1);
        if (rc != 0) return {err, ""};
        char text[64];
        ovra_socket_bsd_inet_ntop(family, res->h_addr_list[0], text, sizeof text);
        EXPECT_STREQ(res->h_name, name);
        EXPECT_EQ(res->h_addr_list[1], nullptr);
        return {0, text};
    }
    void custom_dns(uint8_t cid, uint8_t type, const std::string &prim, const std::string &sec,
                    size_t size = 1554) {
        std::string f(size, '\0');
        size_t off = size_t(cid - 1) * 259;
        f[off] = char(type);
        f.replace(off + 1, prim.size(), prim);
        f.replace(off + 130, sec.size(), sec);
        fw.put_file(OVRA_DNS_CUSTOM_FILE, f);
    }
    uint16_t port = 0;
    std::unique_ptr<Peer> dnsmasq;
};

TEST_F(Dns, NamesResolveThroughTheContextsServer) {
    ASSERT_TRUE(modem_wds_ctl_set_dns(1, "127.0.0.1", ""));
    up();
    start_dnsmasq();
    EXPECT_EQ(lookup("host.test.example", OVRA_AF_INET), (std::pair<int, std::string>{0, "10.1.2.3"}));
    EXPECT_EQ(lookup("v6.test.example", OVRA_AF_INET6), (std::pair<int, std::string>{0, "2001:db8::5"}));
    EXPECT_EQ(lookup("nothing.invalid", OVRA_AF_INET).first, OVRA_DNS_NOT_RESOLVED);
    // What #HTTP, #FTP and #SSLD do with a host: a name without a dot on an
    // IPv4 context is looked up too.
    uint8_t selector = 0;
    ovra_socket_server_addr server{};
    ASSERT_EQ(ovra_socket_host_to_sockaddr("localhost", 9, 1, 80, &selector, &server), 0);
    EXPECT_EQ(selector, 0);
    EXPECT_EQ(server.family, OVRA_AF_INET);
    EXPECT_EQ(lookup("zero.test.example", OVRA_AF_INET).first, OVRA_DNS_NOT_RESOLVED);
    // The interface keeps no servers after a lookup.
    char iface[64];
    ASSERT_EQ(ovra_socket_get_cid_iface(1, iface, sizeof iface), 0);
    EXPECT_EQ(net_dnsc_server_count(iface), 0);

    // Through the address helper, which prefers IPv6 and falls back to IPv4.
    ovra_socket_server_addr out{};
    uint8_t sel = 2;
    ASSERT_EQ(ovra_socket_host_to_sockaddr("host.test.example", 17, 1, 8080, &sel, &out), 0);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(out.family, OVRA_AF_INET);
    auto *a4 = reinterpret_cast<ovra_sockaddr_in *>(&out.addr);
    EXPECT_EQ(a4->sin_port, htons(8080));
    EXPECT_EQ(a4->sin_addr[3], 3);
    sel = 1;
    EXPECT_EQ(ovra_socket_host_to_sockaddr("host.test.example", 17, 1, 80, &sel, &out), 3);
}

TEST_F(Dns, OverlappingLookupsOnOneCidAllSucceed) {
    ASSERT_TRUE(modem_wds_ctl_set_dns(1, "127.0.0.1", ""));
    up();
    start_dnsmasq();
    std::atomic<int> ok{0};
    std::vector<std::thread> th;
    for (int i = 0; i < 4; ++i)
        th.emplace_back([&] {
            for (int k = 0; k < 10; ++k) ok += lookup("host.test.example", OVRA_AF_INET).first == 0;
        });
    for (auto &t : th) t.join();
    EXPECT_EQ(ok.load(), 40);
}

TEST_F(Dns, CustomDnsFileOverridesTheContextsServers) {
    ASSERT_TRUE(modem_wds_ctl_set_dns(1, "127.0.0.9", ""));  // nobody there
    custom_dns(1, 0, "127.0.0.1", "");
    up();
    start_dnsmasq();
    EXPECT_EQ(lookup("host.test.example", OVRA_AF_INET).second, "10.1.2.3");
    ovra_socket_custom_dns c{};
    EXPECT_EQ(ovra_socket_get_custom_DNS(1, &c), 1);
    EXPECT_STREQ(c.primary, "127.0.0.1");
    EXPECT_EQ(ovra_socket_get_custom_DNS(2, &c), 0);
    EXPECT_EQ(ovra_socket_get_custom_DNS(7, &c), 0);
    EXPECT_EQ(ovra_socket_get_custom_DNS(1, nullptr), -1);
    EXPECT_EQ(ovra_socket_cust_DNS_delete_file(), 1);
    EXPECT_EQ(ovra_socket_get_custom_DNS(1, &c), -2);
}

TEST_F(Dns, AZeroCustomRecordOrAShortFileFallsBackToTheContext) {
    ASSERT_TRUE(modem_wds_ctl_set_dns(1, "127.0.0.1", ""));
    up();
    for (auto [type, prim, size] : {std::tuple{0, "0.0.0.0", 1554}, {0, "127.0.0.9", 1553}}) {
        custom_dns(1, uint8_t(type), prim, "", size_t(size));
        if (!dnsmasq) start_dnsmasq();
        EXPECT_EQ(lookup("host.test.example", OVRA_AF_INET).second, "10.1.2.3") << prim << " " << size;
    }
}

TEST_F(Dns, ServerThatNeverAnswersTimesOut) {
    int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(quiet, reinterpret_cast<sockaddr *>(&a), &l);
    net_dnsc_set_port(ntohs(a.sin_port));
    ASSERT_TRUE(modem_wds_ctl_set_dns(1, "127.0.0.1", ""));
    up();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup("host.test.example", OVRA_AF_INET).first, OVRA_DNS_NOT_RESOLVED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);  // bounded, not a speed check
    close(quiet);
}

TEST_F(Dns, NumericNamesFamiliesBuffersAndMissingInterface) {
    // No call: a numeric name still resolves, a name has no interface.
    EXPECT_EQ(lookup("10.0.0.1", OVRA_AF_INET), (std::pair<int, std::string>{0, "10.0.0.1"}));
    EXPECT_EQ(lookup("host.test.example", OVRA_AF_INET).first, OVRA_DNS_NO_IFACE);
    EXPECT_EQ(lookup("::1", OVRA_AF_INET).first, OVRA_DNS_INVALID);
    EXPECT_EQ(lookup("10.0.0.1", OVRA_AF_INET6).first, OVRA_DNS_INVALID);
    EXPECT_EQ(lookup("0.0.0.0", OVRA_AF_INET).first, OVRA_DNS_NOT_RESOLVED);
    // "abcdefghij" with family 2 needs 10 + 33 bytes.
    EXPECT_EQ(lookup("1.2.3.4567", OVRA_AF_INET, 42).first, OVRA_DNS_BUFFER_SMALL);
    EXPECT_EQ(lookup("1.2.3.4", OVRA_AF_INET, 40).first, 0);
    struct ovra_hostent he;
    char buf[64];
    int32_t err = 0;
    EXPECT_EQ(ovra_socket_bsd_get_host_by_name_2_r_cid("x", 2, &he, buf, sizeof buf, nullptr, &err, 1), -1);
    EXPECT_EQ(err, OVRA_DNS_INVALID);
}

TEST_F(Dns, HostNamesResolveLikeTheHostThroughTheModemsResponder) {
    // The default context's DNS is the modem's responder, which asks the
    // host's resolver; nothing listens on port 53.
    up();
    EXPECT_EQ(lookup("localhost", OVRA_AF_INET), (std::pair<int, std::string>{0, "127.0.0.1"}));
    EXPECT_EQ(lookup("LocalHost.", OVRA_AF_INET6), (std::pair<int, std::string>{0, "::1"}));
    EXPECT_EQ(lookup("nothing.invalid", OVRA_AF_INET).first, OVRA_DNS_NOT_RESOLVED);

    // The host's own name, as its resolver (/etc/hosts first) gives it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0)
        GTEST_SKIP() << host << " does not resolve on this host";
    char want[64];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, want, sizeof want);
    freeaddrinfo(res);
    EXPECT_EQ(lookup(host, OVRA_AF_INET), (std::pair<int, std::string>{0, want}));
}

// A scenario that names the context's DNS server (with its port) is asked,
// not the responder.
TEST(DnsScenario, ContextAsksTheServerTheScenarioNames) {
    bool resolved = false;
    for (int attempt = 0; attempt < 3 && !resolved; ++attempt) {
        uint16_t port = net_test::free_port(SOCK_DGRAM);
        Peer dnsmasq({"dnsmasq", "--keep-in-foreground", "--no-daemon", "--port=" + std::to_string(port),
                      "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                      "--conf-file=/dev/null", "--pid-file=", "--address=/host.test.example/10.9.8.7"});
        char dir[] = "/tmp/dns_scenario_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string path = std::string(dir) + "/scenario.ini";
        std::ofstream(path) << "[pdp.1]\napn = internet\ndns = 127.0.0.1:" << port << "\n";
        {
            FirmwareBench fw;
            fw.set_modem_file(path);
            ASSERT_TRUE(fw.boot());
            PdpEvents ev;
            OVRA_PDP_HANDLE pdp = nullptr;
            ASSERT_EQ(ovra_pdp_init(&pdp, PdpEvents::cb, &ev), 1);
            ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
            ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));
            // Until dnsmasq answers (or the port was taken before it bound);
            // a loaded machine may take seconds over its first answer.
            auto end = std::chrono::steady_clock::now() + 15s;
            while (!resolved && std::chrono::steady_clock::now() < end) {
                struct ovra_hostent he, *res = nullptr;
                char buf[128];
                int32_t err = 0;
                if (ovra_socket_bsd_get_host_by_name_2_r_cid("host.test.example", OVRA_AF_INET, &he, buf,
                                                             sizeof buf, &res, &err, 1) == 0) {
                    char text[64];
                    ovra_socket_bsd_inet_ntop(OVRA_AF_INET, res->h_addr_list[0], text, sizeof text);
                    EXPECT_STREQ(text, "10.9.8.7");
                    resolved = true;
                } else {
                    std::this_thread::sleep_for(100ms);
                }
            }
            ovra_pdp_deinit(pdp);
        }
        unlink(path.c_str());
        rmdir(dir);
    }
    EXPECT_TRUE(resolved);
}

// ---- address texts ----

TEST(AddressText, ClassificationOfNumbersNamesAndForms) {
    struct Row {
        const char *text;
        uint8_t selector;
        int rc;
        uint8_t family;
    };
    const Row rows[] = {
        {"10.1.2.3", 0, 0, 2},
        {"10.1.2.3", 1, 3, 0},
        {"10.1.2.3", 2, 0, 2},
        {"32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1", 1, 0, 10},
        {"10.1.2.300", 0, 2, 2},
        {"10.1.2.", 0, 3, 0},
        {"10.1.2", 0, 3, 0},
        {"my.server.example", 0, 1, 0},
        {"my.server.example", 2, 1, 0},
        {"myserver", 1, 1, 10},
        {"myserver", 0, 1, 0},
        {"localhost", 0, 1, 0},
        {"2001:db8::1", 0, 3, 0},
        {"2001:db8::1", 2, 0, 10},
    };
    for (const Row &r : rows) {
        ovra_socket_server_addr out{};
        EXPECT_EQ(ovra_socket_check_ip_or_domain(r.text, uint32_t(strlen(r.text)), &out, r.selector), r.rc)
            << r.text << " sel " << int(r.selector);
        EXPECT_EQ(out.family, r.family) << r.text;
    }
    ovra_socket_server_addr out{};
    ASSERT_EQ(ovra_socket_check_ip_or_domain("32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1", 35, &out, 1), 0);
    char text[64];
    ovra_socket_bsd_inet_ntop(OVRA_AF_INET6, out.addr.sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "2001:db8::1");
    ASSERT_EQ(ovra_socket_check_ip_or_domain("10.1.2.300", 10, &out, 0), 2);
    EXPECT_EQ(reinterpret_cast<ovra_sockaddr_in *>(&out.addr)->sin_addr[0], 0);
    EXPECT_EQ(ovra_socket_check_ip_or_domain(nullptr, 3, &out, 0), 4);
    EXPECT_EQ(ovra_socket_check_ip_or_domain("a", 256, &out, 0), 4);
    uint8_t sel = 0;
    EXPECT_EQ(ovra_socket_host_to_sockaddr(nullptr, 1, 1, 80, &sel, &out), 255);
    EXPECT_EQ(ovra_socket_bsd_inet_pton(OVRA_AF_INET, "1.2.3.4", text), 1);
    EXPECT_EQ(ovra_socket_bsd_inet_pton(OVRA_AF_INET, "1.2.3.x", text), 0);
}

TEST(AddressText, HostAndPortSplitting) {
    struct Row {
        const char *text;
        int rc;
        const char *host;
        uint16_t port;
        uint8_t port_given, bracketed;
    };
    const Row rows[] = {
        {"[2001:db8::1]:8080", 1, "2001:db8::1", 8080, 1, 1},
        {"[2001:db8::1", 0, "", 0, 0, 0},
        {"host.example:70000", 0, nullptr, 7, 0, 0},
        {"host.example:80x", 0, nullptr, 7, 0, 0},
        {"host.example/path", 1, "host.example", 7, 0, 0},
        {"host.example:443", 1, "host.example", 443, 1, 0},
        {"2001:db8::2", 1, "2001:db8::2", 7, 0, 0},
    };
    for (const Row &r : rows) {
        char text[64], host[64] = {};
        strcpy(text, r.text);
        uint32_t hlen = 99;
        uint16_t port = 7;
        uint8_t given = 9, br = 9;
        EXPECT_EQ(
            ovra_socket_parse_addr_and_port(text, uint32_t(strlen(text)), host, &hlen, &port, &given, &br),
            r.rc)
            << r.text;
        if (r.host) {
            EXPECT_STREQ(host, r.host) << r.text;
        }
        EXPECT_EQ(port, r.port) << r.text;
        EXPECT_EQ(given, r.port_given) << r.text;
        EXPECT_EQ(br, r.bracketed) << r.text;
    }
    char text[300];
    memset(text, 'a', sizeof text);
    char host[300];
    uint32_t hlen;
    uint16_t port;
    EXPECT_EQ(ovra_socket_parse_addr_and_port(text, 256, host, &hlen, &port, nullptr, nullptr), -1);
}

// ---- raw IP ----

uint16_t _csum(const uint8_t *p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1) s += uint32_t(p[n - 1] << 8);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s);
}

struct RawEvents {
    std::atomic<int> calls{0};
    std::atomic<int> size{0};
    static void cb(OVRA_IPRAW_HANDLE, uint32_t ev, uint16_t size, void *user) {
        auto *self = static_cast<RawEvents *>(user);
        if (ev == OVRA_IPRAW_EV_DATA) {
            self->size = size;
            self->calls++;
        }
    }
};

TEST_F(Sockets, RawIcmpEchoToLoopbackComesBack) {
    up();
    RawEvents rev;
    OVRA_IPRAW_HANDLE h = nullptr;
    ASSERT_EQ(ovra_ipraw_init(&h, RawEvents::cb, &rev), 1);
    EXPECT_EQ(ovra_ipraw_param_get(h, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ovra_ipraw_param_set(h, 0, 1000, 0), -1);
    EXPECT_EQ(ovra_ipraw_param_set(h, 2, 1000, 1), -1);
    ASSERT_EQ(ovra_ipraw_param_set(h, 0, 1000, 1), 1);
    EXPECT_EQ(ovra_ipraw_param_set(h, 0, 1000, 1), -1);
    uint8_t ver = 9, cid = 0;
    uint16_t tmo = 0;
    ASSERT_EQ(ovra_ipraw_param_get(h, &ver, &tmo, &cid), 1);
    EXPECT_EQ(ver, 0);
    EXPECT_EQ(tmo, 1000);
    EXPECT_EQ(cid, 1);

    uint8_t pkt[28] = {0x45, 0, 0, 28, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    uint8_t *icmp = pkt + 20;
    icmp[0] = 8;  // echo request
    icmp[4] = 0xBE;
    icmp[5] = 0xEF;  // identifier
    icmp[7] = 1;
    uint16_t c = _csum(icmp, 8);
    icmp[2] = uint8_t(c >> 8);
    icmp[3] = uint8_t(c);
    c = _csum(pkt, 20);
    pkt[10] = uint8_t(c >> 8);
    pkt[11] = uint8_t(c);
    ASSERT_EQ(ovra_ipraw_write(h, pkt, sizeof pkt), int(sizeof pkt));

    for (int i = 0; i < 40 && rev.calls == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GT(rev.calls.load(), 0);
    EXPECT_GE(rev.size.load(), 28);
    bool reply = false;
    for (int i = 0; i < 4 && !reply; ++i) {
        uint8_t in[256];
        int n = ovra_ipraw_read(h, in, sizeof in);
        if (n < 28) break;
        size_t ihl = size_t(in[0] & 0xF) * 4;
        reply = in[ihl] == 0 && in[ihl + 4] == 0xBE && in[ihl + 5] == 0xEF;
    }
    EXPECT_TRUE(reply);
    ASSERT_EQ(ovra_ipraw_deinit(h), 1);
    EXPECT_EQ(ovra_ipraw_deinit(h), 0);
    // A new handle after the last one went: a new list, the same task.
    ASSERT_EQ(ovra_ipraw_init(&h, RawEvents::cb, &rev), 1);
    EXPECT_EQ(ovra_ipraw_deinit(h), 1);
}

}  // namespace
