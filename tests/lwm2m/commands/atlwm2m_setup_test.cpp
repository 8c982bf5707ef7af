// Start-up skip markers on the real program (a restart there exits 3 with
// --no-restart), and +ODIS, which only the "ATT" customization has.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "lwm2m/commands/atlwm2m_fixture.h"

namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TEST(SkipMarkers, WrittenRemovedAndTheChangeRestarts) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--time-scale", "10", "--no-restart", "--uart1",
                        "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    const std::string efs = fw.root() + "/efs/";
    EXPECT_NE(host.ask("AT#LWM2MSKIP?", "OK\r\n").find("#LWM2MSKIP: 0,0\r\n"), std::string::npos);
    EXPECT_NE(host.ask("AT#LWM2MSKIP=?", "OK\r\n").find("#LWM2MSKIP: (0,1),(1-FF),(0,1)\r\n"),
              std::string::npos);
    // Restart 0: markers of agents 0 and 1, no restart.
    EXPECT_NE(host.ask("AT#LWM2MSKIP=1,3,0", "OK\r\n").find("OK"), std::string::npos);
    EXPECT_TRUE(exists(efs + "lwm2m/ZVL/lwm2m_skip"));
    EXPECT_TRUE(exists(efs + "lwm2m/VZW/lwm2m_skip"));
    EXPECT_FALSE(exists(efs + "lwm2m/ATT/lwm2m_skip"));
    EXPECT_NE(host.ask("AT#LWM2MSKIP?", "OK\r\n").find("#LWM2MSKIP: 1,3\r\n"), std::string::npos);
    // "lwm2m_dont_start" counts for every agent and goes with the next change.
    { std::ofstream(efs + "lwm2m_dont_start") << ""; }
    EXPECT_NE(host.ask("AT#LWM2MSKIP?", "OK\r\n").find("#LWM2MSKIP: 1,1F\r\n"), std::string::npos);
    EXPECT_TRUE(fw.running());
    // Restart not given and a marker changed: OK, then the restart.
    EXPECT_NE(host.ask("AT#LWM2MSKIP=0,1", "OK\r\n").find("OK"), std::string::npos);
    EXPECT_EQ(fw.wait_exit(30s), 3);
    EXPECT_FALSE(exists(efs + "lwm2m/ZVL/lwm2m_skip"));
    EXPECT_TRUE(exists(efs + "lwm2m/VZW/lwm2m_skip"));
    EXPECT_FALSE(exists(efs + "lwm2m_dont_start"));
}

// The module customization as the simulated modem's NV item holds it.
// device_item: the simulated modem's stored NV item 50200, when given.
std::unique_ptr<FirmwareBench> boot_with(const std::string &customization,
                                         const std::string &device_item = "") {
    auto fw = std::make_unique<FirmwareBench>();
    const std::string scenario = fw->root() + "/scenario.ini";
    std::ofstream(scenario) << "[nv]\n50107 = \"" << customization << "\"\n";
    if (!device_item.empty()) {
        mkdir((fw->root() + "/modem").c_str(), 0755);
        mkdir((fw->root() + "/modem/nv").c_str(), 0755);
        std::ofstream(fw->root() + "/modem/nv/item_50200") << device_item;
    }
    fw->set_modem_file(scenario);
    if (!at_terminals_bind_mem() || !fw->boot() || !fw->wait_for_main_loop()) return nullptr;
    return fw;
}

TEST(Odis, OnlyTheAttCustomizationHasIt) {
    auto fw = boot_with("VZW");
    ASSERT_TRUE(fw);
    AtPort at(1);
    EXPECT_EQ(at.ask("AT+ODIS=?"), "\r\nERROR\r\n");
    EXPECT_EQ(at.ask("AT+ODIS=0,\"a\",\"b\",\"c\",\"d\""), "\r\nERROR\r\n");
}

TEST(Odis, WithoutTheCarrierAgentTheTextsGoToNvDirectly) {
    auto fw = boot_with("ATT");
    ASSERT_TRUE(fw);
    AtPort at(1);
    ASSERT_EQ(at.ask("AT+CMEE=1"), "\r\nOK\r\n");
    EXPECT_EQ(at.ask("AT+ODIS=?"), "\r\n+ODIS: (0,1),64,64,64,64\r\n\r\nOK\r\n");
    const std::string s64(64, 'x');
    // The agent of the carrier does not run: the texts are written directly.
    EXPECT_EQ(at.ask("AT+ODIS=1,\"host\",\"maker\",\"model\",\"" + s64.substr(2) + "\""), "\r\nOK\r\n");
    EXPECT_EQ(at.ask("AT+ODIS?"), "\r\n+ODIS: 0,\"\",\"\",\"\"\r\n+ODIS: 1,\"maker\",\"model\",\"" +
                                      s64.substr(2) + "\"\r\n\r\nOK\r\n");
    // Both items hold their texts: the first in 65-byte slot 1 of the identity item.
    const std::string identity = read_host_file(fw->root() + "/modem/nv/item_50155");
    const std::string device = read_host_file(fw->root() + "/modem/nv/item_50200");
    ASSERT_GE(identity.size(), 130u);
    ASSERT_GE(device.size(), 390u);
    EXPECT_EQ(identity.substr(65, 5), std::string("host\0", 5));
    EXPECT_EQ(device.substr(65, 6), std::string("maker\0", 6));
    EXPECT_EQ(device.substr(3 * 65, 6), std::string("model\0", 6));
    // 65 characters with their quotes, index 2, a missing text: refused, nothing written.
    EXPECT_EQ(at.ask("AT+ODIS=0,\"a\",\"b\",\"c\",\"" + s64 + "\""), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(at.ask("AT+ODIS=2,\"a\",\"b\",\"c\",\"d\""), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(at.ask("AT+ODIS=0,\"a\",\"b\",\"c\""), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(at.ask("AT+ODIS?"), "\r\n+ODIS: 0,\"\",\"\",\"\"\r\n+ODIS: 1,\"maker\",\"model\",\"" +
                                      s64.substr(2) + "\"\r\n\r\nOK\r\n");
}

TEST(Odis, TextsWithoutTerminatorPrintAtMost64Characters) {
    auto fw = boot_with("ATT", std::string(390, 'y'));
    ASSERT_TRUE(fw);
    AtPort at(1);
    const std::string t = "\"" + std::string(64, 'y') + "\"";
    EXPECT_EQ(at.ask("AT+ODIS?"), "\r\n+ODIS: 0," + t + "," + t + "," + t + "\r\n+ODIS: 1," + t + "," + t +
                                      "," + t + "\r\n\r\nOK\r\n");
}

}  // namespace
