#pragma once
// Internal to compressed sections of the image update run: the two image
// maps, chunk geometry, the chunk-record plan and the buffers of the
// decode-apply-encode loop. Part of the pure engine.

#include <cstdint>

#include "fota/installer/upi_image_state.h"
#include "fota/installer/upi_imgmap.h"

namespace upi_image_detail {
// Trailer at the end of a chunk-record slot: u32 sequence, u32 section
// identity (CRC-32 of stream 3 chained onto the new image signature), u32
// bytes of records used, u32 CRC-32 of those bytes and the
// trailer's first 12, u16 0, "DILT" and the u16 section.
constexpr uint32_t CZ_TRAILER = 24;
constexpr uint32_t CZ_ENCODER_WORKSPACE = 0x522F0;

struct cchunk {
    uint32_t cs, ce;    // compressed bytes in the flash image
    uint32_t plain_at;  // first decoded byte
    uint32_t plain;     // decoded length
    int32_t local;      // index inside its area, -1 for a single-chunk area
};

struct old_entry {
    uint32_t index;
    uint8_t *data;
};

struct compressed_run {
    upi_image_map old_m, new_m;
    cchunk *oc, *nc;
    walk_state *entries;     // apply state at each new chunk's first byte
    uint32_t *coded_before;  // coded two-stage chunks before each new chunk
    // A new chunk is kept as a record from step enter to step leave.
    uint32_t *enter, *leave;
    const uint8_t **rec, **rec_next;  // records of the current slot, and of the one being built
    int32_t slot;                     // current slot, -1 none
    uint32_t seq;
    uint32_t ident;  // what a slot of this section carries
    old_entry old_cache[2];
    uint32_t old_next;
    uint8_t *packed, *plain, *made, *scratch;
    uint32_t made_index;
};
extern compressed_run cz;

bool cz_member(uint32_t j, uint32_t k);
uint32_t cz_slot_bytes();
// Decoded old chunk i (cached).
uint32_t cz_old_chunk(uint32_t i, const uint8_t **out);
// Compressed bytes of new chunk j, built from its sources into cz.made
// (kept for the next sector) or cz.scratch.
uint32_t cz_make_chunk(uint32_t j, const uint8_t **out, bool keep);
}  // namespace upi_image_detail
