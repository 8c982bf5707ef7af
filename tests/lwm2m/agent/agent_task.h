#pragma once

// Runs a body on a firmware task as agent 0 (activated, with its context),
// as the agent's own functions expect to be called.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/task_runner.h"

inline void run_as_agent0(const std::function<void()> &body) {
    run_in_task([&] {
        if (zavel_lwm2m_spine_activate(0, nullptr) != 0) {
            ADD_FAILURE() << "agent 0 not activated";
            return;
        }
        body();
        zavel_lwm2m_spine_deactivate();
    });
}

// An agent "running" on a firmware task that serves nothing, from
// construction to destruction: requests posted to it stay in its queue.
class IdleAgent {
   public:
    explicit IdleAgent(int agent) : agent_(agent) {
        ovra_os_attr a = nullptr;
        ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                                OVRA_V(32768));
        ovra_os_task t = nullptr;
        ovra_os_taskCreate(
            &t, &a,
            [](void *arg) {
                auto *self = static_cast<IdleAgent *>(arg);
                self->active_ = zavel_lwm2m_spine_activate(self->agent_, nullptr) == 0;
                self->started_ = true;
                while (!self->release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                zavel_lwm2m_spine_deactivate();
                self->done_ = true;
            },
            this);
        wait([&] { return started_.load(); });
    }
    ~IdleAgent() {
        release_ = true;
        wait([&] { return done_.load(); });
    }
    IdleAgent(const IdleAgent &) = delete;
    IdleAgent &operator=(const IdleAgent &) = delete;
    bool active() const { return active_; }

   private:
    template <class F>
    static void wait(F f) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!f() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int agent_;
    std::atomic<bool> active_{false}, started_{false}, release_{false}, done_{false};
};
