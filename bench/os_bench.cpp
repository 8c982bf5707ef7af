// OS wrapper figures: queue ping-pong round trip between two threads
// (target: median <= 10 us), uncontended mutex get/put, and the firmware pool
// against the host allocator (target: <= 1.5x).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ovra/ovra_os.h"

namespace {

ovra_os_q MakeQueue() {
    ovra_os_attr attr = nullptr;
    ovra_os_q_setAttrItem(&attr, 4, 0, 4, 5, 6, OVRA_V(0), OVRA_V(4), OVRA_V(0), OVRA_V(16 * 16));
    ovra_os_q q = nullptr;
    ovra_os_q_init(&q, &attr);
    return q;
}

struct Pair {
    ovra_os_q ping;
    ovra_os_q pong;
};

void Echo(void *arg) {
    auto *p = static_cast<Pair *>(arg);
    uint32_t msg[4];
    while (ovra_os_q_rx(p->ping, msg, OVRA_OS_WAIT_FOREVER) == 0) {
        if (msg[0] == 0xFFFFFFFF) return;
        ovra_os_q_tx(p->pong, msg, OVRA_OS_WAIT_FOREVER, 0);
    }
}

void BM_QueuePingPong(benchmark::State &state) {
    Pair pair{MakeQueue(), MakeQueue()};
    ovra_os_attr attr = nullptr;
    ovra_os_taskSetAttrItem(&attr, 4, 0, 2, 5, 6, OVRA_V(0), OVRA_V("echo"), OVRA_V(8192), OVRA_V(100));
    ovra_os_task task = nullptr;
    ovra_os_taskCreate(&task, &attr, Echo, &pair);
    uint32_t msg[4] = {1, 2, 3, 4};
    for (auto _ : state) {
        ovra_os_q_tx(pair.ping, msg, OVRA_OS_WAIT_FOREVER, 0);
        ovra_os_q_rx(pair.pong, msg, OVRA_OS_WAIT_FOREVER);
    }
    msg[0] = 0xFFFFFFFF;
    ovra_os_q_tx(pair.ping, msg, OVRA_OS_WAIT_FOREVER, 0);
    while (true) {
        uint32_t st = 0;
        ovra_os_taskGetItem(task, 10, &st, sizeof st);
        if (st == 1) break;
        ovra_os_taskSleep(1);
    }
    ovra_os_taskDelete(task);
    ovra_os_q_deinit(pair.ping);
    ovra_os_q_deinit(pair.pong);
}
BENCHMARK(BM_QueuePingPong)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

void BM_MutexUncontended(benchmark::State &state) {
    ovra_os_attr attr = nullptr;
    ovra_os_mtx_setAttrItem(&attr, 1, 0, OVRA_V(0));
    ovra_os_mtx m = nullptr;
    ovra_os_mtx_init(&m, &attr);
    for (auto _ : state) {
        ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER);
        ovra_os_mtx_put(m);
    }
    ovra_os_mtx_deinit(m);
}
BENCHMARK(BM_MutexUncontended);

void BM_OsMallocFree(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = ovra_os_malloc(size);
        benchmark::DoNotOptimize(p);
        ovra_os_free(p);
    }
}
BENCHMARK(BM_OsMallocFree)->Arg(64)->Arg(1024);

void BM_HostMallocFree(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_HostMallocFree)->Arg(64)->Arg(1024);

// A working set of live blocks, as a firmware task keeps them.
template <bool Os>
void BM_MallocWorkingSet(benchmark::State &state) {
    constexpr int kLive = 256;
    void *live[kLive] = {};
    unsigned i = 0;
    for (auto _ : state) {
        unsigned slot = (i++ * 97u) % kLive;
        if (Os) {
            ovra_os_free(live[slot]);
            live[slot] = ovra_os_malloc(32 + (i % 8) * 48);
        } else {
            std::free(live[slot]);
            live[slot] = std::malloc(32 + (i % 8) * 48);
        }
        benchmark::DoNotOptimize(live[slot]);
    }
    for (void *p : live) Os ? (void)ovra_os_free(p) : std::free(p);
}
BENCHMARK(BM_MallocWorkingSet<true>)->Name("BM_OsMallocWorkingSet");
BENCHMARK(BM_MallocWorkingSet<false>)->Name("BM_HostMallocWorkingSet");

}  // namespace
