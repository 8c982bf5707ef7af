// The codec's regions, the capped second area, "MyPoolClade" and its hooks.
#include <gtest/gtest.h>

#include "fota/clade/clade_pool.h"
#include "platform/kernel/kernel.h"

namespace {

// The second area starts exactly where the first ends, so touching ranges are accepted, while
// 0x8000 to 0x9000 lies inside the first and gives -4. Reading the byte back at bank base +
// 0x10000 shows that the returned pointer maps that offset of the bank.
TEST(CladeArea, RegionsAtTheirOffsetsAndTheirRefusals) {
    kernel_mem_region *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    void *a1 = nullptr, *a2 = nullptr;
    ASSERT_EQ(0, clade_area_alloc(&r1, 0, 0, 0x10000, &a1));
    ASSERT_EQ(0, clade_area_alloc(&r2, 0, 0x10000, 0x8000, &a2));
    EXPECT_EQ(static_cast<uint8_t *>(a1) + 0x10000, a2) << "area 2 follows the image area";
    static_cast<uint8_t *>(a2)[0] = 0x5A;
    uint8_t b = 0;
    ASSERT_EQ(KERNEL_SUCCESS, kernel_sim_mem_read(KERNEL_SIM_DDR_BASE + 0x10000, &b, 1));
    EXPECT_EQ(0x5A, b);
    void *a3 = nullptr;
    EXPECT_EQ(-4, clade_area_alloc(&r3, 0, 0x8000, 0x1000, &a3)) << "overlaps area 1";
    clade_area_free(r1);
    EXPECT_EQ(0, clade_area_alloc(&r3, 0, 0, 0x10000, &a3)) << "area 3 once area 1 is released";
    clade_area_free(r2);
    clade_area_free(r3);
    // Each bad argument has its own code: no place for the address, then a size of 0, then no
    // place for the region. A range that ends 8 bytes past the bank shares -3 with the last.
    EXPECT_EQ(-1, clade_area_alloc(&r1, 0, 0, 16, nullptr));
    EXPECT_EQ(-2, clade_area_alloc(&r1, 0, 0, 0, &a1));
    EXPECT_EQ(-3, clade_area_alloc(nullptr, 0, 0, 16, &a1));
    EXPECT_EQ(-3, clade_area_alloc(&r1, 0, KERNEL_SIM_DDR_SIZE - 8, 16, &a1)) << "past the bank";
}

TEST(CladeArea, SecondAreaIsCutToTheCap) {
    struct Case {
        // The values fit one limit of 0x1240000 for both areas together: 0x1000000 leaves 0x240000
        // for the second, and an image of 0x1300000 is already past it and leaves 0.
        uint32_t image, second, expect;
    } cases[] = {{0x1000000, 0x400000, 0x240000},
                 {0x1000000, 0x240000, 0x240000},
                 {0x800000, 0x100000, 0x100000},
                 {0x1300000, 0x10, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, clade_second_area_size(c.image, c.second)) << std::hex << c.image;
}

TEST(CladePool, BlocksComeFromTheAreaAndOneFromTheHeap) {
    kernel_mem_region *r = nullptr;
    void *area = nullptr;
    ASSERT_EQ(0, clade_area_alloc(&r, 0, 0, 0x4000, &area));
    ASSERT_EQ(0, clade_pool_init(area, 0x4000));
    const clade_alloc &a = clade_pool_alloc();
    auto *p = static_cast<uint8_t *>(a.alloc(a.ctx, 0x1000));
    ASSERT_NE(nullptr, p);
    EXPECT_GE(p, static_cast<uint8_t *>(area));
    EXPECT_LE(p + 0x1000, static_cast<uint8_t *>(area) + 0x4000);
    void *big = a.alloc(a.ctx, 0x8000);  // more than the pool: the heap block
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(nullptr, a.alloc(a.ctx, 0x8000)) << "only one heap block at a time";
    a.release(a.ctx, big);
    void *again = a.alloc(a.ctx, 0x8000);
    EXPECT_NE(nullptr, again) << "the heap block was returned";
    a.release(a.ctx, again);
    a.release(a.ctx, p);
    // Blocks go back first, then the pool is closed, and only then is the area freed, because the
    // pool's blocks lie inside it.
    clade_pool_deinit();
    clade_area_free(r);
}

}  // namespace
