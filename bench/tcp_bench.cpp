// AT commands per second on a tcp endpoint of the real `firmware` program with
// echo on, against the same port after ATE0 and against a pty endpoint of the
// same program, all in one run. Target: tcp with echo on at least 0.9 of ATE0.
//
// The firmware program is the first non-benchmark argument, else $FIRMWARE_BIN,
// else ./build/release/firmware:
//   build/release/bench/tcp_bench build/release/firmware
// It runs as: firmware --root <temp dir> --uart1 none --usb0 tcp:127.0.0.1:P
//             --usb1 pty --time-scale 1
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/scratch.h"
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_firmware = "./build/release/firmware";
double g_ate0_per_s = 0, g_pty_per_s = 0;

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool read_until(int fd, std::string &got, std::string_view tail, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    char buf[256];
    while (!std::string_view(got).ends_with(tail)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Sends a command until the firmware answers it (the parser may not serve the
// port yet), then lets late answers pass.
bool settle(int fd, std::string_view cmd) {
    auto until = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::string got;
        if (!write_all(fd, cmd)) return false;
        if (read_until(fd, got, "\r\nOK\r\n", std::chrono::milliseconds(300))) break;
        if (Clock::now() > until) return false;
    }
    char buf[256];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && read(fd, buf, sizeof buf) > 0) {
    }
    return true;
}

// The firmware with usb0 on tcp and usb1 on a pty, kept for the whole run.
struct Firmware {
    pid_t pid = -1;
    std::string dir, error;
    int tcp = -1, pty = -1;

    Firmware() {
        std::string d_path = scratch_dir("fwtcp");
        char *d = d_path.empty() ? nullptr : d_path.data();
        if (d == nullptr) {
            error = "mkdtemp failed";
            return;
        }
        dir = d;
        int port = free_port();
        std::string err = dir + "/stderr";
        std::vector<std::string> argv = {g_firmware,
                                         "--root",
                                         dir + "/root",
                                         "--uart1",
                                         "none",
                                         "--usb0",
                                         "tcp:127.0.0.1:" + std::to_string(port),
                                         "--usb1",
                                         "pty",
                                         "--time-scale",
                                         "1"};
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            int null = open("/dev/null", O_RDWR);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(e, 2);
            std::vector<char *> args;
            for (auto &a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        std::string path;
        for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
            std::string text = read_file(err);
            size_t at = text.find("usb1: /dev/pts/");
            size_t nl = at == std::string::npos ? at : text.find('\n', at);
            if (nl != std::string::npos) {
                path = text.substr(at + 6, nl - at - 6);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (path.empty()) {
            error = g_firmware + " reported no usb1 pty";
            return;
        }
        pty = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (pty >= 0 && tcgetattr(pty, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(pty, TCSANOW, &t);
        }
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            error = "cannot connect to usb0";
            return;
        }
        if (pty < 0 || !settle(pty, "AT\r") || !settle(tcp, "ATE1\r")) error = "no OK from the firmware";
    }
    ~Firmware() {
        if (tcp >= 0) close(tcp);
        if (pty >= 0) close(pty);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Firmware &firmware() {
    static Firmware fw;
    return fw;
}

double median_us(std::vector<double> &v) {
    if (v.empty()) return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Commands per second from the median round trip of "AT\r".
double commands_per_s(benchmark::State &state, int fd, std::string_view tail) {
    std::vector<double> us;
    std::string got;
    for (auto _ : state) {
        got.clear();
        auto t0 = Clock::now();
        if (!write_all(fd, "AT\r") || !read_until(fd, got, tail, std::chrono::seconds(2))) {
            state.SkipWithError("round trip failed or timed out");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double med = median_us(us);
    double per_s = med > 0 ? 1e6 / med : 0;
    state.counters["median_us"] = med;
    state.counters["commands_per_s"] = per_s;
    return per_s;
}

bool usable(benchmark::State &state) {
    if (firmware().error.empty()) return true;
    state.SkipWithError(firmware().error.c_str());
    for (auto _ : state) {
    }
    return false;
}

void BM_PtyEchoOn(benchmark::State &state) {
    if (!usable(state)) return;
    g_pty_per_s = commands_per_s(state, firmware().pty, "AT\r\r\nOK\r\n");
}

void BM_TcpAte0(benchmark::State &state) {
    if (!usable(state)) return;
    if (!settle(firmware().tcp, "ATE0\r")) return state.SkipWithError("ATE0 not taken");
    g_ate0_per_s = commands_per_s(state, firmware().tcp, "\r\nOK\r\n");
}

void BM_TcpEchoOn(benchmark::State &state) {
    if (!usable(state)) return;
    if (!settle(firmware().tcp, "ATE1\r")) return state.SkipWithError("ATE1 not taken");
    double per_s = commands_per_s(state, firmware().tcp, "AT\r\r\nOK\r\n");
    if (g_ate0_per_s > 0) state.counters["ratio_to_ate0"] = per_s / g_ate0_per_s;  // target >= 0.9
    if (g_pty_per_s > 0) state.counters["ratio_to_pty"] = per_s / g_pty_per_s;
}

// Registration order matters: the baselines exist before the ratios.
BENCHMARK(BM_PtyEchoOn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpAte0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpEchoOn)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    if (const char *env = getenv("FIRMWARE_BIN"); env != nullptr && *env != '\0') g_firmware = env;
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        g_firmware = argv[1];
        argc--;
        for (int i = 1; i < argc; i++) argv[i] = argv[i + 1];
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    signal(SIGPIPE, SIG_IGN);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
