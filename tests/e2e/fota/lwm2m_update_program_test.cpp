// Updates through the LwM2M objects on the real program: our server writes
// a package URI into /5/0 (python3's http.server), executes Update, the AT
// port hears of the reboot and the program ends for it (exit 3); the next
// lives install the package at boot, and the maker's agent, enabled again
// by the update's markers, reports the outcome in /5/0/5.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../net/net_test_support.h"
#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "fota_install_fixture.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/objects/software/software_fixture.h"
#include "tools/fota_pkg/fota_pkg.h"

using namespace std::chrono_literals;

namespace {

// The maker's agent with our server as its management server.
void maker_files(const std::string &efs, uint16_t port) {
    std::filesystem::create_directories(efs + "/lwm2m/ZVL");
    std::ofstream(efs + "/lwm2m/ZVL/lwm2m_ZVL.ini") << "[GENERAL]\nAPN_CID=1\n"
                                                       "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                       "[SERVER_OBJECT]\nDM_LIFETIME=60\nDM_BINDING_MODE=U\n";
    std::ofstream(efs + "/lwm2m/ZVL/0_0_STS") << "0_0=coap://127.0.0.1:" << port << "\n1_0=0\n";
}

lwm2m_peer::Response ask(lwm2m_peer::Server &server, uint8_t method, const std::string &path,
                         const std::string &text = "") {
    return server.request(lwm2m_peer::text_request(method, path, text), 5s);
}

// One life of the program with UART1 on TCP.
struct Life {
    int port = tcp_free_port();
    FirmwareProcess fw;
    TcpHost host;
    explicit Life(const std::string &root)
        : fw({"--root", root, "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port),
              "--no-restart"}) {}
    // The maker's agent enabled from the AT port (refused until its queue
    // is there).
    bool enabled() {
        if (!host.connect_to(port, 30s)) return false;
        std::string ena;
        for (auto end = std::chrono::steady_clock::now() + 30s;
             ena.find("\r\nOK\r\n") == std::string::npos && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            ena = host.ask("AT#LWM2MENA=1", "\r\nOK\r\n", 3s);
        return ena.find("\r\nOK\r\n") != std::string::npos;
    }
};

// The resource read until it is `want`, or the time-out.
bool reads(lwm2m_peer::Server &server, const std::string &path, const std::string &want) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
        if (ask(server, 1, path).text() == want) return true;
    return false;
}

// A registration (or, with updates, one of its updates too) after message `from`.
bool registers(const lwm2m_peer::Server &server, size_t from, std::chrono::seconds limit,
               bool updates = false) {
    return server
        .wait_for(
            [updates](const lwm2m_peer::Message &m) {
                return m.code == 2 && (m.path == "/rd" || (updates && m.path.rfind("/rd/", 0) == 0));
            },
            limit, from)
        .has_value();
}

TEST(UpdateProgram, AFirmwareUpdateThroughObject5RebootsInstallsAndReportsItsResult) {
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    fota_e2e::Root root;
    const std::string efs = root.path + "/efs";
    fota_e2e::seed_items(root.path);
    maker_files(efs, server.port());
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload = fota_e2e::pattern(200000, 7);
    const std::vector<uint8_t> pkg = fota_pkg_tool::build({e});
    const std::string www = root.dir + "/www";
    std::filesystem::create_directories(www);
    std::ofstream(www + "/pkg.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(pkg.data()), long(pkg.size()));
    const uint16_t www_port = net_test::free_port();
    net_test::Peer http({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", www,
                         std::to_string(www_port)});
    ASSERT_TRUE(net_test::wait_tcp(www_port, 10s));

    {
        Life life(root.path);
        ASSERT_TRUE(life.enabled()) << life.fw.log();
        ASSERT_TRUE(registers(server, 0, 30s)) << life.fw.log();
        const std::string uri = "http://127.0.0.1:" + std::to_string(www_port) + "/pkg.bin";
        ASSERT_EQ(ask(server, 3, "/5/0/1", uri).code, 0x44);
        ASSERT_TRUE(reads(server, "/5/0/3", "2")) << ask(server, 1, "/5/0/5").text() << life.fw.log();
        ASSERT_EQ(ask(server, 2, "/5/0/2").code, 0x44);
        // The AT port hears of the reboot before it comes.
        EXPECT_NE(life.host.ask("AT", "\"FOTA REBOOT\"", 10s).find("#LWM2MINFO: \"GEN\",\"FOTA REBOOT\""),
                  std::string::npos);
        EXPECT_EQ(life.fw.wait_exit(60s), 3) << life.fw.log() << life.fw.err();
        EXPECT_TRUE(std::filesystem::exists(efs + "/FOTA_LWM2M_ZVL") ||
                    std::filesystem::exists(efs + "/FOTA_LWM2M_CAR"));
    }
    // The boot-time install, over as many lives as it takes.
    std::string out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;

    const size_t from = server.received().size();
    Life life(root.path);
    ASSERT_TRUE(life.enabled()) << life.fw.log();
    ASSERT_TRUE(registers(server, from, 60s)) << life.fw.log();
    EXPECT_EQ(ask(server, 1, "/5/0/5").text(), "1") << life.fw.log();
    EXPECT_EQ(ask(server, 1, "/5/0/3").text(), "0");
}

TEST(UpdateProgram, APackageInstalledThroughObject9IsInPlaceAndActiveAfterTheReboot) {
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    fota_e2e::Root root;
    const std::string efs = root.path + "/efs";
    maker_files(efs, server.port());
    // The maker's own customization serves /9; the host program has no TID
    // to name its client after, so the name is injected.
    std::ofstream(efs + "/lwm2m/ZVL/lwm2m_ZVL.ini", std::ios::app) << "[GENERAL]\nOPERATOR=ZAVEL\n";
    std::filesystem::create_directories(efs + "/lwm2m/ZVL/config");
    std::ofstream(efs + "/lwm2m/ZVL/config/conp1") << "urn:dev:sw-update";
    ssl_test::Pki pki(root.dir);
    ASSERT_TRUE(pki.leaf("lh", "localhost", "DNS:localhost"));
    const std::string ca = efs + software_test::kCaFile;
    std::filesystem::create_directories(std::filesystem::path(ca).parent_path());
    std::filesystem::copy_file(pki.path("ca.der"), ca);
    const std::string www = root.dir + "/www";
    std::filesystem::create_directories(www);
    ssl_test::SServer https(root.dir, {"-WWW", "-cert", pki.path("lh.pem"), "-key", pki.path("lh.key")},
                            false, www);
    ASSERT_TRUE(https.ready());
    software_test::Package package;
    const std::string base = "https://localhost:" + std::to_string(https.port()) + "/";
    package.write(www, base);
    {
        Life life(root.path);
        ASSERT_TRUE(life.enabled()) << life.fw.log();
        ASSERT_TRUE(registers(server, 0, 30s)) << life.fw.log();
        ASSERT_EQ(ask(server, 3, "/9/0/3", base + "manifest.json").code, 0x44) << life.fw.log();
        ASSERT_TRUE(reads(server, "/9/0/7", "3")) << ask(server, 1, "/9/0/9").text() << life.fw.log();
        EXPECT_EQ(ask(server, 1, "/9/0/0").text(), "demo-app");
        ASSERT_EQ(ask(server, 2, "/9/0/4").code, 0x44);
        EXPECT_EQ(life.fw.wait_exit(60s), 3) << life.fw.log() << life.fw.err();
    }
    for (const auto *v : {&package.files, &package.objects})
        for (const software_test::Package::File &f : *v)
            EXPECT_EQ(FirmwareProcess::read_file(efs + (v == &package.files ? "/mod/" : "/XML/") + f.name),
                      f.body)
                << f.name;
    EXPECT_TRUE(std::filesystem::exists(efs + "/lwm2m/ZVL/lwm2m_swmgm_success"));

    // The next life: the maker's agent comes back by itself and takes the marker.
    const size_t from = server.received().size();
    FirmwareProcess fw({"--root", root.path, "--time-scale", "10", "--uart1", "none", "--no-restart"});
    ASSERT_TRUE(registers(server, from, 60s, true)) << fw.log();
    EXPECT_FALSE(std::filesystem::exists(efs + "/lwm2m/ZVL/lwm2m_swmgm_success"));
    // What the marker told: installed, and active.
    EXPECT_EQ(ask(server, 1, "/9/0/7").text(), "4");
    EXPECT_EQ(ask(server, 1, "/9/0/9").text(), "2");
    EXPECT_EQ(ask(server, 1, "/9/0/12").text(), "1");
}

}  // namespace
