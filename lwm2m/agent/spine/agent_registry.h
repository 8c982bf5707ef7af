#pragma once

// The spine's view of the per-task contexts: which agent the calling task
// runs, its activation (one running task per agent), its event group (where
// the primitive posts raise their wake-up bits), its state machine and the
// agent's working directory "lwm2m/<carrier>".
//
// Owner: lwm2m/agent/spine. Callers: the agent task, the primitive queues,
// the state machine, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

struct zavel_lwm2m_sm_context;

// Records the agent (0-4) of the calling task; -1 clears it. 0, -2 for
// another id, -1 when the task has no context.
int zavel_lwm2m_spine_bind_task(int agent);
// The calling task's agent, -1 for none.
int zavel_lwm2m_spine_task_agent(void);

// Activates the agent on the calling task with its event group (may be
// NULL): 0, -1 when another task runs it already, -2 for a bad id.
int zavel_lwm2m_spine_activate(int agent, ovra_os_ev events);
// Ends the calling task's activation.
void zavel_lwm2m_spine_deactivate(void);
// The calling task's event group, NULL for none.
ovra_os_ev zavel_lwm2m_spine_task_events(void);

// The state machine of an agent, of the calling task.
zavel_lwm2m_sm_context *zavel_lwm2m_spine_agent_sm(int agent);
zavel_lwm2m_sm_context *zavel_lwm2m_spine_task_sm(void);
int zavel_lwm2m_spine_set_task_sm(zavel_lwm2m_sm_context *context);

// "lwm2m/<carrier>" of the agent ("lwm2m/---" for a bad id).
const char *zavel_lwm2m_spine_working_dir(int agent);
// The agent's file of that directory into out: 0, -1 when it does not fit.
int zavel_lwm2m_spine_agent_file(int agent, const char *name, char *out, unsigned size);
