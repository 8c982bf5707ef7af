#pragma once

// Application events of the agents: the answer of every request (ids 0-29,
// 90-95) and the indications of the state machine (60-66), with their
// payload records. The fields keep their order; pointers are full width, so
// the records that hold one are longer than on a 32-bit module. Also the
// request records that the LwM2M API posts for the control requests.
//
// Owner: lwm2m/agent/spine. Callers: the state machine, the dispatcher, the
// LwM2M API and its users, tests.

#include <stddef.h>
#include <stdint.h>

enum zavel_lwm2m_app_event : int {
    OVRA_LWM2M_ENABLE_RES = 0,
    OVRA_LWM2M_DISABLE_RES = 1,
    OVRA_LWM2M_ACK_RES = 2,
    OVRA_LWM2M_READ_RES = 3,
    OVRA_LWM2M_GET_STAT_RES = 8,
    OVRA_LWM2M_CIPHER_CFG_RES = 16,
    OVRA_LWM2M_REG_RES = 29,
    OVRA_LWM2M_RING_IND = 60,
    OVRA_LWM2M_END_SESSION_IND = 61,
    OVRA_LWM2M_INFO_IND = 62,
    OVRA_LWM2M_SRV_INFO_IND = 63,
    OVRA_LWM2M_MON_INFO_IND = 64,
    OVRA_LWM2M_NFYACK_INFO_IND = 65,
    OVRA_LWM2M_FOTA_RING_IND = 66,
    OVRA_LWM2M_OBJSET_RES = 90,
    OVRA_LWM2M_NFYLIST_RES = 95,
};

// The answer event of a request id, -1 for none.
int zavel_lwm2m_app_event_of_request(uint32_t request);
// Payload size of an event, 0 for an unknown id.
size_t zavel_lwm2m_app_event_size(int event);
// The largest payload of any event.
#define ZAVEL_LWM2M_EVENT_MAX 32

// Requests (the first field of each is the requesting API handle).
struct zavel_lwm2m_enable_req {
    void *handle;
    uint32_t ack_mode;
    uint8_t cid;
    uint8_t timeout_a;
    uint8_t timeout_b;
};
struct zavel_lwm2m_disable_req {
    void *handle;
    uint32_t agent;
};
struct zavel_lwm2m_ack_req {
    void *handle;
    uint32_t value;
    uint32_t reserved;
};
struct zavel_lwm2m_get_stat_req {
    void *handle;
    uint32_t server;
};
// The data request record of requests 25-43.
struct zavel_lwm2m_data_req {
    void *handle;
    uint8_t kind;
    uint16_t object;
    uint16_t instance;
    uint16_t resource;
    uint16_t resource_instance;
    void *data;
    uint32_t length;
    uint8_t type;
    uint16_t agent;
};

// Answers and indications.
struct zavel_lwm2m_enable_res {
    uint8_t result;
    uint8_t state;
    uint8_t ack_mode;
    uint8_t cid;
    uint8_t timeout_a;
    uint8_t timeout_b;
    char state_text[11];
};
static_assert(sizeof(zavel_lwm2m_enable_res) == 17);
struct zavel_lwm2m_state_res {  // DISABLE_RES, ACK_RES
    uint8_t result;
    uint8_t state;
};
struct zavel_lwm2m_get_stat_res {
    uint8_t result;
    uint8_t state;
    uint8_t reg_status;
    uint8_t zero;
    uint32_t remaining_s;
    uint32_t remaining_ms;
};
static_assert(sizeof(zavel_lwm2m_get_stat_res) == 12);
struct zavel_lwm2m_ring_ind {
    uint8_t type;
    uint8_t cid;
    uint8_t zero[6];
};
static_assert(sizeof(zavel_lwm2m_ring_ind) == 8);
struct zavel_lwm2m_end_session_ind {
    uint8_t first;
    uint8_t state;
};
struct zavel_lwm2m_info_ind {
    uint8_t type;
    void *data;
    uint32_t length;
    uint16_t agent;
};
static_assert(sizeof(zavel_lwm2m_info_ind) == 24 && offsetof(zavel_lwm2m_info_ind, agent) == 20);
struct zavel_lwm2m_srv_info_ind {
    uint8_t status;
    uint8_t zero;
    uint16_t short_server_id;
    uint32_t zero_words[2];
    uint16_t agent;
};
static_assert(sizeof(zavel_lwm2m_srv_info_ind) == 16 && offsetof(zavel_lwm2m_srv_info_ind, agent) == 12);

// Payloads of the indication primitives.
struct zavel_lwm2m_code_prim {  // REGISTERING/REGISTERED/DEREGISTERED/SRV_INFO_IND
    int32_t code;
    uint16_t short_server_id;
};
struct zavel_lwm2m_info_prim {  // INFO_IND: type, value or object, instance, resource, resource instance
    uint32_t words[5];
};
