// +IPR survives a reboot: the real firmware program with UART1 on a loopback
// tcp endpoint, rebooted through its reset line (SIGHUP re-executes it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The firmware program with UART1 on a loopback tcp endpoint.
struct Program : FirmwareProcess {
    explicit Program(int port)
        : FirmwareProcess({"--root", "@ROOT", "--time-scale", "10", "--uart1",
                           "tcp:127.0.0.1:" + std::to_string(port)}) {}
};

TEST(IprReboot, BitRateSetBeforeARebootIsTheRateAfterIt) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    Program fw(port);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    if (fw.log().find("AT module registration absent") != std::string::npos)
        GTEST_SKIP() << "the start-up does not run the AT module list yet";
    {
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("ATE0", "OK\r\n").find("OK"), std::string::npos);
        EXPECT_NE(host.ask("AT+IPR=9600", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
        EXPECT_NE(host.ask("AT+IPR?", "OK\r\n").find("+IPR: 9600"), std::string::npos);
    }
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    std::string r = host.ask("AT+IPR?", "OK\r\n");
    EXPECT_NE(r.find("+IPR: 9600"), std::string::npos) << r;
}

}  // namespace
