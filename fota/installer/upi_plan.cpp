// Fragment spans and backup placement (see upi_plan.h).
#include "fota/installer/upi_plan.h"

#include <algorithm>

uint32_t upi_first_frag(const upi_frag *frags, uint32_t count, uint32_t address) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (uint64_t(frags[mid].tgt) + frags[mid].len <= address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool upi_read_var(const upi_runs &m, uint32_t *cursor, uint32_t *v) {
    auto le = [&](uint32_t bytes, uint32_t *out) {
        if (*cursor > m.size || bytes > m.size - *cursor) return false;
        uint32_t x = 0;
        for (uint32_t i = 0; i < bytes; i++) x |= uint32_t(m.data[*cursor + i]) << (8 * i);
        *cursor += bytes;
        *out = x;
        return true;
    };
    if (!le(1, v)) return false;
    if (*v != 0xFF) return true;
    if (!le(2, v)) return false;
    if (*v != 0xFFFF) return true;
    return le(4, v);
}

namespace {
// Pieces of [a, b) of fragment f, split at source sector boundaries.
void _split(const upi_frag &f, uint32_t ss, uint32_t a, uint32_t b, bool intact, upi_span_fn fn, void *ctx) {
    while (a < b) {
        uint32_t src = f.src + (a - f.tgt);
        uint32_t room = ss - src % ss;
        uint32_t n = b - a < room ? b - a : room;
        fn(ctx, a, src, n, intact);
        a += n;
    }
}
}  // namespace

void upi_for_each_span(const upi_frag *frags, uint32_t count, uint32_t first, const upi_runs &runs,
                       uint32_t sector_size, uint32_t start, uint32_t end, upi_span_fn fn, void *ctx) {
    for (uint32_t i = first; i < count && frags[i].tgt < end; i++) {
        const upi_frag &f = frags[i];
        uint32_t a = f.tgt > start ? f.tgt : start;
        uint64_t fe = uint64_t(f.tgt) + f.len;
        uint32_t b = fe < end ? uint32_t(fe) : end;
        if (a >= b) continue;
        if (f.src != f.tgt || !runs.data) {
            _split(f, sector_size, a, b, false, fn, ctx);
            continue;
        }
        uint32_t cursor = f.ctrl, pos = f.tgt;
        for (uint64_t r = 0; r < 2ull * f.runs - 1 && pos < b; r++) {
            uint32_t v;
            if (!upi_read_var(runs, &cursor, &v)) v = b - pos;  // the map loader has checked the runs
            uint64_t e = uint64_t(pos) + (v & 0x7FFFFFFFu);
            uint32_t lo = pos > a ? pos : a, hi = e < b ? uint32_t(e) : b;
            if (lo < hi) _split(f, sector_size, lo, hi, r % 2 == 1, fn, ctx);
            pos = e < b ? uint32_t(e) : b;
        }
    }
}

void upi_sort_pieces(upi_piece *p, uint32_t n) {
    std::sort(p, p + n, [](const upi_piece &x, const upi_piece &y) {
        if (x.source_pos != y.source_pos) return x.source_pos < y.source_pos;
        if (x.consumer_pos != y.consumer_pos) return x.consumer_pos < y.consumer_pos;
        return x.src < y.src;
    });
}

uint32_t upi_place_backups(const upi_piece *in, uint32_t n, uint32_t limit, upi_piece *out, uint32_t cap,
                           uint32_t *high) {
    uint32_t placed = 0, top = 0;
    for (uint32_t i = 0; i < n; i++) {
        const upi_piece &p = in[i];
        uint32_t src = p.src, left = p.len;
        while (left) {
            // Lowest gap among the live pieces: scan offsets upwards.
            uint32_t at = 0;
            uint32_t gap_end = limit;
            for (bool moved = true; moved;) {
                moved = false;
                gap_end = limit;
                for (uint32_t k = 0; k < placed; k++) {
                    const upi_piece &q = out[k];
                    if (q.consumer_pos < p.source_pos) continue;  // no longer needed
                    uint32_t qe = q.backup_off + q.len;
                    if (q.backup_off <= at && at < qe) {
                        at = qe;
                        moved = true;
                    } else if (q.backup_off > at && q.backup_off < gap_end) {
                        gap_end = q.backup_off;
                    }
                }
            }
            if (at >= limit || placed == cap) return UINT32_MAX;
            uint32_t room = gap_end - at;
            uint32_t k = left < room ? left : room;
            out[placed++] = {p.consumer_pos, p.source_pos, src, k, at};
            if (at + k > top) top = at + k;
            src += k;
            left -= k;
        }
    }
    *high = top;
    return placed;
}

uint32_t upi_crc_skipping(upi_crc_fn crc_fn, const upi_exclude *ex, uint32_t count, const uint8_t *buf,
                          uint32_t address, uint32_t length, bool new_layout, uint32_t previous) {
    uint64_t pos = address, end = uint64_t(address) + length;
    uint32_t crc = previous;
    while (pos < end) {
        uint64_t next = end;
        bool inside = false;
        for (uint32_t i = 0; i < count && !inside; i++) {
            uint64_t o = new_layout ? ex[i].new_off : ex[i].old_off, e = o + ex[i].len;
            if (ex[i].len == 0) continue;
            if (o <= pos && pos < e) {
                pos = e;
                inside = true;
            } else if (o > pos && o < next) {
                next = o;
            }
        }
        if (inside) continue;
        crc = crc_fn(buf + (pos - address), uint32_t(next - pos), crc);
        pos = next;
    }
    return crc;
}
