// The real program's LwM2M session across its own restarts: killed with
// SIGKILL (or ending with a reboot under --no-restart) while registered over
// DTLS and observed by our server, the next start on the same root updates
// its registration at once instead of registering, resumes the stored DTLS
// session and goes on notifying with the observation's token and a higher
// counter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench/firmware_process.h"
#include "bench/spawn.h"
#include "bench/tcp_host.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *kIdentity = "dev1-id";
constexpr const char *kKey = "k3y-0f-the-dev1ce";

// An agent of the real program at our server, on a root kept over its
// restarts. By default the carrier's agent (it enables itself at every start)
// of a module whose customization is that carrier, registering over DTLS.
class ProgramRestart : public ::testing::Test {
   protected:
    explicit ProgramRestart(const char *agent = "VZW", bool dtls = true) : agent_(agent), dtls_(dtls) {}
    void SetUp() override {
        lwm2m_peer::Options o;
        o.dtls = dtls_;
        o.psk_identity = kIdentity;
        o.psk_key = lwm2m_peer::to_bytes(kKey);
        server = std::make_unique<lwm2m_peer::Server>(o);
        ASSERT_TRUE(server->start());
        char dir[] = "/tmp/lwm2m-restart-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        top = dir;
        root = top + "/root";
        const std::string folder = root + "/efs/lwm2m/" + agent_;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/lwm2m_" + agent_ + ".ini") << "[GENERAL]\nAPN_CID=1\n"
                                                               "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                               "[SERVER_OBJECT]\nDM_LIFETIME=300\n"
                                                               "DM_BINDING_MODE=U\n";
        std::ofstream(top + "/modem.ini") << "[nv]\n50107 = \"" << agent_ << "\"\n";
        write_server_url(server->port());
    }
    void TearDown() override {
        fw.reset();
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
    void write_server_url(int port) {
        std::ofstream(root + "/efs/lwm2m/" + agent_ + "/0_0_STS")
            << (dtls_ ? "0_0=coaps" : "0_0=coap") << "://127.0.0.1:" << port << "\n1_0=0\n";
    }
    // A new program on the root (one still running gets SIGKILL), with the
    // arguments of `extra` and `more`.
    void start(const std::vector<std::string> &more = {}) {
        fw.reset();
        host.reset();
        at_port = tcp_free_port();
        ASSERT_GT(at_port, 0);
        std::vector<std::string> args = {"--root", root,      "--time-scale",
                                         "10",     "--uart1", "tcp:127.0.0.1:" + std::to_string(at_port)};
        // The maker's agent runs under the built-in customization.
        if (agent_ != "ZVL") args.insert(args.end(), {"--modem", top + "/modem.ini"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), more.begin(), more.end());
        fw.emplace(args);
        // The log goes on over the restarts: one line more per start.
        ASSERT_TRUE(fw->wait_log_count("--" + agent_ + " BOOTSTRAPPED", ++boots, 60s)) << fw->log();
        host = std::make_unique<TcpHost>();
        ASSERT_TRUE(host->connect_to(at_port, 60s)) << fw->err();
        ASSERT_NE(ask("AT+CMEE=1", 60s).find("OK"), std::string::npos) << fw->log();
    }
    // The agent's PSK is read at its start: injected on a first run, used from the next.
    void start_with_keys() {
        start();
        const std::string keys =
            ask("AT#LWM2MINJKEYS=1,1,\"dev1\",\"" + std::string(kIdentity) + "\",\"" + kKey + "\"");
        ASSERT_NE(keys.find("OK"), std::string::npos) << keys << fw->log();
        start();
    }
    std::string ask(const std::string &line, std::chrono::milliseconds t = 20s) {
        return host->ask(line, "\r\nOK\r\n", t);
    }
    // The agent holds its registration once the server's answer is in, a
    // moment after the server saw the POST: #LWM2MSTS deregisters only
    // registered servers. The first one of the log (a run without keys has none).
    bool wait_registered() const { return fw->wait_log_count("#LWM2MINFO: \"SRV\",\"REGISTERED\",", 1, 30s); }
    // The index past the last message the server has, to wait for later ones.
    size_t mark() const { return server->received().size(); }
    bool wait_post(const std::string &path, size_t from, std::chrono::milliseconds t = 30s) {
        return server
            ->wait_for([&](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == path; }, t, from)
            .has_value();
    }
    int posts(const std::string &path) const {
        int n = 0;
        for (const lwm2m_peer::Message &m : server->received()) n += m.code == 2 && m.path == path;
        return n;
    }
    // Observes the manufacturer, notified at the default pmax (60 s of the
    // program's time) though it does not change; the observation's token.
    lwm2m_peer::Bytes observe() {
        lwm2m_peer::Response first =
            server->request({.method = 1, .path = "/3/0/0", .accept = 0, .observe = 0}, 10s);
        EXPECT_EQ(first.code, 0x45);
        EXPECT_TRUE(server->wait_notification(first.token, 1, 30s)) << fw->log();
        return first.token;
    }
    // Waits for a notification past the ones seen and returns its counter.
    int64_t next_notification(const lwm2m_peer::Bytes &token, std::chrono::milliseconds t = 30s) {
        const size_t seen = server->notifications(token).size();
        std::optional<lwm2m_peer::Response> n = server->wait_notification(token, seen + 1, t);
        return n ? n->observe : -1;
    }

    std::unique_ptr<lwm2m_peer::Server> server;
    std::string top, root;
    std::optional<FirmwareProcess> fw;
    std::unique_ptr<TcpHost> host;
    std::vector<std::string> extra;
    int at_port = 0;
    int boots = 0;
    const std::string agent_;
    const bool dtls_;
};

// Killed with SIGKILL, or ending in order with a reboot under --no-restart
// (exit 3), then started again on the same root.
class ProgramEnds : public ProgramRestart, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgramEnds, ObservedOverDtlsItUpdatesResumesAndNotifiesWithTheSameToken) {
    const bool orderly = GetParam();
    if (orderly) extra = {"--no-restart"};
    start_with_keys();
    ASSERT_TRUE(wait_post("/rd", 0)) << fw->log();
    const lwm2m_peer::Bytes token = observe();
    ASSERT_FALSE(server->notifications(token).empty());
    if (orderly) {
        ASSERT_EQ(kill(fw->pid(), SIGHUP), 0);
        ASSERT_EQ(fw->wait_exit(30s), 3) << fw->err();
    }
    // The log goes on over the restarts.
    const int early = FirmwareProcess::count(fw->log(), "Too early");
    fw.reset();  // SIGKILL, unless it has ended
    // Counted once the program is gone (an idle session is resumed before
    // each notification, so it resumed before too).
    const int64_t before = server->notifications(token).back().observe;
    const int handshakes = server->handshakes(), resumed = server->resumed_handshakes();
    const size_t from = mark();
    start();
    ASSERT_TRUE(wait_post(server->location(), from)) << fw->log();
    EXPECT_EQ(posts("/rd"), 1) << "an update, no new registration";
    // The stored times are of the clock before the restart, ahead of the new
    // one (the first run outlived a notification's 60 s): the update went out
    // at the start, not once the new clock had caught up with them.
    EXPECT_EQ(FirmwareProcess::count(fw->log(), "Too early"), early) << fw->log();
    EXPECT_GE(server->handshakes(), handshakes + 1);
    EXPECT_EQ(server->resumed_handshakes() - resumed, server->handshakes() - handshakes)
        << "the stored session resumed";
    const int64_t after = next_notification(token);
    EXPECT_GT(after, before) << fw->log();
    EXPECT_EQ(fw->err().find("AddressSanitizer"), std::string::npos) << fw->err();
}

INSTANTIATE_TEST_SUITE_P(KilledOrRebooted, ProgramEnds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Rebooted" : "Killed";
                         });

// The carrier's agent starts warm: a server URL it was moved to with
// #LWM2MSTS is the one it registers with after the restart.
TEST_F(ProgramRestart, ACarrierAgentMovedToAnotherServerRegistersThereAfterTheRestart) {
    lwm2m_peer::Options o;
    o.dtls = true;
    o.psk_identity = kIdentity;
    o.psk_key = lwm2m_peer::to_bytes(kKey);
    lwm2m_peer::Server next(o);
    ASSERT_TRUE(next.start());
    start_with_keys();
    ASSERT_TRUE(wait_post("/rd", 0)) << fw->log();
    ASSERT_TRUE(wait_registered()) << fw->log();
    const std::string url = "coaps://127.0.0.1:" + std::to_string(next.port());
    EXPECT_NE(ask("AT#LWM2MSTS=1,999,\"" + url + "\",0").find("OK"), std::string::npos);
    EXPECT_TRUE(server->wait_for([](const lwm2m_peer::Message &m) { return m.code == 4; }, 30s))
        << "the old server is left";
    // Restarted once the deregistration is stored.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         FirmwareProcess::read_file(root + "/efs/lwm2m/VZW/config/srv_cfg").find("101=5,") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < end;)
        usleep(100000);

    start();
    EXPECT_TRUE(
        next.wait_for([](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 30s))
        << fw->log();
    // The stored registration was the old server's: its one update is refused
    // (4.04), and the client registers instead of updating again and again.
    int updates = 0;
    for (const lwm2m_peer::Message &m : next.received()) updates += m.code == 2 && m.path == "/rd/1";
    EXPECT_LE(updates, 2);
}

// A UDP relay (socat) between the program and the server, for one client
// address at a time: a new program needs a new relay on the same port.
class Relay {
   public:
    Relay() {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        if (fd >= 0) close(fd);
    }
    ~Relay() { stop(); }
    int port() const { return port_; }
    bool start(int to) {
        stop();
        pid_ = spawn_program({"socat", "UDP4-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
                              "UDP4:127.0.0.1:" + std::to_string(to)},
                             SpawnIo::to_file("/dev/null"));
        return pid_ > 0;
    }
    // The link drops: the relay ends.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

   private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// The sequence number of the last "Send Notify" line of the log, -1 for none.
int64_t last_notify_seq(const std::string &log) {
    const size_t at = log.rfind("Send Notify to ");
    const size_t seq = at == std::string::npos ? at : log.find("with seq ", at);
    return seq == std::string::npos ? -1 : atoll(log.c_str() + seq + 9);
}

// Notifications made while the relay was down never reached the server; the
// restarted program goes on past their counters with the same token.
TEST_F(ProgramRestart, NotificationsMadeWhileARelayDroppedTheLinkAreCountedAfterTheRestart) {
    Relay relay;
    ASSERT_GT(relay.port(), 0);
    write_server_url(relay.port());
    ASSERT_TRUE(relay.start(server->port()));
    start();
    ASSERT_NE(
        ask("AT#LWM2MINJKEYS=1,1,\"dev1\",\"" + std::string(kIdentity) + "\",\"" + kKey + "\"").find("OK"),
        std::string::npos);
    fw.reset();
    ASSERT_TRUE(relay.start(server->port()));
    start();
    ASSERT_TRUE(wait_post("/rd", 0)) << fw->log();
    const lwm2m_peer::Bytes token = observe();
    ASSERT_FALSE(server->notifications(token).empty());

    relay.stop();
    const size_t seen = server->notifications(token).size();
    const int sends = FirmwareProcess::count(fw->log(), "Send Notify to ");
    ASSERT_TRUE(fw->wait_log_count("Send Notify to ", sends + 1, 60s)) << "a notification into the void";
    const int64_t lost = last_notify_seq(fw->log());
    EXPECT_EQ(server->notifications(token).size(), seen);
    fw.reset();

    ASSERT_TRUE(relay.start(server->port()));
    const size_t from = mark();
    start();
    ASSERT_TRUE(wait_post(server->location(), from)) << fw->log();
    EXPECT_EQ(posts("/rd"), 1) << "an update, no new registration";
    EXPECT_GT(next_notification(token), lost) << fw->log();
}

// The maker's agent, enabled from the AT port, on a plain CoAP server.
class MakerProgramRestart : public ProgramRestart {
   protected:
    MakerProgramRestart() : ProgramRestart("ZVL", false) {}
    void enable() {
        const std::string ena = ask("AT#LWM2MENA=1");
        ASSERT_NE(ena.find("OK"), std::string::npos) << ena;
    }
};

// A server URL set with #LWM2MSTS is the one the restarted program registers with.
TEST_F(MakerProgramRestart, AServerUrlSetBeforeARestartIsRegisteredWithAfterIt) {
    lwm2m_peer::Server next;
    ASSERT_TRUE(next.start());
    start();
    enable();
    ASSERT_TRUE(wait_post("/rd", 0)) << fw->log();
    ASSERT_TRUE(wait_registered()) << fw->log();
    const std::string url = "coap://127.0.0.1:" + std::to_string(next.port());
    EXPECT_NE(ask("AT#LWM2MSTS=0,999,\"" + url + "\",0").find("OK"), std::string::npos);
    EXPECT_TRUE(server->wait_for([](const lwm2m_peer::Message &m) { return m.code == 4; }, 30s))
        << "the old server is left";

    start();
    enable();
    EXPECT_TRUE(
        next.wait_for([](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 30s))
        << fw->log();
    EXPECT_NE(ask("AT#LWM2MREG=0,3").find("#LWM2MREG: 101,1,"), std::string::npos);
}

}  // namespace
