// XML-defined objects on the real program: the maker's agent serves the
// object of a definition file to our LwM2M server, and one installed while
// it runs is served from the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "tests/lwm2m/objects/dynamic/dynamic_fixture.h"

using namespace std::chrono_literals;

namespace {

std::string definition(int id) {
    return dynamic_test::object_xml(id, "1.0", dynamic_test::item(0, "RW", "Single", "Integer"));
}

class DynamicObjectsProgram : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_NE(mkdtemp(dir), nullptr);
        efs = std::string(dir) + "/root/efs";
        std::filesystem::create_directories(efs + "/lwm2m/ZVL");
        std::filesystem::create_directories(efs + "/XML");
        std::filesystem::create_directories(efs + "/lwm2m/custom");
        std::ofstream(efs + "/lwm2m/ZVL/lwm2m_ZVL.ini")
            << "[GENERAL]\nAPN_CID=1\n"
               "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
               "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n";
        std::ofstream(efs + "/lwm2m/ZVL/0_0_STS") << "0_0=coap://127.0.0.1:" << server.port() << "\n1_0=0\n";
        std::ofstream(efs + "/XML/meter.xml") << definition(33150);
        std::ofstream(efs + "/lwm2m/custom/white_listed") << "33150_0_0_0\n33151_0_0_0\n";
        port = tcp_free_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Enables the maker's agent after the boot; the object list of its
    // registration (a full one, or with `update` the update of a restored one).
    std::string enable_and_register(FirmwareProcess &fw, int boot, bool update = false) {
        EXPECT_TRUE(fw.wait_log_count("Cnt M2M main [0]", boot, 30s)) << fw.log();
        TcpHost host;
        if (!host.connect_to(port, 10s)) return "";
        const size_t from = server.received().size();
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end &&
               host.ask("AT#LWM2MENA=1", "\r\nOK\r\n").find("\r\nOK\r\n") == std::string::npos) {
        }
        auto reg = server.wait_for(
            [&](const lwm2m_peer::Message &m) {
                return m.code == 2 && (m.path == "/rd" || (update && m.path.rfind("/rd/", 0) == 0));
            },
            20s, from);
        return reg ? reg->text() : "<none>";
    }
    lwm2m_peer::Response send(uint8_t method, const std::string &path, const std::string &text = "") {
        return dynamic_test::send_text(server, method, path, text);
    }
    lwm2m_peer::Server server;
    char dir[32] = "/tmp/lwm2m-xml-XXXXXX";
    std::string efs;
    int port = 0;
};

TEST_F(DynamicObjectsProgram, ServedAtStartAndAnInstalledOneFromTheNextStart) {
    FirmwareProcess fw({"--root", std::string(dir) + "/root", "--time-scale", "10", "--uart1",
                        "tcp:127.0.0.1:" + std::to_string(port)});
    std::string objects = enable_and_register(fw, 1);
    EXPECT_NE(objects.find("</33150/0>"), std::string::npos) << objects << fw.log();
    EXPECT_EQ(objects.find("33151"), std::string::npos) << objects;
    EXPECT_EQ(send(3, "/33150/0/0", "12").code, 0x44);
    EXPECT_EQ(send(1, "/33150/0/0").text(), "12");

    // A definition installed now (as a package would) is served from the
    // next start (whose registration is the one restored).
    std::ofstream(efs + "/XML/gauge.xml") << definition(33151);
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_NE(enable_and_register(fw, 2, true), "<none>") << fw.log();
    EXPECT_EQ(send(1, "/33151/0/0").text(), "0");
    EXPECT_EQ(send(3, "/33151/0/0", "7").code, 0x44);
    EXPECT_EQ(send(1, "/33151/0/0").text(), "7");
    EXPECT_EQ(send(1, "/33150/0/0").text(), "0") << "values live in memory";
    EXPECT_TRUE(fw.running());
    EXPECT_EQ(fw.err().find("AddressSanitizer"), std::string::npos) << fw.err();
}

}  // namespace
