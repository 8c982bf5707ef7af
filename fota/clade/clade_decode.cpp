// The image decoder of variants 1 and 4: a first pass over the block stream
// gives the first stream from the A and B blocks, a second pass gives the
// second stream from their tails and the overflow region.
#include <cstring>

#include "fota/clade/clade_bits.h"
#include "fota/clade/clade_codec.h"

namespace {

// Rebuilds an image as three parts in a row: the uncompressed bytes, the first stream and the
// second stream. clade_decode checks the layout, copies the dictionaries out of the uncompressed
// part, then walks the block stream twice through a small window. The first walk turns each
// 64-byte block into 64 bytes of the first stream; the second takes a pair of blocks at a time and
// joins the bits in their tails with overflow bits to get one block of the second stream. Owned
// releases the buffers on every return path.
constexpr uint32_t _work = 8192;

struct Context {
    const clade_layout &l;
    const uint32_t *dict;
    const uint8_t *raw = nullptr;
    const uint8_t *overflow = nullptr;
};

bool _block(const Context &c, const uint8_t *bytes, uint32_t words[16]) {
    uint32_t blk[16];
    std::memcpy(blk, bytes, CLADE_BLOCK);
    clade_bits b{blk, 495, 1};
    if (!b.bit(0)) {
        // The code sits in bits 1..494; step past the flag.
        uint32_t code[16] = {};
        clade_bits src{blk, 495, 1}, dst{code, 512};
        clade_copy_bits(src, dst, 494, 512);
        // The block does not store the length of its code, so all 494 bits are handed over,
        // including any C bits that the tail put in the upper part.
        return clade_decode_words(c.dict, code, 494, words);
    }
    const uint32_t number = b.peek(1, 12);
    // The number comes from flash and indexes the raw words, so it is held to the region: a
    // raw_len of 40 allows numbers 0 to 9.
    if (uint64_t(number + 1) * 4 > c.l.raw_len) return false;
    for (uint32_t i = 0; i < 15; i++) words[i] = b.peek(13 + 32 * i, 32);
    words[15] = clade_get32(c.raw + 4 * number);
    return true;
}

// Reads the tail of a block from bit 511 down: the 5-bit field, the 12-bit
// field, then the C bits it carries, appended to `to`.
void _tail(const uint8_t *bytes, uint32_t &v, uint32_t &f, clade_bits &to) {
    uint32_t blk[16];
    std::memcpy(blk, bytes, CLADE_BLOCK);
    const clade_bits b{blk, 512};
    v = f = 0;
    for (uint32_t t = 0; t < 5; t++) v |= uint32_t(b.bit(511 - t)) << t;
    for (uint32_t t = 0; t < 12; t++) f |= uint32_t(b.bit(506 - t)) << t;
    // The 5-bit field gives the tail's size in bytes less one, and 17 of those bits are the two
    // fields. A value of 2 means 24 bits, so 7 C bits; 0 and 1 leave no room for any; 31 gives the
    // most, 239.
    const uint32_t n = (v + 1) * 8 > 17 ? (v + 1) * 8 - 17 : 0;
    for (uint32_t t = 0; t < n; t++) to.put(b.bit(494 - t), 1);
}

bool _c_block(const Context &c, const uint8_t *step, uint32_t words[16]) {
    uint32_t code[32] = {};
    clade_bits cc{code, 1024};
    uint32_t va = 0, fa = 0, vb = 0, fb = 0;
    _tail(step, va, fa, cc);
    _tail(step + CLADE_BLOCK, vb, fb, cc);
    // The A tail holds the low 12 bits of the byte offset and the B tail the high 12. The encoder
    // leaves both fields all ones when nothing overflowed.
    const uint32_t in_tails = cc.pos, offset = fa | fb << 12;
    if (offset != CLADE_NO_OVERFLOW) {
        const uint64_t bytes = uint64_t(c.l.ov1_len) + c.l.ov2_len;
        if (offset >= bytes) return false;
        const uint64_t start = uint64_t(offset) * 8;
        const uint64_t slot = offset / 64 < c.l.ov1_len / 64 ? 512 : 256;
        // The number of overflow bits is not stored, so reading runs to the end of the slot or to
        // the block's limit. Offset 100 in the first area starts at bit 800 and its slot ends at
        // 1024, which offers 224 bits; with 300 bits already from the tails, the limit of 511 cuts
        // that to 211.
        uint64_t end = (start / slot + 1) * slot;
        if (end > bytes * 8) end = bytes * 8;
        const uint32_t limit = in_tails ? 511 : 512;
        uint64_t n = end - start;
        if (n > limit - in_tails) n = limit - in_tails;
        const uint8_t *src = c.overflow + offset;
        for (uint64_t k = 0; k < n; k += 8) cc.put(src[k / 8], n - k < 8 ? uint32_t(n - k) : 8);
    }
    if (va || vb) return clade_decode_words(c.dict, code, cc.pos, words);
    // Two zero size fields mark a C block stored as plain words. It needs the full 512 bits, so it
    // has to start a 512-bit slot of the first area; a shorter run is refused.
    if (cc.pos < 512) return false;
    std::memcpy(words, code, CLADE_BLOCK);
    return true;
}

struct Owned {
    const clade_alloc &a;
    void *p[5] = {};
    ~Owned() {
        for (void *q : p)
            if (q) a.release(a.ctx, q);
    }
    // A zero length still asks for one byte, so that a null result means failure and not an empty
    // region. A slot must be empty here, because its old pointer is overwritten.
    uint8_t *take(int i, size_t n) {
        p[i] = a.alloc(a.ctx, n ? n : 1);
        return static_cast<uint8_t *>(p[i]);
    }
    void drop(int i) {
        if (p[i]) a.release(a.ctx, p[i]);
        p[i] = nullptr;
    }
};

bool _inside(uint64_t pos, uint64_t len, uint64_t size) {
    return pos <= size && len <= size - pos;
}

// A step of two blocks yields at most one C block, hence half the stream length for second_len.
// The overflow areas stay below CLADE_NO_OVERFLOW so that no real offset can equal the mark.
bool _fits(const clade_layout &l, uint64_t psize, uint64_t out_cap) {
    return l.stream_len % CLADE_STEP == 0 && l.first_len <= l.stream_len &&
           l.second_len <= l.stream_len / 2 && l.unc_len >= CLADE_DICT_BYTES &&
           _inside(l.stream_pos, l.stream_len, psize) && _inside(l.ov1_pos, l.ov1_len, psize) &&
           _inside(l.ov2_pos, l.ov2_len, psize) && _inside(l.raw_pos, l.raw_len, psize) &&
           _inside(l.unc_pos, l.unc_len, psize) &&
           uint64_t(l.unc_len) + l.first_len + l.second_len <= out_cap &&
           uint64_t(l.ov1_len) + l.ov2_len < CLADE_NO_OVERFLOW;
}

}  // namespace

int clade_decode(const clade_layout &l, clade_read_fn read, void *ctx, uint64_t psize, uint8_t *out,
                 uint64_t out_cap, const clade_alloc &a) {
    if (!out) return -1;
    if (!_fits(l, psize, out_cap)) return CLADE_D_LAYOUT;
    if (!read(ctx, l.unc_pos, out, l.unc_len)) return -4;
    Owned own{a};
    // The dictionaries are the first words of the uncompressed part.
    auto *dict = reinterpret_cast<uint32_t *>(own.take(4, CLADE_DICT_BYTES));
    if (!dict) return -5;
    // The copy gives the dictionary words proper alignment, which out need not have.
    std::memcpy(dict, out, CLADE_DICT_BYTES);
    uint8_t *raw = own.take(0, l.raw_len);
    if (!raw) return -5;
    if (!read(ctx, l.raw_pos, raw, l.raw_len)) return -6;
    uint8_t *w1 = own.take(1, _work), *w2 = nullptr;
    if (!w1) return -7;
    if (!(w2 = own.take(2, _work))) return -8;
    Context c{l, dict, raw};
    uint8_t *first = out + l.unc_len;
    uint32_t words[16];
    for (uint32_t done = 0; done < l.first_len;) {
        const uint32_t n = (l.first_len - done < _work ? l.first_len - done : _work) + CLADE_BLOCK - 1;
        // Rounds up to whole blocks: with 100 bytes left, n is 163 and 128 bytes are read. The
        // last block is decoded in full and take cuts the output.
        const uint32_t get = n / CLADE_BLOCK * CLADE_BLOCK;
        std::memset(w1, 0, _work);
        std::memset(w2, 0, _work);
        if (!read(ctx, uint64_t(l.stream_pos) + done, w1, get)) return -9;
        for (uint32_t at = 0; at < get && done < l.first_len; at += CLADE_BLOCK) {
            if (!_block(c, w1 + at, words)) return CLADE_D_CORRUPT;
            const uint32_t take = l.first_len - done < CLADE_BLOCK ? l.first_len - done : CLADE_BLOCK;
            std::memcpy(first + done, words, take);
            done += take;
        }
    }
    // The raw words serve the first walk alone, so their memory goes back before the overflow area
    // is taken.
    own.drop(0);
    uint8_t *overflow = own.take(3, uint64_t(l.ov1_len) + l.ov2_len);
    if (!overflow) return -10;
    if (!read(ctx, l.ov1_pos, overflow, l.ov1_len)) return -11;
    if (!read(ctx, l.ov2_pos, overflow + l.ov1_len, l.ov2_len)) return -12;
    c.overflow = overflow;
    uint8_t *second = first + l.first_len;
    uint32_t done = 0;
    // The steps cannot run out before second_len is reached, because _fits has bounded it by half
    // of stream_len.
    for (uint32_t pos = 0; pos < l.stream_len && done < l.second_len;) {
        const uint32_t get = l.stream_len - pos < _work ? l.stream_len - pos : _work;
        if (!read(ctx, uint64_t(l.stream_pos) + pos, w1, get)) return -13;
        for (uint32_t at = 0; at + CLADE_STEP <= get && done < l.second_len; at += CLADE_STEP) {
            if (!_c_block(c, w1 + at, words)) return CLADE_D_CORRUPT;
            const uint32_t take = l.second_len - done < CLADE_BLOCK ? l.second_len - done : CLADE_BLOCK;
            std::memcpy(second + done, words, take);
            done += take;
        }
        pos += get;
    }
    return 0;
}
