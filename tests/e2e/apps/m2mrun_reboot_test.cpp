// #M2MRUN and #M2MARG decide what the real firmware program starts after a reboot.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "tests/runtime/appmng/app_fixture.h"

using namespace std::chrono_literals;

// Follows one application through three boots: absent at the first, started with its arguments at
// the second, and switched off by #M2MRUN=0 before the third. SIGHUP makes the program boot again
// under the same process and root, so the settings must survive on disk.
TEST(M2mRunReboot, RunFlagAndArgumentsTakeEffectAtTheNextBoot) {
    std::string app = sample_app_bytes();
    ASSERT_FALSE(app.empty()) << "sample application not built: " << sample_app_path();
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw(
        {"--root", "@ROOT", "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    std::filesystem::create_directories(fw.root() + "/efs/mod");
    { std::ofstream(fw.root() + "/efs/mod/sample.bin", std::ios::binary) << app; }

    {
        // The block closes the connection before the reboot; a new one is made afterwards.
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("AT#M2MRUN=1,\"sample.bin\"", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
        EXPECT_NE(host.ask("AT#M2MARG=\"sample.bin\",\"one\",\"two\"", "\r\nOK\r\n").find("\r\nOK\r\n"),
                  std::string::npos);
    }
    EXPECT_EQ(FirmwareProcess::count(fw.log(), "sample_app: started"), 0) << "mode 1 starts at the next boot";

    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    // The log runs on across reboots, so the counts are totals: 2 here is the second boot, and 3
    // further down is the third.
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();
    ASSERT_TRUE(fw.wait_log_count("sample_app: started with 2 arguments", 1, 20s)) << fw.log();
    EXPECT_TRUE(fw.wait_log_count("sample_app: argument 2: two", 1, 5s)) << fw.log();

    {
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("AT#M2MRUN=0", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    }
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 3, 30s)) << fw.log();
    // Ten seconds of kernel time: an application started at boot would have logged.
    std::this_thread::sleep_for(1s);
    // The single start is the one from the second boot; a start at the third would make it 2.
    EXPECT_EQ(FirmwareProcess::count(fw.log(), "sample_app: started with"), 1) << fw.log();
}
