// Section map of an image update run: the decoded streams, the sector order,
// sector signatures, fragments and decoding snapshots of one section, and
// the backup plan that keeps what later sectors need of rewritten ones.
#include <cstring>

#include "fota/installer/upi_image_state.h"

namespace upi_image_detail {
// ---- section map ----
uint32_t _streams() {
    vcmG.compression_mode = g.stream_flags;
    uint32_t pos = g.data_pos;
    mem *out[STREAMS] = {&g.lit, &g.diff, &g.ctrl, &g.map};
    for (uint32_t i = 0; i < STREAMS; i++) {
        upi_stream_init(&vcmG.streams[i], pos, g.stream_len[i]);
        vcmG.whole[i] = nullptr;
        upi_buffer *b = upi_stream_get_whole(i);
        if (!b) return vcmG.error ? vcmG.error : upi_fail(UPI_ERR_CORRUPT);
        *out[i] = {b->data, b->size};
        pos += g.stream_len[i];
    }
    // Stream 1: the code-filter block, then the diff bytes.
    uint32_t c = 0, present = 0, len1 = 0, len2 = 0;
    g.filter.count = 0;
    if (!_u32(g.diff, &c, &present)) return upi_fail(UPI_ERR_PARAM);
    if (present) {
        if (!_u32(g.diff, &c, &len1) || !_u32(g.diff, &c, &len2)) return upi_fail(UPI_ERR_PARAM);
        uint32_t used = upi_code_filter_load(g.diff.data + c, g.diff.size - c, &g.filter);
        if (used == 0 || uint64_t(c) + used + len1 + len2 > g.diff.size) return upi_fail(UPI_ERR_PARAM);
        c += used + len1 + len2;
    }
    g.diff = {g.diff.data + c, g.diff.size - c};
    return 0;
}

uint32_t _order() {
    g.order = static_cast<uint16_t *>(mal_allocate(2 * (g.count + 2)));
    g.pos_of = static_cast<uint16_t *>(mal_allocate(2 * (g.count + 2)));
    if (!g.order || !g.pos_of) return vcmG.error;
    std::memset(g.order, 0xFF, 2 * (g.count + 2));
    std::memset(g.pos_of, 0xFF, 2 * (g.count + 2));
    uint32_t n = 0;
    if (g.nb + g.ninner) {
        int64_t s = -1, d;
        for (;;) {
            if (!_signed_var(g.map, &g.map_pos, &d)) return upi_fail(UPI_ERR_PARAM);
            if (d == 0) break;
            s += d;
            if (s < 0 || s >= g.count || g.pos_of[s] != 0xFFFF) return upi_fail(UPI_ERR_PARAM);
            g.order[n] = uint16_t(s);
            g.pos_of[s] = uint16_t(n++);
        }
    }
    for (uint32_t s = 0; s < g.count; s++) {
        if (g.pos_of[s] != 0xFFFF) continue;
        g.order[n] = uint16_t(s);
        g.pos_of[s] = uint16_t(n++);
    }
    // Backup-buffer steps: a count per buffer sector, three numbers a step.
    for (uint32_t b = 0; b < g.nb + g.ninner; b++) {
        uint32_t steps, v;
        if (!_var(g.map, &g.map_pos, &steps) || steps > g.count) return upi_fail(UPI_ERR_PARAM);
        for (uint32_t i = 0; i < 3 * steps; i++)
            if (!_var(g.map, &g.map_pos, &v)) return upi_fail(UPI_ERR_PARAM);
    }
    return 0;
}

uint32_t _signatures() {
    if (g.nb + g.ninner == 0) return 0;
    g.old_sigs = static_cast<uint32_t *>(mal_allocate(4 * (g.old_sectors + 1)));
    g.new_sigs = static_cast<uint32_t *>(mal_allocate(4 * (g.count + 1)));
    if (!g.old_sigs || !g.new_sigs) return vcmG.error;
    for (uint32_t s = 0; s < g.old_sectors; s++)
        if (!_u32(g.map, &g.map_pos, &g.old_sigs[s])) return upi_fail(UPI_ERR_PARAM);
    for (uint32_t s = 0; s < g.count; s++)
        if (!_u32(g.map, &g.map_pos, &g.new_sigs[s])) return upi_fail(UPI_ERR_PARAM);
    return 0;
}

uint32_t _fragments() {
    uint32_t c = 0, skip;
    if (!_u32(g.ctrl, &c, &g.nfrag) || !_u32(g.ctrl, &c, &skip) || c + 2 > g.ctrl.size)
        return upi_fail(UPI_ERR_PARAM);
    c = CTRL_HEAD;
    // Each fragment holds at least one byte of stream 3.
    if (g.nfrag > g.map.size) return upi_fail(UPI_ERR_PARAM);
    g.frags = static_cast<upi_frag *>(mal_allocate(sizeof(upi_frag) * (g.nfrag + 1)));
    if (!g.frags) return vcmG.error;
    uint64_t src_end = 0, tgt_end = 0;
    for (uint32_t i = 0; i < g.nfrag; i++) {
        upi_frag &f = g.frags[i];
        int64_t v, ds = 0;
        uint32_t dt = 0, k;
        if (!_signed_var(g.map, &g.map_pos, &v)) return upi_fail(UPI_ERR_PARAM);
        if (v == 0) {
            if (!_signed_var(g.map, &g.map_pos, &ds) || !_var(g.map, &g.map_pos, &dt))
                return upi_fail(UPI_ERR_PARAM);
        } else {
            uint32_t both;
            if (!_var(g.map, &g.map_pos, &both)) return upi_fail(UPI_ERR_PARAM);
            ds = int64_t(both) + (v < 0 ? -v : 0);
            dt = both + uint32_t(v > 0 ? v : 0);
        }
        if (!_var(g.map, &g.map_pos, &k) || k == 0) return upi_fail(UPI_ERR_PARAM);
        int64_t src = int64_t(src_end) + ds;
        uint64_t tgt = tgt_end + dt;
        f.ctrl = c;
        f.runs = k;
        uint64_t len = 0;
        for (uint64_t r = 0; r < 2ull * k - 1; r++) {
            uint32_t run;
            if (!_var(g.ctrl, &c, &run)) return upi_fail(UPI_ERR_PARAM);
            len += run & ~LIT_BIT;
            if (len > g.new_size) return upi_fail(UPI_ERR_PARAM);
        }
        // Every copy stays inside the old image and every target inside the new.
        if (src < 0 || uint64_t(src) + len > g.old_size || tgt + len > g.new_size)
            return upi_fail(UPI_ERR_PARAM);
        f.src = uint32_t(src);
        f.tgt = uint32_t(tgt);
        f.len = uint32_t(len);
        src_end = f.src + len;
        tgt_end = f.tgt + len;
    }
    return 0;
}

uint32_t _snapshots() {
    g.entries = static_cast<walk_state *>(mal_allocate(sizeof(walk_state) * (g.count + 1)));
    if (!g.entries) return vcmG.error;
    walk_state st = {};
    for (uint32_t s = 0; s <= g.count; s++) {
        uint32_t at = s < g.count ? s * g.ss : g.new_size;
        if (uint32_t r = upi_apply_range(st, at, nullptr, 0)) return r;
        if (vcmG.run_flags & 0x1000) upi_keep_alive();
        g.entries[s] = st;
    }
    return 0;
}

bool _unchanged(uint32_t u) {
    return g.new_sigs && u < g.old_sectors && u < g.count && g.old_sigs[u] == g.new_sigs[u] &&
           _sector_len(u, g.old_size) == _sector_len(u, g.new_size);
}
// A source sector whose bytes are gone once it is written.
bool _rewritten(uint32_t u) {
    return u < g.count && !_unchanged(u);
}

// Runs for the span walk; with a code filter the source bytes change before
// the diff, so no piece counts as intact.
upi_runs _runs() {
    return g.filter.count ? upi_runs{nullptr, 0} : upi_runs{g.ctrl.data, g.ctrl.size};
}

struct dep_ctx {
    upi_piece *out;
    uint32_t n, cap, pos;
};

uint32_t upi_plan_backups() {
    // Dependencies: spans whose source sector is written at or before their target.
    uint32_t total = 0;
    uint32_t space = g.nbuf * g.ss;
    bool parity = vcmG.flags & F_NO_LITERAL_RUNS;
    uint32_t keep = ((vcmG.flags & F_DILT) && space >= 6 ? 6 : 0) + (parity ? g.ss : 0);
    uint32_t limit = upi_piece_limit(space, g.ss, keep - (parity ? g.ss : 0), parity);
    g.parity_off = limit;
    for (int pass = 0; pass < 2; pass++) {
        dep_ctx ctx = {
            pass ? static_cast<upi_piece *>(mal_allocate_from_end(sizeof(upi_piece) * (total + 1))) : nullptr,
            0, total, 0};
        if (pass && !ctx.out) return vcmG.error;
        for (uint32_t p = 0; p < g.count; p++) {
            uint32_t t = g.order[p];
            ctx.pos = p;
            uint32_t a = t * g.ss, b = a + _sector_len(t, g.new_size);
            upi_for_each_span(
                g.frags, g.nfrag, upi_first_frag(g.frags, g.nfrag, a), _runs(), g.ss, a, b,
                [](void *c, uint32_t, uint32_t src, uint32_t len, bool intact) {
                    auto *x = static_cast<dep_ctx *>(c);
                    uint32_t u = src / g.ss;
                    bool parity = vcmG.flags & F_NO_LITERAL_RUNS;
                    if (intact || !_rewritten(u) || !upi_needs_backup(g.pos_of[u], x->pos, parity)) return;
                    if (x->out && x->n < x->cap)
                        x->out[x->n] = {x->pos, upi_saved_at(g.pos_of[u], parity), src, len, 0};
                    x->n++;
                },
                &ctx);
        }
        if (!pass) {
            total = ctx.n;
            if (total == 0 && limit != UINT32_MAX) return 0;  // the parity needs its room too
            continue;
        }
        upi_sort_pieces(ctx.out, total);
        uint32_t cap = 4 * total + 64;
        g.pieces = static_cast<upi_piece *>(mal_allocate(sizeof(upi_piece) * cap));
        if (!g.pieces) return vcmG.error;
        uint32_t high = 0;
        g.npieces = space && limit != UINT32_MAX
                        ? upi_place_backups(ctx.out, total, limit, g.pieces, cap, &high)
                        : UINT32_MAX;
        if (g.npieces == UINT32_MAX) {
            // Short of space: tell how much the plan would take, then stop before any write.
            uint32_t need = 0;
            if (upi_place_backups(ctx.out, total, UINT32_MAX - 6, g.pieces, cap, &need) == UINT32_MAX)
                need = 0;
            upi_trace(
                "Delta: Not enough backup space - backups on device: %d, backup size: %08x, required space: "
                "at "
                "least %08x\n",
                int(g.nbuf), space, need + keep);
            return upi_fail(UPI_ERR_BACKUP_SPACE);
        }
    }
    return 0;
}

uint32_t _load_section_map() {
    if (uint32_t r = _streams()) return r;
    g.map_pos = 0;
    if (uint32_t r = _order()) return r;
    if (uint32_t r = _signatures()) return r;
    if (uint32_t r = _fragments()) return r;
    if (uint32_t r = _snapshots()) return r;
    if (g.filter.count) {
        g.by_src = static_cast<uint32_t *>(mal_allocate(4 * (g.nfrag + 1)));
        if (!g.by_src) return vcmG.error;
        upi_sort_by_source(g.frags, g.nfrag, g.by_src);
    }
    vcmG.section_sectors = g.count;
    vcmG.section_new_size = g.new_size;
    return upi_plan_backups();
}
}  // namespace upi_image_detail
