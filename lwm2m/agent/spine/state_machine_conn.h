#pragma once

// The state machine's connection steps: the APN swap of agent 2 (the
// carrier's APN on cid 1 and the general APN on the customization's cid
// trade places, the carrier's made unusable by "INVALID-" while it sits on
// the general cid), the registration update retried until the network is
// back, the context brought up again after CID_ACTIVATE_IND, and the
// available bearers of NET_PREFERENCE_IND.
//
// Owner: lwm2m/agent/spine (the retry count of the swap). Callers: the state
// machine, tests.

#include <stdint.h>

struct zavel_lwm2m_sm_context;

// The agent whose APN the swap moves.
#define ZAVEL_LWM2M_APN_SWAP_AGENT 2

// APN_ATT_DISABLE (enabling 0) or APN_ATT_ENABLE (1).
void zavel_lwm2m_state_machine_apn_swap(zavel_lwm2m_sm_context *context, int enabling);
void zavel_lwm2m_state_machine_apn_retry(zavel_lwm2m_sm_context *context);
void zavel_lwm2m_state_machine_cid_activate(zavel_lwm2m_sm_context *context);
// The payload is a zavel_lwm2m_bearer_list; its array is freed here.
void zavel_lwm2m_state_machine_net_preference(zavel_lwm2m_sm_context *context, void *payload);
// The swap's retries of the registration update since the last success.
uint32_t zavel_lwm2m_state_machine_apn_retries(void);
