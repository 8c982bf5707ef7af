// The maker's agent on the booted firmware at --time-scale 50 (a 10 ms agent
// tick), registered at our LwM2M test server, against baselines of the same
// run on the same port:
// - the median AT#LWM2MSTAT and AT#LWM2MR=0,3,0,0,0 round trips against one
//   tick plus 4 times the median "AT" (target <= 1 each);
// - an application's get_stat up to its event against one tick plus 3 times
//   a request manager's own (family 0) round trip (target <= 1);
// - the default pool flat over 10000 commands (growth at most 256 bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "bench/bench_ratio.h"
#include "bench/lwm2m_module_bench.h"
#include "bench/rm_client.h"
#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/agent/spine/app_events.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_rm.h"

namespace {

using namespace lwm2m_bench;

constexpr double kScale = 50;
constexpr int kRounds = 200;

Module *the_module = nullptr;

// Booted once for every figure; stopped at the end of main.
Module *module_up(benchmark::State &state) {
    if (!the_module) {
        the_module = new Module(kScale);
        if (!the_module->start()) fprintf(stderr, "lwm2m_at_bench: %s\n", the_module->why().c_str());
    }
    if (the_module->why().empty()) return the_module;
    state.SkipWithError(the_module->why().c_str());
    return nullptr;
}

double tick() {
    return zavel_lwm2m_main_tick_ms() / 1000.0 / kScale;
}

void BM_AgentCommandsAgainstAt(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    std::vector<double> at, stat, read;
    for (auto _ : state) {
        // In turns, so that the load of the machine falls on all three alike.
        for (int i = 0; i < kRounds; i++) {
            at.push_back(m->timed("AT"));
            stat.push_back(m->timed("AT#LWM2MSTAT"));
            read.push_back(m->timed("AT#LWM2MR=0,3,0,0,0"));
            if (at.back() == 0 || stat.back() == 0 || read.back() == 0)
                return state.SkipWithError(("no OK: " + m->last()).c_str());
        }
    }
    const double base = tick() + 4 * median(at);
    bench_report_ratio(state, "AT#LWM2MSTAT vs tick + 4 AT", median(stat), base, 1);
    const double stat_ratio = median(stat) / base, read_ratio = median(read) / base;
    state.counters["ratio"] = stat_ratio;
    state.counters["ratio_read"] = read_ratio;
    state.counters["ratio_read_max"] = 1;
    printf("%-40s %9.1f ns  baseline %8.1f ns  ratio %5.2f  (target <= 1)%s\n", "AT#LWM2MR=0,3,0,0,0 vs tick + 4 AT",
           median(read) * 1e9, base * 1e9, read_ratio, read_ratio <= 1 ? "" : "  MISSED");
}
BENCHMARK(BM_AgentCommandsAgainstAt)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An application's side: its client of the request manager and the events
// of its LwM2M handle.
struct App {
    std::mutex mutex;
    std::condition_variable changed;
    int stats = 0;
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, deliver, this};
    ovra_rm_client *client = nullptr;
    uintptr_t id = 0;

    static int deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_LWM2M ||
            rec->size != sizeof(ovra_lwm2m_rm_msg))
            return 0;
        if (static_cast<const ovra_lwm2m_rm_msg *>(rec->body)->event != OVRA_LWM2M_GET_STAT_RES) return 0;
        std::lock_guard<std::mutex> g(app->mutex);
        app->stats++;
        app->changed.notify_all();
        return 0;
    }
    static void callback(void *, uint32_t, uint16_t, void *, void *) {}

    bool open() {
        if (!(client = rm_test_register(&ctx))) return false;
        ovra_rm_response resp{};
        if (rm_test_call(client, &ctx, OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_INIT,
                         {reinterpret_cast<uintptr_t>(callback), 0}, resp) != OVRA_RM_OK ||
            resp.result != 1)
            return false;
        id = resp.out[0];
        return true;
    }
    // Seconds from the call to its event; 0 when it did not come.
    double get_stat() {
        std::unique_lock<std::mutex> lock(mutex);
        const int before = stats;
        const auto t0 = Clock::now();
        lock.unlock();
        ovra_rm_response resp{};
        if (rm_test_call(client, &ctx, OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_GET_STAT, {id}, resp) != OVRA_RM_OK ||
            resp.result != 1)
            return 0;
        lock.lock();
        if (!changed.wait_for(lock, 5s, [&] { return stats > before; })) return 0;
        return seconds_since(t0);
    }
    // Seconds of one request of family 0 (an id added to the client).
    double family0() {
        const auto t0 = Clock::now();
        ovra_rm_response resp{};
        if (rm_test_call(client, &ctx, OVRA_RM_FAM_RM, OVRA_RM_SUB_ADD_ID, {0x4242}, resp) != OVRA_RM_OK) return 0;
        return seconds_since(t0);
    }
};

void BM_AppGetStatAgainstFamily0(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    App app;
    if (!app.open()) return state.SkipWithError("application's handle not opened");
    std::vector<double> stat, fam0;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; i++) {
            stat.push_back(app.get_stat());
            fam0.push_back(app.family0());
            if (stat.back() == 0 || fam0.back() == 0) return state.SkipWithError("no get_stat event");
        }
    }
    ovra_rm_response resp{};
    rm_test_call(app.client, &app.ctx, OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_DEINIT, {app.id}, resp);
    ovra_rm_client_release(app.client);
    bench_report_ratio(state, "app get_stat vs tick + 3 family 0", median(stat), tick() + 3 * median(fam0), 1);
}
BENCHMARK(BM_AppGetStatAgainstFamily0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The least of a few readings: an answer being built is not a leak.
long settled_pool(Module &m) {
    long least = pool_used();
    for (int i = 0; i < 20; i++) {
        m.ask("AT");
        least = std::min(least, pool_used());
    }
    return least;
}

void BM_PoolFlatOver10000Commands(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    long before = 0, after = 0;
    for (auto _ : state) {
        before = settled_pool(*m);
        for (int i = 0; i < 10000; i++)
            if (!m->ask_ok(i % 2 ? "AT#LWM2MSTAT" : "AT#LWM2MR=0,3,0,0,0"))
                return state.SkipWithError(("no OK: " + m->last()).c_str());
        after = settled_pool(*m);
    }
    const long growth = after - before;
    printf("%-40s %9ld bytes  (target <= 256)%s\n", "pool growth over 10000 commands", growth,
           growth <= 256 ? "" : "  MISSED");
    state.counters["pool_growth_bytes"] = double(growth);
    state.counters["pool_growth_bytes_max"] = 256;
}
BENCHMARK(BM_PoolFlatOver10000Commands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
