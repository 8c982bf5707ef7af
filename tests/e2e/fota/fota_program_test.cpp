// The real firmware program: a package written with AT#OTAUPW and started
// with AT#OTAUP=0 leaves state 0 in "t_fota_stat" and ends the program for
// its reboot (status 3 with --no-restart); AT#OTAUP=2 leaves 0xFF00, which the
// next start acts on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "tools/fota_pkg/fota_pkg.h"

using namespace std::chrono_literals;

namespace {

// Bytes of the state record's first copy.
std::vector<uint8_t> record(const std::string &root) {
    std::string f = FirmwareProcess::read_file(root + "/partitions/t_fota_stat.bin");
    return std::vector<uint8_t>(f.begin(), f.end());
}

uint16_t u16(const std::vector<uint8_t> &r, size_t at) {
    return r.size() > at + 1 ? uint16_t(r[at] | r[at + 1] << 8) : 0xFFFF;
}

TEST(FotaProgram, AWrittenPackageStartsAndTheProgramEndsForItsReboot) {
    char dir[] = "/tmp/fotaprog-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload.assign(200000, 0x5A);
    const std::vector<uint8_t> pkg = fota_pkg_tool::build({e});
    struct Run {
        const char *command;
        uint16_t state;
    };
    for (const Run &r : {Run{"AT#OTAUP=0,1", 0x0000}, Run{"AT#OTAUP=2", 0xFF00}}) {
        SCOPED_TRACE(r.command);
        // A root each: the next start would install the package or report.
        const std::string root = std::string(dir) + "/root" + std::to_string(r.state);
        const int port = tcp_free_port();
        ASSERT_GT(port, 0);
        FirmwareProcess fw({"--root", root, "--uart1", "tcp:127.0.0.1:" + std::to_string(port),
                            "--time-scale", "10", "--no-restart"});
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 30s)) << fw.err();
        ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
        if (r.state == 0) {
            ASSERT_NE(host.ask("AT#OTAUPW=" + std::to_string(pkg.size()), ">>>", 30s).find(">>>"),
                      std::string::npos);
            host.type(std::string(pkg.begin(), pkg.end()));
            ASSERT_NE(host.ask("", "\r\nOK\r\n", 60s).find("OK"), std::string::npos) << fw.log();
        }
        EXPECT_NE(host.ask(r.command, "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
        EXPECT_EQ(fw.wait_exit(60s), 3) << fw.log() << fw.err();
        const std::vector<uint8_t> rec = record(root);
        EXPECT_EQ(u16(rec, 0), r.state);
        EXPECT_EQ(u16(rec, 2), uint16_t(~r.state));
        if (r.state == 0) {
            EXPECT_EQ(u16(rec, 4), 1);  // verbose level
            EXPECT_EQ(u16(rec, 6), 3);  // trace speed
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(FotaProgram, APowerCutArmedInTheEnvironmentIsForOneLifeOnly) {
    char dir[] = "/tmp/fotacut-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = std::string(dir) + "/root";
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    // The fifth erase or page write would be cut: AT#OTAUP=2 makes eight.
    setenv("FW_FLASH_CUT", "5", 1);
    FirmwareProcess fw(
        {"--root", root, "--uart1", "tcp:127.0.0.1:" + std::to_string(port), "--time-scale", "10"});
    unsetenv("FW_FLASH_CUT");
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log() << fw.err();
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);  // a reboot: the program runs anew
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log() << fw.err();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 30s)) << fw.err();
    ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
    EXPECT_NE(host.ask("AT#OTAUP=2", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
    // The record written in the life after the armed one is whole: the start
    // after it reports from 0xFF00, erases the record and reboots once more.
    EXPECT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 3, 30s)) << fw.log() << fw.err();
    EXPECT_TRUE(fw.running());
    EXPECT_EQ(FirmwareProcess::count(fw.log(), "Fota state: 0xFF00"), 1) << fw.log();
    EXPECT_EQ(u16(record(root), 0), 0xFFFF);
    std::filesystem::remove_all(dir);
}

}  // namespace
