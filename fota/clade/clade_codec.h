#pragma once
// The block codec of the "qdsp" images, variants 1 and 4: a decoded image is
// an uncompressed part (its first 3 x 8192 bytes are three dictionaries), a
// first stream coded into 64-byte A and B blocks and a second stream whose
// 64-byte C blocks ride in the tails of each step's A and B blocks and in an
// overflow region. Pure functions over memory and a reader; the firmware's
// agents and tools/fota_clade both build on them. Not thread-safe per call
// (each call keeps its own state).

#include <cstddef>
#include <cstdint>

constexpr uint32_t CLADE_BLOCK = 64, CLADE_STEP = 128;
constexpr uint32_t CLADE_DICT_WORDS = 2048, CLADE_DICT_BYTES = 3 * CLADE_DICT_WORDS * 4;
constexpr uint32_t CLADE_LONG_HEADER = 45 * 4, CLADE_SHORT_HEADER = 14 * 4;
constexpr uint32_t CLADE_NO_OVERFLOW = 0xFFFFFF;

// Working memory: the firmware takes it from "MyPoolClade", the tool from
// the heap.
struct clade_alloc {
    void *(*alloc)(void *ctx, size_t size);
    void (*release)(void *ctx, void *block);
    void *ctx;
};
const clade_alloc &clade_heap_alloc();

// Reads n bytes at a position of the image's partition.
using clade_read_fn = bool (*)(void *ctx, uint64_t position, void *destination, uint32_t n);

// The layout header of a variant-1 (long) or variant-4 (short) image.
struct clade_layout {
    uint32_t stream_pos, stream_len;  // A and B blocks
    uint32_t ov1_pos, ov1_len;        // 512-bit overflow slots
    uint32_t ov2_pos, ov2_len;        // 256-bit overflow slots
    uint32_t raw_pos, raw_len;        // word 15 of each raw block, by its number
    uint32_t unc_pos, unc_len;        // uncompressed part (dictionaries first)
    uint32_t end_pos, end_len;        // their sum less stream_pos is the output length
    uint32_t first_len, second_len;   // the decoded image's streams
};
void clade_layout_parse(const uint8_t *header, bool short_header, clade_layout &out);
void clade_layout_write(const clade_layout &l, bool short_header, uint8_t *header);
// The bytes the encoder writes (the partition from stream_pos on); 0 when the
// header is not usable (regions out of order, overlapping, too small).
uint64_t clade_output_length(const clade_layout &l);

// ---- the dictionary coder (exposed for tables and tests) ----
struct clade_dict_spec {
    uint8_t count;
    uint8_t pos[15];
};
const clade_dict_spec &clade_dict(int d);
void clade_split(uint32_t word, int d, uint32_t &key, uint32_t &data);
uint32_t clade_join(uint32_t key, uint32_t data, int d);

// Sorted look-up tables over the three dictionaries of an uncompressed part.
struct clade_tables;
clade_tables *clade_tables_build(const uint8_t *dictionaries, const clade_alloc &a);
void clade_tables_free(clade_tables *t, const clade_alloc &a);
// Codes 16 words into a cleared 1024-bit buffer; returns the code's bits.
uint32_t clade_code_block(const clade_tables &t, const uint32_t words[16], uint32_t code[32]);
// Decodes 16 words from a code of `bits` bits; false when it runs short.
bool clade_decode_words(const uint32_t *dict, const uint32_t *code, uint32_t bits, uint32_t words[16]);

// ---- the overflow placement ----
struct clade_descriptor {
    uint32_t number, offset, address, bits;
};
// Places the descriptors' bits (sorted here) into a cleared region of `bytes`
// bytes; offset receives each placement's byte offset (CLADE_NO_OVERFLOW when
// none). slot1_bytes is the part of 512-bit slots. False when it does not fit.
// What the placement used, for a generator sizing a layout.
struct clade_place_stats {
    uint32_t slots512 = 0;  // placements of more than 256 bits
    uint32_t end = 0;       // bytes up to the end of the last placement
};
bool clade_place(clade_descriptor *d, uint32_t count, const uint8_t *area, uint8_t *region, uint32_t bytes,
                 uint32_t slot1_bytes, const clade_alloc &a, clade_place_stats *stats = nullptr);

// ---- whole images ----
// Encoder results; the block coder's own are -30..-33.
enum : int {
    CLADE_E_OUTPUT = -30,
    CLADE_E_WORK1 = -31,
    CLADE_E_WORK2 = -32,
    CLADE_E_LAYOUT = -33,
    CLADE_E_BAD_LAYOUT = -34,  // regions out of the output, overlapping or too small
    CLADE_E_MEMORY = -35,      // tables, descriptors or overflow area
    CLADE_E_RAW_FULL = -36,    // more raw blocks than the raw-word region holds
    CLADE_E_OVERFLOW = -37,    // the overflow bits do not fit their region
};
// Encodes into out (out_cap bytes, at least clade_output_length): the
// streams are first_len and second_len bytes of the layout.
struct clade_encode_stats {
    uint32_t raw_blocks = 0;
    clade_place_stats overflow;
};
int clade_encode(const clade_layout *l, const uint8_t *uncompressed, const uint8_t *first,
                 const uint8_t *second, uint8_t *out, uint64_t out_cap, const clade_alloc &a,
                 clade_encode_stats *stats = nullptr);

// Decoder results -1..-13 as the firmware's image decoder (-1 no output, -2
// no header buffer and -3 header unreadable are its own), and -14 a block
// that does not decode (bad code, raw number or overflow offset), -15 a
// layout that does not fit the partition or the output area.
enum : int { CLADE_D_CORRUPT = -14, CLADE_D_LAYOUT = -15 };
// Decodes the image of a partition of partition_size bytes into out: the
// uncompressed part, the first stream, the second stream.
int clade_decode(const clade_layout &l, clade_read_fn read, void *ctx, uint64_t partition_size, uint8_t *out,
                 uint64_t out_cap, const clade_alloc &a);
