// Image maps of compressed sections: a real chunked image and its map, the
// checks on everything the package says, change lists and backup records.
#include <cstring>

#include "fota/installer/upi_imgmap.h"
#include "upi_codec_fixture.h"

namespace {

fd::bytes sample(size_t n, uint32_t seed) {
    return codec_sample(n, seed);
}
fd::bytes raw_deflate(const uint8_t *p, size_t n) {
    return squeeze(p, n);
}

struct writer {
    fd::bytes b;
    void u16(uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void u32(uint32_t v) {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void var(uint32_t v) { b.push_back(uint8_t(v)); }  // small values only
};

// A flash image: a 16-byte gap, a chunked deflate area of 4096-byte chunks
// (chunk 1 kept stored), then a 100-byte stored area; and its map.
struct compressed_image {
    fd::bytes plain1 = sample(4096 * 3 + 500, 4), plain2 = sample(100, 5);
    fd::bytes flash;
    std::vector<uint32_t> chunk_lens;
    writer map;
    compressed_image() {
        flash.assign(16, 0xFF);
        for (size_t i = 0; i * 4096 < plain1.size(); i++) {
            size_t n = std::min<size_t>(4096, plain1.size() - i * 4096);
            fd::bytes c = i == 1 ? fd::bytes(plain1.begin() + 4096, plain1.begin() + 8192)
                                 : raw_deflate(plain1.data() + i * 4096, n);
            chunk_lens.push_back(uint32_t(c.size()));
            flash.insert(flash.end(), c.begin(), c.end());
        }
        uint32_t clen1 = uint32_t(flash.size() - 16);
        flash.insert(flash.end(), plain2.begin(), plain2.end());
        map.u16(2);
        map.u32(4096);
        map.u16(0x606);
        map.u32(16);
        map.u32(uint32_t(plain1.size()));
        map.u32(clen1);
        map.u16(0);
        map.u32(0);
        map.u32(0x80000000u | 100);
        map.u32(100);
        for (size_t i = 0; i + 1 < chunk_lens.size(); i++) map.u16(chunk_lens[i]);
        // runs: skip 1, mark 2, skip 2 (of 5 chunks)
        map.var(1);
        map.var(2);
        map.var(2);
        map.u32(6);
        map.b.insert(map.b.end(), {0x10, 0, 0, 0, 0, 0});
    }
};

class ImageMapTest : public CodecArenaTest {
   protected:
    void SetUp() override {
        CodecArenaTest::SetUp();
        upi_install_stream_decode();
    }
    uint32_t read(fd::bytes &b, upi_image_map *m, uint32_t image_size, uint32_t sector = 4096) {
        vcmG.error = 0;
        upi_buffer in = {b.data(), uint32_t(b.size()), b.data()};
        return upi_image_map_read(&in, m, 1, image_size, sector);
    }
};

TEST_F(ImageMapTest, MapDescribesTheImageAndItsAreasDecode) {
    compressed_image img;
    upi_image_map m;
    ASSERT_EQ(read(img.map.b, &m, uint32_t(img.flash.size()), 4096), 0u);
    ASSERT_EQ(m.area_count, 2u);
    ASSERT_EQ(m.chunk_count, 5u);
    EXPECT_EQ(m.areas[0].size, 0u);  // the empty area
    const upi_image_desc &a = m.areas[1], &b = m.areas[2], &s = m.areas[3];
    EXPECT_EQ(a.compressed_start, 16u);
    EXPECT_EQ(b.compressed_start, 16u + a.compressed_size);
    EXPECT_EQ(b.chunk_size, UPI_SINGLE_CHUNK);
    EXPECT_EQ(s.compressed_start, uint32_t(img.flash.size()) + UPI_SENTINEL_GAP);
    EXPECT_EQ(s.plain_start, 16u + uint32_t(img.plain1.size() + 100) + UPI_SENTINEL_GAP);
    uint32_t flags[5] = {0, UPI_CHUNK_STORED | UPI_CHUNK_CHANGED, UPI_CHUNK_CHANGED, 0, UPI_CHUNK_STORED};
    for (int i = 0; i < 5; i++) EXPECT_EQ(m.chunk_table[i] & 0xC0000000u, flags[i]) << i;
    EXPECT_EQ(m.fixup_len, 6u);
    EXPECT_EQ(m.sectors, uint32_t((img.flash.size() + 4095) / 4096));
    EXPECT_EQ(m.sector_chunk[0], 0u);
    EXPECT_EQ(m.sector_chunk[1], 1u);  // byte 4096 lies in the stored chunk

    fd::bytes out(img.plain1.size());
    ASSERT_EQ(upi_codec_decode(&a, img.flash.data() + 16, out.data()), int32_t(out.size()));
    EXPECT_EQ(out, img.plain1);
    fd::bytes out2(100);
    ASSERT_EQ(upi_codec_decode(&b, img.flash.data() + b.compressed_start, out2.data()), 100);
    EXPECT_EQ(out2, img.plain2);
    fd::bytes enc(a.compressed_size);
    EXPECT_EQ(upi_codec_encode(&a, enc.data(), img.plain1.data()), int32_t(a.compressed_size));
    EXPECT_EQ(enc, fd::bytes(img.flash.begin() + 16, img.flash.begin() + 16 + a.compressed_size));
}

TEST_F(ImageMapTest, ValuesOutsideTheImageFailTheMap) {
    compressed_image img;
    uint32_t size = uint32_t(img.flash.size());
    const size_t area1 = 6, area2 = 20, sizes = 34;
    auto put32 = [](fd::bytes &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
    };
    struct {
        const char *name;
        std::function<void(fd::bytes &)> spoil;
        uint32_t image;
        uint32_t code;
    } cases[] = {
        {"image smaller than the areas", [](fd::bytes &) {}, size - 1, UPI_ERR_CORRUPT},
        {"default chunk 0", [&](fd::bytes &b) { put32(b, 2, 0); }, size, UPI_ERR_CORRUPT},
        {"default chunk above the chunk buffer", [&](fd::bytes &b) { put32(b, 2, 65536); }, size,
         UPI_ERR_CORRUPT},
        {"engine variant kind", [&](fd::bytes &b) { b[area1 + 1] |= 0x20; }, size, UPI_ERR_CORRUPT},
        {"kind of slot 13", [&](fd::bytes &b) { b[area1] = 0x0D; }, size, UPI_ERR_CORRUPT},
        {"gap past the image", [&](fd::bytes &b) { put32(b, area1 + 2, 0xFFFFFF00u); }, size,
         UPI_ERR_CORRUPT},
        {"stored area of two lengths", [&](fd::bytes &b) { put32(b, area2 + 10, 99); }, size,
         UPI_ERR_CORRUPT},
        {"chunk past its area", [&](fd::bytes &b) { b[sizes + 1] = 0x7F; }, size, UPI_ERR_CORRUPT},
        {"runs past the chunks", [&](fd::bytes &b) { b[sizes + 8] = 9; }, size, UPI_ERR_CORRUPT},
        {"fix-up list past the stream", [&](fd::bytes &b) { b[b.size() - 10] = 0x60; }, size, UPI_ERR_DECODE},
        {"area count beyond any arena", [&](fd::bytes &b) { b[0] = b[1] = 0xFF; }, size, UPI_ERR_CORRUPT},
        {"truncated", [&](fd::bytes &b) { b.resize(30); }, size, UPI_ERR_DECODE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::bytes b = img.map.b;
        c.spoil(b);
        upi_image_map m;
        mal_free_all();
        EXPECT_EQ(read(b, &m, c.image), c.code);
    }
}

TEST_F(ImageMapTest, ChangeListsAndBackupRecordsAreChecked) {
    compressed_image img;
    upi_image_map m;
    ASSERT_EQ(read(img.map.b, &m, uint32_t(img.flash.size())), 0u);
    auto list = [](std::initializer_list<uint8_t> v) { return fd::bytes(v); };
    struct {
        const char *name;
        fd::bytes list;
        uint32_t code;
    } cases[] = {
        {"nothing changes", list({0xFF, 0xFF}), 0},
        {"data and a mark", list({2, 0, 3, 0, 'a', 'b', 'c', 3, 0, 0xFE, 0xFF, 0xFF, 0xFF}), 0},
        {"chunk beyond the map", list({5, 0, 0, 0, 0xFF, 0xFF}), UPI_ERR_CORRUPT},
        {"data longer than the chunk", list({4, 0, 101, 0}), UPI_ERR_CORRUPT},
        {"no end", list({2, 0, 0, 0}), UPI_ERR_DECODE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(m.change_len, 0, m.chunk_count * 2);
        std::memset(m.change_mark, 0, m.chunk_count);
        vcmG.error = 0;
        upi_buffer in = {c.list.data(), uint32_t(c.list.size()), c.list.data()};
        EXPECT_EQ(upi_change_list_read(&in, &m), c.code);
    }
    fd::bytes good = {2, 0, 3, 0, 'a', 'b', 'c', 3, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    upi_buffer in = {good.data(), uint32_t(good.size()), good.data()};
    vcmG.error = 0;
    ASSERT_EQ(upi_change_list_read(&in, &m), 0u);
    EXPECT_EQ(m.change_len[2], 3);
    EXPECT_EQ(std::memcmp(m.change_data[2], "abc", 3), 0);
    EXPECT_EQ(m.change_mark[3], 3);  // 1 - (-2)

    struct {
        const char *name;
        fd::bytes rec;
        int32_t used;
    } recs[] = {
        {"two records", list({1, 0, 2, 0, 'x', 'y', 1, 0, 'z', 4, 0, 0, 0, 0, 0, 0xFF, 0xFF}), 17},
        {"empty list", list({0xFF, 0xFF}), 2},
        {"chunk the map lacks", list({7, 0, 0, 0, 0, 0, 0xFF, 0xFF}), -1},
        {"piece past the buffer", list({1, 0, 9, 0, 'x'}), -1},
        {"piece longer than its chunk", list({4, 0, 101, 0}), -1},
        {"no end", list({1, 0, 0, 0, 0, 0}), -1},
    };
    for (auto &r : recs) {
        SCOPED_TRACE(r.name);
        int seen = 0;
        auto count = [](void *ctx, uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t) {
            ++*static_cast<int *>(ctx);
        };
        EXPECT_EQ(upi_chunk_records_scan(&m, r.rec.data(), uint32_t(r.rec.size()), count, &seen), r.used);
        if (r.used == 17) {
            EXPECT_EQ(seen, 2);
        }
    }
}

}  // namespace
