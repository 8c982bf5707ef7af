#pragma once

// The agent's PDP context of its cid (1..6): the task's PDP service handle,
// the times each cid went up or down, activation by the agent (again only
// after 90 s on the kernel's monotonic clock), the deactivation of a context
// the agent brought up once its activity time-out passed, and the binding of
// the client to the context. The times table is guarded by
// "myMtxConnConfig".
//
// Results: 0 success, -1 failure, -2 bad argument.
//
// Owner: lwm2m/agent/conn (the PDP times table). Callers: the agent task, the
// state machine, the core through the agent services, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

#define LWM2M_PDP_CIDS 6
// A cid the agent activated is activated again only after this long.
#define LWM2M_PDP_REACTIVATION_MS 90000

// The calling task's PDP handle (kind 5); a second call clears the times.
int zavel_lwm2m_utils_pdp_init(void);
int zavel_lwm2m_utils_pdp_deinit(void);
// The PDP event callback (0 up, 1 down); the user data names the task.
void zavel_lwm2m_utils_pdp_event_cb(void *handle, uint32_t event, uint8_t cid, void *user_data);

int zavel_lwm2m_utils_is_cid_valid(int agent, uint8_t cid);
// 1 when the PDP service reports the cid active for the task (0: calling).
int zavel_lwm2m_utils_is_pdp_active(ovra_os_task task, uint8_t cid);

// The activation time (kernel ms) of a cid, set after a successful check.
int zavel_lwm2m_utils_set_pdp_times(uint8_t cid, uint64_t time);
int zavel_lwm2m_utils_get_pdp_activation_time(uint8_t cid, uint64_t *out);
// Last activation (action 1) or deactivation (0) time of day, in ms.
int zavel_lwm2m_utils_set_pdp_last_action_time(uint8_t cid, int action, uint64_t time);
int zavel_lwm2m_utils_get_pdp_last_action_time(uint8_t cid, int action, uint64_t *out);
// The largest activity time-out (ms) of the running agents on the cid: 0, or
// -1 when no agent contributed.
int zavel_lwm2m_utils_get_max_transaction_timeout(uint8_t cid, uint64_t *out);

int zavel_lwm2m_utils_get_cid_binding(ovra_os_task task, uint8_t *out);
int zavel_lwm2m_utils_set_cid_binding(ovra_os_task task, uint8_t value);

// Brings the agent's cid up when it is down and may be (re)activated, then
// binds the client to it; *active (may be NULL) tells whether it is up.
int zavel_lwm2m_utils_check_pdp_context(int agent, uint8_t *active);
int zavel_lwm2m_utils_activate_cid(int agent, uint8_t cid);
int zavel_lwm2m_utils_deactivate_cid(int agent, uint8_t cid);
// Deactivates the agent's own context once its activity time-out passed.
int zavel_lwm2m_utils_verify_cid_deactivation(int agent);
