#pragma once

// The agent's FOTA acknowledgement: per agent the FOTA details (mode, ring
// time, acknowledgement, waiting state, timeout action, internal and external
// status), the decision the firmware object asks at each download or update
// step, the #LWM2MFOTARING URC and its FOTA_RING_IND primitive, the stored
// "fotaMode" / "fotaTact" of an agent, the FOTA marker files and the calls
// into the update agent.
//
// The seven-day wait counts on the kernel's monotonic clock: a time of day
// set after the ring (first attach) must not end or stretch the wait.
//
// Task arguments: 0 is the calling task. Results: 0 success, -1 failure, -2
// bad argument unless said otherwise.
//
// Owner: lwm2m/agent/fota (the FOTA details). Callers: the firmware and
// software update objects, the request dispatcher, the agent start, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

// FOTA modes.
#define LWM2M_FOTA_MODE_NO_ACK 0
#define LWM2M_FOTA_MODE_ACK_DOWNLOAD 1
#define LWM2M_FOTA_MODE_ACK_UPDATE 2
#define LWM2M_FOTA_MODE_ACK_BOTH 3
#define LWM2M_FOTA_MODE_NOT_ALLOWED 4

// FOTA events (3 only for the ring).
#define LWM2M_FOTA_EVENT_DOWNLOAD 1
#define LWM2M_FOTA_EVENT_UPDATE 2
#define LWM2M_FOTA_EVENT_REJECTED 3

// Internal status values.
#define LWM2M_FOTA_ST_IDLE 0
#define LWM2M_FOTA_ST_DOWNLOAD_WAIT 2
#define LWM2M_FOTA_ST_DOWNLOAD_GO 3
#define LWM2M_FOTA_ST_UPDATE_WAIT 6
#define LWM2M_FOTA_ST_UPDATE_GO 7
#define LWM2M_FOTA_ST_NOT_ALLOWED 8

// How long a ring waits for the acknowledgement.
#define LWM2M_FOTA_ACK_WAIT_MS 604800000ull

// ---- field accessors ----
int zavel_lwm2m_utils_fota_get_mode(ovra_os_task task, uint16_t *out);
int zavel_lwm2m_utils_fota_set_mode(ovra_os_task task, uint16_t mode);
int zavel_lwm2m_utils_fota_get_ack(ovra_os_task task, uint8_t *out);
int zavel_lwm2m_utils_fota_set_ack(ovra_os_task task, uint8_t ack);
// The state-machine status: 0 idle, 1 ring sent and waiting.
int zavel_lwm2m_utils_fota_get_ack_mode(ovra_os_task task, uint8_t *out);
int zavel_lwm2m_utils_fota_set_sm_status(ovra_os_task task, uint8_t status);
// Kernel milliseconds of the ring.
int zavel_lwm2m_utils_fota_get_operation_time(ovra_os_task task, uint64_t *out);
int zavel_lwm2m_utils_fota_set_operation_time(ovra_os_task task, uint64_t time);
int zavel_lwm2m_utils_fota_get_timeout_action(ovra_os_task task, uint32_t *out);
int zavel_lwm2m_utils_fota_set_timeout_action(ovra_os_task task, uint16_t action);
int zavel_lwm2m_utils_fota_get_internal_status(ovra_os_task task, uint32_t *out);
int zavel_lwm2m_utils_fota_set_internal_status(ovra_os_task task, uint32_t status);
int zavel_lwm2m_utils_fota_get_external_status(ovra_os_task task, uint32_t *out);
int zavel_lwm2m_utils_fota_set_external_status(ovra_os_task task, uint32_t status);

int zavel_lwm2m_utils_fota_reset_sm(ovra_os_task task);
int zavel_lwm2m_utils_fota_reset_internal_status(ovra_os_task task);
// Kernel milliseconds since the ring (0 when the ring time is ahead).
int zavel_lwm2m_utils_fota_get_elapsed(ovra_os_task task, uint64_t *out);

// The firmware object's handler. Case 0 resets the wait (result 2); cases 1
// (download) and 2 (update) decide: result 1 go on, 0 wait, 2 dropped.
int zavel_lwm2m_utils_fota_manage(ovra_os_task task, int which, int *result);
// 0 for mode 4, else 1 (calling task).
int zavel_lwm2m_utils_fota_is_allowed(uint8_t *out);
// Status (8 while FOTA is not allowed) and seconds left of a pending wait.
int zavel_lwm2m_utils_fota_get_expiry(uint32_t *status, uint64_t *seconds);
int zavel_lwm2m_utils_fota_read_external_status(uint32_t *out);
// The host's acknowledgement for the calling task.
int zavel_lwm2m_utils_fota_ack(void);

// #LWM2MFOTARING of the calling task's agent on every AT port (forced) and
// FOTA_RING_IND to its queue.
int zavel_lwm2m_utils_fota_send_ring(int event);
int zavel_lwm2m_utils_fota_post_ring(int agent, int event);

// The stored mode and timeout action of an agent (0 for a missing file).
int zavel_lwm2m_utils_fota_read_config(int agent, uint32_t *mode, uint32_t *action);
int zavel_lwm2m_utils_fota_cfg_read(int agent, uint32_t *mode, uint32_t *action);
struct zavel_lwm2m_fota_cfg_request {
    uint32_t agent;
    uint32_t mode;
    uint32_t timeout_action;
};
// Stores the calling task's configuration; refused while a ring waits.
int zavel_lwm2m_utils_fota_cfg_store(const zavel_lwm2m_fota_cfg_request *request);
// Loads the calling task's configuration into its details and resets the wait.
int zavel_lwm2m_utils_fota_load_config(void);

// ---- markers ("FOTA_LWM2M_ZVL", "FOTA_LWM2M_CAR", "FOTA_SUCCESS", also under "lwm2m/") ----
// kind 0 maker server, 1 carrier: 0 when the marker exists, else -1.
int zavel_lwm2m_utils_fota_sync_marker_exists(int kind);
int zavel_lwm2m_utils_fota_success_marker_exists(void);
int zavel_lwm2m_utils_fota_sync_success_check(uint8_t *flag, int kind);
// kind 0 maker server, 1 carrier, 2 both.
int zavel_lwm2m_utils_fota_remove_sync_files(int kind);

// ---- the update agent ----
// The update agent's answer (1 started); FOTA type 0 firmware, 1 software package.
int zavel_lwm2m_utils_fota_package_download(ovra_os_task task, uint32_t protocol, void *parameters,
                                            int fota_type);
// Where the software package handle's next download goes: a file name under
// "temp_app_dwnl/" (the update agent refuses names that leave it).
int zavel_lwm2m_utils_fota_config(ovra_os_task task, const char *configuration);
// Starts the asynchronous package check (answer as event 2 of the handle).
int zavel_lwm2m_utils_fota_get_state(ovra_os_task task, void *context);
// 1 when the update agent accepted the install, else 0 (calling task).
int zavel_lwm2m_utils_fota_start_update(void);

// Tests: the clock the wait counts on (NULL: the kernel's monotonic clock).
void zavel_lwm2m_utils_fota_set_clock(int (*clock)(uint64_t *out));
