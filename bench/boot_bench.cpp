// Boot time: from the platform start-up to the start-up task's main loop, on a
// factory-fresh root. Target: at most 50 ms in the release build (the start-up
// prescribes no wait on a fresh root: no trace delay, no update to install).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/scratch.h"
#include "host/boot.h"
#include "platform/serial/serial.h"
#include "runtime/startup/m2m_app.h"

namespace {

void BM_BootToMainLoop(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir_path = scratch_dir("fwboot");
        char *dir = dir_path.empty() ? nullptr : dir_path.data();
        if (dir == nullptr) {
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

// Boot to the first OK a host reads on UART1 (in-memory port). Target: at most
// 200 ms in the release build.
void BM_BootToFirstOk(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir_path = scratch_dir("fwboot");
        char *dir = dir_path.empty() ? nullptr : dir_path.data();
        if (dir == nullptr) {
            state.SkipWithError("mkdtemp failed");
            break;
        }
        HostConfig cfg;
        cfg.root = dir;
        cfg.mem_ports = true;
        state.ResumeTiming();

        if (firmware_boot(cfg, BootHooks{}) != 0) {
            state.SkipWithError("the firmware did not boot");
            break;
        }
        std::string got;
        bool ok = false;
        // A host repeats "AT" until the module answers.
        for (int tries = 0; tries < 500 && !ok; tries++) {
            serial_mem_port_write(1, "AT\r", 3);
            char buf[256];
            for (int n; (n = serial_mem_port_read(1, buf, sizeof buf, 10)) > 0;) got.append(buf, size_t(n));
            ok = got.find("\r\nOK\r\n") != std::string::npos;
        }
        if (!ok) {
            state.SkipWithError("no OK on UART1");
            break;
        }

        state.PauseTiming();
        firmware_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        state.ResumeTiming();
    }
}
// The AT road comes up once per process (one module): first, one iteration.
BENCHMARK(BM_BootToFirstOk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BootToMainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
