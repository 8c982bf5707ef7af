// Update partitions by index: the step code of every failing step, byte
// writes without erase, the index table, the package area, memory windows
// and the bounce buffer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fota/partition/fota_base.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"
#include "platform/flash/flash.h"
#include "platform/kernel/kernel.h"
#include "runtime/os/os_memory.h"

namespace {

class FotaBase : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/fotabase-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        fota_base_layout_reset();
        ovra_trace_enable_all(1);
    }
    void TearDown() override {
        ovra_os_mem_fail_over(SIZE_MAX);
        flash_ctl_reset();
        fota_base_layout_reset();
        std::filesystem::remove_all(root_);
    }
    // The step code of the last "Error %d" the call logged (0: none).
    static int step_of(const std::function<int()> &call, int &result) {
        diag_capture_begin();
        result = call();
        ovra_os_mem_fail_over(SIZE_MAX);
        flash_ctl_fail_after(FLASH_OP_ANY, -1);
        int code = 0;
        for (const diag_record &r : diag_capture_end()) {
            size_t at = r.text.rfind("Error ");
            if (at != std::string::npos && r.text.size() > at + 6 && r.text[at + 6] == '-')
                code = atoi(r.text.c_str() + at + 6);
        }
        return code;
    }
    std::string root_;
};

// What goes wrong before the call.
struct Fault {
    flash_op op = FLASH_OP_ANY;
    int before = -1;        // with op: the call that fails
    size_t mem = SIZE_MAX;  // allocations above this fail
    bool bad_geometry = false;
};

TEST_F(FotaBase, EveryFailingStepLogsItsCode) {
    static uint8_t buf[0x20000];  // one block
    using Call = std::function<int()>;
    const Call read = [] { return ovra_fota_base_partition_data_read(1, 100, buf, 5000); };
    const Call write = [] { return ovra_fota_base_partition_data_write(1, 100, buf, 10); };
    const Call unlock = [] { return ovra_fota_base_partition_block_unlock(1, 0); };
    const Call block = [] { return ovra_fota_base_partition_block_write(1, 0, buf); };
    const Call bread = [] { return ovra_fota_base_partition_block_read(1, 0, buf); };
    const Call info = [] {
        uint32_t b = 0, s = 0;
        return ovra_fota_base_partition_info_get(1, &b, &s);
    };
    const Call chunked = [] { return ovra_fota_base_partition_data_read_chunked(1, 100, buf, 5000, 0x8000); };
    struct Case {
        const char *what;
        Call call;
        Fault fault;
        int code;
    };
    const std::vector<Case> cases = {
        {"read: no name", [] { return ovra_fota_base_partition_data_read(9, 0, buf, 1); }, {}, -3},
        {"read: NULL", [] { return ovra_fota_base_partition_data_read(1, 0, nullptr, 1); }, {}, -1},
        {"read: length 0", [] { return ovra_fota_base_partition_data_read(1, 0, buf, 0); }, {}, -4},
        {"read: geometry record", read, {.mem = 0}, -5},
        {"read: open", read, {FLASH_OP_OPEN, 0}, -6},
        {"read: info", read, {FLASH_OP_INFO, 0}, -7},
        {"read: bad geometry", read, {.bad_geometry = true}, -8},
        {"read: page buffer", read, {.mem = 100}, -9},
        {"read: second page", read, {FLASH_OP_READ, 1}, -10},
        {"read: close", read, {FLASH_OP_CLOSE, 0}, -11},
        {"write: no name", [] { return ovra_fota_base_partition_data_write(25, 0, buf, 1); }, {}, -3},
        {"write: NULL", [] { return ovra_fota_base_partition_data_write(1, 0, nullptr, 1); }, {}, -1},
        {"write: length 0", [] { return ovra_fota_base_partition_data_write(1, 0, buf, 0); }, {}, -4},
        {"write: open", write, {FLASH_OP_OPEN, 0}, -6},
        {"write: bad geometry", write, {.bad_geometry = true}, -8},
        {"write: page buffer", write, {.mem = 100}, -9},
        {"write: page read", write, {FLASH_OP_READ, 0}, -10},
        {"write: page write", write, {FLASH_OP_WRITE, 0}, -11},
        {"write: close", write, {FLASH_OP_CLOSE, 0}, -12},
        {"write: past the end",
         [] { return ovra_fota_base_partition_data_write(1, 0x400000 - 4, buf, 10); },
         {},
         -11},
        {"unlock: no name", [] { return ovra_fota_base_partition_block_unlock(36, 0); }, {}, -2},
        {"unlock: geometry record", unlock, {.mem = 0}, -3},
        {"unlock: open", unlock, {FLASH_OP_OPEN, 0}, -4},
        {"unlock: info", unlock, {FLASH_OP_INFO, 0}, -5},
        {"unlock: bad geometry", unlock, {.bad_geometry = true}, -6},
        {"unlock: erase", unlock, {FLASH_OP_ERASE, 0}, -7},
        {"unlock: close", unlock, {FLASH_OP_CLOSE, 0}, -8},
        {"block write: NULL", [] { return ovra_fota_base_partition_block_write(1, 0, nullptr); }, {}, -1},
        {"block write: no name", [] { return ovra_fota_base_partition_block_write(21, 0, buf); }, {}, -3},
        {"block write: open", block, {FLASH_OP_OPEN, 0}, -5},
        {"block write: info", block, {FLASH_OP_INFO, 0}, -6},
        {"block write: bad geometry", block, {.bad_geometry = true}, -7},
        {"block write: erase", block, {FLASH_OP_ERASE, 0}, -9},
        {"block write: third write", block, {FLASH_OP_WRITE, 2}, -10},
        {"block write: close", block, {FLASH_OP_CLOSE, 0}, -11},
        {"block read: open", bread, {FLASH_OP_OPEN, 0}, -5},
        {"block read: page read", bread, {FLASH_OP_READ, 3}, -8},
        {"block read: close", bread, {FLASH_OP_CLOSE, 0}, -9},
        {"info: no name",
         [] {
             uint32_t b, s;
             return ovra_fota_base_partition_info_get(29, &b, &s);
         },
         {},
         -2},
        {"info: open", info, {FLASH_OP_OPEN, 0}, -4},
        {"info: info", info, {FLASH_OP_INFO, 0}, -5},
        {"info: close", info, {FLASH_OP_CLOSE, 0}, -6},
        {"info: size 0", info, {.bad_geometry = true}, -7},
        {"chunked: NULL",
         [] { return ovra_fota_base_partition_data_read_chunked(1, 0, nullptr, 1, 0x8000); },
         {},
         -1},
        {"chunked: length 0",
         [] { return ovra_fota_base_partition_data_read_chunked(1, 0, buf, 0, 0x8000); },
         {},
         -4},
        {"chunked: geometry record", chunked, {.mem = 0}, -5},
        {"chunked: open", chunked, {FLASH_OP_OPEN, 0}, -6},
        {"chunked: info", chunked, {FLASH_OP_INFO, 0}, -7},
        {"chunked: bad geometry", chunked, {.bad_geometry = true}, -8},
        {"chunked: read", chunked, {FLASH_OP_READ, 0}, -9},
        {"chunked: close", chunked, {FLASH_OP_CLOSE, 0}, -10},
        // The package area's translation needs the four partition sizes.
        {"read index 3: translation",
         [] { return ovra_fota_base_partition_data_read(3, 0, buf, 1); },
         {FLASH_OP_OPEN, 0},
         -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flash_ctl_reset();
        fota_base_layout_reset();
        if (c.fault.bad_geometry) {
            ASSERT_EQ(flash_ctl_set_geometry("apps", 0, 128, 32), 0);
        }
        if (c.fault.before >= 0) flash_ctl_fail_after(c.fault.op, c.fault.before);
        if (c.fault.mem != SIZE_MAX) ovra_os_mem_fail_over(c.fault.mem);
        int result = -99;
        EXPECT_EQ(step_of(c.call, result), c.code);
        EXPECT_EQ(result, 0);
    }
    // Without a fault every call above succeeds.
    flash_ctl_reset();
    for (const Call &c : {read, write, unlock, block, bread, info, chunked}) EXPECT_EQ(c(), 1);
}

TEST_F(FotaBase, OneByteMidPageIsReadModifiedAndWrittenWithoutErase) {
    flash_ctl_strict(1);  // an erase-less rewrite of a used byte would fail
    std::vector<uint8_t> page(4096);
    for (size_t i = 0; i < page.size(); i++) page[i] = uint8_t(i);
    ASSERT_EQ(ovra_fota_base_partition_data_write(1, 8192, page.data(), 4096), 1);
    const uint8_t zero = 0;
    ASSERT_EQ(ovra_fota_base_partition_data_write(1, 8192 + 2000, &zero, 1), 1);  // only clears bits
    page[2000] = 0;
    std::vector<uint8_t> got(4096);
    ASSERT_EQ(ovra_fota_base_partition_data_read(1, 8192, got.data(), 4096), 1);
    EXPECT_EQ(got, page);
    // A missing erase: setting bits again fails in strict mode and lands nothing.
    const uint8_t ff = 0xFF;
    EXPECT_EQ(ovra_fota_base_partition_data_write(1, 8192 + 2000, &ff, 1), 0);
    ASSERT_EQ(ovra_fota_base_partition_block_unlock(1, 8192 + 2000), 1);
    EXPECT_EQ(ovra_fota_base_partition_data_write(1, 8192 + 2000, &ff, 1), 1);
}

TEST_F(FotaBase, IndexTablePackageAreaWindowsAndBounceBuffer) {
    const char *name = "untouched";
    for (uint16_t index : {9, 21, 25, 29, 36, 200}) EXPECT_EQ(ovra_fota_base_partition_name(index, &name), 0);
    EXPECT_STREQ(name, "untouched");
    ASSERT_EQ(ovra_fota_base_partition_name(0, &name), 1);
    EXPECT_STREQ(name, "t_fota_stat");
    EXPECT_EQ(ovra_fota_base_partition_name(3, nullptr), 0);

    // Index 3 offset 0 is byte 0x680000 of "scrub": the four sizes sum below it.
    uint32_t base = 0;
    ASSERT_EQ(ovra_fota_base_scrub_offset_get(3, &base), 1);
    EXPECT_EQ(base, FOTA_PACKAGE_BASE_MIN);
    const char tag[] = "package";
    ASSERT_EQ(ovra_fota_base_partition_data_write(3, 0, tag, sizeof tag), 1);
    char got[sizeof tag] = {};
    ASSERT_EQ(ovra_fota_base_partition_data_read(2, FOTA_PACKAGE_BASE_MIN, got, sizeof got), 1);
    EXPECT_STREQ(got, tag);
    uint32_t area = 0, copy = 0;
    ASSERT_EQ(ovra_fota_base_scrub_offset_get(7, &copy), 1);
    EXPECT_EQ(copy, (4096u + 1024) * 1024);  // after the copies of apps and tz

    // Larger partitions move the package base; a new layout takes a new boot.
    fota_base_layout_reset();
    ASSERT_EQ(flash_ctl_set_geometry("apps", 4, 128, 64), 0);
    ASSERT_EQ(ovra_fota_base_scrub_offset_get(3, &base), 1);
    EXPECT_EQ(base, (8192u + 1024 + 256 + 256) * 1024);
    uint32_t block = 0;
    ASSERT_EQ(ovra_fota_base_partition_info_get(3, &block, &area), 1);
    EXPECT_EQ(area, 16u * 1024 * 1024 - base);

    // 16 KB blocks report 32 KB, the chunk is always 32 KB.
    ASSERT_EQ(flash_ctl_set_geometry("acdb", 4, 16, 8), 0);
    uint32_t size = 0, chunk = 0;
    ASSERT_EQ(ovra_fota_base_partition_info_get_extended(14, &block, &size, &chunk), 1);
    EXPECT_EQ(block, 32768u);
    EXPECT_EQ(chunk, 32768u);
    EXPECT_EQ(size, 128u * 1024);

    // Windows: 20 is 0x80000000 + offset, 19 the offset itself; no flash.
    flash_ctl_fail_after(FLASH_OP_ANY, 0);
    const char w[] = "window";
    ASSERT_EQ(ovra_fota_base_partition_data_write(20, 0x100, w, sizeof w), 1);
    char r[sizeof w] = {};
    ASSERT_EQ(ovra_fota_base_partition_data_read(19, 0x80000100, r, sizeof r), 1);
    EXPECT_STREQ(r, w);
    EXPECT_EQ(ovra_fota_base_partition_data_read(19, 0x40000000, r, sizeof r), 0);  // no memory there
    flash_ctl_fail_after(FLASH_OP_ANY, -1);

    uint8_t *bounce = nullptr;
    EXPECT_EQ(fota_base_bounce_take(0x9001, &bounce), 0);
    EXPECT_EQ(fota_base_bounce_take(0, &bounce), 0);
    ASSERT_EQ(fota_base_bounce_take(0x9000, &bounce), 1);
    uint8_t *second = bounce;
    EXPECT_EQ(fota_base_bounce_take(16, &second), 0);  // out pointer already set
    fota_base_bounce_release(&bounce);
    EXPECT_EQ(bounce, nullptr);
    ASSERT_EQ(fota_base_bounce_take(16, &bounce), 1);
    fota_base_bounce_release(&bounce);
}

}  // namespace
