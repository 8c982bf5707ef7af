// Image maps, change lists and chunk backup records of compressed sections.
#include "fota/installer/upi_imgmap.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {
// One reader set per source, so the map walk is written once.
struct src_ops {
    // Each reader returns 0 on success and a nonzero error code otherwise, which is what the `if
    // ((r = ...)) return r` chains below rely on.
    uint32_t (*u16)(void *, uint32_t *);
    uint32_t (*u32)(void *, uint32_t *);
    uint32_t (*u16_or_u32)(void *, uint32_t *);
    uint32_t (*var)(void *, uint32_t *);
    uint32_t (*read)(void *, uint8_t *, uint32_t);
};
template <typename T>
src_ops ops_of() {
    // The lambdas capture nothing, so they convert to plain function pointers. The table drops the
    // type of the source, so the void pointer handed over later must point to the same T that
    // chose the table.
    if constexpr (std::is_same_v<T, upi_buffer>)
        return {
            [](void *s, uint32_t *v) { return upi_mem_u16(static_cast<upi_buffer *>(s), v); },
            [](void *s, uint32_t *v) { return upi_mem_u32(static_cast<upi_buffer *>(s), v); },
            [](void *s, uint32_t *v) { return upi_mem_u16_or_u32(static_cast<upi_buffer *>(s), v); },
            [](void *s, uint32_t *v) { return upi_mem_var(static_cast<upi_buffer *>(s), v); },
            [](void *s, uint8_t *b, uint32_t n) { return upi_mem_read(static_cast<upi_buffer *>(s), b, n); }};
    else
        return {[](void *s, uint32_t *v) { return upi_stream_u16(static_cast<upi_stream *>(s), v); },
                [](void *s, uint32_t *v) { return upi_stream_u32(static_cast<upi_stream *>(s), v); },
                [](void *s, uint32_t *v) { return upi_stream_u16_or_u32(static_cast<upi_stream *>(s), v); },
                [](void *s, uint32_t *v) { return upi_stream_var(static_cast<upi_stream *>(s), v); },
                [](void *s, uint8_t *b, uint32_t n) {
                    return upi_stream_read(static_cast<upi_stream *>(s), b, n);
                }};
}

// Bounds no honest map reaches; they keep the tables inside a small arena.
constexpr uint32_t k_max_areas = 4096;
constexpr uint32_t k_max_fixups = 0x100000;

template <typename T>
T *take(uint64_t count) {
    // The count is 64 bits wide, so the product is compared with the limit before it is narrowed
    // to the 32-bit size the arena takes.
    if (count * sizeof(T) > 0xFFFFFF00u) return nullptr;
    auto *p = static_cast<T *>(mal_allocate(uint32_t(count * sizeof(T))));
    // Callers depend on the zero fill: descriptor 0 stays the empty area, and a chunk absent from
    // the change list keeps a null data pointer, length 0 and mark 0.
    if (p) std::memset(p, 0, size_t(count * sizeof(T)));
    return p;
}

uint32_t corrupt() {
    return upi_fail(UPI_ERR_CORRUPT);
}

// One area record as it stands in the package. In plain_word, bit 31 says the area is a single
// chunk and the low 31 bits are its plain size.
struct area_rec {
    uint32_t kind, gap, plain_word, clen;
};

// Fills the chunk table of area `a` from its chunk sizes; `next` is the
// first chunk index of the area.
uint32_t read_chunks(const src_ops &op, void *s, upi_image_map *m, upi_image_desc *a, uint32_t area,
                     uint32_t next) {
    uint32_t chunks = upi_desc_chunks(a);
    // Chunk ends are absolute positions in the compressed image. Only the first chunks - 1 sizes
    // are stored; the last chunk takes what is left. With start 1000, compressed size 300 and
    // stored sizes 120 and 100, the ends are 1120, 1220 and 1300.
    uint32_t end = a->compressed_start;
    for (uint32_t i = 0; i < chunks; i++) {
        uint32_t c = next + i,
                 plain =
                     a->chunk_size == UPI_SINGLE_CHUNK
                         ? a->size
                         : uint32_t(std::min<uint64_t>(a->chunk_size, a->size - uint64_t(i) * a->chunk_size));
        uint32_t clen;
        if (i + 1 < chunks) {
            uint32_t r = op.u16_or_u32(s, &clen);
            if (r) return r;
            // The limit is the room still left in the area, so `end` cannot pass the area's end
            // and this subtraction cannot wrap on the next turn.
            if (clen > a->compressed_start + a->compressed_size - end) return corrupt();
        } else {
            clen = a->compressed_start + a->compressed_size - end;
        }
        end += clen;
        // No flag for stored chunks is read; the length tells. A chunk before the last counts as
        // stored when its length equals the default chunk size, the last one when it equals its
        // own plain length.
        bool stored = (i + 1 < chunks) ? clen == m->default_chunk : clen == plain;
        if (stored && clen != plain) return corrupt();
        m->chunk_table[c] = end | (stored ? UPI_CHUNK_STORED : 0);
        m->chunk_area[c] = area;
    }
    return 0;
}

// The order of reads is the package layout: area count and default chunk size, all area records,
// all chunk sizes, the changed runs, then the fix-up length and bytes. The sector map and the
// empty change tables are built afterwards from what was read. On an error the map is left half
// filled and must not be used.
uint32_t read_map(const src_ops &op, void *s, upi_image_map *m, uint8_t side, uint32_t image_size,
                  uint32_t sector_size) {
    std::memset(m, 0, sizeof *m);
    m->read_side = side;
    uint32_t n, r;
    if ((r = op.u16(s, &n)) || (r = op.u32(s, &m->default_chunk))) return r;
    if (n > k_max_areas || m->default_chunk == 0 || m->default_chunk > UPI_LARGEST_CHUNK || sector_size == 0)
        return corrupt();
    m->area_count = n;
    m->areas = take<upi_image_desc>(uint64_t(n) + 2);
    area_rec *rec = take<area_rec>(n ? n : 1);
    if (!m->areas || !rec) return upi_fail(UPI_ERR_NO_RAM);
    // Positions are summed in 64 bits so that a large gap or length shows up as too big in the
    // bounds test below instead of wrapping round to a small value.
    uint64_t cpos = 0, ppos = 0, chunks = 0;
    for (uint32_t i = 0; i < n; i++) {
        area_rec &a = rec[i];
        if ((r = op.u16(s, &a.kind)) || (r = op.u32(s, &a.gap)) || (r = op.u32(s, &a.plain_word)) ||
            (r = op.u32(s, &a.clen)))
            return r;
        upi_image_desc &d = m->areas[i + 1];
        d.kind = uint16_t(a.kind);
        d.chunk_size = (a.plain_word & 0x80000000u) ? UPI_SINGLE_CHUNK : m->default_chunk;
        // The gap before an area moves both sides equally, while the area itself moves them by
        // different amounts. Gap 100, compressed 300, plain 800 and a next gap of 50 put the
        // second area at 450 compressed and 950 plain.
        cpos += a.gap;
        ppos += a.gap;
        d.compressed_start = uint32_t(cpos);
        d.plain_start = uint32_t(ppos);
        d.compressed_size = a.clen;
        d.size = a.plain_word & 0x7FFFFFFF;
        cpos += a.clen;
        ppos += d.size;
        // The compressed bytes are the flash image; the plain side only has
        // to leave room for the sentinel.
        if (cpos > image_size || ppos >= UPI_SENTINEL_GAP) return corrupt();
        uint16_t slot = d.kind & UPI_KIND_SLOT_MASK;
        if (!upi_kind_usable(d.kind)) return corrupt();
        // A stored area is the same bytes on both sides, so unequal sizes can only come from a
        // damaged record.
        if (slot == UPI_SLOT_STORED && d.compressed_size != d.size) return corrupt();
        chunks += upi_desc_chunks(&d);
    }
    m->chunk_count = uint32_t(chunks);
    m->chunk_table = take<uint32_t>(chunks ? chunks : 1);
    m->chunk_area = take<uint32_t>(chunks ? chunks : 1);
    if (!m->chunk_table || !m->chunk_area) return upi_fail(UPI_ERR_NO_RAM);
    uint32_t next = 0;
    // A second pass is needed because the chunk sizes follow the last area record, and the shared
    // tables can be allocated only once the total is known. Each area then gets its own slice of
    // the shared chunk table.
    for (uint32_t i = 1; i <= n; i++) {
        upi_image_desc &d = m->areas[i];
        d.chunk_table = m->chunk_table + next;
        d.chunk_count = upi_desc_chunks(&d);
        if ((r = read_chunks(op, s, m, &d, i, next))) return r;
        next += d.chunk_count;
    }
    upi_image_desc &sent = m->areas[n + 1];
    sent.compressed_start = uint32_t(cpos) + UPI_SENTINEL_GAP;
    sent.plain_start = uint32_t(ppos) + UPI_SENTINEL_GAP;
    // Changed-chunk runs: skip, mark, skip ... over the whole chunk list.
    bool mark = false;
    // Runs alternate starting with a skip, and a run of 0 lets the list start with marked chunks.
    // Over 10 chunks the runs 3, 2, 5 mark chunks 3 and 4. There is no terminator: the list ends
    // when the runs cover every chunk.
    for (uint64_t at = 0; at < chunks; mark = !mark) {
        uint32_t run;
        if ((r = op.var(s, &run))) return r;
        if (run > chunks - at) return corrupt();
        for (uint32_t k = 0; mark && k < run; k++) m->chunk_table[at + k] |= UPI_CHUNK_CHANGED;
        at += run;
    }
    uint32_t L;
    if ((r = op.u32(s, &L))) return r;
    if (L > k_max_fixups) return corrupt();
    // An empty list takes no memory and leaves `fixups` null with length 0.
    if (L) {
        auto *f = take<uint8_t>(L);
        if (!f) return upi_fail(UPI_ERR_NO_RAM);
        if ((r = op.read(s, f, L))) return r;
        m->fixups = f;
        m->fixup_len = L;
    }
    // Rounds up, so a part sector at the end counts: 10000 bytes in sectors of 4096 give 3.
    m->sectors = uint32_t((uint64_t(image_size) + sector_size - 1) / sector_size);
    m->sector_chunk = take<uint32_t>(m->sectors ? m->sectors : 1);
    m->sector_marks = take<uint8_t>(m->sectors ? m->sectors : 1);
    m->change_data = take<const uint8_t *>(chunks ? chunks : 1);
    m->change_len = take<uint16_t>(chunks ? chunks : 1);
    m->change_mark = take<uint8_t>(chunks ? chunks : 1);
    if (!m->sector_chunk || !m->sector_marks || !m->change_data || !m->change_len || !m->change_mark)
        return upi_fail(UPI_ERR_NO_RAM);
    // Chunk ends do not fall along the table, so `c` only moves forward and one pass serves all
    // sectors. With ends 5000 and 9000 and sectors of 4096, sectors 0 and 1 get chunk 0 and sector
    // 2 gets chunk 1. A sector that starts in a gap gets the next chunk, and one past the last
    // chunk gets chunk_count.
    uint32_t c = 0;
    for (uint32_t k = 0; k < m->sectors; k++) {
        uint64_t first = uint64_t(k) * sector_size;
        while (c < m->chunk_count && (m->chunk_table[c] & UPI_CHUNK_END_MASK) <= first) c++;
        m->sector_chunk[k] = c;
    }
    return 0;
}

// Needs a map already filled by read_map, since the chunk count, the chunk lengths and the three
// change tables come from it.
template <typename T>
uint32_t read_changes(T *in, upi_image_map *m) {
    src_ops op = ops_of<T>();
    for (;;) {
        uint32_t index, len, r;
        if ((r = op.u16(in, &index))) return r;
        // The end mark has no length after it, so it is tested before the length is read and
        // before the index is compared with the map.
        if (index == 0xFFFF) return 0;
        if ((r = op.u16(in, &len))) return r;
        if (index >= m->chunk_count) return corrupt();
        // The same 16 bits are taken as signed: 0xFFFE becomes -2, which marks the chunk 3, and a
        // length of 0 marks it 1.
        int16_t sl = int16_t(len);
        if (sl <= 0) {
            m->change_mark[index] = uint8_t(1 - sl);
            continue;
        }
        if (uint32_t(sl) > upi_chunk_plain(m, index)) return corrupt();
        // The bytes are copied into the arena and stay there for as long as the map is used; the
        // map keeps only the pointer.
        auto *data = take<uint8_t>(uint32_t(sl));
        if (!data) return upi_fail(UPI_ERR_NO_RAM);
        if ((r = op.read(in, data, uint32_t(sl)))) return r;
        m->change_data[index] = data;
        m->change_len[index] = uint16_t(sl);
    }
}
}  // namespace

uint32_t upi_image_map_read(upi_buffer *in, upi_image_map *m, uint8_t read_side, uint32_t image_size,
                            uint32_t sector_size) {
    return read_map(ops_of<upi_buffer>(), in, m, read_side, image_size, sector_size);
}
uint32_t upi_image_map_read(upi_stream *in, upi_image_map *m, uint8_t read_side, uint32_t image_size,
                            uint32_t sector_size) {
    return read_map(ops_of<upi_stream>(), in, m, read_side, image_size, sector_size);
}

uint32_t upi_chunk_plain(const upi_image_map *m, uint32_t index) {
    if (index >= m->chunk_count) return 0;
    const upi_image_desc &d = m->areas[m->chunk_area[index]];
    uint32_t b, e, plain;
    bool stored;
    // An area's chunk table points into the shared one, so the distance between the pointers is
    // the index of its first chunk. If the area starts at chunk 5, chunk 7 is its chunk 2, which
    // is the number the span lookup expects.
    uint32_t first = uint32_t(d.chunk_table - m->chunk_table);
    return upi_chunk_span(&d, index - first, &b, &e, &plain, &stored) ? plain : 0;
}

uint32_t upi_change_list_read(upi_buffer *in, upi_image_map *m) {
    return read_changes(in, m);
}
uint32_t upi_change_list_read(upi_stream *in, upi_image_map *m) {
    return read_changes(in, m);
}

int32_t upi_chunk_records_scan(const upi_image_map *m, const uint8_t *buf, uint32_t len,
                               void (*visit)(void *ctx, uint32_t chunk, const uint8_t *a, uint32_t alen,
                                             const uint8_t *b, uint32_t blen),
                               void *ctx) {
    uint32_t at = 0;
    auto u16 = [&](uint32_t *v) {
        // `at` never passes `len`, so the difference is the bytes left and cannot wrap.
        if (len - at < 2) return false;
        *v = buf[at] | buf[at + 1] << 8;
        at += 2;
        return true;
    };
    for (;;) {
        uint32_t chunk, alen, blen;
        if (!u16(&chunk)) return -1;
        // The count includes the end mark: one record with pieces of 10 and 20 bytes uses 2 + 2 +
        // 10 + 2 + 20 + 2 = 38.
        if (chunk == 0xFFFF) return int32_t(at);
        // A record naming a chunk the map lacks, or longer than that chunk
        // or the buffer, is not ours: nothing of it is used.
        uint32_t room = upi_chunk_plain(m, chunk);
        // The chunk index needs its own test, because an unknown chunk has a room of 0 and two
        // empty pieces would still fit that.
        if (chunk >= m->chunk_count || !u16(&alen) || alen > room || alen > len - at) return -1;
        const uint8_t *a = buf + at;
        at += alen;
        if (!u16(&blen) || blen > room || blen > len - at) return -1;
        const uint8_t *b = buf + at;
        at += blen;
        // Records before a bad one have already been visited when -1 is returned. A caller that
        // must act on all or none can scan first with a null `visit`. The pieces point into `buf`
        // and are not copies.
        if (visit) visit(ctx, chunk, a, alen, b, blen);
    }
}

uint32_t upi_ifs_unsupported() {
    upi_trace("Delta: Instant fail safe on compressed is not supported\n");
    return upi_fail(UPI_ERR_IFS_SECTION);
}
