/*
 * Builds a two-entry package in memory, writes it to flash, and then in each iteration drives two
 * install paths to the same target image. time_installs is the driver: write_partition puts down
 * the package and the old image, holds reads the target back after each install, and the
 * read_backup and write_backup callbacks serve the delta engine. The engine's port, appliers and
 * print hook are registered just before each upi_update and cleared right after it. Results come
 * back in install_times rather than through the benchmark's own clock.
 */
#pragma once
// Shared by the delta install benchmarks: a package of a raw entry (the new
// image) and a type-2 entry (the delta) in the package area, and the timed
// loop that installs both in turn over the simulated flash, the installer
// with the firmware's port minus the prescribed wait at every backup access.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "fota/agent/fota_pkg_layout.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/installer/fota_di_port.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/partition/fota_base.h"
#include "tools/fota_delta/fota_delta.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace fota_delta_bench {
using clk = std::chrono::steady_clock;
constexpr uint16_t kTarget = 1, kBackupArea = 4;

// The engine's offsets count from the backup base, so the base is added before the partition read.
// The partition layer reports success as 1 and the engine expects 0, hence the translation.
inline uint32_t read_backup(void *, uint8_t *buf, uint32_t offset, uint32_t size) {
    uint64_t at = uint64_t(fota_di_backup_base()) + offset;
    return ovra_fota_base_partition_data_read(kBackupArea, uint32_t(at), buf, size) == 1 ? 0
                                                                                         : UPI_ERR_GENERAL;
}
// No size is passed: data must hold one whole block of the backup area.
inline uint32_t write_backup(void *, uint32_t offset, const uint8_t *data) {
    uint64_t at = uint64_t(fota_di_backup_base()) + offset;
    return ovra_fota_base_partition_block_write(kBackupArea, uint32_t(at), data) == 1 ? 0 : UPI_ERR_GENERAL;
}
// The text goes through "%s" so that a percent sign in an engine message is not taken as a format.
inline void print(int level, const char *text) {
    fota_boot_urc_printf(uint16_t(level), 0, "%s", text);
}

// Returns 0 when the partition layer knows no such index.
inline uint32_t block_of(uint16_t index) {
    uint32_t block = 0, size = 0;
    return ovra_fota_base_partition_info_get(index, &block, &size) == 1 ? block : 0;
}

// Writes whole blocks from offset 0. With 128 KB blocks, 300 KB go out at 0, 131072 and 262144,
// the last block holding 44 KB of data and 84 KB of 0xFF.
inline void write_partition(uint16_t index, const std::vector<uint8_t> &bytes, uint32_t block) {
    std::vector<uint8_t> b(block);
    for (size_t at = 0; at < bytes.size(); at += block) {
        // Refilled for each block, or a short last block would carry the tail of the one before.
        std::fill(b.begin(), b.end(), 0xFF);
        std::copy(bytes.begin() + ptrdiff_t(at),
                  bytes.begin() + ptrdiff_t(std::min<size_t>(at + block, bytes.size())), b.begin());
        ovra_fota_base_partition_block_write(index, uint32_t(at), b.data());
    }
}

// Compares just bytes.size() bytes from offset 0, so the 0xFF padding behind the image does not
// matter.
inline bool holds(uint16_t index, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> got(bytes.size());
    return ovra_fota_base_partition_data_read(index, 0, got.data(), uint32_t(got.size())) == 1 &&
           got == bytes;
}

// Firmware-like bytes: runs of code-like words with repeats.
inline fota_delta::bytes firmware_words(size_t n) {
    // The fixed seed gives the same image in each run, which keeps timings and delta sizes
    // comparable.
    std::mt19937 r(11);
    fota_delta::bytes b(n);
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        // About a third of the words are random; the rest take one of 64 values, as only the low
        // six bits vary.
        uint32_t w = (r() % 3 == 0) ? r() : 0xE1A00000u | (r() & 0x3F);
        std::memcpy(&b[i], &w, 4);
    }
    return b;
}

inline double seconds(clk::time_point t0) {
    return std::chrono::duration<double>(clk::now() - t0).count();
}

struct install_times {
    double raw = 0, delta = 0;  // seconds over all iterations
    // Once false it stays false: the && chains then skip the later installs, though the loop still
    // runs to its end.
    bool ok = true;
    // Set when the backup area could not be placed. The loop has not run then and ok is still
    // true, so callers must look at both.
    const char *error = nullptr;
};

// Puts the package in the package area and times, per iteration, the raw
// agent writing new_img over the target and the delta turning old_img into it.
inline install_times time_installs(benchmark::State &state, const fota_delta::bytes &old_img,
                                   const fota_delta::bytes &new_img, const fota_delta::image_delta &d,
                                   uint32_t buffers, uint32_t block) {
    install_times t;
    fota_delta::bytes chain = d.record, names = fota_delta::name_table({"apps"});
    chain.insert(chain.end(), names.begin(), names.end());
    fota_pkg_tool::Entry raw;
    raw.partition = kTarget;
    raw.payload = new_img;
    fota_pkg_tool::Entry di;
    di.partition = kTarget;
    di.agent_type = 2;
    // The delta payload opens with three little-endian words, RAM size, block size and buffer
    // count, ahead of the record and the name table. A block of 131072 becomes the bytes 00 00 02
    // 00.
    for (uint32_t w : {d.ram_size, block, buffers})
        for (int k = 0; k < 4; k++) di.payload.push_back(uint8_t(w >> (8 * k)));
    di.payload.insert(di.payload.end(), chain.begin(), chain.end());
    std::vector<uint8_t> package = fota_pkg_tool::build({raw, di});
    write_partition(FOTA_INDEX_PACKAGE, package, block_of(FOTA_INDEX_PACKAGE));
    // Both pointers reach into package, which must stay alive and unresized while the agents run.
    // The order {raw, di} given to build makes the delta the second entry.
    uint8_t *raw_entry = package.data() + fota_pkg::kHeaderSize;
    uint8_t *di_entry = raw_entry + fota_pkg::kEntrySize;
    uint32_t scrub = 0;
    ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &scrub);
    uint64_t package_end = uint64_t(scrub) + fota_pkg::body_end(fota_pkg::decode_header(package.data()));
    if (fota_di_backup_place(2, buffers, package_end) != 0) {
        t.error = "backup area";
        return t;
    }
    // A copy, so that swapping the two backup callbacks leaves the firmware's own port as it is.
    upi_port port = *fota_di_port();
    port.read_backup_block = read_backup;
    port.write_backup_block = write_backup;
    std::vector<uint32_t> backups;
    // Offsets relative to the backup base, which the callbacks add: three buffers of 131072 give
    // 0, 131072 and 262144.
    for (uint32_t i = 0; i < buffers; i++) backups.push_back(i * block);
    static const upi_partition_entry part = {nullptr, 0, nullptr, nullptr, nullptr, PT_FOTA};
    static const upi_appliers appliers = {upi_image_run, nullptr};
    std::vector<uint8_t> ram(d.ram_size);
    for (auto _ : state) {
        auto t0 = clk::now();
        t.ok = t.ok && fota_agent_raw(&raw_entry) == 0;
        t.raw += seconds(t0);
        // The check comes after the time is taken, so reading the image back does not count
        // towards raw.
        t.ok = t.ok && holds(kTarget, new_img);
        state.PauseTiming();
        // The raw agent has just left the new image in the target; the delta needs the old one as
        // its source.
        write_partition(kTarget, old_img, block);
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
        fota_di_set_print(print);
        upi_set_port(&port);
        upi_set_appliers(&appliers);
        t0 = clk::now();
        t.ok = t.ok && upi_update(&dd) == 0;
        t.delta += seconds(t0);
        // port is a local of this function, so the engine must not keep its address after the
        // return.
        upi_set_appliers(nullptr);
        upi_set_port(nullptr);
        fota_di_set_print(nullptr);
        t.ok = t.ok && holds(kTarget, new_img);
    }
    return t;
}

}  // namespace fota_delta_bench
