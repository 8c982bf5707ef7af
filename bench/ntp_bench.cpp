// SNTP exchange latency against chronyd on loopback: ovra_ntp_queryServerTime
// to its callback on a live context, against a plain Linux UDP exchange of
// the same 48 bytes with the same server in the same run (target: median at
// most 5 times the plain one). #NTP's round trip on UART1 is reported too.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "host/boot.h"
#include "ovra/ovra_ntp.h"
#include "ovra/ovra_pdp.h"
#include "platform/serial/serial.h"
#include "runtime/startup/m2m_app.h"
#include "bench/scratch.h"
#include "bench/spawn.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int _samples = 200;

struct _chrony {
    pid_t pid = -1;
    uint16_t port = 0;
    ~_chrony() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
};

uint16_t _free_udp() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

bool _start_chrony(const std::string &dir, _chrony &c) {
    c.port = _free_udp();
    std::string conf = dir + "/chrony.conf";
    std::ofstream(conf) << "port " << c.port << "\nbindaddress 127.0.0.1\nlocal stratum 10\nallow 127.0.0.1\n"
                        << "cmdport 0\npidfile " << dir << "/chronyd.pid\ndriftfile " << dir << "/drift\n";
    SpawnIo io;
    io.stderr_path = "/dev/null";
    c.pid = spawn_program({"chronyd", "-d", "-x", "-u", "root", "-f", conf}, io);
    return c.pid > 0;
}

// One plain exchange: microseconds, or -1.
double _plain(int s, const sockaddr_in &to) {
    uint8_t req[48] = {0xE3, 0, 8}, rep[128];
    for (int i = 40; i < 48; i++) req[i] = uint8_t(rand());
    auto t0 = clk::now();
    sendto(s, req, sizeof req, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0 || recv(s, rep, sizeof rep, 0) < 48) return -1;
    return std::chrono::duration<double, std::micro>(clk::now() - t0).count();
}

struct _wait {
    std::mutex m;
    std::condition_variable cv;
    int done = 0, result = 1;
    static void cb(OVRA_NTP_HANDLE, int32_t r, uint32_t, void *, void *u) {
        auto *w = static_cast<_wait *>(u);
        std::lock_guard g(w->m);
        w->result = r;
        w->done++;
        w->cv.notify_all();
    }
};

double _median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool _at(const std::string &line, const std::string &until, int timeout_ms = 5000) {
    serial_mem_port_write(1, line.data(), line.size());
    std::string got;
    auto end = clk::now() + std::chrono::milliseconds(timeout_ms);
    char buf[256];
    while (got.find(until) == std::string::npos) {
        if (clk::now() > end) return false;
        int n = serial_mem_port_read(1, buf, sizeof buf, 10);
        if (n > 0) got.append(buf, size_t(n));
    }
    return true;
}

void BM_SntpExchangeAgainstPlainUdp(benchmark::State &state) {
    std::string dir_path = scratch_dir("ntp-bench");
    char *dir = dir_path.empty() ? nullptr : dir_path.data();
    if (!dir) return state.SkipWithError("mkdtemp failed");
    _chrony chrony;
    if (!_start_chrony(dir, chrony)) return state.SkipWithError("chronyd did not start");
    HostConfig cfg;
    cfg.root = std::string(dir) + "/root";
    cfg.mem_ports = true;
    if (firmware_boot(cfg, BootHooks{}) != 0 || m2m_app_wait_main_loop(5000) != 1)
        return state.SkipWithError("boot failed");

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(chrony.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100 && _plain(s, to) < 0; i++) {
    }  // until chronyd answers

    if (!_at("AT#SGACT=1,1\r", "OK\r\n", 10000)) return state.SkipWithError("no context");
    OVRA_NTP_HANDLE h = nullptr;
    _wait w;
    uint16_t port = chrony.port;
    uint32_t timeout = 2;
    if (ovra_ntp_init(&h, _wait::cb, &w) != 1) return state.SkipWithError("init failed");
    ovra_ntp_set_cid(h, 1);
    ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, "127.0.0.1");
    ovra_ntp_setopt(h, OVRA_NTP_OPT_PORT, &port);
    ovra_ntp_setopt(h, OVRA_NTP_OPT_TIMEOUT, &timeout);

    std::vector<double> plain, api;
    for (auto _ : state) {
        for (int i = 0; i < _samples; i++) {
            double p = _plain(s, to);
            if (p >= 0) plain.push_back(p);
            auto t0 = clk::now();
            std::unique_lock lk(w.m);
            int before = w.done;
            lk.unlock();
            ovra_ntp_queryServerTime(h);
            lk.lock();
            if (!w.cv.wait_for(lk, std::chrono::seconds(10), [&] { return w.done > before; }) ||
                w.result != 0)
                continue;
            api.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        }
    }
    ovra_ntp_deinit(h);
    close(s);

    std::vector<double> at;
    std::string line = "AT#NTP=\"127.0.0.1\"," + std::to_string(chrony.port) + ",0,2\r";
    for (int i = 0; i < 20; i++) {
        auto t0 = clk::now();
        if (_at(line, "OK\r\n"))
            at.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    double mp = _median(plain), ma = _median(api), mt = _median(at);
    state.counters["plain_us"] = mp;
    state.counters["api_us"] = ma;
    state.counters["ratio"] = mp > 0 ? ma / mp : 0;
    state.counters["at_ntp_us"] = mt;
    printf(
        "sntp exchange: plain UDP median %.1f us, ovra_ntp median %.1f us, ratio %.2f (target <= 5); "
        "#NTP round trip median %.1f us (%zu/%zu/%zu samples)\n",
        mp, ma, mp > 0 ? ma / mp : 0, mt, plain.size(), api.size(), at.size());
    firmware_shutdown();
}
BENCHMARK(BM_SntpExchangeAgainstPlainUdp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
