// Attribute records and handles of every OS object kind: magics, result codes
// for NULL, foreign, removed and deleted records, and the attribute packing.
#include <cstring>
#include <string>

#include "os_test_util.h"
#include "runtime/os/os_memory.h"

namespace {

using SetAttr = ovra_os_result (*)(ovra_os_attr *, int, ...);

// Keeps a task alive until it is deleted. The loop ends as soon as the sleep returns anything but
// 0.
void Idle(void *) {
    while (ovra_os_taskSleep(1000) == 0) {
    }
}

// One row per object kind lets the same tests run on all of them. The lambdas capture nothing, so
// they convert to plain function pointers and adapt calls whose arguments differ.
struct Kind {
    const char *name;
    SetAttr set;
    // Fills the items a create needs (beyond selector 0).
    ovra_os_result (*ready)(ovra_os_attr *);
    // On success this consumes the record and sets the caller's variable to null. On refusal the
    // record stays with the caller.
    ovra_os_result (*init)(ovra_os_handle *, ovra_os_attr *);
    // A small call that must give 0 on a live handle, 3 on null and 0xFE on a record of the wrong
    // kind or a deleted object.
    ovra_os_result (*use)(ovra_os_handle);
    ovra_os_result (*deinit)(ovra_os_handle);
};

// Backs the pool row. Two pools must not be live in it at once, so a test that creates one has to
// deinit it before another is made.
uint8_t g_pool_area[4096];

const Kind kKinds[] = {
    {"task", ovra_os_taskSetAttrItem,
     [](ovra_os_attr *a) { return ovra_os_taskSetAttrItem(a, 1, 5, OVRA_V(16384)); },
     [](ovra_os_handle *h, ovra_os_attr *a) { return ovra_os_taskCreate(h, a, Idle, nullptr); },
     [](ovra_os_handle h) { return ovra_os_taskSetItem(h, 6, 100); },
     [](ovra_os_handle h) { return ovra_os_utils_task_delete(h); }},
    {"queue", ovra_os_q_setAttrItem,
     [](ovra_os_attr *a) { return ovra_os_q_setAttrItem(a, 2, 4, 6, OVRA_V(1), OVRA_V(16)); }, ovra_os_q_init,
     [](ovra_os_handle h) { return ovra_os_q_reset(h); }, ovra_os_q_deinit},
    {"semaphore", ovra_os_sem_setAttrItem, [](ovra_os_attr *) { return ovra_os_result{0}; }, ovra_os_sem_init,
     ovra_os_sem_put, ovra_os_sem_deinit},
    {"mutex", ovra_os_mtx_setAttrItem, [](ovra_os_attr *) { return ovra_os_result{0}; }, ovra_os_mtx_init,
     [](ovra_os_handle h) { return ovra_os_mtx_get(h, 0); }, ovra_os_mtx_deinit},
    {"events", ovra_os_ev_setAttrItem, [](ovra_os_attr *) { return ovra_os_result{0}; }, ovra_os_ev_init,
     [](ovra_os_handle h) { return ovra_os_ev_set(h, 1, 0); }, ovra_os_ev_deinit},
    {"timer", ovra_os_tmr_setAttrItem,
     [](ovra_os_attr *a) { return ovra_os_tmr_setAttrItem(a, 1, 6, OVRA_V(100)); }, ovra_os_tmr_init,
     ovra_os_tmr_stop, ovra_os_tmr_deinit},
    {"pool", ovra_os_mem_setAttrItem,
     [](ovra_os_attr *a) { return ovra_os_mem_setAttrItem(a, 2, 4, 5, OVRA_V(g_pool_area), OVRA_V(4096)); },
     ovra_os_mem_init, [](ovra_os_handle h) { return ovra_os_mem_release(h, ovra_os_mem_alloc(h, 8)); },
     ovra_os_mem_deinit},
};

class OsRecords : public ::testing::TestWithParam<Kind> {};

TEST_P(OsRecords, AttributeCallRejectsMissingForeignAndRemovedRecords) {
    const Kind &k = GetParam();
    // The address of the record variable is itself null here, while the next call passes a valid
    // address that holds a null record. Both give 3.
    EXPECT_EQ(3u, k.set(nullptr, 1, 0, OVRA_V(0)));
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(3u, k.set(&attr, 1, 2, OVRA_V("x"))) << "no record and no create";

    // A record of another kind.
    ovra_os_attr other = nullptr;
    // The foreign record is a mutex record, except when the mutex itself is under test. Then a
    // semaphore record is used, so the two kinds always differ.
    SetAttr other_set = k.set == ovra_os_mtx_setAttrItem ? ovra_os_sem_setAttrItem : ovra_os_mtx_setAttrItem;
    ASSERT_EQ(0u, other_set(&other, 1, 0, OVRA_V(0)));
    EXPECT_EQ(0xFEu, k.set(&other, 1, 2, OVRA_V("x")));
    // The record's own kind can still remove it, which shows that the refused call left it intact.
    EXPECT_EQ(0u, other_set(&other, 1, 1, OVRA_V(0)));
    EXPECT_EQ(nullptr, other);

    // A removed record: magic cleared, the caller's variable cleared.
    ASSERT_EQ(0u, k.set(&attr, 1, 0, OVRA_V(0)));
    // Removal nulls only the variable passed to it, so this copy keeps the old address for the
    // checks below.
    ovra_os_attr stale = attr;
    EXPECT_EQ(0u, k.set(&attr, 1, 1, OVRA_V(0)));
    EXPECT_EQ(nullptr, attr);
    EXPECT_EQ(0xFEu, k.set(&stale, 1, 2, OVRA_V("x")));
    ovra_os_handle h = nullptr;
    EXPECT_EQ(0xFEu, k.init(&h, &stale));
}

TEST_P(OsRecords, PackingRulesForRemoveAndUnknownSelectors) {
    const Kind &k = GetParam();
    ovra_os_attr attr = nullptr;
    // Create, an unknown selector, then a valid one: 0xFE, the record exists.
    EXPECT_EQ(0xFEu, k.set(&attr, 3, 0, 99, 2, OVRA_V(0), OVRA_V(1), OVRA_V("name")));
    ASSERT_NE(nullptr, attr);
    // Remove only as the last pair.
    EXPECT_EQ(3u, k.set(&attr, 2, 1, 2, OVRA_V(0), OVRA_V("n")));
    ASSERT_NE(nullptr, attr);
    // Items are handled in order, so the name is set first and the record removed after it, all in
    // one call.
    EXPECT_EQ(0u, k.set(&attr, 2, 2, 1, OVRA_V("n"), OVRA_V(0)));
    EXPECT_EQ(nullptr, attr);
    // A count of zero is accepted even without a record, and it does not create one.
    EXPECT_EQ(0u, k.set(&attr, 0));
    EXPECT_EQ(nullptr, attr);
}

// Follows one object from record to deletion. The refused creates come first, because the
// successful one uses up the record.
TEST_P(OsRecords, CreateConsumesRecordAndDeletedHandleIsRefused) {
    const Kind &k = GetParam();
    ovra_os_attr attr = nullptr;
    ovra_os_handle h = nullptr;
    EXPECT_EQ(3u, k.init(&h, nullptr));
    EXPECT_EQ(3u, k.init(&h, &attr));
    ASSERT_EQ(0u, k.set(&attr, 1, 0, OVRA_V(0)));
    // Adds what the kind cannot be created without, such as a stack size for a task or an area for
    // a pool.
    ASSERT_EQ(0u, k.ready(&attr));
    // A missing output address is refused without consuming the record, so the next create can use
    // the same one.
    EXPECT_EQ(3u, k.init(nullptr, &attr));
    ASSERT_EQ(0u, k.init(&h, &attr));
    EXPECT_EQ(nullptr, attr);
    ASSERT_NE(nullptr, h);

    EXPECT_EQ(0u, k.use(h)) << "a live handle is accepted";
    EXPECT_EQ(3u, k.use(nullptr));
    // An event attribute record is foreign even to the event row, because records and live objects
    // carry different magics, EVAT and EVE_.
    ovra_os_attr foreign = nullptr;
    ASSERT_EQ(0u, ovra_os_ev_setAttrItem(&foreign, 1, 0, OVRA_V(0)));
    EXPECT_EQ(0xFEu, k.use(foreign)) << "a record of another kind";
    ovra_os_ev_setAttrItem(&foreign, 1, 1, OVRA_V(0));

    ASSERT_EQ(0u, k.deinit(h));
    EXPECT_EQ(0u, *static_cast<uint32_t *>(h)) << "magic cleared";
    EXPECT_EQ(0xFEu, k.use(h));
    EXPECT_EQ(0xFEu, k.deinit(h));
}

// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// or underscores, as the framework requires.
INSTANTIATE_TEST_SUITE_P(Kinds, OsRecords, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OsRecordMagics, HandlesAndRecordsStartWithTheirMagic) {
    struct Row {
        SetAttr set;
        const char *attr_magic;
    } rows[] = {{ovra_os_taskSetAttrItem, "T_AT"}, {ovra_os_mtx_setAttrItem, "M_AT"},
                {ovra_os_sem_setAttrItem, "S_AT"}, {ovra_os_q_setAttrItem, "Q_AT"},
                {ovra_os_ev_setAttrItem, "EVAT"},  {ovra_os_tmr_setAttrItem, "TMAT"}};
    for (const Row &r : rows) {
        ovra_os_attr attr = nullptr;
        ASSERT_EQ(0u, r.set(&attr, 1, 0, OVRA_V(0)));
        // Four bytes are compared because the magic has no terminator, unlike the literal.
        EXPECT_EQ(0, std::memcmp(attr, r.attr_magic, 4)) << r.attr_magic;
        EXPECT_EQ(0u, r.set(&attr, 1, 1, OVRA_V(0)));
    }
    ovra_os_q q = MakeQueue(1, 4);
    ovra_os_sem s = MakeSem(0, 0, 0);
    ovra_os_mtx m = MakeMtx();
    ovra_os_ev e = MakeEv();
    ovra_os_tmr t = nullptr;
    ASSERT_EQ(0u, ovra_os_utils_tmr_create(&t, 100000, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(q, "QUEU", 4));
    EXPECT_EQ(0, std::memcmp(s, "SEMA", 4));
    EXPECT_EQ(0, std::memcmp(m, "MTX_", 4));
    EXPECT_EQ(0, std::memcmp(e, "EVE_", 4));
    EXPECT_EQ(0, std::memcmp(t, "TMR_", 4));
    // A task handle is read from inside a running task, because the test's own thread is foreign
    // and its current task is null.
    RunInTask([] { EXPECT_EQ(0, std::memcmp(ovra_os_taskCurrent(), "TASK", 4)); });
    ovra_os_q_deinit(q);
    ovra_os_sem_deinit(s);
    ovra_os_mtx_deinit(m);
    ovra_os_ev_deinit(e);
    ovra_os_utils_tmr_delete(t);
}

TEST(OsRecordNames, DefaultNamesAndTheTextRuleForLongNames) {
    ovra_os_tmr t = nullptr;
    ASSERT_EQ(0u, ovra_os_utils_tmr_create(&t, 100000, nullptr, nullptr));
    char buf[16];
    ASSERT_EQ(0u, ovra_os_tmr_getItem(t, 2, buf, sizeof buf));
    EXPECT_STREQ("TTMR", buf);
    ovra_os_utils_tmr_delete(t);

    // The name has 31 characters, so neither the 8-byte read nor the 16-byte buffer can hold all
    // of it.
    const char *long_name = "AVeryLongTaskNameThatDoesNotFit";
    ovra_os_attr attr = nullptr;
    ASSERT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 3, 0, 2, 5, OVRA_V(0), OVRA_V(long_name), OVRA_V(16384)));
    ovra_os_task task = nullptr;
    ASSERT_EQ(0u, ovra_os_taskCreate(&task, &attr, Idle, nullptr));
    // The filler makes a write past the requested size visible. After an 8-byte read, buf[8] must
    // still be 'x'.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(0u, ovra_os_taskGetItem(task, 2, buf, 8));
    EXPECT_EQ(0, std::memcmp(buf, long_name, 8)) << "first bytes, no terminator";
    EXPECT_EQ('x', buf[8]);
    const char *ptr = nullptr;
    // With size 0 the output is treated as the address of a pointer, so a char pointer is passed
    // here instead of a buffer.
    ASSERT_EQ(0u, ovra_os_taskGetItem(task, 2, &ptr, 0));
    EXPECT_STREQ(long_name, ptr) << "size 0 stores the text pointer";
    EXPECT_EQ(0u, ovra_os_utils_task_delete(task));

    // The earlier create left attr null, so the same variable can start a new record. Selector 2
    // is left out so that the default name applies.
    ASSERT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 2, 0, 5, OVRA_V(0), OVRA_V(16384)));
    ASSERT_EQ(0u, ovra_os_taskCreate(&task, &attr, Idle, nullptr));
    ASSERT_EQ(0u, ovra_os_taskGetItem(task, 2, buf, sizeof buf));
    EXPECT_STREQ("TTASK", buf);
    EXPECT_EQ(0u, ovra_os_utils_task_delete(task));
}

TEST(OsRecordAlloc, AttributeRecordWithoutMemoryGives0x10) {
    RunInTask([] {
        size_t limit = ovra_os_mem_get_limit();
        // A limit of zero refuses even the smallest allocation. It is restored before the task
        // ends, so the tests that follow can allocate.
        ovra_os_mem_set_limit(0);
        ovra_os_attr attr = nullptr;
        EXPECT_EQ(0x10u, ovra_os_mtx_setAttrItem(&attr, 1, 0, OVRA_V(0)));
        EXPECT_EQ(nullptr, attr);
        EXPECT_EQ(0x10, ovra_os_task_errno_get());
        ovra_os_mem_set_limit(limit);
    });
}

}  // namespace
