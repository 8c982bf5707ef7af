#pragma once
// In-process flash and file system on a temporary root, with the boot
// procedure's reboots and halts returning to the test and its waits running
// a thousand times faster; helpers to place a package, an items image and a
// state record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fota/agent/fota_state.h"
#include "fota/boot/fota_boot_wait.h"
#include "fota/boot/fota_main.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "platform/flash/flash.h"
#include "platform/kernel/kernel.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace fota_boot_test {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlock = 128 * 1024, kImage = 0x40200;
constexpr uint32_t kSlots = 0x400, kKind1 = 0x3E0;

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Boot : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/fotaboot-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root((root_ + "/partitions").c_str()), 0);
        ASSERT_EQ(efs_set_root((root_ + "/efs").c_str()), 0);
        fota_base_layout_reset();
        fota_boot_set_exits_return(true);
        kernel_set_time_scale(1000);
        ASSERT_EQ(ovra_fota_init(&h_, nullptr, nullptr), 1);
    }
    void TearDown() override {
        ovra_fota_deinit(h_);
        kernel_set_time_scale(1);
        fota_boot_set_exits_return(false);
        flash_ctl_reset();
        std::filesystem::remove_all(root_);
    }

    // Bytes of a partition by index, read through the update partitions.
    static Bytes read(uint16_t index, uint32_t offset, uint32_t n) {
        Bytes b(n);
        EXPECT_EQ(ovra_fota_base_partition_data_read(index, offset, b.data(), n), 1);
        return b;
    }
    // Erases the blocks under [offset, offset + n) and writes the bytes.
    static void write(uint16_t index, uint32_t offset, const Bytes &b) {
        for (uint32_t at = offset - offset % kBlock; at < offset + b.size(); at += kBlock)
            ASSERT_EQ(ovra_fota_base_partition_block_unlock(index, at), 1);
        for (size_t at = 0; at < b.size(); at += FOTA_TRANSFER_CHUNK) {
            const uint32_t n = uint32_t(std::min<size_t>(FOTA_TRANSFER_CHUNK, b.size() - at));
            ASSERT_EQ(ovra_fota_base_partition_data_write(index, offset + uint32_t(at), b.data() + at, n), 1);
        }
    }
    // A package in the package area; the entries' bytes for the agents.
    void place(const std::vector<fota_pkg_tool::Entry> &entries) {
        package_ = fota_pkg_tool::build(entries);
        write(FOTA_INDEX_PACKAGE, 0, package_);
    }
    uint8_t *entry(size_t i) { return package_.data() + fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i; }
    // An items image with valid record headers, slots empty.
    static Bytes items_image() { return fota_pkg_tool::items_image(); }
    static void set_state(uint16_t state) {
        fota_state_edit([&](fota_state::Record &r) {
            fota_state::set_state(r, state);
            return 0;
        });
    }
    static void set_field(uint32_t offset, uint16_t v) { ASSERT_EQ(fota_state_field_set(offset, v), 1); }
    static uint16_t field(uint32_t offset) {
        uint16_t v = 0;
        EXPECT_EQ(fota_state_field_get(offset, &v), 1);
        return v;
    }
    static std::string texts(const std::vector<diag_record> &records) {
        std::string s;
        for (const auto &r : records) s += r.text + "\n";
        return s;
    }

    std::string root_;
    OVRA_FOTA_HANDLE h_ = nullptr;
    std::vector<uint8_t> package_;
};

}  // namespace fota_boot_test
