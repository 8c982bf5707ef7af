#pragma once

// The context table's storage and its locked walks, shared by the files of
// lwm2m/agent/context only.

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace lwm2m_context {

extern zavel_lwm2m_task_context contexts[LWM2M_TASK_SLOTS];

// The slot key of a task argument (0: the calling task; 10 for a thread that
// the OS wrappers did not create).
uintptr_t key_of(ovra_os_task task);
// Index of the task's slot under the held table mutex; claims a free slot when
// `claim`; LWM2M_TASK_SLOTS for none.
uint32_t slot_locked(uintptr_t key, bool claim);
// Locks the table mutex (logging a failure): false when it is missing or fails.
bool lock(const char *file, int line);
void unlock(const char *file, int line);
// Milliseconds of the kernel clock, low 32 bits; of the RTC since the epoch.
uint64_t clock_ms32(void);
uint64_t epoch_ms(void);

// Runs f(context) on the task's context (claimed on first use) under the
// table mutex; `fallback` without a slot or mutex.
template <class R, class F>
R with_task(ovra_os_task task, R fallback, F f) {
    uintptr_t key = key_of(task);
    if (!lock(__FILE__, __LINE__)) return fallback;
    uint32_t slot = slot_locked(key, true);
    R r = slot < LWM2M_TASK_SLOTS ? f(contexts[slot]) : fallback;
    unlock(__FILE__, __LINE__);
    return r;
}

// Runs f(context) on the first context whose agent id is `agent` (and, with
// `running`, whose agent state is nonzero) under the table mutex.
template <class R, class F>
R with_agent(int32_t agent, bool running, R fallback, F f) {
    if (!lock(__FILE__, __LINE__)) return fallback;
    R r = fallback;
    for (auto &c : contexts) {
        if (c.owner != 0 && c.agent_id == agent && (!running || c.agent_state != 0)) {
            r = f(c);
            break;
        }
    }
    unlock(__FILE__, __LINE__);
    return r;
}

}  // namespace lwm2m_context
