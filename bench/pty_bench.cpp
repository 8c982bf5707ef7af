// AT round trip on a pty endpoint of the real `firmware` program ("AT\r" in,
// "\r\nOK\r\n" out) against a socat pty echo of the same 3 bytes on the same
// machine. Target: firmware median at most 1.5 times the socat echo median.
//
// The firmware program is the first non-benchmark argument, else $FIRMWARE_BIN,
// else ./build/release/firmware (relative to the working directory):
//   FIRMWARE_BIN=build/h22/firmware build/h22/bench/pty_bench
//   build/h22/bench/pty_bench build/h22/firmware --benchmark_repetitions=3
// It runs as: firmware --root <temp dir> --uart1 none --usb0 pty --time-scale 1
// The socat echo is `socat -d -d pty,raw,echo=0 PIPE`: one process, one hop
// back, the least work any pty echo can do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bench/scratch.h"
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_firmware = "./build/release/firmware";
double g_socat_median_us = 0;

// A child whose stderr we scan for its pty path and then keep draining, so a
// chatty child never blocks on a full pipe.
class Child {
   public:
    explicit Child(const std::vector<std::string> &argv) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Dies with us even if we are killed before the clean-up runs.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(p[1], 2);
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(p[1]);
        if (pid_ < 0) {
            close(p[0]);
            return;
        }
        err_fd_ = p[0];
        drain_ = std::thread([this] { drain(); });
    }

    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            auto until = Clock::now() + std::chrono::seconds(3);
            int st;
            while (waitpid(pid_, &st, WNOHANG) == 0) {
                if (Clock::now() > until) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &st, 0);
                    break;
                }
                usleep(10000);
            }
        }
        if (drain_.joinable()) drain_.join();
        if (err_fd_ >= 0) close(err_fd_);
    }

    bool started() const { return pid_ > 0; }

    // First "/dev/pts/N" on a stderr line containing `marker`.
    std::string wait_pty(std::string_view marker, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(m_);
        std::string found;
        cv_.wait_for(lk, limit, [&] {
            size_t pos = 0;
            for (size_t nl; (nl = err_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
                std::string_view line(err_.data() + pos, nl - pos);
                size_t at = line.find("/dev/pts/");
                if (line.find(marker) != std::string_view::npos && at != std::string_view::npos) {
                    found = std::string(line.substr(at));
                    return true;
                }
            }
            return eof_;
        });
        return found;
    }

   private:
    void drain() {
        char buf[512];
        for (;;) {
            ssize_t n = read(err_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lk(m_);
            if (n <= 0) {
                eof_ = true;
                cv_.notify_all();
                return;
            }
            if (err_.size() < 64 * 1024) err_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
    }

    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::thread drain_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string err_;
    bool eof_ = false;
};

int open_raw(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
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

// Reads until `got` ends with `tail`; false on timeout or error.
bool read_until(int fd, std::string &got, std::string_view tail, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    char buf[256];
    while (!std::string_view(got).ends_with(tail)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Swallows whatever arrives until the line stays quiet for `quiet`.
void drain_input(int fd, std::chrono::milliseconds quiet) {
    char buf[256];
    struct pollfd pfd = {fd, POLLIN, 0};
    while (poll(&pfd, 1, static_cast<int>(quiet.count())) > 0 && read(fd, buf, sizeof buf) > 0) {
    }
}

// One child plus our raw fd on its pty; kept for the whole run, since the
// benchmark body is entered several times and a firmware boot is not free.
struct Session {
    std::unique_ptr<Child> child;
    int fd = -1;
    std::string dir;
    std::string error;

    ~Session() {
        if (fd >= 0) close(fd);
        child.reset();  // before the directory it writes into goes
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

Session &fail(Session &s, std::string why) {
    s.error = std::move(why);
    return s;
}

std::unique_ptr<Session> g_socat;
std::unique_ptr<Session> g_firmware_session;

Session &socat_session() {
    if (g_socat) return *g_socat;
    g_socat = std::make_unique<Session>();
    Session &s = *g_socat;
    s.child =
        std::make_unique<Child>(std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0", "PIPE"});
    if (!s.child->started()) return fail(s, "cannot start socat");
    std::string pty = s.child->wait_pty("PTY is", std::chrono::seconds(5));
    if (pty.empty()) return fail(s, "socat reported no pty");
    s.fd = open_raw(pty);
    if (s.fd < 0) return fail(s, "cannot open " + pty);
    return s;
}

Session &firmware_session() {
    if (g_firmware_session) return *g_firmware_session;
    g_firmware_session = std::make_unique<Session>();
    Session &s = *g_firmware_session;
    std::string dir_path = scratch_dir("fwpty");
    char *dir = dir_path.empty() ? nullptr : dir_path.data();
    if (dir == nullptr) return fail(s, "mkdtemp failed");
    s.dir = dir;
    s.child = std::make_unique<Child>(std::vector<std::string>{g_firmware, "--root", s.dir, "--uart1", "none",
                                                               "--usb0", "pty", "--time-scale", "1"});
    if (!s.child->started()) return fail(s, "cannot start " + g_firmware);
    std::string pty = s.child->wait_pty("usb0:", std::chrono::seconds(10));
    if (pty.empty()) return fail(s, g_firmware + " reported no usb0 pty");
    s.fd = open_raw(pty);
    if (s.fd < 0) return fail(s, "cannot open " + pty);
    // The parser may not serve the port yet: ask until it answers.
    auto until = Clock::now() + std::chrono::seconds(15);
    for (;;) {
        std::string got;
        if (!write_all(s.fd, "AT\r")) return fail(s, "write failed");
        if (read_until(s.fd, got, "\r\nOK\r\n", std::chrono::milliseconds(300))) break;
        if (Clock::now() > until) return fail(s, "no OK from the firmware");
    }
    // Late answers to the retries must not count in the first timed turn.
    drain_input(s.fd, std::chrono::milliseconds(100));
    return s;
}

double median_us(std::vector<double> &v) {
    if (v.empty()) return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Times round trips of `out` until `tail` is back; returns the median in us.
double round_trips(benchmark::State &state, int fd, std::string_view out, std::string_view tail) {
    std::vector<double> us;
    us.reserve(1 << 16);
    std::string got;
    for (auto _ : state) {
        got.clear();
        auto t0 = Clock::now();
        if (!write_all(fd, out) || !read_until(fd, got, tail, std::chrono::seconds(2))) {
            state.SkipWithError("round trip failed or timed out");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double med = median_us(us);
    state.counters["median_us"] = med;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
    return med;
}

void BM_SocatPtyEcho(benchmark::State &state) {
    Session &s = socat_session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    g_socat_median_us = round_trips(state, s.fd, "AT\r", "AT\r");
}

void BM_FirmwareAtRoundTrip(benchmark::State &state) {
    Session &s = firmware_session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    double med = round_trips(state, s.fd, "AT\r", "\r\nOK\r\n");
    if (g_socat_median_us > 0) {
        state.counters["socat_median_us"] = g_socat_median_us;
        state.counters["ratio_to_socat"] = med / g_socat_median_us;
        state.counters["ratio_to_socat_max"] = 1.5;
    }
}

// Registration order matters: the socat figure must exist before the ratio.
BENCHMARK(BM_SocatPtyEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirmwareAtRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
    g_firmware_session.reset();
    g_socat.reset();
    benchmark::Shutdown();
    return 0;
}
