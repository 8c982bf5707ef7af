// Helpers of the OS wrapper tests: object creation in one line and running a
// body in a task.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"

// Generous wait for things that must happen; tests never assert on durations.
inline constexpr uint32_t kLongWait = 100000;  // ticks

inline ovra_os_q MakeQueue(uint32_t words, uint32_t bytes) {
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(
        0u, ovra_os_q_setAttrItem(&attr, 4, 0, 4, 5, 6, OVRA_V(0), OVRA_V(words), OVRA_V(0), OVRA_V(bytes)));
    ovra_os_q q = nullptr;
    EXPECT_EQ(0u, ovra_os_q_init(&q, &attr));
    return q;
}

inline ovra_os_sem MakeSem(uint32_t kind, uint32_t ceiling, uint32_t initial) {
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(0u, ovra_os_sem_setAttrItem(&attr, 4, 0, 4, 5, 7, OVRA_V(0), OVRA_V(kind), OVRA_V(ceiling),
                                          OVRA_V(initial)));
    ovra_os_sem s = nullptr;
    EXPECT_EQ(0u, ovra_os_sem_init(&s, &attr));
    return s;
}

inline ovra_os_mtx MakeMtx() {
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(0u, ovra_os_mtx_setAttrItem(&attr, 1, 0, OVRA_V(0)));
    ovra_os_mtx m = nullptr;
    EXPECT_EQ(0u, ovra_os_mtx_init(&m, &attr));
    return m;
}

inline ovra_os_ev MakeEv() {
    ovra_os_ev ev = ovra_os_utils_ev_create("test");
    EXPECT_NE(nullptr, ev);
    return ev;
}

// A task that runs `body` once; its handle in `task`.
struct TaskRun {
    std::function<void()> body;
    ovra_os_task task = nullptr;
    static void Entry(void *arg) { static_cast<TaskRun *>(arg)->body(); }
    ovra_os_result Start(uint32_t stack = 16384, int auto_start = 1) {
        ovra_os_attr attr = nullptr;
        EXPECT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 5, 0, 2, 5, 6, 9, OVRA_V(0), OVRA_V("runner"),
                                              OVRA_V(stack), OVRA_V(100), OVRA_V(auto_start)));
        return ovra_os_taskCreate(&task, &attr, Entry, this);
    }
    uint32_t State() const {
        uint32_t st = 99;
        EXPECT_EQ(0u, ovra_os_taskGetItem(task, 10, &st, sizeof st));
        return st;
    }
    // Waits until the task's state is `want` (kernel sleeps, no host timing).
    bool WaitState(uint32_t want) const {
        for (int i = 0; i < 20000; i++) {
            if (State() == want) return true;
            ovra_os_taskSleep(1);
        }
        return false;
    }
};

// Runs `body` in a task and waits for it to complete.
inline void RunInTask(std::function<void()> body) {
    TaskRun run{std::move(body)};
    ASSERT_EQ(0u, run.Start());
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
}

// Faster kernel time for the whole test program.
class FastKernel : public ::testing::Test {
   protected:
    void SetUp() override { kernel_set_time_scale(20); }
    void TearDown() override { kernel_set_time_scale(1); }
};
