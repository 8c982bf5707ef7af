// Throughput of a pty endpoint (serial-port layer to the host side of the pty)
// against a socat pty-to-pty relay on the same machine. Target: at least half
// of the relay's bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "at/serial/hw_asc.h"
#include "platform/serial/serial.h"
#include "bench/scratch.h"
#include "bench/spawn.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

int open_raw(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Reads exactly n bytes (or gives up after a quiet second).
bool drain(int fd, size_t n) {
    std::vector<char> buf(16384);
    while (n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        ssize_t r = read(fd, buf.data(), std::min(buf.size(), n));
        if (r <= 0) return false;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void BM_PtyEndpoint(benchmark::State &state) {
    std::string link = scratch_dir("serial_bench") + "/uart1";
    if (serial_endpoint_bind(1, ("pty:" + link).c_str()) != 0 || !HW_ASC_Init()) {
        state.SkipWithError("pty endpoint not available");
        return;
    }
    int fd = open_raw(link);
    std::string block(kBlock, 'x');
    for (auto _ : state) {
        std::thread reader([&] { drain(fd, kBlock); });
        size_t sent = 0;
        while (sent < kBlock) {
            int n = HW_ASC_Write(1, block.data() + sent,
                                 static_cast<uint16_t>(std::min<size_t>(kBlock - sent, 60000)));
            if (n <= 0)
                std::this_thread::yield();
            else
                sent += static_cast<size_t>(n);
        }
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    close(fd);
    HW_ASC_Deinit();
    serial_endpoints_close();
    unlink(link.c_str());
}
BENCHMARK(BM_PtyEndpoint)->UseRealTime()->MinTime(1.0);

void BM_SocatRelay(benchmark::State &state) {
    std::string dir = scratch_dir("serial_bench");
    std::string a = dir + "/socat_a", b = dir + "/socat_b";
    unlink(a.c_str());
    unlink(b.c_str());
    pid_t pid = spawn_program({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
    struct stat st;
    for (int i = 0; i < 200 && (lstat(a.c_str(), &st) != 0 || lstat(b.c_str(), &st) != 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int wa = open_raw(a), rb = open_raw(b);
    if (pid < 0 || wa < 0 || rb < 0) {
        state.SkipWithError("socat relay not available");
    } else {
        std::string block(kBlock, 'x');
        for (auto _ : state) {
            std::thread reader([&] { drain(rb, kBlock); });
            size_t sent = 0;
            while (sent < kBlock) {
                ssize_t n = write(wa, block.data() + sent, kBlock - sent);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            reader.join();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    }
    if (wa >= 0) close(wa);
    if (rb >= 0) close(rb);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_SocatRelay)->UseRealTime()->MinTime(1.0);

}  // namespace
