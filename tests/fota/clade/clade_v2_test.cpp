// The variant-2 piece coder: codes and piece sizes, places, the index, free
// lists and trailer, refused pieces, round trips.
#include <cstring>

#include "clade_fixture.h"
#include "fota/clade/clade_v2.h"

namespace {

using namespace clade_test;

const uint32_t kSeeds[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

TEST(CladeV2Piece, CodesAndPieceSizes) {
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        uint32_t code_words;
    } cases[] = {
        // One literal (34 bits) and 15 exact matches (4 bits each): 94 bits.
        {"one value repeated", std::vector<uint32_t>(16, 0xABCDE123), 3},
        {"all zero", std::vector<uint32_t>(16, 0), 0},
        {"seeds with new low bits",
         {0x11111000, 0x22222001, 0x33333002, 0x44444403, 0x22222001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         3},  // 4 x 14 + 4 + 11 x 2 = 82 bits
        {"noise kept whole", {}, 16},
    };
    std::mt19937 rng(5);
    for (int i = 0; i < 16; i++) cases[3].words.push_back(rng());
    for (const Case &c : cases) {
        uint32_t code[16] = {}, back[16] = {};
        const uint32_t n = clade_v2_code_block(kSeeds, c.words.data(), code);
        EXPECT_EQ(c.code_words, n) << c.what;
        // 0 and 16 are not code lengths to decode: 0 means a block of zeros, which needs no piece,
        // and 16 a block stored as it is.
        if (n == 0 || n == 16) continue;
        // Pieces come in steps of 16 bytes, so 3 words, 12 bytes, become a 16-byte piece.
        const uint32_t size = (n * 4 + 15) / 16 * 16;
        EXPECT_EQ(0, clade_v2_decode_piece(kSeeds, reinterpret_cast<uint8_t *>(code), size, back)) << c.what;
        EXPECT_EQ(0, std::memcmp(back, c.words.data(), 64)) << c.what;
    }
}

TEST(CladeV2Piece, RefusedPieces) {
    uint32_t code[16] = {}, back[16];
    const std::vector<uint32_t> same(16, 0xABCDE123);
    clade_v2_code_block(kSeeds, same.data(), code);
    auto *p = reinterpret_cast<uint8_t *>(code);
    // A code must sit in the smallest piece that holds it. These 12 bytes belong in 16, so the
    // same code offered as 32 bytes is refused even though it could be read.
    EXPECT_EQ(CLADE_V2_PIECE, clade_v2_decode_piece(kSeeds, p, 32, back)) << "3 words in a 32-byte piece";
    const uint32_t zeros[4] = {};  // 16 tag-0 codes: a block of zeros
    EXPECT_EQ(CLADE_V2_PIECE,
              clade_v2_decode_piece(kSeeds, reinterpret_cast<const uint8_t *>(zeros), 16, back));
    // At 34 bits a literal, the 128 bits hold three, 102 bits, and the fourth would need 136.
    const uint32_t literals[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // runs out of bits
    EXPECT_EQ(CLADE_V2_PIECE,
              clade_v2_decode_piece(kSeeds, reinterpret_cast<const uint8_t *>(literals), 16, back));
}

TEST(CladeV2Block, IndexValuesOutsideALineOrTheAreaAreRefused) {
    std::vector<uint8_t> area(4096, 0);
    clade_v2_engine e;
    std::memcpy(e.seeds, kSeeds, sizeof kSeeds);
    uint8_t out[64];
    // A piece must stay inside one 64-byte line, and a 32-byte piece must also start at 0 or 32 of
    // it: offset 16 is refused although 16 to 48 crosses no line. The last case has a valid place,
    // but the zero bytes there are a code for an all-zero block, which is refused as a piece.
    struct Case {
        uint32_t offset, size;
        int error;
    } cases[] = {{48, 32, CLADE_V2_LINE}, {16, 32, CLADE_V2_LINE},   {48, 48, CLADE_V2_LINE},
                 {32, 64, CLADE_V2_LINE}, {4096, 16, CLADE_V2_AREA}, {64, 64, 0},
                 {48, 16, CLADE_V2_PIECE}};
    for (const Case &c : cases) {
        // An index value holds the offset in 16-byte units in its low 22 bits and the size class
        // in the two above. Offset 48 with size 32 is 3 | 1 << 22 = 0x400003.
        const uint32_t value = c.offset / 16 | (c.size / 16 - 1) << 22;
        EXPECT_EQ(c.error, clade_v2_decode_block(e, area.data(), uint32_t(area.size()), value, out))
            << c.offset << "/" << c.size;
    }
    // Filling out with ones first proves that the decoder writes the zeros itself for the zero
    // marker.
    std::memset(out, 1, sizeof out);
    EXPECT_EQ(0, clade_v2_decode_block(e, area.data(), uint32_t(area.size()), CLADE_V2_ZERO, out));
    EXPECT_EQ(std::vector<uint8_t>(64, 0), std::vector<uint8_t>(out, out + 64));
}

// An image of blocks of every kind, encoded with the tool.
bytes v2_image() {
    bytes img;
    std::mt19937 rng(11);
    // 600 blocks over five kinds give 120 of each, the count the round-trip test expects. The
    // sizes follow from the code lengths: 6 literals and 10 zeros are 6 x 34 + 10 x 2 = 224 bits,
    // 28 bytes, and 10 literals and 6 zeros are 352 bits, 44 bytes.
    for (int b = 0; b < 600; b++) {
        std::vector<uint32_t> w(16, 0);
        switch (b % 5) {
            case 0:
                break;  // zero
            case 1:
                std::fill(w.begin(), w.end(), 0x5A5A0000u + b);  // 16 bytes
                break;
            case 2:
                for (int i = 0; i < 6; i++) w[i] = rng();  // 32 bytes
                break;
            case 3:
                for (int i = 0; i < 10; i++) w[i] = rng();  // 48 bytes
                break;
            default:
                for (auto &x : w) x = rng();  // kept whole
        }
        const bytes wb = words_bytes(w);
        img.insert(img.end(), wb.begin(), wb.end());
    }
    return img;
}

TEST(CladeV2Image, RoundTripWithIndexFreeListsAndTrailer) {
    const bytes img = v2_image();
    const tool::encoded enc = tool::encode_v2(img, kSeeds, 0, 100);
    EXPECT_EQ(img, tool::decode_v2(enc.data, enc.layout));
    clade_v2_layout l;
    clade_v2_layout_parse(enc.layout.data(), l);
    EXPECT_EQ(120u, l.places[0]);
    EXPECT_EQ(120u, l.places[3]);
    const uint8_t *index = enc.data.data() + l.index_pos;
    EXPECT_EQ(0xFFFFFFu, uint32_t(index[0] | index[1] << 8 | index[2] << 16)) << "block 0 is zero";
    // Block 1, the first 16-byte piece: N16 is not above N48, so it takes the
    // spare unit of the last 48-byte line.
    const uint32_t first16 = index[3] | index[4] << 8 | index[5] << 16;
    EXPECT_EQ(0u, first16 >> 22);
    EXPECT_EQ((l.places[3] + l.places[2] - 1) * 4 + 3, first16 & 0x3FFFFF);
    // Every place is taken: each free list holds none, the trailer says so.
    const uint8_t *trailer = enc.data.data() + enc.data.size() - 64;
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(0x48 + 16 * k, clade_get32(trailer + 8 * k));
        EXPECT_EQ(0u, clade_get32(trailer + 8 * k + 4));
        EXPECT_EQ(0x100 + 4 * k, clade_get32(trailer + 32 + 8 * k));
        EXPECT_EQ(kSeeds[k], clade_get32(trailer + 36 + 8 * k));
    }
}

TEST(CladeV2Image, FreePlacesAreListedFromTheBottom) {
    std::vector<uint32_t> w(16, 0x5A5A0000u);
    bytes img = words_bytes(w);  // one 16-byte piece
    clade_v2_layout l{};
    std::memcpy(l.seeds, kSeeds, sizeof kSeeds);
    // Places are counted by size, 16, 32, 48 and 64 bytes. One 64-byte line, two 48-byte lines and
    // the 32-byte place take units 0 to 13, so the 16-byte places are the spare units 7 and 11 and
    // the extra units 14 to 41.
    const uint32_t places[4] = {30, 1, 2, 1}, entries[4] = {40, 1, 2, 1};
    std::memcpy(l.places, places, sizeof places);
    std::memcpy(l.free_entries, entries, sizeof entries);
    l.piece_len = uint32_t(clade_v2_area_size(l.places));
    l.index_pos = l.piece_len;
    l.index_len = 3;
    l.image_len = 64;
    bytes out(clade_v2_output_length(l));
    clade_v2_engine e;
    ASSERT_EQ(0, clade_v2_encode(e, l, img.data(), out.data(), out.size(), clade_heap_alloc()));
    // 29 free 16-byte places: the two spare units of the 48-byte lines, then
    // the extra units upward; two lines of the table.
    uint32_t table[32];
    std::memcpy(table, out.data() + l.index_pos + l.index_len, sizeof table);
    clade_bits b{table, 1024};
    // These are unit numbers: line48 is 4, the first unit after the 64-byte line, and extra is 14.
    const uint32_t line48 = 1 * 4, extra = (1 + 2) * 4 + 2;
    EXPECT_EQ(line48 + 3, b.peek(0, 22));
    EXPECT_EQ(line48 + 4 + 3, b.peek(22, 22));
    EXPECT_EQ(extra, b.peek(44, 22));
    EXPECT_EQ(extra + 21, b.peek(22 * 23 + 512 - 506, 22)) << "line 2 starts after 6 zero bits";
    const uint8_t *trailer = out.data() + out.size() - 64;
    // The count is split into full lines and a rest: 29 = 1 x 23 + 6, stored as 1 << 6 | 6.
    EXPECT_EQ(1u << 6 | 6, clade_get32(trailer + 4));
    EXPECT_EQ(1u, clade_get32(trailer + 12)) << "one free 32-byte place";
    // The piece took the top extra unit.
    EXPECT_EQ(extra + 27,
              uint32_t(out[l.index_pos] | out[l.index_pos + 1] << 8 | out[l.index_pos + 2] << 16));
    // With no 16-byte place the encode fails although larger places are free: a piece is not moved
    // up to a bigger size.
    l.places[0] = 0;
    EXPECT_EQ(-3, clade_v2_encode(e, l, img.data(), out.data(), out.size(), clade_heap_alloc()));
    EXPECT_EQ(CLADE_V2_MISSING, e.error);
}

TEST(CladeV2Image, ARefusedBlockFailsTheDecode) {
    const bytes img = v2_image();
    tool::encoded enc = tool::encode_v2(img, kSeeds);
    clade_v2_layout l;
    clade_v2_layout_parse(enc.layout.data(), l);
    // Block 2 (a 32-byte piece) moved to offset 48 of its line.
    uint8_t *v = enc.data.data() + l.index_pos + 6;
    const uint32_t bad = 48 / 16 | 1u << 22;
    v[0] = uint8_t(bad), v[1] = uint8_t(bad >> 8), v[2] = uint8_t(bad >> 16);
    bytes out(img.size(), 0xEE);
    clade_v2_engine e;
    EXPECT_EQ(-8, clade_v2_decode(e, l, enc.data.data() + l.piece_pos, enc.data.data() + l.index_pos,
                                  out.data(), out.size()));
    EXPECT_EQ(CLADE_V2_RANGE, e.error);
    EXPECT_EQ(CLADE_V2_LINE, e.block_error);
    EXPECT_EQ(2u, e.failed_block);
    // Block 2 is still damaged here, yet the error is the seed: a seed of 0 is refused before any
    // block is reported.
    l.seeds[1] = 0;
    clade_v2_engine e2;
    EXPECT_EQ(-4,
              clade_v2_decode(e2, l, enc.data.data(), enc.data.data() + l.index_pos, out.data(), out.size()));
    EXPECT_EQ(CLADE_V2_SEED, e2.error);
}

}  // namespace
