// The delta installer's data paths against plain baselines of the same run:
// CRC-32 of 64 MB against zlib's crc32 (target: half its rate); an LZMA stream
// decoding to 32 MB against `xz --format=lzma -dc` (70 percent); the same data
// as zlib 4 KB blocks against `gzip -dc` (half).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/installer/upi_engine.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t _size = 32u << 20;

std::vector<uint8_t> _data(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = (i % 64 < 40) ? uint8_t(i / 64) : uint8_t(x >> 24);
    }
    return b;
}

std::vector<uint8_t> _delta;
uint32_t _get_delta(void *, uint8_t *buf, uint64_t off, uint32_t size) {
    if (off > _delta.size() || size > _delta.size() - off) return UPI_ERR_GENERAL;
    std::memcpy(buf, _delta.data() + off, size);
    return 0;
}
const upi_port _port = {nullptr, _get_delta};

void _write(const std::string &path, const std::vector<uint8_t> &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> _lzma(const std::vector<uint8_t> &data) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_alone_encoder(&z, &opt);
    std::vector<uint8_t> out(data.size() + 65536);
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    lzma_code(&z, LZMA_FINISH);
    out.resize(out.size() - z.avail_out);
    lzma_end(&z);
    // The engine wants the decoded size in the header.
    uint64_t n = data.size();
    std::memcpy(&out[5], &n, 8);
    return out;
}

std::vector<uint8_t> _zblocks(const std::vector<uint8_t> &data) {
    size_t blocks = (data.size() + 4095) / 4096;
    std::vector<uint8_t> out(4 + 2 * blocks);
    uint32_t n = uint32_t(data.size());
    std::memcpy(out.data(), &n, 4);
    for (size_t b = 0; b < blocks; b++) {
        z_stream z = {};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        uint8_t buf[0x1200];
        z.next_in = const_cast<uint8_t *>(data.data() + b * 4096);
        z.avail_in = uInt(std::min<size_t>(4096, data.size() - b * 4096));
        z.next_out = buf;
        z.avail_out = sizeof buf;
        deflate(&z, Z_FINISH);
        uint16_t len = uint16_t(sizeof buf - z.avail_out);
        deflateEnd(&z);
        std::memcpy(&out[4 + 2 * b], &len, 2);
        out.insert(out.end(), buf, buf + len);
    }
    return out;
}

// Decodes the whole stream in _delta through the engine; seconds taken.
double _engine_decode(uint8_t mode, uint32_t index, std::vector<uint8_t> &ram) {
    upi_set_port(&_port);
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.delta_read = upi_delta_read32;
    vcmG.compression_mode = mode;
    mal_create(ram.data(), uint32_t(ram.size()));
    auto t0 = clk::now();
    upi_stream *s = &vcmG.streams[index];
    upi_stream_init(s, 0, uint32_t(_delta.size()));
    static uint8_t buf[65536];
    uint32_t r = upi_stream_open(index);
    for (uint32_t done = 0; r == 0 && done < _size; done += sizeof buf)
        r = upi_stream_read(s, buf, sizeof buf);
    double t = std::chrono::duration<double>(clk::now() - t0).count();
    upi_stream_close(s);
    upi_set_port(nullptr);
    return r ? -1 : t;
}

void BM_Crc64MB(benchmark::State &state) {
    std::vector<uint8_t> data = _data(64u << 20);
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        benchmark::DoNotOptimize(upi_crc32(data.data(), uint32_t(data.size()), 0));
        auto t1 = clk::now();
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
        auto t2 = clk::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        base += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["vs_zlib"] = base / ours;
}
BENCHMARK(BM_Crc64MB)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_LzmaStream32MB(benchmark::State &state) {
    std::string dir = scratch_dir("upi-bench");
    std::vector<uint8_t> data = _data(_size);
    _delta = _lzma(data);
    _write(dir + "/d.lzma", _delta);
    std::vector<uint8_t> ram(24u << 20);
    double ours = 0;
    for (auto _ : state) {
        double t = _engine_decode(1, 2, ram);
        if (t < 0) state.SkipWithError("decode");
        ours += t;
    }
    double xz = spawn_seconds({"xz", "--format=lzma", "-dc", dir + "/d.lzma"});
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    if (xz > 0 && ours > 0) state.counters["vs_xz"] = xz / (ours / double(state.iterations()));
}
BENCHMARK(BM_LzmaStream32MB)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_ZlibBlocks32MB(benchmark::State &state) {
    std::string dir = scratch_dir("upi-bench");
    std::vector<uint8_t> data = _data(_size);
    _delta = _zblocks(data);
    _write(dir + "/d", data);
    spawn_seconds({"gzip", "-k", "-6", dir + "/d"});
    std::vector<uint8_t> ram(1u << 20);
    double ours = 0;
    for (auto _ : state) {
        double t = _engine_decode(0xFF, 0, ram);
        if (t < 0) state.SkipWithError("decode");
        ours += t;
    }
    double gz = spawn_seconds({"gzip", "-dc", dir + "/d.gz"});
    state.SetBytesProcessed(int64_t(state.iterations()) * _size);
    if (gz > 0 && ours > 0) state.counters["vs_gzip"] = gz / (ours / double(state.iterations()));
}
BENCHMARK(BM_ZlibBlocks32MB)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
