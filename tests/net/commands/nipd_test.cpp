// The #NIPD commands typed on a port of the booted firmware, with a UDP
// socket of the test standing for the network's non-IP peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_atp.h"
#include "platform/modem/modem_nidd.h"
#include "platform/modem/modem_wds.h"

using namespace std::chrono_literals;

namespace {

// A UDP socket on loopback: the peer of the non-IP context.
class UdpPeer {
   public:
    UdpPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    int port() const { return port_; }
    // The next datagram, "" after the time-out.
    std::string receive(int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return "";
        char buf[2048];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
    void send_to(int port, const std::string &data) { send_from(fd_, port, data); }
    static void send_from(int fd, int port, const std::string &data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

   private:
    int fd_ = -1;
    int port_ = 0;
};

class Nipd : public ::testing::Test {
   protected:
    void boot(const char *nv = "04", double time_scale = 1.0) {
        fw = std::make_unique<FirmwareBench>(FirmwareBench::Options{time_scale});
        std::string path = fw->root() + "/scenario.ini";
        std::ofstream out(path);
        out << "[pdp.1]\ntype = IP\napn = internet\n[pdp.2]\ntype = Non-IP\napn = nidd\nnidd_peer = "
               "127.0.0.1:"
            << peer.port() << "\n";
        if (nv) out << "[nv]\n/nv/item_files/modem/90000 = " << nv << "\n";
        out.close();
        fw->set_modem_file(path);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
    }
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 10s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
        term.read_all(30ms, 300ms);
    }
    void connect() {
        cmd("AT#NIPDCFG=0,2\r", "OK\r\n");
        cmd("AT#NIPDCONN=1\r", "OK\r\n", 40s);
        cmd("AT#NIPDCONN?\r", "#NIPDCONN: 1\r\n\r\nOK\r\n");
    }

    UdpPeer peer;
    std::unique_ptr<FirmwareBench> fw;
    AtTerminal term{1};
};

struct Row {
    const char *line;
    const char *answer;
};

class NipdGate : public Nipd, public ::testing::WithParamInterface<std::pair<const char *, bool>> {};

TEST_P(NipdGate, NvItemOffersTheCommands) {
    boot(GetParam().first);
    // Without the module the modem's parser answers: it knows none of them.
    cmd("AT#NIPDCFG=?\r",
        GetParam().second ? "#NIPDCFG: (0,1),(1-6),127,127,(0,50-1150),(0)\r\n\r\nOK\r\n" : "ERROR\r\n");
}
INSTANTIATE_TEST_SUITE_P(Values, NipdGate,
                         ::testing::Values(std::pair<const char *, bool>{nullptr, false},
                                           std::pair<const char *, bool>{"00", false},
                                           std::pair<const char *, bool>{"03", false},
                                           std::pair<const char *, bool>{"04", true},
                                           std::pair<const char *, bool>{"FF", true}));

TEST_F(Nipd, ConfigurationForms) {
    boot();
    const Row rows[] = {
        {"AT#NIPDCFG?\r", "#NIPDCFG: 0,0,\"\",0,0\r\n\r\nOK\r\n"},
        {"AT#NIPDCFG=1,3,\"user\",\"secret\",50\r", "OK\r\n"},
        {"AT#NIPDCFG?\r", "#NIPDCFG: 1,3,\"user\",50,0\r\n\r\nOK\r\n"},
        {"AT#NIPDCFG=1,4\r", "OK\r\n"},  // keeps the user
        {"AT#NIPDCFG?\r", "#NIPDCFG: 1,4,\"user\",50,0\r\n\r\nOK\r\n"},
        {"AT#NIPDCFG=1,3,\"other\"\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1,3,other,\"p\"\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1,3,\"u\",\"p\",49\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1,3,\"u\",\"p\",1151\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1,3,\"u\",\"p\",0,1\r", "ERROR\r\n"},
        {"AT#NIPDCFG=a,3\r", "ERROR\r\n"},
        {"AT#NIPDCFG=2,3\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1,7\r", "ERROR\r\n"},
        {"AT#NIPDCFG=1\r", "ERROR\r\n"},
        // more than 32 parameters, and numbers that would wrap to an allowed value
        {"AT#NIPDCFG=0,2,\"u\",\"p\",50,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r",
         "ERROR\r\n"},
        {"AT#NIPDCFG=0,4294967298\r", "ERROR\r\n"},
        {"AT#NIPDCFG=0,2,\"u\",\"p\",4294967346\r", "ERROR\r\n"},
        {"AT#NIPDCFG?\r", "#NIPDCFG: 1,4,\"user\",50,0\r\n\r\nOK\r\n"},  // refused sets changed nothing
        {"AT#NIPDCFG=0,2,\"u\",\"p\",1150,0\r", "OK\r\n"},
        {"AT#NIPDCFG=0,2,\"u\",\"p\",0\r", "OK\r\n"},
        {"AT#NIPDSEND=?\r", "#NIPDSEND: (0,1),100,(0-2)\r\n\r\nOK\r\n"},
        {"AT#NIPDRECV=?\r", "#NIPDRECV: (0-1024)\r\n\r\nOK\r\n"},
        {"AT#NIPDCONN=?\r", "#NIPDCONN: (0,1)\r\n\r\nOK\r\n"},
        {"AT#NIPDCONN?\r", "#NIPDCONN: 0\r\n\r\nOK\r\n"},
        {"AT#NIPDCONN=2\r", "ERROR\r\n"},
        {"AT#NIPDSEND=0,\"x\"\r", "ERROR\r\n"},  // no context
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    // The password is nowhere to be seen.
    EXPECT_EQ(fw->diag_log().find("secret"), std::string::npos);
}

TEST_F(Nipd, SendsReachThePeer) {
    boot();
    connect();
    cmd("AT#NIPDSEND=0,\"hello\"\r", "OK\r\n");
    EXPECT_EQ(peer.receive(), "hello");
    cmd("AT#NIPDSEND=1,\"68656C6c6F\",2\r", "OK\r\n");
    EXPECT_EQ(peer.receive(), "hello");
    auto up = modem_ctl_nidd_uplink(2);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].rai, 0u);
    EXPECT_EQ(up[1].rai, 2u);
    const char *bad[] = {
        "AT#NIPDSEND=0,hello\r",   "AT#NIPDSEND=1,\"686\"\r", "AT#NIPDSEND=1,\"6G\"\r",
        "AT#NIPDSEND=0,\"x\",3\r", "AT#NIPDSEND=2,\"x\"\r",   "AT#NIPDSEND=0\r",
        "AT#NIPDSEND?\r",
    };
    for (const char *line : bad) cmd(line, "ERROR\r\n");
    cmd("AT#NIPDSEND=0,\"" + std::string(101, 'a') + "\"\r", "ERROR\r\n");
    cmd("AT#NIPDSEND=0,\"" + std::string(100, 'a') + "\"\r", "OK\r\n");
    EXPECT_EQ(peer.receive(), std::string(100, 'a'));
    EXPECT_EQ(modem_ctl_nidd_uplink(2).size(), 3u);
}

TEST_F(Nipd, ReceivedPacketsQueueAndReadInParts) {
    boot();
    cmd("AT#NIPDCFG=0,2,\"u\",\"p\",50\r", "OK\r\n");
    connect();
    int relay = modem_ctl_nidd_port(2);
    ASSERT_GT(relay, 0);
    // A stranger's datagram is dropped.
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    UdpPeer::send_from(other, relay, "intruder");
    close(other);
    std::string a(10, 'A'), b = "0123456789abcdefghij";
    peer.send_to(relay, a);
    EXPECT_TRUE(term.expect("#NIPDSRING: 10\r\n", 5s)) << term.pending();
    peer.send_to(relay, b);
    EXPECT_TRUE(term.expect("#NIPDSRING: 20\r\n", 5s)) << term.pending();
    term.read_all(30ms, 300ms);
    cmd("AT#NIPDRECV=0\r", "#NIPDRECV: 30,0,30\r\n\r\nOK\r\n");
    cmd("AT#NIPDRECV=15\r", "#NIPDRECV: 15,AAAAAAAAAA01234\r\n\r\nOK\r\n");
    cmd("AT#NIPDRECV=0\r", "#NIPDRECV: 30,15,15\r\n\r\nOK\r\n");
    cmd("AT#NIPDRECV=2,1\r", "#NIPDRECV: 2,3536\r\n\r\nOK\r\n");
    cmd("AT#NIPDRECV=1024\r", "#NIPDRECV: 13,789abcdefghij\r\n\r\nOK\r\n");
    cmd("AT#NIPDRECV=10\r", "ERROR\r\n");
    cmd("AT#NIPDRECV=1025\r", "ERROR\r\n");
    // Each packet announced the configured size to the instance on UART1.
    uintptr_t v = 0;
    uint32_t n = 0;
    ASSERT_EQ(ovra_atp_ioctl_recorded(0, &v, &n), 1);
    EXPECT_EQ(v, 50u);
    EXPECT_EQ(n, 2u);
}

TEST_F(Nipd, DisconnectAndNetworkDropClearTheQueue) {
    boot();
    connect();
    int relay = modem_ctl_nidd_port(2);
    peer.send_to(relay, "12345");
    EXPECT_TRUE(term.expect("#NIPDSRING: 5\r\n", 5s));
    term.read_all(30ms, 300ms);
    cmd("AT#NIPDCONN=0\r", "OK\r\n");
    cmd("AT#NIPDRECV=0\r", "#NIPDRECV: 0,0,0\r\n\r\nOK\r\n");
    for (int i = 0; i < 200; ++i) {
        if (!modem_wds_ctl_active(2)) break;
        std::this_thread::sleep_for(10ms);
    }
    cmd("AT#NIPDCONN?\r", "#NIPDCONN: 0\r\n\r\nOK\r\n");
    // Reconnect, then the network ends the context.
    cmd("AT#NIPDCONN=1\r", "OK\r\n", 40s);
    relay = modem_ctl_nidd_port(2);
    peer.send_to(relay, "abc");
    EXPECT_TRUE(term.expect("#NIPDSRING: 3\r\n", 5s));
    term.read_all(30ms, 300ms);
    ASSERT_TRUE(modem_wds_ctl_deactivate(2));
    bool down = false;
    for (int i = 0; i < 200 && !down; ++i) {
        ASSERT_TRUE(term.send("AT#NIPDCONN?\r"));
        down = term.expect("#NIPDCONN: 0\r\n", 2s);
        term.read_all(30ms, 300ms);
    }
    EXPECT_TRUE(down);
    cmd("AT#NIPDRECV=0\r", "#NIPDRECV: 0,0,0\r\n\r\nOK\r\n");
    cmd("AT#NIPDSEND=0,\"x\"\r", "ERROR\r\n");
    cmd("AT#NIPDCONN=1\r", "OK\r\n", 40s);
    cmd("AT#NIPDSEND=0,\"again\"\r", "OK\r\n");
    EXPECT_EQ(peer.receive(), "again");
}

TEST_F(Nipd, AnIpProfileIsRefusedAfterTenTries) {
    // Kernel time 20 times faster: ten 3-second waits take 1.5 s.
    boot("04", 20.0);
    cmd("AT#NIPDCFG=0,1\r", "OK\r\n");
    cmd("AT#NIPDCONN=1\r", "ERROR\r\n", 60s);
    EXPECT_EQ(fw->log_count("_ovra_nipd_getProfileSetting ERROR"), 10);
    cmd("AT#NIPDCONN?\r", "#NIPDCONN: 0\r\n\r\nOK\r\n");
}

}  // namespace
