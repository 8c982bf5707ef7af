// Flash access, resume state and apply of an image update run: sector and
// backup-buffer reads and writes with the "DILT" marker, the apply walk over
// control runs, the resume point found from sector signatures, and the
// sector-by-sector rebuild of the new image.
#include <algorithm>
#include <cstring>

#include "fota/installer/upi_image_state.h"

namespace upi_image_detail {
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
// address `at`) literal bytes are copied in and diff bytes added. Undone, the
// walk turns target bytes back into the source bytes the apply started from:
// diff bytes are taken off and literal bytes become 0.
uint32_t upi_apply_range(walk_state &st, uint32_t end, uint8_t *buf, uint32_t at, bool undo) {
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
            if (lit && undo)
                std::memset(d, 0, n);
            else if (lit)
                std::memcpy(d, s, n);
            else if (undo)
                for (uint32_t i = 0; i < n; i++) d[i] = uint8_t(d[i] - s[i]);
            else
                for (uint32_t i = 0; i < n; i++) d[i] = uint8_t(d[i] + s[i]);
        }
        src += n;
        st.pos += n;
    }
    return 0;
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
    uint32_t tgt, src, len;  // source bytes not read yet, contiguous on both sides
    // One read for a run of spans that follow each other in source and target.
    void flush() {
        if (!r && len) r = _read_image(src, g.sector + (tgt - a), len);
        len = 0;
    }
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

// The source bytes of sector order[p] in place, filtered: what the apply
// starts from (0 where the target takes literal bytes).
uint32_t _gather_sector(uint32_t p, bool self_backup) {
    uint32_t s = g.order[p];
    uint32_t a = s * g.ss, b = a + _sector_len(s, g.new_size);
    std::memset(g.sector, 0, g.ss);
    gather_ctx ctx = {p, a, self_backup, 0, 0, 0, 0};
    upi_for_each_span(
        g.frags, g.nfrag, upi_first_frag(g.frags, g.nfrag, a), _runs(), g.ss, a, b,
        [](void *c, uint32_t tgt, uint32_t src, uint32_t len, bool intact) {
            auto *x = static_cast<gather_ctx *>(c);
            if (x->r) return;
            uint32_t u = src / g.ss;
            bool backed =
                !intact && _rewritten(u) && (g.pos_of[u] < x->p || (g.pos_of[u] == x->p && x->self_backup));
            if (!backed && x->len && tgt == x->tgt + x->len && src == x->src + x->len) {
                x->len += len;
                return;
            }
            x->flush();
            if (backed)
                x->r = x->r ? x->r : _gather_backup(x->p, tgt, src, len, x->a);
            else
                x->tgt = tgt, x->src = src, x->len = len;
        },
        &ctx);
    ctx.flush();
    if (ctx.r) return ctx.r;
    if (g.filter.count) {
        const upi_translation t = {g.frags, g.by_src, g.nfrag};
        for (uint32_t i = upi_first_frag(g.frags, g.nfrag, a); i < g.nfrag && g.frags[i].tgt < b; i++) {
            const upi_frag &f = g.frags[i];
            uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
            if (lo < hi) upi_code_filter_apply(g.filter, t, g.sector + (lo - a), lo, hi - lo, f.tgt - f.src);
        }
    }
    return 0;
}

uint32_t _build_sector(uint32_t p, bool self_backup) {
    if (uint32_t r = _gather_sector(p, self_backup)) return r;
    uint32_t s = g.order[p];
    uint32_t a = s * g.ss, b = a + _sector_len(s, g.new_size);
    walk_state st = g.entries[s];
    return upi_apply_range(st, b, g.sector, a);
}

// Saves what later sectors need of sector order[p] before it is overwritten.
// Reads the pieces saved at order position p into the cache; the backup
// buffers they touch go to *lo..*hi. Without parity they all come from
// sector order[p]: with room for a sector buffer, it is read once.
uint32_t _read_pieces(uint32_t p, uint32_t *lo, uint32_t *hi) {
    *lo = UINT32_MAX;
    *hi = 0;
    uint8_t *whole = nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.npieces; i++) n += g.pieces[i].source_pos == p;
    if (n > 1 && !(vcmG.flags & F_NO_LITERAL_RUNS)) {
        whole = static_cast<uint8_t *>(mal_allocate(g.ss));
        if (!whole) vcmG.error = 0;  // read piece by piece instead
    }
    uint32_t s = g.order[p], r = whole ? _read_image(s * g.ss, whole, _sector_len(s, g.old_size)) : 0;
    for (uint32_t i = 0; i < g.npieces && !r; i++) {
        const upi_piece &q = g.pieces[i];
        if (q.source_pos != p) continue;
        if (whole)
            std::memcpy(g.cache + q.backup_off, whole + (q.src - s * g.ss), q.len);
        else
            r = _read_image(q.src, g.cache + q.backup_off, q.len);
        *lo = std::min(*lo, q.backup_off / g.ss);
        *hi = std::max(*hi, (q.backup_off + q.len - 1) / g.ss);
    }
    if (whole) mal_free_start(whole);
    return r;
}

uint32_t _save_backups(uint32_t p) {
    uint32_t touched_lo, touched_hi;
    if (uint32_t r = _read_pieces(p, &touched_lo, &touched_hi)) return r;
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
    bool parity = vcmG.flags & F_NO_LITERAL_RUNS;
    g.first_write = true;
    // Instant fail-safe: every piece and the parity go out once, before the first write.
    if (parity && state == 0)
        if (uint32_t r = upi_save_parity()) return r;
    for (uint32_t p = p0; p < g.count; p++) {
        bool resume_here = odd && p == p0;
        // A sector that keeps its bytes needs no write, nor a backup.
        if (_unchanged(g.order[p]) && !resume_here) continue;
        uint32_t r = resume_here && parity ? upi_rebuild_from_parity(p) : _build_sector(p, resume_here);
        if (r) return r;
        if (!resume_here && !parity)
            if (uint32_t r = _save_backups(p)) return r;
        if (uint32_t r = _write_target(g.order[p])) return r;
        upi_rs.H += 2;
        upi_progress_update();
        if (vcmG.error) return vcmG.error;
    }
    return 0;
}
}  // namespace upi_image_detail
