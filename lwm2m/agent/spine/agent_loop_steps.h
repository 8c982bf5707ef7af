#pragma once

// The agent loop's periodic steps beside serving primitives: the firmware
// and software update objects' refresh, the PDP bookkeeping of the agent's
// cid, the mode service set, the SRXLEV reading, the SMS pushes handed to
// the core and the connection persistency restored once the agent is
// registered with its context up.
//
// Owner: lwm2m/agent/spine (the loop's step records). Callers: the agent
// loop, tests.

#include <stdint.h>

struct StaticClient;

// The update objects' refresh periods, in ticks (0 until read).
struct zavel_lwm2m_loop_refresh {
    uint32_t fota_ticks;
    uint32_t swmgm_ticks;
};

// Steps C1 and C2 of a tick: periods read every 8th tick (seconds doubled
// into ticks; 60 when the read fails), a refresh when due while the
// previous pass found the context up. Objects without a hook are skipped.
void zavel_lwm2m_main_refresh_updates(StaticClient *client, uint32_t tick, int pdp_up,
                                      zavel_lwm2m_loop_refresh *refresh);

// The PDP bookkeeping of the agent's cid (step C3).
void zavel_lwm2m_main_pdp_bookkeeping(int agent);

// Opens (activity 1) or closes (0) the mode service set of the agent while
// *state is non-zero; the new state (0 once done), -2 for a bad agent, a
// NULL state or an agent without customization.
int zavel_lwm2m_main_services_refresh(int agent, int activity, int *state);

// The SMS push slot of the calling task: taken at the start with the
// agent's server numbers as its senders, given back at the end. The
// pushes queued for it go to the client's CoAP layer as wake-up SMS; the
// count before that, 0 without a slot.
int zavel_lwm2m_main_sms_push_open(int agent, StaticClient *client);
void zavel_lwm2m_main_sms_push_close(void);
int zavel_lwm2m_main_sms_push_deliver(StaticClient *client);

// The connection persistency restore: five sections (server information,
// observations, attributes, queued notifications, CoAP details).
#define ZAVEL_LWM2M_RESTORE_SECTIONS 5
#define ZAVEL_LWM2M_RESTORE_MAX_ATTEMPTS 7
struct zavel_lwm2m_restore_section {
    uint8_t attempts;
    int32_t status;  // -1 pending, 0 done
};
struct zavel_lwm2m_restore_record {
    zavel_lwm2m_restore_section sections[ZAVEL_LWM2M_RESTORE_SECTIONS];
};
void zavel_lwm2m_main_restore_init(zavel_lwm2m_restore_record *record);
// 0 when every section is done (or abandoned after too many attempts),
// else the status of the first pending one; -2 NULL, -1 a foreign agent.
int zavel_lwm2m_main_restore_persistency(StaticClient *client, zavel_lwm2m_restore_record *record,
                                         int cold_start);
