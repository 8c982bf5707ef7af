// A carrier agent in the maker's mode (3) on the booted firmware, registered
// at our LwM2M test server, driven the way a server drives its objects:
// - the default pool and the host heap flat over 1000 Start/Stop cycles of
//   the Connectivity Statistics collection (/7/0/6, /7/0/7) and over 1000
//   runs of an AT command through the AT Command object (33206), after 50
//   of each to warm up: growth at most 256 bytes and 16 KB each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/lwm2m_module_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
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
