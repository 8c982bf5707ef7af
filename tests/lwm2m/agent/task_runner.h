#pragma once

// The agent's tests run agent code on firmware tasks: each task has a
// per-task context of its own, which threads not made by the OS layer share.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ovra/ovra_os.h"

// Runs body on a firmware task of its own and waits for it.
inline void run_in_task(std::function<void()> body) {
    struct Job {
        std::function<void()> body;
        std::atomic<bool> done{false};
    } job{std::move(body)};
    ovra_os_attr a = nullptr;
    ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                            OVRA_V(65536));
    ovra_os_task t = nullptr;
    ASSERT_EQ(ovra_os_taskCreate(
                  &t, &a,
                  [](void *arg) {
                      auto *j = static_cast<Job *>(arg);
                      j->body();
                      j->done = true;
                  },
                  &job),
              OVRA_OS_SUCCESS);
    while (!job.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Polls ok until it holds or 5 s passed.
inline bool wait_until(const std::function<bool()> &ok) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
