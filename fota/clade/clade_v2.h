#pragma once
// The variant-2 format of the block codec: 64-byte blocks stored as pieces of
// 16, 32, 48 or 64 bytes in a piece area (or as nothing when all zero), a
// 3-byte index entry per block, free lists of the places no piece took and a
// trailer. One engine with a parameter record codes and decodes; its stream
// record is set by fota_codec_set_input and fota_codec_set_output. Pure
// functions over memory, shared by the firmware and tools/fota_clade; one
// image at a time (the stream record is the codec's only one).

#include <cstdint>

#include "fota/clade/clade_codec.h"

constexpr uint32_t CLADE_V2_HEADER = 45 * 4;
constexpr uint32_t CLADE_V2_ZERO = 0xFFFFFF;  // index value of an all-zero block
constexpr uint32_t CLADE_V2_WORK = 16384;

struct clade_v2_layout {
    uint32_t piece_pos, piece_len, index_pos, index_len;
    uint32_t image_len;
    uint32_t seeds[4];
    uint32_t places[4];  // N16, N32, N48, N64
    uint32_t free_entries[4];
};
void clade_v2_layout_parse(const uint8_t *header, clade_v2_layout &out);
void clade_v2_layout_write(const clade_v2_layout &l, uint8_t *header);
// The piece area's size for the place counts (a multiple of 4096).
uint64_t clade_v2_area_size(const uint32_t places[4]);
// The encoder's output: piece area, gap, index, free-list tables, trailer;
// 0 when the layout is not usable.
uint64_t clade_v2_output_length(const clade_v2_layout &l);

// Engine errors (the parameter record's last error).
enum : int {
    CLADE_V2_SEED = 1,
    CLADE_V2_MISSING = 2,
    CLADE_V2_FULL = 3,  // more pieces of a size than it has places, or free places than entries
    CLADE_V2_NO_IMAGE = 4,
    CLADE_V2_LINE = 5,
    CLADE_V2_AREA = 6,
    CLADE_V2_PIECE = 7,
    CLADE_V2_RANGE = 9,
    CLADE_V2_FIRST = 10,
    CLADE_V2_END = 11,
};

struct clade_v2_engine {
    uint32_t seeds[4] = {};
    int error = 0;        // last error
    int block_error = 0;  // what refused the failing block
    uint32_t failed_block = 0;
};

// The codec's stream record: a 12-byte parameter record and the buffers.
struct clade_codec_stream {
    uint8_t param[12];
    const uint8_t *in;
    uint32_t in_len, in_pos;
    uint8_t *out;
    uintptr_t out_second;
    uint32_t out_len, out_pos;
};
void fota_codec_set_input(const uint8_t *buffer, const uint8_t param[12], uint32_t length);
void fota_codec_set_output(uint8_t *buffer, uintptr_t second, const uint8_t param[12], uint32_t length);
const clade_codec_stream &fota_codec_stream();

// Piece coding of one block: returns the code's length in words (0 for an
// all-zero block, 16 when the block is kept whole as a 64-byte piece).
uint32_t clade_v2_code_block(const uint32_t seeds[4], const uint32_t words[16], uint32_t code[16]);
// Decodes a piece of `size` bytes to 16 words: 0 or CLADE_V2_PIECE.
int clade_v2_decode_piece(const uint32_t seeds[4], const uint8_t *piece, uint32_t size, uint32_t words[16]);
// Decodes block i of the index into 64 bytes: 0 or the block's error (5..7).
int clade_v2_decode_block(clade_v2_engine &e, const uint8_t *pieces, uint32_t piece_len, uint32_t value,
                          uint8_t out[64]);

// Encoder results -1..-4 are the firmware's (-1 header unreadable, -2 gap
// buffer, -3 engine set-up or a full size, -4 work buffer); -5 the output is
// larger than its room.
int clade_v2_encode(clade_v2_engine &e, const clade_v2_layout &l, const uint8_t *image, uint8_t *out,
                    uint64_t out_cap, const clade_alloc &a);
// Decodes the whole image: 0, -4 a seed is 0, -8 a block was refused (engine
// error 9, the block's own error in block_error), -15 the layout does not fit.
int clade_v2_decode(clade_v2_engine &e, const clade_v2_layout &l, const uint8_t *pieces, const uint8_t *index,
                    uint8_t *out, uint64_t out_cap);
