#pragma once

// The running agents: which agent the calling task runs, each agent's event
// group (where the primitive posts raise their wake-up bits), its state
// machine and its working directory "lwm2m/<carrier>". An agent task binds
// itself at start; any thread may look an agent up.
//
// Owner: lwm2m/agent/spine. Callers: the agent task, the primitive queues,
// the state machine, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

struct zavel_lwm2m_sm_context;

// Binds the calling thread to an agent (0-4); -1 unbinds it. 0, or -2 for
// another agent id.
int zavel_lwm2m_spine_bind_task(int agent);
// The calling thread's agent, -1 for none.
int zavel_lwm2m_spine_task_agent(void);

// Marks the agent running with its event group (may be NULL): 0, -1 when a
// task runs it already, -2 for a bad id.
int zavel_lwm2m_spine_activate(int agent, ovra_os_ev events);
// Clears the agent's running mark and event group.
void zavel_lwm2m_spine_deactivate(int agent);
// 0 when a task runs the agent, -1 otherwise.
int zavel_lwm2m_init_is_agent_running(int agent);
// The calling task's event group, NULL for none.
ovra_os_ev zavel_lwm2m_spine_task_events(void);
// ORs bits into the event group of every running agent.
void zavel_lwm2m_init_raise_task_events(uint32_t bits);

// The state machine of an agent, or NULL.
zavel_lwm2m_sm_context *zavel_lwm2m_init_get_agent_sm(int agent);
int zavel_lwm2m_spine_set_agent_sm(int agent, zavel_lwm2m_sm_context *context);

// "lwm2m/<carrier>" of the agent ("lwm2m/---" for a bad id).
const char *zavel_lwm2m_spine_working_dir(int agent);
// The agent's file of that directory into out: 0, -1 when it does not fit.
int zavel_lwm2m_spine_agent_file(int agent, const char *name, char *out, unsigned size);
