// The LwM2M sample application on the real program: through its own handle
// it enables the maker's agent, which registers with our LwM2M server, reads
// its status and the Device object, and is refused the Server object. Stopped
// while a read is outstanding, it leaves the firmware running and answering.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

using namespace std::chrono_literals;

namespace {

std::string lwm2m_app_bytes() {
#ifdef LWM2M_APP_SO
    std::ifstream in(LWM2M_APP_SO, std::ios::binary);
#else
    std::ifstream in((std::filesystem::path(FIRMWARE_BIN).parent_path() / "sdk" / "lwm2m_app.so").string(),
                     std::ios::binary);
#endif
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of a logged "key bytes HEX" line of the event, "" when none.
std::string event_bytes(const std::string &log, int event) {
    const std::string key = "lwm2m_app: event " + std::to_string(event) + " size ";
    size_t p = log.find(key);
    if (p == std::string::npos) return "";
    size_t b = log.find("bytes ", p);
    size_t e = log.find('\n', b);
    return b == std::string::npos ? "" : log.substr(b + 6, e - b - 6);
}

TEST(Lwm2mApp, EnablesReadsAndIsStoppedWithAReadOutstanding) {
    std::string app = lwm2m_app_bytes();
    ASSERT_FALSE(app.empty()) << "LwM2M application not built";
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    char dir[] = "/tmp/lwm2m-app-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = std::string(dir) + "/root", efs = root + "/efs";
    std::filesystem::create_directories(efs + "/mod");
    std::filesystem::create_directories(efs + "/lwm2m/ZVL");
    std::ofstream(efs + "/lwm2m/ZVL/lwm2m_ZVL.ini") << "[GENERAL]\nAPN_CID=1\n"
                                                       "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                       "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n";
    std::ofstream(efs + "/lwm2m/ZVL/0_0_STS") << "0_0=coap://127.0.0.1:" << server.port() << "\n1_0=0\n";
    { std::ofstream(efs + "/mod/lwm2m.bin", std::ios::binary) << app; }
    std::ofstream(efs + "/mod/appcfg.ini") << "[lwm2m.bin]\nrun=1\ndelay=0\n";

    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw(
        {"--root", root, "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("lwm2m_app: checks done", 1, 60s)) << fw.log();
    EXPECT_TRUE(
        server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 10s));
    std::string log = fw.log();
    EXPECT_NE(log.find("lwm2m_app: init 1"), std::string::npos) << log;
    EXPECT_NE(log.find("lwm2m_app: enable 1"), std::string::npos) << log;
    // The enable answer: result 0, then the state, ack mode 0, cid 1, timeouts 5 and 5,
    // and the state's text.
    const std::string enable = event_bytes(log, 0);
    ASSERT_EQ(enable.size(), 34u) << log;
    EXPECT_EQ(enable.substr(0, 2), "00");
    EXPECT_EQ(enable.substr(4, 8), "00010505") << enable;
    // Status: result 0 and 12 bytes.
    EXPECT_EQ(event_bytes(log, 8).substr(0, 2), "00") << log;
    EXPECT_EQ(event_bytes(log, 8).size(), 24u) << log;
    // The Server object is not the applications' outside the test mode: the
    // agent refuses the read; the Device object's manufacturer lands in the
    // application's own buffer.
    EXPECT_NE(log.find("lwm2m_app: read /1/0/1 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("lwm2m_app: read /1/0/1 answered 0"), std::string::npos) << log;
    EXPECT_NE(log.find("lwm2m_app: read /1/0/1 answered "), std::string::npos) << log;
    EXPECT_NE(log.find("lwm2m_app: read /3/0/0 1"), std::string::npos) << log;
    EXPECT_NE(log.find("lwm2m_app: manufacturer \""), std::string::npos) << log;
    EXPECT_EQ(log.find("lwm2m_app: manufacturer \"\""), std::string::npos) << log;

    // Stopped while its reads keep one outstanding: the firmware goes on.
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_NE(host.ask("AT#M2MRUN=4,\"lwm2m.bin\"", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    // Each status query takes an agent tick: answers still on their way arrive meanwhile.
    for (int i = 0; i < 3; i++)
        EXPECT_NE(host.ask("AT#LWM2MSTAT", "\r\nOK\r\n").find("OK"), std::string::npos) << fw.log();
    EXPECT_TRUE(fw.running());
    EXPECT_EQ(fw.err().find("AddressSanitizer"), std::string::npos) << fw.err();
    std::filesystem::remove_all(dir);
}

}  // namespace
