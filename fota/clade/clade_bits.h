#pragma once
// Bit streams of the block codec: little-endian u32 words, stream bit k is
// bit k mod 32 of word k / 32, fields written and read least significant bit
// first. Writers OR into cleared words. Shared by the firmware and the tool.

#include <cstdint>

struct clade_bits {
    uint32_t *words;
    uint32_t size;  // bits the stream holds
    uint32_t pos = 0;

    // Stores the w low bits of v at the position (w <= 32); false past the end.
    bool put(uint32_t v, uint32_t w) {
        if (w == 0) return true;
        if (pos + w > size) return false;
        if (w < 32) v &= (1u << w) - 1;
        const uint32_t i = pos >> 5, off = pos & 31;
        words[i] |= v << off;
        if (off + w > 32) words[i + 1] |= v >> (32 - off);
        pos += w;
        return true;
    }
    // Reads w bits (w <= 32); false past the end.
    bool get(uint32_t w, uint32_t &v) {
        if (pos + w > size) return false;
        v = peek(pos, w);
        pos += w;
        return true;
    }
    uint32_t peek(uint32_t at, uint32_t w) const {
        if (w == 0) return 0;
        const uint32_t i = at >> 5, off = at & 31;
        uint64_t x = words[i];
        if (off + w > 32) x |= uint64_t(words[i + 1]) << 32;
        x >>= off;
        return w < 32 ? uint32_t(x) & ((1u << w) - 1) : uint32_t(x);
    }
    bool bit(uint32_t k) const { return (words[k >> 5] >> (k & 31)) & 1; }
};

inline void clade_set_bit(uint32_t *words, uint32_t k, bool on) {
    if (on)
        words[k >> 5] |= 1u << (k & 31);
    else
        words[k >> 5] &= ~(1u << (k & 31));
}

// Copies n bits from `from` (at its position) to `to` (at its position),
// stopping early when `to` reaches limit. Both positions advance.
inline void clade_copy_bits(clade_bits &from, clade_bits &to, uint32_t n, uint32_t limit) {
    while (n && to.pos < limit) {
        uint32_t w = n < 32 ? n : 32;
        if (limit - to.pos < w) w = limit - to.pos;
        if (from.pos + w > from.size) w = from.size - from.pos;
        if (w == 0) return;
        uint32_t v = 0;
        from.get(w, v);
        to.put(v, w);
        n -= w;
    }
}

inline uint32_t clade_reverse12(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 12; i++) r |= ((v >> i) & 1) << (11 - i);
    return r;
}

inline uint32_t clade_get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void clade_put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
