// The maker's agent on the booted firmware at --time-scale 1000, against
// baselines of the same run with our LwM2M test server:
// - the median AT#LWM2MENA=1 up to the registration at the server, against
//   the median registration of lwm2m-node-lib's own client with the same
//   server (target <= 5x); the same at --time-scale 1 (no target), from a
//   second run of this program booting its own firmware;
// - the growth of the pool and the heap over 100 enable and disable cycles
//   (at most 256 bytes and 16 KB);
// - the default pool bytes the running, registered agent holds (what its
//   stop gives back), against a bare driver client registered with the same
//   server: a static client with its factory server and a Device object,
//   stepped by the benchmark on the firmware's sockets (target <= 1.5x).
//   Neither figure has a task stack: the agent's (32 KB) stays in the pool
//   after its stop, the bare client runs on the benchmark's thread. Last, as
//   it stops the agents.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench_ratio.h"
#include "bench/lwm2m_module_bench.h"
#include "bench/scratch.h"
#include "bench/spawn.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "ovra/ovra_pdp.h"

namespace {

using namespace lwm2m_bench;

constexpr int kRegistrations = 20;
constexpr int kScaleOneRegistrations = 5;
constexpr const char *kScaleOneArg = "--enable-at-scale-1";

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

// Runs a program to its end, its output into `out`, at most `limit` long:
// the times of its lines "registered <ms>" in seconds; empty when it failed.
std::vector<double> registrations_of(const std::vector<std::string> &argv, SpawnIo io, const std::string &out,
                                     std::chrono::seconds limit) {
    const pid_t pid = spawn_program(argv, io);
    if (pid < 0) return {};
    int status = -1;
    const auto end = Clock::now() + limit;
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

// The node client's registrations with the server.
std::vector<double> node_registrations(uint16_t port, int count) {
    const std::string dir = std::string(SOURCE_ROOT) + "/tests/e2e/peers/lwm2m_node";
    if (access((dir + "/node_modules/lwm2m-node-lib/package.json").c_str(), R_OK) != 0) return {};
    const std::string out = scratch_dir("lwm2m-node-client") + "/out";
    SpawnIo io = SpawnIo::to_file(out);
    io.cwd = dir;
    return registrations_of({"node", "--no-warnings", "lwm2m_node_client.js", "127.0.0.1",
                             std::to_string(port), std::to_string(count)},
                            io, out, 120s);
}

// The firmware's registrations at --time-scale 1: this program again, in
// the mode of enable_at_scale_one (one firmware per process).
std::vector<double> scale_one_registrations(int count) {
    const std::string out = scratch_dir("lwm2m-enable-scale-1") + "/out";
    SpawnIo io = SpawnIo::to_file(out);
    io.search_path = false;
    return registrations_of({"/proc/self/exe", kScaleOneArg, std::to_string(count)}, io, out, 240s);
}

// That mode: boots at --time-scale 1, then `count` enables up to the
// registration, a line "registered <ms>" each. 0 when all went through.
int enable_at_scale_one(int count) {
    Module m(1);
    bool ok = m.start() && m.disable();
    for (int i = 0; ok && i < count; i++) {
        double took = 0;
        ok = m.enable(&took) && m.disable();
        if (ok) printf("registered %.3f\n", took * 1000);
    }
    if (!ok) printf("failed: %s\n", m.why().c_str());
    fflush(stdout);
    m.stop();
    return ok ? 0 : 1;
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
    const std::vector<double> slow = scale_one_registrations(kScaleOneRegistrations);
    if (slow.size() != size_t(kScaleOneRegistrations)) return state.SkipWithError("no run at --time-scale 1");
    const double ratio = median(slow) / median(node);
    printf("%-40s %9.1f ms  baseline %8.1f ms  ratio %5.2f  (reported, no target)\n",
           "the same at --time-scale 1", median(slow) * 1e3, median(node) * 1e3, ratio);
    state.counters["scale_1_ms"] = median(slow) * 1e3;
    state.counters["scale_1_vs_node"] = ratio;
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
    // Over a disabled one, whose task and client stay (the heap's figure is
    // within its noise).
    printf("%-40s %9ld bytes of pool\n", "an enabled agent holds over a disabled", running.pool - first.pool);
    state.counters["enabled_agent_pool_bytes"] = double(running.pool - first.pool);
    report_growth(state, "over 100 enable/disable", first, last);
}
BENCHMARK(BM_PoolOverEnableDisableCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int device_handler(void *, int, int, int, int, int, void **, int *, bool *) {
    return 200;
}

// The bare driver client: a static client of the core as an agent task
// builds one, with only its factory server and a Device object, stepped
// here on the firmware's sockets with the core's default services (no agent
// behind it). registered(): its registration was acknowledged.
class BareClient {
   public:
    bool start(uint16_t port) {
        client_ = StaticClient_New(0);
        if (!client_) return false;
        StaticClientServerBlock b{};
        b.short_server_id = 101;
        snprintf(b.server_uri, sizeof b.server_uri, "coap://127.0.0.1:%u", unsigned(port));
        b.bootstrap = 3;  // no security
        b.lifetime = 30;
        b.default_pmin = 1;
        b.default_pmax = 60;
        b.disable_timeout = 86400;
        snprintf(b.binding, sizeof b.binding, "U");
        return StaticClient_SetEndPointName(client_, "bare1") == 0 &&
               StaticClient_SetCoAPListenAddressPort(client_, "0.0.0.0", 0, 0) == 0 &&
               StaticClient_SetBootstrapServerUri(client_, b.server_uri) == 0 &&
               StaticClient_Init(client_, &b) == 0 &&
               StaticClient_SetFactoryBootstrapInformation(client_, &b) == 0 &&
               StaticClient_DefineObject(client_, 3, "Device", 1, 1) == 0 &&
               StaticClient_DefineObjectResource(client_, 3, 0, "Manufacturer", 1, 0, 1, 1) == 0 &&
               StaticClient_SetObjectHandler(client_, 3, device_handler) == 0 &&
               StaticClient_CreateObjectInstance(client_, 3, 0) == 0;
    }
    void step() { StaticClient_Process(client_, 5); }
    bool registered() {
        const Lwm2mServerRecord *s = GetServerObjectByShortServerID(client_->client->core, 101);
        return s && s->state == Reg_Ok;
    }
    ~BareClient() {
        if (!client_) return;
        StaticClient_Deregister(client_);
        StaticClient_Delete(client_);
    }

   private:
    StaticClient *client_ = nullptr;
};

// PDP context 1, which the agent's stop let go, for the bare client.
bool context_up(OVRA_PDP_HANDLE *pdp) {
    static std::atomic<bool> active{false};
    active = false;
    auto events = [](OVRA_PDP_HANDLE, uint32_t ev, uint8_t cid, void *) {
        if (ev == OVRA_PDP_EV_ACTIVE && cid == 1) active = true;
    };
    if (ovra_pdp_init(pdp, events, nullptr) != 1) return false;
    ovra_pdp_activate(*pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4);
    for (const auto end = Clock::now() + 10s; !active && Clock::now() < end;) usleep(5000);
    return true;
}

void BM_PoolPerAgentAgainstBareClient(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    long agent = 0, bare = 0;
    for (auto _ : state) {
        if (!m->enable()) return state.SkipWithError(m->why().c_str());
        const Settled running = settled(*m);
        zavel_lwm2m_main_stop_agents(30000);
        const Settled stopped = settled(*m);
        agent = running.pool - stopped.pool;

        OVRA_PDP_HANDLE pdp = nullptr;
        if (!context_up(&pdp)) return state.SkipWithError("no PDP handle");
        const Lwm2mAgentServices firmware = *lwm2m_agent_services();
        const Lwm2mAgentServices defaults = lwm2m_agent_services_defaults();
        lwm2m_agent_services_install(&defaults);
        Settled base{}, held{};
        bool up = false;
        {
            base = settled(*m);
            BareClient c;
            if (c.start(m->server.port())) {
                for (const auto end = Clock::now() + 20s; !c.registered() && Clock::now() < end;) {
                    c.step();
                    usleep(1000);
                }
                up = c.registered();
                held = settled(m->server, [&] {
                    c.step();
                    m->ask("AT");
                });
            }
        }
        lwm2m_agent_services_install(&firmware);
        ovra_pdp_deinit(pdp);
        if (!up) return state.SkipWithError("the bare client did not register");
        bare = held.pool - base.pool;
    }
    const double ratio = double(agent) / double(bare);
    printf("%-40s %9ld bytes  baseline %8ld bytes  ratio %5.2f  (target <= 1.5)%s\n",
           "pool of a running agent vs bare client", agent, bare, ratio, ratio <= 1.5 ? "" : "  MISSED");
    state.counters["running_agent_pool_bytes"] = double(agent);
    state.counters["bare_client_pool_bytes"] = double(bare);
    state.counters["ratio"] = ratio;
    state.counters["ratio_max"] = 1.5;
}
BENCHMARK(BM_PoolPerAgentAgainstBareClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], kScaleOneArg) == 0) return enable_at_scale_one(atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (the_module) the_module->stop();
    delete the_module;
    fflush(stdout);
    return 0;
}
