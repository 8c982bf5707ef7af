#pragma once

// APN retry and fallback of a carrier agent: one state per primary cid
// (0 primary, 1 fallback, 2 back-off) that answers, before each activation
// attempt, which APN cid to use and whether to try now. The fallback applies
// only on the networks of its MCC/MNC list. Each state's settings come from
// "lwm2m/<carrier>/config/att_conn_ext_config_<instance>_<cid>".
//
// The retry interval and back-off count on the kernel's monotonic clock; the
// settle time after attach on the clock of the attach stamp.
//
// Results: 0 success, -1 failure, -2 bad argument, -5 no file.
//
// Owner: lwm2m/agent/conn (the retry states' records). Callers: the carrier
// connectivity extension object, the PDP check, tests.

#include <stdint.h>

#define LWM2M_APN_STATE_PRIMARY 0
#define LWM2M_APN_STATE_FALLBACK 1
#define LWM2M_APN_STATE_BACKOFF 2

struct zavel_lwm2m_att_conn_ext_state {
    uint8_t primary_cid;
    uint8_t fallback_cid;  // 0: none
    int32_t fallback_retries;
    uint8_t state;
    uint32_t retry_counter;
    uint64_t last_try_time;
    char *mccmnc_list;  // heap; NULL: no fallback
};

int zavel_lwm2m_utils_att_conn_ext_init(zavel_lwm2m_att_conn_ext_state **out, int agent, int instance,
                                        uint8_t cid);
int zavel_lwm2m_utils_att_conn_ext_load_config(zavel_lwm2m_att_conn_ext_state *state, int agent, int instance,
                                               uint8_t cid);
int zavel_lwm2m_utils_att_conn_ext_deinit(zavel_lwm2m_att_conn_ext_state *state);
int zavel_lwm2m_utils_att_conn_ext_reset_state(zavel_lwm2m_att_conn_ext_state *state);
// The APN cid for the next attempt and whether to try it now.
int zavel_lwm2m_utils_att_conn_ext_update(zavel_lwm2m_att_conn_ext_state *state, int32_t unused1,
                                          int32_t unused2, int32_t primary_retries, int32_t interval_s,
                                          int32_t backoff_s, uint8_t *apn_cid, uint8_t *try_now);
// 1 when the next attempt must wait.
int zavel_lwm2m_utils_att_conn_ext_must_wait(const zavel_lwm2m_att_conn_ext_state *state, int32_t interval_s);
// "ALL", "NONE" or "mcc:mnc[,mcc:mnc...]" against the current network.
int zavel_lwm2m_utils_att_conn_ext_match_network(const char *list, uint8_t *match);

// The agent side, at the start of each PDP check of the calling task: its
// context up resets the state; down and registered, the state picks the cid
// (recorded as the agent's) and *may_activate tells whether to try now;
// not registered, nothing is tried.
int zavel_lwm2m_utils_update_apn_retry(int agent, zavel_lwm2m_att_conn_ext_state *state,
                                       int32_t primary_retries, int32_t interval_s, int32_t backoff_s,
                                       uint8_t *may_activate);

// The same before each PDP check of the agent loop, through the carrier
// connectivity extension object's APN selection (without one, or without
// its instance, the agent may always activate).
int zavel_lwm2m_utils_apn_retry_check(int agent, void *client, uint8_t *may_activate);

// Tests: the interval clock (NULL: the kernel's monotonic clock).
void zavel_lwm2m_utils_att_conn_ext_set_clock(int (*clock)(uint64_t *out));
