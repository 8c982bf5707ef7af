// #SMSSECENA typed on a port: its forms and errors on the booted firmware, and
// the marker kept across a reboot of the real program.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "bench/firmware_process.h"
#include "bench/tcp_host.h"

using namespace std::chrono_literals;

namespace {

TEST(SmsSecEna, FormsAndErrors) {
    ASSERT_TRUE(at_terminals_bind_mem());
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    AtTerminal term(1);
    auto cmd = [&](const std::string &line, const std::string &answer) {
        ASSERT_TRUE(term.send(line + "\r"));
        EXPECT_TRUE(term.expect(answer)) << line << " got: " << term.pending();
        term.read_all(50ms, 500ms);
    };
    cmd("AT+CMEE=1", "OK\r\n");
    struct Row {
        const char *line;
        const char *answer;
    };
    const Row rows[] = {
        {"AT#SMSSECENA=?", "#SMSSECENA: (0-1)\r\n\r\nOK\r\n"},
        {"AT#SMSSECENA?", "#SMSSECENA: 1\r\n\r\nOK\r\n"},
        {"AT#SMSSECENA=0", "\r\nOK\r\n"},
        {"AT#SMSSECENA?", "#SMSSECENA: 0\r\n\r\nOK\r\n"},
        {"AT#SMSSECENA=0", "\r\nOK\r\n"},
        {"AT#SMSSECENA=2", "+CME ERROR: 3\r\n"},
        {"AT#SMSSECENA=x", "+CME ERROR: 3\r\n"},
        {"AT#SMSSECENA=1,1", "+CME ERROR: 4\r\n"},
        {"AT#SMSSECENA", "+CME ERROR: 4\r\n"},
        {"AT#SMSSECENA?", "#SMSSECENA: 0\r\n\r\nOK\r\n"},  // the errors changed nothing
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    EXPECT_TRUE(fw.file_exists("sms_sec_dis"));
    cmd("AT#SMSSECENA=1", "\r\nOK\r\n");
    EXPECT_FALSE(fw.file_exists("sms_sec_dis"));
}

TEST(SmsSecEna, DisabledSecurityStaysDisabledAfterAReboot) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw(
        {"--root", "@ROOT", "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    {
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        std::string r = host.ask("AT#SMSSECENA=0", "OK\r\n");
        EXPECT_NE(r.find("OK"), std::string::npos) << r;
    }
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    std::string r = host.ask("AT#SMSSECENA?", "OK\r\n");
    EXPECT_NE(r.find("#SMSSECENA: 0"), std::string::npos) << r;
    r = host.ask("AT#SMSSECENA=1", "OK\r\n");
    r = host.ask("AT#SMSSECENA?", "OK\r\n");
    EXPECT_NE(r.find("#SMSSECENA: 1"), std::string::npos) << r;
}

}  // namespace
