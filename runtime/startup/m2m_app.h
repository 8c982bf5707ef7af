#pragma once

// The start-up task "m2m_app" (priority 230, 6 KB stack): the firmware's entry.
// It runs the start-up steps it is given (the composition root's table) in
// order, then loops for ever (one pass a second: low-power handling, "Cnt M2M main",
// heap use, LwM2M update markers). Created by the platform start-up
// (host/boot.cpp); nothing else calls it.

#include <stdint.h>

#include "ovra/ovra_os.h"
#include "runtime/startup/startup_steps.h"

extern "C" {

#define M2M_APP_TASK_NAME "m2m_app"
#define M2M_APP_PRIORITY 230
#define M2M_APP_STACK_SIZE 6144

// Creates and starts the task running `table` (which must outlive it); the OS
// wrappers' result (0 success).
ovra_os_result m2m_app_create(const startup_table *table);

// Host harness only (test bench teardown, boot benchmark): ends the task.
// 0 when it was running and is stopped.
ovra_os_result m2m_app_stop(void);
// Passes of the main loop so far in this boot (0 before it is reached).
uint64_t m2m_app_loop_passes(void);
// Waits up to timeout_ms (host time) until the main loop has been entered;
// 1 when it has, 0 on time-out.
int m2m_app_wait_main_loop(uint32_t timeout_ms);
}
