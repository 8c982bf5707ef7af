// Memory regions over the bounded simulated memory: placement, mapping,
// overlap, and copies that stay inside the banks.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/kernel.h"

namespace {

TEST(MemoryRegion, ARegionIsUsableOnlyMappedAndInsideOneBank) {
    kernel_mem_region *r = nullptr, *other = nullptr;
    const uint64_t at = KERNEL_SIM_DDR_BASE + 0x1000;
    ASSERT_EQ(kernel_mem_region_create(&r, "R", at, 0x2000, 0), KERNEL_SUCCESS);
    void *va = nullptr;
    EXPECT_EQ(kernel_mem_region_addr(r, &va), KERNEL_NOT_AVAILABLE);  // not mapped yet
    ASSERT_EQ(kernel_mem_region_map(r), KERNEL_SUCCESS);
    ASSERT_EQ(kernel_mem_region_addr(r, &va), KERNEL_SUCCESS);
    memcpy(va, "region", 7);
    char got[7] = {};
    ASSERT_EQ(kernel_sim_mem_read(at, got, sizeof got), KERNEL_SUCCESS);
    EXPECT_STREQ(got, "region");
    EXPECT_EQ(kernel_mem_region_create(&other, "O", at + 0x1FFF, 16, 0), KERNEL_NOT_AVAILABLE);  // overlaps
    struct Case {
        uint64_t phys;
        size_t size;
    };
    for (const Case &c : {Case{KERNEL_SIM_LOW_SIZE - 8, 16}, Case{0x40000000, 16},
                          Case{KERNEL_SIM_DDR_BASE + KERNEL_SIM_DDR_SIZE, 1}, Case{UINT64_MAX - 4, 16}}) {
        EXPECT_EQ(kernel_mem_region_create(&other, "O", c.phys, c.size, 0), KERNEL_SIZE_ERROR) << c.phys;
        EXPECT_EQ(
            kernel_sim_mem_read(c.phys, got, c.size > sizeof got ? sizeof got : c.size) == KERNEL_SUCCESS,
            c.phys == KERNEL_SIM_LOW_SIZE - 8)  // 7 of its 8 bytes fit
            << c.phys;
    }
    char wide[16] = {};
    EXPECT_EQ(kernel_sim_mem_write(KERNEL_SIM_LOW_SIZE - 8, wide, sizeof wide), KERNEL_PTR_ERROR);
    ASSERT_EQ(kernel_mem_region_delete(r), KERNEL_SUCCESS);
    EXPECT_EQ(kernel_mem_region_create(&other, "O", at + 0x1FFF, 16, 0), KERNEL_SUCCESS);  // free again
    EXPECT_EQ(kernel_mem_region_delete(other), KERNEL_SUCCESS);
}

}  // namespace
