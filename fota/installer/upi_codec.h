#pragma once
// The installer's codec layer over zlib for compressed flash images: codec
// slots chosen by an area kind, the one-shot decoders (single deflate stream,
// two-stage stream) with resumable decoder state records, the encoders with
// their tail fix-up records that make re-compressed chunks byte-identical, the
// compressed-image descriptor and the compression-type set-up of an update.
// Memory comes from the installer arena. Single-threaded, like the engine.

#include <cstdint>

#include "fota/installer/upi_engine.h"

// ---- area kind ----
constexpr uint16_t UPI_SLOT_STORED = 0;
constexpr uint16_t UPI_SLOT_DEFLATE = 6;
constexpr uint16_t UPI_SLOT_TWO_STAGE = 10;
constexpr uint32_t UPI_CODEC_SLOTS = 13;
constexpr uint16_t UPI_KIND_SLOT_MASK = 0x1F;
constexpr uint16_t UPI_KIND_ZLIB_IN = 0x20;  // slot 6: the stream carries zlib framing
constexpr uint16_t UPI_KIND_ZLIB_OUT = 0x1000;
constexpr uint16_t UPI_KIND_VARIANTS = 0xE000;  // engine variants zlib does not have
inline uint32_t upi_kind_level(uint16_t kind) {
    return (kind >> 8) & 0xF;
}
// A slot this layer has a table entry for, without engine variants.
inline bool upi_kind_usable(uint16_t kind) {
    return (kind & UPI_KIND_SLOT_MASK) < UPI_CODEC_SLOTS && !(kind & UPI_KIND_VARIANTS);
}

constexpr uint32_t UPI_LARGEST_CHUNK = 32768;
constexpr uint32_t UPI_CHUNK_STORED = 0x80000000u;
constexpr uint32_t UPI_CHUNK_END_MASK = 0x3FFFFFFF;
constexpr uint32_t UPI_SINGLE_CHUNK = 0x7FFFFFFF;
constexpr uint32_t UPI_ERR_COMPRESSION_TYPE = 0x8000012Eu;

// Allocation pair for one decode: `alloc(0)` yields a mark, `release(mark)`
// gives back everything taken after it. Null members mean the arena's end.
struct upi_allocator {
    void *(*alloc)(uint32_t size);
    void (*release)(void *mark);
};

// Global framing flag: 1 = one-shot decoders read zlib-framed streams.
extern uint8_t upi_codec_framing;

// ---- decoder state records ----
// u16 length (0 = none), mode, two flag bytes, six u32 registers, 4 unused,
// u16 n, then n bytes: two u32 priming words and n - 8 bytes run through first.
constexpr uint32_t UPI_STATE_HEAD = 35;
constexpr uint32_t UPI_STATE_MAX = 0xFFFF;

// Inflates up to `dst_cap` bytes of `src` into `dst` (raw deflate, or zlib
// framing with the framing flag). `state_in` (length word not 0) resumes where
// an earlier call stopped; `state_out` (UPI_STATE_MAX bytes) receives the
// point where this one stopped, so the next call continues with the bytes
// after `src`. Without `state_out`, output that fills `dst_cap` before the
// stream ends is an overflow. Returns the bytes produced or -1.
int32_t upi_inflate_buffer(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                           const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc);

using upi_decode_fn = int32_t (*)(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                                  const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc);
int32_t upi_deflate_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                           const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc);
// 8 plain bytes, then the zlib stream of the rest, all inside one outer stream.
int32_t upi_two_stage_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                             const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc);

// ---- encoders ----
struct upi_encoder;
struct upi_encoder_params {
    uint16_t outer_kind;  // slot 10
    uint16_t open_kind;
    uint32_t fixup_len;  // bytes of the list still to scan
    const uint8_t *fixups;
    const uint8_t *fixups_end;  // bound for the slot-10 inner kinds
    uint8_t *workspace;         // bump-allocated encoder memory when set
    uint8_t *workspace_end;
    uint8_t *cursor;
};
extern upi_encoder_params upi_enc;

upi_encoder *upi_deflater_open(uint16_t kind);
// 0 or 1 success, -1 error, other deflate statuses as they come.
int32_t upi_deflater_step(upi_encoder *e, const uint8_t *src, uint8_t *dst, uint32_t capacity,
                          uint32_t src_len, uint32_t *produced, uint32_t *consumed, bool finish);
void upi_deflater_close(upi_encoder *e);
int32_t upi_two_stage_encode(upi_encoder *e, const uint8_t *src, uint8_t *dst, uint32_t capacity,
                             uint32_t src_len, uint32_t *produced, uint32_t *consumed, bool finish);
void upi_set_encoder_fixups(const uint8_t *list, uint32_t length);
void upi_set_encoder_workspace(uint8_t *base, uint32_t size);

// ---- codec tables ----
// One-shot decode and largest plain chunk per slot: one set for the
// compressed image update, one for the data streams. An empty slot fails.
struct upi_codec_ops {
    upi_decode_fn decode[UPI_CODEC_SLOTS];
    uint32_t largest[UPI_CODEC_SLOTS];
};
using upi_enc_step_fn = int32_t (*)(upi_encoder *e, const uint8_t *src, uint8_t *dst, uint32_t capacity,
                                    uint32_t src_len, uint32_t *produced, uint32_t *consumed, bool finish);
struct upi_encoder_ops {
    upi_encoder *(*open[UPI_CODEC_SLOTS])(uint16_t kind);
    upi_enc_step_fn step[UPI_CODEC_SLOTS];
    void (*close[UPI_CODEC_SLOTS])(upi_encoder *e);
};
extern upi_codec_ops upi_codec_engine;
extern upi_codec_ops upi_codec_streams;
extern upi_encoder_ops upi_codec_encoders;
// Empties every table and clears the framing flag and the encoder block.
void upi_codec_reset();
void upi_install_stream_decode();
void upi_install_stream_encoders();

// ---- compressed-image descriptor ----
struct upi_image_desc {
    uint16_t kind;
    uint32_t chunk_size;  // UPI_SINGLE_CHUNK: one chunk
    uint32_t compressed_start;
    uint32_t plain_start;
    uint32_t compressed_size;
    uint32_t size;
    const uint32_t *chunk_table;  // end positions from compressed_start's origin; bit 31 stored
    uint32_t chunk_count;
};

// The chunk count the descriptor's sizes imply (1 for a single chunk).
uint32_t upi_desc_chunks(const upi_image_desc *d);
// Checks kind, sizes and chunk table against each other: 0 or -1.
int32_t upi_desc_check(const upi_image_desc *d);
// Decodes the whole area (`src` holds compressed_size bytes, `dst` size bytes).
int32_t upi_codec_decode(const upi_image_desc *d, const uint8_t *src, uint8_t *dst,
                         const upi_codec_ops *ops = &upi_codec_streams);
// Decodes chunk `index` (-1: a single chunk) from the source bytes of that
// chunk into `dst` (room for the chunk's plain length).
int32_t upi_codec_call(const upi_image_desc *d, int32_t index, const uint8_t *src, uint8_t *dst,
                       const upi_codec_ops *ops = &upi_codec_streams);
// Compressed range [begin, end) of chunk `index` relative to the area's
// compressed data, its plain length and stored flag; false when out of range.
bool upi_chunk_span(const upi_image_desc *d, uint32_t index, uint32_t *begin, uint32_t *end, uint32_t *plain,
                    bool *stored);
// Encodes chunk `index` into exactly `expected` bytes where fix-ups force it.
int32_t upi_codec_encode_chunk(const upi_image_desc *d, int32_t index, uint8_t *dst, const uint8_t *src,
                               uint32_t expected, uint32_t plain_len);
int32_t upi_codec_encode(const upi_image_desc *d, uint8_t *dst, const uint8_t *src);

// Installs the codecs of compression type `type`; `write_fixups` (the new
// image's fix-up list) is set for the write side. 0 or 0x8000012E.
uint32_t upi_set_compression(uint32_t type, const uint8_t *write_fixups, uint32_t fixup_len);
