/*
 * MQTT-SN client API (family 33): MQTT-SN 1.2 over UDP to a gateway on a PDP
 * context. Each handle owns a kit client, two 1024-byte packet buffers, the
 * semaphores "mqttsn_conn_sem" and "mqttsn_packetid_sem", the keep-alive
 * timer "ovra_mqttsn_timer" and its receive task "MQTTSN_Async"; every
 * handle shares the ping task "MQTTSN_Ping" and its queue "ping_queue".
 *
 * Results: 0 success, negative failure (kit results passed through; -100
 * will update without a will; -18 timer; -16 task; -14 semaphore). Every
 * exchange is attempted at most 5 times while it times out (-7).
 *
 * Callers: customer applications (through family 33), the #MQSN commands.
 */
#pragma once

/* ovra_api_callback and the kit's results, which this family shares. */
#include "ovra/ovra_mqtt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the family. */
enum {
    OVRA_MQTTSN_OK = OVRA_MQTT_OK,
    OVRA_MQTTSN_ERR_ARG = OVRA_MQTT_ERR_ARG,
    OVRA_MQTTSN_ERR_TIMEOUT = OVRA_MQTT_ERR_TIMEOUT,
    OVRA_MQTTSN_ERR_NETWORK = OVRA_MQTT_ERR_NETWORK,
    OVRA_MQTTSN_ERR_MEMORY = OVRA_MQTT_ERR_MEMORY,
    OVRA_MQTTSN_ERR_CALLBACK = OVRA_MQTT_ERR_CALLBACK,
    OVRA_MQTTSN_ERR_SEM = OVRA_MQTT_ERR_SEM,
    OVRA_MQTTSN_ERR_TASK = OVRA_MQTT_ERR_TASK,
    OVRA_MQTTSN_ERR_SERVER_DISCONNECT = OVRA_MQTT_ERR_SERVER_DISCONNECT, /* the gateway sent DISCONNECT */
    OVRA_MQTTSN_ERR_TIMER = -18,
    OVRA_MQTTSN_ERR_NO_WILL = -100, /* a will update without a will; init: ping queue set-up */
};

typedef struct ovra_mqttsn_handle_s *OVRA_MQTTSN_HANDLE;

/* Events of the user callback. */
enum {
    OVRA_MQTTSN_EV_DISCONNECTED = 0, /* data: int32 last error */
    OVRA_MQTTSN_EV_MESSAGE = 1,      /* data: OVRA_MQTTSN_MSG_EVENT */
};

/* Topic id types. */
enum {
    OVRA_MQTTSN_TOPIC_NORMAL = 0,
    OVRA_MQTTSN_TOPIC_PREDEFINED = 1,
    OVRA_MQTTSN_TOPIC_SHORT = 2,
};

/* Client status. */
enum {
    OVRA_MQTTSN_STATUS_IDLE = 0,
    OVRA_MQTTSN_STATUS_SOCKET = 1,
    OVRA_MQTTSN_STATUS_CONNECTED = 2,
    OVRA_MQTTSN_STATUS_NET_LOST = 3,
    OVRA_MQTTSN_STATUS_PING_LOST = 4,
    OVRA_MQTTSN_STATUS_ASLEEP = 6,
    OVRA_MQTTSN_STATUS_DISCONNECTING = 10,
};

/* QoS 3 stands for QoS -1. */
#define OVRA_MQTTSN_QOS_M1 3

/* Options of ovra_mqttsn_conf. */
enum {
    OVRA_MQTTSN_OPT_CLIENT_ID = 0,
    OVRA_MQTTSN_OPT_TIMEOUT = 1,
    OVRA_MQTTSN_OPT_TLS = 2,
    OVRA_MQTTSN_OPT_KEEPALIVE = 3,
    OVRA_MQTTSN_OPT_CLEAN_SESSION = 4,
    OVRA_MQTTSN_OPT_WILL = 5,
    OVRA_MQTTSN_OPT_CID = 6,
    OVRA_MQTTSN_OPT_GET_CLIENT_ID = 7,
    OVRA_MQTTSN_OPT_GET_TIMEOUT = 8,
    OVRA_MQTTSN_OPT_GET_KEEPALIVE = 9,
    OVRA_MQTTSN_OPT_GET_CLEAN_SESSION = 10,
    OVRA_MQTTSN_OPT_GET_WILL = 11,
    OVRA_MQTTSN_OPT_GET_CID = 12,
    OVRA_MQTTSN_OPT_PDP_HANDLE = 13,
};

typedef struct {
    uint8_t will_flag;
    uint32_t qos; /* 0..2 */
    uint8_t retain;
    const char *topic;
    const char *message;
    uint16_t message_len;
} OVRA_MQTTSN_WILL;

typedef struct {
    int32_t qos; /* 0, 1, 2, or 3 for QoS -1 */
    uint8_t retain;
    int32_t topic_type;
    uint16_t topic_id;       /* normal and predefined */
    const char *short_topic; /* two characters */
    const char *payload;     /* NUL-terminated: its length is what is sent */
    uint32_t payload_len;    /* not read */
} OVRA_MQTTSN_PUBLISH;

typedef struct {
    uint8_t topic_type;
    const char *topic;
    uint16_t topic_len;
    const uint8_t *payload;
    uint32_t payload_len;
    uint32_t more;
} OVRA_MQTTSN_MSG_EVENT;

/* Operations of family 33 (params[0] is the handle id from init). Events reach
 * the application as family-33 indications with msg_id = event and an
 * OVRA_MQTTSN_RM_MSG body. */
enum {
    OVRA_MQTTSN_SUB_INIT = 0, /* (callback, user data) -> out[0] id */
    OVRA_MQTTSN_SUB_DEINIT = 1,
    OVRA_MQTTSN_SUB_CONF = 2,    /* (id, option, option argument); 13: a family-4 id */
    OVRA_MQTTSN_SUB_SOCKET = 3,  /* (id, host, port) */
    OVRA_MQTTSN_SUB_CONNECT = 4, /* (id, uint8_t *return code) */
    OVRA_MQTTSN_SUB_DISCONNECT = 5,
    OVRA_MQTTSN_SUB_REGISTER = 6,    /* (id, topic, uint16_t *topic id, uint8_t *return code) */
    OVRA_MQTTSN_SUB_PUBLISH = 7,     /* (id, const OVRA_MQTTSN_PUBLISH *, uint8_t *return code) */
    OVRA_MQTTSN_SUB_SUBSCRIBE = 8,   /* (id, qos, type, topic, predefined id, uint16_t *, uint8_t *) */
    OVRA_MQTTSN_SUB_UNSUBSCRIBE = 9, /* (id, type, topic, predefined id) */
    OVRA_MQTTSN_SUB_PING = 10,
    OVRA_MQTTSN_SUB_SLEEP = 11, /* (id, duration) */
    OVRA_MQTTSN_SUB_AWAKE = 12,
    OVRA_MQTTSN_SUB_WILL_TOPIC_UPDATE = 13, /* (id, const OVRA_MQTTSN_WILL *, uint8_t *return code) */
    OVRA_MQTTSN_SUB_WILL_MSG_UPDATE = 14,   /* (id, message, length, uint8_t *return code) */
    OVRA_MQTTSN_SUB_GET_STATUS = 15,        /* (id, int32_t *) */
    OVRA_MQTTSN_SUB_RELEASE = 16,
    OVRA_MQTTSN_SUB_COUNT
};

/* Body of a family-33 indication (24 bytes of layout on the module; pointers
 * widened): the request manager writes the length; data is the event data,
 * a copy the body owns until it is delivered. As family 30's body, but for
 * the 32-bit event. */
typedef struct {
    uint16_t length;
    void *client;
    uint32_t event;
    uint16_t size;
    void *data;
    void *user_data;
} OVRA_MQTTSN_RM_MSG;

int32_t ovra_mqttsn_init(OVRA_MQTTSN_HANDLE *handle, ovra_api_callback cb, void *user_data);
int32_t ovra_mqttsn_deinit(OVRA_MQTTSN_HANDLE handle);
int32_t ovra_mqttsn_conf(OVRA_MQTTSN_HANDLE handle, uint8_t argc, uint8_t option, ...);
int32_t ovra_mqttsn_socket(OVRA_MQTTSN_HANDLE handle, const char *host, uint16_t port);
int32_t ovra_mqttsn_connect(OVRA_MQTTSN_HANDLE handle, uint8_t *return_code);
int32_t ovra_mqttsn_disconnect(OVRA_MQTTSN_HANDLE handle);
int32_t ovra_mqttsn_register(OVRA_MQTTSN_HANDLE handle, const char *topic, uint16_t *topic_id,
                             uint8_t *return_code);
int32_t ovra_mqttsn_publish(OVRA_MQTTSN_HANDLE handle, OVRA_MQTTSN_PUBLISH publish, uint8_t *return_code);
int32_t ovra_mqttsn_subscribe(OVRA_MQTTSN_HANDLE handle, int32_t qos, int32_t topic_type, const char *topic,
                              uint16_t predefined_id, uint16_t *topic_id, uint8_t *return_code);
int32_t ovra_mqttsn_unsubscribe(OVRA_MQTTSN_HANDLE handle, uint16_t topic_type, const char *topic,
                                uint16_t predefined_id);
int32_t ovra_mqttsn_ping(OVRA_MQTTSN_HANDLE handle);
int32_t ovra_mqttsn_sleep(OVRA_MQTTSN_HANDLE handle, uint16_t duration);
int32_t ovra_mqttsn_awake(OVRA_MQTTSN_HANDLE handle);
int32_t ovra_mqttsn_will_topic_update(OVRA_MQTTSN_HANDLE handle, const OVRA_MQTTSN_WILL *will,
                                      uint8_t *return_code);
int32_t ovra_mqttsn_will_msg_update(OVRA_MQTTSN_HANDLE handle, const char *message, uint16_t length,
                                    uint8_t *return_code);
int32_t ovra_mqttsn_getClientStatus(OVRA_MQTTSN_HANDLE handle, int32_t *status);

#ifdef __cplusplus
}
#endif
