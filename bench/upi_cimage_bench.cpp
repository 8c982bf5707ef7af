// Compressed-image delta install against the raw agent installing the same
// new compressed image, in the same run, both through the partition layer
// over the simulated flash (the installer with the firmware's port minus the
// prescribed wait at every backup access). The pair: a 4 MB plain image in
// 32 KB deflate chunks, a tenth of its chunks edited in place (and, for
// comparison, a single chunk); the device
// decodes the chunks the delta touches, re-encodes the changed ones and moves
// the rest. Target: at most four times the raw install.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "fota/agent/fota_pkg_layout.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/installer/fota_di_port.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "platform/flash/flash.h"
#include "tools/fota_delta/fota_cimage.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr uint32_t _plain = 4u << 20, _chunk = 32768;
constexpr uint16_t _target = 1, _backup_area = 4;

uint32_t _read_backup(void *, uint8_t *buf, uint32_t offset, uint32_t size) {
    uint64_t at = uint64_t(fota_di_backup_base()) + offset;
    return ovra_fota_base_partition_data_read(_backup_area, uint32_t(at), buf, size) == 1 ? 0
                                                                                          : UPI_ERR_GENERAL;
}
uint32_t _write_backup(void *, uint32_t offset, const uint8_t *data) {
    uint64_t at = uint64_t(fota_di_backup_base()) + offset;
    return ovra_fota_base_partition_block_write(_backup_area, uint32_t(at), data) == 1 ? 0 : UPI_ERR_GENERAL;
}
void _print(int level, const char *text) {
    fota_boot_urc_printf(uint16_t(level), 0, "%s", text);
}
const upi_appliers _appliers = {upi_image_run, nullptr};

uint32_t _block_of(uint16_t index) {
    uint32_t block = 0, size = 0;
    return ovra_fota_base_partition_info_get(index, &block, &size) == 1 ? block : 0;
}

void _write_partition(uint16_t index, const std::vector<uint8_t> &bytes, uint32_t block) {
    std::vector<uint8_t> b(block);
    for (size_t at = 0; at < bytes.size(); at += block) {
        std::fill(b.begin(), b.end(), 0xFF);
        std::copy(bytes.begin() + ptrdiff_t(at),
                  bytes.begin() + ptrdiff_t(std::min<size_t>(at + block, bytes.size())), b.begin());
        ovra_fota_base_partition_block_write(index, uint32_t(at), b.data());
    }
}

bool _holds(uint16_t index, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> got(bytes.size());
    return ovra_fota_base_partition_data_read(index, 0, got.data(), uint32_t(got.size())) == 1 &&
           got == bytes;
}

// Firmware-like words with repeats: deflate takes them to about half.
fota_delta::bytes _old_plain() {
    std::mt19937 r(11);
    fota_delta::bytes b(_plain);
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = (r() % 3 == 0) ? r() : 0xE1A00000u | (r() & 0x3F);
        std::memcpy(&b[i], &w, 4);
    }
    return b;
}

// Every stride-th chunk edited in place.
fota_delta::bytes _new_plain(const fota_delta::bytes &o, size_t stride) {
    std::mt19937 r(12);
    fota_delta::bytes n = o;
    for (size_t c = 3; c * _chunk < n.size(); c += stride)
        for (size_t i = c * _chunk + 100; i < (c + 1) * _chunk; i += 1500) n[i] = uint8_t(r());
    return n;
}

double _seconds(clk::time_point t0) {
    return std::chrono::duration<double>(clk::now() - t0).count();
}

void BM_CompressedDeltaInstall(benchmark::State &state) {
    std::string dir = scratch_dir("upi-cimage-bench");
    flash_set_root((dir + "/partitions").c_str());
    ovra_os_mem_default_pool_create(0);
    const uint32_t block = _block_of(_target);
    if (block == 0 || _block_of(FOTA_INDEX_PACKAGE) == 0) return state.SkipWithError("no partitions");
    fota_delta::bytes o = _old_plain(), n = _new_plain(o, size_t(state.range(0)));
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
    const fota_delta::bytes &old_img = d.old_c.image, &new_img = d.new_c.image;
    fota_delta::bytes chain = d.delta.record, t = fota_delta::name_table({"apps"});
    chain.insert(chain.end(), t.begin(), t.end());
    fota_pkg_tool::Entry raw;
    raw.partition = _target;
    raw.payload = new_img;
    fota_pkg_tool::Entry di;
    di.partition = _target;
    di.agent_type = 2;
    for (uint32_t w : {d.delta.ram_size, block, opt.buffers})
        for (int k = 0; k < 4; k++) di.payload.push_back(uint8_t(w >> (8 * k)));
    di.payload.insert(di.payload.end(), chain.begin(), chain.end());
    std::vector<uint8_t> package = fota_pkg_tool::build({raw, di});
    _write_partition(FOTA_INDEX_PACKAGE, package, _block_of(FOTA_INDEX_PACKAGE));
    uint8_t *raw_entry = package.data() + fota_pkg::kHeaderSize;
    uint8_t *di_entry = raw_entry + fota_pkg::kEntrySize;
    uint32_t scrub = 0;
    ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &scrub);
    uint64_t package_end = uint64_t(scrub) + fota_pkg::body_end(fota_pkg::decode_header(package.data()));
    if (fota_di_backup_place(2, opt.buffers, package_end) != 0) return state.SkipWithError("backup area");
    upi_port port = *fota_di_port();
    port.read_backup_block = _read_backup;
    port.write_backup_block = _write_backup;
    std::vector<uint32_t> backups;
    for (uint32_t i = 0; i < opt.buffers; i++) backups.push_back(i * block);
    static const upi_partition_entry part = {nullptr, 0, nullptr, nullptr, nullptr, PT_FOTA};
    std::vector<uint8_t> ram(d.delta.ram_size);
    double delta_t = 0, raw_t = 0;
    bool ok = true;
    for (auto _ : state) {
        auto t0 = clk::now();
        ok = ok && fota_agent_raw(&raw_entry) == 0;
        raw_t += _seconds(t0);
        ok = ok && _holds(_target, new_img);
        state.PauseTiming();
        _write_partition(_target, old_img, block);
        state.ResumeTiming();
        upi_device_data dd = {};
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
        dd.backup_table = backups.data();
        dd.backup_count = uint32_t(backups.size());
        dd.partition_count = 1;
        dd.partitions = &part;
        dd.separate_target = 1;
        dd.user = di_entry;
        fota_di_set_print(_print);
        upi_set_port(&port);
        upi_set_appliers(&_appliers);
        t0 = clk::now();
        ok = ok && upi_update(&dd) == 0;
        delta_t += _seconds(t0);
        upi_set_appliers(nullptr);
        upi_set_port(nullptr);
        fota_di_set_print(nullptr);
        ok = ok && _holds(_target, new_img);
    }
    state.counters["ok"] = ok;
    state.counters["vs_raw"] = delta_t / raw_t;
    state.counters["vs_raw_max"] = 4;
    state.counters["raw_ms"] = 1000 * raw_t / double(state.iterations());
    state.counters["apply_ms"] = 1000 * delta_t / double(state.iterations());
    state.counters["image_kb"] = new_img.size() / 1024.0;
    state.counters["changed_chunks"] = d.changed;
    state.counters["chunks"] = d.new_c.chunks;
    state.counters["buffers"] = opt.buffers;
    state.counters["delta_kb"] = chain.size() / 1024.0;
}
// A tenth of the chunks edited (the target), and a single chunk: the cost of
// re-encoding against the fixed cost of the run.
BENCHMARK(BM_CompressedDeltaInstall)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace
