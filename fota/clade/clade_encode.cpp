// The block coder of variants 1 and 4: A and B blocks with their tails, the C
// blocks spread over the tails and the overflow area, then the placement of
// the overflow bits and the raw-word region.
#include <cstring>
#include <initializer_list>

#include "fota/clade/clade_bits.h"
#include "fota/clade/clade_codec.h"

namespace {

// Packs two streams into one run of 64-byte blocks. For each step, _step codes two blocks of the
// first stream, then spreads one coded block of the second stream over the room left at their tops
// and collects what does not fit in a side area. Where those bits end up is settled after the last
// step: clade_place puts them into the output, and the resulting offsets are then patched into the
// tails. The output starts at stream_pos, so other positions are taken relative to it. Both
// windows span 128 steps and are refilled together.
constexpr uint32_t _work1 = 16384, _work2 = 8192;
constexpr uint32_t _raw_limit = 4096;  // the raw-block number has 12 bits

struct Encoder {
    const clade_layout &l;
    const clade_tables &t;
    uint8_t *out;
    uint32_t raw_count = 0;
    uint8_t *area = nullptr;  // overflow bits, byte-aligned per descriptor
    uint32_t area_cap = 0, area_used = 0;

    // Writes an A or B block's own region; returns its used bits, or -1 when
    // the raw-word region is full.
    int block(const uint32_t w[16], uint32_t blk[16]) {
        uint32_t code[32] = {};
        const uint32_t bits = clade_code_block(t, w, code);
        clade_bits b{blk, 512};
        if (bits < 494) {
            b.put(0, 1);
            clade_bits c{code, 1024};
            clade_copy_bits(c, b, bits, 493);
            return int(b.pos);
        }
        // The count is tested before anything is written, against both the 12-bit number and the
        // room in the layout.
        if (raw_count >= _raw_limit || uint64_t(raw_count + 1) * 4 > l.raw_len) return -1;
        // The last raw word lives in the raw-word region at the block's number.
        clade_put32(out + (l.raw_pos - l.stream_pos) + 4 * raw_count, w[15]);
        b.put(1, 1);
        // The number stored here is the one that placed the word above, so the count goes up only
        // now.
        b.put(raw_count++, 12);
        clade_bits c{const_cast<uint32_t *>(w), 512};
        // The flag, the number and 15 words take 1 + 12 + 480 = 493 bits; the sixteenth word is
        // the one already put in the raw-word region.
        clade_copy_bits(c, b, 512, 493);
        return int(b.pos);
    }
};

uint32_t _free(int used) {
    // Room is counted in whole bytes above the used bits: 300 used bits fill 38 bytes and leave
    // 208 bits. The cap of 256 keeps free / 8 - 1 within the 5-bit field, whose top value is 31.
    const uint32_t f = 512 - 8 * ((uint32_t(used) + 7) / 8);
    return f > 256 ? 256 : f;
}

// Builds a tail (5-bit field, 12 ones, `take` bits of c from its position)
// and stores it bit-reversed over the top of the block.
void _tail(uint32_t blk[16], uint32_t v, clade_bits &c, uint32_t take) {
    uint32_t t[16] = {};
    clade_bits tail{t, 512};
    tail.put(v, 5);
    tail.put(0xFFF, 12);
    clade_copy_bits(c, tail, take, 512);
    // The tail grows down from bit 511, so the decoder can find its size field without knowing
    // where the block's own code ends.
    for (uint32_t k = 0; k < tail.pos; k++) clade_set_bit(blk, 511 - k, tail.bit(k));
}

void _refill(uint8_t *work, uint32_t cap, const uint8_t *stream, uint64_t at, uint64_t len) {
    // Zeros behind the end of the stream pad its last short block; a window wholly past the end
    // stays zero.
    std::memset(work, 0, cap);
    if (at < len) std::memcpy(work, stream + at, size_t(len - at < cap ? len - at : cap));
}

void _set_field(uint8_t *block, uint32_t v) {
    uint32_t w = clade_get32(block + 60);
    // The last word holds bits 480 to 511, so shift 15 addresses block bits 495 to 506. The value
    // is reversed because tails are read downward: its bit 0 belongs at bit 506.
    w = (w & ~(0xFFFu << 15)) | clade_reverse12(v & 0xFFF) << 15;
    clade_put32(block + 60, w);
}

struct Buffers {
    const clade_alloc &a;
    uint8_t *work1 = nullptr, *work2 = nullptr;
    clade_tables *tables = nullptr;
    clade_descriptor *desc = nullptr;
    uint8_t *area = nullptr;
    // The destructor covers the early returns of clade_encode, whichever buffers exist by then.
    ~Buffers() {
        clade_tables_free(tables, a);
        for (void *p : {static_cast<void *>(work1), static_cast<void *>(work2), static_cast<void *>(desc),
                        static_cast<void *>(area)})
            if (p) a.release(a.ctx, p);
    }
};

// One step: A and B from the first stream, C from the second when it has
// bytes left. Returns 0 or the encoder's error.
int _step(Encoder &e, uint32_t j, const uint8_t *w1, const uint8_t *w2, clade_descriptor *desc,
          uint32_t &count) {
    const clade_layout &l = e.l;
    const uint64_t first_at = uint64_t(j) * CLADE_STEP;
    uint32_t a[16] = {}, b[16] = {};
    int used_a = 0, used_b = 0;
    uint32_t words[16];
    // Past the end of the first stream a block stays zero with 0 used bits, which leaves the full
    // 256 bits of tail room for C.
    if (first_at < l.first_len) {
        std::memcpy(words, w1 + first_at % _work1, CLADE_BLOCK);
        if ((used_a = e.block(words, a)) < 0) return CLADE_E_RAW_FULL;
    }
    if (l.first_len > first_at + CLADE_BLOCK) {
        std::memcpy(words, w1 + (first_at + CLADE_BLOCK) % _work1, CLADE_BLOCK);
        if ((used_b = e.block(words, b)) < 0) return CLADE_E_RAW_FULL;
    }
    const uint64_t second_at = uint64_t(j) * CLADE_BLOCK;
    if (second_at < l.second_len) {
        std::memcpy(words, w2 + second_at % _work2, CLADE_BLOCK);
        uint32_t code[32] = {};
        uint32_t len = clade_code_block(e.t, words, code);
        const uint32_t free_a = _free(used_a), free_b = _free(used_b);
        // A C block is kept coded only when block A has room for the two fields. Otherwise its 512
        // plain bits go to the overflow area whole, and both size fields are 0 to tell the decoder
        // so.
        const bool coded = len < 512 && free_a >= 17;
        if (!coded) {
            std::memset(code, 0, sizeof code);
            std::memcpy(code, words, CLADE_BLOCK);
            len = 512;
        }
        const bool use_a = coded, use_b = coded && free_b >= 17;
        clade_bits c{code, 1024};
        _tail(a, use_a ? free_a / 8 - 1 : 0, c, use_a ? (free_a - 17 < len ? free_a - 17 : len) : 0);
        // The decoder takes free_a - 17 bits from A even when the code is shorter, so B's share
        // has to start at exactly that position. With free_a at 208, B starts at code bit 191.
        c.pos = use_a ? free_a - 17 : 0;
        _tail(b, use_b ? free_b / 8 - 1 : 0, c, use_b ? free_b - 17 : 0);
        const uint32_t in_tails = (use_a ? free_a - 17 : 0) + (use_b ? free_b - 17 : 0);
        clade_descriptor &d = desc[count];
        d = {count, CLADE_NO_OVERFLOW, 0, 0};
        if (len > in_tails) {
            // With a code of 450 bits and 300 in the tails, 150 bits remain and take 19 bytes of
            // the area.
            d.bits = len - in_tails;
            const uint32_t n = (d.bits + 7) / 8;
            if (e.area_used + n > e.area_cap) return CLADE_E_OVERFLOW;
            d.address = e.area_used;
            uint32_t tmp[16] = {};
            clade_bits src{code, 1024, in_tails}, dst{tmp, 512};
            clade_copy_bits(src, dst, d.bits, 512);
            std::memcpy(e.area + e.area_used, tmp, n);
            e.area_used += n;
        }
        // Second-stream blocks fill the steps from 0 without a gap, so count equals j here and the
        // descriptor's number also names the step to patch later.
        count++;
    }
    std::memcpy(e.out + first_at, a, CLADE_BLOCK);
    std::memcpy(e.out + first_at + CLADE_BLOCK, b, CLADE_BLOCK);
    return 0;
}

}  // namespace

int clade_encode(const clade_layout *lp, const uint8_t *uncompressed, const uint8_t *first,
                 const uint8_t *second, uint8_t *out, uint64_t out_cap, const clade_alloc &a,
                 clade_encode_stats *stats) {
    if (!out) return CLADE_E_OUTPUT;
    if (!lp) return CLADE_E_LAYOUT;
    const clade_layout &l = *lp;
    const uint64_t length = clade_output_length(l);
    if (length == 0 || length > out_cap || !uncompressed || (l.first_len && !first) ||
        (l.second_len && !second))
        return CLADE_E_BAD_LAYOUT;
    Buffers buf{a};
    if (!(buf.work1 = static_cast<uint8_t *>(a.alloc(a.ctx, _work1)))) return CLADE_E_WORK1;
    if (!(buf.work2 = static_cast<uint8_t *>(a.alloc(a.ctx, _work2)))) return CLADE_E_WORK2;
    // Unused tails, padding and empty regions rely on this clearing, since later writes do not
    // cover the whole output.
    std::memset(out, 0, size_t(length));
    std::memcpy(out + (l.unc_pos - l.stream_pos), uncompressed, l.unc_len);
    const uint32_t steps = l.stream_len / CLADE_STEP, region = l.ov1_len + l.ov2_len;
    buf.tables = clade_tables_build(uncompressed, a);
    // A step adds at most one descriptor, so one per step is enough; the 1 avoids a request for
    // zero bytes.
    buf.desc =
        static_cast<clade_descriptor *>(a.alloc(a.ctx, (steps ? steps : 1) * sizeof(clade_descriptor)));
    buf.area = static_cast<uint8_t *>(a.alloc(a.ctx, region + 32));
    // The three results are tested together, and Buffers gives back those that succeeded.
    if (!buf.tables || !buf.desc || !buf.area) return CLADE_E_MEMORY;
    std::memset(buf.area, 0, region + 32);
    Encoder e{l, *buf.tables, out};
    e.area = buf.area;
    e.area_cap = region + 32;
    uint32_t count = 0;
    for (uint32_t j = 0; j < steps; j++) {
        if (uint64_t(j) * CLADE_STEP % _work1 == 0)
            _refill(buf.work1, _work1, first, uint64_t(j) * CLADE_STEP, l.first_len);
        if (uint64_t(j) * CLADE_BLOCK % _work2 == 0)
            _refill(buf.work2, _work2, second, uint64_t(j) * CLADE_BLOCK, l.second_len);
        if (const int rc = _step(e, j, buf.work1, buf.work2, buf.desc, count)) return rc;
    }
    clade_place_stats placed;
    // Placement has to wait for all steps, because it works on the complete set of descriptors and
    // collected bits.
    if (!clade_place(buf.desc, count, buf.area, out + (l.ov1_pos - l.stream_pos), region, l.ov1_len, a,
                     &placed))
        return CLADE_E_OVERFLOW;
    if (stats) *stats = {e.raw_count, placed};
    for (uint32_t i = 0; i < count; i++) {
        const clade_descriptor &d = buf.desc[i];
        // Without overflow bits the ones written by _tail stay in place as the mark.
        if (d.offset == CLADE_NO_OVERFLOW) continue;
        uint8_t *block_a = out + uint64_t(d.number) * CLADE_STEP;
        // A takes the low 12 bits of the offset and B the high 12, the order in which _c_block
        // joins them.
        _set_field(block_a, d.offset);
        _set_field(block_a + CLADE_BLOCK, d.offset >> 12);
    }
    return 0;
}
