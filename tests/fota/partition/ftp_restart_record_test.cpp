// The FTP download's restart record: what it stores, and that a damaged or
// partial record is no record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ovra/ovra_fota.h"
#include "platform/efs/efs.h"

namespace {

class RestartRecord : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ftprestart-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        ASSERT_EQ(efs_set_root((outer_ / "efs").c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(outer_); }
    std::filesystem::path file() const { return outer_ / "efs/nv/item_files/zavel/fota_ftp_restart"; }
    std::string bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void put(const std::string &b) const { std::ofstream(file(), std::ios::binary) << b; }
    std::filesystem::path outer_;
};

TEST_F(RestartRecord, StartProgressAndDone) {
    uint32_t off = 7;
    EXPECT_EQ(ovra_fota_ftp_restart_get(&off), 0);
    EXPECT_EQ(ovra_fota_ftp_restart_get(nullptr), 0);
    ASSERT_EQ(ovra_fota_ftp_restart_set(0, 0), 1);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(ovra_fota_ftp_restart_get(&off), 0);  // started, nothing stored yet
    ASSERT_EQ(ovra_fota_ftp_restart_set(0x12345678, 1), 1);
    std::string b = bytes();
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(b.substr(0, 4), "ATOF");
    ASSERT_EQ(ovra_fota_ftp_restart_get(&off), 1);
    EXPECT_EQ(off, 0x12345678u);
    ASSERT_EQ(ovra_fota_ftp_restart_set(0, 2), 1);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(ovra_fota_ftp_restart_set(0, 2), 1);  // nothing to remove
    EXPECT_EQ(ovra_fota_ftp_restart_set(0, 3), 0);
}

TEST_F(RestartRecord, DamagedRecordsAreRefused) {
    ASSERT_EQ(ovra_fota_ftp_restart_set(4096, 1), 1);
    const std::string good = bytes();
    // Tag, state, offset, sum and the tag's complement: any byte changed.
    for (size_t i : {0u, 4u, 8u, 12u, 16u}) {
        std::string b = good;
        b[i] = char(b[i] ^ 0x01);
        put(b);
        uint32_t off = 0;
        EXPECT_EQ(ovra_fota_ftp_restart_get(&off), 0) << i;
    }
    put(good.substr(0, 19));
    uint32_t off = 0;
    EXPECT_EQ(ovra_fota_ftp_restart_get(&off), 0);
    put(good);
    EXPECT_EQ(ovra_fota_ftp_restart_get(&off), 1);
    EXPECT_EQ(off, 4096u);
}

}  // namespace
