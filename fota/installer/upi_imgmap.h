#pragma once
// Image maps of compressed sections: the area records, chunk sizes, changed
// chunks and fix-up list a delta carries for the old and the new image, turned
// into area descriptors (an empty area first, a sentinel last), a chunk table,
// a sector map, and the change lists with their chunk backup records. Every
// count, position and length comes from the package and is checked against
// the image, the chunk buffer and the arena before it is used.

#include <cstdint>

#include "fota/installer/upi_codec.h"

constexpr uint32_t UPI_CHUNK_CHANGED = 0x40000000u;
constexpr uint32_t UPI_SENTINEL_GAP = 0x7FFFFFFF;
constexpr uint32_t UPI_ERR_REVERSE_DELTA = 0x8000012Fu;
constexpr uint32_t UPI_ERR_IFS_SECTION = 0x8000002Bu;  // one compressed section of several

struct upi_image_map {
    uint8_t read_side;  // 1 old image, 0 new image
    uint32_t default_chunk;
    uint32_t area_count;    // areas of the map, without the empty and the sentinel
    upi_image_desc *areas;  // area_count + 2
    uint32_t *chunk_table;  // end position, bit 31 stored, bit 30 changed
    uint32_t chunk_count;
    uint32_t *chunk_area;  // area index (1-based) of every chunk
    uint32_t sectors;
    uint32_t *sector_chunk;  // chunk holding the first byte of each sector
    uint8_t *sector_marks;
    const uint8_t *fixups;
    uint32_t fixup_len;
    // change list: new data or a mark per chunk
    const uint8_t **change_data;
    uint16_t *change_len;
    uint8_t *change_mark;
};

// Reads one map from `in` for an image of `image_size` flash bytes cut into
// sectors of `sector_size`. Tables come from the arena's start. 0 or
// 0x8000013C (a value outside the image or the chunk buffer), 0x8000001E.
uint32_t upi_image_map_read(upi_buffer *in, upi_image_map *m, uint8_t read_side, uint32_t image_size,
                            uint32_t sector_size);
uint32_t upi_image_map_read(upi_stream *in, upi_image_map *m, uint8_t read_side, uint32_t image_size,
                            uint32_t sector_size);

// Plain length of chunk `index` (0 when out of range).
uint32_t upi_chunk_plain(const upi_image_map *m, uint32_t index);

// The change list: (u16 chunk, s16 length) pairs up to chunk 0xFFFF; a
// positive length brings that many bytes of new chunk data, otherwise the
// chunk is marked 1 - length. 0 or 0x8000013C.
uint32_t upi_change_list_read(upi_buffer *in, upi_image_map *m);
uint32_t upi_change_list_read(upi_stream *in, upi_image_map *m);

// Chunk backup records: u16 chunk, then (u16 length, data) twice; 0xFFFF
// ends the list. Each record is checked against the map and the chunk
// buffer; `visit` (may be null) sees the two pieces of each. The bytes used,
// or -1 for a record that does not fit.
int32_t upi_chunk_records_scan(const upi_image_map *m, const uint8_t *buf, uint32_t len,
                               void (*visit)(void *ctx, uint32_t chunk, const uint8_t *a, uint32_t alen,
                                             const uint8_t *b, uint32_t blen),
                               void *ctx);

// Refuses instant fail-safe on a compressed section (0x8000002B).
uint32_t upi_ifs_unsupported();
