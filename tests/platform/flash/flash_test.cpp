// Partition files: erased state, block unlock, bounds, names, injected faults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/flash/flash.h"

namespace {

class Flash : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/flash-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        ASSERT_EQ(flash_set_root(root.c_str()), 0);
        ASSERT_EQ(flash_ctl_set_geometry("p", 16, 4), 0);
    }
    void TearDown() override {
        flash_ctl_fail_write_after(-1);
        std::filesystem::remove_all(root);
    }
    std::string read(uint32_t off, uint32_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(flash_read("p", off, s.data(), n), 0);
        return s;
    }
    std::string root;
};

TEST_F(Flash, BlocksStartErasedAndUnlockErasesOneBlock) {
    flash_info info{};
    ASSERT_EQ(flash_partition_info("p", &info), 0);
    EXPECT_EQ(info.block_size, 16u);
    EXPECT_EQ(info.block_count, 4u);
    EXPECT_EQ(std::filesystem::file_size(root + "/p.bin"), 64u);
    EXPECT_EQ(read(0, 64), std::string(64, '\xFF'));
    ASSERT_EQ(flash_write("p", 10, "0123456789", 10), 0);  // across a block boundary
    EXPECT_EQ(read(10, 10), "0123456789");
    ASSERT_EQ(flash_unlock_block("p", 16), 0);
    EXPECT_EQ(read(10, 10), "012345" + std::string(4, '\xFF'));
    EXPECT_EQ(flash_unlock_block("p", 8), -1);   // not a block start
    EXPECT_EQ(flash_unlock_block("p", 64), -1);  // past the end
    EXPECT_EQ(flash_write("p", 60, "12345", 5), -1);
    EXPECT_EQ(flash_write("../p", 0, "1", 1), -1);
    flash_ctl_fail_write_after(1);
    EXPECT_EQ(flash_write("p", 0, "a", 1), 0);
    EXPECT_EQ(flash_write("p", 1, "b", 1), -2);
    EXPECT_EQ(flash_write("p", 2, "c", 1), 0);  // one fault only
    EXPECT_EQ(read(0, 3),
              "a\xFF"
              "c");
}

}  // namespace
