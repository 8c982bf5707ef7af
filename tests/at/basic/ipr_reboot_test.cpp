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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The firmware program with UART1 on a loopback tcp endpoint.
struct Program : FirmwareProcess {
    explicit Program(int port)
        : FirmwareProcess({"--root", "@ROOT", "--time-scale", "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)}) {}
};

// A host on the tcp endpoint of UART1.
class Host {
   public:
    bool connect_to(int port, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    ~Host() {
        if (fd_ >= 0) close(fd_);
    }
    // Sends a line and collects the answer until `want` or the time-out.
    std::string ask(const std::string &line, const std::string &want, std::chrono::milliseconds timeout = 5s) {
        std::string text = line + "\r";
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) return "";
        std::string got;
        auto end = std::chrono::steady_clock::now() + timeout;
        timeval tv{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buf[512];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

   private:
    int fd_ = -1;
};

TEST(IprReboot, BitRateSetBeforeARebootIsTheRateAfterIt) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    Program fw(port);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    if (fw.log().find("AT module registration absent") != std::string::npos)
        GTEST_SKIP() << "the start-up does not run the AT module list yet";
    {
        Host host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("ATE0", "OK\r\n").find("OK"), std::string::npos);
        EXPECT_NE(host.ask("AT+IPR=9600", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
        EXPECT_NE(host.ask("AT+IPR?", "OK\r\n").find("+IPR: 9600"), std::string::npos);
    }
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();
    Host host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    std::string r = host.ask("AT+IPR?", "OK\r\n");
    EXPECT_NE(r.find("+IPR: 9600"), std::string::npos) << r;
}

}  // namespace
