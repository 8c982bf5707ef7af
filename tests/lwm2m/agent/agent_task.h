#pragma once

// Runs a body on a firmware task as agent 0 (activated, with its context),
// as the agent's own functions expect to be called.

#include <gtest/gtest.h>

#include <functional>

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
