// The dictionary coder of variants 1 and 4: split and join, code lengths,
// coded and raw blocks, C blocks in tails and overflow, the placement.
#include <cstring>

#include "clade_fixture.h"

namespace {

using namespace clade_test;

// The cases pin where each dictionary's data bits lie. For dictionary 0 they are word bits 1 and
// 15, so a key keeps 30 bits and word bit 31 lands in key bit 29. Dictionary 1 has 9 data bits
// with word bit 16 the highest, and dictionary 2 has 15.
TEST(CladeSplit, DataBitsAreTheListedPositionsAndJoinRestoresTheWord) {
    struct Case {
        uint32_t word;
        int d;
        uint32_t key, data;
    } cases[] = {
        {1u << 15 | 1u << 1, 0, 0, 0b11},   // data bit i = word bit at the i-th position
        {1u << 15, 0, 0, 0b10},             // the last position is the data's top bit
        {0x80000000u, 0, 0x20000000u, 0},   // key bits above move down by two
        {1u << 3, 1, 1u << 1, 0},           // bits 1 and 2 removed below bit 3
        {1u << 16, 1, 0, 1u << 8},          //
        {0xFFFFFFFFu, 2, 0x1FFFF, 0x7FFF},  // 15 data bits, 17 key bits
        {1u << 3 | 1u << 21, 2, 1u << 0 | 1u << 6, 0},
    };
    for (const Case &c : cases) {
        uint32_t key = 0, data = 0;
        clade_split(c.word, c.d, key, data);
        EXPECT_EQ(c.key, key) << std::hex << c.word << " d" << c.d;
        EXPECT_EQ(c.data, data) << std::hex << c.word << " d" << c.d;
        EXPECT_EQ(c.word, clade_join(key, data, c.d));
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; i++) {
        const uint32_t w = rng();
        const int d = i % 3;
        uint32_t key = 0, data = 0;
        clade_split(w, d, key, data);
        // The key must be packed into the low bits with nothing above them, and the join alone
        // would not show a stray high bit. The 64-bit compare keeps the limit representable
        // whatever the count.
        ASSERT_LT(uint64_t(key), 1ull << (32 - clade_dict(d).count));
        ASSERT_EQ(w, clade_join(key, data, d)) << std::hex << w;
    }
}

class CladeCoder : public ::testing::Test {
   protected:
    Dicts dicts;
    clade_tables *tables = nullptr;
    // The tables are built from a byte copy of the dictionaries, so a test must make its last
    // change to dicts before calling this. Decoding in code() reads dicts.w itself, and a later
    // change would let the two disagree.
    void build() { tables = clade_tables_build(dicts.data().data(), clade_heap_alloc()); }
    void TearDown() override { clade_tables_free(tables, clade_heap_alloc()); }
    // Codes the words and decodes them back; returns the code's bits.
    uint32_t code(const std::vector<uint32_t> &w) {
        // The code buffer has 32 words, twice a block, because 16 literals of 34 bits take 544
        // bits and would overrun 512.
        uint32_t c[32] = {}, back[16] = {};
        const uint32_t bits = clade_code_block(*tables, w.data(), c);
        EXPECT_TRUE(clade_decode_words(dicts.w.data(), c, bits, back));
        EXPECT_EQ(0, std::memcmp(back, w.data(), 64));
        return bits;
    }
};

TEST_F(CladeCoder, CodeLengthsPerDictionaryAndLiteral) {
    const uint32_t w0 = dicts.word(0, 5, 2), w1 = dicts.word(1, 9, 0x155), w2 = dicts.word(2, 2047, 0x7ABC);
    build();
    // A code is a 2-bit tag, then for a dictionary word an 11-bit entry index and the data bits: 2
    // + 11 + 2 = 15, 2 + 11 + 9 = 22 and 2 + 11 + 15 = 28. A literal is the tag and the whole
    // word, 34.
    struct Case {
        uint32_t word, bits;
    } cases[] = {{w0, 15}, {w1, 22}, {w2, 28}, {literal(1), 34}};
    for (const Case &c : cases) EXPECT_EQ(16 * c.bits, code(std::vector<uint32_t>(16, c.word)));
}

TEST_F(CladeCoder, DictionaryZeroWinsOverTwo) {
    const uint32_t w = dicts.word(2, 7, 0x1234);
    uint32_t key0 = 0, data0 = 0;
    // Splitting the finished word by dictionary 0's positions gives the key that dictionary 0
    // needs to hold it too. The block then codes to 16 x 15 = 240 bits, where dictionary 2 alone
    // would give 16 x 28 = 448.
    clade_split(w, 0, key0, data0);
    dicts.w[3] = key0;  // the same word is also in dictionary 0
    build();
    EXPECT_EQ(16u * 15, code(std::vector<uint32_t>(16, w)));
}

TEST_F(CladeCoder, TwinOfALastEntryAnswersWithTheLaterIndex) {
    const uint32_t w = dicts.word(1, 2046, 3);
    // Entries 40 and 2046 now hold the same key, so either index decodes to the same word and a
    // round trip cannot tell them apart. The index has to be read from the code itself: the tag in
    // bits 0 and 1, the entry in the next 11.
    dicts.w[CLADE_DICT_WORDS + 40] = dicts.w[CLADE_DICT_WORDS + 2046];
    build();
    uint32_t c[32] = {};
    clade_code_block(*tables, std::vector<uint32_t>(16, w).data(), c);
    clade_bits b{c, 1024};
    EXPECT_EQ(1u, b.peek(0, 2));
    EXPECT_EQ(2046u, b.peek(2, 11));
}

// A one-step image whose A block and C block are given words.
struct Step {
    Dicts &d;
    std::vector<uint32_t> a, c;
    tool::encoded enc;
    tool::image img;
    // The dictionaries are copied when run() is called, so the words of a and c must have been
    // made through the same Dicts before. first_bytes is 64 for an A block alone and 128 when a
    // holds B as well.
    void run(size_t first_bytes = 64) {
        img.uncompressed = d.data();
        img.first = words_bytes(a);
        img.first.resize(first_bytes);
        img.second = words_bytes(c);
        enc = tool::encode(img, false);
        const tool::image back = tool::decode(enc.data, enc.layout, false);
        EXPECT_EQ(img.first, back.first);
        EXPECT_EQ(img.second, back.second);
    }
};

// Words making a code of lit literals, and n2, n1, n0 dictionary words.
std::vector<uint32_t> mix(Dicts &d, int lit, int n2, int n1, int n0, uint32_t salt) {
    // The counts must add up to 16 for a full block. Literals are numbered from salt * 16, so
    // blocks with different salts share no number. The dictionary entries do not depend on salt: a
    // second call on the same Dicts writes the same keys again and leaves earlier words valid.
    std::vector<uint32_t> w;
    for (int i = 0; i < lit; i++) w.push_back(literal(salt * 16 + i));
    for (int i = 0; i < n2; i++) w.push_back(d.word(2, 100 + i));
    for (int i = 0; i < n1; i++) w.push_back(d.word(1, 200 + i));
    for (int i = 0; i < n0; i++) w.push_back(d.word(0, 300 + i));
    return w;
}

TEST(CladeBlocks, CodesUpTo490BitsStayCodedLongerOnesGoRaw) {
    // The bits follow from the code lengths 34, 28, 22 and 15: 11 x 34 + 28 + 4 x 22 = 490, and 12
    // x 34 + 2 x 28 + 2 x 15 = 494.
    struct Case {
        int lit, n2, n1, n0;
        uint32_t bits;
        bool raw;
    } cases[] = {
        {11, 1, 4, 0, 490, false},  // the longest code kept
        {12, 2, 0, 2, 494, true},   // the shortest one stored raw
        {16, 0, 0, 0, 544, true},
        {0, 0, 0, 16, 240, false},
    };
    for (const Case &c : cases) {
        Dicts d;
        Step s{d, mix(d, c.lit, c.n2, c.n1, c.n0, 1), {}};
        clade_tables *t = clade_tables_build(d.data().data(), clade_heap_alloc());
        uint32_t code[32] = {};
        EXPECT_EQ(c.bits, clade_code_block(*t, s.a.data(), code));
        clade_tables_free(t, clade_heap_alloc());
        s.run();
        // Bit 0 of a block's first byte is the raw flag, and the A block is the first thing in the
        // encoded data.
        EXPECT_EQ(c.raw, bool(s.enc.data[0] & 1)) << c.bits;
        clade_layout l;
        clade_layout_parse(s.enc.layout.data(), false, l);
        EXPECT_EQ(c.raw ? 4u : 0u, l.raw_len) << "word 15 of a raw block sits in the raw-word region";
    }
}

TEST(CladeBlocks, RawBlockTakesWordFifteenFromTheRegionAtItsNumber) {
    Dicts d;
    tool::image img;
    img.uncompressed = d.data();
    std::vector<uint32_t> w;
    // Literals only make every one of the six blocks raw, so a block's position and its number in
    // the raw-word region are the same and block 5 can be checked with one number.
    for (uint32_t i = 0; i < 6 * 16; i++) w.push_back(literal(i));
    img.first = words_bytes(w);
    const tool::encoded enc = tool::encode(img, false);
    clade_layout l;
    clade_layout_parse(enc.layout.data(), false, l);
    ASSERT_EQ(6u * 4, l.raw_len);
    const uint8_t *block5 = enc.data.data() + 5 * 64;
    uint32_t bits[16];
    std::memcpy(bits, block5, 64);
    // A raw block is the flag in bit 0, a 12-bit number, then words 0 to 14 from bit 13 on. These
    // end at bit 493, and the tail fields take bits 495 to 511, so word 15 does not fit and is
    // found at four times the number in the region.
    clade_bits b{bits, 512};
    EXPECT_EQ(1u, b.peek(0, 1));
    EXPECT_EQ(5u, b.peek(1, 12));
    for (uint32_t i = 0; i < 15; i++) EXPECT_EQ(w[5 * 16 + i], b.peek(13 + 32 * i, 32));
    EXPECT_EQ(w[5 * 16 + 15], clade_get32(enc.data.data() + l.raw_pos + 4 * 5));
    EXPECT_EQ(img.first, tool::decode(enc.data, enc.layout, false).first);
}

TEST(CladeBlocks, CBlockInTailsAndOverflow) {
    struct Case {
        const char *what;
        int a_lit, c_lit, c_n2, c_n0;
        uint32_t v;     // A's 5-bit field
        bool overflow;  // the 12-bit fields name a placement
    } cases[] = {
        {"500-bit C from both tails and the overflow", 0, 13, 1, 2, 31, true},
        {"A with 16 free bits: C raw in the overflow", 16, 13, 1, 2, 0, true},
        {"C that fits the tails", 0, 0, 0, 16, 31, false},
    };
    // C's length decides the path: 13 x 34 + 28 + 2 x 15 = 500 bits need more than the tails
    // beside two 240-bit codes, while 16 x 15 = 240 bits fit there. Salts 7 and 9 keep the
    // literals of A and C apart.
    for (const Case &c : cases) {
        Dicts d;
        std::vector<uint32_t> a = c.a_lit ? mix(d, 16, 0, 0, 0, 7) : mix(d, 0, 0, 0, 16, 7);
        a.insert(a.end(), a.begin(), a.end());
        Step s{d, a, mix(d, c.c_lit, c.c_n2, 0, c.c_n0, 9)};
        s.run(128);  // B like A
        const Tail ta = tail_of(s.enc.data.data()), tb = tail_of(s.enc.data.data() + 64);
        EXPECT_EQ(c.v, ta.v) << c.what;
        EXPECT_EQ(c.v, tb.v) << c.what;
        // The placement is split over both blocks: A's tail holds its low 12 bits and B's the high
        // 12, so neither tail alone tells whether there is an overflow.
        EXPECT_EQ(c.overflow, (ta.f | tb.f << 12) != CLADE_NO_OVERFLOW) << c.what;
    }
}

TEST(CladePlace, SlotsAndRoomQueues) {
    // The third number is the start byte in area and the fourth the length in bits, rounded up to
    // whole bytes when copied: 60 bits are 8 bytes. The empty last entry must get no place.
    clade_descriptor d[] = {{0, 0, 0, 100}, {1, 0, 16, 60}, {2, 0, 32, 300}, {3, 0, 80, 200}, {4, 0, 0, 0}};
    uint8_t area[128];
    for (int i = 0; i < 128; i++) area[i] = uint8_t(i + 1);
    std::vector<uint8_t> region(256, 0);
    clade_place_stats stats;
    ASSERT_TRUE(clade_place(d, 5, area, region.data(), 256, 64, clade_heap_alloc(), &stats));
    // 300 bits at bit 0, 200 at 512, 100 opens a slot at 768 (13 bytes > the
    // 7 left behind 200), 60 goes behind it at 872.
    EXPECT_EQ(0u, d[2].offset);
    EXPECT_EQ(512u / 8, d[3].offset);
    EXPECT_EQ(768u / 8, d[0].offset);
    EXPECT_EQ(872u / 8, d[1].offset);
    EXPECT_EQ(CLADE_NO_OVERFLOW, d[4].offset);
    // 872 / 8 = 109, and the 8 bytes of the 60-bit entry end at 117, which is also the end
    // reported in the stats. That is why a region of 100 bytes is refused below.
    EXPECT_EQ(0, std::memcmp(region.data() + 109, area + 16, 8));
    EXPECT_EQ(1u, stats.slots512);
    EXPECT_EQ(117u, stats.end);
    EXPECT_FALSE(clade_place(d, 5, area, region.data(), 100, 64, clade_heap_alloc())) << "region too small";
    EXPECT_FALSE(clade_place(d, 5, area, region.data(), 256, 0, clade_heap_alloc()))
        << "no part of 512-bit slots";
}

TEST(CladeImage, RoundTripsOfBothHeadersOverMixedStreams) {
    struct Case {
        size_t first, second;
        bool short_header;
        uint32_t at;
    } cases[] = {{200000, 90000, false, 0},
                 {64 * 300 + 20, 64 * 500 + 7, true, 4096},
                 {5000, 0, false, 0},
                 {0, 3000, true, 0}};
    for (const Case &c : cases) {
        const tool::image img = sample_image(c.first, c.second, uint32_t(c.first + c.second));
        tool::encoded enc = tool::encode(img, c.short_header, c.at);
        // The filler in front shows that the layout's positions count from the start of the
        // partition, not from the encoded data: with at = 4096 the decoder has to skip 4096 bytes
        // of 0xEE.
        bytes partition(c.at, 0xEE);
        partition.insert(partition.end(), enc.data.begin(), enc.data.end());
        EXPECT_EQ(img.joined(), tool::decode(partition, enc.layout, c.short_header).joined()) << c.first;
    }
}

TEST(CladeImage, RefusesLayoutsOutsideTheirRoom) {
    const tool::image img = sample_image(20000, 9000, 4);
    const tool::encoded enc = tool::encode(img, false);
    clade_layout l;
    clade_layout_parse(enc.layout.data(), false, l);
    bytes out(img.joined().size());
    // The reader gets the partition through ctx and refuses a range that passes its end, so a
    // wrong position gives a failed read and not an access outside the vector.
    auto read = [](void *ctx, uint64_t at, void *dst, uint32_t n) {
        const bytes &b = *static_cast<const bytes *>(ctx);
        if (at + n > b.size()) return false;
        std::memcpy(dst, b.data() + at, n);
        return true;
    };
    bytes part = enc.data;
    EXPECT_EQ(CLADE_D_LAYOUT,
              clade_decode(l, read, &part, part.size() - 1, out.data(), out.size(), clade_heap_alloc()));
    EXPECT_EQ(CLADE_D_LAYOUT,
              clade_decode(l, read, &part, part.size(), out.data(), out.size() - 1, clade_heap_alloc()));
    clade_layout bad = l;
    bad.raw_len = 0;  // raw blocks name words the region does not hold
    if (l.raw_len)
        EXPECT_EQ(CLADE_D_CORRUPT,
                  clade_decode(bad, read, &part, part.size(), out.data(), out.size(), clade_heap_alloc()));
    bad = l;
    bad.ov2_pos += 4;  // the overflow parts must be one region
    // The 8 spare bytes leave room for the part moved by 4, so the refusal comes from the layout
    // and not from a short output.
    bytes enc_out(enc.data.size() + 8);
    EXPECT_EQ(CLADE_E_BAD_LAYOUT,
              clade_encode(&bad, img.uncompressed.data(), img.first.data(), img.second.data(), enc_out.data(),
                           enc_out.size(), clade_heap_alloc()));
    bad = l;
    bad.raw_len = 0;
    if (l.raw_len)
        EXPECT_EQ(CLADE_E_RAW_FULL,
                  clade_encode(&bad, img.uncompressed.data(), img.first.data(), img.second.data(),
                               enc_out.data(), enc_out.size(), clade_heap_alloc()));
    EXPECT_EQ(CLADE_E_OUTPUT, clade_encode(&l, img.uncompressed.data(), img.first.data(), img.second.data(),
                                           nullptr, 0, clade_heap_alloc()));
    EXPECT_EQ(CLADE_E_LAYOUT,
              clade_encode(nullptr, img.uncompressed.data(), img.first.data(), img.second.data(),
                           enc_out.data(), enc_out.size(), clade_heap_alloc()));
}

}  // namespace
