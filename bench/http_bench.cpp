// HTTP client figures on a tcp endpoint of UART1, nginx on loopback:
// #HTTPRCV of a 16 MB file with packet size 1500 against the same 16 MB pushed
// through the same endpoint in online mode (target: at least 0.8 of it), with
// curl's rate from the same server beside it (best of three rounds each); and AT#HTTPQRY to "#HTTPRING"
// for a 1 KB file against curl's time to the first byte (at most 10 times).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/scratch.h"
#include "../tests/clients/commands/nginx_peer.h"
#include "at/engine/atptask.h"
#include "host/boot.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr size_t kBig = 16u << 20;

int _free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// The host side of UART1's tcp endpoint.
struct Host {
    int fd = -1;
    std::string acc;
    bool connect_to(int port) {
        for (int i = 0; i < 500; i++) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return true;
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void send(const std::string &s) { (void)!write(fd, s.data(), s.size()); }
    // Reads until `want` has arrived; counts the bytes before it in *bytes.
    bool until(const std::string &want, std::chrono::seconds t, size_t *bytes = nullptr) {
        auto end = clk::now() + t;
        static char buf[65536];
        size_t total = 0;
        while (clk::now() < end) {
            size_t p = acc.find(want);
            if (p != std::string::npos) {
                if (bytes) *bytes = total + p;
                acc.erase(0, p + want.size());
                return true;
            }
            // Keep only a tail that may still hold the start of `want`.
            if (acc.size() > want.size()) {
                total += acc.size() - want.size();
                acc.erase(0, acc.size() - want.size());
            }
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            // The endpoint does not set TCP_NODELAY: a host that delays its
            // ACKs would hold a URC that follows an OK for 40 ms.
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            acc.append(buf, size_t(n));
        }
        return false;
    }
};

OVRA_ATP_HANDLE _h = nullptr;
std::atomic<uint16_t> _push_instance{0xFFFF};

// #PUSH: online mode; a bench thread writes the 16 MB in 1500-byte packets as
// fast as the port takes them.
void _push_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE);
    _push_instance = instance;
}

struct World {
    bool ok = false;
    int at_port = 0;
    NginxPeer nginx;
    int http_port = 0;
    Host host;
};

World *_world_ptr = nullptr;

World &_world() {
    static World *w = _world_ptr = [] {
        auto *w = new World;
        std::string tmpl_path = scratch_dir("http_bench");
        char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
        if (!tmpl) return w;
        HostConfig cfg;
        cfg.root = tmpl;
        w->at_port = _free_port();
        cfg.ports[HOST_PORT_UART1].kind = EndpointKind::tcp;
        cfg.ports[HOST_PORT_UART1].port = uint16_t(w->at_port);
        if (firmware_boot(cfg, BootHooks{}) != 0) return w;
        if (!w->host.connect_to(w->at_port)) return w;
        // Wait for the parser, then register the baseline's command.
        for (int i = 0; i < 500 && ovra_atp_get_atp_handle(&_h) != 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w->host.send("AT\r");
        if (!w->host.until("OK\r\n", std::chrono::seconds(20))) return w;
        AtpTaskGroup *g = nullptr;
        atptask_init(&g, 0, 0);
        atptask_register(_h, "#PUSH", 0, _push_cmd, nullptr, g);
        w->http_port = _free_port();
        if (!w->nginx.start(uint16_t(w->http_port), uint16_t(_free_port()))) return w;
        std::string big(kBig, '\0');
        for (size_t i = 0; i < kBig; i++) big[i] = char('a' + i % 26);
        w->nginx.write("/www/big.bin", big);
        w->nginx.write("/www/small.bin", std::string(1024, 'k'));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        w->host.send("AT#SGACT=1,1\r");
        if (!w->host.until("OK\r\n", std::chrono::seconds(10))) return w;
        for (int i = 0; i < 500; i++) {
            uint8_t *s = nullptr;
            if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &s) == 1 && s && *s == 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        w->host.send("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(w->http_port) +
                     ",0,\"\",\"\",0,120,1,1500\r");
        w->ok = w->host.until("OK\r\n", std::chrono::seconds(10));
        return w;
    }();
    return *w;
}

double _curl(const std::string &url, const char *field) {
    std::string cmd = "curl -s -o /dev/null -w '%{" + std::string(field) + "}' " + url;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    double v = 0;
    if (fscanf(p, "%lf", &v) != 1) v = 0;
    pclose(p);
    return v;
}

double _online_rate(World &w) {
    _push_instance = 0xFFFF;
    w.host.send("AT#PUSH\r");
    while (_push_instance.load() == 0xFFFF) std::this_thread::yield();
    const uint16_t inst = _push_instance.load();
    std::thread pusher([&] {
        // Packets of the size the HTTP profile uses: the same writes to the port.
        static char chunk[1500];
        std::fill(chunk, chunk + sizeof chunk, 'p');
        size_t left = kBig;
        while (left > 0) {
            // Flat out: woken the moment the port frees room.
            int room = ovra_atp_tx_room_wait(_h, inst, ovra_os_ms2ticks(100));
            if (room <= 0) continue;
            int n = ovra_atp_tx(_h, inst, chunk, int(std::min<size_t>({left, sizeof chunk, size_t(room)})));
            if (n > 0) left -= size_t(n);
        }
        ovra_atp_release(_h, inst, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
    });
    auto t0 = clk::now();
    size_t got = 0;
    bool ok = w.host.until("\r\nOK\r\n", std::chrono::seconds(120), &got);
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    pusher.join();
    return ok && got >= kBig ? double(got) / s : 0;
}

double _httprcv_rate(World &w) {
    w.host.send("AT#HTTPQRY=0,0,\"/big.bin\"\r");
    if (!w.host.until("#HTTPRING: 0,200,", std::chrono::seconds(20))) return 0;
    w.host.until("\r\n", std::chrono::seconds(5));
    w.host.send("AT#HTTPRCV=0\r");
    if (!w.host.until("\r\n<<<", std::chrono::seconds(20))) return 0;
    auto t0 = clk::now();
    size_t got = 0;
    bool ok = w.host.until("\r\nOK\r\n", std::chrono::seconds(120), &got);
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    return ok && got == kBig ? double(got) / s : 0;
}

void BM_HttpRcv16MB(benchmark::State &state) {
    World &w = _world();
    if (!w.ok) return state.SkipWithError("set-up failed");
    double online = 0, http = 0, curl = 0;
    // Best of three rounds, taken in turns, so that a busy machine hits both alike.
    for (auto _ : state) {
        for (int round = 0; round < 3; round++) {
            online = std::max(online, _online_rate(w));
            http = std::max(http, _httprcv_rate(w));
            curl = std::max(curl, _curl("http://127.0.0.1:" + std::to_string(w.http_port) + "/big.bin",
                                        "speed_download"));
        }
    }
    if (online <= 0 || http <= 0) return state.SkipWithError("a transfer failed");
    state.counters["online_MBps"] = online / 1e6;
    state.counters["httprcv_MBps"] = http / 1e6;
    state.counters["curl_MBps"] = curl / 1e6;
    state.counters["ratio_to_online"] = http / online;
    state.counters["ratio_to_online_min"] = 0.8;
    printf("HTTPRCV 16 MB: %.1f MB/s, online mode %.1f MB/s, ratio %.2f (target >= 0.8); curl %.1f MB/s\n",
           http / 1e6, online / 1e6, http / online, curl / 1e6);
}
BENCHMARK(BM_HttpRcv16MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueryToRing1KB(benchmark::State &state) {
    World &w = _world();
    if (!w.ok) return state.SkipWithError("set-up failed");
    const std::string url = "http://127.0.0.1:" + std::to_string(w.http_port) + "/small.bin";
    double worst = 0, total = 0;
    int n = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        w.host.send("AT#HTTPQRY=0,0,\"/small.bin\"\r");
        if (!w.host.until("#HTTPRING: 0,200,", std::chrono::seconds(20)))
            return state.SkipWithError("no ring");
        double s = std::chrono::duration<double>(clk::now() - t0).count();
        w.host.until("\r\n", std::chrono::seconds(5));
        total += s;
        worst = std::max(worst, s);
        n++;
    }
    double ttfb = 0;
    for (int i = 0; i < 5; i++) ttfb += _curl(url, "time_starttransfer");
    ttfb /= 5;
    state.counters["ring_ms"] = total / n * 1e3;
    state.counters["curl_ttfb_ms"] = ttfb * 1e3;
    state.counters["ratio_to_curl"] = ttfb > 0 ? total / n / ttfb : 0;
    printf(
        "AT#HTTPQRY to #HTTPRING, 1 KB: %.2f ms mean, curl first byte %.2f ms, ratio %.1f (target <= 10)\n",
        total / n * 1e3, ttfb * 1e3, ttfb > 0 ? total / n / ttfb : 0);
}
BENCHMARK(BM_QueryToRing1KB)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The firmware's tasks run on: leave without tearing them down.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete _world_ptr;  // ends nginx
    fflush(stdout);
    scratch_remove_all();
    _exit(0);
}
