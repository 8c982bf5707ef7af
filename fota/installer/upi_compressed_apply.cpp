// Update pass of a compressed section: chunk records kept in two alternating
// slots of the backup space (a cut while one is written leaves the other
// whole), the resume from them, and the sector loop that builds, checks and
// writes every new sector.
#include <algorithm>
#include <cstring>

#include "fota/installer/upi_compressed_state.h"

namespace upi_image_detail {
namespace {
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

uint8_t *slot_base(int32_t s) {
    return g.cache + size_t(s) * cz_slot_bytes();
}

struct scan_ctx {
    const uint8_t **rec;
    bool ok;
};

// Indexes the records of slot s when it is whole and ours: its sequence, or -1.
int64_t load_slot(int32_t s, const uint8_t **rec) {
    uint32_t size = cz_slot_bytes();
    const uint8_t *b = slot_base(s), *t = b + size - CZ_TRAILER;
    uint32_t used = le32(t + 8);
    if (le32(t + 18) != DILT_MAGIC || le32(t + 4) != cz.ident || uint32_t(t[22] | t[23] << 8) != g.index ||
        used > size - CZ_TRAILER || le32(t + 12) != upi_crc32(t, 12, upi_crc32(b, used, 0)))
        return -1;
    for (uint32_t j = 0; j < cz.new_m.chunk_count; j++) rec[j] = nullptr;
    scan_ctx ctx = {rec, true};
    // Each record must name a chunk of the new map and carry exactly its
    // compressed bytes; any other slot is not used at all.
    int32_t scanned = upi_chunk_records_scan(
        &cz.new_m, b, used,
        [](void *c, uint32_t chunk, const uint8_t *a, uint32_t alen, const uint8_t *, uint32_t blen) {
            auto *x = static_cast<scan_ctx *>(c);
            const cchunk &k = cz.nc[chunk];
            if (blen != 0 || alen != k.ce - k.cs || alen > UPI_LARGEST_CHUNK)
                x->ok = false;
            else
                x->rec[chunk] = a;
        },
        &ctx);
    if (scanned < 0 || !ctx.ok) return -1;
    return le32(t);
}

// Writes the blocks of slot s that hold its records, and its last block.
uint32_t write_slot_blocks(int32_t s, uint32_t used) {
    if (vcmG.operation == 2) return 0;
    const upi_port *p = _port();
    uint32_t half = g.nbuf * g.bps / 2;
    for (uint32_t i = 0; i < half; i++) {
        if (i >= (used + g.block_size - 1) / g.block_size && i + 1 < half) continue;
        uint32_t gb = uint32_t(s) * half + i, b = gb / g.bps, k = gb % g.bps;
        const uint8_t *blk = g.cache + size_t(gb) * g.block_size;
        uint32_t a = _block_address(b, k);
        uint32_t r =
            b < g.nb ? (p->write_backup_block ? p->write_backup_block(vcmG.user, a, blk) : UPI_ERR_GENERAL)
                     : (p->write_block ? p->write_block(vcmG.user, a, blk) : UPI_ERR_GENERAL);
        if (r) return upi_fail(r);
    }
    return 0;
}

// Writes the records of step k into the slot that is not current.
uint32_t write_slot(uint32_t k) {
    int32_t s = cz.slot == 0 ? 1 : 0;
    uint32_t size = cz_slot_bytes(), n = cz.new_m.chunk_count;
    uint8_t *b = slot_base(s), *w = b;
    for (uint32_t j = 0; j < n; j++) {
        cz.rec_next[j] = nullptr;
        if (!cz_member(j, k)) continue;
        const uint8_t *data = cz.rec[j];
        if (!data && cz.made_index == j) data = cz.made;
        if (!data)
            if (uint32_t r = cz_make_chunk(j, &data, false)) return r;
        uint32_t len = cz.nc[j].ce - cz.nc[j].cs;
        put16(w, j);
        put16(w + 2, len);
        std::memcpy(w + 4, data, len);
        put16(w + 4 + len, 0);
        cz.rec_next[j] = w + 4;
        w += 6 + len;
    }
    put16(w, 0xFFFF);
    w += 2;
    uint32_t used = uint32_t(w - b);
    std::memset(w, 0xFF, size_t(b + size - CZ_TRAILER - w));
    uint8_t *t = b + size - CZ_TRAILER;
    put32(t, ++cz.seq);
    put32(t + 4, cz.ident);
    put32(t + 8, used);
    put16(t + 16, 0);
    put32(t + 18, DILT_MAGIC);
    put16(t + 22, g.index);
    put32(t + 12, upi_crc32(t, 12, upi_crc32(b, used, 0)));
    if (uint32_t r = write_slot_blocks(s, used)) return r;
    cz.slot = s;
    std::swap(cz.rec, cz.rec_next);
    return 0;
}

// Picks the newest whole slot of this section (records of an earlier run
// of the same delta are the same bytes); after a cut every record the
// resume point needs must be in it.
uint32_t resume_records(int64_t state) {
    cz.slot = -1;
    if (!g.cache) return 0;
    int64_t best = -1;
    for (int32_t s = 0; s < 2; s++) {
        int64_t q = load_slot(s, cz.rec_next);
        if (q <= best) continue;
        best = q;
        cz.slot = s;
        std::swap(cz.rec, cz.rec_next);
    }
    if (cz.slot < 0)
        for (uint32_t j = 0; j < cz.new_m.chunk_count; j++) cz.rec[j] = nullptr;
    cz.seq = best < 0 ? 0 : uint32_t(best);
    uint32_t k = uint32_t(state / 2);
    for (uint32_t j = 0; j < cz.new_m.chunk_count; j++)
        if (cz_member(j, k) && !cz.rec[j] && ((state & 1) || cz.enter[j] < k)) {
            upi_trace("Delta: Chunk record %u missing from the backups, sector %u\n", unsigned(j),
                      unsigned(k));
            return upi_fail(UPI_ERR_FLASH_SIG);
        }
    return 0;
}

// The new bytes of sector k in g.sector: its chunks, 0xFF elsewhere.
uint32_t build_sector(uint32_t k) {
    uint32_t a = k * g.ss, len = _sector_len(k, g.new_size), b = a + len;
    std::memset(g.sector, 0xFF, g.ss);
    for (uint32_t j = cz.new_m.sector_chunk[k]; j < cz.new_m.chunk_count && cz.nc[j].cs < b; j++) {
        const cchunk &c = cz.nc[j];
        uint32_t lo = std::max(c.cs, a), hi = std::min(c.ce, b);
        if (lo >= hi) continue;
        const uint8_t *data = cz.rec[j];
        if (!data && cz.made_index == j) data = cz.made;
        if (!data)
            if (uint32_t r = cz_make_chunk(j, &data, true)) return r;
        std::memcpy(g.sector + (lo - a), data + (lo - c.cs), hi - lo);
    }
    uint32_t sig = upi_crc32(g.sector, len, 0);
    if (sig != g.new_sigs[k]) {
        upi_trace("Delta: Mismatch in signature - curr_sect 0x%08x, calculated 0x%08x, expected 0x%08x\n", k,
                  sig, g.new_sigs[k]);
        return upi_fail(UPI_ERR_NOT_TARGET);
    }
    return 0;
}

uint32_t alloc_buffers() {
    uint8_t *ws = static_cast<uint8_t *>(mal_allocate_from_end(CZ_ENCODER_WORKSPACE));
    cz.packed = static_cast<uint8_t *>(mal_allocate_from_end(UPI_LARGEST_CHUNK));
    cz.plain = static_cast<uint8_t *>(mal_allocate_from_end(UPI_LARGEST_CHUNK));
    cz.made = static_cast<uint8_t *>(mal_allocate_from_end(UPI_LARGEST_CHUNK));
    cz.scratch = static_cast<uint8_t *>(mal_allocate_from_end(UPI_LARGEST_CHUNK));
    for (auto &e : cz.old_cache) {
        e.index = UINT32_MAX;
        e.data = static_cast<uint8_t *>(mal_allocate_from_end(UPI_LARGEST_CHUNK));
        if (!e.data) return vcmG.error;
    }
    if (!ws || !cz.packed || !cz.plain || !cz.made || !cz.scratch) return vcmG.error;
    upi_set_encoder_workspace(ws, CZ_ENCODER_WORKSPACE);
    cz.made_index = UINT32_MAX;
    return 0;
}
}  // namespace

uint32_t upi_compressed_section_apply(int64_t state) {
    if (uint32_t r = upi_alloc_sector_cache(state)) return r;
    if (uint32_t r = alloc_buffers()) return r;
    cz.slot = -1;
    if (g.cache && vcmG.operation != 2) {
        // A fresh start reads the slots too, so that its writes outnumber
        // any slot an earlier run of this delta left.
        if (state == 0)
            for (uint32_t b = 0; b < g.nbuf; b++)
                if (uint32_t r = _read_backup(b, 0, g.cache + size_t(b) * g.ss, g.ss)) return r;
        if (uint32_t r = resume_records(state)) return r;
    }
    uint32_t p0 = uint32_t(state / 2);
    bool odd = state & 1;
    g.first_write = true;
    for (uint32_t k = p0; k < g.count; k++) {
        bool resume_here = odd && k == p0;
        if (_unchanged(k) && !resume_here) continue;
        bool missing = false;
        for (uint32_t j = 0; j < cz.new_m.chunk_count && !missing; j++)
            missing = cz_member(j, k) && !cz.rec[j];
        // The records go out before the sector that overwrites their sources.
        if (missing)
            if (uint32_t r = write_slot(k)) return r;
        if (uint32_t r = build_sector(k)) return r;
        if (uint32_t r = _write_target(k)) return r;
        upi_rs.H += 2;
        upi_progress_update();
        if (vcmG.error) return vcmG.error;
    }
    return 0;
}
}  // namespace upi_image_detail
