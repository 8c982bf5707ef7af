// Tasks: stack rules, identity, states, cooperative termination, restart, the
// per-task error pair.
#include <atomic>

#include "os_test_util.h"
#include "runtime/os/os_memory.h"

namespace {

// Body for tasks that the tests only inspect. It sleeps again and again, and returns once a sleep
// gives anything but 0.
void Idle(void *) {
    while (ovra_os_taskSleep(1000) == 0) {
    }
}

// Creates a task with the requested stack, reads back the size it was given and deletes it. It
// returns 0 if the create was refused, with the reason in rc.
uint32_t StackOf(uint32_t requested, void *buffer, ovra_os_result *rc) {
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 3, 0, 4, 5, OVRA_V(0), OVRA_V(buffer), OVRA_V(requested)));
    ovra_os_task task = nullptr;
    *rc = ovra_os_taskCreate(&task, &attr, Idle, nullptr);
    // A refused create does not consume the record, so it must be removed here or it would leak.
    if (*rc) {
        ovra_os_taskSetAttrItem(&attr, 1, 1, OVRA_V(0));
        return 0;
    }
    uint32_t size = 0;
    EXPECT_EQ(0u, ovra_os_taskGetItem(task, 5, &size, sizeof size));
    EXPECT_EQ(0u, ovra_os_utils_task_delete(task));
    return size;
}

TEST(OsTask, StackSizeRules) {
    // The rows share this buffer. That works because StackOf deletes each task before the next row
    // starts.
    static uint8_t buffer[4096];
    // Sizes are rounded down to a multiple of four, so 2047 becomes 2044. Without a buffer,
    // anything below 1024 is raised to 1024. With a caller's buffer the size cannot grow, so 1000
    // is refused with 5.
    struct Row {
        uint32_t requested;
        void *buffer;
        ovra_os_result rc;
        uint32_t size;
    } rows[] = {
        {0, nullptr, 0, 1024},    {100, nullptr, 0, 1024},  {1023, nullptr, 0, 1024},
        {1026, nullptr, 0, 1024}, {2047, nullptr, 0, 2044}, {10240, nullptr, 0, 10240},
        {1000, buffer, 5, 0},     {4096, buffer, 0, 4096},  {1027, buffer, 0, 1024},
    };
    for (const Row &r : rows) {
        ovra_os_result rc;
        EXPECT_EQ(r.size, StackOf(r.requested, r.buffer, &rc)) << r.requested;
        EXPECT_EQ(r.rc, rc) << r.requested;
    }
}

TEST(OsTask, IdentityOfTasksAndForeignThreads) {
    // The test's own thread is not a task, so it has no handle, gets a fixed last error of 10 and
    // cannot store an error pair.
    EXPECT_EQ(nullptr, ovra_os_taskCurrent());
    EXPECT_EQ(10u, ovra_os_get_last_error());
    EXPECT_EQ(254u, ovra_os_task_errno_set(5, 1));
    ovra_os_task seen = nullptr;
    uintptr_t last = 0;
    TaskRun run{[&] {
        seen = ovra_os_taskCurrent();
        last = ovra_os_get_last_error();
    }};
    ASSERT_EQ(0u, run.Start());
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(run.task, seen);
    // Inside a task this call returns the task's own handle as a number.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(run.task), last);
    EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
}

TEST(OsTask, ErrnoPairIsPerTask) {
    ovra_os_sem go = MakeSem(0, 0, 0);
    std::atomic<int> code_a{-1}, code_b{-1};
    std::atomic<uint32_t> mod_a{0};
    TaskRun a{[&] {
        EXPECT_EQ(0u, ovra_os_task_errno_set(5, 11));
        // Task a stores its pair and then blocks until b has stored a different one. If the pair
        // were shared, a would read -22 instead of 11.
        ovra_os_sem_get(go, kLongWait);
        code_a = ovra_os_task_errno_get();
        mod_a = ovra_os_task_errno_module_get();
    }};
    TaskRun b{[&] {
        EXPECT_EQ(0u, ovra_os_task_errno_set(7, -22));
        code_b = ovra_os_task_errno_get();
        ovra_os_sem_put(go);
    }};
    ASSERT_EQ(0u, a.Start());
    ASSERT_EQ(0u, b.Start());
    ASSERT_TRUE(a.WaitState(1));
    ASSERT_TRUE(b.WaitState(1));
    EXPECT_EQ(11, code_a);
    EXPECT_EQ(5u, mod_a);
    EXPECT_EQ(-22, code_b);
    ovra_os_taskDelete(a.task);
    ovra_os_taskDelete(b.task);
    ovra_os_sem_deinit(go);
}

TEST(OsTask, StatesFromSuspendedStartToCompletion) {
    std::atomic<int> runs{0};
    ovra_os_sem gate = MakeSem(0, 0, 0);
    TaskRun run{[&] {
        runs++;
        ovra_os_sem_get(gate, OVRA_OS_WAIT_FOREVER);
    }};
    // The second argument turns off auto start, so the body must not run until the resume.
    ASSERT_EQ(0u, run.Start(16384, 0));
    EXPECT_EQ(3u, run.State()) << "created suspended";
    EXPECT_EQ(0, runs);
    EXPECT_EQ(0u, ovra_os_taskResume(run.task));
    ASSERT_TRUE(run.WaitState(5)) << "waiting on the semaphore";
    EXPECT_EQ(1, runs);
    EXPECT_EQ(0x11u, ovra_os_taskDelete(run.task)) << "only a finished task may be deleted";
    EXPECT_EQ(0u, ovra_os_sem_put(gate));
    ASSERT_TRUE(run.WaitState(1));
    // A finished task cannot be resumed. Running it again takes a restart.
    EXPECT_EQ(0x12u, ovra_os_taskResume(run.task));
    EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
    EXPECT_EQ(0xFEu, ovra_os_taskGetItem(run.task, 10, &runs, 4));
    ovra_os_sem_deinit(gate);
}

TEST(OsTask, TerminateStopsTaskBlockedInWaitAndReleasesItsMutex) {
    ovra_os_mtx m = MakeMtx();
    ovra_os_q q = MakeQueue(1, 16);
    std::atomic<bool> returned{false};
    TaskRun run{[&] {
        // The task takes the mutex and then blocks on an empty queue, so the terminate finds it
        // waiting while it owns something.
        ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER);
        uint32_t msg;
        ovra_os_q_rx(q, &msg, OVRA_OS_WAIT_FOREVER);
        returned = true;
    }};
    ASSERT_EQ(0u, run.Start());
    ASSERT_TRUE(run.WaitState(5));
    EXPECT_EQ(0x1Du, ovra_os_mtx_get(m, 0)) << "owned by the task";
    EXPECT_EQ(0u, ovra_os_taskTerminate(run.task));
    EXPECT_EQ(2u, run.State());
    // The long wait allows for the mutex being released a little after the terminate call returns.
    EXPECT_EQ(0u, ovra_os_mtx_get(m, kLongWait)) << "released when the task ended";
    EXPECT_EQ(0u, ovra_os_mtx_put(m));
    uint32_t msg = 1;
    EXPECT_EQ(0u, ovra_os_q_tx(q, &msg, 0, 0));
    uint32_t count = 0;
    EXPECT_EQ(0u, ovra_os_q_count(q, &count));
    EXPECT_EQ(1u, count) << "nothing is handed to a terminated task";
    // The blocked receive must not return into the body, so the line after it does not run.
    EXPECT_FALSE(returned);
    EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
    ovra_os_q_deinit(q);
    ovra_os_mtx_deinit(m);
}

TEST(OsTask, RestartRunsTheEntryAgain) {
    std::atomic<int> runs{0};
    TaskRun run{[&] { runs++; }};
    ASSERT_EQ(0u, run.Start());
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(0u, ovra_os_taskRestart(run.task));
    // The loop watches the run counter because the finished state may still be left over from the
    // first run. The limit of 20000 sleeps makes a failed restart fail the test instead of hanging
    // it.
    for (int i = 0; i < 20000 && runs < 2; i++) ovra_os_taskSleep(1);
    EXPECT_EQ(2, runs);
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
}

TEST(OsTask, SuspendParksTaskAtItsNextKernelCall) {
    std::atomic<int> loops{0};
    TaskRun run{[&] {
        for (;;) {
            loops++;
            ovra_os_taskSleep(1);
        }
    }};
    ASSERT_EQ(0u, run.Start());
    while (loops < 2) ovra_os_taskSleep(1);
    EXPECT_EQ(0u, ovra_os_taskSuspend(run.task));
    // The suspend call may return before the task has stopped, so the counter is only read once
    // state 3 is seen.
    ASSERT_TRUE(run.WaitState(3));
    int parked = loops;
    ovra_os_taskSleep(5);
    EXPECT_EQ(parked, loops);
    EXPECT_EQ(0u, ovra_os_taskResume(run.task));
    while (loops == parked) ovra_os_taskSleep(1);
    // The task never finishes by itself, and a plain delete accepts only finished tasks, so the
    // helper that also ends it is used.
    EXPECT_EQ(0u, ovra_os_utils_task_delete(run.task));
}

TEST(OsTask, PrioritiesAreCheckedAndRecorded) {
    ovra_os_attr attr = nullptr;
    ovra_os_task task = nullptr;
    // Selector 6 is the priority and 7 the threshold. The threshold may not be the larger number,
    // so 101 with priority 100 is refused.
    ASSERT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 4, 0, 5, 6, 7, OVRA_V(0), OVRA_V(16384), OVRA_V(100),
                                          OVRA_V(101)));
    EXPECT_EQ(0x18u, ovra_os_taskCreate(&task, &attr, Idle, nullptr)) << "threshold below the priority";
    ASSERT_NE(nullptr, attr) << "a failed create leaves the record";
    // Only the threshold is replaced. The stack size and priority set earlier are still in the
    // record.
    ASSERT_EQ(0u, ovra_os_taskSetAttrItem(&attr, 1, 7, OVRA_V(90)));
    ASSERT_EQ(0u, ovra_os_taskCreate(&task, &attr, Idle, nullptr));
    uint32_t v = 0;
    EXPECT_EQ(0u, ovra_os_taskGetItem(task, 7, &v, 4));
    EXPECT_EQ(90u, v);
    EXPECT_EQ(0u, ovra_os_taskSetItem(task, 6, 9));
    EXPECT_EQ(0u, ovra_os_taskGetItem(task, 6, &v, 4));
    EXPECT_EQ(9u, v);
    EXPECT_EQ(0u, ovra_os_taskGetItem(task, 7, &v, 4));
    EXPECT_EQ(9u, v) << "a priority change moves the threshold with it";
    // 256 is outside the accepted priorities and gives 0x0F.
    EXPECT_EQ(0x0Fu, ovra_os_taskSetItem(task, 6, 256));
    EXPECT_EQ(0xFEu, ovra_os_taskGetItem(task, 99, &v, 4));
    EXPECT_EQ(3u, ovra_os_taskGetItem(task, 10, nullptr, 4));
    EXPECT_EQ(0u, ovra_os_utils_task_delete(task));
}

TEST(OsTask, UtilsTaskDeleteRefusesTheCaller) {
    ovra_os_result rc = 0;
    // The body has to run inside a task so that there is a current handle to pass. A task cannot
    // delete itself this way and gets 0x13.
    RunInTask([&] { rc = ovra_os_utils_task_delete(ovra_os_taskCurrent()); });
    EXPECT_EQ(0x13u, rc);
}

TEST(OsClock, TicksAndMillisecondsAdvance) {
    uint64_t ms0 = 0, ms1 = 0;
    EXPECT_EQ(3u, ovra_os_time_ms_get(nullptr));
    EXPECT_EQ(0u, ovra_os_time_ms_get(&ms0));
    uint32_t t0 = ovra_os_ticks_get();
    EXPECT_EQ(0u, ovra_os_taskSleep(2));
    // The sleep may begin partway through a tick, so only one full tick is required, not two.
    EXPECT_GE(ovra_os_ticks_get() - t0, 1u);
    EXPECT_EQ(0u, ovra_os_time_ms_get(&ms1));
    // Two ticks are about 20 ms, so asking for 10 leaves the same margin.
    EXPECT_GE(ms1, ms0 + 10);
}

}  // namespace
