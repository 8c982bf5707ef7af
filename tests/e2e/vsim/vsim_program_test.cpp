// The virtual SIM in the real firmware program: the restarts that the engine
// decides (they end the program with status 3 under --no-restart), and the
// test SIM OS serving the simulated modem driven over --modem-ctl.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"

using namespace std::chrono_literals;

namespace {

// Starts the firmware program on a temporary root and judges the virtual SIM by its exit status,
// log lines and stored files, plus AT and modem-control replies in the last test. Root seeds and
// reads the efs tree; it outlives each process, so a later start finds what an earlier one stored.
// _args passes --no-restart, so a restart requested by the engine appears as status 3 and the test
// makes the next start itself. The processes are declared after their Root and so are gone before
// the tree is removed.
struct Root {
    std::string dir;
    Root() {
        char t[] = "/tmp/vsim-e2e-XXXXXX";
        EXPECT_NE(mkdtemp(t), nullptr);
        dir = std::string(t) + "/root";
        std::filesystem::create_directories(dir + "/efs/firmware");
    }
    // dir is the "root" folder inside the mkdtemp directory, so the parent is what must go;
    // removing dir alone would leave an empty directory in /tmp after each test.
    ~Root() { std::filesystem::remove_all(std::filesystem::path(dir).parent_path()); }
    void put(const std::string &fs_path, const std::string &bytes) const {
        std::filesystem::path p = dir + "/efs/" + fs_path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string get(const std::string &fs_path) const {
        return FirmwareProcess::read_file(dir + "/efs/" + fs_path);
    }
    bool has(const std::string &fs_path) const { return std::filesystem::exists(dir + "/efs/" + fs_path); }
};

std::string _simos() {
    std::ifstream in(TEST_SIMOS_SO, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> _args(const Root &r, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--root", r.dir, "--no-restart", "--time-scale", "10"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Four failed starts in a row each restart the module; the fourth also marks
// the virtual SIM corrupted, after which a failure restarts nothing.
TEST(VsimProgram, FailedStartsRestartUntilTheFourthMarksCorrupted) {
    Root root;
    root.put("firmware/simos.bin", "not a loadable image");
    // Each pass is a new process on the same root, so the count can only carry over through the
    // file. It is a raw byte, not a digit: after the third start the file holds 0x03, not '3'.
    for (int boot = 1; boot <= 4; ++boot) {
        FirmwareProcess fw(_args(root));
        ASSERT_EQ(fw.wait_exit(60s), 3) << "boot " << boot << "\n" << fw.log();
        if (boot < 4) {
            EXPECT_EQ(root.get("firmware/vsim_fail_cnt"), std::string(1, char(boot))) << boot;
        }
        EXPECT_EQ(root.has("firmware/vsim_corrupted"), boot == 4) << boot;
    }
    FirmwareProcess fw(_args(root));
    // The bad image is still in place, so a main loop that gets as far as this line shows the
    // failure no longer ends the program.
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [3]", 1, 60s)) << fw.log();
    EXPECT_TRUE(fw.running());
}

TEST(VsimProgram, SelectionByteTwoIsDeletedWithARestart) {
    Root root;
    root.put("firmware/simos.bin", _simos());
    root.put("firmware/vsim", std::string(1, '\2'));
    {
        FirmwareProcess fw(_args(root));
        ASSERT_EQ(fw.wait_exit(60s), 3) << fw.log();
    }
    EXPECT_FALSE(root.has("firmware/vsim"));
    FirmwareProcess fw(_args(root));
    ASSERT_TRUE(fw.wait_log_count("test_simos: started", 1, 60s)) << fw.log();
    // The first start left no selection file, so this one was written anew. The length is spelled
    // out because a plain "\0" literal would convert to an empty string.
    EXPECT_EQ(root.get("firmware/vsim"), std::string(1, '\0'));
}

TEST(VsimProgram, TestSimOsServesTheModem) {
    Root root;
    root.put("firmware/simos.bin", _simos());
    root.put("SimOs/state", "x");
    root.put("firmware/vsim_perso", "00112233");
    const int uart = tcp_free_port(), ctl = tcp_free_port();
    ASSERT_GT(uart, 0);
    ASSERT_GT(ctl, 0);
    FirmwareProcess fw(_args(root, {"--uart1", "tcp:127.0.0.1:" + std::to_string(uart), "--modem-ctl",
                                    "tcp:127.0.0.1:" + std::to_string(ctl)}));
    TcpHost host, control;
    ASSERT_TRUE(host.connect_to(uart, 30s)) << fw.err();
    ASSERT_TRUE(control.connect_to(ctl, 30s)) << fw.err();
    ASSERT_TRUE(fw.wait_log_count("test_simos: started", 1, 30s)) << fw.log();
    std::string stat;
    // The start line in the log may come before the engine reports state 2, so the status is asked
    // up to 50 times, 100 ms apart, before the full answer is checked.
    for (int i = 0; i < 50 && stat.find("#VSIMSTAT: 2,") == std::string::npos; ++i) {
        stat = host.ask("AT#VSIMSTAT", "OK\r\n");
        if (stat.find("#VSIMSTAT: 2,") == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(stat.find("#VSIMSTAT: 2,0,1,0"), std::string::npos) << stat;
    EXPECT_NE(control.ask("simsel virtual persist", "\n", 30s).find("ok"), std::string::npos);
    // Waiting for the modem to read the IMSI keeps the AT+CIMI below from racing the switch to the
    // virtual SIM.
    ASSERT_TRUE(fw.wait_log_count("remote SIM IMSI 001019876543210", 1, 30s)) << fw.log();
    EXPECT_NE(host.ask("AT+CIMI", "OK\r\n").find("001019876543210"), std::string::npos);
    EXPECT_NE(control.ask("rsim apdu 00A40004022FE2", "\n", 10s).find("6108"), std::string::npos);
}

}  // namespace
