#pragma once

// The shape of the start-up sequence of the task "m2m_app": tables of steps in
// their order. Each step brings one service up; a step whose service is not
// part of this build has no function and is logged as absent by m2m_app. The
// tables themselves live in the composition root (system/), which hands them
// to m2m_app_create.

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

struct startup_table {
    std::span<const startup_step> steps;  // first to last
    // The main loop: `before_sleep` runs before the pass is logged and the
    // task sleeps, `after_sleep` after it.
    std::span<const startup_loop_step> before_sleep;
    std::span<const startup_loop_step> after_sleep;
};
// Milliseconds that one pass of the main loop sleeps (kernel time).
inline constexpr uint32_t STARTUP_LOOP_SLEEP_MS = 1000;
