#pragma once

// Primitives: a 32-bit id and an optional heap payload posted to an agent's
// queue. Agent 0 reads "LWM2M_Queue0", agents 1 to 4 share "LWM2M_Queue1"
// (25 messages each). A post raises a wake-up bit on the event group of every
// registered agent task: 0x20000 for an enable, 0x10000 for the other
// requests and the indications that need a waiting task awake.
//
// A payload comes from ovra_os_malloc; once posted the receiver frees it,
// when a post fails it stays with the sender.
//
// Owner: lwm2m/agent/spine (the two queues). Callers: the agent tasks, the
// LwM2M API, the core through the agent services, the objects.

#include <stdint.h>

enum zavel_lwm2m_prim : uint32_t {
    LWM2M_PRIM_MSG_NONE = 0,
    LWM2M_PRIM_ENABLE_REQ = 1,
    LWM2M_PRIM_DISABLE_REQ = 2,
    LWM2M_PRIM_ENABLE_READ_REQ = 3,
    LWM2M_PRIM_ACK_REQ = 4,
    LWM2M_PRIM_GET_STAT_REQ = 5,
    LWM2M_PRIM_NFYACK_STATUS = 6,
    LWM2M_PRIM_CIPHER_CFG_READ_REQ = 18,
    LWM2M_PRIM_READ_REQ = 25,
    LWM2M_PRIM_WRITE_REQ = 26,
    LWM2M_PRIM_NFYLIST = 43,
    LWM2M_PRIM_ENABLE_RES = 50,
    LWM2M_PRIM_STS_RES = 58,
    LWM2M_PRIM_REGISTERING_IND = 60,
    LWM2M_PRIM_REGISTERED_IND = 61,
    LWM2M_PRIM_UPDATE_REG_IND = 62,
    LWM2M_PRIM_SMS_PUSH_IND = 63,
    LWM2M_PRIM_NOTIFY_IND = 64,
    LWM2M_PRIM_DEREGISTERED_IND = 65,
    LWM2M_PRIM_RESET_TOUT_IND = 66,
    LWM2M_PRIM_INFO_IND = 67,
    LWM2M_PRIM_SRV_INFO_IND = 68,
    LWM2M_PRIM_MONITOR_IND = 69,
    LWM2M_PRIM_NFYACK_IND = 70,
    LWM2M_PRIM_ERROR_IND = 71,
    LWM2M_PRIM_APN_ATT_DISABLE = 72,
    LWM2M_PRIM_APN_ATT_ENABLE = 73,
    LWM2M_PRIM_APN_ATT_RETRY = 74,
    LWM2M_PRIM_CID_ACTIVATE_IND = 75,
    LWM2M_PRIM_NET_PREFERENCE_IND = 76,
    LWM2M_PRIM_FOTA_RING_IND = 77,
    LWM2M_PRIM_RING_IND = 100,
    LWM2M_PRIM_SESSION_END_IND = 101,
    LWM2M_PRIM_PRIMS_MAX = 102,
};

// The message of a queue slot.
struct zavel_lwm2m_primitive_msg {
    uint32_t id;
    void *payload;
};

#define ZAVEL_LWM2M_WAKE_ENABLE 0x20000u
#define ZAVEL_LWM2M_WAKE_REQUEST 0x10000u
#define ZAVEL_LWM2M_QUEUE_MESSAGES 25

// 0 for agent 0, 1 for agents 1 to 4, -1 otherwise.
int zavel_lwm2m_primitive_queue_index(int agent);
// Creates the agent's queue while it has none: 0, -1 when it exists or failed.
int zavel_lwm2m_primitive_create_queue(int agent);
// 1 when the agent's queue exists.
int zavel_lwm2m_primitive_is_ready(int agent);
// Posts without waiting and raises the id's wake-up bit: 0, or -1 (the
// payload stays with the caller).
int zavel_lwm2m_primitive_send(int agent, uint32_t id, void *payload);
// The oldest message without waiting: 0, or -1 with *id MSG_NONE.
int zavel_lwm2m_primitive_receive(int agent, uint32_t *id, void **payload);
// The id's printable name (a 20-byte slot); ids above 102 read PRIMS_MAX.
const char *zavel_lwm2m_primitive_get_name(uint32_t id);
// The wake-up bit a post of the id raises, 0 for none.
uint32_t zavel_lwm2m_primitive_wake_bit(uint32_t id);
// 1 for the request ids (1-18, 25-43).
int zavel_lwm2m_primitive_is_request(uint32_t id);
