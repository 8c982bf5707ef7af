// Memory pools, ms2ticks and strdup.
#include <cmath>
#include <cstring>
#include <vector>

#include "os_test_util.h"
#include "runtime/os/os_memory.h"

namespace {

// The conversion rule, written out independently of the firmware's code.
uint32_t ExpectedTicks(uint32_t ms) {
    // Zero is the one input that skips the added tick.
    if (ms == 0) return 0;
    // The volatile steps force each value to its declared precision. A float holds 24 significant
    // bits, so 16777217 becomes 16777216 here.
    volatile float f = static_cast<float>(ms);
    volatile double d = static_cast<double>(f) * 0.09818360333824251;
    volatile float back = static_cast<float>(d);
    // The result is truncated and then raised by one: 100 ms gives 9.8, then 9, then 10. An exact
    // result gains one too, so 10185 ms gives 1001.
    return static_cast<uint32_t>(back) + 1;
}

TEST(OsMs2Ticks, TableOfValues) {
    struct Row {
        uint32_t ms, ticks;
    } rows[] = {{0, 0},
                {1, 1},
                {10, 1},
                {11, 2},
                {50, 5},
                {100, 10},
                {101, 10},
                {500, 50},
                {1000, 99},
                {2000, 197},
                {10185, 1001},
                {10186, 1001},
                {16777217, 1647248},
                {123456789, 12121434},
                {4294967295u, 421695361}};
    for (const Row &r : rows) {
        // The literal is checked against the helper as well, so a mistake in the helper shows here
        // before the sweep below relies on it.
        EXPECT_EQ(r.ticks, ExpectedTicks(r.ms)) << r.ms;
        EXPECT_EQ(r.ticks, ovra_os_ms2ticks(r.ms)) << r.ms;
    }
    // Steps of seven cover about 14,300 values with varied last digits. ASSERT stops at the first
    // mismatch instead of printing thousands.
    for (uint32_t ms = 1; ms < 100000; ms += 7) ASSERT_EQ(ExpectedTicks(ms), ovra_os_ms2ticks(ms)) << ms;
}

TEST(OsMemory, MallocCallocFreeAndStrdup) {
    auto *p = static_cast<uint8_t *>(ovra_os_malloc(100));
    ASSERT_NE(nullptr, p);
    std::memset(p, 0xAB, 100);
    EXPECT_EQ(0u, ovra_os_free(p));
    auto *z = static_cast<uint8_t *>(ovra_os_calloc(4096));
    ASSERT_NE(nullptr, z);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(0, z[i]);
    EXPECT_EQ(0u, ovra_os_free(z));
    EXPECT_EQ(0u, ovra_os_free(nullptr));
    char *s = ovra_strdup("hello");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("hello", s);
    ovra_os_free(s);
    EXPECT_EQ(nullptr, ovra_strdup(nullptr));
}

TEST(OsMemory, ExhaustionGivesNullAndStoresNoMemoryInTheTaskSlot) {
    // The body needs a task because the error slot belongs to one. A foreign thread has no slot to
    // read.
    RunInTask([] {
        size_t limit = ovra_os_mem_get_limit();
        uint32_t failures0 = 0, failures1 = 0;
        ovra_os_mem_default_pool_info(5, &failures0);
        // The limit is set relative to current use, which leaves 10,000 bytes whatever earlier
        // tests still hold. At most ten 1000-byte blocks can then fit.
        ovra_os_mem_set_limit(ovra_os_mem_in_use() + 10000);
        std::vector<void *> blocks;
        void *b;
        while ((b = ovra_os_malloc(1000)) != nullptr) blocks.push_back(b);
        EXPECT_GE(blocks.size(), 1u);
        EXPECT_LE(blocks.size(), 10u);
        EXPECT_EQ(0x10, ovra_os_task_errno_get());
        size_t big = blocks.size();
        while (blocks.size() < 2000 && (b = ovra_os_malloc(1)) != nullptr) blocks.push_back(b);
        // 1000 / 16 is 62, so the gap that refused a 1000-byte block must fill after fewer than 62
        // one-byte requests. Each small block therefore has to cost much more than its one byte.
        EXPECT_LT(blocks.size() - big, 1000u / 16) << "the rest fills with small blocks";
        EXPECT_EQ(nullptr, ovra_os_calloc(1000));
        EXPECT_EQ(nullptr, ovra_strdup("x"));
        ovra_os_mem_default_pool_info(5, &failures1);
        // The refusals counted are those that ended the two fill loops, then the calloc and the
        // strdup.
        EXPECT_GE(failures1, failures0 + 3);
        // The slot still holds 0x10 from the failed allocations. Clearing it means the value read
        // below can only come from the attribute call.
        ovra_os_task_errno_set(0, 0);
        ovra_os_q q = nullptr;
        ovra_os_attr attr = nullptr;
        EXPECT_EQ(0x10u, ovra_os_q_setAttrItem(&attr, 1, 0, OVRA_V(0)));
        EXPECT_EQ(0x10, ovra_os_task_errno_get());
        EXPECT_EQ(nullptr, q);
        for (void *p : blocks) ovra_os_free(p);
        EXPECT_NE(nullptr, b = ovra_os_malloc(1000)) << "freed blocks are available again";
        ovra_os_free(b);
        // The limit applies to the whole pool, so it must be put back or later tests could not
        // allocate.
        ovra_os_mem_set_limit(limit);
    });
}

TEST(OsMemory, DefaultPoolInfo) {
    EXPECT_EQ(0u, ovra_os_mem_default_pool_create(0));
    uint32_t v[7];
    // Selectors 0 to 6 are read as a baseline. The checks below use 0 as the limit, 2 as bytes in
    // use, 4 as allocations made and 6 as live blocks.
    for (uint32_t sel = 0; sel < 7; sel++) EXPECT_EQ(0u, ovra_os_mem_default_pool_info(sel, &v[sel]));
    void *p = ovra_os_malloc(1 << 20);
    uint32_t used = 0, blocks = 0, allocs = 0;
    ovra_os_mem_default_pool_info(2, &used);
    ovra_os_mem_default_pool_info(6, &blocks);
    ovra_os_mem_default_pool_info(4, &allocs);
    // Usage may grow by more than the request because of bookkeeping, while the block and
    // allocation counts must grow by exactly one.
    EXPECT_GE(used, v[2] + (1u << 20));
    EXPECT_EQ(v[6] + 1, blocks);
    EXPECT_EQ(v[4] + 1, allocs);
    EXPECT_EQ(v[0], ovra_os_mem_get_limit());
    ovra_os_free(p);
    EXPECT_EQ(0xFEu, ovra_os_mem_default_pool_info(7, &used));
    EXPECT_EQ(3u, ovra_os_mem_default_pool_info(0, nullptr));
}

TEST(OsMemory, CustomerPool) {
    uint32_t free0 = 0, total = 0;
    EXPECT_EQ(3u, ovra_os_RAMAvail(nullptr, &total));
    ASSERT_EQ(0u, ovra_os_RAMAvail(&free0, &total));
    EXPECT_EQ(OVRA_OS_SVMEM_DEFAULT_LIMIT, total);
    EXPECT_EQ(nullptr, ovra_os_malloc_SVmem(0));
    void *p = ovra_os_malloc_SVmem(4096);
    ASSERT_NE(nullptr, p);
    uint32_t free1 = 0;
    ovra_os_RAMAvail(&free1, &total);
    // The request is added to the new figure rather than subtracted from the old one, so the
    // unsigned arithmetic cannot wrap below zero.
    EXPECT_LE(free1 + 4096, free0);
    EXPECT_EQ(nullptr, ovra_os_malloc_SVmem(total)) << "more than the pool holds";
    ovra_os_free_SVmem(p);
    ovra_os_free_SVmem(nullptr);
    ovra_os_RAMAvail(&free1, &total);
    // After the release the free figure must return exactly to its start, so the block's overhead
    // is given back too.
    EXPECT_EQ(free0, free1);
}

TEST(OsMemory, BytePoolOverCallerArea) {
    // The pool hands out addresses inside this array, so the array must outlive the pool.
    alignas(16) static uint8_t area[2048];
    ovra_os_attr attr = nullptr;
    // The count comes first, then all the selectors, then their values in the same order: 4 goes
    // with the area and 5 with its size.
    ASSERT_EQ(0u, ovra_os_mem_setAttrItem(&attr, 4, 0, 2, 4, 5, OVRA_V(0), OVRA_V("MyPoolClade"),
                                          OVRA_V(area), OVRA_V(sizeof area)));
    ovra_os_mem pool = nullptr;
    ASSERT_EQ(0u, ovra_os_mem_init(&pool, &attr));
    std::vector<void *> blocks;
    void *b;
    while ((b = ovra_os_mem_alloc(pool, 100)) != nullptr) {
        EXPECT_GE(static_cast<uint8_t *>(b), area);
        EXPECT_LE(static_cast<uint8_t *>(b) + 100, area + sizeof area);
        std::memset(b, 0x5A, 100);
        blocks.push_back(b);
    }
    // 2048 bytes could hold at most twenty 100-byte blocks. Asking for ten leaves room for headers
    // and alignment.
    EXPECT_GE(blocks.size(), 10u);
    EXPECT_EQ(nullptr, ovra_os_mem_alloc(pool, 0));
    for (void *p : blocks) EXPECT_EQ(0u, ovra_os_mem_release(pool, p));
    EXPECT_EQ(3u, ovra_os_mem_release(pool, blocks[0])) << "released twice";
    // 1500 bytes span many of the former 100-byte blocks, so this succeeds only if the released
    // pieces were joined.
    EXPECT_NE(nullptr, b = ovra_os_mem_alloc(pool, 1500)) << "free neighbours merge";
    EXPECT_EQ(0u, ovra_os_mem_release(pool, b));
    EXPECT_EQ(0u, ovra_os_mem_deinit(pool));
    EXPECT_EQ(nullptr, ovra_os_mem_alloc(pool, 10));
}

}  // namespace
