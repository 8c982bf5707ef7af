#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"

namespace {

void _idle_task(void *) {
    for (;;) ovra_os_taskSleep(ovra_os_ms2ticks(10));
}
void _tmr_cb(ovra_os_tmr, void *) {}
void _hw_cb(void *) {}

void *_make(uint32_t kind) {
    ovra_os_attr a = nullptr;
    void *h = nullptr;
    ovra_os_result r = 1;
    switch (kind) {
        case OVRA_UTIL_DEL_TASK:
            ovra_os_taskSetAttrItem(&a, 2, 0, 9, OVRA_V(0), OVRA_V(1));
            r = ovra_os_taskCreate(&h, &a, _idle_task, nullptr);
            break;
        case OVRA_UTIL_DEL_SEM:
            ovra_os_sem_setAttrItem(&a, 1, 0, OVRA_V(0));
            r = ovra_os_sem_init(&h, &a);
            break;
        case OVRA_UTIL_DEL_MTX:
            ovra_os_mtx_setAttrItem(&a, 1, 0, OVRA_V(0));
            r = ovra_os_mtx_init(&h, &a);
            break;
        case OVRA_UTIL_DEL_TMR:
            ovra_os_tmr_setAttrItem(&a, 3, 0, 4, 6, OVRA_V(0), OVRA_V(_tmr_cb), OVRA_V(1000));
            r = ovra_os_tmr_init(&h, &a);
            break;
        case OVRA_UTIL_DEL_Q:
            ovra_os_q_setAttrItem(&a, 3, 0, 4, 6, OVRA_V(0), OVRA_V(1), OVRA_V(16));
            r = ovra_os_q_init(&h, &a);
            break;
        case OVRA_UTIL_DEL_HWTMR:
            ovra_hwTmr_setAttrItem(&a, 3, 0, 4, 8, OVRA_V(0), OVRA_V(_hw_cb), OVRA_V(1000000));
            r = ovra_hwTmr_init(&h, &a);
            break;
    }
    return r == OVRA_OS_SUCCESS ? h : nullptr;
}

// A call on the object that succeeds on a live handle and is refused once it is deleted.
ovra_os_result _probe(uint32_t kind, void *h) {
    uint32_t v = 0;
    switch (kind) {
        case OVRA_UTIL_DEL_TASK:
            return ovra_os_taskGetItem(h, 6, &v, sizeof(v));
        case OVRA_UTIL_DEL_SEM:
            return ovra_os_sem_put(h);
        case OVRA_UTIL_DEL_MTX: {
            ovra_os_result r = ovra_os_mtx_get(h, 0);
            return r == OVRA_OS_SUCCESS ? ovra_os_mtx_put(h) : r;
        }
        case OVRA_UTIL_DEL_TMR:
            return ovra_os_tmr_stop(h);
        case OVRA_UTIL_DEL_Q:
            return ovra_os_q_count(h, &v);
        case OVRA_UTIL_DEL_HWTMR:
            return ovra_hwTmr_stop(h);
    }
    return 1;
}

bool _deleted_within(uint32_t kind, void *h, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (_probe(kind, h) != OVRA_OS_SUCCESS) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(UtilityTask, DeletesEveryKindOfObjectForItsOwner) {
    // The firmware's first log line comes from the start-up task; here the
    // utility task would write it, and the C library's first time-zone load is
    // deeper than a 2048-byte task stack under the sanitizers.
    OVRA_TRACE(TC_SYS, TL_LOG, "utility task test");
    for (uint32_t kind = OVRA_UTIL_DEL_TASK; kind <= OVRA_UTIL_DEL_HWTMR; kind++) {
        void *h = _make(kind);
        ASSERT_NE(nullptr, h) << kind;
        ASSERT_EQ(OVRA_OS_SUCCESS, _probe(kind, h)) << kind;
        void *var = h;
        EXPECT_EQ(1, ovra_utility_delete(kind, &var)) << kind;
        EXPECT_EQ(nullptr, var);
        EXPECT_TRUE(_deleted_within(kind, h, std::chrono::milliseconds(3000))) << kind;
    }
}

TEST(UtilityTask, RefusesBadRequestsAndKeepsTheHandle) {
    int dummy = 0;
    void *var = &dummy;
    EXPECT_EQ(-1, ovra_utility_task_post(6, &var));
    EXPECT_EQ(-1, ovra_utility_delete(100, &var));
    EXPECT_EQ(&dummy, var);
    EXPECT_EQ(-1, ovra_utility_task_post(OVRA_UTIL_DEL_SEM, nullptr));
    EXPECT_EQ(1, ovra_utility_task_init());
    EXPECT_EQ(1, ovra_utility_task_init());  // already running
}

}  // namespace
