// Decode side of the codec layer: resumable one-shot inflate, the two-stage
// decoder, the codec tables and the descriptor walk.
//
// A state record names a deflate block boundary (zlib's Z_BLOCK stops): the
// bits left of the boundary byte are primed back with inflatePrime, the
// window is given back with inflateSetDictionary, and the compressed bytes
// from the boundary to the end of the call's input ride along in the record.
// The next call runs through them first and drops the plain bytes the earlier
// call already delivered, so it resumes at the exact bit and byte.
#include "fota/installer/upi_codec.h"

#include <zlib.h>

#include <cstring>

uint8_t upi_codec_framing;
upi_codec_ops upi_codec_engine;
upi_codec_ops upi_codec_streams;

namespace {
constexpr uint32_t k_window = 32768;
constexpr uint32_t k_discard = 4096;

void *arena_end_alloc(uint32_t n) {
    return mal_allocate_from_end(n);
}
void arena_end_release(void *mark) {
    mal_set_free_finish(mark);
}
const upi_allocator k_arena_end = {arena_end_alloc, arena_end_release};

voidpf z_take(voidpf opaque, uInt items, uInt size) {
    uint64_t n = uint64_t(items) * size;
    if (n > 0xFFFFFF00u) return Z_NULL;
    return static_cast<const upi_allocator *>(opaque)->alloc(uint32_t(n));
}
void z_give(voidpf, voidpf) {}

uint32_t rd32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t rd16(const uint8_t *p) {
    return p[0] | p[1] << 8;
}
void wr16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Record fields: mode 1 resumes, 2 the stream has ended. Flag byte 1: open
// with zlib framing (only at a stream's start). A dictionary length, B bytes
// carried, C plain bytes already delivered after the boundary.
enum : uint32_t { R_LEN = 0, R_MODE = 2, R_ZLIB = 3, R_A = 5, R_B = 9, R_C = 13, R_N = 33, R_PRIME = 35 };
constexpr uint8_t k_mode_resume = 1, k_mode_ended = 2;

struct resume_point {
    uint8_t mode = k_mode_resume;
    uint8_t zlib = 0;
    uint32_t bits = 0, value = 0;
    const uint8_t *dict = nullptr;
    uint32_t dict_len = 0;
    const uint8_t *carried = nullptr;
    uint32_t carried_len = 0;
    uint32_t skip = 0;
};

bool parse_record(const uint8_t *r, resume_point *p) {
    uint32_t len = rd16(r + R_LEN), n = rd16(r + R_N);
    if (len != n + 33 || n < 8) return false;
    p->mode = r[R_MODE];
    p->zlib = r[R_ZLIB];
    p->dict_len = rd32(r + R_A);
    p->carried_len = rd32(r + R_B);
    p->skip = rd32(r + R_C);
    p->bits = rd32(r + R_PRIME);
    p->value = rd32(r + R_PRIME + 4);
    if (p->mode != k_mode_resume && p->mode != k_mode_ended) return false;
    if (p->dict_len > k_window || p->carried_len > n - 8 || p->dict_len != n - 8 - p->carried_len)
        return false;
    if (p->bits > 7 || p->value >> p->bits || (p->zlib && (p->bits || p->dict_len))) return false;
    p->dict = r + R_PRIME + 8;
    p->carried = p->dict + p->dict_len;
    return true;
}

// The decode's two inputs in order: the carried bytes, then the caller's.
struct input_walk {
    const uint8_t *seg[2];
    uint32_t len[2];
    int cur = 0;
};

struct boundary {
    uint32_t bits = 0, value = 0;
    uint32_t dict_len = 0;
    int seg = 0;
    uint32_t off = 0;    // first carried byte: segment and offset
    uint32_t since = 0;  // plain bytes produced after the boundary
    bool from_record = true;
};

// Writes the record of `b` into `out` (scratch of UPI_STATE_MAX bytes whose
// dictionary, for a boundary of this call, is already in place).
bool build_record(uint8_t *out, const boundary &b, const resume_point &rp, const input_walk &in,
                  uint8_t zlib) {
    uint32_t carried = in.len[b.seg] - b.off + (b.seg == 0 ? in.len[1] : 0);
    uint64_t n = 8 + uint64_t(b.dict_len) + carried;
    if (R_PRIME + n > UPI_STATE_MAX) return false;
    std::memset(out, 0, R_PRIME);
    wr16(out + R_LEN, uint32_t(n + 33));
    out[R_MODE] = k_mode_resume;
    out[R_ZLIB] = zlib;
    wr32(out + R_A, b.dict_len);
    wr32(out + R_B, carried);
    wr32(out + R_C, b.since);
    wr16(out + R_N, uint32_t(n));
    wr32(out + R_PRIME, b.bits);
    wr32(out + R_PRIME + 4, b.value);
    uint8_t *p = out + R_PRIME + 8;
    if (b.from_record && b.dict_len) std::memmove(p, rp.dict, b.dict_len);
    p += b.dict_len;
    for (int s = b.seg; s < 2; s++) {
        uint32_t from = s == b.seg ? b.off : 0;
        if (in.len[s] > from) std::memmove(p, in.seg[s] + from, in.len[s] - from);
        p += in.len[s] > from ? in.len[s] - from : 0;
    }
    return true;
}

void ended_record(uint8_t *out) {
    std::memset(out, 0, R_PRIME + 8);
    wr16(out + R_LEN, 8 + 33);
    out[R_MODE] = k_mode_ended;
    wr16(out + R_N, 8);
}

struct inflate_job {
    z_stream z{};
    input_walk in;
    uint8_t *dst;
    uint32_t dst_cap;
    uint32_t produced = 0;
    uint32_t discard_left;
    uint8_t *discard;
    uint8_t *scratch;  // record being built, or null
    boundary b;
    bool ended = false;
};

// Feeds the decoder until input or room runs out; -1 on a decoder error.
int run_inflate(inflate_job &j) {
    for (;;) {
        if (j.z.avail_in == 0 && j.in.cur < 1 && j.in.len[1]) {
            j.in.cur = 1;
            j.z.next_in = const_cast<uint8_t *>(j.in.seg[1]);
            j.z.avail_in = j.in.len[1];
        }
        bool dropping = j.discard_left > 0;
        j.z.next_out = dropping ? j.discard : j.dst + j.produced;
        j.z.avail_out =
            dropping ? (j.discard_left < k_discard ? j.discard_left : k_discard) : j.dst_cap - j.produced;
        if (j.z.avail_out == 0) return 0;
        uint32_t room = j.z.avail_out, avail = j.z.avail_in;
        int ret = inflate(&j.z, j.scratch ? Z_BLOCK : Z_NO_FLUSH);
        uint32_t got = room - j.z.avail_out;
        if (dropping)
            j.discard_left -= got;
        else
            j.produced += got;
        j.b.since += got;
        if (ret == Z_STREAM_END) {
            j.ended = true;
            return 0;
        }
        if (ret == Z_BUF_ERROR || (ret == Z_OK && got == 0 && avail == j.z.avail_in)) {
            if (j.z.avail_in == 0 && j.in.cur == 0 && j.in.len[1]) continue;
            if (j.z.avail_in == 0 || j.z.avail_out == 0) return 0;
            if (ret == Z_BUF_ERROR) return -1;
        } else if (ret != Z_OK) {
            return -1;
        }
        if (j.scratch && (j.z.data_type & 128) && !(j.z.data_type & 64)) {
            const uint8_t *last = j.z.next_in - 1;
            uint32_t bits = uint32_t(j.z.data_type & 7);
            j.b.bits = bits;
            j.b.value = bits ? uint32_t(*last >> (8 - bits)) : 0;
            j.b.seg = j.in.cur;
            j.b.off = j.in.len[j.in.cur] - j.z.avail_in;
            j.b.since = 0;
            j.b.from_record = false;
            uInt dl = 0;
            inflateGetDictionary(&j.z, j.scratch + R_PRIME + 8, &dl);
            j.b.dict_len = dl;
        }
    }
}

// A full destination with the stream not yet ended: one byte more decides.
bool overflows(inflate_job &j) {
    if (j.ended || j.discard_left) return false;
    uint8_t one;
    j.z.next_out = &one;
    j.z.avail_out = 1;
    if (j.z.avail_in == 0 && j.in.cur == 0 && j.in.len[1]) {
        j.in.cur = 1;
        j.z.next_in = const_cast<uint8_t *>(j.in.seg[1]);
        j.z.avail_in = j.in.len[1];
    }
    int ret = inflate(&j.z, Z_NO_FLUSH);
    if (ret == Z_STREAM_END && j.z.avail_out == 1) {
        j.ended = true;
        return false;
    }
    return true;
}
}  // namespace

int32_t upi_inflate_buffer(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                           const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc) {
    const upi_allocator *a = alloc && alloc->alloc && alloc->release ? alloc : &k_arena_end;
    resume_point rp;
    bool resumed = state_in && rd16(state_in) != 0;
    if (resumed && !parse_record(state_in, &rp)) return -1;
    if (resumed && rp.mode == k_mode_ended) {
        if (state_out) ended_record(state_out);
        return 0;
    }
    void *mark = a->alloc(0);
    inflate_job j;
    j.z.zalloc = z_take;
    j.z.zfree = z_give;
    j.z.opaque = const_cast<upi_allocator *>(a);
    j.dst = dst;
    j.dst_cap = dst_cap;
    j.in.seg[0] = rp.carried;
    j.in.len[0] = resumed ? rp.carried_len : 0;
    j.in.seg[1] = src;
    j.in.len[1] = src_len;
    j.discard_left = rp.skip;
    j.b.dict_len = rp.dict_len;
    j.b.bits = rp.bits;
    j.b.value = rp.value;
    uint8_t zlib = resumed ? rp.zlib : upi_codec_framing;
    j.discard = j.discard_left ? static_cast<uint8_t *>(a->alloc(k_discard)) : nullptr;
    j.scratch = state_out ? static_cast<uint8_t *>(a->alloc(UPI_STATE_MAX)) : nullptr;
    int32_t result = -1;
    bool ready = (!j.discard_left || j.discard) && (!state_out || j.scratch);
    if (ready && inflateInit2(&j.z, zlib ? 15 : -15) == Z_OK) {
        bool primed = true;
        if (rp.bits) primed = inflatePrime(&j.z, int(rp.bits), int(rp.value)) == Z_OK;
        if (primed && rp.dict_len) primed = inflateSetDictionary(&j.z, rp.dict, rp.dict_len) == Z_OK;
        j.z.next_in = const_cast<uint8_t *>(j.in.seg[0]);
        j.z.avail_in = j.in.len[0];
        if (primed && run_inflate(j) == 0) {
            bool full = j.produced == dst_cap;
            if (state_out) {
                if (j.ended) {
                    ended_record(state_out);
                    result = int32_t(j.produced);
                } else if (build_record(j.scratch, j.b, rp, j.in, j.b.from_record ? zlib : 0)) {
                    std::memcpy(state_out, j.scratch, rd16(j.scratch) + 2);
                    result = int32_t(j.produced);
                }
            } else if (!(full && overflows(j))) {
                result = int32_t(j.produced);
            }
        }
        inflateEnd(&j.z);
    }
    a->release(mark);
    return result;
}

int32_t upi_deflate_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                           const uint8_t *state_in, uint8_t *state_out, const upi_allocator *alloc) {
    return upi_inflate_buffer(src, dst, src_len, dst_cap, state_in, state_out, alloc);
}

int32_t upi_two_stage_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap,
                             const uint8_t *, uint8_t *, const upi_allocator *alloc) {
    const upi_allocator *a = alloc && alloc->alloc && alloc->release ? alloc : &k_arena_end;
    if (dst_cap < 8) return -1;
    void *mark = a->alloc(0);
    // The inner stream must fit Lc x 3 / 2 bytes; more is a broken chunk.
    uint32_t cap = uint32_t(uint64_t(src_len) * 3 / 2);
    auto *scratch = static_cast<uint8_t *>(a->alloc(cap));
    int32_t result = -1;
    int32_t m = scratch ? upi_inflate_buffer(src, scratch, src_len, cap, nullptr, nullptr, a) : -1;
    if (m >= 8) {
        uint8_t saved = upi_codec_framing;
        upi_codec_framing = 1;
        int32_t k =
            upi_inflate_buffer(scratch + 8, dst + 8, uint32_t(m) - 8, dst_cap - 8, nullptr, nullptr, a);
        upi_codec_framing = saved;
        if (k >= 0) {
            std::memcpy(dst, scratch, 8);
            result = k + 8;
        }
    }
    a->release(mark);
    upi_codec_framing = 0;
    return result;
}

// ---- tables ----
void upi_install_stream_decode() {
    upi_codec_streams.decode[UPI_SLOT_DEFLATE] = upi_deflate_decode;
    upi_codec_streams.largest[UPI_SLOT_DEFLATE] = UPI_LARGEST_CHUNK;
    upi_install_stream_encoders();
}

// ---- descriptor ----
uint32_t upi_desc_chunks(const upi_image_desc *d) {
    if (d->chunk_size == UPI_SINGLE_CHUNK) return 1;
    if (d->chunk_size == 0) return 0;
    return uint32_t((uint64_t(d->size) + d->chunk_size - 1) / d->chunk_size);
}

bool upi_chunk_span(const upi_image_desc *d, uint32_t index, uint32_t *begin, uint32_t *end, uint32_t *plain,
                    bool *stored) {
    uint32_t count = upi_desc_chunks(d);
    if (index >= count) return false;
    if (d->chunk_size == UPI_SINGLE_CHUNK) {
        *begin = 0;
        *end = d->compressed_size;
        *plain = d->size;
        *stored = false;
        return true;
    }
    if (!d->chunk_table || d->chunk_count < count) return false;
    auto rel = [d](uint32_t entry, uint32_t *out) {
        uint32_t e = entry & UPI_CHUNK_END_MASK;
        if (e < d->compressed_start || e - d->compressed_start > d->compressed_size) return false;
        *out = e - d->compressed_start;
        return true;
    };
    *begin = 0;
    if (index > 0 && !rel(d->chunk_table[index - 1], begin)) return false;
    if (index + 1 == count)
        *end = d->compressed_size;
    else if (!rel(d->chunk_table[index], end))
        return false;
    if (*end < *begin) return false;
    uint64_t from = uint64_t(index) * d->chunk_size;
    *plain = uint32_t(d->size - from < d->chunk_size ? d->size - from : d->chunk_size);
    *stored = (d->chunk_table[index] & UPI_CHUNK_STORED) != 0;
    return !*stored || *end - *begin == *plain;
}

int32_t upi_desc_check(const upi_image_desc *d) {
    uint16_t slot = d->kind & UPI_KIND_SLOT_MASK;
    if (!upi_kind_usable(d->kind)) return -1;
    if (slot == UPI_SLOT_STORED) return d->compressed_size <= d->size ? 0 : -1;
    uint32_t count = upi_desc_chunks(d);
    if (count == 0 && d->size) return -1;
    uint32_t b, e, p;
    bool st;
    for (uint32_t i = 0; i < count; i++)
        if (!upi_chunk_span(d, i, &b, &e, &p, &st)) return -1;
    return 0;
}

int32_t upi_codec_call(const upi_image_desc *d, int32_t index, const uint8_t *src, uint8_t *dst,
                       const upi_codec_ops *ops) {
    uint16_t slot = d->kind & UPI_KIND_SLOT_MASK;
    if (!upi_kind_usable(d->kind)) return -1;
    uint32_t b, e, plain;
    bool stored;
    uint32_t i = index < 0 ? 0 : uint32_t(index);
    if (index < 0 && d->chunk_size != UPI_SINGLE_CHUNK) return -1;
    if (!upi_chunk_span(d, i, &b, &e, &plain, &stored)) return -1;
    if (slot == UPI_SLOT_STORED || stored) {
        if (e - b > plain) return -1;
        if (e > b) std::memcpy(dst, src, e - b);
        return int32_t(e - b);
    }
    upi_decode_fn fn = ops->decode[slot];
    if (!fn) return -1;
    // Bit 5 frames this area only; it must not leak into the next one.
    uint8_t saved = upi_codec_framing;
    if (slot == UPI_SLOT_DEFLATE && (d->kind & UPI_KIND_ZLIB_IN)) upi_codec_framing = 1;
    int32_t got = fn(src, dst, e - b, plain, nullptr, nullptr, nullptr);
    upi_codec_framing = saved;
    return got < 0 ? -1 : got;
}

int32_t upi_codec_decode(const upi_image_desc *d, const uint8_t *src, uint8_t *dst,
                         const upi_codec_ops *ops) {
    if (upi_desc_check(d) != 0) return -1;
    if ((d->kind & UPI_KIND_SLOT_MASK) == UPI_SLOT_STORED) {
        if (d->compressed_size) std::memcpy(dst, src, d->compressed_size);
        return int32_t(d->compressed_size);
    }
    uint32_t count = upi_desc_chunks(d), total = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t b, e, plain;
        bool stored;
        upi_chunk_span(d, i, &b, &e, &plain, &stored);
        int32_t at = d->chunk_size == UPI_SINGLE_CHUNK ? -1 : int32_t(i);
        int32_t got = upi_codec_call(d, at, src + b, dst + total, ops);
        // A chunk that decodes short would shift every later one.
        if (got < 0 || uint32_t(got) != plain) return -1;
        total += uint32_t(got);
    }
    return int32_t(total);
}
