// TCP throughput through a socket bound to a data call's address (the socket
// layer with its send limit and the per-call counters) against plain Linux
// sockets in the same run, both streaming both ways at once through a local
// echo server; target: at least 95 percent.
// DNS lookup latency against a local dnsmasq.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ovra/ovra_socket.h"
#include "platform/data/data.h"
#include "platform/modem/modem.h"
#include "platform/net/net.h"
#include "bench/spawn.h"

namespace {

constexpr size_t _chunk = 16384;
constexpr size_t _total = 16u << 20;  // each way

// An echo server on loopback: every connection gets its bytes back; its port.
uint16_t _echo_server() {
    static uint16_t port = [] {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(l, 16);
        socklen_t sl = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &sl);
        std::thread([l] {
            for (;;) {
                int c = accept(l, nullptr, nullptr);
                if (c < 0) continue;
                std::thread([c] {
                    std::vector<char> b(1 << 16);
                    ssize_t n;
                    while ((n = read(c, b.data(), b.size())) > 0)
                        for (ssize_t off = 0; off < n;) {
                            ssize_t w = write(c, b.data() + off, size_t(n - off));
                            if (w <= 0) break;
                            off += w;
                        }
                    close(c);
                }).detach();
            }
        }).detach();
        return ntohs(a.sin_port);
    }();
    return port;
}

void _on_event(dss_hndl_t, void *user, int ev, void *) {
    if (ev == DSS_EVT_NET_IS_CONN) static_cast<std::atomic<bool> *>(user)->store(true);
}

// A data call on cid 1 (the loopback context of the default scenario).
bool _call_up() {
    static bool up = [] {
        if (modem_start(nullptr) != 0) return false;
        dss_init(0);
        static std::atomic<bool> connected{false};
        dss_hndl_t h = dss_get_data_srvc_hndl(_on_event, &connected);
        dss_call_param_value p{};
        p.buf_val.buf_val = "internet";
        p.buf_val.len = 8;
        dss_set_data_call_param(h, DSS_CALL_INFO_APN_NAME, &p);
        if (dss_start_data_call(h) != DSS_SUCCESS) return false;
        for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return connected.load();
    }();
    return up;
}

// One transfer of _total bytes each way at once through the echo server:
// a sender thread and the receiver here. Seconds, or -1.
template <typename Send, typename Recv>
double _both_ways(Send send_fn, Recv recv_fn) {
    std::vector<char> out(_chunk, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        for (size_t sent = 0; sent < _total && !failed;) {
            int n = send_fn(out.data(), int(std::min(_chunk, _total - sent)));
            if (n > 0)
                sent += size_t(n);
            else if (n < 0)
                failed = true;
        }
    });
    std::vector<char> in(_chunk);
    for (size_t got = 0; got < _total && !failed;) {
        int n = recv_fn(in.data(), int(in.size()));
        if (n > 0)
            got += size_t(n);
        else
            failed = true;
    }
    sender.join();
    return failed ? -1 : std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double _context_run() {
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
    ovra_sockaddr_in local{};
    local.sin_family = OVRA_AF_INET;
    local.sin_addr[0] = 127;
    local.sin_addr[3] = 1;
    ovra_socket_bsd_bind(s, reinterpret_cast<ovra_sockaddr *>(&local), 16);
    ovra_sockaddr_in to = local;
    to.sin_port = htons(_echo_server());
    double secs = -1;
    if (ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&to), 16) == 0)
        secs = _both_ways(
            [s](const char *p, int n) {
                int w = ovra_socket_bsd_send(s, p, n, 0);
                return w >= 0 ? w : ovra_socket_last_error() == OVRA_SOCK_ENOBUFS ? 0 : -1;
            },
            [s](char *p, int n) { return ovra_socket_bsd_recv(s, p, n, 0); });
    ovra_socket_bsd_close(s);
    return secs;
}

double _plain_run() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(_echo_server());
    double secs = -1;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        secs = _both_ways([s](const char *p, int n) { return int(send(s, p, size_t(n), MSG_NOSIGNAL)); },
                          [s](char *p, int n) { return int(recv(s, p, size_t(n), 0)); });
    close(s);
    return secs;
}

// Context-bound socket against a plain Linux socket, both streaming both ways
// through the same echo server; the runs alternate so that the machine's load
// falls on both alike. Counters: the medians in MB/s (both directions
// counted) and their ratio (target >= 0.95).
void BM_TcpBothWaysContextVsPlain(benchmark::State &state) {
    if (!_call_up()) {
        state.SkipWithError("no data call");
        return;
    }
    std::vector<double> ctx, plain;
    for (auto _ : state) {
        const double p = _plain_run(), c = _context_run();
        if (p <= 0 || c <= 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        plain.push_back(2.0 * _total / p / 1e6);
        ctx.push_back(2.0 * _total / c / 1e6);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["plain_MBps"] = median(plain);
    state.counters["context_MBps"] = median(ctx);
    state.counters["ratio"] = median(ctx) / median(plain);
}
BENCHMARK(BM_TcpBothWaysContextVsPlain)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DnsLookupLocalDnsmasq(benchmark::State &state) {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t sl = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &sl);
    close(probe);
    uint16_t port = ntohs(a.sin_port);
    pid_t pid =
        spawn_program({"dnsmasq", "--keep-in-foreground", "--no-daemon", "--port=" + std::to_string(port),
                       "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                       "--conf-file=/dev/null", "--pid-file=", "--address=/bench.example/10.9.8.7"});
    net_dnsc_command(NET_DNSC_START);
    net_dnsc_set_port(port);
    net_dnsc_add_server_on_iface("127.0.0.1", NET_DNSC_ANY_SLOT, "rmnet_bench");
    net_dnsc_set_client_timeout(2000);
    net_dnsc_addr out{};
    out.family = NET_AF_INET;
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = net_dnsc_reshost_on_iface("bench.example", &out, "rmnet_bench") == 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) state.SkipWithError("dnsmasq did not answer");
    for (auto _ : state) {
        if (!ready) break;
        out.family = NET_AF_INET;
        if (net_dnsc_reshost_on_iface("bench.example", &out, "rmnet_bench") != 0)
            state.SkipWithError("lookup");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_DnsLookupLocalDnsmasq)->Unit(benchmark::kMicrosecond);

}  // namespace
