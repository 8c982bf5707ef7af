// The boot-time install agents on a 4 MB image through the partition layer,
// each against a host program on the same bytes in the same run:
// - the raw agent against `dd conv=fsync` (rate ratio, target at least 0.5);
// - the LZO agent's chunk decode against `lzop -dc` (rate ratio, at least 0.5);
// - the LZO agent's install time over the raw agent's (at most 1.5).
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/boot/fota_agents.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "platform/flash/flash.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using clk = std::chrono::steady_clock;
// The image makes 32 blocks of 128 KB.
constexpr uint32_t _size = 4u << 20, _block = 128 * 1024;

// Test data shared by the three benchmarks: the image, its LZO form and a package of both in
// memory, with the package also in flash and the image and an lzop archive as host files.
struct _bed {
    std::string dir, image_file, lzo_file;
    std::vector<uint8_t> image, lzo, package;
    _bed() {
        dir = scratch_dir("fota-install-bench");
        // The root has to be set before the first partition write below.
        flash_set_root((dir + "/partitions").c_str());
        ovra_os_mem_default_pool_create(0);
        // Firmware-like: runs of code words with some repetition.
        image.resize(_size);
        uint32_t x = 12345;
        for (uint32_t i = 0; i < _size; i += 4) {
            // x changes every 64 bytes, so 16 words in a row share it. Of each 256 bytes, the
            // first 128 use x mixed with the 4 KB page number and the last 128 repeat one
            // constant, which gives LZO something to compress.
            if (i % 64 == 0) x = x * 1103515245u + 12345u;
            const uint32_t w = (i % 256 < 128) ? x ^ (i >> 12) : 0x46C04770u;
            for (int k = 0; k < 4; k++) image[i + k] = uint8_t(w >> (8 * k));
        }
        lzo = fota_pkg_tool::lzo_payload(image, _block);
        fota_pkg_tool::Entry raw;
        raw.partition = 1;
        raw.payload = image;
        // Copies the raw entry's partition too, so both agents install the same image to the same
        // place and their times can be compared.
        fota_pkg_tool::Entry packed = raw;
        packed.agent_type = 1;
        packed.payload = lzo;
        package = fota_pkg_tool::build({raw, packed});
        for (uint32_t at = 0; at < package.size(); at += _block) {
            // A fresh buffer of 0xFF for each block pads the last, partly filled one.
            std::vector<uint8_t> b(_block, 0xFF);
            std::copy(package.begin() + at, package.begin() + std::min<size_t>(at + _block, package.size()),
                      b.begin());
            ovra_fota_base_partition_block_write(FOTA_INDEX_PACKAGE, at, b.data());
        }
        image_file = dir + "/image.bin";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // lzop reads it.
        std::ofstream(image_file, std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), _size);
        lzo_file = dir + "/image.lzo";
        // The result is not looked at: without lzop the decode benchmark gets 0 s from its own run
        // and leaves out the ratio.
        _run({"lzop", "-f", "-o", lzo_file, image_file});
    }
    // Entry 0 is the raw one and 1 the LZO one. The pointer leads into the copy in memory, not
    // into flash.
    uint8_t *entry(int i) { return package.data() + fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i; }

    // Seconds a host program takes; 0 when it cannot run.
    static double _run(const std::vector<std::string> &argv, const std::string &out = "/dev/null") {
        // The time includes starting the process and waiting for its end. A signal or a nonzero
        // exit status counts as failure.
        auto t0 = clk::now();
        pid_t pid = spawn_program(argv, SpawnIo::to_file(out));
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 0;
        return std::chrono::duration<double>(clk::now() - t0).count();
    }
};

uint32_t _le32(const uint8_t *p) {
    // The bytes 00 00 02 00 read as 131072.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

_bed &_the_bed() {
    // Allocated once and not deleted, so pointers from entry() stay valid until the process exits.
    static auto *b = new _bed;
    return *b;
}

template <typename F>
double _time(F f) {
    auto t0 = clk::now();
    f();
    return std::chrono::duration<double>(clk::now() - t0).count();
}

// index must pick the entry that belongs to the agent. The agent takes the address of the pointer,
// so it gets a local copy and each call starts at the entry again. A failed call still returns its
// time but marks the benchmark as failed.
double _agent(int index, int (*agent)(uint8_t **), benchmark::State &state) {
    uint8_t *p = _the_bed().entry(index);
    return _time([&] {
        if (agent(&p) != 0) state.SkipWithError("agent failed");
    });
}

void BM_RawInstall4MB(benchmark::State &state) {
    _bed &b = _the_bed();
    double ours = 0, dd = 0;
    for (auto _ : state) {
        ours += _agent(0, fota_agent_raw, state);
        // conv=fsync makes dd push the data to the disk before it exits, so its time covers more
        // than filling the page cache.
        dd += _bed::_run({"dd", "if=" + b.image_file, "of=" + b.dir + "/dd.bin", "bs=128k", "conv=fsync"});
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    // A sum of 0 means dd did not run, and no ratio is reported. Seconds are inverted to compare
    // rates: 0.02 s for dd against 0.04 s here is 0.5.
    if (ours > 0 && dd > 0) {
        state.counters["ratio_vs_dd"] = dd / ours;
        state.counters["ratio_vs_dd_min"] = 0.5;
    }
}
BENCHMARK(BM_RawInstall4MB)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LzoDecode4MB(benchmark::State &state) {
    _bed &b = _the_bed();
    // The LZO library requires this call before its other functions.
    lzo_init();
    std::vector<uint8_t> out(_block);
    double ours = 0, lzop = 0;
    for (auto _ : state) {
        ours += _time([&] {
            // Walks the payload in memory, with no flash access: the chunks start 16 bytes in,
            // each with its plain length, packed length and data. With 5000 packed bytes, the
            // first chunk has its lengths at 16, its data at 24 and the next chunk at 5024. Two
            // zero lengths end the list.
            for (size_t q = 16;;) {
                const uint32_t plain = _le32(b.lzo.data() + q), packed = _le32(b.lzo.data() + q + 4);
                q += 8;
                if (!plain && !packed) break;
                // Goes in as the room the decoder may fill and comes back as the decoded size. out
                // holds one block, so plain must not exceed _block.
                lzo_uint n = plain;
                if (lzo1x_decompress_safe(b.lzo.data() + q, packed, out.data(), &n, nullptr) != LZO_E_OK)
                    state.SkipWithError("decode");
                q += packed;
            }
        });
        lzop += _bed::_run({"lzop", "-dc", b.lzo_file});
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    if (ours > 0 && lzop > 0) {
        state.counters["ratio_vs_lzop"] = lzop / ours;
        state.counters["ratio_vs_lzop_min"] = 0.5;
    }
}
BENCHMARK(BM_LzoDecode4MB)->Unit(benchmark::kMillisecond)->MinTime(2);

// The agents take turns in one loop, so a change in host load affects both sums alike.
void BM_LzoInstall4MB(benchmark::State &state) {
    double lzo = 0, raw = 0;
    for (auto _ : state) {
        lzo += _agent(1, fota_agent_compressor, state);
        raw += _agent(0, fota_agent_raw, state);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    if (lzo > 0 && raw > 0) {
        // Time over time here, so lower is better, unlike the rate ratios above: 0.06 s against
        // 0.04 s is 1.5, just at the limit.
        state.counters["time_vs_raw"] = lzo / raw;
        state.counters["time_vs_raw_max"] = 1.5;
    }
}
BENCHMARK(BM_LzoInstall4MB)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
