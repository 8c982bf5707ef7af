#pragma once

// The agent task's loop: every 500 ms it serves at most three primitives of
// its queue, lets the state machine run its session time-outs, issues the
// deregistration of a disabling client and drives the core with
// StaticClient_Process while the client is enabled. A disabled maker's agent
// sleeps on its event group until a request wakes it. After the loop ends
// (agent state 3, or a stop) the task keeps serving primitives, so a stopped
// agent still answers.
//
// Owner: lwm2m/agent/spine (the agent task's body). Callers: the agent
// start-up, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

struct StaticClient;

// What an agent task runs.
struct zavel_lwm2m_agent_run {
    int agent;                 // 0 the maker's agent, 1-4 a carrier agent
    StaticClient *client;      // may be NULL (nothing to drive)
    uint8_t cid;               // APN cid of the agent
    uint8_t manage_pdp;        // 1: the loop keeps the PDP context of the cid up
    uint8_t psm_wakeup;        // 1: woken from PSM, "lwm2m_enabled" is resumed
    volatile int stop;         // set to leave the loop (the agent deregisters first)
    volatile int agent_state;  // 1 started, 2 activated, 3 deactivated
    volatile int in_loop;      // 1 once the loop runs
};

uint32_t zavel_lwm2m_main_tick_ms(void);
// Serves up to n primitives of the calling task's agent (0: until empty,
// 50 ms apart). The last update's result, 0 for an empty queue, -1 for a
// task without agent, -2 for a NULL enable_seen.
int zavel_lwm2m_main_manage_primitives(int n, uint8_t *enable_seen);
// Sleeps on the task's event group until requests arrive and serves them;
// mode 1 returns once an enable was seen, mode 0 never. -1 without group.
int zavel_lwm2m_main_wait_primitives(int mode);
// Stops an agent whose client used up its attempts: 0, or -1.
int zavel_lwm2m_main_force_exit(int agent);

// The task body: activates run->agent on the calling task, creates its queue
// and state machine and loops until run->stop. 0 when activation failed.
int zavel_lwm2m_main_run(zavel_lwm2m_agent_run *run);
