#pragma once

// The client state machine of an agent task: whether its client may talk to
// its servers, the session that the application acknowledges in ack mode,
// the server status the application sees, and one step per primitive (and
// per tick with MSG_NONE) that changes state, calls the request dispatcher
// and raises application events.
//
// A ring holds the other events of the context back until the next tick:
// they are kept in order and delivered then, not dropped. Each agent keeps
// its own answer buffers, so two agents never overwrite each other's event.
//
// Owner: lwm2m/agent/spine (one context per agent task). Callers: the agent
// task, the core through the agent services, the objects, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/spine/app_events.h"

struct StaticClient;

enum zavel_lwm2m_sm_state : uint8_t {
    ZAVEL_LWM2M_SM_NONE = 0,
    ZAVEL_LWM2M_SM_DISABLED = 1,
    ZAVEL_LWM2M_SM_ACK_WAIT = 2,
    ZAVEL_LWM2M_SM_ACTIVE = 3,
    ZAVEL_LWM2M_SM_IDLE = 4,
    ZAVEL_LWM2M_SM_DEREG_WAIT = 5,
    ZAVEL_LWM2M_SM_DEREGISTERING = 6,
};

enum zavel_lwm2m_sm_event : int {
    SM_EVT_CONN_REQ = 0,
    SM_EVT_END_SESSION = 1,
    SM_EVT_INFO = 2,
    SM_EVT_SRV_INFO = 3,
    SM_EVT_MONITOR = 4,
    SM_EVT_NFYACK = 5,
    SM_EVT_FOTA_RING = 7,
};

// An event kept back while a ring is pending (with a copy of INFO's data).
struct zavel_lwm2m_held_event {
    int16_t event;
    uint8_t size;
    uint8_t data_size;
    alignas(8) uint8_t bytes[ZAVEL_LWM2M_EVENT_MAX];
    uint8_t data[12];
};
#define ZAVEL_LWM2M_HELD_EVENTS 16
// One answer buffer per event of events 0-29, 60-66, 90-95.
#define ZAVEL_LWM2M_ANSWER_SLOTS 43

struct zavel_lwm2m_sm_context {
    uint32_t agent_id;
    uint8_t state;
    uint8_t server_status;
    uint8_t reg_status;
    uint32_t ack_mode;
    uint8_t cid;
    uint8_t timeout_a;
    uint8_t timeout_b;
    StaticClient *client;
    uint8_t auto_enable;
    uint8_t ring_pending;
    uint8_t dereg_issued;
    uint64_t activity_time;
    uint64_t ring_time;
    alignas(8) uint8_t answers[ZAVEL_LWM2M_ANSWER_SLOTS][ZAVEL_LWM2M_EVENT_MAX];
    zavel_lwm2m_held_event held[ZAVEL_LWM2M_HELD_EVENTS];
    uint8_t held_count;
};

// Creates the calling task's context (the task must be bound to an agent):
// 0, or -1.
int zavel_lwm2m_state_machine_create(StaticClient *client, int auto_enable);
// Unregisters and frees the calling task's context.
void zavel_lwm2m_state_machine_destroy(void);
// The calling task's context, or NULL.
zavel_lwm2m_sm_context *zavel_lwm2m_state_machine_context(void);

// One step; the payload stays the caller's. 0, or -1 without context or
// without a required payload.
int zavel_lwm2m_state_machine_update(uint32_t id, void *payload);

void zavel_lwm2m_state_machine_set_state(zavel_lwm2m_sm_context *context, uint8_t state);
// 0, -2 no context, -102 no memory (status 0 posts INFO_IND "client disabled").
int zavel_lwm2m_state_machine_set_server_status(zavel_lwm2m_sm_context *context, uint8_t status);
// 0, or -2 for no context or a status of 7 or more.
int zavel_lwm2m_state_machine_set_reg_status(zavel_lwm2m_sm_context *context, uint8_t status);
void zavel_lwm2m_state_machine_ring(zavel_lwm2m_sm_context *context, uint8_t type);
void zavel_lwm2m_state_machine_notify(zavel_lwm2m_sm_context *context, int event, uint8_t first,
                                      const void *payload);
// The answer buffer of an event in the context (zeroed), NULL for an unknown id.
uint8_t *zavel_lwm2m_state_machine_answer_buffer(zavel_lwm2m_sm_context *context, int event);

// Selector 0 the APN cid, 1 timeout A in ack mode (0 otherwise): 0, or -1.
int zavel_lwm2m_state_machine_get_ack_mode(int selector, uint32_t *out);
int zavel_lwm2m_state_machine_is_enabled(void);
int zavel_lwm2m_state_machine_is_agent_enabled(int agent);
int zavel_lwm2m_state_machine_is_deregistering(void);
int zavel_lwm2m_state_machine_is_busy(void);
int zavel_lwm2m_state_machine_has_context(void);
int zavel_lwm2m_state_machine_take_dereg_request(void);
// Posts DEREGISTERED_IND {6, 0} to the agent: the post's result.
int zavel_lwm2m_state_machine_force_deregistered(int agent);
// SRV_INFO_IND {type, short server id} to the agent: 0, or -1.
int zavel_lwm2m_state_machine_send_srv_info(int agent, int type, int short_server_id);
// 0 with the number of servers of the client's core, -1, -2.
int zavel_lwm2m_state_machine_get_server_count(zavel_lwm2m_sm_context *context, uint8_t *out);
// The first agent whose state machine holds the client, 5 for none.
uint8_t zavel_lwm2m_agent_index_of_client(const StaticClient *client);

const char *zavel_lwm2m_state_machine_get_state_name(uint8_t state);
// The quoted short text ("\"DIS\""...) into buffer: 1 known state, else 0.
int zavel_lwm2m_state_machine_get_state_text(uint8_t state, char *buffer, size_t size);
// Reworks an APN name for the swap: adds or removes "INVALID-". 0, -2, -102.
int zavel_lwm2m_state_machine_apn_name(char *buffer, size_t size, int enabling);

// The dispatcher: carries out a request with the state machine's result and
// answers it with exactly one event.
void zavel_lwm2m_state_machine_dispatch_request(zavel_lwm2m_sm_context *context, uint32_t id, uint8_t result,
                                                void *request);
