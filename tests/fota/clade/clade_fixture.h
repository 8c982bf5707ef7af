#pragma once
// Images for the block-codec tests: hand-made dictionaries whose words code
// to a chosen length, sample streams, and readers of a block's tail fields.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fota/clade/clade_bits.h"
#include "fota/clade/clade_codec.h"
#include "tools/fota_clade/fota_clade.h"

namespace clade_test {

using bytes = std::vector<uint8_t>;
namespace tool = fota_clade_tool;

// Dictionaries filled with a key that never matches; word(d, n) is a word
// that dictionary d holds (entry n) and no earlier one does.
struct Dicts {
    std::vector<uint32_t> w = std::vector<uint32_t>(3 * CLADE_DICT_WORDS, 0xFFFFFFFF);
    uint32_t word(int d, uint32_t n, uint32_t data = 1) {
        const uint32_t key = 0x100 + n * 8 + uint32_t(d);
        w[d * CLADE_DICT_WORDS + n] = key;
        return clade_join(key, data, d);
    }
    bytes data() const {
        bytes b(CLADE_DICT_BYTES);
        std::memcpy(b.data(), w.data(), b.size());
        return b;
    }
};

// A literal no dictionary holds.
inline uint32_t literal(uint32_t n) {
    return 0xC0000000u | (n * 2654435761u >> 4);
}

inline bytes words_bytes(const std::vector<uint32_t> &w) {
    bytes b(w.size() * 4);
    if (!w.empty()) std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// Streams with runs, repeats and noise, the way code and data images look.
inline bytes sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t kind = rng() % 8;
        uint32_t w = kind < 3   ? 0x4B000000u | (rng() % 64)
                     : kind < 5 ? uint32_t(i / 256)
                     : kind < 6 ? 0
                                : rng();
        for (size_t k = 0; k < 4 && i + k < n; k++) b[i + k] = uint8_t(w >> (8 * k));
    }
    return b;
}

inline tool::image sample_image(size_t first, size_t second, uint32_t seed, size_t extra = 100) {
    tool::image img;
    img.first = sample(first, seed);
    img.second = sample(second, seed + 1);
    img.uncompressed = tool::dictionaries(img.first, img.second);
    const bytes tail = sample(extra, seed + 2);
    img.uncompressed.insert(img.uncompressed.end(), tail.begin(), tail.end());
    return img;
}

// The 5-bit and 12-bit fields of a block's tail (read from bit 511 down).
struct Tail {
    uint32_t v = 0, f = 0;
};
inline Tail tail_of(const uint8_t *block) {
    uint32_t w[16];
    std::memcpy(w, block, 64);
    clade_bits b{w, 512};
    Tail t;
    for (uint32_t i = 0; i < 5; i++) t.v |= uint32_t(b.bit(511 - i)) << i;
    for (uint32_t i = 0; i < 12; i++) t.f |= uint32_t(b.bit(506 - i)) << i;
    return t;
}

}  // namespace clade_test
