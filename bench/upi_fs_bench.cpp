// File-system deltas through the installer engine and the test port's file
// services, each against a host baseline in the same run:
// - a 20 MB tree of 200 files, a tenth of them changed, updated in place by
//   its delta, against `cp -a` of the new tree: at most five times its time;
// - the journal update of one 16 MB file (a tenth changed, a block moved)
//   in place with its work file, against `cp` of the new file and against
//   `bspatch` of the same pair: at most three times the copy, in an arena of
//   exactly the RAM the file's delta record declares.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/installer/upi_fs.h"
#include "fota/installer/upi_journal.h"
#include "tests/fota/installer/upi_test_port.h"
#include "tools/fota_delta/fota_fs.h"

namespace {
using clk = std::chrono::steady_clock;
namespace fsys = std::filesystem;
const upi_appliers _appliers = {nullptr, upi_fs_apply};

std::vector<uint8_t> _noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> s(n);
    for (auto &b : s) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return s;
}
void _put(const fsys::path &p, const std::vector<uint8_t> &b) {
    fsys::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}
double _since(clk::time_point t0) {
    return std::chrono::duration<double>(clk::now() - t0).count();
}

void BM_FsTreeDelta(benchmark::State &state) {
    upi_test_port port;
    port.make_folder();
    const std::string top = port.folder;
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> f = _noise(100 * 1000, uint32_t(i + 1));
        std::string name = "d" + std::to_string(i / 20) + "/f" + std::to_string(i);
        _put(top + "/old/" + name, f);
        if (i % 10 == 0) {
            for (size_t k = 1000; k < f.size(); k += 9000) f[k] ^= 0x5A;
            std::vector<uint8_t> extra = _noise(4000, uint32_t(i + 1000));
            f.insert(f.begin() + 50000, extra.begin(), extra.end());
        }
        _put(top + "/new/" + name, f);
    }
    fota_delta::fs_delta d = fota_delta::make_fs_delta(top + "/old", top + "/new");
    std::vector<uint8_t> ram(d.ram + 0x10000);
    std::string root = top + "/root", temp = top + "/tmp";
    upi_partition_entry part = {"fs", 0, root.c_str(), nullptr, nullptr, 1};
    double install = 0, copy = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        fsys::remove_all(root);
        fsys::remove_all(top + "/copy");
        spawn_seconds({"cp", "-a", top + "/old", root});
        port.install();
        upi_set_appliers(&_appliers);
        port.delta = d.chain;
        upi_device_data dd = {};
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
        dd.partition_count = 1;
        dd.partitions = &part;
        dd.temp_path = temp.c_str();
        state.ResumeTiming();
        auto t0 = clk::now();
        ok = ok && upi_update(&dd) == 0;
        install += _since(t0);
        copy += spawn_seconds({"cp", "-a", top + "/new", top + "/copy"});
        upi_set_appliers(nullptr);
    }
    ok = ok && port.tree("root") == port.tree("new");
    state.counters["ok"] = ok;
    state.counters["vs_cp"] = install / copy;
    state.counters["vs_cp_max"] = 5;
    state.counters["install_ms"] = 1000 * install / double(state.iterations());
    state.counters["cp_ms"] = 1000 * copy / double(state.iterations());
    state.counters["delta_kb"] = d.chain.size() / 1024.0;
}
BENCHMARK(BM_FsTreeDelta)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_JournalFile(benchmark::State &state) {
    upi_test_port port;
    port.make_folder();
    const std::string top = port.folder;
    std::vector<uint8_t> old_f = _noise(16u << 20, 7), new_f = old_f;
    for (size_t k = 4096; k < new_f.size(); k += 40000) new_f[k] ^= 0x33;
    std::vector<uint8_t> moved(new_f.begin() + (8 << 20), new_f.begin() + (8 << 20) + (1 << 20));
    new_f.erase(new_f.begin() + (8 << 20), new_f.begin() + (8 << 20) + (1 << 20));
    new_f.insert(new_f.begin() + (2 << 20), moved.begin(), moved.end());
    fota_delta::file_delta fd = fota_delta::make_file_delta(old_f, new_f);
    _put(top + "/old.bin", old_f);
    _put(top + "/new.bin", new_f);
    spawn_seconds({"bsdiff", top + "/old.bin", top + "/new.bin", top + "/patch"});
    std::vector<uint8_t> ram(fd.ram);
    uint32_t src_sig = fota_delta::crc32(old_f.data(), old_f.size());
    uint32_t tgt_sig = fota_delta::crc32(new_f.data(), new_f.size());
    double journal = 0, copy = 0, bspatch = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        fsys::copy_file(top + "/old.bin", top + "/f", fsys::copy_options::overwrite_existing);
        fsys::remove(top + "/w");
        fsys::remove(top + "/copy.bin");
        port.install();
        port.delta = fd.data;
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        int64_t f = -1, w = -1;
        fs_open((top + "/f").c_str(), 2, &f);
        fs_open((top + "/w").c_str(), 2, &w);
        const uint8_t *r = fd.data.data();
        upi_journal_params p{le32(r) | uint64_t(le32(r + 4)) << 32, fd.extents, fd.buffers, 4096, 0};
        state.ResumeTiming();
        auto t0 = clk::now();
        ok = ok &&
             upi_journal_file_update(p, {f, f, w}, 16, 3, src_sig, old_f.size(), tgt_sig, new_f.size()) == 0;
        ok = ok && fs_resize(f, new_f.size()) == 0;
        fs_close(&f);
        fs_close(&w);
        journal += _since(t0);
        copy += spawn_seconds({"cp", top + "/new.bin", top + "/copy.bin"});
        bspatch += spawn_seconds({"bspatch", top + "/old.bin", top + "/bsp.bin", top + "/patch"});
    }
    ok = ok && port.file("f") == new_f;
    state.counters["ok"] = ok;
    state.counters["vs_cp"] = journal / copy;
    state.counters["vs_cp_max"] = 3;
    state.counters["vs_bspatch"] = journal / bspatch;
    state.counters["journal_ms"] = 1000 * journal / double(state.iterations());
    state.counters["cp_ms"] = 1000 * copy / double(state.iterations());
    state.counters["bspatch_ms"] = 1000 * bspatch / double(state.iterations());
    state.counters["ram_kb"] = fd.ram / 1024.0;
    state.counters["units_kept"] = fd.buffers;
    state.counters["delta_kb"] = fd.data.size() / 1024.0;
}
BENCHMARK(BM_JournalFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
