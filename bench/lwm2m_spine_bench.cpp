// The agent spine against a baseline of the same run: a GET_STAT request
// posted to agent 0's queue, served by the state machine and answered with
// its event, against one bare ovra_os_q_tx/ovra_os_q_rx of a 20-byte message
// (target <= 20x).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "bench/bench_ratio.h"
#include "bench/bench_timing.h"
#include "bench/store_bench_root.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "ovra/ovra_os.h"

namespace {

int answers = 0;

void BM_GetStatRoundTripAgainstBareQueue(benchmark::State &state) {
    StoreBenchRoot root("spine-bench");
    if (zavel_lwm2m_init_mutexes() != 0 || zavel_lwm2m_spine_activate(0, nullptr) != 0 ||
        zavel_lwm2m_primitive_create_queue(0) != 0 || zavel_lwm2m_state_machine_create(nullptr, 0) != 0)
        return state.SkipWithError("agent 0 not set up");
    static const Lwm2mAgentObjects table = [] {
        Lwm2mAgentObjects t{};
        t.notify_event = [](void *, int, const void *, size_t) { answers++; };
        return t;
    }();
    zavel_lwm2m_agent_objects_install(&table);
    ovra_os_attr attr = nullptr;
    ovra_os_q q = nullptr;
    ovra_os_q_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_Q_ATTR_MSG_WORDS, OVRA_OS_Q_ATTR_BUFFER,
                          OVRA_OS_Q_ATTR_SIZE, OVRA_V(0), OVRA_V(5), OVRA_V(nullptr), OVRA_V(500));
    if (ovra_os_q_init(&q, &attr) != OVRA_OS_SUCCESS) return state.SkipWithError("bare queue not created");
    double spine = 0, bare = 0;
    for (auto _ : state) {
        spine = per_call([] {
            auto *r =
                static_cast<zavel_lwm2m_get_stat_req *>(ovra_os_calloc(sizeof(zavel_lwm2m_get_stat_req)));
            if (zavel_lwm2m_primitive_send(0, LWM2M_PRIM_GET_STAT_REQ, r) != 0) ovra_os_free(r);
            uint8_t seen = 0;
            zavel_lwm2m_main_manage_primitives(1, &seen);
        });
        bare = per_call([q] {
            uint32_t in[5] = {5}, out[5];
            ovra_os_q_tx(q, in, OVRA_OS_NO_WAIT, 0);
            ovra_os_q_rx(q, out, OVRA_OS_NO_WAIT);
            benchmark::DoNotOptimize(out);
        });
    }
    if (answers == 0) return state.SkipWithError("no answer came");
    bench_report_ratio(state, "GET_STAT post, serve and answer", spine, bare, 20);
}
BENCHMARK(BM_GetStatRoundTripAgainstBareQueue)->Iterations(1)->UseRealTime();

}  // namespace
