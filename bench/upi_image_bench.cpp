// In-place image delta install of a 4 MB image (a tenth changed, blocks
// moved) through the installer engine over in-memory flash, against the raw
// agent's way of writing the same new image block by block, in the same run
// and without the port's prescribed waits: target at most three times its
// time; the engine's memory is its arena (the delta's ram_size, no heap).
// The same pair through bsdiff/bspatch: delta size at most twice the patch,
// apply time beside bspatch's.
// In-place image delta install of a 4 MB image (a tenth changed, blocks
// moved) against the raw agent (type 0) installing the same new image, in the
// same run, both through the partition layer over the simulated flash: the
// raw agent reads its payload from the package area and writes the target
// block by block; the installer runs with the firmware's port, its delta read
// from the package area too, minus the prescribed wait at every backup access
// (the raw agent has none). Target at most three times the raw time; the
// installer's memory is its arena (the delta's ram_size) over the raw agent's
// one block. The same pair through bsdiff/bspatch: delta size at most twice
// the patch, apply time beside bspatch's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/fota_delta_bench.h"
#include "bench/scratch.h"
#include "bench/spawn.h"
#include "ovra/ovra_os.h"
#include "platform/flash/flash.h"

namespace {
using namespace fota_delta_bench;
constexpr uint32_t _image = 4u << 20;

fota_delta::bytes _old_image() {
    return firmware_words(_image);
}

// A tenth changed: scattered edits, a 256 KB block moved backwards, a 64 KB block inserted.
fota_delta::bytes _new_image(const fota_delta::bytes &o) {
    std::mt19937 r(12);
    fota_delta::bytes n(o.begin(), o.begin() + (1u << 20));
    n.insert(n.end(), o.begin() + (3u << 20), o.begin() + (3u << 20) + (256u << 10));
    n.insert(n.end(), o.begin() + (1u << 20), o.begin() + (3u << 20));
    for (uint32_t i = 0; i < (64u << 10); i++) n.push_back(uint8_t(r()));
    n.insert(n.end(), o.begin() + (3u << 20) + (256u << 10), o.end());
    n.resize(_image);
    for (size_t i = 0; i < n.size(); i += 997) n[i] = uint8_t(r());
    return n;
}

void _spill(const std::string &path, const fota_delta::bytes &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

void BM_DeltaInstall4MB(benchmark::State &state) {
    std::string dir = scratch_dir("upi-image-bench");
    flash_set_root((dir + "/partitions").c_str());
    ovra_os_mem_default_pool_create(0);
    const uint32_t block = block_of(kTarget);
    if (block == 0 || block_of(FOTA_INDEX_PACKAGE) == 0) return state.SkipWithError("no partitions");
    fota_delta::bytes o = _old_image(), n = _new_image(o);
    fota_delta::image_options opt;
    opt.sector_size = block;
    fota_delta::image_delta d{};
    for (opt.buffers = 1; opt.buffers <= 16; opt.buffers++) {
        try {
            d = fota_delta::make_image_delta(o, n, opt);
            break;
        } catch (const std::exception &) {
        }
    }
    install_times t = time_installs(state, o, n, d, opt.buffers, block);
    if (t.error) return state.SkipWithError(t.error);
    size_t chain = d.record.size() + fota_delta::name_table({"apps"}).size();
    state.counters["ok"] = t.ok;
    state.counters["vs_raw"] = t.delta / t.raw;
    state.counters["vs_raw_max"] = 3;
    state.counters["raw_ms"] = 1000 * t.raw / double(state.iterations());
    state.counters["apply_ms"] = 1000 * t.delta / double(state.iterations());
    state.counters["ram_size_kb"] = d.ram_size / 1024.0;
    state.counters["raw_buffer_kb"] = block / 1024.0;
    state.counters["buffers"] = opt.buffers;
    state.counters["delta_kb"] = chain / 1024.0;

    // bsdiff on the same pair, timed once.
    _spill(dir + "/old", o);
    _spill(dir + "/new", n);
    if (spawn_seconds({"bsdiff", dir + "/old", dir + "/new", dir + "/patch"}) > 0) {
        std::ifstream f(dir + "/patch", std::ios::binary | std::ios::ate);
        double patch = double(f.tellg());
        state.counters["vs_bsdiff_size"] = chain / patch;
        state.counters["bspatch_ms"] =
            1000 * spawn_seconds({"bspatch", dir + "/old", dir + "/out", dir + "/patch"});
    }
}
BENCHMARK(BM_DeltaInstall4MB)->Unit(benchmark::kMillisecond)->Iterations(10);
}  // namespace
