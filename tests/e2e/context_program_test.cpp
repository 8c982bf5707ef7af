// The real firmware program with the built-in scenario: a context that
// #SGACT has just answered for carries an FTP session at once, and a broker
// named "localhost" is found as on the host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/ftp_peers.h"
#include "tests/clients/mqtt_test_support.h"

using namespace std::chrono_literals;
using ftp_peers::PyFtpd;
using ftp_peers::TempDir;

namespace {

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

TEST(ContextProgram, FtpOpenRightAfterEachActivationConnects) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("home"));
    PyFtpd ftp("127.0.0.1", dir.file("home"));
    ASSERT_TRUE(ftp.ready());

    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log() << fw.err();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_TRUE(has(host.ask("AT+CMEE=1", "\r\nOK\r\n"), "\r\nOK\r\n"));
    const std::string open =
        "AT#FTPOPEN=\"127.0.0.1:" + std::to_string(ftp.port()) + "\",\"user\",\"secret\",1";
    for (int round = 0; round < 20 && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(round);
        std::string got = host.ask("AT#SGACT=1,1", "\r\nOK\r\n", 20s);
        ASSERT_TRUE(has(got, "#SGACT: 127.0.0.1\r\n")) << got;
        // No pause: the answer of #SGACT means the context works.
        got = host.ask(open, "\r\nOK\r\n", 30s);
        ASSERT_TRUE(has(got, "\r\nOK\r\n")) << got;
        got = host.ask("AT#FTPCLOSE", "\r\nOK\r\n", 30s);
        EXPECT_TRUE(has(got, "\r\nOK\r\n")) << got;
        got = host.ask("AT#SGACT=1,0", "\r\nOK\r\n", 20s);
        EXPECT_TRUE(has(got, "\r\nOK\r\n")) << got;
    }
}

TEST(ContextProgram, BrokerNamedLocalhostIsFoundThroughTheContextsDns) {
    mqtt_test::Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log() << fw.err();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    for (std::string line :
         {std::string("AT+CMEE=1"), std::string("AT#SGACT=1,1"), std::string("AT#MQEN=1,1"),
          "AT#MQCFG=1,\"localhost\"," + std::to_string(broker.plain) + ",1",
          std::string("AT#MQCONN=1,\"named\",\"\",\"\""), std::string("AT#MQDISC=1")}) {
        std::string got = host.ask(line, "\r\nOK\r\n", 20s);
        ASSERT_TRUE(has(got, "\r\nOK\r\n")) << line << " got: " << got;
    }
}

}  // namespace
