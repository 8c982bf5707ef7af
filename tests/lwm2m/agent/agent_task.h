#pragma once

// Runs a body on a firmware task of agent 0 (activated, with its context) and
// waits for it, as the agent's own functions expect to be called.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "lwm2m/agent/spine/agent_registry.h"
#include "ovra/ovra_os.h"

inline void run_as_agent0(std::function<void()> body) {
    using namespace std::chrono_literals;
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
                      if (zavel_lwm2m_spine_activate(0, nullptr) == 0) {
                          j->body();
                          zavel_lwm2m_spine_deactivate();
                      } else {
                          ADD_FAILURE() << "agent 0 not activated";
                      }
                      j->done = true;
                  },
                  &job),
              OVRA_OS_SUCCESS);
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!job.done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(job.done);
}

// Polls cond until it holds or the deadline passes.
inline bool eventually(std::function<bool()> cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}
