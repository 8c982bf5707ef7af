// Delta input streams: plain bytes, one LZMA stream (".lzma" 13-byte header,
// Debian's LZMA1 decoder allocating from the arena's end) or zlib-compressed
// 4 KB raw-deflate blocks; the integer readers over streams and memory.
#include <lzma.h>
#include <zlib.h>

#include <cstring>

#include "fota/installer/upi_engine.h"

struct upi_lzma_state {
    lzma_stream strm;
    lzma_allocator alloc;
    lzma_options_lzma opt;
    lzma_filter filters[2];
    void *end_mark;  // arena finish before the decoder's first allocation
    void *end_low;   // arena finish after it
};

namespace {
constexpr uint32_t CHUNK = 0x2000;
constexpr uint32_t ZCHUNK = 0x1000;
constexpr uint32_t LZMA_HEADER = 13;

uint32_t _round8(uint32_t v) {
    return (v + 7) & ~7u;
}

void *_lzma_alloc(void *, size_t nmemb, size_t size) {
    size_t n = nmemb * size;
    if (size && n / size != nmemb) return nullptr;
    if (n > 0xFFFFFFF0u) return nullptr;
    return mal_allocate_from_end(uint32_t(n));
}
void _lzma_free(void *, void *) {}

void *_z_alloc(void *, unsigned items, unsigned size) {
    uint64_t n = uint64_t(items) * size;
    if (n > 0xFFFFFFF0u) return Z_NULL;
    void *p = mal_allocate_from_end(uint32_t(n));
    return p ? p : Z_NULL;
}
void _z_free(void *, void *) {}

uint32_t _raw_read(upi_stream *s, uint8_t *buf, uint32_t offset, uint32_t n) {
    if (vcmG.error) return vcmG.error;
    if (!vcmG.delta_read) return upi_fail(UPI_ERR_NO_READER);
    uint32_t r = vcmG.delta_read(vcmG.user, buf, offset, n);
    return r ? upi_fail(r) : 0;
}

uint32_t _lzma_dict(uint32_t window) {
    return window < 4096 ? 4096 : window;
}

// Decodes into out until `want` bytes came out.
uint32_t _lzma_decode(upi_stream *s, uint8_t *out, uint32_t want) {
    lzma_stream &z = s->lzma->strm;
    z.next_out = out;
    z.avail_out = want;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            if (s->remaining == 0) return upi_fail(UPI_ERR_DECODE);
            uint32_t r = upi_read_delta_chunk(s);
            if (r) return r;
            z.next_in = s->input;
            z.avail_in = s->input_len;
        }
        lzma_ret ret = lzma_code(&z, LZMA_RUN);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) return upi_fail(UPI_ERR_DECODE);
    }
    return z.avail_out == 0 ? 0 : upi_fail(UPI_ERR_DECODE);
}

// (Re)starts the decoder at the stream's first compressed byte.
uint32_t _lzma_restart(upi_stream *s) {
    s->read_pos = s->start + LZMA_HEADER;
    s->remaining = s->length - LZMA_HEADER;
    s->input_len = 0;
    upi_lzma_state *st = s->lzma;
    st->strm.next_in = nullptr;
    st->strm.avail_in = 0;
    if (lzma_raw_decoder(&st->strm, st->filters) != LZMA_OK)
        return upi_fail(vcmG.error ? vcmG.error : UPI_ERR_DECODE);
    return 0;
}

uint32_t _refill(upi_stream *s);

uint32_t _zblocks_open(upi_stream *s) {
    s->block_buf = static_cast<uint8_t *>(mal_allocate(0x1200));
    if (!s->window) s->window = static_cast<uint8_t *>(mal_allocate(ZCHUNK));
    uint8_t *scratch = static_cast<uint8_t *>(mal_allocate_from_end(512));
    if (vcmG.error) return vcmG.error;
    s->window_cap = ZCHUNK;
    uint32_t first = s->length < 512 ? s->length : 512;
    if (first < 4) return upi_fail(UPI_ERR_DECODE);
    uint32_t r = _raw_read(s, scratch, s->start, first);
    if (r) return r;
    s->decoded = s->size = le32(scratch);
    s->block_count = (s->size + ZCHUNK - 1) / ZCHUNK;
    uint64_t header = 4 + 2ull * s->block_count;
    if (header > s->length) return upi_fail(UPI_ERR_DECODE);
    s->blocks = static_cast<uint32_t *>(mal_allocate_from_end(4 * (s->block_count + 1)));
    uint8_t *lens = scratch;
    if (header > 512) {
        lens = static_cast<uint8_t *>(mal_allocate_from_end(uint32_t(header)));
        if (!lens) return vcmG.error;
        r = _raw_read(s, lens, s->start, uint32_t(header));
        if (r) return r;
    }
    if (!s->blocks) return vcmG.error;
    s->blocks[0] = s->start + uint32_t(header);
    for (uint32_t i = 0; i < s->block_count; i++) {
        uint32_t len = lens[4 + 2 * i] | lens[5 + 2 * i] << 8;
        s->blocks[i + 1] = s->blocks[i] + len;
        // Blocks must stay inside the stream and fit the block buffer.
        if (len > 0x1200 || s->blocks[i + 1] > s->start + s->length) return upi_fail(UPI_ERR_DECODE);
    }
    s->window_pos = 0;
    s->window_len = 0;
    s->cursor = 0;
    s->open = true;
    return _refill(s);
}

uint32_t _refill(upi_stream *s) {
    if (vcmG.error) return vcmG.error;
    s->cursor = 0;
    s->window_len = 0;
    if (s->window_pos >= s->decoded) return 0;
    uint64_t left = s->decoded - s->window_pos;
    switch (s->kind) {
        case UPI_STREAM_PLAIN: {
            uint32_t n = left < s->window_cap ? uint32_t(left) : s->window_cap;
            uint32_t r = _raw_read(s, s->window, s->read_pos + uint32_t(s->window_pos), n);
            if (r) return r;
            s->window_len = n;
            return 0;
        }
        case UPI_STREAM_LZMA: {
            uint32_t n = left < s->window_cap ? uint32_t(left) : s->window_cap;
            uint32_t r = _lzma_decode(s, s->window, n);
            if (r) return r;
            s->window_len = n;
            return 0;
        }
        case UPI_STREAM_ZBLOCKS: {
            uint32_t b = uint32_t(s->window_pos / ZCHUNK);
            uint32_t clen = s->blocks[b + 1] - s->blocks[b];
            uint32_t want = left < ZCHUNK ? uint32_t(left) : ZCHUNK;
            uint32_t r = _raw_read(s, s->block_buf, s->blocks[b], clen);
            if (r) return r;
            int32_t got = upi_deflate_decode(s->block_buf, s->window, clen, ZCHUNK);
            if (got < 0 || uint32_t(got) != want) return upi_fail(UPI_ERR_DECODE);
            s->window_len = want;
            return 0;
        }
    }
    return upi_fail(UPI_ERR_GENERAL);
}

// Moves to the next chunk when the window is used up; 0 with bytes to read.
uint32_t _ensure(upi_stream *s) {
    if (vcmG.error) return vcmG.error;
    if (!s->open) {
        uint32_t r = upi_stream_open_stream(s);
        if (r) return r;
    }
    if (s->cursor < s->window_len) return 0;
    s->window_pos += s->window_len;
    uint32_t r = _refill(s);
    if (r) return r;
    // Reading past the stream's end is a damaged delta, not a zero byte.
    return s->window_len ? 0 : upi_fail(UPI_ERR_DECODE);
}

template <typename Op>
uint32_t _walk(upi_stream *s, uint8_t *dst, uint32_t n, Op op) {
    while (n) {
        uint32_t r = _ensure(s);
        if (r) return r;
        uint32_t k = s->window_len - s->cursor;
        if (k > n) k = n;
        op(dst, s->window + s->cursor, k);
        s->cursor += k;
        dst += k;
        n -= k;
    }
    return 0;
}
}  // namespace

void upi_stream_init(upi_stream *s, uint32_t start, uint32_t size) {
    std::memset(s, 0, sizeof *s);
    s->start = start;
    s->length = size;
    s->read_pos = start;
    s->size = size;
    s->decoded = size;
    uint8_t mode = vcmG.compression_mode;
    uintptr_t at = reinterpret_cast<uintptr_t>(s), first = reinterpret_cast<uintptr_t>(&vcmG.streams[0]);
    bool first_two = at >= first && at < first + 2 * sizeof(upi_stream);
    if (mode == 0)
        s->kind = UPI_STREAM_PLAIN;
    else if (mode == 0xFF && first_two)
        s->kind = UPI_STREAM_ZBLOCKS;
    else
        s->kind = size >= 20 ? UPI_STREAM_LZMA : UPI_STREAM_PLAIN;
}

uint32_t upi_read_delta_chunk(upi_stream *s) {
    if (vcmG.error) return vcmG.error;
    uint32_t n = s->remaining < CHUNK ? s->remaining : CHUNK;
    uint32_t r = _raw_read(s, s->input, s->read_pos, n);
    if (r) return r;
    if (vcmG.flags & F_TRACE_DELTA_READS) {
        uint64_t at = vcmG.delta_pos + s->read_pos;
        upi_trace("Delta: Read from delta - offset 0x%08x%08x, size 0x%x, sig 0x%x\n", unsigned(at >> 32),
                  unsigned(at), n, upi_crc32(s->input, n, 0));
    }
    s->read_pos += CHUNK;
    s->remaining -= n;
    s->input_len = n;
    return 0;
}

uint32_t upi_stream_open_lzma(upi_stream *s, bool whole_window, bool input_only, uint32_t *ram_out) {
    if (vcmG.error) return vcmG.error;
    if (!vcmG.delta_read) return upi_fail(UPI_ERR_NO_READER);
    uint8_t hdr[LZMA_HEADER];
    uint32_t r = _raw_read(s, hdr, s->start, LZMA_HEADER);
    if (r) return r;
    if (vcmG.flags & F_TRACE_DELTA_READS) {
        uint64_t at = vcmG.delta_pos + s->start;
        upi_trace("Delta: Read from delta - offset 0x%08x%08x, size 0x%x, sig 0x%x\n", unsigned(at >> 32),
                  unsigned(at), LZMA_HEADER, upi_crc32(hdr, LZMA_HEADER, 0));
    }
    uint32_t props = hdr[0], dict = le32(hdr + 1), size_lo = le32(hdr + 5), size_hi = le32(hdr + 9);
    if (size_hi != 0 || props >= 225) return upi_fail(UPI_ERR_LZMA_HEADER);
    s->size = dict;
    s->decoded = size_lo;
    uint32_t window = whole_window ? dict : (size_lo < dict ? size_lo : dict);
    upi_lzma_state probe = {};
    upi_lzma_state *st = s->lzma ? s->lzma : &probe;
    if (!s->lzma) {
        st->opt.dict_size = _lzma_dict(window);
        st->opt.lc = props % 9;
        st->opt.lp = (props / 9) % 5;
        st->opt.pb = props / 45;
        st->filters[0].id = LZMA_FILTER_LZMA1;
        st->filters[0].options = &st->opt;
        st->filters[1].id = LZMA_VLI_UNKNOWN;
    }
    if (ram_out) {
        // What the open below takes: our buffers plus the decoder's own state
        // and dictionary, each allocation rounded to 8.
        uint64_t need = 0;
        if (whole_window || input_only) {
            uint64_t dec = lzma_raw_decoder_memusage(st->filters);
            if (dec == UINT64_MAX) return upi_fail(UPI_ERR_DECODE);
            need = _round8(sizeof(upi_lzma_state)) + _round8(CHUNK) + dec + 8 * 8;
            need += whole_window ? _round8(window) : _round8(CHUNK);
        }
        *ram_out = need > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(need);
        return 0;
    }
    if (!s->lzma) {
        if (!whole_window && !input_only) return upi_fail(UPI_ERR_PARAM);
        s->window_cap = whole_window ? window : CHUNK;
        s->window = static_cast<uint8_t *>(mal_allocate(s->window_cap));
        s->input = static_cast<uint8_t *>(mal_allocate(CHUNK));
        s->lzma = static_cast<upi_lzma_state *>(mal_allocate(sizeof(upi_lzma_state)));
        if (!s->window || !s->input || !s->lzma) {
            s->lzma = nullptr;
            upi_trace("Delta: Not enough RAM for initLzma\n");
            return vcmG.error;
        }
        *s->lzma = probe;
        s->lzma->filters[0].options = &s->lzma->opt;
        s->lzma->strm = LZMA_STREAM_INIT;
        s->lzma->alloc = {_lzma_alloc, _lzma_free, nullptr};
        s->lzma->strm.allocator = &s->lzma->alloc;
        s->lzma->end_mark = mal_allocate_from_end(0);
        s->whole = whole_window;
    }
    r = _lzma_restart(s);
    if (r) {
        if (r == UPI_ERR_NO_RAM) upi_trace("Delta: Not enough RAM for initLzma\n");
        return r;
    }
    s->lzma->end_low = mal_allocate_from_end(0);
    s->window_pos = 0;
    s->window_len = 0;
    s->cursor = 0;
    s->open = true;
    if (!whole_window) return _refill(s);
    return 0;
}

uint32_t upi_stream_open_stream(upi_stream *s) {
    if (vcmG.error) return vcmG.error;
    switch (s->kind) {
        case UPI_STREAM_PLAIN:
            s->read_pos = s->start;
            if (!s->window) s->window = static_cast<uint8_t *>(mal_allocate(CHUNK));
            if (!s->window) return vcmG.error;
            s->window_cap = CHUNK;
            s->window_pos = 0;
            s->window_len = 0;
            s->cursor = 0;
            s->open = true;
            return 0;
        case UPI_STREAM_LZMA:
            if (s->length < LZMA_HEADER) return upi_fail(UPI_ERR_LZMA_HEADER);
            return upi_stream_open_lzma(s, false, s->lzma == nullptr, nullptr);
        case UPI_STREAM_ZBLOCKS:
            return _zblocks_open(s);
    }
    return upi_fail(UPI_ERR_GENERAL);
}

void upi_stream_close(upi_stream *s) {
    if (s->lzma) {
        lzma_end(&s->lzma->strm);
        // Give the decoder's memory back when nothing was taken below it.
        if (mal_allocate_from_end(0) == s->lzma->end_low) mal_set_free_finish(s->lzma->end_mark);
        s->lzma = nullptr;
    }
    s->open = false;
}

uint32_t upi_stream_open(uint32_t index) {
    if (index >= UPI_MAX_STREAMS) return upi_fail(UPI_ERR_PARAM);
    upi_stream *s = &vcmG.streams[index];
    if ((vcmG.compression_mode & 0x80) && s->kind == UPI_STREAM_LZMA) {
        return upi_stream_get_whole(index) ? 0 : vcmG.error;
    }
    return upi_stream_open_stream(s);
}

uint32_t upi_stream_decode_whole(upi_stream *s, upi_buffer *out) {
    if (vcmG.error) return vcmG.error;
    if (s->kind == UPI_STREAM_LZMA) {
        if (s->lzma && s->whole) {
            *out = {s->window, s->decoded, s->window};
            return 0;
        }
        if (s->length < LZMA_HEADER) return upi_fail(UPI_ERR_LZMA_HEADER);
        uint32_t r = upi_stream_open_lzma(s, true, false, nullptr);
        if (r) {
            if (!s->window) upi_trace("Delta: Not enough RAM for decompressZ\n");
            return r;
        }
        if (s->decoded > s->window_cap) return upi_fail(UPI_ERR_DECODE);
        r = _lzma_decode(s, s->window, s->decoded);
        if (r) return r;
        s->window_len = s->decoded;
        // The decoder is done with its state and dictionary.
        lzma_end(&s->lzma->strm);
        if (mal_allocate_from_end(0) == s->lzma->end_low) mal_set_free_finish(s->lzma->end_mark);
        s->lzma->end_low = s->lzma->end_mark;
        *out = {s->window, s->decoded, s->window};
        return 0;
    }
    // Plain (and block) streams: read through a temporary window.
    uint8_t *buf = static_cast<uint8_t *>(mal_allocate(s->decoded));
    if (!buf) return vcmG.error;
    void *mark = mal_allocate(0);
    upi_stream tmp = *s;
    tmp.window = nullptr;
    tmp.open = false;
    uint32_t r = upi_stream_read(&tmp, buf, s->decoded);
    mal_set_free_start(mark);
    if (r) return r;
    *out = {buf, s->decoded, buf};
    return 0;
}

upi_buffer *upi_stream_get_whole(uint32_t index) {
    if (index >= UPI_MAX_STREAMS) {
        upi_fail(UPI_ERR_PARAM);
        return nullptr;
    }
    if (vcmG.whole[index]) return vcmG.whole[index];
    upi_buffer *d = static_cast<upi_buffer *>(mal_allocate(sizeof(upi_buffer)));
    if (!d) return nullptr;
    if (upi_stream_decode_whole(&vcmG.streams[index], d)) return nullptr;
    vcmG.whole[index] = d;
    return d;
}

uint32_t upi_stream_read(upi_stream *s, uint8_t *dst, uint32_t n) {
    return _walk(s, dst, n, [](uint8_t *d, const uint8_t *w, uint32_t k) { std::memcpy(d, w, k); });
}
uint32_t upi_stream_add(upi_stream *s, uint8_t *dst, uint32_t n) {
    return _walk(s, dst, n, [](uint8_t *d, const uint8_t *w, uint32_t k) {
        for (uint32_t i = 0; i < k; i++) d[i] = uint8_t(d[i] + w[i]);
    });
}
uint32_t upi_stream_subtract(upi_stream *s, uint8_t *dst, uint32_t n) {
    return _walk(s, dst, n, [](uint8_t *d, const uint8_t *w, uint32_t k) {
        for (uint32_t i = 0; i < k; i++) d[i] = uint8_t(d[i] - w[i]);
    });
}

uint64_t upi_stream_tell(const upi_stream *s) {
    return s->window_pos + s->cursor;
}

uint32_t upi_stream_seek(upi_stream *s, uint64_t pos) {
    if (vcmG.error) return vcmG.error;
    if (!s->open) {
        uint32_t r = upi_stream_open_stream(s);
        if (r) return r;
    }
    if (pos > s->decoded) return upi_fail(UPI_ERR_DECODE);
    if (pos >= s->window_pos && pos < s->window_pos + s->window_len) {
        s->cursor = uint32_t(pos - s->window_pos);
        return 0;
    }
    if (s->kind == UPI_STREAM_LZMA) {
        if (pos == s->decoded) {
            s->window_pos = pos;
            s->window_len = s->cursor = 0;
            return 0;
        }
        if (pos < s->window_pos) {
            uint32_t r = _lzma_restart(s);
            if (r) return r;
            s->window_pos = 0;
            s->window_len = s->cursor = 0;
            if ((r = _refill(s))) return r;
        }
        while (pos >= s->window_pos + s->window_len) {
            s->window_pos += s->window_len;
            uint32_t r = _refill(s);
            if (r) return r;
            if (s->window_len == 0) return upi_fail(UPI_ERR_DECODE);
        }
        s->cursor = uint32_t(pos - s->window_pos);
        return 0;
    }
    s->window_pos = pos - pos % s->window_cap;
    uint32_t r = _refill(s);
    if (r) return r;
    s->cursor = uint32_t(pos - s->window_pos);
    return 0;
}

int32_t upi_deflate_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap) {
    void *mark = mal_allocate_from_end(0);
    z_stream z = {};
    z.zalloc = _z_alloc;
    z.zfree = _z_free;
    int32_t result = -1;
    if (inflateInit2(&z, -15) == Z_OK) {
        z.next_in = const_cast<uint8_t *>(src);
        z.avail_in = src_len;
        z.next_out = dst;
        z.avail_out = dst_cap;
        int ret = inflate(&z, Z_FINISH);
        if (ret == Z_STREAM_END) result = int32_t(dst_cap - z.avail_out);
        inflateEnd(&z);
    }
    mal_set_free_finish(mark);
    return result;
}

// ---- integer readers ----
namespace {
template <typename R>
uint32_t _le(R &&read, uint32_t bytes, uint32_t *v) {
    uint8_t b[4] = {};
    uint32_t r = read(b, bytes);
    if (r) return r;
    *v = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return 0;
}
template <typename R>
uint32_t _var(R &&read, uint32_t *v) {
    uint32_t r = _le(read, 1, v);
    if (r || *v != 0xFF) return r;
    if ((r = _le(read, 2, v)) || *v != 0xFFFF) return r;
    return _le(read, 4, v);
}
template <typename R>
uint32_t _u16_or_u32(R &&read, uint32_t *v) {
    uint32_t r = _le(read, 2, v);
    if (r || *v != 0xFFFF) return r;
    return _le(read, 4, v);
}
template <typename R>
uint32_t _signed_var(R &&read, int64_t *v) {
    uint32_t u = 0;
    uint32_t r = _var(read, &u);
    if (r) return r;
    if (u == 0xFFFFFFFFu) {
        if ((r = _le(read, 4, &u))) return r;
        *v = u;
        return 0;
    }
    *v = (u & 1) ? -int64_t((uint64_t(u) + 1) / 2) : int64_t(u / 2);
    return 0;
}
auto _sr(upi_stream *s) {
    return [s](uint8_t *b, uint32_t n) { return upi_stream_read(s, b, n); };
}
auto _mr(upi_buffer *m) {
    return [m](uint8_t *b, uint32_t n) { return upi_mem_read(m, b, n); };
}
}  // namespace

uint32_t upi_stream_u8(upi_stream *s, uint32_t *v) {
    return _le(_sr(s), 1, v);
}
uint32_t upi_stream_u16(upi_stream *s, uint32_t *v) {
    return _le(_sr(s), 2, v);
}
uint32_t upi_stream_u32(upi_stream *s, uint32_t *v) {
    return _le(_sr(s), 4, v);
}
uint32_t upi_stream_u16_or_u32(upi_stream *s, uint32_t *v) {
    return _u16_or_u32(_sr(s), v);
}
uint32_t upi_stream_var(upi_stream *s, uint32_t *v) {
    return _var(_sr(s), v);
}
uint32_t upi_stream_signed_var(upi_stream *s, int64_t *v) {
    return _signed_var(_sr(s), v);
}

uint32_t upi_mem_read(upi_buffer *b, uint8_t *dst, uint32_t n) {
    if (vcmG.error) return vcmG.error;
    if (n > uint32_t(b->data + b->size - b->cursor)) return upi_fail(UPI_ERR_DECODE);
    std::memcpy(dst, b->cursor, n);
    b->cursor += n;
    return 0;
}
uint32_t upi_mem_write(upi_buffer *b, const uint8_t *src, uint32_t n) {
    if (vcmG.error) return vcmG.error;
    if (n > uint32_t(b->data + b->size - b->cursor)) return upi_fail(UPI_ERR_DECODE);
    std::memcpy(b->cursor, src, n);
    b->cursor += n;
    return 0;
}
uint32_t upi_mem_u8(upi_buffer *b, uint32_t *v) {
    return _le(_mr(b), 1, v);
}
uint32_t upi_mem_u16(upi_buffer *b, uint32_t *v) {
    return _le(_mr(b), 2, v);
}
uint32_t upi_mem_u32(upi_buffer *b, uint32_t *v) {
    return _le(_mr(b), 4, v);
}
uint32_t upi_mem_u16_or_u32(upi_buffer *b, uint32_t *v) {
    return _u16_or_u32(_mr(b), v);
}
uint32_t upi_mem_var(upi_buffer *b, uint32_t *v) {
    return _var(_mr(b), v);
}
uint32_t upi_mem_signed_var(upi_buffer *b, int64_t *v) {
    return _signed_var(_mr(b), v);
}
uint32_t upi_mem_tell(const upi_buffer *b) {
    return uint32_t(b->cursor - b->data);
}
