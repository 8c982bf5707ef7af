#pragma once
// Fragment spans and the backup plan of an in-place image update, shared by
// the installer engine and the delta generator (tools/fota_delta) so that both
// ends place the same backup pieces at the same offsets. Pure functions over
// caller-owned arrays: no heap, no port.

#include <cstdint>

// Target bytes [tgt, tgt + len) start as a copy of source bytes at src; the
// fragment's control runs begin at byte `ctrl` of the decoded control stream
// and hold `runs` changing runs.
struct upi_frag {
    uint32_t src, tgt, len;
    uint32_t ctrl, runs;
};

// The decoded control stream the fragments' runs live in.
struct upi_runs {
    const uint8_t *data;
    uint32_t size;
};

// Reads a variable integer at *cursor; false when it runs past the end.
bool upi_read_var(const upi_runs &m, uint32_t *cursor, uint32_t *v);

// Calls fn for every piece of the fragments inside target range [start, end),
// split at source sector boundaries: (target address, source address, length,
// intact). A fragment that stays where it was (source = target) is split at
// its runs, and the pieces of its unchanged runs come with intact set: their
// bytes are the same before and after the sector is written. `first` is the
// index of a fragment at or before the range (0 is always right).
using upi_span_fn = void (*)(void *ctx, uint32_t tgt, uint32_t src, uint32_t len, bool intact);
void upi_for_each_span(const upi_frag *frags, uint32_t count, uint32_t first, const upi_runs &runs,
                       uint32_t sector_size, uint32_t start, uint32_t end, upi_span_fn fn, void *ctx);

// First fragment whose end lies beyond `address`.
uint32_t upi_first_frag(const upi_frag *frags, uint32_t count, uint32_t address);

// Source bytes that a sector needs after their own sector was rewritten: saved
// when the source sector is written (order position `source_pos`) and read
// back when the consumer (order position `consumer_pos`) is built.
struct upi_piece {
    uint32_t consumer_pos, source_pos;
    uint32_t src, len;
    uint32_t backup_off;  // placed offset in the backup space
};

// Whether a span read at consumer order position `consumer` from a source
// sector written at position `source` needs a backup piece. With parity
// (instant fail-safe) a sector's bytes that it reads itself are covered by
// the parity instead, and every piece is saved before the first write: its
// recorded source position is 0, so placement never reuses a piece's space.
inline bool upi_needs_backup(uint32_t source, uint32_t consumer, bool parity) {
    return parity ? source < consumer : source <= consumer;
}
inline uint32_t upi_saved_at(uint32_t source, bool parity) {
    return parity ? 0 : source;
}
// Room for pieces in a backup space of `space` bytes, the marker taking
// `marker` bytes at its end; with parity the sector-sized parity buffer sits
// at this offset, right after the pieces. UINT32_MAX when it does not fit.
inline uint32_t upi_piece_limit(uint32_t space, uint32_t sector_size, uint32_t marker, bool parity) {
    uint32_t keep = marker + (parity ? sector_size : 0);
    return space >= keep ? space - keep : UINT32_MAX;
}

// Sorts pieces into placement order: by source position, then consumer and
// source address (no heap).
void upi_sort_pieces(upi_piece *p, uint32_t n);

// Places the pieces (sorted by upi_sort_pieces) into a backup space of `limit` bytes
// by first fit: a piece goes at the lowest offset where it fits between the
// pieces still needed (a piece is no longer needed once the step that places
// has passed its consumer), split when a gap is too small. Writes the placed
// pieces to `out` (room for `cap`) and the highest offset used to `*high`.
// Returns the number of placed pieces, or UINT32_MAX when the space or `cap`
// runs out.
uint32_t upi_place_backups(const upi_piece *in, uint32_t n, uint32_t limit, upi_piece *out, uint32_t cap,
                           uint32_t *high);

// Excluded range of an image: left out of every signature; the old image's
// bytes at old_off end up at new_off of the new one.
struct upi_exclude {
    uint32_t old_off, new_off, len;
};

// CRC through `crc` (data, length, previous) of the image bytes [address,
// address + length) held in buf, leaving out the excluded ranges (by their
// old or new offsets), chained onto previous.
using upi_crc_fn = uint32_t (*)(const uint8_t *data, uint32_t length, uint32_t previous);
uint32_t upi_crc_skipping(upi_crc_fn crc, const upi_exclude *ex, uint32_t count, const uint8_t *buf,
                          uint32_t address, uint32_t length, bool new_layout, uint32_t previous);
