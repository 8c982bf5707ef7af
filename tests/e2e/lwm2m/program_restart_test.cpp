// The real program's LwM2M session across its own restarts: killed with
// SIGKILL (or ending with a reboot under --no-restart) while registered over
// DTLS and observed by our server, the next start on the same root updates
// its registration instead of registering, resumes the stored DTLS session and
// goes on notifying with the observation's token and a higher counter.
#include <signal.h>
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
#include "bench/tcp_host.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *kIdentity = "dev1-id";
constexpr const char *kKey = "k3y-0f-the-dev1ce";

// The carrier's agent (it enables itself at every start) of a module whose
// customization is that carrier, registering at our DTLS server.
class ProgramRestart : public ::testing::Test {
   protected:
    void SetUp() override {
        lwm2m_peer::Options o;
        o.dtls = true;
        o.psk_identity = kIdentity;
        o.psk_key = lwm2m_peer::to_bytes(kKey);
        server = std::make_unique<lwm2m_peer::Server>(o);
        ASSERT_TRUE(server->start());
        char dir[] = "/tmp/lwm2m-restart-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        top = dir;
        root = top + "/root";
        const std::string agent = root + "/efs/lwm2m/VZW";
        std::filesystem::create_directories(agent);
        std::ofstream(agent + "/lwm2m_VZW.ini") << "[GENERAL]\nAPN_CID=1\n"
                                                   "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                   "[SERVER_OBJECT]\nDM_LIFETIME=300\nDM_BINDING_MODE=U\n";
        std::ofstream(top + "/modem.ini") << "[nv]\n50107 = \"VZW\"\n";
        write_server_url(server->port());
    }
    void TearDown() override {
        fw.reset();
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
    void write_server_url(int port) {
        std::ofstream(root + "/efs/lwm2m/VZW/0_0_STS") << "0_0=coaps://127.0.0.1:" << port << "\n1_0=0\n";
    }
    // A new program on the root (the one before gets SIGKILL); extra: more arguments.
    void start(const std::vector<std::string> &extra = {}) {
        fw.reset();
        host.reset();
        at_port = tcp_free_port();
        ASSERT_GT(at_port, 0);
        std::vector<std::string> args = {"--root",       root, "--modem", top + "/modem.ini", "--time-scale",
                                         "10",           "--uart1", "tcp:127.0.0.1:" + std::to_string(at_port)};
        args.insert(args.end(), extra.begin(), extra.end());
        fw.emplace(args);
        // The log goes on over the restarts: one line more per start.
        ASSERT_TRUE(fw->wait_log_count("--VZW BOOTSTRAPPED", ++boots, 60s)) << fw->log();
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
    int at_port = 0;
    int boots = 0;
};

TEST_F(ProgramRestart, KilledWhileObservedItUpdatesResumesAndNotifiesWithTheSameToken) {
    start_with_keys();
    ASSERT_TRUE(wait_post("/rd", 0)) << fw->log();
    const lwm2m_peer::Bytes token = observe();
    ASSERT_FALSE(server->notifications(token).empty());
    const int64_t before = server->notifications(token).back().observe;
    // An idle session is resumed before a notification goes out: count from here.
    const int handshakes = server->handshakes(), resumed = server->resumed_handshakes();
    const size_t from = mark();

    start();
    ASSERT_TRUE(wait_post(server->location(), from)) << fw->log();
    EXPECT_EQ(posts("/rd"), 1) << "an update, no new registration";
    EXPECT_GE(server->handshakes(), handshakes + 1);
    EXPECT_EQ(server->resumed_handshakes() - resumed, server->handshakes() - handshakes)
        << "the stored session resumed";
    const int64_t after = next_notification(token);
    EXPECT_GT(after, before) << fw->log();
    EXPECT_EQ(fw->err().find("AddressSanitizer"), std::string::npos) << fw->err();
}

}  // namespace
