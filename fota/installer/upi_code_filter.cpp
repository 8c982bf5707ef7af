// Executable-code filter (see upi_code_filter.h).
#include "fota/installer/upi_code_filter.h"

#include <algorithm>

namespace {
uint32_t _le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void _set32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t _le16(const uint8_t *p) {
    return p[0] | p[1] << 8;
}
void _set16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
int32_t _sext(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    return int32_t((v ^ m) - m);
}

// One instruction at new address pos (old address pos - dist); returns its length, 0 when not recognised.
uint32_t _arm(const upi_translation &t, uint8_t *p, uint32_t pos, uint32_t dist) {
    uint32_t w = _le32(p), old = pos - dist;
    if ((w & 0x0E000000u) == 0x0A000000u) {
        uint32_t target = old + 8 + uint32_t(_sext(w & 0xFFFFFF, 24) * 4);
        uint32_t imm = (upi_translate(t, target) - (pos + 8)) >> 2;
        _set32(p, (w & 0xFF000000u) | (imm & 0xFFFFFF));
        return 4;
    }
    if ((w & 0x0F5F0000u) == 0x051F0000u) {
        uint32_t imm = w & 0xFFF;
        uint32_t target = (w & 0x800000) ? old + 8 + imm : old + 8 - imm;
        int64_t off = int64_t(upi_translate(t, target)) - int64_t(pos + 8);
        if (off > -4096 && off < 4096) {
            uint32_t u = off >= 0 ? 0x800000 : 0;
            _set32(p, (w & ~0x800FFFu) | u | uint32_t(off >= 0 ? off : -off));
        }
        return 4;
    }
    return 0;
}

uint32_t _thumb2(const upi_translation &t, uint8_t *p, uint32_t pos, uint32_t dist) {
    uint32_t hw1 = _le16(p), hw2 = _le16(p + 2), word = hw1 | hw2 << 16;
    if ((word & 0xE800F800u) != 0xE800F000u) return 0;
    uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    uint32_t raw = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FF) << 12 | (hw2 & 0x7FF) << 1;
    uint32_t target = pos - dist + 4 + uint32_t(_sext(raw, 25));
    uint32_t off = upi_translate(t, target) - (pos + 4);
    s = (off >> 24) & 1;
    i1 = (off >> 23) & 1;
    i2 = (off >> 22) & 1;
    j1 = (!i1) ^ s;
    j2 = (!i2) ^ s;
    _set16(p, (hw1 & 0xF800) | s << 10 | ((off >> 12) & 0x3FF));
    _set16(p + 2, (hw2 & 0xD000) | j1 << 13 | j2 << 11 | ((off >> 1) & 0x7FF));
    return 4;
}

uint32_t _byte(const upi_translation &t, uint8_t *p, uint32_t pos, uint32_t dist, uint32_t room) {
    uint32_t at = 0;
    if ((p[0] == 0xE8 || p[0] == 0xE9) && room >= 5)
        at = 1;
    else if (p[0] == 0x0F && (p[1] & 0xF0) == 0x80 && room >= 6)
        at = 2;
    else
        return 0;
    uint32_t next = pos + at + 4;
    uint32_t target = next - dist + _le32(p + at);
    _set32(p + at, upi_translate(t, target) - next);
    return at + 4;
}
}  // namespace

uint32_t upi_code_filter_load(const uint8_t *d, uint32_t size, upi_code_filter *out) {
    out->count = 0;
    uint32_t n = 0;
    uint8_t heads[UPI_MAX_FILTERS];
    for (;;) {
        if (n >= size) return 0;
        uint8_t h = d[n++];
        if (h == 0) break;
        if (n > UPI_MAX_FILTERS) return 0;
        heads[n - 1] = h;
    }
    uint32_t filters = n - 1, at = n;
    for (uint32_t i = 0; i < filters; i++) {
        uint32_t ranges = heads[i] & 0x0F;
        uint8_t type = heads[i] >> 4;
        if (size - at < 4 + 4 * ranges + 12) return 0;
        uint32_t shift = _le32(d + at);
        if (shift > 31) return 0;
        at += 4;
        for (uint32_t r = 0; r < ranges; r++, at += 4) {
            uint64_t start = uint64_t(_le16(d + at)) << shift, len = uint64_t(_le16(d + at + 2)) << shift;
            uint64_t end = std::min<uint64_t>(start + len, 0xFFFFFFFFu);
            if (type >= UPI_FILTER_THUMB2 && start < end)
                out->ranges[out->count++] = {type, uint32_t(std::min<uint64_t>(start, 0xFFFFFFFFu)),
                                             uint32_t(end)};
        }
        // The three lists (bucket starts, range starts, range lengths) are empty:
        // the translation comes from the fragments.
        for (int k = 0; k < 3; k++, at += 4)
            if (_le32(d + at) != 0) return 0;
    }
    return at;
}

void upi_sort_by_source(const upi_frag *frags, uint32_t count, uint32_t *by_src) {
    for (uint32_t i = 0; i < count; i++) by_src[i] = i;
    std::sort(by_src, by_src + count, [frags](uint32_t a, uint32_t b) {
        return frags[a].src != frags[b].src ? frags[a].src < frags[b].src : a < b;
    });
}

uint32_t upi_translate(const upi_translation &t, uint32_t old_address) {
    uint32_t lo = 0, hi = t.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (t.frags[t.by_src[mid]].src <= old_address)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return old_address;
    const upi_frag &f = t.frags[t.by_src[lo - 1]];
    if (old_address - f.src >= f.len) return old_address;
    return old_address + (f.tgt - f.src);
}

void upi_code_filter_apply(const upi_code_filter &f, const upi_translation &t, uint8_t *buf, uint32_t at,
                           uint32_t len, uint32_t dist) {
    uint64_t end = uint64_t(at) + len;
    for (uint32_t r = 0; r < f.count; r++) {
        const upi_filter_range &g = f.ranges[r];
        uint32_t step = g.type == UPI_FILTER_THUMB2 ? 2 : g.type == UPI_FILTER_ARM ? 4 : 1;
        uint64_t lo = std::max<uint64_t>(at, g.start), hi = std::min<uint64_t>(end, g.end);
        lo = (lo + step - 1) / step * step;
        for (uint64_t pos = lo; pos + 4 <= hi;) {
            uint8_t *p = buf + (pos - at);
            uint32_t used = g.type == UPI_FILTER_THUMB2 ? _thumb2(t, p, uint32_t(pos), dist)
                            : g.type == UPI_FILTER_ARM  ? _arm(t, p, uint32_t(pos), dist)
                                                       : _byte(t, p, uint32_t(pos), dist, uint32_t(hi - pos));
            pos += used ? used : step;
        }
    }
}
