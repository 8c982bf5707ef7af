// A carrier agent in the maker's mode (3) on the booted firmware, registered
// at our LwM2M test server, driven the way a server drives its objects:
// - the default pool and the host heap flat over 1000 Start/Stop cycles of
//   the Connectivity Statistics collection (/7/0/6, /7/0/7) and over 1000
//   runs of an AT command through the AT Command object (33206), after 50
//   of each to warm up: growth at most 256 bytes and 16 KB each.
// - 100 MB of UDP each way through a socket on the agent's context (cid 1)
//   and a local echo, with a /7 collection running against the same without
//   one, alternating: the rate with it at least 0.95 of the rate without.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/lwm2m_module_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "platform/devinfo/devinfo_board.h"

namespace {

using namespace lwm2m_bench;

constexpr int kChanged = 0x44, kContent = 0x45;

Carrier *the_carrier = nullptr;

Carrier *carrier_up(benchmark::State &state) {
    if (!the_carrier) {
        the_carrier = new Carrier;
        if (!the_carrier->start()) fprintf(stderr, "lwm2m_objects_bench: %s\n", the_carrier->why().c_str());
    }
    if (the_carrier->why().empty()) return the_carrier;
    state.SkipWithError(the_carrier->why().c_str());
    return nullptr;
}

// The pool and the heap over 1000 cycles of `cycle` after 50 to warm up;
// false from a cycle skips with `what`.
void flat_over(benchmark::State &state, const char *what, const std::function<bool(Carrier &)> &cycle) {
    Carrier *c = carrier_up(state);
    if (!c) return;
    auto at_rest = [c] { return settled(c->server, [c] { c->server.ping(5s); }); };
    Settled before, after;
    for (auto _ : state) {
        for (int i = -50; i < 1000; i++) {
            if (i == 0) before = at_rest();
            if (i % 100 == 0) c->server.clear_received();
            if (!cycle(*c))
                return state.SkipWithError((std::string(what) + " failed: " + c->last_text).c_str());
        }
        after = at_rest();
    }
    report_growth(state, (std::string("over 1000 ") + what).c_str(), before, after);
}

void BM_HeapFlatOverStatisticsStartStop(benchmark::State &state) {
    flat_over(state, "/7 Start/Stop",
              [](Carrier &c) { return c.ask(2, "/7/0/6") == kChanged && c.ask(2, "/7/0/7") == kChanged; });
}
BENCHMARK(BM_HeapFlatOverStatisticsStartStop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One command through /33206/0: written, executed, and its status polled
// until it has left RUNNING; false when a step failed.
bool run_command(Carrier &c) {
    if (c.ask(3, "/33206/0/0", "AT") != kChanged || c.ask(2, "/33206/0/4") != kChanged) return false;
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        if (c.ask(1, "/33206/0/2") != kContent) return false;
        if (c.last_text != "RUNNING") return c.last_text == "IDLE";
    }
    return false;
}

void BM_HeapFlatOverAtCommandRuns(benchmark::State &state) {
    flat_over(state, "runs of 33206", run_command);
}
BENCHMARK(BM_HeapFlatOverAtCommandRuns)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A datagram echo on loopback (a plain Linux socket on its own thread) and
// its port; it runs until the process ends.
uint16_t udp_echo() {
    static const uint16_t port = [] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return uint16_t(0);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        std::thread([s] {
            char buf[2048];
            for (;;) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n > 0) sendto(s, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
            }
        }).detach();
        return ntohs(a.sin_port);
    }();
    return port;
}

void no_pdp_events(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}

// The agent's context (cid 1) up.
bool agent_context_up() {
    static OVRA_PDP_HANDLE pdp = nullptr;
    if (!pdp && ovra_pdp_init(&pdp, no_pdp_events, nullptr) != 1) return false;
    uint8_t status = 0;
    if (ovra_pdp_get_status(pdp, 1, &status) == 1 && status == 1) return true;
    if (ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4) != 1) return false;
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end)
        if (ovra_pdp_get_status(pdp, 1, &status) == 1 && status == 1)
            return true;
        else
            std::this_thread::sleep_for(5ms);
    return false;
}

constexpr size_t kUdpTotal = 100u << 20;  // each way
constexpr int kDatagram = 1024;
// Datagrams in flight: the echo's and the socket's buffers hold them all,
// so loopback drops none.
constexpr int kWindow = 32;

// kUdpTotal bytes to the echo and back through a socket on cid 1: the
// seconds, or -1. A datagram not back within 200 ms counts in *lost.
double udp_run(long *lost) {
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
    if (s < 0) return -1;
    ovra_timeval tv{0, 200000};
    ovra_sockaddr_in to{};
    to.sin_family = OVRA_AF_INET;
    to.sin_port = htons(udp_echo());
    to.sin_addr[0] = 127;
    to.sin_addr[3] = 1;
    if (ovra_socket_set_cid(s, 1) != 0 ||
        ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        ovra_socket_bsd_close(s);
        return -1;
    }
    std::vector<char> out(kDatagram, 'u'), in(2048);
    const long count = long(kUdpTotal / kDatagram);
    long sent = 0, back = 0, inflight = 0;
    const auto t0 = Clock::now();
    bool failed = false;
    while (back + *lost < count && !failed) {
        for (; inflight < kWindow && sent < count; ++sent, ++inflight)
            if (ovra_socket_bsd_send_to(s, out.data(), kDatagram, 0,
                                        reinterpret_cast<const ovra_sockaddr *>(&to), 16) != kDatagram) {
                failed = true;
                break;
            }
        if (failed) break;
        int n = ovra_socket_bsd_recv(s, in.data(), int(in.size()), 0);
        if (n == kDatagram) {
            ++back;
            --inflight;
        } else {
            *lost += inflight;  // the window is taken as gone
            inflight = 0;
        }
    }
    const double secs = seconds_since(t0);
    ovra_socket_bsd_close(s);
    return failed ? -1 : secs;
}

// After a warm-up run, runs without and with a collection alternate, taking
// turns going first, so that the machine's load falls on both alike. The
// figure is the median of the pairs' ratios (with / without, target >= 0.95);
// the rates are medians in MB/s, both directions counted. The window's Tx
// Data shows that the collection counted the transfer.
void BM_UdpOnAgentCidWithStatisticsCollection(benchmark::State &state) {
    Carrier *c = carrier_up(state);
    if (!c) return;
    if (!agent_context_up() || udp_echo() == 0) return state.SkipWithError("no context or echo");
    std::vector<double> plain, collected, ratios;
    long lost = 0;
    int64_t counted_kb = 0;
    // One collected run: Start, the transfer, the window's Tx Data, Stop.
    auto collecting = [&](double *secs) {
        if (c->ask(2, "/7/0/6") != kChanged) return false;
        *secs = udp_run(&lost);
        if (c->ask(1, "/7/0/2") == kContent) counted_kb = std::stoll(c->last_text);
        return c->ask(2, "/7/0/7") == kChanged;
    };
    for (auto _ : state) {
        long warm = 0;
        if (udp_run(&warm) <= 0) return state.SkipWithError("transfer failed");
        for (int k = 0; k < 10; ++k) {
            // Either goes first in turn.
            double p = -1, w = -1;
            if (k % 2) p = udp_run(&lost);
            if (!collecting(&w)) return state.SkipWithError("/7 Start or Stop refused");
            if (k % 2 == 0) p = udp_run(&lost);
            if (p <= 0 || w <= 0) return state.SkipWithError("transfer failed");
            if (counted_kb < int64_t(kUdpTotal / 1024 * 99 / 100))
                return state.SkipWithError(
                    ("collection counted " + std::to_string(counted_kb) + " kB").c_str());
            plain.push_back(2.0 * kUdpTotal / p / 1e6);
            collected.push_back(2.0 * kUdpTotal / w / 1e6);
            ratios.push_back(p / w);
        }
    }
    const double without = median(plain), with = median(collected), ratio = median(ratios);
    printf("%-48s %8.1f MB/s  baseline %8.1f MB/s  ratio %5.3f  (target >= 0.95)%s\n",
           "100 MB UDP on the agent's cid, /7 collecting", with, without, ratio,
           ratio >= 0.95 ? "" : "  MISSED");
    state.counters["plain_MBps"] = without;
    state.counters["collecting_MBps"] = with;
    state.counters["lost_datagrams"] = double(lost);
    state.counters["ratio"] = ratio;
    state.counters["ratio_min"] = 0.95;
}
BENCHMARK(BM_UdpOnAgentCidWithStatisticsCollection)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (the_carrier) the_carrier->stop();
    delete the_carrier;
    fflush(stdout);
    return 0;
}
