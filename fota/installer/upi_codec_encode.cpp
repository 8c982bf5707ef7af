// Encode side of the codec layer: the deflater with its tail fix-ups, the
// two-stage encoder, chunk and area encoding, and the compression-type set-up.
// Stock zlib has no engine variants, so kinds with bits 13-15 are refused
// rather than encoded differently from the images they must match.
#include <zlib.h>

#include <cstring>

#include "fota/installer/upi_codec.h"

// Turns plain bytes back into the compressed chunks of an image by running zlib's deflate behind a
// table of open, step and close functions indexed by slot. upi_set_compression fills that table,
// upi_codec_encode walks the chunks of an area, and upi_codec_encode_chunk either copies a chunk
// or drives the functions of its slot. The fix-up list, workspace and current kinds travel in the
// global upi_enc rather than as arguments, so set-up must come before the first chunk and
// encodings cannot overlap.
upi_encoder_params upi_enc;
upi_encoder_ops upi_codec_encoders;

struct upi_encoder {
    z_stream z;
    void *mark;  // arena start before the encoder, when not in the workspace
};

namespace {
// Bump allocator that zlib calls for its state. Sizes round up to a multiple of 8, so 13 bytes
// take 16 and later blocks keep the alignment of the first. A full workspace gives Z_NULL, which
// zlib reports as a failed init.
voidpf enc_take(voidpf, uInt items, uInt size) {
    uint64_t n = (uint64_t(items) * size + 7) & ~uint64_t(7);
    if (upi_enc.workspace) {
        if (n > uint64_t(upi_enc.workspace_end - upi_enc.cursor)) return Z_NULL;
        uint8_t *p = upi_enc.cursor;
        upi_enc.cursor += n;
        return p;
    }
    return n > 0xFFFFFF00u ? Z_NULL : mal_allocate(uint32_t(n));
}
// Blocks are not freed singly: the next open rewinds the workspace cursor, or close releases the
// arena back to its mark.
void enc_give(voidpf, voidpf) {}

uint32_t rd32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The slot-10 encoder has no object of its own; this stands in for one.
upi_encoder *two_stage_open(uint16_t kind) {
    // What counts is the non-null address: upi_codec_encode_chunk takes null as a failed open, and
    // the two-stage step ignores the object.
    static upi_encoder token;
    upi_enc.outer_kind = kind;
    return &token;
}
void two_stage_close(upi_encoder *) {}

// Applies the first fix-up whose L is this call's capacity. 1 applied, 0 none,
// -1 a record that cannot be written where it claims to end.
int apply_fixup(uint8_t *dst, uint32_t capacity) {
    const uint8_t *p = upi_enc.fixups;
    uint32_t left = upi_enc.fixup_len;
    while (p && left >= 6) {
        // A record is a little-endian 32-bit L, a 16-bit n, then n bytes. With L = 1000 and n = 3,
        // a call of capacity 1000 gets dst[997] to dst[999] replaced.
        uint32_t L = rd32(p), n = p[4] | p[5] << 8;
        // A record that runs past the list ends the search as if nothing had matched.
        if (n > left - 6) return 0;
        if (L == capacity) {
            if (n > L) return -1;
            std::memcpy(dst + L - n, p + 6, n);
            return 1;
        }
        p += 6 + n;
        left -= 6 + n;
    }
    return 0;
}
}  // namespace

void upi_set_encoder_fixups(const uint8_t *list, uint32_t length) {
    upi_enc.fixups = list;
    upi_enc.fixup_len = list ? length : 0;
    // Kept apart from the length because upi_two_stage_encode zeroes the length but still has to
    // bound its reads of inner kinds.
    upi_enc.fixups_end = list ? list + length : nullptr;
}

void upi_set_encoder_workspace(uint8_t *base, uint32_t size) {
    upi_enc.workspace = base;
    upi_enc.workspace_end = base ? base + size : nullptr;
    upi_enc.cursor = base;
}

upi_encoder *upi_deflater_open(uint16_t kind) {
    if (kind & UPI_KIND_VARIANTS) return nullptr;
    int level = int(upi_kind_level(kind));
    if (level > 9) return nullptr;
    // Rewinding reuses the memory of the previous encoder, so that one must be finished with
    // before another is opened.
    upi_enc.cursor = upi_enc.workspace;
    upi_enc.open_kind = kind;
    void *mark = upi_enc.workspace ? nullptr : mal_allocate(0);
    auto *e = static_cast<upi_encoder *>(enc_take(nullptr, 1, sizeof(upi_encoder)));
    if (!e) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->mark = mark;
    e->z.zalloc = enc_take;
    e->z.zfree = enc_give;
    // zlib takes negative window bits as raw deflate, while 15 adds the zlib header and checksum
    // trailer.
    int bits = (kind & UPI_KIND_ZLIB_OUT) ? 15 : -15;
    if (deflateInit2(&e->z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (mark) mal_free_start(mark);
        return nullptr;
    }
    return e;
}

int32_t upi_deflater_step(upi_encoder *e, const uint8_t *src, uint8_t *dst, uint32_t capacity,
                          uint32_t src_len, uint32_t *produced, uint32_t *consumed, bool finish) {
    z_stream &z = e->z;
    z.next_in = const_cast<uint8_t *>(src);
    z.avail_in = src_len;
    z.next_out = dst;
    z.avail_out = capacity;
    int st = Z_OK;
    // Stops as soon as either the input or the room in dst runs out.
    while (z.avail_out && z.avail_in) {
        st = deflate(&z, Z_NO_FLUSH);
        if (st < 0) return -1;
    }
    // Empty input skips the loop and still gets a complete stream here. With no room left this
    // call is skipped and st is not Z_STREAM_END, which is how upi_two_stage_encode notices a cut
    // inner stream.
    if (finish && z.avail_in == 0 && z.avail_out) st = deflate(&z, Z_FINISH);
    if (finish && upi_enc.fixup_len >= 8) {
        int f = apply_fixup(dst, capacity);
        if (f < 0) return -1;
        if (f > 0) {
            // The fix-up settles the last bytes of the full capacity, so the call reports dst as
            // filled and the input as used up, wherever deflate itself stopped.
            z.avail_out = 0;
            z.avail_in = 0;
        }
    }
    *produced = capacity - z.avail_out;
    *consumed = src_len - z.avail_in;
    return st;
}

void upi_deflater_close(upi_encoder *e) {
    if (!e) return;
    // Read out first, because e lies in the memory that the mark releases.
    void *mark = e->mark;
    deflateEnd(&e->z);
    if (mark) mal_free_start(mark);
}

int32_t upi_two_stage_encode(upi_encoder *, const uint8_t *src, uint8_t *dst, uint32_t capacity,
                             uint32_t src_len, uint32_t *produced, uint32_t *consumed, bool finish) {
    *produced = *consumed = 0;
    // One inner kind per chunk heads the list; record fix-ups stay off.
    const uint8_t *k = upi_enc.fixups;
    if (src_len < 8 || !k || k + 2 > upi_enc.fixups_end) return -1;
    uint16_t inner_kind = uint16_t(k[0] | k[1] << 8);
    // Stepping over the two bytes puts the next chunk's kind at the head, so chunks must be
    // encoded in list order unless the list is set again, as point_fixups does.
    upi_enc.fixups = k + 2;
    upi_enc.fixup_len = 0;
    void *mark = mal_allocate_from_end(0);
    // The inner stream may be larger than the final chunk, since the outer pass shrinks it again:
    // capacity 1000 gives 1500 bytes of scratch, 8 for the prefix and 1492 for the stream. The
    // check for 8 below keeps cap - 8 from wrapping.
    uint32_t cap = uint32_t(uint64_t(capacity) * 3 / 2);
    auto *scratch = static_cast<uint8_t *>(cap >= 8 ? mal_allocate_from_end(cap) : nullptr);
    int32_t st = -1;
    upi_encoder *inner = scratch ? upi_deflater_open(inner_kind) : nullptr;
    if (inner) {
        uint32_t ip = 0, ic = 0;
        int32_t is = upi_deflater_step(inner, src + 8, scratch + 8, cap - 8, src_len - 8, &ip, &ic, true);
        // Closed before the outer open, which reuses the same workspace; the result is already in
        // scratch.
        upi_deflater_close(inner);
        // The inner stream must end inside the scratch, else the chunk fails.
        if (is == Z_STREAM_END && ic == src_len - 8) {
            // The first 8 plain bytes bypass the inner pass and lead its output, so the outer pass
            // compresses both together.
            std::memcpy(scratch, src, 8);
            upi_encoder *outer = upi_deflater_open(upi_enc.outer_kind);
            if (outer) {
                st = upi_deflater_step(outer, scratch, dst, capacity, ip + 8, produced, consumed, finish);
                upi_deflater_close(outer);
                // Translates the count back to plain bytes: with src_len 4096 and ip 1200, an
                // outer pass that used all 1208 bytes reports 4096.
                if (*consumed == ip + 8) *consumed = src_len;
            }
        }
    }
    mal_set_free_finish(mark);
    return st;
}

void upi_install_stream_encoders() {
    upi_codec_encoders.open[UPI_SLOT_DEFLATE] = upi_deflater_open;
    upi_codec_encoders.step[UPI_SLOT_DEFLATE] = upi_deflater_step;
    upi_codec_encoders.close[UPI_SLOT_DEFLATE] = upi_deflater_close;
}

// Also drops the workspace and fix-up list, so both must be set again along with the compression
// type.
void upi_codec_reset() {
    upi_codec_engine = {};
    upi_codec_streams = {};
    upi_codec_encoders = {};
    upi_enc = {};
    upi_codec_framing = 0;
}

int32_t upi_codec_encode_chunk(const upi_image_desc *d, int32_t index, uint8_t *dst, const uint8_t *src,
                               uint32_t expected, uint32_t plain_len) {
    uint16_t slot = d->kind & UPI_KIND_SLOT_MASK;
    if (!upi_kind_usable(d->kind)) return -1;
    // An index of -1, used for a single-chunk area, skips the table lookup.
    bool stored = index >= 0 && d->chunk_table && uint32_t(index) < d->chunk_count &&
                  (d->chunk_table[index] & UPI_CHUNK_STORED);
    if (slot == UPI_SLOT_STORED || stored) {
        if (plain_len > expected) return -1;
        if (plain_len) std::memcpy(dst, src, plain_len);
        return int32_t(plain_len);
    }
    auto open = upi_codec_encoders.open[slot];
    auto step = upi_codec_encoders.step[slot];
    auto close = upi_codec_encoders.close[slot];
    if (!open || !step || !close) return -1;
    upi_encoder *e = open(d->kind);
    if (!e) return -1;
    uint32_t produced = 0, consumed = 0;
    int32_t st = step(e, src, dst, expected, plain_len, &produced, &consumed, true);
    close(e);
    // The result is the number of bytes written, which may be below expected; cz_make_chunk treats
    // any difference as failure.
    return st < 0 ? -1 : int32_t(produced);
}

int32_t upi_codec_encode(const upi_image_desc *d, uint8_t *dst, const uint8_t *src) {
    if (upi_desc_check(d) != 0) return -1;
    if ((d->kind & UPI_KIND_SLOT_MASK) == UPI_SLOT_STORED) {
        if (d->size) std::memcpy(dst, src, d->size);
        return int32_t(d->size);
    }
    uint32_t count = upi_desc_chunks(d), produced = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t b, e, plain;
        bool stored;
        upi_chunk_span(d, i, &b, &e, &plain, &stored);
        // Each chunk ends where the table says; what came before sets its start.
        if (e < produced) return -1;
        // If the table ends two chunks at 100 and 180 and the first encodes to 90 bytes, the
        // second starts at 90 with a capacity of 90. That capacity is also what a fix-up's L is
        // compared with.
        uint32_t expected = e - produced;
        int32_t at = d->chunk_size == UPI_SINGLE_CHUNK ? -1 : int32_t(i);
        // Widened before multiplying so that a large offset does not wrap at 32 bits.
        uint64_t from = uint64_t(i) * (d->chunk_size == UPI_SINGLE_CHUNK ? 0 : d->chunk_size);
        int32_t got = upi_codec_encode_chunk(d, at, dst + produced, src + from, expected, plain);
        if (got < 0) return -1;
        produced += uint32_t(got);
    }
    return int32_t(produced);
}

uint32_t upi_set_compression(uint32_t type, const uint8_t *write_fixups, uint32_t fixup_len) {
    upi_codec_framing = 0;
    bool two_stage = false;
    switch (type) {
        case 4:
        case 8:
        case 13:
            break;
        case 6:
        case 15:
        case 18:
            two_stage = true;
            break;
        case 7:
        case 17:
            two_stage = true;
            upi_codec_framing = 1;
            break;
        default:
            upi_trace("Delta: Unsupported compression type %d\n", int(type));
            // Returns before any table entry is touched, though the framing flag has already been
            // cleared.
            return UPI_ERR_COMPRESSION_TYPE;
    }
    upi_install_stream_encoders();
    upi_codec_engine.decode[UPI_SLOT_DEFLATE] = upi_deflate_decode;
    upi_codec_engine.largest[UPI_SLOT_DEFLATE] = UPI_LARGEST_CHUNK;
    if (two_stage) {
        upi_codec_engine.decode[UPI_SLOT_TWO_STAGE] = upi_two_stage_decode;
        upi_codec_engine.largest[UPI_SLOT_TWO_STAGE] = UPI_LARGEST_CHUNK;
        upi_codec_encoders.open[UPI_SLOT_TWO_STAGE] = two_stage_open;
        upi_codec_encoders.step[UPI_SLOT_TWO_STAGE] = upi_two_stage_encode;
        upi_codec_encoders.close[UPI_SLOT_TWO_STAGE] = two_stage_close;
    }
    // Null leaves the current list in place instead of clearing it; upi_compressed_load passes
    // null until the new image's map has been read.
    if (write_fixups) upi_set_encoder_fixups(write_fixups, fixup_len);
    if (vcmG.flags & F_VERBOSE) upi_trace("Delta: compress update type is %u\n", unsigned(type));
    return UPI_OK;
}
