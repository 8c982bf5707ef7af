// Adding one observation to an "obs_cfg" of 100 (load, merge, write the whole
// file) against efs_replace of the same final bytes, both in the same run.
// Target: at most 5 times the plain replace.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_timing.h"
#include "bench/scratch.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

zavel_conn_persistency_update observation(uint16_t instance) {
    zavel_conn_persistency_update u;
    u.obs.short_server_id = 101;
    u.obs.path[0] = 3303, u.obs.path[1] = instance, u.obs.path[2] = 5700;
    u.obs.token = {1, 2, 3, 4, 5, 6, 7, 8};
    u.obs.hashed.assign(64, 0x3C);
    u.obs.time = 1700000000000ull, u.obs.sequence = 12, u.obs.last_mid = 4711, u.obs.recorded = 1;
    return u;
}

void BM_PersistAddObservation(benchmark::State &state) {
    std::string dir = scratch_dir("persist-bench");
    std::filesystem::create_directories(dir + "/efs");
    efs_set_root((dir + "/efs").c_str());
    efs_set_durable(0);
    ovra_os_mem_default_pool_create(0);
    zavel_lwm2m_init_mutexes();
    zavel_lwm2m_carrier_config_set_current_carrier(1);
    for (uint16_t k = 0; k < 100; k++) zavel_conn_persistency_update_cfg(0, 1, observation(k), 0, nullptr);
    // The final bytes: the 100 and the one more.
    zavel_conn_persistency_update_cfg(0, 1, observation(100), 0, nullptr);
    std::ifstream in(dir + "/efs/lwm2m/ZVL/config/obs_cfg", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string final_text = ss.str();
    zavel_conn_persistency_update_cfg(0, 1, observation(100), 1, nullptr);
    double add = 0, baseline = 0;
    int rc = 0;
    for (auto _ : state) {
        add = per_call([&] {
                  rc |= zavel_conn_persistency_update_cfg(0, 1, observation(100), 0, nullptr);
                  rc |= zavel_conn_persistency_update_cfg(0, 1, observation(100), 1, nullptr);
              }) /
              2;
        baseline = per_call([&] {
            rc |= efs_replace("lwm2m/ZVL/config/obs_base", final_text.data(), final_text.size(), 0666);
        });
    }
    std::filesystem::remove_all(dir);
    double ratio = add / baseline;
    printf("%-34s %9.2f us  baseline %8.2f us  ratio %6.2f  (target <= 5)%s\n", "obs_cfg add one of 101",
           add * 1e6, baseline * 1e6, ratio, ratio <= 5 && rc == 0 ? "" : "  MISSED");
    state.counters["ratio_obs_add"] = ratio;
    state.counters["ratio_obs_add_max"] = 5;
}
BENCHMARK(BM_PersistAddObservation)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
