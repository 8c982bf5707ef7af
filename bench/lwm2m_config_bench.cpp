// Loading an agent's customization INI with all 45 keys (typed record,
// defaults, post-processing) against inih's own parse of the same file with
// an empty handler, both in the same run. Target: at most 3 times the parse.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_timing.h"
#include "bench/scratch.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

// Every key of the table once, under its own section.
std::string all_keys() {
    std::string ini, section;
    for (const zavel_lwm2m_appconfig_key &row : zavel_lwm2m_appconfig_keys) {
        if (row.type == 8) break;
        if (section != row.section) {
            section = row.section;
            ini += "\n[" + section + "]\n";
        }
        ini += std::string(row.key) + "=" + (row.type == 7 ? "VZW" : "1") + "\n";
    }
    return ini;
}

int empty_handler(void *, const char *, const char *, const char *) {
    return 1;
}

void BM_CustomizationIniLoad(benchmark::State &state) {
    std::string dir = scratch_dir("ini-bench");
    std::filesystem::create_directories(dir + "/efs/lwm2m/VZW");
    efs_set_root((dir + "/efs").c_str());
    ovra_os_mem_default_pool_create(0);
    zavel_lwm2m_init_mutexes();
    zavel_lwm2m_carrier_config_set_current_carrier(1);
    const std::string host = dir + "/efs/lwm2m/VZW/lwm2m_VZW.ini";
    std::ofstream(host) << all_keys();
    zavel_lwm2m_customization record{};
    double load = 0, baseline = 0;
    for (auto _ : state) {
        load = per_call([&] {
            zavel_lwm2m_appconfig_load(&record, "lwm2m/VZW/lwm2m_VZW.ini");
            benchmark::DoNotOptimize(record.agent_id);
        });
        baseline =
            per_call([&] { benchmark::DoNotOptimize(ini_parse(host.c_str(), empty_handler, nullptr)); });
    }
    std::filesystem::remove_all(dir);
    bool ok = record.dm_lifetime == 1 && record.pw_release_time == 1;
    double ratio = load / baseline;
    printf("%-34s %9.2f us  baseline %8.2f us  ratio %6.2f  (target <= 3)%s\n", "INI load, 45 keys",
           load * 1e6, baseline * 1e6, ratio, ratio <= 3 && ok ? "" : "  MISSED");
    state.counters["ratio_ini_load"] = ratio;
    state.counters["ratio_ini_load_max"] = 3;
}
BENCHMARK(BM_CustomizationIniLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
