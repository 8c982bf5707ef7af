// TCP throughput through a socket bound to a data call's address (the socket
// layer with its send limit and the per-call counters) against plain Linux
// sockets in the same run, to a local sink; target: at least 90 percent.
// DNS lookup latency against a local dnsmasq.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ovra/ovra_socket.h"
#include "platform/data/data.h"
#include "platform/modem/modem.h"
#include "platform/net/net.h"

namespace {

constexpr size_t _CHUNK = 16384;
constexpr size_t _TOTAL = 64u << 20;

// A sink on loopback that reads and drops everything; its port.
uint16_t _sink() {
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
                    while (read(c, b.data(), b.size()) > 0) {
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

void BM_TcpThroughContextSocket(benchmark::State &state) {
    if (!_call_up()) {
        state.SkipWithError("no data call");
        return;
    }
    std::vector<char> buf(_CHUNK, 'x');
    for (auto _ : state) {
        int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
        ovra_sockaddr_in local{};
        local.sin_family = OVRA_AF_INET;
        local.sin_addr[0] = 127;
        local.sin_addr[3] = 1;
        ovra_socket_bsd_bind(s, reinterpret_cast<ovra_sockaddr *>(&local), 16);
        ovra_sockaddr_in to = local;
        to.sin_port = htons(_sink());
        if (ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&to), 16) != 0) {
            state.SkipWithError("connect");
            return;
        }
        size_t sent = 0;
        while (sent < _TOTAL) {
            int n = ovra_socket_bsd_send(s, buf.data(), int(buf.size()), 0);
            if (n > 0)
                sent += size_t(n);
            else if (ovra_socket_last_error() != OVRA_SOCK_ENOBUFS)
                break;
        }
        ovra_socket_bsd_close(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(_TOTAL));
}
BENCHMARK(BM_TcpThroughContextSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpPlainLinux(benchmark::State &state) {
    std::vector<char> buf(_CHUNK, 'x');
    for (auto _ : state) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(_sink());
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            state.SkipWithError("connect");
            return;
        }
        size_t sent = 0;
        while (sent < _TOTAL) {
            ssize_t n = send(s, buf.data(), buf.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        close(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(_TOTAL));
}
BENCHMARK(BM_TcpPlainLinux)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    pid_t pid = fork();
    if (pid == 0) {
        std::string p = "--port=" + std::to_string(port);
        execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-daemon", p.c_str(), "--listen-address=127.0.0.1",
               "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=",
               "--address=/bench.example/10.9.8.7", nullptr);
        _exit(127);
    }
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
        if (net_dnsc_reshost_on_iface("bench.example", &out, "rmnet_bench") != 0) state.SkipWithError("lookup");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_DnsLookupLocalDnsmasq)->Unit(benchmark::kMicrosecond);

}  // namespace
