// The firmware program at its edge with the machine: a root in use, start-up
// failures, the ways out of a terminal, and tcp clients that come and go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"

using namespace std::chrono_literals;

namespace {

std::string tcp_ep(int port) {
    return "tcp:127.0.0.1:" + std::to_string(port);
}

int count_lines(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(HostProgram, SecondProgramOnTheSameRootIsRefused) {
    FirmwareProcess first({"--root", "@ROOT", "--time-scale", "10", "--uart1", "none"});
    ASSERT_TRUE(first.wait_log_count("Cnt M2M main [0]", 1, 30s)) << first.err();
    FirmwareProcess second({"--root", first.root(), "--uart1", "none"});
    EXPECT_EQ(second.wait_exit(20s), 1);
    EXPECT_EQ(second.err(),
              "firmware: " + first.root() + " is in use by process " + std::to_string(first.pid()) + "\n");
    EXPECT_EQ(FirmwareProcess::count(first.log(), "host: boot pid"), 1) << "the second one never booted";
    EXPECT_TRUE(first.running());
}

// A listener of the test's own that keeps a port busy.
struct BusyPort {
    int fd = -1;
    int port = -1;
    BusyPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~BusyPort() { close(fd); }
};

TEST(HostProgram, StartUpFailuresGiveTheirReasonOnOneLineAndTheirStatus) {
    BusyPort busy;
    ASSERT_GT(busy.port, 0);
    std::string dir = testing::TempDir() + "/host_program_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string bad = dir + "/bad.ini";
    { std::ofstream(bad) << "[sim]\nthis line is not a key\n"; }
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string reason;
        int status = 1;  // the platform could not be brought up
    };
    const std::vector<Case> cases = {
        {"busy second port",
         {"--uart1", tcp_ep(tcp_free_port()), "--usb0", tcp_ep(busy.port)},
         "firmware: cannot bind usb0 to " + tcp_ep(busy.port) + ": Address already in use"},
        {"address not here", {"--uart1", "tcp:192.0.2.1:5000"}, "Cannot assign requested address"},
        {"malformed scenario",
         {"--uart1", tcp_ep(tcp_free_port()), "--modem", bad},
         "firmware: the modem scenario cannot be used: " + bad + ":2: malformed line",
         2},
        {"scenario is a folder",
         {"--uart1", tcp_ep(tcp_free_port()), "--modem", dir},
         "firmware: the modem scenario cannot be used: cannot read " + dir + ": it is a directory",
         2},
        {"busy modem control", {"--modem-ctl", tcp_ep(busy.port)}, "Address already in use"},
        {"log in a missing folder", {"--log", dir + "/none/x.log"}, "No such file or directory"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--root", "@ROOT", "--no-restart"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FirmwareProcess fw(args);
        EXPECT_EQ(fw.wait_exit(30s), c.status) << c.name << ": " << fw.err();
        std::string err = fw.err();
        // Port lines may come first; the failure is the one line that names the program.
        size_t at = err.find("firmware: ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << err;
        std::string line = err.substr(at);
        EXPECT_EQ(count_lines(line), 1) << c.name << ": " << err;
        EXPECT_NE(line.find(c.reason), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find("terminate called"), std::string::npos) << c.name;
    }
    std::filesystem::remove_all(dir);
}

// The program on a terminal of the test's own (a pty as its stdin, stdout and
// stderr), as a person runs it.
class TerminalProgram {
   public:
    explicit TerminalProgram(const std::string &root) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execl(FIRMWARE_BIN, FIRMWARE_BIN, "--root", root.c_str(), "--time-scale", "10", "--no-restart",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~TerminalProgram() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }
    const std::string &screen() const { return screen_; }
    void type(const std::string &keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size());
    }
    bool wait_screen(const std::string &text, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(20);
        }
        return true;
    }
    bool raw() {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }
    termios settings() {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    // The exit status, -1 for a signal or a time-out; the terminal is read meanwhile.
    int wait_exit(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pump(20);
        }
        return -1;
    }

   private:
    void pump(int ms) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char buf[1024];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) screen_.append(buf, static_cast<size_t>(n));
        }
    }
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string screen_;
};

TEST(HostProgram, EveryWayOutOfTheTerminalRestoresItsSettings) {
    struct Case {
        const char *name;
        void (*leave)(TerminalProgram &);
    };
    const std::vector<Case> cases = {
        {"the quit key", [](TerminalProgram &t) { t.type("\x1dq"); }},
        {"SIGTERM", [](TerminalProgram &t) { kill(t.pid(), SIGTERM); }},
        {"SIGINT", [](TerminalProgram &t) { kill(t.pid(), SIGINT); }},
    };
    for (const auto &c : cases) {
        std::string root = testing::TempDir() + "/host_terminal_" + std::to_string(getpid());
        TerminalProgram t(root);
        ASSERT_TRUE(t.started()) << c.name;
        termios before = t.settings();
        ASSERT_TRUE(t.wait_screen("uart1: this terminal (Ctrl-] then q quits)\r\n", 30s))
            << c.name << t.screen();
        EXPECT_EQ(t.screen().find("uart1: "), 0u) << "the first line says how to leave: " << t.screen();
        auto booted = std::chrono::steady_clock::now() + 30s;
        while (FirmwareProcess::read_file(root + "/diag.log").find("Cnt M2M main [0]") == std::string::npos &&
               std::chrono::steady_clock::now() < booted)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(t.raw()) << c.name;
        // Ctrl-C is data for the firmware, not a way out.
        t.type("\x03\r");
        t.type("AT\r");
        ASSERT_TRUE(t.wait_screen("AT\r\r\nOK\r\n", 20s)) << c.name << t.screen();
        c.leave(t);
        EXPECT_EQ(t.wait_exit(30s), 0) << c.name << t.screen();
        termios after = t.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << c.name;
        std::string log = FirmwareProcess::read_file(root + "/diag.log");
        EXPECT_NE(log.find("host: stop"), std::string::npos) << c.name;
        std::filesystem::remove_all(root);
    }
}

TEST(HostProgram, TcpClientThatLeavesMidCommandDoesNotLeakItsAnswer) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--time-scale", "10", "--uart1", tcp_ep(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.err();
    for (int round = 0; round < 20; round++) {
        {
            TcpHost leaving;
            ASSERT_TRUE(leaving.connect_to(port, 10s));
            leaving.type("AT+CGMI\r");
        }
        TcpHost next;
        ASSERT_TRUE(next.connect_to(port, 10s));
        std::string got = next.ask("AT", "\r\nOK\r\n");
        EXPECT_NE(got.find("AT\r\r\nOK\r\n"), std::string::npos) << "round " << round << ": " << got;
        EXPECT_EQ(got.find("CGMI"), std::string::npos) << "round " << round << ": " << got;
        EXPECT_EQ(got.find("Zavel"), std::string::npos) << "round " << round << ": " << got;
    }
}

}  // namespace
