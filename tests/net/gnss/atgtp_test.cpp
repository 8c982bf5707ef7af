// #GTP, #GTPEN and #GTPENA typed on a port of the booted firmware, with the
// simulated engine's single-shot outcomes set through its control lines.
#include <gtest/gtest.h>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

class AtGtp : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        cmd("AT+CMEE=1\r", "OK\r\n");
    }
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 5s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
    }
    void ctl(const std::string &line) {
        std::string reply;
        modem_ctl_line(line, reply);
        ASSERT_EQ(reply, "ok") << line;
    }
    // Ten times faster: the 210 s wait of a silent engine passes in 21 s.
    FirmwareBench fw{FirmwareBench::Options{10.0}};
    AtTerminal term{1};
};

TEST_F(AtGtp, DisabledThenEnabledFixesAndErrors) {
    cmd("AT#GTPEN?\r", "#GTPEN: 0\r\n\r\nOK\r\n");
    cmd("AT#GTPENA=?\r", "#GTPENA: (0-1)\r\n\r\nOK\r\n");
    cmd("AT#GTPEN=a\r", "+CME ERROR: 3\r\n");
    cmd("AT#GTP=1\r", "ERROR\r\n");
    cmd("AT#GTP\r", "OK\r\n");
    cmd("", "#GTP: GTP_DISABLED\r\n", 10s);

    cmd("AT#GTPEN=1\r", "OK\r\n");
    for (int k = 0; k < 100 && fw.reboot_requests() == 0; ++k) term.read_all(50ms, 100ms);
    EXPECT_EQ(fw.reboot_requests(), 1);
    cmd("AT#GTPENA?\r", "#GTPENA: 1\r\n\r\nOK\r\n");

    ctl("gtp fix 0 2.5 3 4");
    cmd("AT#GTP\r", "OK\r\n");
    cmd("", "#GTP: 0.000000, 2.500000, 3.00, 4.00\r\n", 10s);
    ctl("gtp error 14");
    // The previous request's teardown may still be running: a busy answer is retried.
    std::string got;
    for (int k = 0; k < 50 && got.find("OK\r\n") == std::string::npos; ++k) {
        term.send("AT#GTP\r");
        got = term.read_all(50ms, 2s);
    }
    EXPECT_TRUE(got.find("#GTP: ERROR\r\n") != std::string::npos || term.expect("#GTP: ERROR\r\n", 10s))
        << got << term.pending();
}

TEST_F(AtGtp, BusyWhileOneRunsAndTimeOutWhenTheEngineIsSilent) {
    cmd("AT#GTPEN=1\r", "OK\r\n");
    ctl("gtp silent");
    cmd("AT#GTP\r", "OK\r\n");
    cmd("AT#GTP\r", "+CME ERROR: 3\r\n");
    cmd("", "#GTP: TIMEOUT\r\n", 120s);
}

}  // namespace
