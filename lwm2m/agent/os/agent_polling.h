#pragma once

// Resource-change polling and notification-queue pacing of an agent's
// client. At the agent's external observation polling period the core
// compares the observed resources with their last notified values; on the
// 2-second polls in between the services-management object's critical
// resources are marked changed. The same call paces the core's queue of
// notifications kept while the network was away: 20 s after a start, 2 s
// after each handling, 20 s again once the queue is empty.
//
// The pacing counts on the kernel's monotonic clock (AT+CCLK does not move
// it). One pacing record per agent, used by its task only.
//
// Owner: lwm2m/agent/os (the pacing records). Callers: the agent loop, tests.

#include <stdint.h>

struct StaticClient;

#define LWM2M_POLL_STEP_MS 2000u
#define LWM2M_OBSQ_WAIT_MS 20000u
#define LWM2M_OBSQ_STEP_MS 2000u
#define LWM2M_CRITICAL_MAX 10

// 0, -1 (clock or core failure), -2 (no client); force restarts the queue
// pacing (the PDP context just changed).
int zavel_lwm2m_utils_polling_check(StaticClient *client, int force);
// Marks the critical resources changed: 0, -1 (a mark failed), -2.
int zavel_lwm2m_utils_polling_check_critical(StaticClient *client);
// Forgets the pacing of an agent (a new client).
void zavel_lwm2m_utils_polling_reset(int agent);

// Tests: the pacing clock (NULL: the kernel's monotonic clock).
void zavel_lwm2m_utils_polling_set_clock(int (*clock)(uint64_t *out));
