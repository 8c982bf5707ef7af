// The block codec on a 4 MB image (variant 1), reported beside gzip on the
// same bytes in the same run: the encode against `gzip -6`, the decode
// against `gzip -dc` (rate ratios: gzip's time over ours), and the sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/clade/clade_codec.h"
#include "tools/fota_clade/fota_clade.h"

namespace {

using clk = std::chrono::steady_clock;
namespace tool = fota_clade_tool;
// Also sets the length of the second stream in _bed, which gets what the other parts leave of
// these 4194304 bytes.
constexpr uint32_t _size = 4u << 20;

// Firmware-like streams: words from a few thousand patterns with varying
// low bits (the dictionaries hold the patterns), runs of one word, tables.
tool::bytes _stream(size_t n, uint32_t seed) {
    std::vector<uint32_t> patterns(1800);
    // The state depends on the seed alone, so equal arguments give equal bytes in every run and
    // the reported sizes stay comparable.
    uint32_t x = seed;
    // The mask clears bits 0 to 10 and 16 to 20, which leaves the low bits free for the variation
    // added below.
    for (uint32_t &p : patterns) p = (x = x * 1103515245u + 12345u) & 0xFFE0F800u;
    tool::bytes b(n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        x = x * 1103515245u + 12345u;
        // Of each 256 bytes the first 192 (48 words) are a pattern with three varying low bits;
        // the other 16 words are a fixed base plus 0 to 6. At i = 200 the remainder by 7 is 4, so
        // the word is 0x46C04774.
        const uint32_t w = (i % 256 < 192) ? patterns[(x >> 16) % patterns.size()] | ((x >> 8) & 0x7)
                                           : 0x46C04770u + uint32_t(i % 7);
        std::memcpy(b.data() + i, &w, 4);
    }
    return b;
}

// Input shared by both benchmarks: the image in its parts, the same bytes joined, their encoding
// and layout, and the files gzip works on. The steps of the constructor depend on each other: the
// dictionaries need both streams, and the layout needs the encoding.
struct _bed {
    std::string dir, image_file, gz_file;
    tool::image img;
    tool::encoded enc;
    tool::bytes joined;
    clade_layout layout{};
    _bed() {
        dir = scratch_dir("clade-bench");
        img.first = _stream(2600000, 7);
        img.second = _stream(_size - 2600000 - CLADE_DICT_BYTES - 8192, 11);
        img.uncompressed = tool::dictionaries(img.first, img.second);
        const tool::bytes rest = _stream(8192, 13);
        img.uncompressed.insert(img.uncompressed.end(), rest.begin(), rest.end());
        joined = img.joined();
        enc = tool::encode(img, false);
        clade_layout_parse(enc.layout.data(), false, layout);
        image_file = dir + "/image.bin";
        gz_file = dir + "/image.bin.gz";
        tool::write_file(image_file, joined);
        // -k keeps image.bin, which the encode benchmark compresses again; the .gz file gives the
        // size figure and the input of the decode benchmark.
        spawn_seconds({"gzip", "-6", "-k", "-f", image_file});
    }
};

// Built on the first call, before the caller's measured loop, and kept for the life of the
// process.
_bed &_the_bed() {
    static auto *b = new _bed;
    return *b;
}

template <typename F>
double _time(F f) {
    auto t0 = clk::now();
    f();
    return std::chrono::duration<double>(clk::now() - t0).count();
}

// Read callback of clade_decode; ctx is the encoded data. Testing the offset first keeps the
// subtraction from wrapping: with 100 bytes, at 90 and n 20, 20 exceeds the remaining 10 and the
// read is refused.
bool _read(void *ctx, uint64_t at, void *dst, uint32_t n) {
    const tool::bytes &b = *static_cast<const tool::bytes *>(ctx);
    if (at > b.size() || n > b.size() - at) return false;
    std::memcpy(dst, b.data() + at, n);
    return true;
}

void BM_CladeEncode4MB(benchmark::State &state) {
    _bed &b = _the_bed();
    tool::bytes out(b.enc.data.size());
    double ours = 0, gzip = 0;
    for (auto _ : state) {
        ours += _time([&] {
            if (clade_encode(&b.layout, b.img.uncompressed.data(), b.img.first.data(), b.img.second.data(),
                             out.data(), out.size(), clade_heap_alloc()) != 0)
                state.SkipWithError("encode");
        });
        // gzip runs inside the loop too, so the wall time of an iteration covers both; the ratio
        // uses the two separate sums.
        gzip += spawn_seconds({"gzip", "-6", "-c", b.image_file});
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.joined.size()));
    const double gz_size = double(std::filesystem::file_size(b.gz_file));
    // Above 1 means the codec is faster: 0.3 s of gzip against 0.1 s gives 3.
    if (ours > 0 && gzip > 0) state.counters["ratio_vs_gzip6"] = gzip / ours;
    state.counters["clade_size_of_image"] = double(out.size()) / double(b.joined.size());
    if (gz_size > 0) state.counters["gzip6_size_of_image"] = gz_size / double(b.joined.size());
}
BENCHMARK(BM_CladeEncode4MB)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_CladeDecode4MB(benchmark::State &state) {
    _bed &b = _the_bed();
    tool::bytes out(b.joined.size());
    double ours = 0, gzip = 0;
    for (auto _ : state) {
        ours += _time([&] {
            if (clade_decode(b.layout, _read, &b.enc.data, b.enc.data.size(), out.data(), out.size(),
                             clade_heap_alloc()) != 0)
                state.SkipWithError("decode");
        });
        // Compared outside the timed call, so the check does not count as decoding time.
        if (out != b.joined) state.SkipWithError("decoded image differs");
        gzip += spawn_seconds({"gzip", "-dc", b.gz_file});
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.joined.size()));
    if (ours > 0 && gzip > 0) state.counters["ratio_vs_gzip_dc"] = gzip / ours;
}
BENCHMARK(BM_CladeDecode4MB)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
