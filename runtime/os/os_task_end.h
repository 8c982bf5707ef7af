#pragma once

// Task-end hooks: modules that keep records per task (keyed by the task's
// handle) learn when a task ends, so a later task that gets the same handle
// does not inherit them. A hook runs once per end: on the ending task itself
// when its entry returns, or on the caller of ovra_os_taskTerminate. Hooks are
// installed at start-up, before tasks end.
//
// Owner: runtime/os. Callers: system/ (installs the LwM2M agent's).

#include <stdint.h>

// The task's handle as ovra_os_get_last_error gives it.
typedef void (*os_task_end_hook)(uintptr_t task);

// 0 when added (or already there), -1 when the table (4 hooks) is full.
int os_task_end_hook_add(os_task_end_hook hook);
void os_task_end_hook_remove(os_task_end_hook hook);
