// AT road figures on in-memory ports: a registered command's round trip
// (target: median at most 15 us; the same through the command kit, which
// must cost nothing measurable), a forwarded "AT" answered by the simulated
// modem (at most 100 us), and bytes through online mode (at least 50 MB/s).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "at/engine/at_kit.h"
#include "bench/scratch.h"
#include "at/engine/atptask.h"
#include "at/serial/hw_asc.h"
#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/serial/serial.h"
#include "system/system.h"

namespace {

std::atomic<uint64_t> _sunk{0};

void bench_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

// The same answer through the command kit: its context, reader and release.
void kit_cmd(at_cmd &cmd) {
    if (!cmd.count_in(0, 0)) return cmd.error();
    cmd.ok();
}
constexpr at_kit_row _kit_rows[] = {{"#KITBENCH", 3, kit_cmd}};

void sink_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE);
}

void sink_data(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, void *) {
    if (kind != OVRA_ATP_DATA_RX) return;
    static char buf[16384];
    int n;
    while ((n = ovra_atp_rx(h, instance, buf, sizeof buf)) > 0) _sunk += static_cast<uint64_t>(n);
}

// One module for the whole run: the road up to the AT parser on mem ports.
bool _booted = false;

bool _boot() {
    static bool up = _booted = [] {
        std::string tmpl_path = scratch_dir("at_bench");
        char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
        if (!tmpl) return false;
        std::string root = tmpl;
        return system_at_road_up(
                   root.c_str(),
                   [](void *) {
                       OVRA_ATP_HANDLE h = nullptr;
                       AtpTaskGroup *group = nullptr;
                       ovra_atp_init(&h, nullptr, nullptr);
                       atptask_init(&group, 0, 0);
                       atptask_register(h, "#BENCH", 3, bench_cmd, nullptr, group);
                       at_kit_register(h, _kit_rows);
                       atptask_register(h, "#SINK", 3, sink_cmd, sink_data, group);
                   },
                   nullptr) == 1;
    }();
    return up;
}

// Context switches of the whole process so far (every thread): a round trip's
// share of them does not move with the machine's load, its time does.
double _switches() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_nvcsw + ru.ru_nivcsw);
}

bool _round_trip(int port, const std::string &line, const std::string &until, std::string &acc) {
    serial_mem_port_write(port, line.data(), line.size());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[1024];
    while (acc.find(until) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        int n = serial_mem_port_read(port, buf, sizeof buf, 100);
        if (n > 0) acc.append(buf, static_cast<size_t>(n));
    }
    acc.clear();
    return true;
}

void BM_RegisteredCommandRoundTrip(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    std::string acc;
    double switches = _switches();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!_round_trip(3, "AT#BENCH\r", "OK\r\n", acc)) return state.SkipWithError("no answer");
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    state.counters["round_trip_us"] = took.count() / double(state.iterations());
    state.counters["switches_per_trip"] = (_switches() - switches) / double(state.iterations());
    state.counters["round_trip_us_max"] = 15;
}
BENCHMARK(BM_RegisteredCommandRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KitCommandRoundTrip(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    std::string acc;
    for (auto _ : state)
        if (!_round_trip(3, "AT#KITBENCH\r", "OK\r\n", acc)) return state.SkipWithError("no answer");
}
BENCHMARK(BM_KitCommandRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ForwardedAt(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    std::string acc;
    for (auto _ : state)
        if (!_round_trip(4, "AT\r", "OK\r\n", acc)) return state.SkipWithError("no answer");
}
BENCHMARK(BM_ForwardedAt)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OnlineModeThroughput(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    std::string acc;
    serial_mem_port_write(2, "AT#SINK\r", 8);
    std::string chunk(4096, 'x');  // writes beyond the serial layer's receive ring stall in its flow control
    // Give the switch to online mode a moment before the data flows.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        char buf[256];
        serial_mem_port_read(2, buf, sizeof buf, 10);
    }
    for (auto _ : state) {
        const uint64_t want = _sunk.load() + chunk.size();
        serial_mem_port_write(2, chunk.data(), chunk.size());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (_sunk.load() < want)
            if (std::chrono::steady_clock::now() > end) return state.SkipWithError("data stalled");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_OnlineModeThroughput)->UseRealTime();

}  // namespace

// The road's own shutdown stops its threads before the process exits.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (_booted) system_at_road_down();
    return 0;
}
