// The agents of the real program: a carrier agent of the module's
// customization registers by itself with our server, updates within its
// lifetime and deregisters when the program is stopped; the maker's agent,
// enabled over AT and refused by the server, ends in its forced exit, which
// the AT port reports.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

using namespace std::chrono_literals;

namespace {

class ProgramAgents : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        char dir[] = "/tmp/lwm2m-agents-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        top = dir;
        root = top + "/root";
    }
    void TearDown() override {
        fw.reset();
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
    // An agent's INI and its server, the peer.
    void agent_files(const std::string &carrier, const std::string &extra = "") {
        const std::string dir = root + "/efs/lwm2m/" + carrier;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/lwm2m_" + carrier + ".ini")
            << "[GENERAL]\nAPN_CID=1\n"
               "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
               "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n"
            << extra;
        std::ofstream(dir + "/0_0_STS") << "0_0=coap://127.0.0.1:" << server.port() << "\n1_0=0\n";
    }
    // The program, its customization naming the carrier ("" none), with its
    // AT port on TCP.
    void start(const std::string &customization) {
        std::ofstream modem(top + "/modem.ini");
        if (!customization.empty()) modem << "[nv]\n50107 = \"" << customization << "\"\n";
        modem.close();
        at_port = tcp_free_port();
        ASSERT_GT(at_port, 0);
        fw.emplace(std::vector<std::string>{"--root", root, "--modem", top + "/modem.ini", "--time-scale",
                                            "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(at_port)});
    }
    std::optional<lwm2m_peer::Message> wait(int code, const std::string &path, size_t from,
                                            std::chrono::milliseconds t = 30s) {
        return server.wait_for([&](const lwm2m_peer::Message &m) { return m.code == code && m.path == path; },
                               t, from);
    }

    lwm2m_peer::Server server;
    std::string top, root;
    std::optional<FirmwareProcess> fw;
    int at_port = 0;
};

TEST_F(ProgramAgents, CarrierAgentRegistersUpdatesAndDeregistersOnStop) {
    agent_files("VZW");
    start("VZW");
    auto reg = wait(2, "/rd", 0, 60s);
    ASSERT_TRUE(reg) << fw->log();
    ASSERT_FALSE(server.location().empty());
    const std::string location = server.location();
    // 30 s of lifetime are 3 s here: the update comes before they are over.
    auto update = wait(2, location, 0, 10s);
    EXPECT_TRUE(update) << fw->log();
    const size_t before = server.received().size();
    ASSERT_EQ(kill(fw->pid(), SIGTERM), 0);
    EXPECT_TRUE(wait(4, location, before, 10s)) << fw->log();
    EXPECT_EQ(fw->wait_exit(30s), 0);
    EXPECT_EQ(fw->err().find("AddressSanitizer"), std::string::npos) << fw->err();
}

TEST_F(ProgramAgents, RefusedRegistrationsOfTheMakersAgentEndInItsForcedExit) {
    server.add_rule({.method = 2,
                     .path = "/rd",
                     .code = 0x83,  // 4.03
                     .location = std::nullopt,
                     .how = lwm2m_peer::Reply::answer,
                     .times = -1});
    agent_files("ZVL", "[SERVER_OBJECT]\nDM_MAX_ATTEMPTS=2\n");
    start("");
    TcpHost uart1;
    ASSERT_TRUE(uart1.connect_to(at_port, 60s)) << fw->err();
    ASSERT_NE(uart1.ask("AT+CMEE=1", "\r\nOK\r\n", 60s).find("OK"), std::string::npos) << fw->log();
    const std::string exit = "LWM2M-ZVL:\"FORCE_EXIT\"\r\n";
    // The enable is refused until the maker's agent task waits for it.
    std::string got;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (got.find("\r\nOK\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
        got = uart1.ask("AT#LWM2MENA=1", "\r\nOK\r\n", 3s);
    ASSERT_NE(got.find("OK"), std::string::npos) << got << fw->log();
    if (got.find(exit) == std::string::npos) got += uart1.ask("", exit, 120s);
    EXPECT_NE(got.find(exit), std::string::npos) << got << fw->log();
    EXPECT_GE(server.received().size(), 2u);
    EXPECT_EQ(fw->err().find("AddressSanitizer"), std::string::npos) << fw->err();
}

}  // namespace
