#pragma once

// The agent's view of the radio: the network service of a task and its
// callback (the registration byte and the bearer of each agent follow the
// registration indications; a mode-preference change reaches the agent
// queue as NET_PREFERENCE_IND), the LwM2M bearer of the current radio and
// the bearers a network selection allows, SINR, SRXLEV, MCC/MNC and the
// registration record.
//
// Only the cell-list answer raises bit 1 on the task's network event, and
// the bit is cleared before each request, so an indication cannot end the
// wait early; the wait itself is bounded (LWM2M_SERVICE_WAIT_MS).
//
// Results: 0 success, -1 failure, -2 bad argument.
//
// Owner: lwm2m/agent/conn (the agents' current bearers). Callers: the agent
// task, the connectivity objects, the APN retry, tests.

#include <stdint.h>

#include "ovra/ovra_os.h"

// LwM2M network bearers.
#define LWM2M_BEARER_GSM 0
#define LWM2M_BEARER_WCDMA 2
#define LWM2M_BEARER_LTE_FDD 6
#define LWM2M_BEARER_NB_IOT 7
#define LWM2M_BEARER_NONE 8

// The payload of NET_PREFERENCE_IND: a heap array (ovra_os_free) and its
// count; the receiver frees both.
struct zavel_lwm2m_bearer_list {
    int32_t *bearers;
    uint32_t count;
};

// The calling task's network handle (kinds 1 and 2) when all are NULL,
// else through the outs for the given context.
int zavel_lwm2m_utils_net_init(uintptr_t *handle, ovra_os_ev *event, void *context);
int zavel_lwm2m_utils_net_deinit(void);
// The network service callback; the user data is the task's context.
void zavel_lwm2m_utils_net_cb(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);

int32_t zavel_lwm2m_utils_rat_to_bearer(int rat);
int zavel_lwm2m_utils_get_network_bearer(int32_t *out);
// The bearers of a +WS46 selection and CIoT preference (0 CAT-M, 1 NB-IoT,
// 2 CAT-M first, 3 NB-IoT first); *bearers must be NULL, freed by the caller.
int zavel_lwm2m_utils_get_network_bearer_list(int selection, int ciot, int32_t **bearers, uint32_t *count);
// The bearer last handed to the agent (LWM2M_BEARER_NONE at start).
int32_t zavel_lwm2m_utils_get_agent_bearer(int agent);
int zavel_lwm2m_utils_update_net_bearer(int agent, int32_t bearer);

int zavel_lwm2m_utils_get_sinr(int32_t *out);
// The SRXLEV of the last cell-list answer (LTE), 0 on other radios.
int zavel_lwm2m_utils_get_srxlev(int32_t *out);
// Asks the calling task's network handle for the cell list and waits for it.
int zavel_lwm2m_utils_refresh_srxlev(void);
int zavel_lwm2m_utils_get_operator_mcc(uint32_t *out);
int zavel_lwm2m_utils_get_operator_mnc(uint32_t *out);
int zavel_lwm2m_utils_get_reg_status(uint8_t *out);
int zavel_lwm2m_utils_is_registered(uint8_t *out);
int zavel_lwm2m_utils_get_area_code(uint16_t *out);

// Dual mode is not offered: every agent stays on its network during FOTA.
int zavel_lwm2m_utils_isDualModeEnabled(int agent);
int zavel_lwm2m_utils_switch_to_catm(int agent);
int zavel_lwm2m_utils_switch_to_nbiot(int agent);
