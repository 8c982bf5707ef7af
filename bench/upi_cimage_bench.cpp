// Compressed-image delta install against the raw agent installing the same
// new compressed image, in the same run, both through the partition layer
// over the simulated flash (the installer with the firmware's port minus the
// prescribed wait at every backup access). The pair: a 4 MB plain image in
// 32 KB deflate chunks, a tenth of its chunks edited in place (and, for
// comparison, a single chunk); the device
// decodes the chunks the delta touches, re-encodes the changed ones and moves
// the rest. Target: at most four times the raw install.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/fota_delta_bench.h"
#include "bench/scratch.h"
#include "ovra/ovra_os.h"
#include "platform/flash/flash.h"
#include "tools/fota_delta/fota_cimage.h"

namespace {
using namespace fota_delta_bench;
constexpr uint32_t _plain = 4u << 20, _chunk = 32768;

// Every stride-th chunk edited in place.
fota_delta::bytes _new_plain(const fota_delta::bytes &o, size_t stride) {
    std::mt19937 r(12);
    fota_delta::bytes n = o;
    for (size_t c = 3; c * _chunk < n.size(); c += stride)
        for (size_t i = c * _chunk + 100; i < (c + 1) * _chunk; i += 1500) n[i] = uint8_t(r());
    return n;
}

void BM_CompressedDeltaInstall(benchmark::State &state) {
    std::string dir = scratch_dir("upi-cimage-bench");
    flash_set_root((dir + "/partitions").c_str());
    ovra_os_mem_default_pool_create(0);
    const uint32_t block = block_of(kTarget);
    if (block == 0 || block_of(FOTA_INDEX_PACKAGE) == 0) return state.SkipWithError("no partitions");
    // Firmware-like words: deflate takes them to about 60 %.
    fota_delta::bytes o = firmware_words(_plain), n = _new_plain(o, size_t(state.range(0)));
    fota_delta::image_options opt;
    opt.sector_size = block;
    fota_delta::compressed_delta d;
    for (opt.buffers = 2; opt.buffers <= 16; opt.buffers += 2) {
        try {
            d = fota_delta::make_compressed_delta(o, n, fota_delta::image_codec::deflate, _chunk, opt);
            break;
        } catch (const std::exception &) {
        }
    }
    install_times t = time_installs(state, d.old_c.image, d.new_c.image, d.delta, opt.buffers, block);
    if (t.error) return state.SkipWithError(t.error);
    state.counters["ok"] = t.ok;
    state.counters["vs_raw"] = t.delta / t.raw;
    state.counters["vs_raw_max"] = 4;
    state.counters["raw_ms"] = 1000 * t.raw / double(state.iterations());
    state.counters["apply_ms"] = 1000 * t.delta / double(state.iterations());
    state.counters["image_kb"] = d.new_c.image.size() / 1024.0;
    state.counters["changed_chunks"] = d.changed;
    state.counters["chunks"] = d.new_c.chunks;
    state.counters["buffers"] = opt.buffers;
    state.counters["delta_kb"] = d.delta.record.size() / 1024.0;
}
// A tenth of the chunks edited (the target), and a single chunk: the cost of
// re-encoding against the fixed cost of the run.
BENCHMARK(BM_CompressedDeltaInstall)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace
