// The real firmware program: start-up, the reset line, re-execution on a
// reboot and the exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bench/firmware_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Program = FirmwareProcess;
int count(const std::string &text, const std::string &what) {
    return FirmwareProcess::count(text, what);
}
std::string read_file(const std::string &path) {
    return FirmwareProcess::read_file(path);
}

TEST(FirmwareProgram, BootsAFreshRootAndReExecutesOnTheResetLine) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--uart1", "none"});
    std::string boot_line = "host: boot pid " + std::to_string(fw.pid());
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    EXPECT_EQ(count(fw.log(), boot_line), 1);
    for (const char *sub : {"/efs", "/partitions", "/modem"})
        EXPECT_TRUE(std::filesystem::is_directory(fw.root() + sub)) << sub;
    { std::ofstream(fw.root() + "/efs/kept.txt") << "survives"; }

    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    // Same process, a second boot with the same arguments.
    ASSERT_TRUE(fw.wait_log_count(boot_line, 2, 20s)) << fw.log() << fw.err();
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 20s)) << fw.log() << fw.err();
    EXPECT_TRUE(fw.running());
    EXPECT_EQ(count(fw.log(), "host: reboot"), 1);
    EXPECT_EQ(read_file(fw.root() + "/efs/kept.txt"), "survives");
    EXPECT_EQ(fw.out(), "") << "nothing but ports may use stdout";
}

TEST(FirmwareProgram, RebootWithNoRestartExitsWithThree) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--no-restart"});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    EXPECT_EQ(fw.wait_exit(20s), 3) << fw.log() << fw.err();
    EXPECT_EQ(count(fw.log(), "host: boot pid"), 1);
}

TEST(FirmwareProgram, BadOptionShowsUsageAndExitsWithTwo) {
    Program fw({"--root", "@ROOT", "--time-scale", "0"});
    EXPECT_EQ(fw.wait_exit(20s), 2);
    EXPECT_NE(fw.err().find("usage: firmware"), std::string::npos) << fw.err();
    EXPECT_EQ(fw.out(), "");
    EXPECT_FALSE(std::filesystem::exists(fw.root())) << "nothing is created for a bad command line";
}

TEST(FirmwareProgram, UnusableScenarioExitsWithTwo) {
    std::string dir = std::filesystem::temp_directory_path() / ("scenario-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string file = dir + "/bad.ini";
    std::ofstream(file) << "[identity]\nimei = 12\n";
    Program fw({"--root", "@ROOT", "--modem", file, "--uart1", "none", "--usb0", "pty"});
    EXPECT_EQ(fw.wait_exit(20s), 2) << fw.err();
    EXPECT_NE(fw.err().find("identity.imei"), std::string::npos) << fw.err();
    EXPECT_EQ(fw.err().find("terminate called"), std::string::npos) << fw.err();
    std::filesystem::remove_all(dir);
}

TEST(FirmwareProgram, HelpListsTheOptions) {
    Program fw({"--help"});
    EXPECT_EQ(fw.wait_exit(20s), 0);
    std::string out = fw.out();
    for (const char *opt :
         {"--root", "--uart1", "--usb0", "--modem-ctl", "--time-scale", "--no-restart", "--log"})
        EXPECT_NE(out.find(opt), std::string::npos) << opt;
}

TEST(FirmwareProgram, LogDashCopiesTheLogToStderr) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--log", "-", "--no-restart"});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(fw.err().find("m2m_app: start-up"), std::string::npos) << fw.err();
    EXPECT_EQ(fw.out(), "");
}

}  // namespace
