// The real firmware program: #NTPCFG survives a reboot, and #NTP asks chronyd
// over the context that #SGACT opened.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/chrony_peer.h"
#include "net/net_test_support.h"

using namespace std::chrono_literals;

// Stores NTP settings through an AT command on a TCP serial port, sends the firmware SIGHUP, reads
// the settings back and then queries a local chronyd. One FirmwareProcess serves both halves, so
// the port, directory and log carry over, while each half connects with its own TcpHost. The
// context is opened before the query that uses it.
TEST(NtpProgram, SettingsSurviveARebootAndChronydAnswersNtp) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    {
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("AT#NTPCFG=3,1,5,\"keys\"", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    }
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    // The log still holds the line from the first start, so only a count of 2 shows that the
    // program came up again.
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();

    uint16_t ntp_port = net_test::free_port(SOCK_DGRAM);
    ChronyPeer chrony(fw.dir(), ntp_port);
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_NE(host.ask("AT#NTPCFG?", "\r\nOK\r\n").find("#NTPCFG: 3,1\r\n"), std::string::npos);
    EXPECT_NE(host.ask("AT#NTPCFG=1", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    EXPECT_NE(host.ask("AT#SGACT=1,1", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    ASSERT_TRUE(chrony.wait_ready());
    std::string got =
        host.ask("AT#NTP=\"127.0.0.1\"," + std::to_string(ntp_port) + ",0,2", "\r\nOK\r\n", 20s);
    EXPECT_NE(got.find("#NTP: "), std::string::npos) << got;
}
