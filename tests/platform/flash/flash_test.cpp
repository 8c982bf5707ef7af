// Partition files: pages and blocks, NOR writes, strict mode, the layout
// file, names, injected faults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/flash/flash.h"

namespace {

class Flash : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/flash-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        ASSERT_EQ(flash_set_root(root.c_str()), 0);
        ASSERT_EQ(flash_ctl_set_geometry("p", 1, 2, 4), 0);  // 1 KB pages, 2 KB blocks, 8 KB
        ASSERT_EQ(flash_open("p", &p), 0);
    }
    void TearDown() override {
        if (p) flash_close(p);
        flash_ctl_reset();
        std::filesystem::remove_all(root);
    }
    std::string page(uint32_t n) {
        std::string s(1024, '\0');
        EXPECT_EQ(flash_read_pages(p, n, 1, s.data()), 0);
        return s;
    }
    int write(uint32_t n, char fill) {
        std::string s(1024, fill);
        return flash_write_pages(p, n, 1, s.data());
    }
    std::string root;
    flash_partition *p = nullptr;
};

TEST_F(Flash, WritesAndBitsInAndEraseSetsABlockBack) {
    flash_geometry g{};
    ASSERT_EQ(flash_get_info(p, &g), 0);
    EXPECT_EQ(g.page_kb, 1u);
    EXPECT_EQ(g.block_kb, 2u);
    EXPECT_EQ(g.block_count, 4u);
    EXPECT_EQ(page(7), std::string(1024, '\xFF'));
    ASSERT_EQ(write(2, '\x0F'), 0);
    ASSERT_EQ(write(2, '\x3C'), 0);  // NOR: only 1 -> 0
    EXPECT_EQ(page(2), std::string(1024, '\x0C'));
    ASSERT_EQ(write(3, 'a'), 0);
    ASSERT_EQ(flash_erase_blocks(p, 1, 1), 0);  // pages 2 and 3
    EXPECT_EQ(page(2), std::string(1024, '\xFF'));
    EXPECT_EQ(page(3), std::string(1024, '\xFF'));
    // Bounds.
    std::string buf(2048, 'x');
    EXPECT_EQ(flash_read_pages(p, 7, 2, buf.data()), -1);
    EXPECT_EQ(flash_write_pages(p, 8, 1, buf.data()), -1);
    EXPECT_EQ(flash_erase_blocks(p, 4, 1), -1);
    EXPECT_EQ(flash_erase_blocks(p, 3, 2), -1);
    EXPECT_EQ(flash_read_pages(p, 0, 0, buf.data()), -1);
}

TEST_F(Flash, StrictModeRefusesAWriteThatNeedsAnErase) {
    flash_ctl_strict(1);
    ASSERT_EQ(write(0, '\x0F'), 0);
    EXPECT_EQ(write(0, '\x0E'), 0);   // clears one more bit
    EXPECT_EQ(write(0, '\xFF'), -3);  // would set bits again
    EXPECT_EQ(page(0), std::string(1024, '\x0E'));
    ASSERT_EQ(flash_erase_blocks(p, 0, 1), 0);
    EXPECT_EQ(write(0, 'z'), 0);
}

TEST_F(Flash, NamesAndTheLayoutFile) {
    flash_partition *q = nullptr;
    // Built-in defaults; the "0:" spelling meets the same file.
    ASSERT_EQ(flash_open("0:T_FOTA_STAT", &q), 0);
    flash_geometry g{};
    ASSERT_EQ(flash_get_info(q, &g), 0);
    EXPECT_EQ(g.page_kb, 4u);
    EXPECT_EQ(g.block_kb, 128u);
    EXPECT_EQ(g.block_count, 2u);
    flash_close(q);
    EXPECT_TRUE(std::filesystem::exists(root + "/t_fota_stat.bin"));
    for (const char *bad : {"", "../p", "a/b", "nosuch"}) EXPECT_EQ(flash_open(bad, &q), -1) << bad;

    std::ofstream(root + "/layout") << "# name page_kb block_kb blocks\n"
                                       "scrub 2 64 300\n"
                                       "apps 4 128\n"     // too few fields
                                       "tz 4 6 2\n"       // block not whole pages
                                       "rpm 0 128 2\n"    // no pages
                                       "Extra 1 1 1 9\n"  // one field too many
                                       "new_one 1 1 3 # a partition of its own\n";
    ASSERT_EQ(flash_set_root(root.c_str()), 0);
    struct Case {
        const char *name;
        uint32_t page, block, blocks;
    };
    for (const Case &c : {Case{"scrub", 2, 64, 300}, Case{"apps", 4, 128, 32}, Case{"tz", 4, 128, 8},
                          Case{"rpm", 4, 128, 2}, Case{"new_one", 1, 1, 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(flash_open(c.name, &q), 0);
        ASSERT_EQ(flash_get_info(q, &g), 0);
        EXPECT_EQ(g.page_kb, c.page);
        EXPECT_EQ(g.block_kb, c.block);
        EXPECT_EQ(g.block_count, c.blocks);
        flash_close(q);
    }
    EXPECT_EQ(flash_open("extra", &q), -1);
}

TEST_F(Flash, AnArmedFaultHitsTheNthCallOfItsOperation) {
    std::string buf(1024, 'x');
    struct Case {
        flash_op op;
        int before;
    };
    for (const Case &c :
         {Case{FLASH_OP_READ, 0}, Case{FLASH_OP_WRITE, 2}, Case{FLASH_OP_ERASE, 1}, Case{FLASH_OP_ANY, 3}}) {
        SCOPED_TRACE(int(c.op));
        flash_ctl_fail_after(c.op, c.before);
        // A fixed sequence of calls; exactly one fails, the one counted.
        std::vector<int> rc;
        for (int i = 0; i < 3; i++) {
            rc.push_back(flash_read_pages(p, 0, 1, buf.data()));
            rc.push_back(flash_write_pages(p, 1, 1, buf.data()));
            rc.push_back(flash_erase_blocks(p, 2, 1));
        }
        int failed = 0, at = -1;
        for (size_t i = 0; i < rc.size(); i++)
            if (rc[i] == -2) failed++, at = int(i);
        EXPECT_EQ(failed, 1);
        const int kind = c.op == FLASH_OP_ANY ? -1 : int(c.op) - FLASH_OP_READ;
        if (kind >= 0)
            EXPECT_EQ(at, kind + 3 * c.before);
        else
            EXPECT_EQ(at, c.before);
    }
    flash_ctl_fail_after(FLASH_OP_OPEN, 0);
    flash_partition *q = nullptr;
    EXPECT_EQ(flash_open("p", &q), -2);
    EXPECT_EQ(flash_open("p", &q), 0);
    flash_ctl_fail_after(FLASH_OP_CLOSE, 0);
    EXPECT_EQ(flash_close(q), -2);
}

}  // namespace
