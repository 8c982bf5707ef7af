// The relocation-journal update of one file (see upi_journal.h): the file's
// delta input (plain or raw LZMA), the extent table, old units moved into the
// work file before they are overwritten, the journal record and progress
// counter that let a cut run resume, and the end that writes the journal
// sector back.
#include "fota/installer/upi_journal.h"

#include <lzma.h>

#include <cstring>

#include "fota/installer/upi_dstream.h"
#include "fota/installer/upi_fs.h"

namespace {
constexpr uint32_t kKindNew = 0, kKindCopy = 1, kKindPatch = 2;
// Stands in the place of a scout's distance and ends the scout list.
constexpr uint64_t kScoutEnd = 0x0FFFFFFFFFFFFFFFull;
constexpr uint32_t kInPiece = 0x2000;

// One piece of the new file. The top two bits of len_kind are the kind and the low 30 the new
// length, so 0x80001000 is a patch that makes 0x1000 bytes. src_len is the old length, which for a
// patch may differ from the new one.
struct extent {
    uint64_t src, tgt;
    uint32_t len_kind, src_len, order;
    uint32_t len() const { return len_kind & 0x3FFFFFFF; }
    uint32_t kind() const { return len_kind >> 30; }
    bool identity() const { return kind() == kKindCopy && src == tgt; }
};
// A range left out of a signature check. Bit 0 of `kind` leaves it out of the source check, bit 1
// out of the target check.
struct scout {
    uint64_t start, len;
    uint8_t kind;
};

// The whole state of one update, in a single global that upi_journal_file_update clears at its
// start. Two updates therefore cannot run at the same time.
struct journal {
    upi_journal_params p;
    upi_journal_io io;
    uint64_t in_pos, in_end;
    // Counts bytes after decompression, so _extent can compare what a patch consumed with the size
    // stated for it.
    uint64_t in_count;  // input bytes handed out
    bool compressed, no_journal, skip, enabled;
    lzma_stream z;
    lzma_allocator alloc;
    uint8_t *zin;
    uint8_t *data;
    extent *ext;
    // `ext` holds the extents in new-file order, `order` points to the same ones in the order they
    // run.
    extent **order;
    uint32_t U;
    scout *scouts;
    uint32_t nscouts;
    // For each unit of the old file, the slot in the work file its old bytes were moved to, or -1
    // while they are still in place.
    int32_t *map;
    uint64_t map_n;
    uint32_t next_unit;
    // Last extent whose backups are recorded in the work file, ~0 before the first.
    uint32_t step;
    // First extent a resumed run would run again; the same number is kept in the first four bytes
    // of the target.
    uint32_t progress;
    uint64_t src_size, tgt_size;
    const extent *cur;
} J;

void *_zalloc(void *, size_t n, size_t size) {
    if (size && n > 0xFFFFFFF0u / size) return nullptr;
    // The decoder's memory comes from the end of the arena because _extent and _run rewind the
    // start after each extent, which would otherwise hand the decoder's state out again.
    return mal_allocate_from_end(uint32_t(n * size));
}
// Nothing is given back one by one; upi_journal_file_update rewinds the end of the arena in one
// go.
void _zfree(void *, void *) {}

uint32_t _in(uint8_t *buf, uint32_t n) {
    J.in_count += n;
    if (!J.compressed) {
        // Plain input must have all n bytes left; a short read is an error and not a partial
        // result.
        if (n > J.in_end - J.in_pos) return upi_fail(UPI_ERR_DECODE);
        uint32_t r = fs_delta(buf, J.in_pos, n);
        J.in_pos += n;
        return r ? upi_fail(r) : 0;
    }
    J.z.next_out = buf;
    J.z.avail_out = n;
    while (J.z.avail_out) {
        // The input buffer is refilled only once the decoder has used it up. Running out of
        // package bytes while output is still wanted is a decode error.
        if (!J.z.avail_in) {
            uint64_t left = J.in_end - J.in_pos;
            uint32_t k = left < kInPiece ? uint32_t(left) : kInPiece;
            if (!k) return upi_fail(UPI_ERR_DECODE);
            uint32_t r = fs_delta(J.zin, J.in_pos, k);
            if (r) return upi_fail(r);
            J.in_pos += k;
            J.z.next_in = J.zin;
            J.z.avail_in = k;
        }
        lzma_ret ret = lzma_code(&J.z, LZMA_RUN);
        // The end of the stream is accepted only when it falls exactly where this request is
        // filled.
        if (ret != LZMA_OK && !(ret == LZMA_STREAM_END && !J.z.avail_out)) return upi_fail(UPI_ERR_DECODE);
    }
    return 0;
}
uint32_t _in_u32(uint32_t *v) {
    uint8_t b[4];
    uint32_t r = _in(b, 4);
    *v = r ? 0 : le32(b);
    return r;
}
uint32_t _in_svar(int64_t *v) {
    // Bit 0 is the sign and the rest the size, so 6 is 3 and 7 is -3. The word 0xFFFFFFFF instead
    // announces a full 64-bit value in the next two words, low word first.
    uint32_t w = 0, lo = 0, hi = 0, r = _in_u32(&w);
    if (r) return r;
    if (w != 0xFFFFFFFFu) {
        *v = (w & 1) ? -int64_t(w >> 1) : int64_t(w >> 1);
        return 0;
    }
    if ((r = _in_u32(&lo)) || (r = _in_u32(&hi))) return r;
    *v = int64_t(uint64_t(lo) | uint64_t(hi) << 32);
    return 0;
}
uint32_t _discard(uint64_t n) {
    while (n) {
        // The input cannot seek when compressed, so skipped bytes are read and dropped, at most
        // two units at a time because that is the size of J.data.
        uint32_t k = n < 2ull * J.p.unit ? uint32_t(n) : 2 * J.p.unit;
        uint32_t r = _in(J.data, k);
        if (r) return r;
        n -= k;
    }
    return 0;
}

uint32_t _open_lzma() {
    uint8_t props[5];
    // These five bytes are still read as plain input, since J.compressed is false until the
    // decoder is ready.
    uint32_t r = _in(props, 5);
    if (r) return r;
    J.zin = static_cast<uint8_t *>(mal_allocate(kInPiece));
    if (!J.zin) return vcmG.error;
    J.alloc = {_zalloc, _zfree, nullptr};
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    J.z = LZMA_STREAM_INIT;
    J.z.allocator = &J.alloc;
    if (lzma_properties_decode(&f[0], &J.alloc, props, 5) != LZMA_OK) return upi_fail(UPI_ERR_DECODE);
    if (lzma_raw_decoder(&J.z, f) != LZMA_OK) return upi_fail(UPI_ERR_NO_RAM);
    // Set last: from here on _in goes through the decoder, and the flag also tells
    // upi_journal_file_update to end it.
    J.compressed = true;
    return 0;
}

uint32_t _read_scouts() {
    uint64_t at = 0;
    // A request for 0 bytes gives the current free position. The list then grows one element per
    // allocation, which works only as long as nothing else is allocated until it is complete.
    J.scouts = static_cast<scout *>(mal_allocate(0));
    for (;;) {
        int64_t delta = 0, value = 0;
        uint32_t r = _in_svar(&delta);
        if (r) return r;
        if (uint64_t(delta) == kScoutEnd) return 0;
        if ((r = _in_svar(&value))) return r;
        if (!mal_allocate(sizeof(scout))) return upi_fail(UPI_ERR_NO_RAM);
        // Each distance counts from the end of the scout before. Distance 100 and value 515 after
        // the start give a scout at 100 with length 128 and kind 3, and the next distance counts
        // from 228.
        at += uint64_t(delta);
        J.scouts[J.nscouts++] = {at, uint64_t(value) >> 2, uint8_t(value & 3)};
        at += uint64_t(value) >> 2;
    }
}

// CRC of [0, n) of the source handle, scout ranges with `bit` left out.
uint32_t _verify(bool source, uint64_t n, uint32_t expected) {
    uint32_t bit = source ? 1 : 2, c = 0, k = 0;
    // The checksum table is shared state, so the choice made here is put back to 0 on the way out,
    // for a mismatch too.
    upi_set_crc_table(J.p.run_flags & RT_CRC32C ? 1 : 0);
    bool ok = true;
    for (uint64_t at = 0; at < n && ok;) {
        while (k < J.nscouts && (!(J.scouts[k].kind & bit) || J.scouts[k].start + J.scouts[k].len <= at)) k++;
        uint64_t stop = k < J.nscouts ? J.scouts[k].start : n;
        // The position is inside or at the start of a left-out range, so it jumps to that range's
        // end. For 1000 bytes with a range of 100 at 300, the checksum runs over 0 to 300 and on
        // over 400 to 1000.
        if (stop <= at) {
            at = J.scouts[k].start + J.scouts[k].len;
            continue;
        }
        if (stop > n) stop = n;
        uint32_t piece = stop - at < J.p.unit ? uint32_t(stop - at) : J.p.unit;
        // A file cut short is a mismatch, not an error.
        if (fs_read(J.io.source, at, J.data, piece)) ok = false;
        if (ok) c = upi_crc32(J.data, piece, c);
        at += piece;
        upi_rs.M++;
        upi_progress_update();
    }
    upi_set_crc_table(0);
    if (ok && c == expected) return 0;
    upi_trace(source ? "Delta: Source signature 0x%08x and CRC 0x%08x mismatch\n"
                     : "Delta: Target signature 0x%08x and CRC 0x%08x mismatch\n",
              expected, c);
    // Returned without upi_fail because a mismatch need not be final: _run goes on to test for the
    // finished file or a run to resume.
    return source ? UPI_ERR_NOT_SOURCE : UPI_ERR_NOT_TARGET;
}
}  // namespace

namespace {
// Work file: the record at 0, the journal sector's new bytes at one unit,
// relocated unit k at (2 + k) units.
uint64_t _unit_at(int32_t k) {
    return uint64_t(2 + k) * J.p.unit;
}

uint32_t _relocate(uint64_t sector, bool copy) {
    uint64_t at = sector * J.p.unit;
    // Nothing to do for a unit outside the map, one already moved, or one past the end of the old
    // file. So each unit takes at most one slot however many extents read it.
    if (sector >= J.map_n || J.map[sector] >= 0 || at >= J.src_size) return 0;
    if (J.next_unit >= J.p.buffers) {
        upi_trace("Delta: Not enough backup, needed %d, given %d\n", int(J.next_unit + 1), int(J.p.buffers));
        return upi_fail(UPI_ERR_FEW_BUFFERS);
    }
    // Without `copy` only the slot is assigned. A resumed run uses this to rebuild the map, since
    // the bytes were moved by the earlier run and may be overwritten in the target by now.
    if (copy && !J.no_journal) {
        uint32_t n = J.src_size - at < J.p.unit ? uint32_t(J.src_size - at) : J.p.unit;
        uint32_t r = fs_read(J.io.target, at, J.data, n);
        if (!r) r = fs_write(J.io.work, _unit_at(int32_t(J.next_unit)), J.data, n);
        if (r) return upi_fail(r);
    }
    // Slots are handed out in the order of the calls and are not saved anywhere. A resumed run
    // must make the same calls in the same order, or it would read the wrong units.
    J.map[sector] = int32_t(J.next_unit++);
    return 0;
}

// Sectors of [a, b) that extents still to run read as old data.
uint32_t _keep_for(uint32_t i, uint64_t a, uint64_t b, bool copy) {
    // Starts at i itself, because an extent may overwrite old bytes it still has to read. A copy
    // onto itself is exempt there, as it changes nothing.
    for (uint32_t k = i; k < J.U; k++) {
        const extent &e = *J.order[k];
        if (!e.src_len || e.kind() > kKindPatch || (k == i && e.identity())) continue;
        uint64_t lo = e.src > a ? e.src : a, hi = e.src + e.src_len < b ? e.src + e.src_len : b;
        // Whole units are moved even when only part of one is needed: with units of 4096, an
        // overlap from 5000 to 9000 moves units 1 and 2.
        for (uint64_t s = lo / J.p.unit; lo < hi && s * J.p.unit < hi; s++) {
            uint32_t r = _relocate(s, copy);
            if (r) return r;
        }
    }
    return 0;
}

uint32_t _step(uint32_t i, bool copy) {
    const extent &x = *J.order[i];
    return _keep_for(i, x.tgt, x.tgt + x.len(), copy);
}

// Layout: step in bytes 0 to 3, `finish` in bytes 4 to 7, both low byte first, then the marker
// with its closing zero. _resume reads the same layout, so the two must change together.
uint32_t _record(uint32_t step, uint32_t finish) {
    uint8_t rec[UPI_JOURNAL_RECORD] = {};
    for (int b = 0; b < 4; b++) {
        rec[b] = uint8_t(step >> (8 * b));
        rec[4 + b] = uint8_t(finish >> (8 * b));
    }
    std::memcpy(rec + 8, UPI_JOURNAL_MARKER, std::strlen(UPI_JOURNAL_MARKER) + 1);
    uint32_t r = fs_write(J.io.work, 0, rec, sizeof rec);
    if (!r) r = fs_sync(J.io.work);
    return r ? upi_fail(r) : 0;
}

// Journal step: the units extent `v` overwrites and later extents read are
// moved first, then the record says so.
uint32_t _journal_write(uint32_t v) {
    // ~0 means nothing is recorded yet and would compare as the largest step, so it is excluded
    // here.
    if (v <= J.step && J.step != ~0u) return 0;
    for (uint32_t k = J.step == ~0u ? 0 : J.step + 1; k <= v; k++) {
        uint32_t r = _step(k, true);
        if (r) return r;
    }
    // The moved units must be on storage before the record names them; otherwise a cut between the
    // two would make a resumed run read backups that were never written.
    uint32_t r = fs_sync(J.io.work);
    if (r) return upi_fail(r);
    J.step = v;
    return _record(v, 0);
}

uint32_t _counter(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    // The first sync puts the finished extents on storage before the counter says they need no
    // rerun. The second makes the counter itself durable before the caller overwrites data an
    // earlier extent had read.
    uint32_t r = fs_sync(J.io.target);
    if (!r) r = fs_write(J.io.target, 0, b, 4);
    if (!r) r = fs_sync(J.io.target);
    return r ? upi_fail(r) : 0;
}

// Extents already run whose old data extent i would overwrite: a resumed run
// may not redo them, so the counter moves to i.
uint32_t _guard(uint32_t i) {
    const extent &x = *J.order[i];
    uint64_t a = x.tgt, b = x.tgt + x.len();
    for (uint32_t k = J.progress; k < i; k++) {
        const extent &e = *J.order[k];
        // An extent without old data can be run again at will. A copy onto itself reads only the
        // part in unit 0, and that unit was moved at the start.
        if (!e.src_len || e.identity()) continue;
        uint64_t lo = e.src > a ? e.src : a, hi = e.src + e.src_len < b ? e.src + e.src_len : b;
        for (uint64_t s = lo / J.p.unit; lo < hi && s * J.p.unit < hi; s++) {
            // A moved unit is read from the work file, so overwriting its old place does no harm
            // to a rerun. The first unit that was not moved settles the matter, because the
            // counter then covers all extents before i.
            if (s < J.map_n && J.map[s] >= 0) continue;
            J.progress = i;
            return _counter(i);
        }
    }
    return 0;
}

uint32_t _write_through(void *, uint64_t pos, const uint8_t *buf, uint32_t n) {
    // Positions count from the start of the current extent, so a patch cannot write beyond its own
    // range.
    if (pos + n > J.cur->len()) return upi_fail(UPI_ERR_DECODE);
    upi_rs.W += n;
    upi_progress_update();
    if (J.skip || J.no_journal) return 0;
    uint64_t at = J.cur->tgt + pos;
    // New bytes for the first unit go to the work file, because the target's first bytes hold the
    // counter. With units of 4096, 200 bytes at 4000 are split into 96 at work position 8096 and
    // 104 at target position 4096.
    if (J.enabled && at < J.p.unit) {
        uint32_t k = J.p.unit - at < n ? uint32_t(J.p.unit - at) : n;
        uint32_t r = fs_write(J.io.work, J.p.unit + at, buf, k);
        // _counter syncs only the target, so bytes kept in the work file are synced here, before
        // the counter can move past this extent.
        if (!r) r = fs_sync(J.io.work);
        if (r) return upi_fail(r);
        at += k;
        buf += k;
        n -= k;
        if (!n) return 0;
    }
    uint32_t r = fs_write(J.io.target, at, buf, n);
    return r ? upi_fail(r) : 0;
}

uint32_t _read_old(void *, uint64_t pos, uint8_t *buf, uint32_t n) {
    if (pos + n > J.cur->src_len || J.cur->src + pos + n > J.src_size) return upi_fail(UPI_ERR_DECODE);
    uint64_t at = J.cur->src + pos;
    while (n) {
        uint64_t s = at / J.p.unit, off = at % J.p.unit;
        // Pieces stop at unit borders because neighbouring units can lie in different files. With
        // units of 4096 and unit 1 moved to slot 3, old position 6000 is read at 5 * 4096 + 1904 =
        // 22384 in the work file.
        uint32_t k = J.p.unit - off < n ? uint32_t(J.p.unit - off) : n;
        bool moved = J.enabled && s < J.map_n && J.map[s] >= 0;
        uint32_t r =
            moved ? fs_read(J.io.work, _unit_at(J.map[s]) + off, buf, k) : fs_read(J.io.source, at, buf, k);
        if (r) return upi_fail(r);
        at += k;
        buf += k;
        n -= k;
    }
    return 0;
}

uint32_t _input(void *, uint8_t *buf, uint32_t n) {
    return _in(buf, n);
}
}  // namespace

// The block holds two lengths, a list of numbers and the difference bytes. Each round of the list
// gives a count of new bytes, a signed step to the old position, copy lengths up to a 0, and skip
// and add runs up to a 0. The new bytes come from io.input, so they must follow the block in the
// input.
uint32_t upi_stream_patch(const uint8_t *block, uint32_t block_size, const upi_patch_io &io) {
    if (block_size < 8) return upi_fail(UPI_ERR_DECODE);
    uint64_t l1 = le32(block), l2 = le32(block + 4);
    if (l1 + l2 + 8 > block_size) return upi_fail(UPI_ERR_DECODE);
    const uint8_t *p = block + 8, *end = p + l1, *diff = end, *diff_end = diff + l2;
    bool bad = false;
    // Small numbers take one byte, 0xFF leads to a 16-bit one and 0xFFFF after that to a 32-bit
    // one: FF 2C 01 is 300. A list that ends too early sets `bad` and gives 0, which also ends the
    // loop over copy lengths.
    auto num = [&]() -> uint32_t {
        if (p >= end) return bad = true, 0;
        uint32_t v = *p++;
        if (v != 0xFF) return v;
        if (end - p < 2) return bad = true, 0;
        v = p[0] | p[1] << 8;
        p += 2;
        if (v != 0xFFFF) return v;
        if (end - p < 4) return bad = true, 0;
        v = le32(p);
        p += 4;
        return v;
    };
    uint64_t out = 0, old_end = 0;
    uint32_t r = 0;
    while (p < end && !r) {
        uint64_t n = num();
        if (bad || out + n > io.new_length) return upi_fail(UPI_ERR_DECODE);
        for (uint64_t k = 0; k < n && !r;) {
            uint32_t m = n - k < io.buffer_size ? uint32_t(n - k) : io.buffer_size;
            r = io.input(io.ctx, io.buffer, m);
            if (!r) r = io.write(io.ctx, out, io.buffer, m);
            out += m;
            k += m;
        }
        uint32_t d = num();
        // The step counts from the end of the previous copy. After an end of 1000, d = 41 is odd
        // and means -20, so the copy starts at 980.
        int64_t q = int64_t(old_end) + ((d & 1) ? -int64_t(d >> 1) : int64_t(d >> 1));
        uint64_t c = 0;
        for (uint32_t v; (v = num()) != 0;) c += v;
        // Old and new bounds are tested on the summed copy length before a byte is read or
        // written, and a negative old position is refused first so that the cast is valid.
        if (bad || r || q < 0 || uint64_t(q) + c > io.old_length || out + c > io.new_length)
            return r ? r : upi_fail(UPI_ERR_DECODE);
        // Skip and add runs over the copied bytes, alternately, up to a zero.
        uint64_t run = 0;
        // next_run flips `add` before use, so starting with true makes the first run a skip.
        bool add = true, done = false;
        auto next_run = [&]() {
            if (p >= end) {
                bad = true;
            } else if (*p == 0) {
                p++;
                done = true;
            } else {
                // Only a single zero byte ends the list. A run of length 0 can still be written in
                // the long form FF 00 00, which flips between skip and add without covering a
                // byte.
                run = num();
                add = !add;
            }
        };
        for (uint64_t k = 0; k < c && !r && !bad;) {
            uint32_t m = c - k < io.buffer_size ? uint32_t(c - k) : io.buffer_size;
            r = io.read_old(io.ctx, uint64_t(q) + k, io.buffer, m);
            for (uint32_t i = 0; i < m && !r && !bad;) {
                while (run == 0 && !done && !bad) next_run();
                // Once the list has ended, the remaining copied bytes stay as they were read.
                if (run == 0) break;
                uint32_t t = run < m - i ? uint32_t(run) : m - i;
                if (add) {
                    if (uint64_t(diff_end - diff) < t) return upi_fail(UPI_ERR_DECODE);
                    for (uint32_t j = 0; j < t; j++) io.buffer[i + j] = uint8_t(io.buffer[i + j] + *diff++);
                }
                i += t;
                // A run may be longer than the buffer, so what is left of it carries over to the
                // next piece.
                run -= t;
            }
            if (!r) r = io.write(io.ctx, out, io.buffer, m);
            out += m;
            k += m;
        }
        // The list ends where the copy ends.
        if (!r && !done && !bad && run == 0) next_run();
        if (r) return r;
        // A run reaching beyond the copy, or a list with no end mark, means the numbers are out of
        // step, and the next round would be read from the wrong place.
        if (bad || run || !done) return upi_fail(UPI_ERR_DECODE);
        old_end = uint64_t(q) + c;
    }
    if (r) return r;
    // Each step only refuses too much output, so a patch that ends too short is caught here.
    return out == io.new_length ? 0 : upi_fail(UPI_ERR_DECODE);
}

namespace {
// Extents come in new-file order. The target distance counts from the end of the extent before,
// and the source distance from the end of the last old range. An extent of new data has no old
// range and leaves that position unchanged.
uint32_t _read_extents() {
    uint64_t tgt = 0, src = 0;
    for (uint32_t i = 0; i < J.U; i++) {
        extent &e = J.ext[i];
        int64_t d = 0;
        uint32_t r = _in_svar(&d);
        if (!r) r = _in_u32(&e.len_kind);
        if (r) return r;
        e.tgt = tgt + uint64_t(d);
        uint32_t kind = e.kind();
        // A copy has equal old and new lengths, so the package does not repeat it.
        e.src_len = kind == kKindCopy ? e.len() : 0;
        if (kind >= kKindPatch && (r = _in_u32(&e.src_len))) return r;
        e.src = src;
        if (kind != kKindNew) {
            if ((r = _in_svar(&d))) return r;
            e.src = src + uint64_t(d);
        }
        // Extents lie inside the files and one after another in the new file.
        if (e.tgt < tgt || e.tgt + e.len() > J.tgt_size || e.src + e.src_len > J.src_size ||
            e.src + e.src_len < e.src)
            return upi_fail(UPI_ERR_PARAM);
        tgt = e.tgt + e.len();
        src = e.src + e.src_len;
    }
    for (uint32_t i = 0; i < J.U; i++) {
        uint8_t b[2];
        uint32_t r = _in(b, 2), v = uint32_t(b[0] | b[1] << 8);
        if (!r && v == 0xFFFF) r = _in_u32(&v);
        if (r) return r;
        // A run position must be below U and not yet taken. U positions passing both tests fill
        // every entry of J.order, so later loops can follow its pointers without a null test. This
        // needs the table to be zeroed beforehand.
        if (v >= J.U || J.order[v]) return upi_fail(UPI_ERR_PARAM);
        J.ext[i].order = v;
        J.order[v] = &J.ext[i];
    }
    uint32_t left_out = 0;
    // The value is not used, but the word must be taken from the input so that the next read
    // starts at the data of the first extent.
    return _in_u32(&left_out);
}

uint32_t _patch() {
    uint8_t b = 0;
    uint32_t hdr[3], r = _in(&b, 1);
    if (r) return r;
    // The first byte chooses the format: nonzero goes to the other patch reader together with the
    // byte itself, 0 means a block for upi_stream_patch.
    if (b != 0) {
        upi_stream_io old_io{nullptr, _read_old, _write_through}, new_io = old_io;
        upi_dstream_patch_io io{nullptr,        _input,       old_io, new_io,
                                J.cur->src_len, J.cur->len(), J.data, 2 * J.p.unit};
        return upi_dstream_patch(b, io);
    }
    for (uint32_t &w : hdr)
        if ((r = _in_u32(&w))) return r;
    // A code filter over a file is not offered either.
    if (hdr[0] != 0) return upi_fail(UPI_ERR_DECODE);
    // Summed in 64 bits, so two large lengths cannot wrap to a small block.
    uint64_t size = uint64_t(hdr[1]) + hdr[2] + 8;
    if (size > 0xFFFFFFF0u) return upi_fail(UPI_ERR_NO_RAM);
    auto *block = static_cast<uint8_t *>(mal_allocate(uint32_t(size)));
    if (!block) return vcmG.error;
    // The two lengths were already taken from the input, so they are put back in front of the
    // body, where upi_stream_patch expects them.
    std::memcpy(block, &hdr[1], 8);
    if ((r = _in(block + 8, uint32_t(size - 8)))) return r;
    upi_patch_io io{nullptr,        _input,       _read_old, _write_through,
                    J.cur->src_len, J.cur->len(), J.data,    2 * J.p.unit};
    return upi_stream_patch(block, uint32_t(size), io);
}

// Extent data lies in the input in run order, so this must be called for every extent in turn,
// skipped ones included.
uint32_t _extent(uint32_t i, bool skip) {
    const extent &x = *J.order[i];
    J.cur = &x;
    uint32_t r = 0, d = x.len();
    if (x.kind() == kKindPatch && (r = _in_u32(&d))) return r;
    if (x.kind() == kKindCopy) d = 0;
    // A skipped extent still uses up its input bytes. Without that the next extent would start in
    // the middle of this one's data.
    if (skip || x.kind() == 3) return _discard(d);
    // Must come before the first write of the extent, while the old data of earlier extents is
    // still intact.
    if (J.enabled && (r = _guard(i))) return r;
    uint64_t used = J.in_count;
    switch (x.kind()) {
        case kKindNew:
            for (uint32_t k = 0; k < d && !r; k += J.p.unit) {
                uint32_t n = d - k < J.p.unit ? d - k : J.p.unit;
                r = _in(J.data, n);
                if (!r) r = _write_through(nullptr, k, J.data, n);
            }
            return r;
        case kKindCopy: {
            // In place a copy onto itself only has to fill the journal
            // sector, whose new bytes are kept apart until the end.
            uint32_t len = x.len();
            if (J.enabled && x.identity()) {
                // With units of 4096, a copy of 5000 bytes at 3000 has 1096 bytes in the first
                // unit. Those are written, and the other 3904 are only counted as progress.
                uint32_t keep = x.tgt >= J.p.unit ? 0 : uint32_t(J.p.unit - x.tgt);
                if (keep < len) upi_rs.W += len - keep;
                len = keep < len ? keep : len;
            }
            for (uint32_t k = 0; k < len && !r; k += J.p.unit) {
                uint32_t n = len - k < J.p.unit ? len - k : J.p.unit;
                r = _read_old(nullptr, k, J.data, n);
                if (!r) r = _write_through(nullptr, k, J.data, n);
            }
            return r;
        }
        default: {
            void *mark = mal_allocate(0);
            r = _patch();
            // Gives back what the patch allocated, such as its block, before the next extent needs
            // the room.
            mal_set_free_start(mark);
            // The stated input size is what a resumed run skips: it must be right.
            if (!r && J.in_count - used != d) r = upi_fail(UPI_ERR_DECODE);
            return r;
        }
    }
}

// A run cut before: the record and the counter say where it stood.
uint32_t _resume(uint32_t *step, uint32_t *from, bool *closed) {
    uint8_t rec[UPI_JOURNAL_RECORD];
    // The file matched neither signature here, so without a readable record and marker there is
    // nothing to continue from.
    if (fs_read(J.io.work, 0, rec, sizeof rec) ||
        std::memcmp(rec + 8, UPI_JOURNAL_MARKER, std::strlen(UPI_JOURNAL_MARKER) + 1) != 0)
        return upi_fail(UPI_ERR_NOT_SOURCE);
    *step = le32(rec);
    *closed = (le32(rec + 4) & 0x80000000u) != 0;
    uint8_t b[4];
    // After closing, the write-back may already have replaced the counter with new file bytes, so
    // the target's first word has no meaning then and is not read.
    if (!*closed) {
        uint32_t r = fs_read(J.io.target, 0, b, 4);
        if (r) return upi_fail(r);
        *from = le32(b);
    }
    return 0;
}

// Only reads the work file, so a run cut in the middle of it can do it again from the start.
uint32_t _write_back() {
    uint32_t n = J.tgt_size < J.p.unit ? uint32_t(J.tgt_size) : J.p.unit;
    uint32_t r = n ? fs_read(J.io.work, J.p.unit, J.data, n) : 0;
    if (!r && n) r = fs_write(J.io.target, 0, J.data, n);
    if (!r) r = fs_sync(J.io.target);
    return r ? upi_fail(r) : 0;
}

uint32_t _run(uint32_t op, uint32_t source_sig, uint32_t target_sig) {
    // Operations 1, 101 and 6 only check signatures: 6 the new file's, the others the old one's.
    // 300 walks the extents without writing, and 3 updates without checking first.
    bool verify_only = op == 1 || op == 101 || op == 6;
    J.no_journal = op == 300;
    // Two units, because _patch and _discard use that much at once.
    J.data = static_cast<uint8_t *>(mal_allocate(2 * J.p.unit));
    if (!J.data) return vcmG.error;
    J.enabled = !(J.p.run_flags & RT_NO_BACKUP) && J.src_size && J.U;
    if (J.p.buffers > 0x7FFFFFFFu) {
        upi_trace("Delta: Not enough backup, needed %d, given %d\n", int(J.p.buffers), 0x7FFFFFFF);
        return upi_fail(UPI_ERR_FEW_BUFFERS);
    }
    uint32_t r = _read_scouts();
    if (r) return r;
    if (op == 6) return _verify(false, J.tgt_size, target_sig);
    uint32_t step = 0, from = 0;
    bool resuming = false;
    if (!J.no_journal && op != 3) {
        r = _verify(true, J.src_size, source_sig);
        // A matching source starts a fresh run. Otherwise a matching target means the update is
        // already done, and what remains is a cut run, which can be resumed only if backups were
        // in use.
        if (verify_only || !r) {
            if (verify_only) return r;
        } else {
            if (_verify(false, J.tgt_size, target_sig) == 0) return 0;
            if (!J.enabled) return upi_fail(UPI_ERR_NOT_SOURCE);
            bool closed = false;
            if ((r = _resume(&step, &from, &closed))) return r;
            if (closed) return _write_back();
            resuming = true;
        }
    }
    if (source_sig == target_sig && J.U == 0 && J.enabled) return 0;
    J.ext = static_cast<extent *>(mal_allocate(uint32_t(uint64_t(J.U) * sizeof(extent))));
    J.order = static_cast<extent **>(mal_allocate(uint32_t(uint64_t(J.U + 1) * sizeof(extent *))));
    if (uint64_t(J.U) * sizeof(extent) > 0xFFFFFFF0u || !J.ext || !J.order) return upi_fail(UPI_ERR_NO_RAM);
    std::memset(J.order, 0, (J.U + 1) * sizeof(extent *));
    // The scout list before this point is plain, and the extent table and data after it are
    // compressed unless the flag says stored, so the decoder opens exactly here.
    if (!(J.p.run_flags & RT_STORED) && (r = _open_lzma())) return r;
    if ((r = _read_extents())) return r;
    if (J.enabled) {
        uint64_t big = J.src_size > J.tgt_size ? J.src_size : J.tgt_size;
        J.map_n = big / J.p.unit + 2;
        J.map = static_cast<int32_t *>(mal_allocate(uint32_t(J.map_n * 4)));
        if (J.map_n > 0x3FFFFFF0u || !J.map) return upi_fail(UPI_ERR_NO_RAM);
        // Filling with 0xFF bytes makes each entry -1, meaning not moved.
        std::memset(J.map, 0xFF, J.map_n * 4);
        // The journal sector's old bytes first: the counter lives there.
        J.step = ~0u;
        // Takes slot 0 in fresh and resumed runs alike, which keeps the later slot numbers equal.
        // When resuming, the target's first unit already holds the counter, so it is not copied
        // again.
        if ((r = _relocate(0, !resuming))) return r;
        if (resuming) {
            // Replays the recorded steps without copying, which rebuilds the map as it was when
            // the run was cut. Later steps are moved by _journal_write as usual.
            for (uint32_t k = 0; k <= step && k < J.U; k++)
                if ((r = _step(k, false))) return r;
            J.step = step;
            J.progress = from;
        } else if (!J.no_journal) {
            // The record goes first. Once the counter is written the file no longer matches its
            // source signature, and only the record lets a later run recognise it.
            if ((r = _journal_write(0)) || (r = _counter(0))) return r;
        }
    }
    for (uint32_t i = 0; i < J.U; i++) {
        // The backups extent i needs are on storage before its first byte is written.
        if (J.enabled && !J.no_journal && (r = _journal_write(i))) return r;
        // Extents before the saved counter are finished, and their old data may be gone, so only
        // their input is passed over.
        J.skip = J.no_journal || (resuming && i < from);
        void *mark = mal_allocate(0);
        r = _extent(i, J.skip);
        mal_set_free_start(mark);
        if (r) return r;
    }
    if (J.no_journal) return 0;
    if (J.enabled) {
        // The target is synced, then the record is closed, then the first unit is written back.
        // After a cut following the record, a later run repeats only the write-back.
        if ((r = fs_sync(J.io.target)) || (r = _record(0x7FFFFFFF, 0xFFFFFFFFu))) return upi_fail(r);
        return _write_back();
    }
    r = fs_sync(J.io.target);
    return r ? upi_fail(r) : 0;
}
}  // namespace

uint32_t upi_journal_file_update(const upi_journal_params &p, const upi_journal_io &io, uint64_t input,
                                 uint32_t op, uint32_t source_sig, uint64_t source_size, uint32_t target_sig,
                                 uint64_t target_size) {
    if (op == 400) op = 3;
    std::memset(&J, 0, sizeof J);
    J.p = p;
    J.io = io;
    J.in_pos = input;
    J.in_end = input + p.input_length;
    J.U = p.extents;
    J.src_size = source_size;
    J.tgt_size = target_size;
    // The unit is a divisor throughout, so zero is refused before anything else runs.
    if (!J.p.unit) return upi_fail(UPI_ERR_PARAM);
    void *start = mal_allocate(0), *finish = mal_allocate_from_end(0);
    uint32_t r = _run(op, source_sig, target_sig);
    // The decoder's state lies in the arena, so it is ended before both ends of the arena are
    // rewound. This happens for failed runs too.
    if (J.compressed) lzma_end(&J.z);
    mal_set_free_start(start);
    mal_set_free_finish(finish);
    return r;
}
