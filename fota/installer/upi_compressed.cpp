// Compressed sections of an image update run: the old and the new flash image
// are chunked compressed areas. The section's commands turn the old image's
// decoded bytes into the new image's; the installer decodes the old chunks a
// new chunk draws on, applies the commands, re-encodes the chunk to the bytes
// the new image map names (fix-ups included) and writes the new image sector
// by sector in place. A new chunk whose sources are overwritten before its
// last byte is written is kept as a chunk record in the backup buffers, so a
// power cut at any write resumes from the records and the sector signatures.
#include <algorithm>
#include <cstring>

#include "fota/installer/upi_compressed_state.h"

namespace upi_image_detail {
compressed_run cz;

namespace {
// Geometry of every chunk of a map: flash range and plain range.
uint32_t chunk_geometry(const upi_image_map &m, cchunk **out) {
    *out = static_cast<cchunk *>(mal_allocate(sizeof(cchunk) * (m.chunk_count + 1)));
    if (!*out) return vcmG.error;
    for (uint32_t j = 0; j < m.chunk_count; j++) {
        const upi_image_desc &d = m.areas[m.chunk_area[j]];
        uint32_t local = uint32_t(d.chunk_table - m.chunk_table), b, e, plain;
        local = j - local;
        bool stored;
        if (!upi_chunk_span(&d, local, &b, &e, &plain, &stored)) return upi_fail(UPI_ERR_CORRUPT);
        cchunk &c = (*out)[j];
        c.cs = d.compressed_start + b;
        c.ce = d.compressed_start + e;
        c.plain_at = d.plain_start + (d.chunk_size == UPI_SINGLE_CHUNK ? 0 : local * d.chunk_size);
        c.plain = plain;
        c.local = d.chunk_size == UPI_SINGLE_CHUNK ? -1 : int32_t(local);
        // A chunk fits the chunk buffer, and its compressed bytes fit a chunk record.
        if (plain > UPI_LARGEST_CHUNK || e - b > plain) return upi_fail(UPI_ERR_CORRUPT);
    }
    return 0;
}

uint32_t plain_total(const upi_image_map &m) {
    return m.areas[m.area_count + 1].plain_start - UPI_SENTINEL_GAP;
}

// Old chunk holding plain position `pos`, or UINT32_MAX.
uint32_t old_chunk_at(uint32_t pos) {
    uint32_t lo = 0, hi = cz.old_m.chunk_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (cz.oc[mid].plain_at + cz.oc[mid].plain <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < cz.old_m.chunk_count && cz.oc[lo].plain_at <= pos ? lo : UINT32_MAX;
}

// First sector of [cs, ce) that the run rewrites, or UINT32_MAX.
uint32_t first_rewritten(uint32_t cs, uint32_t ce) {
    if (ce <= cs) return UINT32_MAX;
    for (uint32_t u = cs / g.ss; u <= (ce - 1) / g.ss; u++)
        if (_rewritten(u)) return u;
    return UINT32_MAX;
}

// The step at which new chunk j loses a source: the first rewritten sector
// of any old chunk it decodes or copies.
uint32_t chunk_enter(uint32_t j) {
    bool changed = cz.new_m.chunk_table[j] & UPI_CHUNK_CHANGED;
    if (!changed) return first_rewritten(cz.oc[j].cs, cz.oc[j].ce);
    if (cz.new_m.change_len[j]) return UINT32_MAX;
    const cchunk &c = cz.nc[j];
    uint32_t a = c.plain_at, b = a + c.plain, enter = UINT32_MAX;
    for (uint32_t i = upi_first_frag(g.frags, g.nfrag, a); i < g.nfrag && g.frags[i].tgt < b; i++) {
        const upi_frag &f = g.frags[i];
        uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
        for (uint32_t p = f.src + (lo - f.tgt), e = p + (hi - lo); p < e;) {
            uint32_t o = old_chunk_at(p);
            if (o == UINT32_MAX) return UINT32_MAX - 1;  // refused by the caller
            enter = std::min(enter, first_rewritten(cz.oc[o].cs, cz.oc[o].ce));
            p = cz.oc[o].plain_at + cz.oc[o].plain;
        }
    }
    return enter;
}

// Every new chunk's backup interval, and the largest chunk-record set of any
// step against the slot size: short space fails before any write.
uint32_t plan_records() {
    uint32_t n = cz.new_m.chunk_count;
    cz.enter = static_cast<uint32_t *>(mal_allocate(4 * (n + 1)));
    cz.leave = static_cast<uint32_t *>(mal_allocate(4 * (n + 1)));
    if (!cz.enter || !cz.leave) return vcmG.error;
    for (uint32_t j = 0; j < n; j++) {
        const cchunk &c = cz.nc[j];
        bool changed = cz.new_m.chunk_table[j] & UPI_CHUNK_CHANGED;
        // A chunk kept as it was copies the old chunk of its index.
        if (!changed && (j >= cz.old_m.chunk_count || cz.oc[j].plain != c.plain ||
                         cz.oc[j].ce - cz.oc[j].cs != c.ce - c.cs))
            return upi_fail(UPI_ERR_CORRUPT);
        if (changed && cz.new_m.change_len[j] && cz.new_m.change_len[j] != c.plain)
            return upi_fail(UPI_ERR_CORRUPT);
        cz.enter[j] = chunk_enter(j);
        if (cz.enter[j] == UINT32_MAX - 1) return upi_fail(UPI_ERR_PARAM);
        cz.leave[j] = c.ce > c.cs ? (c.ce - 1) / g.ss : c.cs / g.ss;
    }
    uint32_t need = 0;
    for (uint32_t k = 0; k < g.count; k++) {
        uint32_t bytes = 0;
        for (uint32_t j = 0; j < n; j++)
            if (cz_member(j, k)) bytes += 6 + cz.nc[j].ce - cz.nc[j].cs;
        need = std::max(need, bytes);
    }
    if (need == 0) return 0;
    need += 2 + CZ_TRAILER;
    if (need > cz_slot_bytes()) {
        upi_trace(
            "Delta: Not enough backup space - backups on device: %d, backup size: %08x, required space: at "
            "least %08x\n",
            int(g.nbuf), g.nbuf * g.ss, 2 * need);
        return upi_fail(UPI_ERR_BACKUP_SPACE);
    }
    return 0;
}

// Copies n old plain bytes from position pos, decoding the chunks they lie in.
uint32_t read_old_plain(uint32_t pos, uint8_t *dst, uint32_t n) {
    while (n) {
        uint32_t i = old_chunk_at(pos);
        if (i == UINT32_MAX) return upi_fail(UPI_ERR_PARAM);
        const uint8_t *plain = nullptr;
        if (uint32_t r = cz_old_chunk(i, &plain)) return r;
        const cchunk &c = cz.oc[i];
        uint32_t at = pos - c.plain_at, m = std::min(n, c.plain - at);
        std::memcpy(dst, plain + at, m);
        dst += m;
        pos += m;
        n -= m;
    }
    return 0;
}

// The inner kinds of a two-stage image head its fix-up list, one per coded chunk.
void point_fixups(uint32_t j) {
    const upi_image_map &m = cz.new_m;
    const upi_image_desc &d = m.areas[m.chunk_area[j]];
    if ((d.kind & UPI_KIND_SLOT_MASK) != UPI_SLOT_TWO_STAGE) {
        upi_set_encoder_fixups(m.fixups, m.fixup_len);
        return;
    }
    uint32_t skip = std::min(2 * cz.coded_before[j], m.fixup_len);
    upi_set_encoder_fixups(m.fixups ? m.fixups + skip : nullptr, m.fixup_len - skip);
}
}  // namespace

bool cz_member(uint32_t j, uint32_t k) {
    return cz.enter[j] <= k && k <= cz.leave[j];
}

uint32_t cz_slot_bytes() {
    uint32_t blocks = g.nbuf * g.bps;
    return blocks / 2 * g.block_size;
}

uint32_t cz_old_chunk(uint32_t i, const uint8_t **out) {
    for (auto &e : cz.old_cache)
        if (e.index == i) {
            *out = e.data;
            return 0;
        }
    auto &e = cz.old_cache[cz.old_next];
    cz.old_next ^= 1;
    const cchunk &c = cz.oc[i];
    e.index = UINT32_MAX;
    if (uint32_t r = _read_image(c.cs, cz.packed, c.ce - c.cs)) return r;
    const upi_image_desc &d = cz.old_m.areas[cz.old_m.chunk_area[i]];
    int32_t got = upi_codec_call(&d, c.local, cz.packed, e.data, &upi_codec_engine);
    if (got < 0 || uint32_t(got) != c.plain) {
        upi_trace("Delta: Failed to decode chunk %u of the old image\n", unsigned(i));
        return upi_fail(UPI_ERR_DECODE);
    }
    e.index = i;
    *out = e.data;
    return 0;
}

uint32_t cz_make_chunk(uint32_t j, const uint8_t **out, bool keep) {
    const cchunk &c = cz.nc[j];
    uint32_t expected = c.ce - c.cs;
    // A kept chunk stays in cz.made for the next sector; a record goes
    // straight into its slot from the scratch buffer.
    uint8_t *dst = keep ? cz.made : cz.scratch;
    *out = dst;
    if (keep) cz.made_index = UINT32_MAX;
    if (!(cz.new_m.chunk_table[j] & UPI_CHUNK_CHANGED)) {
        if (uint32_t r = _read_image(cz.oc[j].cs, dst, expected)) return r;
        if (keep) cz.made_index = j;
        return 0;
    }
    uint8_t *p = cz.plain;
    uint32_t a = c.plain_at, b = a + c.plain;
    if (cz.new_m.change_len[j]) {
        std::memcpy(p, cz.new_m.change_data[j], c.plain);
    } else {
        std::memset(p, 0, c.plain);
        for (uint32_t i = upi_first_frag(g.frags, g.nfrag, a); i < g.nfrag && g.frags[i].tgt < b; i++) {
            const upi_frag &f = g.frags[i];
            uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
            if (lo < hi)
                if (uint32_t r = read_old_plain(f.src + (lo - f.tgt), p + (lo - a), hi - lo)) return r;
        }
        walk_state st = cz.entries[j];
        if (uint32_t r = upi_apply_range(st, b, p, a)) return r;
    }
    point_fixups(j);
    const upi_image_desc &d = cz.new_m.areas[cz.new_m.chunk_area[j]];
    int32_t got = upi_codec_encode_chunk(&d, c.local, dst, p, expected, c.plain);
    if (got < 0 || uint32_t(got) != expected) {
        upi_trace("Delta: Chunk %u encodes to %d bytes, the image has %u\n", unsigned(j), int(got),
                  unsigned(expected));
        return upi_fail(UPI_ERR_NOT_TARGET);
    }
    if (keep) cz.made_index = j;
    return 0;
}

uint32_t upi_compressed_load() {
    if (uint32_t r = _streams()) return r;
    if (g.filter.count) return upi_fail(UPI_ERR_PARAM);
    cz = {};
    // The codec set goes in for the section, then for each image: the new
    // image's fix-ups steer the encoder.
    for (int i = 0; i < 2; i++)
        if (uint32_t r = upi_set_compression(g.ctype, nullptr, 0)) return upi_fail(r);
    upi_buffer in = {const_cast<uint8_t *>(g.map.data), g.map.size, const_cast<uint8_t *>(g.map.data)};
    if (uint32_t r = upi_image_map_read(&in, &cz.old_m, 1, g.old_size, g.ss)) return r;
    if (uint32_t r = upi_image_map_read(&in, &cz.new_m, 0, g.new_size, g.ss)) return r;
    if (uint32_t r = upi_set_compression(g.ctype, cz.new_m.fixups, cz.new_m.fixup_len)) return upi_fail(r);
    if (uint32_t r = upi_change_list_read(&in, &cz.new_m)) return r;
    if (uint32_t r = upi_change_list_read(&in, &cz.old_m)) return r;
    g.map_pos = upi_mem_tell(&in);
    // Ascending sector order; signatures of the compressed sectors.
    g.order = static_cast<uint16_t *>(mal_allocate(2 * (g.count + 2)));
    g.pos_of = static_cast<uint16_t *>(mal_allocate(2 * (g.count + 2)));
    g.old_sigs = static_cast<uint32_t *>(mal_allocate(4 * (g.old_sectors + 1)));
    g.new_sigs = static_cast<uint32_t *>(mal_allocate(4 * (g.count + 1)));
    if (!g.order || !g.pos_of || !g.old_sigs || !g.new_sigs) return vcmG.error;
    for (uint32_t s = 0; s < g.count; s++) g.order[s] = g.pos_of[s] = uint16_t(s);
    for (uint32_t s = 0; s < g.old_sectors; s++)
        if (!_u32(g.map, &g.map_pos, &g.old_sigs[s])) return upi_fail(UPI_ERR_PARAM);
    for (uint32_t s = 0; s < g.count; s++)
        if (!_u32(g.map, &g.map_pos, &g.new_sigs[s])) return upi_fail(UPI_ERR_PARAM);
    // Fragments count in decoded bytes: their bounds are the plain sizes.
    uint32_t flash_old = g.old_size, flash_new = g.new_size;
    g.old_size = plain_total(cz.old_m);
    g.new_size = plain_total(cz.new_m);
    uint32_t r = _fragments();
    g.old_size = flash_old;
    g.new_size = flash_new;
    if (r) return r;
    if ((r = chunk_geometry(cz.old_m, &cz.oc)) || (r = chunk_geometry(cz.new_m, &cz.nc))) return r;
    uint32_t n = cz.new_m.chunk_count;
    cz.entries = static_cast<walk_state *>(mal_allocate(sizeof(walk_state) * (n + 1)));
    cz.coded_before = static_cast<uint32_t *>(mal_allocate(4 * (n + 1)));
    cz.rec = static_cast<const uint8_t **>(mal_allocate(sizeof(uint8_t *) * (n + 1)));
    cz.rec_next = static_cast<const uint8_t **>(mal_allocate(sizeof(uint8_t *) * (n + 1)));
    if (!cz.entries || !cz.coded_before || !cz.rec || !cz.rec_next) return vcmG.error;
    walk_state st = {};
    uint32_t coded = 0;
    for (uint32_t j = 0; j < n; j++) {
        if (uint32_t e = upi_apply_range(st, cz.nc[j].plain_at, nullptr, 0)) return e;
        cz.entries[j] = st;
        cz.coded_before[j] = coded;
        const upi_image_desc &d = cz.new_m.areas[cz.new_m.chunk_area[j]];
        if ((d.kind & UPI_KIND_SLOT_MASK) == UPI_SLOT_TWO_STAGE &&
            !(cz.new_m.chunk_table[j] & UPI_CHUNK_STORED))
            coded++;
        cz.rec[j] = cz.rec_next[j] = nullptr;
    }
    cz.ident = upi_crc32(g.map.data, g.map.size, g.new_sig);
    vcmG.section_sectors = g.count;
    vcmG.section_new_size = g.new_size;
    return plan_records();
}
}  // namespace upi_image_detail
