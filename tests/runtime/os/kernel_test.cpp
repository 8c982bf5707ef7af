// The host kernel underneath the wrappers: the scaled clock, interrupt masking,
// foreign threads and the module manager's failure paths.
#include <atomic>
#include <cstring>
#include <thread>

#include "os_test_util.h"

namespace {

TEST(Kernel, ScaledClockRunsFasterAndNeverGoesBack) {
    // This is read at the old scale. The later check against it fails if changing the scale makes
    // the clock jump back.
    uint64_t before = kernel_time_ns();
    kernel_set_time_scale(1000);
    EXPECT_EQ(1000.0, kernel_time_scale());
    // The elapsed ticks are an unsigned 32-bit difference, so the result stays right if the
    // counter wraps between the two reads.
    uint32_t t0 = kernel_ticks();
    EXPECT_EQ(0u, kernel_thread_sleep(200));  // about 2 s of kernel time
    EXPECT_GE(kernel_ticks() - t0, 200u);
    kernel_set_time_scale(1);
    // 200 ticks of 10,185,000 ns are 2,037,000,000 ns. The check runs after the scale is 1 again,
    // so time gained at the fast rate must be kept.
    EXPECT_GE(kernel_time_ns(), before + 200ull * 10185000ull);
    kernel_set_time_scale(0);  // ignored
    EXPECT_EQ(1.0, kernel_time_scale());
}

TEST(Kernel, ScaleChangeWakesAWaitToRecomputeItsDeadline) {
    // The count is 0 and nothing puts, so the get can end only by its time-out, which is code 13.
    ovra_os_sem s = MakeSem(0, 0, 0);
    std::atomic<uint32_t> rc{99};
    std::thread waiter([&] { rc = ovra_os_sem_get(s, 300); });  // about 3 s of kernel time
    // One tick gives the waiter time to start its wait at the old scale before the scale changes.
    ovra_os_taskSleep(1);
    kernel_set_time_scale(10000);
    waiter.join();
    kernel_set_time_scale(1);
    EXPECT_EQ(13u, rc);
    ovra_os_sem_deinit(s);
}

TEST(Kernel, InterruptMaskingNestsAndExcludesOtherThreads) {
    // The call returns the previous depth, here 0 and then 1. Each restore takes the value from
    // its own disable, in reverse order.
    uint32_t outer = kernel_int_disable();
    uint32_t inner = kernel_int_disable();
    EXPECT_EQ(0u, outer);
    EXPECT_EQ(1u, inner);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        uint32_t p = kernel_int_disable();
        entered = true;
        kernel_int_restore(p);
    });
    kernel_int_restore(inner);
    ovra_os_taskSleep(2);
    EXPECT_FALSE(entered) << "still masked by the outer level";
    kernel_int_restore(outer);
    // The join has to follow the outer restore, because the other thread cannot finish while
    // masking is on.
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Kernel, ForeignThreadsUseKernelObjects) {
    // Four bytes hold a single one-word message, so with 50 sends both threads have to wait for
    // each other.
    ovra_os_q q = MakeQueue(1, 4);
    std::thread sender([&] {
        EXPECT_EQ(nullptr, ovra_os_taskCurrent());
        for (uint32_t i = 1; i <= 50; i++) ovra_os_q_tx(q, &i, OVRA_OS_WAIT_FOREVER, 0);
    });
    uint32_t sum = 0, v = 0;
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(0u, ovra_os_q_rx(q, &v, kLongWait));
        sum += v;
    }
    sender.join();
    EXPECT_EQ(50u * 51u / 2u, sum);
    ovra_os_q_deinit(q);
}

TEST(Kernel, ModuleLoadFailures) {
    EXPECT_EQ(nullptr, kernel_module_load(nullptr));
    EXPECT_EQ(nullptr, kernel_module_load("/nonexistent/app.so"));
    ASSERT_NE(nullptr, kernel_module_error());
    // This library exists and loads, so the failure comes at the entry lookup, and the error text
    // must name the symbol.
    EXPECT_EQ(nullptr, kernel_module_load("libm.so.6")) << "no entry function";
    ASSERT_NE(nullptr, kernel_module_error());
    EXPECT_NE(nullptr, std::strstr(kernel_module_error(), KERNEL_MODULE_ENTRY));
    EXPECT_EQ(KERNEL_PTR_ERROR, kernel_module_start(nullptr, 4096, 100, nullptr));
    EXPECT_EQ(KERNEL_PTR_ERROR, kernel_module_unload(nullptr));
}

}  // namespace
