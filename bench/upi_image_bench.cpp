// In-place image delta install of a 4 MB image (a tenth changed, blocks
// moved) through the installer engine over in-memory flash, against the raw
// agent's way of writing the same new image block by block, in the same run
// and without the port's prescribed waits: target at most three times its
// time; the engine's memory is its arena (the delta's ram_size, no heap).
// The same pair through bsdiff/bspatch: delta size at most twice the patch,
// apply time beside bspatch's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "tools/fota_delta/fota_delta.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr uint32_t _image = 4u << 20, _sector = 0x10000, _block = 0x1000;

struct flash {
    std::vector<uint8_t> delta, target, backup;
} _f;

uint32_t _get_delta(void *, uint8_t *buf, uint64_t off, uint32_t size) {
    if (off > _f.delta.size() || size > _f.delta.size() - off) return UPI_ERR_GENERAL;
    std::memcpy(buf, _f.delta.data() + off, size);
    return 0;
}
uint32_t _block_size(void *) {
    return _block;
}
uint32_t _read(std::vector<uint8_t> &a, uint8_t *buf, uint32_t off, uint32_t size) {
    if (off > a.size() || size > a.size() - off) return UPI_ERR_GENERAL;
    std::memcpy(buf, a.data() + off, size);
    return 0;
}
uint32_t _write(std::vector<uint8_t> &a, uint32_t off, const uint8_t *d) {
    if (off % _block || off > a.size() - _block) return UPI_ERR_GENERAL;
    std::memcpy(a.data() + off, d, _block);
    return 0;
}
uint32_t _read_block(void *, uint8_t *b, uint32_t o, uint32_t s) {
    return _read(_f.target, b, o, s);
}
uint32_t _write_block(void *, uint32_t o, const uint8_t *d) {
    return _write(_f.target, o, d);
}
uint32_t _read_backup(void *, uint8_t *b, uint32_t o, uint32_t s) {
    return _read(_f.backup, b, o, s);
}
uint32_t _write_backup(void *, uint32_t o, const uint8_t *d) {
    return _write(_f.backup, o, d);
}
uint32_t _keep_alive(void *) {
    return 1;
}
const upi_port _port = {nullptr,      _get_delta,    _block_size, _read_block, _write_block,
                        _read_backup, _write_backup, nullptr,     _keep_alive};
const upi_appliers _appliers = {upi_image_run, nullptr};

// Firmware-like bytes: runs of code-like words with repeats.
fota_delta::bytes _old_image() {
    std::mt19937 r(11);
    fota_delta::bytes b(_image);
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = (r() % 3 == 0) ? r() : 0xE1A00000u | (r() & 0x3F);
        std::memcpy(&b[i], &w, 4);
    }
    return b;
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

double _seconds(clk::time_point t0) {
    return std::chrono::duration<double>(clk::now() - t0).count();
}

void _spill(const std::string &path, const fota_delta::bytes &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

void BM_DeltaInstall4MB(benchmark::State &state) {
    fota_delta::bytes o = _old_image(), n = _new_image(o);
    fota_delta::image_options opt;
    opt.sector_size = _sector;
    fota_delta::image_delta d{};
    for (opt.buffers = 1; opt.buffers <= 16; opt.buffers++) {
        try {
            d = fota_delta::make_image_delta(o, n, opt);
            break;
        } catch (const std::exception &) {
        }
    }
    fota_delta::bytes chain = d.record, t = fota_delta::name_table({"apps"});
    chain.insert(chain.end(), t.begin(), t.end());
    std::vector<uint32_t> backups;
    for (uint32_t i = 0; i < opt.buffers * (_sector / _block); i++) backups.push_back(i * _block);
    upi_partition_entry part = {"apps", 0, nullptr, nullptr, nullptr, PT_FOTA};
    std::vector<uint8_t> ram(d.ram_size);
    double delta_t = 0, raw_t = 0;
    bool ok = true;
    for (auto _ : state) {
        // Raw agent: the whole new image written block by block.
        _f.target.assign(_image + 4 * _sector, 0xFF);
        auto t0 = clk::now();
        for (uint32_t off = 0; off < _image; off += _block) _write_block(nullptr, off, n.data() + off);
        raw_t += _seconds(t0);
        // Delta install of the same image over the old one.
        _f.delta = chain;
        std::copy(o.begin(), o.end(), _f.target.begin());
        _f.backup.assign(size_t(opt.buffers) * _sector, 0xFF);
        upi_set_port(&_port);
        upi_set_appliers(&_appliers);
        upi_device_data dd = {};
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
        dd.backup_table = backups.data();
        dd.backup_count = uint32_t(backups.size());
        dd.partition_count = 1;
        dd.partitions = &part;
        t0 = clk::now();
        ok = ok && upi_update(&dd) == 0;
        delta_t += _seconds(t0);
        ok = ok && std::equal(n.begin(), n.end(), _f.target.begin());
        upi_set_appliers(nullptr);
        upi_set_port(nullptr);
    }
    state.counters["ok"] = ok;
    state.counters["vs_raw"] = delta_t / raw_t;
    state.counters["ram_size_kb"] = d.ram_size / 1024.0;
    state.counters["buffers"] = opt.buffers;
    state.counters["delta_kb"] = chain.size() / 1024.0;
    state.counters["apply_ms"] = 1000 * delta_t / double(state.iterations());

    // bsdiff on the same pair, timed once.
    std::string dir = scratch_dir("upi-image-bench");
    _spill(dir + "/old", o);
    _spill(dir + "/new", n);
    if (spawn_seconds({"bsdiff", dir + "/old", dir + "/new", dir + "/patch"}) > 0) {
        std::ifstream f(dir + "/patch", std::ios::binary | std::ios::ate);
        double patch = double(f.tellg());
        state.counters["vs_bsdiff_size"] = chain.size() / patch;
        state.counters["bspatch_ms"] =
            1000 * spawn_seconds({"bspatch", dir + "/old", dir + "/out", dir + "/patch"});
    }
}
BENCHMARK(BM_DeltaInstall4MB)->Unit(benchmark::kMillisecond)->Iterations(30);
}  // namespace
