// Image update run: one image delta record applied in place, section by
// section, with a scout pass that finds from sector signatures where an
// interrupted run stopped and an update pass that continues from there.
#include "fota/installer/upi_image.h"

#include <algorithm>
#include <cstring>

#include "fota/installer/upi_code_filter.h"
#include "fota/installer/upi_plan.h"

namespace {
constexpr uint32_t STREAMS = 4;
constexpr uint32_t MAX_EXCLUDES = 4096;
constexpr uint32_t MAX_INNER = 256;
constexpr uint32_t CTRL_HEAD = 10;  // u32 fragment count, u32 (unused), u16 descriptor count
constexpr uint32_t LIT_BIT = 0x80000000u;

// Decoding state at one target address: a sector entry (snapshot) or the
// running state of the apply walk.
struct walk_state {
    uint32_t pos;              // target address reached
    uint32_t lit, diff, ctrl;  // literal, diff and control positions
    uint32_t run;              // bytes left in the current run
    uint32_t left;             // changing runs left in the fragment
    uint32_t frag;             // fragment index
    uint8_t in_frag, unchanged, literal;
};

struct mem {
    const uint8_t *data;
    uint32_t size;
};

// Geometry and tables of the run and of the current section.
struct image_run {
    uint32_t block_size, bps;  // block size, blocks per sector
    uint32_t rom;
    const uint32_t *backups;
    uint32_t backup_count;
    uint32_t record_len;
    uint32_t sections;
    bool verify_target;
    uint32_t *state;  // per section
    // current section
    uint32_t index;
    uint32_t ss, first_sector, base;
    uint32_t old_size, new_size, old_sig, new_sig;
    uint32_t old_sectors, count;
    uint32_t nb, ninner, nbuf;  // backup buffers, inner buffers, both
    uint32_t nexcl;
    upi_exclude *excl;
    uint16_t *inner;
    uint32_t sec_off, sec_len, data_pos;
    uint32_t stream_len[STREAMS];
    uint8_t stream_flags;
    mem lit, diff, ctrl, map;
    uint32_t map_pos;
    uint32_t nfrag;
    upi_frag *frags;
    uint16_t *order, *pos_of;
    uint32_t *old_sigs, *new_sigs;
    walk_state *entries;
    upi_piece *pieces;
    uint32_t npieces;
    uint8_t *cache;
    uint8_t *sector;
    upi_code_filter filter;
    uint32_t *by_src;
    bool first_write;
    bool writes;              // operation 0 or 3
    bool backups_ok;          // the block table holds every backup buffer
    uint32_t marker_section;  // section named by the marker in the cache
};
image_run g;

const upi_port *_port() {
    return upi_get_port();
}

// ---- record access ----
uint32_t _read_record(uint32_t off, void *buf, uint32_t n) {
    if (uint64_t(off) + n > g.record_len) return upi_fail(UPI_ERR_CORRUPT);
    uint32_t r = upi_delta_read(vcmG.user, static_cast<uint8_t *>(buf), off, n);
    return r ? upi_fail(r) : 0;
}

uint32_t _read_header(uint32_t off, uint32_t *w) {
    uint8_t raw[UPI_IMAGE_HEADER_SIZE];
    uint32_t r = _read_record(off, raw, sizeof raw);
    if (r) return r;
    for (uint32_t i = 0; i < UPI_IMAGE_HEADER_SIZE / 4; i++) w[i] = le32(raw + 4 * i);
    return 0;
}

// ---- bounded readers over decoded streams ----
bool _var(const mem &m, uint32_t *cursor, uint32_t *v) {
    return upi_read_var({m.data, m.size}, cursor, v);
}
bool _u32(const mem &m, uint32_t *cursor, uint32_t *v) {
    if (*cursor > m.size || m.size - *cursor < 4) return false;
    *v = le32(m.data + *cursor);
    *cursor += 4;
    return true;
}
bool _signed_var(const mem &m, uint32_t *cursor, int64_t *v) {
    uint32_t u;
    if (!_var(m, cursor, &u)) return false;
    if (u == 0xFFFFFFFFu) {
        if (!_u32(m, cursor, &u)) return false;
        *v = u;
        return true;
    }
    *v = (u & 1) ? -int64_t((uint64_t(u) + 1) / 2) : int64_t(u / 2);
    return true;
}

// ---- flash access ----
uint32_t _read_image(uint32_t off, uint8_t *buf, uint32_t n) {
    if (n == 0) return 0;
    const upi_port *p = _port();
    if (!p->read_block) return upi_fail(UPI_ERR_NULL_FUNC);
    uint32_t r = p->read_block(vcmG.user, buf, g.base + off, n);
    return r ? upi_fail(r) : 0;
}

uint32_t _block_address(uint32_t b, uint32_t k) {
    if (b < g.nb) return g.backups[b * g.bps + k];
    uint32_t s = g.inner[b - g.nb];
    return k * g.block_size + g.base + s * g.ss;
}

// Reads n bytes at offset off of backup buffer b, block by block.
uint32_t _read_backup(uint32_t b, uint32_t off, uint8_t *dst, uint32_t n) {
    const upi_port *p = _port();
    while (n) {
        uint32_t k = off / g.block_size, in = off % g.block_size;
        uint32_t m = g.block_size - in < n ? g.block_size - in : n;
        uint32_t a = _block_address(b, k) + in;
        uint32_t r =
            b < g.nb ? (p->read_backup_block ? p->read_backup_block(vcmG.user, dst, a, m) : UPI_ERR_GENERAL)
                     : (p->read_block ? p->read_block(vcmG.user, dst, a, m) : UPI_ERR_GENERAL);
        if (r) return upi_fail(r);
        dst += m;
        off += m;
        n -= m;
    }
    return 0;
}

// Writes backup buffer b from the cache, the marker going into the last one.
uint32_t _write_backup(uint32_t b) {
    uint8_t *data = g.cache + size_t(b) * g.ss;
    if ((vcmG.flags & F_DILT) && b == g.nbuf - 1) {
        uint8_t *m = data + g.ss - 6;
        for (int i = 0; i < 4; i++) m[i] = uint8_t(DILT_MAGIC >> (8 * i));
        m[4] = uint8_t(g.index);
        m[5] = uint8_t(g.index >> 8);
        g.marker_section = g.index;
    }
    if (vcmG.operation == 2) return 0;
    const upi_port *p = _port();
    for (uint32_t k = 0; k < g.bps; k++) {
        uint32_t a = _block_address(b, k);
        const uint8_t *blk = data + size_t(k) * g.block_size;
        uint32_t r =
            b < g.nb ? (p->write_backup_block ? p->write_backup_block(vcmG.user, a, blk) : UPI_ERR_GENERAL)
                     : (p->write_block ? p->write_block(vcmG.user, a, blk) : UPI_ERR_GENERAL);
        if (r) return upi_fail(r);
    }
    return 0;
}

uint32_t _sector_len(uint32_t s, uint32_t size) {
    uint64_t o = uint64_t(s) * g.ss;
    if (o >= size) return 0;
    return size - o < g.ss ? uint32_t(size - o) : g.ss;
}

uint32_t _sector_sig(uint32_t s, bool new_side, uint32_t *sig) {
    uint32_t len = _sector_len(s, new_side ? g.new_size : g.old_size);
    uint32_t r = _read_image(s * g.ss, g.sector, len);
    if (r) return r;
    *sig = upi_crc_excluding(g.excl, g.nexcl, g.sector, s * g.ss, len, new_side, 0);
    return 0;
}

// Writes one built sector (in g.sector) at order position p.
uint32_t _write_target(uint32_t s) {
    uint32_t len = _sector_len(s, g.new_size);
    std::memset(g.sector + len, 0xFF, g.ss - len);
    bool tables = g.new_sigs != nullptr;
    uint32_t sig = tables ? upi_crc_excluding(g.excl, g.nexcl, g.sector, s * g.ss, len, true, 0) : 0;
    if (vcmG.operation == 2) {
        if (tables && sig != g.new_sigs[s]) {
            upi_trace(
                "Delta: Mismatch in signature - curr_sect 0x%08x, wr_sz 0x%08x, addr 0x%08x, calculated "
                "0x%08x, "
                "expected 0x%08x\n",
                s, len, g.base + s * g.ss, sig, g.new_sigs[s]);
            return upi_fail(UPI_ERR_NOT_TARGET);
        }
        return 0;
    }
    if (g.first_write && tables) {
        g.first_write = false;
        if (sig != g.new_sigs[s]) {
            upi_trace(
                "Delta: Mismatch in signature, first sector. curr_sect 0x%08x et->start_sect 0x%08x, "
                "et->end_sect 0x%08x calculated 0x%08x expected 0x%08x\n",
                s, g.first_sector, g.first_sector + g.count, sig, g.new_sigs[s]);
            return upi_fail(UPI_ERR_NOT_TARGET);
        }
    }
    const upi_port *p = _port();
    uint32_t blocks = (len + g.block_size - 1) / g.block_size;
    for (uint32_t k = 0; k < blocks; k++) {
        uint32_t r =
            p->write_block(vcmG.user, g.base + s * g.ss + k * g.block_size, g.sector + k * g.block_size);
        if (r) return upi_fail(r);
    }
    return 0;
}

// Old or new whole-image test of the section, in sector steps.
bool _whole_image(bool new_side) {
    uint32_t size = new_side ? g.new_size : g.old_size;
    uint32_t crc = 0;
    for (uint32_t o = 0; o < size; o += g.ss) {
        uint32_t n = size - o < g.ss ? size - o : g.ss;
        if (_read_image(o, g.sector, n)) {
            // A failed read proves nothing about the image: the test is negative.
            upi_trace("Delta: Read from image failed\n");
            vcmG.error = 0;
            return false;
        }
        crc = upi_crc_excluding(g.excl, g.nexcl, g.sector, o, n, new_side, crc);
    }
    return crc == (new_side ? g.new_sig : g.old_sig);
}

// ---- apply walk ----
uint32_t _next_run(walk_state &st) {
    uint32_t v;
    if (!st.unchanged) {
        if (--st.left == 0) {
            st.in_frag = 0;
            st.frag++;
            return 0;
        }
        st.unchanged = 1;
        if (!_var(g.ctrl, &st.ctrl, &v)) return upi_fail(UPI_ERR_PARAM);
        st.run = v & ~LIT_BIT;
        st.literal = 0;
        return 0;
    }
    st.unchanged = 0;
    if (!_var(g.ctrl, &st.ctrl, &v)) return upi_fail(UPI_ERR_PARAM);
    st.run = v & ~LIT_BIT;
    st.literal = (v & LIT_BIT) && !(vcmG.flags & F_NO_LITERAL_RUNS);
    return 0;
}

// Advances the state to `end`; with a buffer (holding target bytes from
// address `at`) literal bytes are copied in and diff bytes added.
uint32_t upi_apply_range(walk_state &st, uint32_t end, uint8_t *buf, uint32_t at) {
    while (st.pos < end) {
        if (st.in_frag && st.run == 0) {
            if (uint32_t r = _next_run(st)) return r;
            continue;
        }
        uint32_t n;
        bool lit;
        if (!st.in_frag) {
            if (st.frag < g.nfrag && st.pos >= g.frags[st.frag].tgt) {
                const upi_frag &f = g.frags[st.frag];
                st.in_frag = 1;
                st.ctrl = f.ctrl;
                st.left = f.runs;
                st.unchanged = 1;  // the first run read is a changing one
                if (uint32_t r = _next_run(st)) return r;
                continue;
            }
            uint32_t stop = st.frag < g.nfrag && g.frags[st.frag].tgt < end ? g.frags[st.frag].tgt : end;
            n = stop - st.pos;
            lit = true;
        } else {
            n = st.run < end - st.pos ? st.run : end - st.pos;
            st.run -= n;
            lit = !st.unchanged && st.literal;
            if (st.unchanged) {
                st.pos += n;
                continue;
            }
        }
        uint32_t &src = lit ? st.lit : st.diff;
        const mem &m = lit ? g.lit : g.diff;
        if (src > m.size || n > m.size - src) return upi_fail(UPI_ERR_PARAM);
        if (buf) {
            uint8_t *d = buf + (st.pos - at);
            const uint8_t *s = m.data + src;
            if (lit)
                std::memcpy(d, s, n);
            else
                for (uint32_t i = 0; i < n; i++) d[i] = uint8_t(d[i] + s[i]);
        }
        src += n;
        st.pos += n;
    }
    return 0;
}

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
                    if (intact || !_rewritten(u) || g.pos_of[u] > x->pos) return;
                    if (x->out && x->n < x->cap) x->out[x->n] = {x->pos, g.pos_of[u], src, len, 0};
                    x->n++;
                },
                &ctx);
        }
        if (!pass) {
            total = ctx.n;
            if (total == 0) return 0;
            continue;
        }
        upi_sort_pieces(ctx.out, total);
        uint32_t space = g.nbuf * g.ss;
        uint32_t limit = space - ((vcmG.flags & F_DILT) && space >= 6 ? 6 : 0);
        uint32_t cap = 4 * total + 64;
        g.pieces = static_cast<upi_piece *>(mal_allocate(sizeof(upi_piece) * cap));
        if (!g.pieces) return vcmG.error;
        uint32_t high = 0;
        g.npieces = space ? upi_place_backups(ctx.out, total, limit, g.pieces, cap, &high) : UINT32_MAX;
        if (g.npieces == UINT32_MAX) {
            // Short of space: tell how much the plan would take, then stop before any write.
            uint32_t need = 0;
            if (upi_place_backups(ctx.out, total, UINT32_MAX - 6, g.pieces, cap, &need) == UINT32_MAX)
                need = 0;
            upi_trace(
                "Delta: Not enough backup space - backups on device: %d, backup size: %08x, required space: "
                "at "
                "least %08x\n",
                int(g.nbuf), space, need + space - limit);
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

// ---- resume state ----
uint32_t upi_match_base_sectors() {
    for (uint32_t i = g.count; i-- > 0;) {
        uint32_t s = g.order[i], sig;
        if (uint64_t(s) * g.ss >= g.old_size) continue;
        if (_sector_sig(s, false, &sig)) {
            vcmG.error = 0;
            return i + 1;
        }
        if (vcmG.flags & 0x8000)
            upi_trace(
                "Delta: signature for pos 0x%x sector id 0x%x order 0x%x calculated sig 0x%x expected sig "
                "0x%x "
                "is_a %d\n",
                i, s, i, sig, g.old_sigs[s], 1);
        if (sig != g.old_sigs[s]) return i + 1;
    }
    return 0;
}

uint32_t upi_match_new_sectors(uint32_t limit) {
    for (uint32_t i = 0; i < limit; i++) {
        uint32_t s = g.order[i], sig;
        if (_sector_sig(s, true, &sig)) {
            vcmG.error = 0;
            return i;
        }
        if (sig != g.new_sigs[s]) return i;
    }
    return limit;
}

// Looks for the marker in the backup buffers; the section it names, or -1.
int32_t upi_find_rblt(bool report) {
    for (uint32_t b = 0; b < g.nbuf; b++) {
        uint8_t m[6];
        if (_read_backup(b, g.ss - 6, m, 6)) {
            vcmG.error = 0;
            continue;
        }
        if (le32(m) == DILT_MAGIC) return m[4] | m[5] << 8;
    }
    if (report) upi_trace("Delta: Cannot find 'DILT' in backup 0x%08x\n", g.nbuf);
    return -1;
}

int64_t upi_section_state() {
    if (vcmG.operation == 3) return 0;
    if (!g.new_sigs) {
        if (_whole_image(true)) return 2 * g.count;
        upi_trace("Delta: Current app is corrupt or mismatch in delta base version\n");
        upi_fail(UPI_ERR_FLASH_SIG);
        return -2;
    }
    if (vcmG.flags & F_VERBOSE) upi_trace("Delta: %s", "match sectors to base version\n");
    uint32_t r = upi_match_base_sectors();
    if (vcmG.flags & F_VERBOSE) upi_trace("Delta: %s", "match sectors to new version\n");
    uint32_t n = upi_match_new_sectors(g.count);
    if (n >= r) return 2 * int64_t(n);
    if (r == n + 1) return 2 * int64_t(n) + 1;
    int32_t saved = (vcmG.flags & F_DILT) && g.backups_ok ? upi_find_rblt(false) : -1;
    if (saved >= 0 && uint32_t(saved) != g.index)
        upi_trace("Delta: two sectors corrupted: %08x and %08x\n", g.order[n], g.order[r - 1]);
    upi_trace("Delta: Source signature error in order %d, sectorIndex %d, offset %u\n", int(n),
              int(g.order[n]), g.order[n] * g.ss);
    upi_trace("Delta: Current app is corrupt or mismatch in delta base version\n");
    upi_fail(UPI_ERR_FLASH_SIG);
    return -2;
}

// ---- apply ----
struct gather_ctx {
    uint32_t p, a;
    bool self_backup;
    uint32_t r;
};

uint32_t _gather_backup(uint32_t p, uint32_t tgt, uint32_t src, uint32_t len, uint32_t a) {
    uint32_t got = 0;
    for (uint32_t i = 0; i < g.npieces; i++) {
        const upi_piece &q = g.pieces[i];
        if (q.consumer_pos != p) continue;
        uint32_t lo = std::max(q.src, src), hi = std::min(q.src + q.len, src + len);
        if (lo >= hi) continue;
        std::memcpy(g.sector + (tgt - a) + (lo - src), g.cache + q.backup_off + (lo - q.src), hi - lo);
        got += hi - lo;
    }
    return got >= len ? 0 : upi_fail(UPI_ERR_PARAM);
}

uint32_t _build_sector(uint32_t p, bool self_backup) {
    uint32_t s = g.order[p];
    uint32_t a = s * g.ss, b = a + _sector_len(s, g.new_size);
    std::memset(g.sector, 0, g.ss);
    gather_ctx ctx = {p, a, self_backup, 0};
    upi_for_each_span(
        g.frags, g.nfrag, upi_first_frag(g.frags, g.nfrag, a), _runs(), g.ss, a, b,
        [](void *c, uint32_t tgt, uint32_t src, uint32_t len, bool intact) {
            auto *x = static_cast<gather_ctx *>(c);
            if (x->r) return;
            uint32_t u = src / g.ss;
            bool backed =
                !intact && _rewritten(u) && (g.pos_of[u] < x->p || (g.pos_of[u] == x->p && x->self_backup));
            x->r = backed ? _gather_backup(x->p, tgt, src, len, x->a)
                          : _read_image(src, g.sector + (tgt - x->a), len);
        },
        &ctx);
    if (ctx.r) return ctx.r;
    if (g.filter.count) {
        const upi_translation t = {g.frags, g.by_src, g.nfrag};
        for (uint32_t i = upi_first_frag(g.frags, g.nfrag, a); i < g.nfrag && g.frags[i].tgt < b; i++) {
            const upi_frag &f = g.frags[i];
            uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
            if (lo < hi) upi_code_filter_apply(g.filter, t, g.sector + (lo - a), lo, hi - lo, f.tgt - f.src);
        }
    }
    walk_state st = g.entries[s];
    return upi_apply_range(st, b, g.sector, a);
}

// Saves what later sectors need of sector order[p] before it is overwritten.
uint32_t _save_backups(uint32_t p) {
    uint32_t touched_lo = UINT32_MAX, touched_hi = 0;
    for (uint32_t i = 0; i < g.npieces; i++) {
        const upi_piece &q = g.pieces[i];
        if (q.source_pos != p) continue;
        if (uint32_t r = _read_image(q.src, g.cache + q.backup_off, q.len)) return r;
        touched_lo = std::min(touched_lo, q.backup_off / g.ss);
        touched_hi = std::max(touched_hi, (q.backup_off + q.len - 1) / g.ss);
    }
    if (touched_lo == UINT32_MAX) return 0;
    for (uint32_t b = touched_lo; b <= touched_hi; b++)
        if (uint32_t r = _write_backup(b)) return r;
    // The marker names the section being updated before its sectors change.
    if ((vcmG.flags & F_DILT) && g.marker_section != g.index && touched_hi != g.nbuf - 1)
        return _write_backup(g.nbuf - 1);
    return 0;
}

uint32_t upi_alloc_sector_cache(int64_t state) {
    if (g.nbuf == 0) return 0;
    g.cache = static_cast<uint8_t *>(mal_allocate_from_end(g.nbuf * g.ss));
    if (!g.cache) {
        vcmG.error = 0;
        upi_trace("Delta: Not enough RAM for the backup cache\n");
        return upi_fail(UPI_ERR_NO_CACHE);
    }
    std::memset(g.cache, 0, size_t(g.nbuf) * g.ss);
    g.marker_section = UINT32_MAX;
    if (state != 0 && state < 2 * int64_t(g.count) && vcmG.operation != 2) {
        for (uint32_t b = 0; b < g.nbuf; b++)
            if (uint32_t r = _read_backup(b, 0, g.cache + size_t(b) * g.ss, g.ss)) return r;
        if (le32(g.cache + size_t(g.nbuf) * g.ss - 6) == DILT_MAGIC) {
            const uint8_t *m = g.cache + size_t(g.nbuf) * g.ss - 2;
            g.marker_section = m[0] | m[1] << 8;
        }
    }
    return 0;
}

uint32_t upi_apply_sectors(int64_t state) {
    if (uint32_t r = upi_alloc_sector_cache(state)) return r;
    uint32_t p0 = uint32_t(state / 2);
    bool odd = state & 1;
    g.first_write = true;
    for (uint32_t p = p0; p < g.count; p++) {
        bool resume_here = odd && p == p0;
        // A sector that keeps its bytes needs no write, nor a backup.
        if (_unchanged(g.order[p]) && !resume_here) continue;
        if (uint32_t r = _build_sector(p, resume_here)) return r;
        if (!resume_here)
            if (uint32_t r = _save_backups(p)) return r;
        if (uint32_t r = _write_target(g.order[p])) return r;
        upi_rs.H += 2;
        upi_progress_update();
        if (vcmG.error) return vcmG.error;
    }
    return 0;
}

// ---- sections ----
uint32_t _section(uint32_t off, uint32_t pass_buffers) {
    uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
    if (uint32_t r = _read_header(off, w)) return r;
    uint32_t ss = w[H_SECTOR_SIZE];
    if (w[H_NUM_FRAGS] != 1) {
        upi_trace("Delta: Number of fragments in section 0x%08x is not valid 0x%08x\n", g.index,
                  w[H_NUM_FRAGS]);
        return upi_fail(UPI_ERR_FRAGMENTS);
    }
    if (g.writes && pass_buffers > g.backup_count) {
        upi_trace("Delta: Number of supplied buffer 0x%08x is smaller than expected in delta 0x%08x\n",
                  g.backup_count, pass_buffers);
        return upi_fail(UPI_ERR_NUM_BUFFERS);
    }
    if (ss == 0 || g.rom % ss) {
        upi_trace("Delta: dwStartAddress %08x is not sector aligned.\n", g.rom);
        return upi_fail(UPI_ERR_PARAM);
    }
    if (ss % g.block_size) {
        upi_trace(
            "Delta: Block size mismatch - vcmG.sectorSz 0x%08x, g_block_sz 0x%08x, num_blocks_in_sect, "
            "0x%08x\n",
            ss, g.block_size, ss / g.block_size);
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    g.ss = ss;
    g.bps = ss / g.block_size;
    g.old_size = w[25];
    g.new_size = w[26];
    g.old_sig = w[27];
    g.new_sig = w[28];
    uint32_t lo = std::min(w[H_OLD_OFFSET], w[H_NEW_OFFSET]);
    uint64_t first = (uint64_t(g.rom) + uint64_t(ss) * (lo / ss)) / ss;
    if ((first + 1) * ss > 0xFFFFFFFFull) return upi_fail(UPI_ERR_PARAM);
    g.first_sector = uint32_t(first);
    g.base = g.first_sector * ss;
    g.old_sectors = uint32_t((uint64_t(g.old_size) + ss - 1) / ss);
    g.count = uint32_t((uint64_t(g.new_size) + ss - 1) / ss);
    if (g.count > 0xFFF0 || g.old_sectors > 0xFFF0 ||
        uint64_t(g.base) + uint64_t(std::max(g.old_sectors, g.count)) * ss > 0xFFFFFFFFull)
        return upi_fail(UPI_ERR_PARAM);
    g.nb = w[H_NUM_BUFFER_SECTORS];
    g.ninner = w[H_NUM_INNER_BUFFER_SECTORS];
    g.nexcl = w[H_NUM_EXCLUDES];
    if (g.nexcl > MAX_EXCLUDES || g.ninner > MAX_INNER) return upi_fail(UPI_ERR_PARAM);
    g.backups_ok = uint64_t(g.nb) * g.bps <= g.backup_count;
    if (g.writes && !g.backups_ok) return upi_fail(UPI_ERR_PARAM);
    // Old and new images of a section start together, on a sector.
    if (w[H_OLD_OFFSET] != w[H_NEW_OFFSET] || w[H_OLD_OFFSET] % ss) return upi_fail(UPI_ERR_PARAM);
    g.nbuf = g.nb + g.ninner;
    g.sec_off = off;
    uint32_t tables = g.ninner * 2 + 17 + g.nexcl * 12;
    uint64_t tables_at = uint64_t(off) + UPI_IMAGE_HEADER_SIZE;
    if (tables_at + tables > g.record_len) return upi_fail(UPI_ERR_CORRUPT);
    uint8_t *t = static_cast<uint8_t *>(mal_allocate(tables));
    if (!t) return vcmG.error;
    if (uint32_t r = _read_record(uint32_t(tables_at), t, tables)) return r;
    g.excl = static_cast<upi_exclude *>(mal_allocate(sizeof(upi_exclude) * (g.nexcl + 1)));
    g.inner = static_cast<uint16_t *>(mal_allocate(2 * (g.ninner + 1)));
    if (!g.excl || !g.inner) return vcmG.error;
    const uint8_t *q = t;
    for (uint32_t i = 0; i < g.nexcl; i++, q += 12) {
        g.excl[i] = {le32(q), le32(q + 4), le32(q + 8)};
        if (uint64_t(g.excl[i].old_off) + g.excl[i].len > g.old_size ||
            uint64_t(g.excl[i].new_off) + g.excl[i].len > g.new_size)
            return upi_fail(UPI_ERR_PARAM);
    }
    for (uint32_t i = 0; i < g.ninner; i++, q += 2) {
        g.inner[i] = uint16_t(q[0] | q[1] << 8);
        // An inner buffer lies past both images of the section.
        if (g.inner[i] < std::max(g.old_sectors, g.count)) return upi_fail(UPI_ERR_PARAM);
    }
    g.stream_flags = *q++;
    uint64_t total = 0;
    for (uint32_t i = 0; i < STREAMS; i++, q += 4) total += g.stream_len[i] = le32(q);
    g.data_pos = uint32_t(tables_at + tables);
    g.sec_len = (vcmG.flags & F_SECTIONS) ? w[H_DELTA_SIZE] : g.record_len;
    if (g.sec_len < UPI_IMAGE_HEADER_SIZE + tables || uint64_t(off) + g.sec_len > g.record_len ||
        g.data_pos + total > uint64_t(off) + g.sec_len)
        return upi_fail(UPI_ERR_CORRUPT);
    if (!g.sector) {
        g.sector = static_cast<uint8_t *>(mal_allocate_from_end(ss));
        if (!g.sector) return vcmG.error;
    }
    return 0;
}

bool _areas_overlap() {
    // Leading and trailing excluded runs are cut off; the rest must intersect.
    auto trimmed = [](bool new_side, uint32_t *lo, uint32_t *hi) {
        uint32_t size = new_side ? g.new_size : g.old_size;
        *lo = 0;
        *hi = size;
        for (bool moved = true; moved && *lo < *hi;) {
            moved = false;
            for (uint32_t i = 0; i < g.nexcl; i++) {
                uint32_t o = new_side ? g.excl[i].new_off : g.excl[i].old_off, e = o + g.excl[i].len;
                if (g.excl[i].len && o <= *lo && e > *lo) *lo = e, moved = true;
                if (g.excl[i].len && o < *hi && e >= *hi) *hi = o, moved = true;
            }
        }
        return *lo < *hi;
    };
    uint32_t a0, a1, b0, b1;
    if (!trimmed(false, &a0, &a1) || !trimmed(true, &b0, &b1)) return false;
    return a0 < b1 && b0 < a1;
}

uint32_t _run_sections(uint32_t op, uint32_t image_buffers, bool multi) {
    bool scout = op != 3;
    for (int pass = scout ? 0 : 1; pass < 2; pass++) {
        uint32_t off = multi ? UPI_IMAGE_HEADER_SIZE : 0;
        for (g.index = 0; g.index < g.sections; g.index++) {
            void *mark = mal_allocate(0);
            void *end_mark = mal_allocate_from_end(0);
            g.sector = nullptr;
            if (vcmG.flags & F_VERBOSE)
                upi_trace("Delta: %s delta %d out of %d\n", pass ? "Updating" : "Scout", int(g.index + 1),
                          int(g.sections));
            uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
            if (uint32_t r = _read_header(off, w)) return r;
            vcmG.flags = (vcmG.flags & ~0x28000000u) | (w[H_FLAGS] & 0x28000000u);
            if (uint32_t r = _section(off, pass ? w[H_NUM_BUFFER_SECTORS] : image_buffers)) return r;
            int64_t state = g.state[g.index];
            if (pass == 0) {
                bool positive = _whole_image(g.verify_target);
                if (positive &&
                    (op == 1 || g.sections == 1 || _areas_overlap() || (vcmG.run_flags & RT_NO_BACKUP))) {
                    state = 0;
                } else if (op == 1) {
                    if (g.verify_target) {
                        upi_trace("Delta: Image is not B, delta section %d\n", int(g.index));
                        return upi_fail(UPI_ERR_NOT_TARGET);
                    }
                    upi_trace("Delta: Image is not A, delta section %d\n", int(g.index));
                    return upi_fail(UPI_ERR_NOT_SOURCE);
                } else {
                    if (uint32_t r = _load_section_map()) return r;
                    state = upi_section_state();
                    if (state < 0) return vcmG.error ? vcmG.error : upi_fail(UPI_ERR_FLASH_SIG);
                }
            } else {
                if (uint32_t r = _load_section_map()) return r;
                // An old image that is also the new one (the new image only
                // appends to it, or nothing changed) is left alone; the sector
                // test stops at the first sector that differs.
                if (scout && state == 0 && op != 2 &&
                    (g.new_sigs ? upi_match_new_sectors(g.count) == g.count && _whole_image(true)
                                : _whole_image(true)))
                    state = 2 * int64_t(g.count);
                upi_rs.H = uint32_t(state > 0 ? state : 0);
                if (state < 2 * int64_t(g.count))
                    if (uint32_t r = upi_apply_sectors(state)) return r;
                upi_rs.W += g.new_size;
                upi_rs.H = 0;
                upi_progress_update();
            }
            g.state[g.index] = uint32_t(state);
            off += multi ? (g.sec_len + 3) & ~3u : 0;
            mal_set_free_start(mark);
            mal_set_free_finish(end_mark);
            std::memset(vcmG.whole, 0, sizeof vcmG.whole);
            vcmG.section_sectors = 0;
        }
        if (op == 1) return 0;
    }
    return 0;
}

uint32_t _clear_inner_buffers(const uint32_t *h, bool multi) {
    // Inner buffers are image sectors: they end blank.
    uint32_t off = multi ? UPI_IMAGE_HEADER_SIZE : 0;
    for (g.index = 0; g.index < g.sections; g.index++) {
        void *mark = mal_allocate(0);
        void *end_mark = mal_allocate_from_end(0);
        g.sector = nullptr;
        uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
        if (uint32_t r = _read_header(off, w)) return r;
        if (uint32_t r = _section(off, 0)) return r;
        // Blocks already blank are left alone, so that a run over a finished
        // update writes nothing.
        uint8_t *blank = g.sector, *seen = static_cast<uint8_t *>(mal_allocate_from_end(g.block_size));
        if (!seen) return vcmG.error;
        std::memset(blank, 0xFF, g.block_size);
        for (uint32_t j = 0; j < g.ninner; j++)
            for (uint32_t k = 0; k < g.bps; k++) {
                uint32_t a = _block_address(g.nb + j, k);
                if (_port()->read_block(vcmG.user, seen, a, g.block_size) == 0 &&
                    std::memcmp(seen, blank, g.block_size) == 0)
                    continue;
                if (uint32_t r = _port()->write_block(vcmG.user, a, blank)) return upi_fail(r);
            }
        off += multi ? (g.sec_len + 3) & ~3u : 0;
        mal_set_free_start(mark);
        mal_set_free_finish(end_mark);
    }
    (void)h;
    return 0;
}

uint32_t _image_update(uint32_t rom, const uint32_t *backups, uint32_t backup_count, uint32_t op,
                       uint32_t reuse) {
    const upi_port *p = _port();
    uint32_t bs = reuse ? vcmG.sector_size : (p->get_block_size ? p->get_block_size(vcmG.user) : 0);
    if (bs == 0 || bs == UPI_ERR_GENERAL) {
        upi_trace("Delta: Error getting block size\n");
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    if (op == 100) return upi_fail(UPI_ERR_BAD_OPERATION);
    g = {};
    g.verify_target = op == 6;
    if (op == 101 || op == 6) op = 1;
    g.block_size = bs;
    // Operation 5 keeps per-section snapshots through hooks that do nothing here: it runs as 0.
    if (op == 5) op = 0;
    g.writes = op == 0 || op == 3;
    g.rom = rom;
    g.backups = backups;
    g.backup_count = backups ? backup_count : 0;
    vcmG.delta_read = upi_delta_read32;
    g.record_len = UPI_IMAGE_HEADER_SIZE;
    uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
    if (uint32_t r = _read_header(0, w)) return r;
    uint8_t raw[UPI_HEADER_SIZE];
    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++)
        for (int k = 0; k < 4; k++) raw[4 * i + k] = uint8_t(w[i] >> (8 * k));
    uint32_t *h = upi_parse_header(raw, nullptr);
    if (!h || vcmG.error) return vcmG.error;
    if (h[H_NEW_SIZE] == 0) return vcmG.error;
    g.record_len = h[H_DELTA_SIZE_H] ? UINT32_MAX : h[H_DELTA_SIZE];
    if (vcmG.run_flags & 0x400) upi_trace("WatchDog option 1 is set\n");
    if (vcmG.run_flags & 0x800) upi_trace("WatchDog option 2 is set\n");
    if (vcmG.run_flags & 0x1000) upi_trace("WatchDog option 3 is set\n");
    if (vcmG.flags & F_VERBOSE) {
        upi_trace("Delta: Starting update. version: %s\n", UPI_VERSION_TEXT);
        upi_trace(
            "Delta: Delta parameters - deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, "
            "numInternalBuffers 0x%08x, version %d\n",
            h[H_DELTA_SIG], h[H_DELTA_SIZE], h[H_NUM_BUFFER_SECTORS], h[H_NUM_INNER_BUFFER_SECTORS],
            h[H_VER]);
    }
    uint32_t ss = h[H_SECTOR_SIZE];
    vcmG.sector_size = ss;
    vcmG.page_size = h[H_PAGE_SIZE];
    bool writes = op == 0 || op == 3;
    uint32_t nbuf = h[H_NUM_BUFFER_SECTORS];
    if (writes) {
        if (g.backup_count < nbuf) {
            upi_trace("Delta: Number of buffer do not match - delta created with = %d, given = %d\n",
                      int(nbuf), int(g.backup_count));
            return upi_fail(UPI_ERR_NUM_BUFFERS);
        }
        for (uint32_t i = 0; i < g.backup_count; i++)
            if (backups[i] % bs) {
                upi_trace("Delta: Backup sector %d at address 0x%08x is not block size aligned\n", int(i),
                          backups[i]);
                return upi_fail(UPI_ERR_BACKUP_ALIGN);
            }
    }
    if (op == 4) {
        upi_trace("Delta: Cannot do reverse update as UPI does not support it\n");
        return upi_fail(UPI_ERR_REVERSE);
    }
    if (op > 5) {
        upi_trace("Delta: Invalid operation number %d\n", int(op));
        return upi_fail(UPI_ERR_BAD_OPERATION);
    }
    vcmG.operation = uint16_t(op);
    if (ss == 0 || ss % bs) {
        upi_trace(
            "Delta: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x as the "
            "number of blocks and g_block_sz is 0x%08x\n",
            ss, bs ? ss / bs : 0, bs);
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    if (writes && uint64_t(g.backup_count) * bs < uint64_t(nbuf) * ss) {
        upi_trace(
            "Delta: Not enough backup space - backups on device: %d, backup size: %08x, required space: at "
            "least "
            "%08x\n",
            int(g.backup_count), g.backup_count * bs, nbuf * ss);
        return upi_fail(UPI_ERR_BACKUP_SPACE);
    }
    if (rom % bs) {
        upi_trace("Delta: rom_start_address is NOT sector aligned\n");
        return upi_fail(UPI_ERR_START_ALIGN);
    }
    // The block table counts blocks; buffers are whole sectors of it.
    g.backup_count = writes || op == 2 ? g.backup_count : 0;
    bool multi = (h[H_FLAGS] & F_SECTIONS) != 0;
    g.sections = multi ? h[H_NUM_FRAGS] : 1;
    if (g.sections == 0 || g.sections > 0x10000) return upi_fail(UPI_ERR_PARAM);
    if (!multi && (h[H_FLAGS] & F_NO_LITERAL_RUNS) && (h[H_FLAGS] & 0x1F)) {
        upi_trace("Delta: This UPI does not support IFS on compressed images\n");
        return upi_fail(UPI_ERR_IFS_COMPRESSED);
    }
    if ((h[H_FLAGS] & 0x1F) != 0) return upi_fail(UPI_ERR_COMPRESSION);
    g.state = static_cast<uint32_t *>(mal_allocate(4 * g.sections));
    if (!g.state) return vcmG.error;
    std::memset(g.state, 0, 4 * g.sections);
    upi_rs.T += h[H_NEW_SIZE];
    if (uint32_t r = _run_sections((op == 0 && (vcmG.flags & 0x1000)) ? 3 : op, nbuf, multi)) return r;
    if (writes) {
        if (uint32_t r = _clear_inner_buffers(h, multi)) return r;
        upi_progress_update();
    }
    return 0;
}
}  // namespace

uint32_t upi_crc_excluding(const upi_exclude *ex, uint32_t count, const uint8_t *buf, uint32_t address,
                           uint32_t length, bool new_layout, uint32_t previous) {
    return upi_crc_skipping([](const uint8_t *d, uint32_t n, uint32_t prev) { return upi_crc32(d, n, prev); },
                            ex, count, buf, address, length, new_layout, previous);
}

uint32_t upi_image_update(void *user, uint32_t rom_start_address, uint8_t *ram, uint32_t ram_size,
                          const uint32_t *backup_table, uint32_t backup_count, uint32_t operation,
                          uint32_t reuse) {
    uint64_t saved_pos = vcmG.delta_pos;
    if (!reuse) {
        uint32_t keep = vcmG.flags & 0x07FFFF00u;
        std::memset(&vcmG, 0, sizeof vcmG);
        vcmG.flags = keep;
        vcmG.user = user;
        vcmG.delta_pos = saved_pos;
        mal_create(ram, ram_size);
    }
    uint32_t r = _image_update(rom_start_address, backup_table, backup_count, operation, reuse);
    vcmG.delta_pos = saved_pos;
    return r;
}

uint32_t upi_image_run(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *,
                       uint32_t operation) {
    void *mark = mal_allocate(0);
    void *end_mark = mal_allocate_from_end(0);
    uint64_t saved_pos = vcmG.delta_pos;
    uint32_t r = _image_update(entry->start_address, dd->backup_table, dd->backup_count, operation, 0);
    vcmG.delta_pos = saved_pos;
    mal_set_free_start(mark);
    mal_set_free_finish(end_mark);
    std::memset(vcmG.whole, 0, sizeof vcmG.whole);
    return r;
}
