// The variant-2 piece coder: history codes per block, places in the piece
// area by size, the block index, the free lists and the trailer.
#include "fota/clade/clade_v2.h"

#include <cstring>

#include "fota/clade/clade_bits.h"

namespace {

// Packs an image block by block so that any 64-byte block can be decoded alone. A block becomes a
// piece of 16, 32, 48 or 64 bytes, and a 3-byte index entry holds its size class and its place in
// 16-byte units. clade_v2_encode writes the pieces, the index, lists of the places left free and a
// trailer; clade_v2_decode follows the index back. Both sides start a block's four-word history
// from the same seeds and must update it alike. This stream record is shared, so encoder runs must
// not overlap.
clade_codec_stream _stream;

uint32_t _lines(uint32_t entries) {
    // A 64-byte line holds 23 entries of 22 bits, 506 of its 512 bits; 24 entries need two lines.
    return (entries + 22) / 23;
}

// The places of one piece size, lowest first; allocation takes them from
// the top. 16-byte places: the spare units of the 48-byte lines, then the
// units past the 32-byte region.
struct Places {
    const uint32_t *n;  // N16, N32, N48, N64
    uint32_t upward(int k, uint32_t i) const {
        // The 64-byte places come first, then the 48-byte lines, the 32-byte places and the
        // remaining 16-byte ones. With n = {5, 4, 3, 2} these start at units 0, 8, 20 and 28.
        const uint32_t line48 = n[3] * 4, unit32 = (n[3] + n[2]) * 4, unit16 = unit32 + 2 * n[1];
        switch (k) {
            case 3:
                return i * 4;
            case 2:
                return line48 + i * 4;
            case 1:
                return unit32 + 2 * i;
            default: {
                const uint32_t spares = n[0] > n[2] ? n[2] : n[0];
                // A 48-byte piece leaves the fourth unit of its line empty, and small pieces use
                // those first. With n = {5, 4, 3, 2}, small places 0 to 2 are units 11, 15 and 19,
                // and place 3 is unit 28.
                return i < spares ? line48 + i * 4 + 3 : unit16 + (i - spares);
            }
        }
    }
    // Taking from the top leaves the lowest places free, so the free list is simply the first
    // entries of upward. The caller keeps used below n[k], or the index would wrap.
    uint32_t take(int k, uint32_t used) const { return upward(k, n[k] - 1 - used); }
};

void _put24(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// The block routine: codes the stream record's input block into its output.
uint32_t _block_routine(const uint32_t seeds[4], const uint8_t *block, uint8_t *piece, uint32_t number) {
    uint8_t param[12] = {};
    clade_put32(param, number);
    // Input and output are set anew for each block, which resets both positions. The record
    // borrows the buffers, so they have to outlive the coding below.
    fota_codec_set_input(block, param, CLADE_BLOCK);
    fota_codec_set_output(piece, 0, param, CLADE_BLOCK);
    uint32_t words[16], code[16] = {};
    std::memcpy(words, _stream.in, CLADE_BLOCK);
    const uint32_t n = clade_v2_code_block(seeds, words, code);
    std::memcpy(_stream.out, code, n * 4);
    _stream.out_pos = n * 4;
    // The result is the piece's length in words: 0 for a zero block, 1 to 12 for a code, 16 for
    // plain words.
    return n;
}

}  // namespace

void fota_codec_set_input(const uint8_t *buffer, const uint8_t param[12], uint32_t length) {
    std::memcpy(_stream.param, param, sizeof _stream.param);
    _stream.in = buffer;
    _stream.in_len = length;
    _stream.in_pos = 0;
}

void fota_codec_set_output(uint8_t *buffer, uintptr_t second, const uint8_t param[12], uint32_t length) {
    // The parameters share one field with the input side, so the later of the two calls decides
    // what it holds.
    std::memcpy(_stream.param, param, sizeof _stream.param);
    _stream.out = buffer;
    _stream.out_second = second;
    _stream.out_len = length;
    _stream.out_pos = 0;
}

const clade_codec_stream &fota_codec_stream() {
    return _stream;
}

// Reads the same offsets that clade_v2_layout_write fills; a change to one needs the same change
// in the other.
void clade_v2_layout_parse(const uint8_t *h, clade_v2_layout &l) {
    l.piece_pos = clade_get32(h + 0x30);
    l.piece_len = clade_get32(h + 0x34);
    l.index_pos = clade_get32(h + 0x38);
    l.index_len = clade_get32(h + 0x3C);
    l.image_len = clade_get32(h + 0x70);
    for (int k = 0; k < 4; k++) {
        l.seeds[k] = clade_get32(h + 0x74 + 4 * k);
        l.places[k] = clade_get32(h + 0x94 + 4 * k);
        l.free_entries[k] = clade_get32(h + 0xA4 + 4 * k);
    }
}

void clade_v2_layout_write(const clade_v2_layout &l, uint8_t *h) {
    std::memset(h, 0, CLADE_V2_HEADER);
    clade_put32(h + 0x30, l.piece_pos);
    clade_put32(h + 0x34, l.piece_len);
    clade_put32(h + 0x38, l.index_pos);
    clade_put32(h + 0x3C, l.index_len);
    clade_put32(h + 0x70, l.image_len);
    for (int k = 0; k < 4; k++) {
        clade_put32(h + 0x74 + 4 * k, l.seeds[k]);
        clade_put32(h + 0x94 + 4 * k, l.places[k]);
        clade_put32(h + 0xA4 + 4 * k, l.free_entries[k]);
    }
}

uint64_t clade_v2_area_size(const uint32_t n[4]) {
    const uint64_t extra = n[0] > n[2] ? n[0] - n[2] : 0;
    // A 48-byte place costs a full 64-byte line, and its spare unit pays for one 16-byte place.
    // For n = {5, 4, 3, 2} that is 2 * 16 + 4 * 32 + 5 * 64 = 480 bytes, rounded up to 4096.
    const uint64_t bytes = extra * 16 + uint64_t(n[1]) * 32 + (uint64_t(n[2]) + n[3]) * 64;
    return (bytes + 4095) / 4096 * 4096;
}

uint64_t clade_v2_output_length(const clade_v2_layout &l) {
    if (uint64_t(l.piece_pos) + l.piece_len > l.index_pos) return 0;
    // An index entry has 22 bits for the place, so the area may span at most 0x400000 units of 16
    // bytes.
    if (l.piece_len < clade_v2_area_size(l.places) || clade_v2_area_size(l.places) / 16 > 0x400000) return 0;
    if (l.image_len == 0 || l.image_len % CLADE_BLOCK ||
        uint64_t(l.image_len) / CLADE_BLOCK * 3 > l.index_len)
        return 0;
    uint64_t tables = 0;
    for (int k = 0; k < 4; k++) tables += uint64_t(_lines(l.free_entries[k])) * CLADE_BLOCK;
    // The output starts at piece_pos, so any gap between pieces and index is counted. The free
    // lists and the 64-byte trailer follow the index.
    return uint64_t(l.index_pos) - l.piece_pos + l.index_len + tables + CLADE_BLOCK;
}

uint32_t clade_v2_code_block(const uint32_t seeds[4], const uint32_t words[16], uint32_t code[16]) {
    // Sixteen words at the longest form, 34 bits, need 544 bits or 17 words, so the code cannot
    // outgrow this buffer before its size is judged.
    uint32_t buf[18] = {}, h[4];
    std::memcpy(h, seeds, sizeof h);
    uint32_t ins = 3, zero = 0;
    clade_bits out{buf, 18 * 32};
    for (int i = 0; i < 16; i++) {
        const uint32_t w = words[i];
        if (w == 0) {
            // A zero word costs 2 bits and leaves the history as it is.
            out.put(0, 2);
            zero++;
            continue;
        }
        bool hit = false;
        for (uint32_t t = 0; t < 4 && !hit; t++) {
            // The search runs from the newest entry back and stops at the first hit, so a match of
            // the upper 22 bits in a newer slot wins over an exact match in an older one.
            const uint32_t s = (ins - t) & 3;
            if (h[s] == w) {
                out.put(1, 2);
                out.put(s, 2);
                hit = true;
            } else if (h[s] >> 10 == w >> 10) {
                out.put(2, 2);
                out.put(s, 2);
                out.put(w & 0x3FF, 10);
                // The slot takes the new word in place and ins stays put. With 0x12345400 in the
                // slot, the word 0x12345678 matches and stores just its low bits, 0x278.
                h[s] = w;
                hit = true;
            }
        }
        if (!hit) {
            out.put(3, 2);
            out.put(w, 32);
            ins = (ins + 1) & 3;
            // A word without a match replaces the oldest inserted slot, and the decoder has to
            // advance in the same way.
            h[ins] = w;
        }
    }
    if (zero == 16) return 0;
    const uint32_t n = (out.pos + 31) / 32;
    // A code over 48 bytes would need a 64-byte place anyway, so the plain words are stored and
    // can be copied out without decoding.
    if (n > 12) {
        std::memcpy(code, words, CLADE_BLOCK);
        return 16;
    }
    std::memcpy(code, buf, n * 4);
    return n;
}

int clade_v2_decode_piece(const uint32_t seeds[4], const uint8_t *piece, uint32_t size, uint32_t words[16]) {
    uint32_t buf[12] = {}, h[4];
    // The buffer holds 48 bytes, the largest coded piece; clade_v2_decode_block copies 64-byte
    // pieces itself and passes 16, 32 or 48 here.
    std::memcpy(buf, piece, size);
    std::memcpy(h, seeds, sizeof h);
    clade_bits in{buf, size * 8};
    uint32_t ins = 3, any = 0;
    for (int i = 0; i < 16; i++) {
        uint32_t tag = 0, s = 0, v = 0;
        if (!in.get(2, tag)) return CLADE_V2_PIECE;
        if (tag == 3) {
            if (!in.get(32, v)) return CLADE_V2_PIECE;
            ins = (ins + 1) & 3;
            h[ins] = v;
        } else if (tag) {
            if (!in.get(2, s)) return CLADE_V2_PIECE;
            v = h[s];
            if (tag == 2) {
                uint32_t low = 0;
                if (!in.get(10, low)) return CLADE_V2_PIECE;
                v = (v & ~0x3FFu) | low;
                // The merged word goes back into its slot just as in the encoder; without this,
                // later references to the slot would give wrong words.
                h[s] = v;
            }
        }
        words[i] = v;
        any |= v;
    }
    const uint32_t used = (in.pos + 31) / 32;
    // The words used have to suit the piece size: 4 to 8 for a 32-byte piece. An all-zero result
    // is refused too, because the encoder gives such blocks no piece.
    if (used < (size - 16) / 4 || used > size / 4 || any == 0) return CLADE_V2_PIECE;
    return 0;
}

int clade_v2_decode_block(clade_v2_engine &e, const uint8_t *pieces, uint32_t piece_len, uint32_t value,
                          uint8_t out[64]) {
    if (value == CLADE_V2_ZERO) {
        std::memset(out, 0, CLADE_BLOCK);
        return 0;
    }
    // The top two bits give the size and the rest the place: 0x40000A means 32 bytes at unit 10,
    // byte offset 160.
    const uint32_t size = 16 * ((value >> 22) + 1), offset = (value & 0x3FFFFF) * 16;
    // A 48-byte piece has to start a 64-byte line, while the other sizes are aligned to
    // themselves.
    const uint32_t align = size == 48 ? 64 : size;
    int rc = 0;
    uint32_t words[16];
    if (offset % align || offset / 64 != (offset + size - 1) / 64)
        rc = CLADE_V2_LINE;
    else if (uint64_t(offset) + size > piece_len)
        rc = CLADE_V2_AREA;
    else if (size == CLADE_BLOCK)
        std::memcpy(out, pieces + offset, CLADE_BLOCK);
    else if ((rc = clade_v2_decode_piece(e.seeds, pieces + offset, size, words)) == 0)
        std::memcpy(out, words, CLADE_BLOCK);
    // The engine keeps the reason after a failure, and out is left unwritten in that case.
    if (rc) e.error = rc;
    return rc;
}

int clade_v2_encode(clade_v2_engine &e, const clade_v2_layout &l, const uint8_t *image, uint8_t *out,
                    uint64_t out_cap, const clade_alloc &a) {
    for (int k = 0; k < 4; k++) {
        e.seeds[k] = l.seeds[k];
        if (!l.seeds[k]) e.error = CLADE_V2_SEED;
        if (!l.places[k] || !l.free_entries[k]) e.error = CLADE_V2_MISSING;
    }
    const uint64_t length = clade_v2_output_length(l);
    if (!image || !out || length == 0) e.error = CLADE_V2_MISSING;
    // The error is not cleared at entry, so an engine that has failed before is refused here as
    // well.
    if (e.error) return -3;
    if (length > out_cap) return -5;
    auto *work = static_cast<uint8_t *>(a.alloc(a.ctx, CLADE_V2_WORK));
    if (!work) return -4;
    std::memset(out, 0, size_t(length));
    uint8_t *index = out + (l.index_pos - l.piece_pos);
    // Zero blocks are skipped in the loop below, and the three FF bytes that remain are their
    // index entry.
    std::memset(index, 0xFF, l.index_len);
    const Places places{l.places};
    uint32_t used[4] = {};
    int rc = 0;
    const uint32_t blocks = l.image_len / CLADE_BLOCK;
    for (uint32_t i = 0; i < blocks && rc == 0; i++) {
        const uint32_t at = i * CLADE_BLOCK % CLADE_V2_WORK;
        if (at == 0) {
            std::memset(work, 0, CLADE_V2_WORK);
            const uint32_t rest = l.image_len - i * CLADE_BLOCK;
            std::memcpy(work, image + uint64_t(i) * CLADE_BLOCK, rest < CLADE_V2_WORK ? rest : CLADE_V2_WORK);
        }
        uint8_t piece[64];
        const uint32_t n = _block_routine(e.seeds, work + at, piece, i);
        if (n == 0) continue;
        // Rounds the code up to the next size: 5 words are 20 bytes and go to class 1, the 32-byte
        // places.
        const int k = n == 16 ? 3 : int((n * 4 + 15) / 16 - 1);
        // A full class ends the run; the piece is not moved to a larger one. Leaving by break lets
        // the work buffer be released below.
        if (used[k] == l.places[k]) {
            e.error = CLADE_V2_FULL;
            rc = -3;
            break;
        }
        const uint32_t place = places.take(k, used[k]++);
        // Just the code's bytes are copied, and the cleared output supplies the padding: 20 bytes
        // of code leave 12 zero bytes in a 32-byte place.
        std::memcpy(out + uint64_t(place) * 16, piece, n * 4);
        _put24(index + 3 * i, place | uint32_t(k) << 22);
    }
    a.release(a.ctx, work);
    if (rc) return rc;
    uint8_t *table = index + l.index_len, *trailer = out + length - CLADE_BLOCK;
    for (int k = 0; k < 4; k++) {
        const uint32_t free = l.places[k] - used[k], lines = _lines(l.free_entries[k]);
        // The list must have room for the places still free, counted in whole lines: free_entries
        // of 24 gives two lines and so 46 entries.
        if (free > lines * 23) {
            e.error = CLADE_V2_FULL;
            return -3;
        }
        for (uint32_t i = 0; i < free; i++) {
            uint32_t words[16];
            std::memcpy(words, table + (i / 23) * CLADE_BLOCK, CLADE_BLOCK);
            // Entry i sits in line i / 23 at bit (i % 23) * 22, so no entry crosses a line. The
            // line goes through aligned words and back, which keeps the entries already in it.
            clade_bits b{words, 512, (i % 23) * 22};
            b.put(places.upward(k, i), 22);
            std::memcpy(table + (i / 23) * CLADE_BLOCK, words, CLADE_BLOCK);
        }
        // The next list starts after the full reserved length, however few entries were written.
        table += uint64_t(lines) * CLADE_BLOCK;
        clade_put32(trailer + 8 * k, 0x48 + 16 * k);
        // The free count is split into full lines and a rest: 50 becomes 2 << 6 | 4, or 0x84.
        clade_put32(trailer + 8 * k + 4, (free / 23) << 6 | free % 23);
        clade_put32(trailer + 32 + 8 * k, 0x100 + 4 * k);
        clade_put32(trailer + 36 + 8 * k, l.seeds[k]);
    }
    return 0;
}

int clade_v2_decode(clade_v2_engine &e, const clade_v2_layout &l, const uint8_t *pieces, const uint8_t *index,
                    uint8_t *out, uint64_t out_cap) {
    for (int k = 0; k < 4; k++) {
        e.seeds[k] = l.seeds[k];
        if (!l.seeds[k]) e.error = CLADE_V2_SEED;
    }
    // As in the encoder, an error left from an earlier run also stops this one.
    if (e.error) return -4;
    if (l.image_len == 0 || l.image_len % CLADE_BLOCK) {
        e.error = CLADE_V2_NO_IMAGE;
        return CLADE_D_LAYOUT;
    }
    // The index needs 3 bytes per block, and both limits are tested here so that the loop can run
    // without further bounds checks on index and out.
    if (uint64_t(l.image_len) / CLADE_BLOCK * 3 > l.index_len || l.image_len > out_cap) {
        e.error = CLADE_V2_END;
        return CLADE_D_LAYOUT;
    }
    const uint32_t blocks = l.image_len / CLADE_BLOCK;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint32_t value =
            uint32_t(index[3 * i]) | uint32_t(index[3 * i + 1]) << 8 | uint32_t(index[3 * i + 2]) << 16;
        const int rc = clade_v2_decode_block(e, pieces, l.piece_len, value, out + uint64_t(i) * CLADE_BLOCK);
        if (rc) {
            // A refused block fails the decode; it is never kept as zeros.
            e.block_error = rc;
            e.failed_block = i;
            e.error = CLADE_V2_RANGE;
            return -8;
        }
    }
    return 0;
}
