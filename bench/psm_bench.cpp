// #PSMURC latency: from the modem's PSM status indication (0x62) to the
// report's bytes on the port, against a plain URC with the same text queued
// with ovra_atp_unsolicited_instance in the same run. Target: within 1.5
// times the plain URC's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/scratch.h"
#include "net/commands/atpsmurc.h"
#include "ovra/ovra_atp.h"
#include "platform/modem/modem.h"
#include "platform/serial/serial.h"
#include "system/system.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int _port = 1;  // UART1, AT instance 0
constexpr int _rounds = 2000;
const std::string _report = "#PSMURC: 60,7200\r\n";

OVRA_ATP_HANDLE _boot() {
    static OVRA_ATP_HANDLE h = [] {
        std::string tmpl_path = scratch_dir("psm_bench");
        char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
        if (!tmpl) return OVRA_ATP_HANDLE(nullptr);
        if (system_at_road_up(tmpl, nullptr, nullptr) != 1) return OVRA_ATP_HANDLE(nullptr);
        OVRA_ATP_HANDLE atp = nullptr;
        if (ovra_atp_get_atp_handle(&atp) != 1 || app_init_atpsmurc(atp) != 1)
            return OVRA_ATP_HANDLE(nullptr);
        const uint8_t on = 1;
        if (ovra_atp_profile_param_set(atp, 0, "hPSMURCset", &on, 1) != 1) return OVRA_ATP_HANDLE(nullptr);
        return atp;
    }();
    return h;
}

// Reads the port until the report arrived; false after 5 s.
bool _until_report(std::string &acc) {
    auto end = Clock::now() + std::chrono::seconds(5);
    char buf[512];
    while (acc.find(_report) == std::string::npos) {
        if (Clock::now() > end) return false;
        int n = serial_mem_port_read(_port, buf, sizeof buf, 100);
        if (n > 0) acc.append(buf, static_cast<size_t>(n));
    }
    acc.clear();
    return true;
}

// Mean microseconds of one round of `send`, or a negative value on failure.
template <typename Send>
double _mean_us(Send send) {
    std::string acc;
    auto start = Clock::now();
    for (int i = 0; i < _rounds; i++) {
        if (!send() || !_until_report(acc)) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / _rounds;
}

void BM_PsmurcAgainstPlainUrc(benchmark::State &state) {
    OVRA_ATP_HANDLE h = _boot();
    if (!h) return state.SkipWithError("boot failed");
    std::string reply;
    auto indication = [&] { return modem_ctl_line("psm status 0 7200", reply); };
    auto plain = [&] { return ovra_atp_unsolicited_instance(h, 0, "#PSMURC: 60,7200", 0) == 1; };
    // Warm both paths once (first handle answers, timers, allocations).
    _mean_us(indication);
    for (auto _ : state) {
        double base = _mean_us(plain);
        double psm = _mean_us(indication);
        if (base <= 0 || psm <= 0) return state.SkipWithError("report did not arrive");
        state.counters["plain_us"] = base;
        state.counters["psmurc_us"] = psm;
        state.counters["ratio"] = psm / base;
        state.counters["ratio_max"] = 1.5;
        std::printf("psmurc: %.1f us per report, plain URC %.1f us: ratio %.2f (target <= 1.5)\n", psm, base,
                    psm / base);
    }
}
BENCHMARK(BM_PsmurcAgainstPlainUrc)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The module's tasks run for ever: leave without unwinding them.
    system_at_road_down();
    fflush(stdout);
    scratch_remove_all();
    _exit(0);
}
