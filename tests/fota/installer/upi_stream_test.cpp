// Input streams of the delta installer over streams the delta tool makes.
#include <cstring>

#include "upi_fixture.h"

namespace {

fd::bytes sample(size_t n, uint32_t seed = 1) {
    // Compressible but not trivial: short repeats with drifting bytes.
    fd::bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = (i % 64 < 40) ? uint8_t(i / 64) : uint8_t(x >> 24);
    }
    return b;
}

class StreamTest : public ::testing::Test {
   protected:
    upi_test_port port;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);

    void SetUp() override { port.install(); }
    // The delta holds `stream` at offset 16; the engine's reader is the default one.
    upi_stream *begin(const fd::bytes &stream, uint8_t mode, uint32_t index = 2, uint32_t ram_size = 0) {
        std::memset(&vcmG, 0, sizeof vcmG);
        vcmG.delta_read = upi_delta_read32;
        vcmG.compression_mode = mode;
        port.delta.assign(16, 0xEE);
        port.delta.insert(port.delta.end(), stream.begin(), stream.end());
        mal_create(ram.data(), ram_size ? ram_size : uint32_t(ram.size()));
        upi_stream *s = &vcmG.streams[index];
        upi_stream_init(s, 16, uint32_t(stream.size()));
        return s;
    }
};

TEST_F(StreamTest, KindsDecodeTheirData) {
    struct {
        const char *name;
        uint8_t mode;
        uint32_t index;
        size_t size;
        char kind;  // p plain, l LZMA, z zlib blocks
        upi_stream_kind expect;
    } cases[] = {
        {"plain", 0, 2, 30000, 'p', UPI_STREAM_PLAIN},
        {"19 bytes in LZMA mode", 1, 2, 19, 'p', UPI_STREAM_PLAIN},
        {"LZMA", 1, 2, 70000, 'l', UPI_STREAM_LZMA},
        {"zlib blocks, one of 4096", 0xFF, 0, 4096, 'z', UPI_STREAM_ZBLOCKS},
        {"zlib blocks, short last", 0xFF, 1, 4096 * 5 + 17, 'z', UPI_STREAM_ZBLOCKS},
        {"LZMA rules beyond the first two", 0xFF, 2, 9000, 'l', UPI_STREAM_LZMA},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::bytes data = sample(c.size);
        fd::bytes st = c.kind == 'l' ? fd::lzma_stream(data) : c.kind == 'z' ? fd::zblock_stream(data) : data;
        upi_stream *s = begin(st, c.mode, c.index);
        EXPECT_EQ(s->kind, c.expect);
        ASSERT_EQ(upi_stream_open(c.index), 0u);
        fd::bytes out(data.size());
        // Odd piece sizes cross the window edges.
        for (size_t at = 0; at < out.size();) {
            uint32_t n = uint32_t(std::min<size_t>(777, out.size() - at));
            ASSERT_EQ(upi_stream_read(s, out.data() + at, n), 0u) << at;
            at += n;
        }
        EXPECT_EQ(out, data);
        EXPECT_EQ(upi_stream_tell(s), data.size());
        // Reading past the end is an error, not a zero byte.
        uint8_t extra;
        EXPECT_EQ(upi_stream_read(s, &extra, 1), UPI_ERR_DECODE);
    }
}

TEST_F(StreamTest, ZlibBlockHeaderOfOneBlock) {
    fd::bytes data = sample(4096);
    fd::bytes st = fd::zblock_stream(data);
    EXPECT_EQ(le32(st.data()), 4096u);
    uint32_t clen = st[4] | st[5] << 8;
    EXPECT_EQ(st.size(), 6u + clen);
    upi_stream *s = begin(st, 0xFF, 0);
    ASSERT_EQ(upi_stream_open(0), 0u);
    EXPECT_EQ(s->block_count, 1u);
    // A block whose length points past the stream is refused.
    st[4] = 0xFF;
    st[5] = 0x0F;
    begin(st, 0xFF, 0);
    EXPECT_EQ(upi_stream_open(0), UPI_ERR_DECODE);
}

TEST_F(StreamTest, SeekForwardAndBack) {
    fd::bytes data = sample(50000, 7);
    struct {
        const char *name;
        char kind;
        uint8_t mode;
        uint32_t index;
    } cases[] = {{"plain", 'p', 0, 2}, {"LZMA", 'l', 1, 2}, {"zlib blocks", 'z', 0xFF, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::bytes st = c.kind == 'l' ? fd::lzma_stream(data) : c.kind == 'z' ? fd::zblock_stream(data) : data;
        upi_stream *s = begin(st, c.mode, c.index);
        ASSERT_EQ(upi_stream_open(c.index), 0u);
        for (uint64_t pos : {40000ull, 100ull, 8191ull, 8192ull, 49999ull, 0ull, 20000ull}) {
            ASSERT_EQ(upi_stream_seek(s, pos), 0u) << pos;
            EXPECT_EQ(upi_stream_tell(s), pos);
            uint8_t b;
            ASSERT_EQ(upi_stream_read(s, &b, 1), 0u) << pos;
            EXPECT_EQ(b, data[pos]) << pos;
        }
        EXPECT_EQ(upi_stream_seek(s, data.size()), 0u);
        EXPECT_EQ(upi_stream_seek(s, data.size() + 1), UPI_ERR_DECODE);
    }
}

TEST_F(StreamTest, LzmaHeaderChecks) {
    fd::bytes st = fd::lzma_stream(sample(1000));
    struct {
        uint8_t props;
        uint32_t size_high;
        uint32_t code;
    } cases[] = {{224, 0, UPI_ERR_DECODE}, {225, 0, UPI_ERR_LZMA_HEADER}, {93, 1, UPI_ERR_LZMA_HEADER}};
    for (auto &c : cases) {
        fd::bytes bad = st;
        bad[0] = c.props;
        bad[9] = uint8_t(c.size_high);
        upi_stream *s = begin(bad, 1);
        uint32_t need = 0;
        // 224 (lc 8, lp 4, pb 4) passes the header check; the decoder itself
        // takes lc + lp up to 4 only, so the stream cannot be decoded.
        EXPECT_EQ(upi_stream_open_lzma(s, false, true, &need), c.code) << int(c.props);
    }
    // Without a reader nothing is read.
    begin(st, 1);
    vcmG.delta_read = nullptr;
    EXPECT_EQ(upi_stream_open(2), UPI_ERR_NO_READER);
}

TEST_F(StreamTest, QueriedRamIsEnough) {
    for (uint32_t dict : {0u, 1u << 16, 1u << 20}) {
        SCOPED_TRACE(dict);
        fd::bytes data = sample(40000, dict);
        fd::bytes st = fd::lzma_stream(data, dict);
        for (bool whole : {false, true}) {
            upi_stream *s = begin(st, 1);
            uint32_t need = 0;
            ASSERT_EQ(upi_stream_open_lzma(s, whole, !whole, &need), 0u);
            ASSERT_GT(need, 0u);
            s = begin(st, 1, 2, need);
            fd::bytes out(data.size());
            if (whole) {
                upi_buffer b;
                ASSERT_EQ(upi_stream_decode_whole(s, &b), 0u) << need;
                out.assign(b.data, b.data + b.size);
            } else {
                ASSERT_EQ(upi_stream_open(2), 0u) << need;
                ASSERT_EQ(upi_stream_read(s, out.data(), uint32_t(out.size())), 0u);
            }
            EXPECT_EQ(out, data) << whole;
        }
    }
}

TEST_F(StreamTest, WholeDecodeIsCached) {
    fd::bytes data = sample(30000, 3);
    upi_stream *s = begin(fd::lzma_stream(data), 0x81);
    ASSERT_EQ(upi_stream_open(2), 0u);  // bit 7: decoded whole at open
    upi_buffer *a = vcmG.whole[2];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(upi_stream_get_whole(2), a);
    EXPECT_EQ(fd::bytes(a->data, a->data + a->size), data);
    (void)s;
    // A plain stream decodes whole as well.
    begin(data, 0);
    upi_buffer *p = upi_stream_get_whole(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fd::bytes(p->data, p->data + p->size), data);
    // Damaged LZMA data is a decode failure.
    fd::bytes bad = fd::lzma_stream(data);
    for (size_t i = 20; i < bad.size(); i += 7) bad[i] ^= 0x5A;
    begin(bad, 0x81);
    EXPECT_EQ(upi_stream_get_whole(2), nullptr);
    EXPECT_EQ(vcmG.error, UPI_ERR_DECODE);
}

TEST_F(StreamTest, IntegerEncodings) {
    struct {
        char kind;  // v variable, s signed variable, w u16-or-u32
        int64_t value;
        size_t bytes;
    } cases[] = {{'v', 0, 1},      {'v', 0xFE, 1},       {'v', 0xFF, 3},        {'v', 0xFFFE, 3},
                 {'v', 0xFFFF, 7}, {'v', 0xFFFFFFFF, 7}, {'s', 2, 1},           {'s', -2, 1},
                 {'s', -1, 1},     {'s', 0x7FFFFFFF, 7}, {'s', -0x7FFFFFFF, 7}, {'s', 0x80000000ll, 11},
                 {'w', 0xFFFE, 2}, {'w', 0xFFFF, 6},     {'w', 0x12345678, 6}};
    fd::bytes enc;
    for (auto &c : cases) {
        size_t before = enc.size();
        if (c.kind == 'v') fd::put_var(enc, uint32_t(c.value));
        if (c.kind == 's') fd::put_signed_var(enc, c.value);
        if (c.kind == 'w') fd::put_u16_or_u32(enc, uint32_t(c.value));
        EXPECT_EQ(enc.size() - before, c.bytes) << c.kind << c.value;
    }
    // The stored forms the engine must read: 0x03 is -2, 0x04 is 2.
    EXPECT_EQ(enc[22], 0x04);
    EXPECT_EQ(enc[23], 0x03);
    upi_stream *s = begin(enc, 0);
    upi_buffer m = {enc.data(), uint32_t(enc.size()), enc.data()};
    for (auto &c : cases) {
        uint32_t u = 0, mu = 0;
        int64_t v = 0, mv = 0;
        if (c.kind == 's') {
            ASSERT_EQ(upi_stream_signed_var(s, &v), 0u);
            ASSERT_EQ(upi_mem_signed_var(&m, &mv), 0u);
        } else {
            ASSERT_EQ(c.kind == 'v' ? upi_stream_var(s, &u) : upi_stream_u16_or_u32(s, &u), 0u);
            ASSERT_EQ(c.kind == 'v' ? upi_mem_var(&m, &mu) : upi_mem_u16_or_u32(&m, &mu), 0u);
            v = u;
            mv = mu;
        }
        EXPECT_EQ(v, c.value) << c.kind;
        EXPECT_EQ(mv, c.value) << c.kind;
    }
    EXPECT_EQ(upi_mem_tell(&m), enc.size());
    uint32_t u;
    EXPECT_EQ(upi_mem_u8(&m, &u), UPI_ERR_DECODE);  // nothing past the buffer
}

TEST_F(StreamTest, AddAndSubtract) {
    fd::bytes diff = {1, 2, 0xFF, 0x80};
    begin(diff, 0);
    upi_stream *s = &vcmG.streams[2];
    uint8_t dst[4] = {0xFF, 0, 1, 0x80};
    ASSERT_EQ(upi_stream_add(s, dst, 4), 0u);
    EXPECT_EQ(fd::bytes(dst, dst + 4), (fd::bytes{0, 2, 0, 0}));
    ASSERT_EQ(upi_stream_seek(s, 0), 0u);
    ASSERT_EQ(upi_stream_subtract(s, dst, 4), 0u);
    EXPECT_EQ(fd::bytes(dst, dst + 4), (fd::bytes{0xFF, 0, 1, 0x80}));
}

}  // namespace
