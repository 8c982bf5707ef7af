// The maker's agent on the booted firmware at --time-scale 1000, against
// baselines of the same run with our LwM2M test server:
// - the median AT#LWM2MENA=1 up to the registration at the server, against
//   the median registration of lwm2m-node-lib's own client with the same
//   server (target <= 5x);
// - the default pool bytes a running (registered) agent holds, and the
//   growth of the pool and the heap over 100 enable and disable cycles (at
//   most 256 bytes and 16 KB).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench_ratio.h"
#include "bench/lwm2m_module_bench.h"
#include "bench/scratch.h"
#include "bench/spawn.h"

namespace {

using namespace lwm2m_bench;

constexpr int kRegistrations = 20;

Module *the_module = nullptr;

Module *module_up(benchmark::State &state) {
    if (!the_module) {
        the_module = new Module(1000);
        if (!the_module->start()) fprintf(stderr, "lwm2m_enable_bench: %s\n", the_module->why().c_str());
    }
    if (the_module->why().empty()) return the_module;
    state.SkipWithError(the_module->why().c_str());
    return nullptr;
}

// The node client's registrations with the server, in seconds each; empty
// when it did not run to its end.
std::vector<double> node_registrations(uint16_t port, int count) {
    const std::string dir = std::string(SOURCE_ROOT) + "/tests/e2e/peers/lwm2m_node";
    if (access((dir + "/node_modules/lwm2m-node-lib/package.json").c_str(), R_OK) != 0) return {};
    const std::string out = scratch_dir("lwm2m-node-client") + "/out";
    SpawnIo io = SpawnIo::to_file(out);
    io.cwd = dir;
    const pid_t pid = spawn_program({"node", "--no-warnings", "lwm2m_node_client.js", "127.0.0.1",
                                     std::to_string(port), std::to_string(count)},
                                    io);
    if (pid < 0) return {};
    int status = -1;
    const auto end = Clock::now() + 120s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {};
        }
        usleep(20000);
    }
    std::ifstream in(out);
    std::vector<double> seconds;
    for (std::string word; in >> word;) {
        double ms = 0;
        if (word == "registered" && in >> ms) seconds.push_back(ms / 1000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return seconds;
}

void BM_EnableToRegisteredAgainstNodeClient(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    if (!m->disable()) return state.SkipWithError(m->why().c_str());
    std::vector<double> firmware, node;
    for (auto _ : state) {
        for (int i = 0; i < kRegistrations; i++) {
            double took = 0;
            if (!m->enable(&took) || !m->disable()) return state.SkipWithError(m->why().c_str());
            firmware.push_back(took);
        }
        node = node_registrations(m->server.port(), kRegistrations);
        if (node.size() != size_t(kRegistrations))
            return state.SkipWithError("lwm2m-node-lib's client did not register (scripts/deps installs it)");
    }
    bench_report_ratio(state, "enable to registered vs node client", median(firmware), median(node), 5);
}
BENCHMARK(BM_EnableToRegisteredAgainstNodeClient)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PoolOverEnableDisableCycles(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    Settled running, first, last;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            m->server.clear_received();
            if (!m->enable()) return state.SkipWithError(m->why().c_str());
            if (i == 0) running = settled(*m);
            if (!m->disable()) return state.SkipWithError(m->why().c_str());
            if (i == 0) first = settled(*m);
        }
        last = settled(*m);
    }
    // Over a disabled one (the heap's figure is within its noise).
    printf("%-40s %9ld bytes of pool\n", "a running agent holds", running.pool - first.pool);
    state.counters["running_agent_pool_bytes"] = double(running.pool - first.pool);
    report_growth(state, "over 100 enable/disable", first, last);
}
BENCHMARK(BM_PoolOverEnableDisableCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (the_module) the_module->stop();
    delete the_module;
    fflush(stdout);
    return 0;
}
