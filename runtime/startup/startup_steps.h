#pragma once

// The start-up sequence of the task "m2m_app", as tables of steps in their
// order. Each step brings one service up; a step whose service is not part of
// this build yet has no function and is logged as absent by m2m_app. Read by
// runtime/startup/m2m_app.cpp only.

#include <stdint.h>

#include <span>

// 1 when the service is up, 0 when it failed (the start-up goes on either way).
using startup_step_fn = int (*)(void);
struct startup_step {
    const char *name;
    startup_step_fn run;  // nullptr: the service is absent from this build
};

// Runs once per pass of the main loop with the pass counter.
using startup_loop_fn = void (*)(uint64_t pass);
struct startup_loop_step {
    const char *name;
    startup_loop_fn run;  // nullptr: absent (logged once)
};

// The start-up steps, first to last.
std::span<const startup_step> startup_steps(void);
// The main loop: `before_sleep` run before the pass is logged and the task
// sleeps, `after_sleep` after it.
std::span<const startup_loop_step> startup_loop_before_sleep(void);
std::span<const startup_loop_step> startup_loop_after_sleep(void);
// Milliseconds that one pass of the main loop sleeps (kernel time).
inline constexpr uint32_t STARTUP_LOOP_SLEEP_MS = 1000;
