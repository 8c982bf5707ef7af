// Objects made from named attributes (runtime/os/os_named.h): each item
// reaches its selector, and a refused step leaves no object behind.
#include <string>

#include "os_test_util.h"
#include "runtime/os/os_named.h"

namespace {

void Idle(void *) {
    while (ovra_os_taskSleep(1000) == 0) {
    }
}

TEST(OsNamed, ItemsReachTheirSelectors) {
    // A semaphore with two units gives two and then none.
    ovra_os_sem s = nullptr;
    ASSERT_EQ(OVRA_OS_SUCCESS,
              os_sem_create(&s, {{OVRA_OS_ATTR_NAME, "named"}, {OVRA_OS_SEM_ATTR_INITIAL, 2}}));
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_sem_get(s, OVRA_OS_NO_WAIT));
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_sem_get(s, OVRA_OS_NO_WAIT));
    EXPECT_NE(OVRA_OS_SUCCESS, ovra_os_sem_get(s, OVRA_OS_NO_WAIT));
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_sem_deinit(s));

    // A queue of two one-word messages takes two.
    ovra_os_q q = nullptr;
    ASSERT_EQ(OVRA_OS_SUCCESS, os_q_create(&q, {{OVRA_OS_Q_ATTR_MSG_WORDS, 1}, {OVRA_OS_Q_ATTR_SIZE, 8}}));
    uint32_t word = 7;
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_q_tx(q, &word, OVRA_OS_NO_WAIT, 0));
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_q_tx(q, &word, OVRA_OS_NO_WAIT, 0));
    EXPECT_NE(OVRA_OS_SUCCESS, ovra_os_q_tx(q, &word, OVRA_OS_NO_WAIT, 0));
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_q_deinit(q));

    // A task made without auto start waits suspended with its stack and priority.
    ovra_os_task t = nullptr;
    ASSERT_EQ(OVRA_OS_SUCCESS, os_task_create(&t,
                                              {{OVRA_OS_ATTR_NAME, "named"},
                                               {OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                                               {OVRA_OS_TASK_ATTR_PRIORITY, 120},
                                               {OVRA_OS_TASK_ATTR_AUTO_START, 0}},
                                              Idle, nullptr));
    uint32_t state = 0, stack = 0, prio = 0;
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_taskGetItem(t, OVRA_OS_TASK_ITEM_STATE, &state, sizeof state));
    EXPECT_EQ(3u, state);
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_taskGetItem(t, OVRA_OS_TASK_ATTR_STACK_SIZE, &stack, sizeof stack));
    EXPECT_GE(stack, 16384u);
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_taskGetItem(t, OVRA_OS_TASK_ATTR_PRIORITY, &prio, sizeof prio));
    EXPECT_EQ(120u, prio);
    EXPECT_EQ(OVRA_OS_SUCCESS, ovra_os_utils_task_delete(t));
}

// An unknown selector (refused while the record is built) and an option the
// create refuses both leave the object NULL and give the kernel's code.
TEST(OsNamed, RefusedStepsLeaveNoObject) {
    struct Row {
        const char *what;
        ovra_os_result (*create)();
    };
    static ovra_os_handle made;
    const Row rows[] = {
        {"semaphore, unknown selector",
         [] {
             return os_sem_create(reinterpret_cast<ovra_os_sem *>(&made), {{99, 1}});
         }},
        {"semaphore, kind the create refuses",
         [] {
             return os_sem_create(reinterpret_cast<ovra_os_sem *>(&made), {{OVRA_OS_SEM_ATTR_KIND, 7}});
         }},
        {"queue, unknown selector",
         [] {
             return os_q_create(reinterpret_cast<ovra_os_q *>(&made), {{99, 1}});
         }},
        {"mutex, unknown selector",
         [] {
             return os_mtx_create(reinterpret_cast<ovra_os_mtx *>(&made), {{99, 1}});
         }},
        {"event group, unknown selector",
         [] {
             return os_ev_create(reinterpret_cast<ovra_os_ev *>(&made), {{99, 1}});
         }},
        {"timer, unknown selector",
         [] {
             return os_tmr_create(reinterpret_cast<ovra_os_tmr *>(&made), {{99, 1}});
         }},
        {"task, unknown selector",
         [] {
             return os_task_create(reinterpret_cast<ovra_os_task *>(&made), {{99, 1}}, Idle, nullptr);
         }},
    };
    for (const Row &r : rows) {
        made = reinterpret_cast<ovra_os_handle>(0x1);
        EXPECT_NE(OVRA_OS_SUCCESS, r.create()) << r.what;
        EXPECT_EQ(nullptr, made) << r.what;
    }
}

}  // namespace
