// Instant fail-safe parity of an image update run. Every backup piece and
// one parity buffer go into the backup buffers once, before the first sector
// is written; a sector then needs a single write. The parity is the XOR of
// every rewritten sector's source bytes in place (what the apply starts
// from). A sector cut mid-write gets its source bytes back from the parity:
// sectors already written give theirs by undoing the apply (there are no
// literal runs inside fragments), sectors still old by gathering them again.
#include <cstring>

#include "fota/installer/upi_image_state.h"

namespace upi_image_detail {
namespace {
void xor_into(uint8_t *acc, const uint8_t *src, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) acc[i] ^= src[i];
}

// Source bytes of the sector at order position q into g.sector, the bytes
// past the new image 0: gathered while its sources are intact, or taken back
// out of its written content.
uint32_t source_bytes(uint32_t q, bool written) {
    if (!written) return _gather_sector(q, false);
    uint32_t s = g.order[q];
    uint32_t a = s * g.ss, len = _sector_len(s, g.new_size);
    std::memset(g.sector, 0, g.ss);
    if (uint32_t r = _read_image(a, g.sector, len)) return r;
    walk_state st = g.entries[s];
    return upi_apply_range(st, a + len, g.sector, a, true);
}
}  // namespace

// XORs the source bytes of the rewritten sectors at order positions
// [from, to), except `skip`, into acc.
uint32_t upi_xor_spans(uint32_t from, uint32_t to, uint32_t skip, uint32_t written_below, uint8_t *acc) {
    for (uint32_t q = to; q-- > from;) {
        if (q == skip || _unchanged(g.order[q])) continue;
        if (uint32_t r = source_bytes(q, q < written_below)) return r;
        xor_into(acc, g.sector, g.ss);
    }
    return 0;
}

uint32_t upi_save_parity() {
    uint8_t *parity = g.cache + g.parity_off;
    uint32_t lo, hi;  // every piece is saved at position 0
    if (uint32_t r = _read_pieces(0, &lo, &hi)) return r;
    std::memset(parity, 0, g.ss);
    if (uint32_t r = upi_xor_spans(0, g.count, UINT32_MAX, 0, parity)) return r;
    for (uint32_t b = 0; b < g.nbuf; b++)
        if (uint32_t r = _write_backup(b)) return r;
    return 0;
}

// Builds the sector at order position `lost` into g.sector: the sectors
// before it are new, those after it still old.
uint32_t upi_rebuild_from_parity(uint32_t lost) {
    if (vcmG.flags & F_VERBOSE) upi_trace("Delta: %s", "rebuild lost sector from parity\n");
    auto *acc = static_cast<uint8_t *>(mal_allocate(g.ss));
    if (!acc) return vcmG.error;
    std::memcpy(acc, g.cache + g.parity_off, g.ss);
    uint32_t r = upi_xor_spans(0, g.count, lost, lost, acc);
    if (!r) {
        uint32_t s = g.order[lost];
        uint32_t a = s * g.ss, len = _sector_len(s, g.new_size);
        std::memcpy(g.sector, acc, g.ss);
        walk_state st = g.entries[s];
        r = upi_apply_range(st, a + len, g.sector, a);
    }
    mal_free_start(acc);
    return r;
}
}  // namespace upi_image_detail
