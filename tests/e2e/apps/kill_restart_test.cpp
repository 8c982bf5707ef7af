// Killed at any moment while it rewrites its state, the real firmware program
// finds every state file whole at the next start on the same root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "tests/runtime/appmng/app_fixture.h"

using namespace std::chrono_literals;

namespace {

// The application list holds the one application with its run flag and one of
// the two argument lists written.
void expect_app_list_whole(const std::string &text, int kill) {
    EXPECT_NE(text.find("[sample.bin]\nrun=1\n"), std::string::npos) << "kill " << kill << ": " << text;
    bool args =
        text.find("args=a,one,\n") != std::string::npos || text.find("args=b,two,\n") != std::string::npos;
    EXPECT_TRUE(args) << "kill " << kill << ": " << text;
}

void expect_contexts_whole(const std::string &text, int kill) {
    EXPECT_TRUE(text.find("apn1") != std::string::npos || text.find("apn2") != std::string::npos)
        << "kill " << kill << ": " << text;
}

TEST(KillRestart, StateFilesAreWholeAfterKillsWhileTheyAreWritten) {
    std::string app = sample_app_bytes();
    ASSERT_FALSE(app.empty()) << "sample application not built: " << sample_app_path();
    char dir[] = "/tmp/killrestart-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string root = std::string(dir) + "/root";
    std::filesystem::create_directories(root + "/efs/mod");
    { std::ofstream(root + "/efs/mod/sample.bin", std::ios::binary) << app; }
    const std::string app_list = root + "/efs/mod/appcfg.ini", contexts = root + "/modem/pdp_contexts";

    std::mt19937 rng(static_cast<unsigned>(getpid()));
    std::string first_list, first_contexts;
    // More by hand: KILL_RESTART_KILLS=500.
    const char *more = getenv("KILL_RESTART_KILLS");
    const int kills = more != nullptr && atoi(more) > 0 ? atoi(more) : 30;
    for (int kill = 0; kill <= kills; kill++) {
        const int port = tcp_free_port();
        ASSERT_GT(port, 0);
        // The destructor kills the program with SIGKILL, at whatever it is doing.
        FirmwareProcess fw(
            {"--root", root, "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 60s)) << fw.err();
        // The port listens before the parser runs; a fresh root's first boot
        // writes every profile file, which takes seconds on a loaded machine.
        ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
        if (kill > 0) {
            // What the last program wrote before its kill is all there.
            expect_app_list_whole(FirmwareProcess::read_file(app_list), kill);
            expect_contexts_whole(FirmwareProcess::read_file(contexts), kill);
        }
        if (kill == kills) {
            // The last boot runs under the whole suite's load: give its answer time.
            std::string answer = host.ask("AT+CGDCONT?", "\r\nOK\r\n", 30s);
            EXPECT_NE(answer.find("+CGDCONT: 1,\"IP\",\"apn"), std::string::npos) << answer << fw.err();
            break;
        }
        // Both files exist before the first kill, so each later check has something to find;
        // the answers get the time a boot under the whole suite's load needs.
        ASSERT_NE(host.ask("AT#M2MRUN=1,\"sample.bin\"", "\r\nOK\r\n", 30s).find("\r\nOK\r\n"),
                  std::string::npos)
            << fw.log();
        ASSERT_NE(host.ask("AT#M2MARG=\"sample.bin\",\"a\",\"one\"", "\r\nOK\r\n", 30s).find("\r\nOK\r\n"),
                  std::string::npos);
        ASSERT_NE(host.ask("AT+CGDCONT=1,\"IP\",\"apn1\"", "\r\nOK\r\n", 30s).find("\r\nOK\r\n"),
                  std::string::npos);
        if (kill == 0) {
            first_list = FirmwareProcess::read_file(app_list);
            first_contexts = FirmwareProcess::read_file(contexts);
        }
        // Writes without waiting for their answers, so that the kill lands in one.
        for (int i = 0; i < 40; i++) {
            bool b = i % 2 != 0;
            host.type(std::string("AT#M2MARG=\"sample.bin\",") + (b ? "\"b\",\"two\"" : "\"a\",\"one\"") +
                      "\r");
            host.type(std::string("AT#M2MRUN=1,\"sample.bin\"\r"));
            host.type(std::string("AT+CGDCONT=1,\"IP\",\"") + (b ? "apn2" : "apn1") + "\"\r");
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng)));
    }
    expect_app_list_whole(first_list, 0);
    expect_contexts_whole(first_contexts, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
