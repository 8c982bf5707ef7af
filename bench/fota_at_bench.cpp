// AT#OTAUPW of 8 MB into the package area against AT#M2MWRITE of the same
// bytes into a file, on the same in-memory AT port of the booted firmware in
// the same run (target: at least 0.8; ratio = #M2MWRITE time / #OTAUPW time).
//
// Prints the ratio after the benchmarks; exits 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 8u << 20;

double _otaupw = 0, _m2mwrite = 0;
int _otaupw_runs = 0, _m2mwrite_runs = 0;

struct _module {
    FirmwareBench fw;
    AtTerminal uart{1};
    std::string data;
    _module() {
        at_terminals_bind_mem();
        fw.boot();
        fw.wait_for_main_loop();
        data.resize(kBytes);
        for (size_t i = 0; i < kBytes; i++) data[i] = char(i * 2654435761u >> 24);
    }
};

_module &_the_module() {
    static auto *m = new _module;
    return *m;
}

// Seconds from the command to its OK; 0 when it failed.
double _transfer(const std::string &line) {
    _module &m = _the_module();
    const auto t0 = Clock::now();
    m.uart.send(line + "\r");
    if (!m.uart.expect(">>>", 10s)) return 0;
    for (size_t off = 0; off < kBytes; off += 65536) m.uart.send(std::string_view(m.data).substr(off, 65536));
    if (!m.uart.expect("OK\r\n", 120s)) return 0;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_OtaupW8MB(benchmark::State &state) {
    for (auto _ : state) {
        const double s = _transfer("AT#OTAUPW=" + std::to_string(kBytes));
        if (s == 0) state.SkipWithError("AT#OTAUPW failed");
        _otaupw += s;
        _otaupw_runs++;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_OtaupW8MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_M2mWrite8MB(benchmark::State &state) {
    for (auto _ : state) {
        const double s = _transfer("AT#M2MWRITE=\"bench.bin\"," + std::to_string(kBytes));
        if (s == 0) state.SkipWithError("AT#M2MWRITE failed");
        _m2mwrite += s;
        _m2mwrite_runs++;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_M2mWrite8MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (_otaupw_runs && _m2mwrite_runs)
        printf("AT#OTAUPW / AT#M2MWRITE rate ratio: %.2f (target 0.8)\n",
               (_m2mwrite / _m2mwrite_runs) / (_otaupw / _otaupw_runs));
    fflush(stdout);
    _exit(0);
}
