// Boot time: from the platform start-up to the start-up task's main loop, on a
// factory-fresh root. Target: at most 50 ms in the release build (the start-up
// prescribes no wait on a fresh root: no trace delay, no update to install).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host/boot.h"
#include "runtime/startup/m2m_app.h"

namespace {

void BM_BootToMainLoop(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        char dir[] = "/tmp/fwboot-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            state.SkipWithError("mkdtemp failed");
            break;
        }
        HostConfig cfg;
        cfg.root = dir;
        state.ResumeTiming();

        if (firmware_boot(cfg, BootHooks{}) != 0 || m2m_app_wait_main_loop(5000) != 1) {
            state.SkipWithError("the firmware did not reach its main loop");
            break;
        }

        state.PauseTiming();
        firmware_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootToMainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
