// The update partition's block writer over the partition files: what lands in
// flash for bodies of every shape, and its failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"

namespace {

class PartitionWriter : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/partwr-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        ASSERT_EQ(flash_ctl_set_geometry(FLASH_UPDATE_PARTITION, 64, 8), 0);
    }
    void TearDown() override {
        flash_ctl_fail_write_after(-1);
        std::filesystem::remove_all(root_);
    }
    std::vector<uint8_t> flash(uint32_t n) {
        std::vector<uint8_t> v(n);
        EXPECT_EQ(flash_read(FLASH_UPDATE_PARTITION, 0, v.data(), n), 0);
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
    // Sizes around the 64-byte block, written in pieces of 10.
    for (size_t size : {1u, 63u, 64u, 65u, 128u, 200u}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(flash_ctl_set_geometry(FLASH_UPDATE_PARTITION, 64, 8), 0);
        std::vector<uint8_t> body = pattern(size);
        ovra_fota_write_ctx ctx{};
        for (size_t off = 0; off < size; off += 10)
            ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data() + off,
                                                    uint32_t(std::min<size_t>(10, size - off))),
                      0);
        ASSERT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);
        EXPECT_EQ(ctx.block, nullptr);
        std::vector<uint8_t> got = flash(512);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin()));
        for (size_t i = size; i < got.size(); i++) ASSERT_EQ(got[i], 0xFF) << i;
    }
}

TEST_F(PartitionWriter, GeometryAndArgumentsAndWriteFailures) {
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(2, &a, nullptr, nullptr), 1);
    EXPECT_EQ(a, 64u);
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(3, &a, &b, &c), 1);
    EXPECT_EQ(b, 8u);
    EXPECT_EQ(c, 512u);
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(4, &a, &b, &c), -1);
    EXPECT_EQ(ovra_fota_ftp_partition_info_get(2, nullptr, nullptr, nullptr), -1);

    ovra_fota_write_ctx ctx{};
    uint8_t byte = 1;
    EXPECT_EQ(ovra_fota_ftp_write_partition(nullptr, &byte, 1), -1);
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, &byte, 0), -1);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(nullptr), -1);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);  // nothing buffered

    // A full block goes out when more follows; its failure is reported.
    std::vector<uint8_t> body = pattern(100);
    flash_ctl_fail_write_after(0);
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), 100), -23);
    ovra_fota_ftp_write_last_block(&ctx);
    ctx = ovra_fota_write_ctx{};
    ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), 64), 0);
    flash_ctl_fail_write_after(0);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), -25);
    // Past the partition's end.
    ctx = ovra_fota_write_ctx{};
    ctx.offset = 512;
    EXPECT_EQ(ovra_fota_ftp_write_partition(&ctx, body.data(), 1), 0);
    EXPECT_EQ(ovra_fota_ftp_write_last_block(&ctx), -25);
}

}  // namespace
