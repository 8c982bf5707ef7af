// The firmware's port of the delta installer over the host's raw partitions:
// backup placement, backup block access with its lines, the delta read that
// stays inside its entry, file calls that always fail, and the pool region.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fota/installer/fota_di_port.h"
#include "fota/installer/upi_engine.h"
#include "fota/partition/fota_base.h"
#include "platform/flash/flash.h"
#include "platform/kernel/kernel.h"

namespace {

// Calls the installer's port functions directly, over a raw flash in a temporary folder, and
// checks results, data and printed lines. Each test fills a package entry with set_entry() and
// passes it to the port, which takes partition, length and offset from it. Printed lines gather in
// g_lines through capture(), which SetUp hooks in and TearDown unhooks. Backup blocks can be used
// after a successful placement, because their addresses count from the base it sets.
std::string g_lines;
// Joins level and text into one line, so level 2 with the text "Wbb" is found as "2:Wbb".
void capture(int level, const char *text) {
    g_lines += std::to_string(level) + ":" + text + "\n";
}

class FotaDiPort : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/fotadi-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        fota_base_layout_reset();
        fota_di_set_print(capture);
        g_lines.clear();
        std::memset(entry_, 0, sizeof entry_);
    }
    void TearDown() override {
        fota_di_set_print(nullptr);
        fota_base_layout_reset();
        std::filesystem::remove_all(root_);
    }
    void set_entry(uint16_t partition, uint32_t length, uint32_t offset) {
        // The fields are copied bytewise, so their offsets in the entry need no particular
        // alignment.
        std::memcpy(entry_ + FOTA_DI_ENTRY_PARTITION, &partition, 2);
        std::memcpy(entry_ + FOTA_DI_ENTRY_DATA_LENGTH, &length, 4);
        std::memcpy(entry_ + FOTA_DI_ENTRY_DATA_OFFSET, &offset, 4);
    }
    std::string root_;
    uint8_t entry_[256];
};

TEST_F(FotaDiPort, BackupPlacementAndBlocks) {
    uint32_t block = 0, size = 0;
    // Block and partition size come from the layout, so the expected addresses below follow it and
    // are not fixed numbers.
    ASSERT_EQ(ovra_fota_base_partition_info_get(4, &block, &size), 1);
    struct {
        uint16_t type;
        uint32_t n;
        uint64_t package_end;
        int result;
        uint32_t base;
    } cases[] = {
        {2, 3, 0x700000, 0, size - 3 * block},
        {8, 3, 0x700000, 0, 0},
        {2, 3, size - 2 * block, -3, 0},  // would overlap the package
        {2, size / block + 1, 0, -3, 0},
    };
    for (auto &c : cases) {
        int r = fota_di_backup_place(c.type, c.n, c.package_end);
        EXPECT_EQ(r, c.result) << c.type << " " << c.n;
        // The base is compared after a successful placement only; in the failing rows the last
        // column has no meaning.
        if (r == 0) {
            EXPECT_EQ(fota_di_backup_base(), c.base);
        }
    }
    // The last row of the table failed, so a valid placement is made again before blocks are
    // written.
    ASSERT_EQ(fota_di_backup_place(2, 3, 0x700000), 0);
    const upi_port *p = fota_di_port();
    set_entry(4, 0, 0);
    ASSERT_EQ(p->get_block_size(entry_), block);
    std::vector<uint8_t> data(block);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    ASSERT_EQ(p->write_backup_block(entry_, block, data.data()), 0u);
    char line[96];
    // Three blocks at the end start at size - 3 * block. Offset one block into them gives size - 2
    // * block, the address the line must show.
    std::snprintf(line, sizeof line, "2:Wbb [0x04] Offset: 0x%08X, Size: 0x%08X\n", size - 2 * block, block);
    EXPECT_NE(g_lines.find(line), std::string::npos) << g_lines;
    // A part of a block: the bytes at the in-block offset, nothing more.
    uint8_t part[6] = {};
    ASSERT_EQ(p->read_backup_block(entry_, part, block + 100, 6), 0u);
    EXPECT_EQ(0, std::memcmp(part, data.data() + 100, 6));
    // Starts 2 bytes before the end of the third block and asks for 6, so 4 bytes would lie beyond
    // it.
    EXPECT_NE(p->read_backup_block(entry_, part, 2 * block + block - 2, 6), 0u);  // crosses a block end
}

TEST_F(FotaDiPort, DeltaReadStaysInsideItsEntry) {
    const upi_port *p = fota_di_port();
    std::vector<uint8_t> pkg(0x400);
    for (size_t i = 0; i < pkg.size(); i++) pkg[i] = uint8_t(i);
    ASSERT_EQ(ovra_fota_base_partition_data_write(3, 0x20000, pkg.data(), uint32_t(pkg.size())), 1);
    set_entry(1, 0x100, 0x20000);  // 12 parameter bytes, then 0xF4 delta bytes
    uint8_t b[8];
    ASSERT_EQ(p->get_delta(entry_, b, 0, 8), 0u);
    // The package bytes count up from 0 at 0x20000, so delta offset 0 returning 12 proves that the
    // parameter bytes are skipped.
    EXPECT_EQ(b[0], 12);
    EXPECT_NE(g_lines.find("2:Rdd [0x03] Offset: 0x00000000, Size: 0x00000008\n"), std::string::npos);
    // 236 + 8 = 244 = 0xF4 ends exactly at the last delta byte and passes; one byte further must
    // fail.
    EXPECT_EQ(p->get_delta(entry_, b, 0xF4 - 8, 8), 0u);
    EXPECT_EQ(p->get_delta(entry_, b, 0xF4 - 7, 8), 0x80000000u);
    // Cut to 32 bits this offset would be 0xFFFFFFFF, and adding the length 1 would wrap to 0 and
    // slip through a bounds check.
    EXPECT_EQ(p->get_delta(entry_, b, 0xFFFFFFFFFull, 1), 0x80000000u);
}

TEST_F(FotaDiPort, FilesFailAndThePoolIsOneRegion) {
    const upi_port *p = fota_di_port();
    // Starts as a plausible handle, so the -1 below shows that the failing open overwrites it.
    int64_t h = 5;
    EXPECT_EQ(p->open_file(nullptr, "/update_started", 1, &h), 0x80000000u);
    EXPECT_EQ(h, -1);
    uint8_t b[4] = {};
    EXPECT_EQ(p->write_file(nullptr, h, 0, b, 4), 0x80000000u);
    EXPECT_EQ(p->read_file(nullptr, h, 0, b, 4), 0x80000000u);
    EXPECT_EQ(p->delete_folder(nullptr, "/a"), 0x80000000u);

    kernel_mem_region *r = nullptr, *r2 = nullptr;
    // Starts non-null, so the check below shows that a failed allocation clears it.
    void *addr = reinterpret_cast<void *>(1);
    EXPECT_EQ(fota_di_pool_alloc(&r, 0, &addr), -1);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(fota_di_pool_alloc(nullptr, 0x1000, &addr), -2);
    EXPECT_EQ(fota_di_pool_alloc(&r, FOTA_DI_MAX_POOL + 1, &addr), -5);
    ASSERT_EQ(fota_di_pool_alloc(&r, 0x100000, &addr), 0);
    ASSERT_NE(addr, nullptr);
    // Touches every byte, which shows that the whole megabyte is mapped and writable.
    std::memset(addr, 0x3C, 0x100000);
    EXPECT_EQ(fota_di_pool_alloc(&r2, 0x1000, &addr), -3);  // one installation at a time
    fota_di_pool_free(r);
    // Succeeds where the same request failed just before, so the free really gives the single
    // place back.
    ASSERT_EQ(fota_di_pool_alloc(&r2, 0x1000, &addr), 0);
    fota_di_pool_free(r2);
}

}  // namespace
