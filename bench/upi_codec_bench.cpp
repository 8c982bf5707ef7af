// Chunk decode through the installer's codec layer against `gzip -dc` of the
// same data in the same run (target: at least half its rate): 32 MB cut into
// 32 KB raw-deflate chunks, decoded area-wise as the compressed update does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/installer/upi_codec.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t k_size = 32u << 20, k_chunk = 32768;

std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = (i % 64 < 40) ? uint8_t(i / 64) : uint8_t(x >> 24);
    }
    return b;
}

void BM_ChunkDecode32MB(benchmark::State &state) {
    std::string dir = scratch_dir("upi-codec-bench");
    std::vector<uint8_t> plain = sample(k_size), packed;
    std::vector<uint32_t> table;
    for (uint32_t at = 0; at < k_size; at += k_chunk) {
        z_stream z = {};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> buf(deflateBound(&z, k_chunk));
        z.next_in = plain.data() + at;
        z.avail_in = k_chunk;
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
        deflate(&z, Z_FINISH);
        packed.insert(packed.end(), buf.begin(), buf.begin() + z.total_out);
        deflateEnd(&z);
        table.push_back(uint32_t(packed.size()));
    }
    std::ofstream(dir + "/d", std::ios::binary)
        .write(reinterpret_cast<const char *>(plain.data()), std::streamsize(plain.size()));
    spawn_seconds({"gzip", "-k", "-f", "-6", dir + "/d"});
    std::vector<uint8_t> ram(1u << 20), out(k_size);
    upi_image_desc d = {
        0x606, k_chunk, 0, 0, uint32_t(packed.size()), k_size, table.data(), uint32_t(table.size())};
    double ours = 0;
    for (auto _ : state) {
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        upi_codec_reset();
        upi_set_compression(4, nullptr, 0);
        auto t0 = clk::now();
        int32_t n = upi_codec_decode(&d, packed.data(), out.data(), &upi_codec_engine);
        ours += std::chrono::duration<double>(clk::now() - t0).count();
        if (n != int32_t(k_size)) state.SkipWithError("decode");
    }
    double gz = spawn_seconds({"gzip", "-dc", dir + "/d.gz"});
    state.SetBytesProcessed(int64_t(state.iterations()) * k_size);
    if (gz > 0 && ours > 0) {
        state.counters["ratio_vs_gzip"] = gz / (ours / double(state.iterations()));
        state.counters["ratio_vs_gzip_min"] = 0.5;
    }
}
BENCHMARK(BM_ChunkDecode32MB)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
