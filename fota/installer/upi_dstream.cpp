// Data streams (see upi_dstream.h): open, read, write and close over one
// compressed-image descriptor, dispatching to the chunk cache, the seekable
// reader and streaming writer, or a whole-image buffer.
#include "fota/installer/upi_dstream.h"

#include <cstring>

namespace {
constexpr uint32_t k_fail = 0xFFFFFFFFu;

uint16_t slot_of(const upi_data_stream *s) {
    return s->desc.kind & UPI_KIND_SLOT_MASK;
}
bool single_deflate(const upi_data_stream *s) {
    return !s->chunked && slot_of(s) == UPI_SLOT_DEFLATE;
}
void *take(uint8_t side, uint32_t n) {
    return side == UPI_STREAM_READ ? mal_allocate(n) : mal_allocate_from_end(n);
}

// Other single-chunk kinds: the whole image decoded into RAM at open.
uint32_t open_whole(upi_data_stream *s) {
    const upi_image_desc &d = s->desc;
    s->plain = static_cast<uint8_t *>(take(s->side, d.size ? d.size : 1));
    if (!s->plain) return k_fail;
    if (s->side == UPI_STREAM_WRITE) return 0;
    void *mark = mal_allocate_from_end(0);
    auto *packed = static_cast<uint8_t *>(mal_allocate_from_end(d.compressed_size ? d.compressed_size : 1));
    uint32_t r = packed ? s->io.read(s->io.ctx, 0, packed, d.compressed_size) : k_fail;
    if (packed && r) upi_trace("data_stream_open failed to read %d bytes\n", int(d.compressed_size));
    if (!r && upi_codec_decode(&d, packed, s->plain) != int32_t(d.size)) r = k_fail;
    mal_set_free_finish(mark);
    return r;
}

// A full chunk of a chunked write stream, encoded to its stored length.
uint32_t put_chunk(upi_data_stream *s) {
    uint32_t b, e, plain;
    bool stored;
    if (!upi_chunk_span(&s->desc, s->chunk, &b, &e, &plain, &stored)) return k_fail;
    // The compressed buffer holds two chunks: a table saying more is bad input.
    if (e - b > 2ull * s->desc.chunk_size) return k_fail;
    int32_t n = upi_codec_encode_chunk(&s->desc, int32_t(s->chunk), s->packed, s->plain, e - b, s->wpos);
    if (n < 0 || s->c_pos + uint64_t(n) > s->desc.compressed_size) return k_fail;
    uint32_t r = n ? s->io.write(s->io.ctx, s->c_pos, s->packed, uint32_t(n)) : 0;
    if (r) return r;
    s->c_pos += uint32_t(n);
    s->chunk++;
    s->wpos = 0;
    return 0;
}

uint32_t chunk_plain(const upi_data_stream *s) {
    uint64_t from = uint64_t(s->chunk) * s->desc.chunk_size;
    if (from >= s->desc.size) return 0;
    uint64_t left = s->desc.size - from;
    return left < s->desc.chunk_size ? uint32_t(left) : s->desc.chunk_size;
}

uint32_t flush(upi_data_stream *s) {
    const upi_image_desc &d = s->desc;
    if (single_deflate(s)) return upi_single_stream_flush(s);
    if (s->chunked) return s->wpos ? put_chunk(s) : 0;
    if (s->wpos != d.size) return k_fail;
    void *mark = mal_allocate_from_end(0);
    auto *packed = static_cast<uint8_t *>(mal_allocate_from_end(d.compressed_size ? d.compressed_size : 1));
    int32_t n = packed ? upi_codec_encode(&d, packed, s->plain) : -1;
    uint32_t r = k_fail;
    if (n >= 0 && uint32_t(n) <= d.compressed_size) {
        r = n ? s->io.write(s->io.ctx, 0, packed, uint32_t(n)) : 0;
        if (!r) s->c_pos = uint32_t(n);
    }
    mal_set_free_finish(mark);
    return r;
}
}  // namespace

upi_data_stream *data_stream_open(const upi_image_desc *d, uint8_t side, const upi_stream_io &io) {
    if (!d || upi_desc_check(d) != 0 || !io.read || !io.write) return nullptr;
    void *mark = side == UPI_STREAM_READ ? mal_allocate(0) : mal_allocate_from_end(0);
    auto *s = static_cast<upi_data_stream *>(take(side, sizeof(upi_data_stream)));
    if (!s) return nullptr;
    std::memset(s, 0, sizeof *s);
    s->side = side;
    s->desc = *d;
    s->io = io;
    s->mark = mark;
    s->chunked = d->chunk_size != UPI_SINGLE_CHUNK;
    s->plain_size = d->size;
    uint32_t r = 0;
    if ((d->kind & UPI_KIND_SLOT_MASK) == UPI_SLOT_STORED)
        r = 0;
    else if (s->chunked)
        r = upi_chunk_cache_open(s);
    else if (single_deflate(s))
        r = upi_single_stream_open(s);
    else
        r = open_whole(s);
    if (r) {
        if (side == UPI_STREAM_READ)
            mal_set_free_start(mark);
        else
            mal_set_free_finish(mark);
        return nullptr;
    }
    return s;
}

uint32_t upi_data_stream_read(upi_data_stream *s, uint8_t *dst, uint32_t offset, uint32_t length) {
    if (!s || s->side != UPI_STREAM_READ || uint64_t(offset) + length > s->desc.size) return k_fail;
    if (!length) return 0;
    if (slot_of(s) == UPI_SLOT_STORED) return s->io.read(s->io.ctx, offset, dst, length);
    if (s->chunked) return upi_chunk_cache_read(s, dst, offset, length);
    if (single_deflate(s)) return upi_single_stream_read(s, dst, offset, length);
    std::memcpy(dst, s->plain + offset, length);
    return 0;
}

uint32_t upi_data_stream_write(upi_data_stream *s, const uint8_t *data, uint32_t length, uint32_t *written) {
    if (written) *written = 0;
    if (!s || s->side != UPI_STREAM_WRITE) return k_fail;
    uint32_t r = 0;
    if (slot_of(s) == UPI_SLOT_STORED) {
        if (uint64_t(s->c_pos) + length > s->desc.compressed_size) return k_fail;
        r = length ? s->io.write(s->io.ctx, s->c_pos, data, length) : 0;
        if (!r) s->c_pos += length;
    } else if (single_deflate(s)) {
        r = upi_single_stream_write(s, data, length);
    } else if (!s->chunked) {
        if (uint64_t(s->wpos) + length > s->desc.size) return k_fail;
        std::memcpy(s->plain + s->wpos, data, length);
        s->wpos += length;
    } else {
        for (uint32_t done = 0; done < length && !r;) {
            uint32_t want = chunk_plain(s);
            if (!want) return k_fail;  // past the image's plain size
            uint32_t k = want - s->wpos < length - done ? want - s->wpos : length - done;
            std::memcpy(s->plain + s->wpos, data + done, k);
            s->wpos += k;
            done += k;
            if (s->wpos == want) r = put_chunk(s);
        }
    }
    if (!r && written) *written = length;
    return r;
}

int32_t stream_close(upi_data_stream *s) {
    if (!s) return -1;
    if (slot_of(s) == UPI_SLOT_STORED) {
        if (s->side == UPI_STREAM_WRITE)
            mal_set_free_finish(s->mark);
        else
            mal_set_free_start(s->mark);
        return 0;
    }
    int32_t result = 0;
    if (s->side == UPI_STREAM_WRITE) {
        uint32_t csz = s->desc.compressed_size;
        if (s->c_pos > csz) {
            upi_trace("Delta: Error stream_flush c_pos > c_sz 0x%x 0x%x\n", s->c_pos, csz);
            result = -1;
        } else if (s->c_pos < csz) {
            if (flush(s)) result = -1;
        } else if (single_deflate(s) || s->wpos) {
            // Already at the size: any data still pending would be lost.
            if (flush(s) || s->wpos) result = -1;
        }
        if (s->c_pos != csz) {
            upi_trace("Delta: Error stream_close c_sz 0x%x != 0x%x\n", csz, s->c_pos);
            result = -1;
        }
    }
    if (s->chunked) upi_chunk_cache_close(s);
    if (single_deflate(s)) upi_single_stream_close(s);
    if (s->side == UPI_STREAM_READ)
        mal_set_free_start(s->mark);
    else
        mal_set_free_finish(s->mark);
    return result;
}
