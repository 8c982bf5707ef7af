// The package check's hashing: 8 MB of the package area through the
// partition layer (the check's 15 ms pauses off), against `sha256sum` and
// `openssl dgst -sha256` of the same bytes in a host file, in the same run
// (target: at least half of sha256sum's rate).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/agent/fota_agent.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "platform/flash/flash.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t _size = 8u << 20;

struct _area {
    std::string dir, file;
    _area() {
        dir = scratch_dir("fota-check-bench");
        flash_set_root(dir.c_str());
        ovra_os_mem_default_pool_create(0);
        fota_check_set_yield(false);
        std::vector<uint8_t> data(_size);
        for (uint32_t i = 0; i < _size; i++) data[i] = uint8_t(i * 2654435761u >> 24);
        ovra_fota_base_partition_data_write(FOTA_INDEX_PACKAGE, 0, data.data(), _size);
        file = dir + "/body.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), _size);
    }
};

_area &_the_area() {
    static auto *a = new _area;
    return *a;
}

void BM_CheckHash8MB(benchmark::State &state) {
    _area &a = _the_area();
    std::vector<uint8_t> buf(0x8800);
    uint8_t digest[32];
    double ours = 0;
    int runs = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        if (!fota_partition_sha256(FOTA_INDEX_PACKAGE, _size, 0, digest, buf.data()))
            state.SkipWithError("hash");
        ours += std::chrono::duration<double>(clk::now() - t0).count();
        runs++;
    }
    const double sum = spawn_seconds({"sha256sum", a.file}),
                 ossl = spawn_seconds({"openssl", "dgst", "-sha256", a.file});
    const double rate = runs ? _size / (ours / runs) : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    state.counters["MB/s"] = rate / 1e6;
    if (sum > 0) state.counters["vs_sha256sum"] = rate / (_size / sum);
    if (ossl > 0) state.counters["vs_openssl"] = rate / (_size / ossl);
}
BENCHMARK(BM_CheckHash8MB)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
