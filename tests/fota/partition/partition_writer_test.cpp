// The package area's download writer: what lands in flash for bodies of
// every shape, and its failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"

namespace {

constexpr uint32_t kChunk = 32768;

class PartitionWriter : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/partwr-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        fota_base_layout_reset();
    }
    void TearDown() override {
        flash_ctl_reset();
        fota_base_layout_reset();
        std::filesystem::remove_all(root_);
    }
    std::vector<uint8_t> area(uint32_t n) {
        std::vector<uint8_t> v(n);
        EXPECT_EQ(ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, v.data(), n), 1);
        return v;
    }
    std::string root_;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + 1);
    return v;
}

TEST_F(PartitionWriter, BodiesOfEveryShapeLandWholeWithTheRestErased) {
    // Sizes around the 32 KB chunk, written in pieces of 10000.
    for (size_t size : {1u, kChunk - 1, kChunk, kChunk + 1, 4 * kChunk, 5 * kChunk + 300}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(flash_ctl_set_geometry("scrub", 4, 128, 128), 0);
        std::vector<uint8_t> body = pattern(size);
        ovra_fota_write_ctx ctx{};
        for (size_t off = 0; off < size; off += 10000)
            ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data() + off,
                                                    uint32_t(std::min<size_t>(10000, size - off))),
                      0);
        ASSERT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);
        EXPECT_EQ(ctx.block, nullptr);
        std::vector<uint8_t> got = area(8 * kChunk);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin()));
        for (size_t i = size; i < got.size(); i++) ASSERT_EQ(got[i], 0xFF) << i;
    }
}

TEST_F(PartitionWriter, ABlockIsErasedWhenAChunkStartsIt) {
    // Old bytes in the second block: the chunk that starts it erases them;
    // in strict mode a write over them would fail without that erase.
    std::vector<uint8_t> old(kChunk * 4, 0x00);
    ASSERT_EQ(ovra_fota_base_partition_data_write(FOTA_INDEX_PACKAGE, 0, old.data(), uint32_t(old.size())),
              1);
    ASSERT_EQ(
        ovra_fota_base_partition_data_write(FOTA_INDEX_PACKAGE, 4 * kChunk, old.data(), uint32_t(old.size())),
        1);
    flash_ctl_strict(1);
    std::vector<uint8_t> body = pattern(5 * kChunk);
    ovra_fota_write_ctx ctx{};
    ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), uint32_t(body.size())), 0);
    ASSERT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);
    std::vector<uint8_t> got = area(8 * kChunk);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin()));
    for (size_t i = body.size(); i < got.size(); i++) ASSERT_EQ(got[i], 0xFF) << i;
}

TEST_F(PartitionWriter, GeometryAndArgumentsAndWriteFailures) {
    uint32_t a = 0, b = 0, c = 0;
    const uint32_t area_size = 16 * 1024 * 1024 - FOTA_PACKAGE_BASE_MIN;
    struct Info {
        uint32_t action, value;
    };
    for (const Info &i : {Info{0, 128 * 1024}, Info{1, area_size}, Info{2, kChunk}}) {
        a = 0;
        EXPECT_EQ(ovra_fota_ftp_partition_info_get(i.action, &a, nullptr, nullptr), 1);
        EXPECT_EQ(a, i.value) << i.action;
    }
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(3, &a, &b, &c), 1);
    EXPECT_EQ(a, 128u * 1024);
    EXPECT_EQ(b, area_size);
    EXPECT_EQ(c, kChunk);
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(4, &a, &b, &c), -1);
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(2, nullptr, nullptr, nullptr), -1);
    a = b = 7;
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(3, &a, &b, nullptr), -1);
    EXPECT_EQ(a + b, 14u);  // nothing stored

    ovra_fota_write_ctx ctx{};
    uint8_t byte = 1;
    EXPECT_EQ(ovra_fota_ftp_write_partition(nullptr, &byte, 1), -1);
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, &byte, 0), -1);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(nullptr), -1);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);  // nothing buffered

    // A full chunk goes out when more follows; its failures are reported.
    std::vector<uint8_t> body = pattern(kChunk + 100);
    flash_ctl_fail_write_after(0);
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), uint32_t(body.size())), -23);
    ovra_fota_ftp_write_last_block(&ctx);
    ctx = ovra_fota_write_ctx{};
    flash_ctl_fail_after(FLASH_OP_ERASE, 0);
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), uint32_t(body.size())), -22);
    ovra_fota_ftp_write_last_block(&ctx);
    ctx = ovra_fota_write_ctx{};
    ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), kChunk), 0);
    flash_ctl_fail_write_after(0);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), -25);
    ctx = ovra_fota_write_ctx{};
    ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), 1), 0);
    flash_ctl_fail_after(FLASH_OP_ERASE, 0);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), -24);
    // Past the area's end: nothing lands outside it.
    ctx = ovra_fota_write_ctx{};
    ctx.offset = area_size;
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), 1), 0);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), -25);
}

}  // namespace
