#pragma once
// Data streams over compressed file images: a stream reads or writes the
// plain bytes of one compressed-image descriptor while the compressed bytes
// move through caller I/O (the relocation journal's read-through and
// write-through). Back ends: a 50-slot chunk cache for chunked images, a
// seekable reader (decoder windows and checkpoints) and a streaming writer for
// single-stream images, and whole-image buffers for other kinds. Also owns the
// streaming inflater with its 45056-byte snapshots. Memory comes from the
// installer arena: read streams from its start, write streams from its end.

#include <cstdint>

#include "fota/installer/upi_codec.h"

// Compressed bytes of the stream's image at positions from its data's start.
struct upi_stream_io {
    void *ctx;
    uint32_t (*read)(void *ctx, uint64_t pos, uint8_t *buf, uint32_t n);
    uint32_t (*write)(void *ctx, uint64_t pos, const uint8_t *buf, uint32_t n);
};

constexpr uint8_t UPI_STREAM_READ = 0;
constexpr uint8_t UPI_STREAM_WRITE = 1;

struct upi_chunk_cache;
struct upi_single_stream;
struct upi_data_stream {
    uint8_t side;
    uint8_t chunked;  // chunk size is not UPI_SINGLE_CHUNK
    upi_image_desc desc;
    upi_stream_io io;
    uint8_t *plain;
    uint8_t *packed;
    uint32_t wpos;   // bytes in the plain buffer
    uint32_t c_pos;  // compressed bytes written
    uint32_t chunk;
    uint32_t plain_size;
    void *mark;  // where the stream's memory started
    upi_chunk_cache *cache;
    upi_single_stream *single;
};

// NULL for no descriptor or when the stream cannot be set up.
upi_data_stream *data_stream_open(const upi_image_desc *d, uint8_t side, const upi_stream_io &io);
// 0 or an error code (-1 as uint32_t for a decode failure).
uint32_t upi_data_stream_read(upi_data_stream *s, uint8_t *dst, uint32_t offset, uint32_t length);
uint32_t upi_data_stream_write(upi_data_stream *s, const uint8_t *data, uint32_t length, uint32_t *written);
// Flushes a write stream and releases the stream: 0, or -1 when the data
// written do not end exactly at the descriptor's compressed size.
int32_t stream_close(upi_data_stream *s);

// ---- back ends ----
constexpr uint32_t UPI_CACHE_SLOTS = 50;
constexpr uint32_t UPI_IO_PIECE = 4096;
constexpr uint32_t UPI_SNAPSHOT_SIZE = 45056;
constexpr uint32_t UPI_WINDOW_LIMIT = 0x280000;
constexpr uint32_t UPI_WINDOW_LARGE = 0x40000;
constexpr uint32_t UPI_WINDOWS_LARGE = 10;
constexpr uint32_t UPI_CHECKPOINTS_MAX = 40;

uint32_t upi_chunk_cache_open(upi_data_stream *s);
uint32_t upi_chunk_cache_read(upi_data_stream *s, uint8_t *dst, uint32_t offset, uint32_t length);
uint32_t upi_chunk_cache_close(upi_data_stream *s);
// Slot `k` of the cache: chunk index and age (-1 free, 0x7FFFFFFF pinned).
bool upi_chunk_cache_slot(const upi_data_stream *s, uint32_t k, int32_t *index, int32_t *age);

uint32_t upi_single_stream_open(upi_data_stream *s);
uint32_t upi_single_stream_read(upi_data_stream *s, uint8_t *dst, uint32_t offset, uint32_t length);
uint32_t upi_single_stream_write(upi_data_stream *s, const uint8_t *data, uint32_t length);
uint32_t upi_single_stream_flush(upi_data_stream *s);
uint32_t upi_single_stream_close(upi_data_stream *s);

// The reader's geometry, from the plain size alone.
struct upi_reader_shape {
    uint32_t window;    // W
    uint32_t interval;  // I
    uint32_t windows;   // N
    uint32_t checkpoints;
};
upi_reader_shape upi_reader_shape_for(uint32_t plain_size);
// Counters of the reader behind a stream (for tests and traces).
struct upi_reader_stats {
    uint32_t restarts;     // decoder reset to the stream's start
    uint32_t resumes;      // decoder restored from a checkpoint
    uint32_t checkpoints;  // checkpoints taken
    uint64_t fed;          // compressed bytes fed
};
upi_reader_stats upi_single_stream_stats(const upi_data_stream *s);

// ---- streaming inflater (raw deflate, window 2^15) ----
struct upi_inflater;
using upi_alloc_fn = void *(*)(uint32_t size);
using upi_release_fn = void (*)(void *mark);
// A new decoder (`d` null) or `d` reset in place; null when zlib fails.
upi_inflater *upi_inflater_open(upi_inflater *d, upi_alloc_fn alloc, upi_release_fn release);
void upi_inflater_feed(upi_inflater *d, const uint8_t *buf, uint32_t n);
// Bytes produced, 0 when the decoder needs input (or the stream ended), -2 on error.
int32_t upi_inflater_produce(upi_inflater *d, uint8_t *dst, uint32_t n);
bool upi_inflater_ended(const upi_inflater *d);
// The complete decoder state to and from a UPI_SNAPSHOT_SIZE buffer: 0 or -1.
int32_t upi_inflater_save(upi_inflater *d, uint8_t *buf);
int32_t upi_inflater_restore(upi_inflater *d, const uint8_t *buf);

// ---- patch block over compressed file images ----
// One patch extent whose old data (and new data) are compressed file images:
// after the old chunk byte the input holds the old descriptor, the new chunk
// byte and descriptor, then the patch block (u32 code-filter flag, u32 L1,
// u32 L2, entries, differences) and the new bytes the entries take.
struct upi_dstream_patch_io {
    void *ctx;
    uint32_t (*input)(void *ctx, uint8_t *buf, uint32_t n);
    upi_stream_io old_io, new_io;
    uint32_t old_compressed, new_compressed;  // the extent's source and new lengths
    uint8_t *buffer;
    uint32_t buffer_size;
};
// 0 or the first failure's code; -1 for a bad descriptor or a stream that
// does not end at its compressed size.
uint32_t upi_dstream_patch(uint8_t old_chunk_byte, const upi_dstream_patch_io &io);
