// The maker's agent on the booted firmware at --time-scale 50 (a 10 ms agent
// tick), registered at our LwM2M test server, against baselines of the same
// run on the same port:
// - the median AT#LWM2MSTAT and AT#LWM2MR=0,3,0,0,0 round trips against one
//   tick plus 4 times the median "AT" (target <= 1 each);
// - a server's TLV read of /3/0 and of /4/0 against a CoAP ping (an empty
//   CON answered by RST) from the same server (target <= 1.5 each: a read
//   waits for the agent's tick as the ping does, and adds none);
// - an application's get_stat up to its event against one tick plus 3 times
//   a request manager's own (family 0) round trip (target <= 1);
// - the default pool and the host heap flat over 10000 commands, and over
//   1000 late answers: AT#LWM2MSTAT giving up before the agent's answer
//   comes (its wait cut to 1 ms here, the agent answers at its tick), the
//   answer freeing the command's record after it (growth at most 256 bytes
//   and 16 KB each; the late answers after 50 to warm up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "bench/bench_ratio.h"
#include "bench/lwm2m_module_bench.h"
#include "bench/rm_client.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/commands/atlwm2m.h"
#include "lwm2m/commands/atlwm2m_utils.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_rm.h"

namespace {

using namespace lwm2m_bench;

constexpr double kScale = 50;
constexpr int kRounds = 200;
// The contexts /4/0/30000 names (cids 2, 3 and 5): its read fails, and the
// whole /4/0 with it, on a modem that has only the first.
constexpr const char *kModem =
    "[pdp.1]\ntype = IPV4V6\napn = internet\n[pdp.2]\ntype = IP\napn = ims\n[pdp.3]\ntype = IP\napn = \n"
    "[pdp.5]\ntype = IP\napn = admin\n";

Module *the_module = nullptr;

// Booted once for every figure; stopped at the end of main.
Module *module_up(benchmark::State &state) {
    if (!the_module) {
        the_module = new Module(kScale, kModem);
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
    bench_report_ratio(state, "AT#LWM2MR=0,3,0,0,0 vs tick + 4 AT", median(read), base, 1, "read");
}
BENCHMARK(BM_AgentCommandsAgainstAt)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds of a server read of `path` as TLV answered 2.05; 0 otherwise.
double server_read(Module &m, const char *path) {
    const auto t0 = Clock::now();
    lwm2m_peer::Response r = m.server.request({.method = 1, .path = path, .accept = 11542}, 5s);
    return r.ok && r.code == 0x45 ? seconds_since(t0) : 0;
}

double server_ping(Module &m) {
    const auto t0 = Clock::now();
    return m.server.ping(5s) ? seconds_since(t0) : 0;
}

void BM_ServerReadsAgainstPing(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    std::vector<double> device, connmon, ping;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; i++) {
            ping.push_back(server_ping(*m));
            device.push_back(server_read(*m, "/3/0"));
            connmon.push_back(server_read(*m, "/4/0"));
            if (ping.back() == 0) return state.SkipWithError("no RST to the ping");
            if (device.back() == 0) return state.SkipWithError("the read of /3/0 failed");
            if (connmon.back() == 0) return state.SkipWithError("the read of /4/0 failed");
        }
    }
    bench_report_ratio(state, "server TLV read of /3/0 vs CoAP ping", median(device), median(ping), 1.5);
    bench_report_ratio(state, "server TLV read of /4/0 vs CoAP ping", median(connmon), median(ping), 1.5,
                       "4_0");
}
BENCHMARK(BM_ServerReadsAgainstPing)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
        if (rm_test_call(client, &ctx, OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_GET_STAT, {id}, resp) !=
                OVRA_RM_OK ||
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
        if (rm_test_call(client, &ctx, OVRA_RM_FAM_RM, OVRA_RM_SUB_ADD_ID, {0x4242}, resp) != OVRA_RM_OK)
            return 0;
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
    bench_report_ratio(state, "app get_stat vs tick + 3 family 0", median(stat), tick() + 3 * median(fam0),
                       1);
}
BENCHMARK(BM_AppGetStatAgainstFamily0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HeapFlatOver10000Commands(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    Settled before, after;
    for (auto _ : state) {
        before = settled(*m);
        for (int i = 0; i < 10000; i++) {
            if (i % 100 == 0) m->server.clear_received();
            if (!m->ask_ok(i % 2 ? "AT#LWM2MSTAT" : "AT#LWM2MR=0,3,0,0,0"))
                return state.SkipWithError(("no OK: " + m->last()).c_str());
        }
        after = settled(*m);
    }
    report_growth(state, "over 10000 commands", before, after);
}
BENCHMARK(BM_HeapFlatOver10000Commands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One AT#LWM2MSTAT that gave up before its answer came: -1 when it was
// answered in time, 0 when nothing came, 1 when it gave up and the answer
// that came after it freed the command's record.
int late_answer(Module &m) {
    if (!m.ask("AT#LWM2MSTAT")) return 0;
    if (m.last() != "\r\n+CME ERROR: 3\r\n") return m.last().ends_with("OK\r\n") ? -1 : 0;
    for (const auto end = Clock::now() + 10s; atlwm2m_exchange_open_count() != 0; usleep(100))
        if (Clock::now() > end) return 0;
    return 1;
}

void BM_HeapFlatOver1000LateAnswers(benchmark::State &state) {
    Module *m = module_up(state);
    if (!m) return;
    // The agent answers at its tick (10 ms): a command that waits 1 ms
    // mostly gives up first.
    atlwm2m_set_answer_wait_ms(1);
    Settled before, after;
    int late = 0, answered = 0;
    for (auto _ : state) {
        for (int r = 1; r != 0 && late < 1050;) {
            if (late == 50 && r > 0) before = settled(*m);
            r = late_answer(*m);
            late += r > 0;
            answered += r < 0;
        }
        if (late == 1050) after = settled(*m);
    }
    atlwm2m_set_answer_wait_ms(0);
    if (late != 1050) return state.SkipWithError(("no late answer: " + m->last()).c_str());
    printf("late answers: 1050, %d more commands answered in time\n", answered);
    report_growth(state, "over 1000 late answers", before, after);
}
BENCHMARK(BM_HeapFlatOver1000LateAnswers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
