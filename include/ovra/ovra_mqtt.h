/*
 * MQTT client API (family 30): MQTT 3.1.1 and 5 over TCP or TLS on a PDP
 * context. Each handle owns a kit client, two 1024-byte packet buffers, the
 * connection semaphore "mqtt_conn_sem", the keep-alive timer
 * "ovra_mqtt_timer" and its receive task "MQTT_Async"; every handle shares
 * the ping task "MQTT_Ping" and its queue "ping_queue" (created with the
 * first handle, deleted with the last).
 *
 * Results: 0 success, negative failure (kit results -1..-16 and -101..-103
 * passed through; -51..-55 broker refusal of CONNACK codes 1..4 and others).
 * Connection loss is reported as event 0 (data: int32 last error); a
 * received message (or piece of one) as event 1 (data: OVRA_MQTT_MSG_EVENT)
 * unless a generic message callback is set. No callback runs after
 * ovra_mqtt_disconnect or ovra_mqtt_deinit has returned.
 *
 * Callers: customer applications (through family 30), the #MQ commands.
 */
#pragma once

#include "ovra_api_callback.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_mqtt_handle_s *OVRA_MQTT_HANDLE;

/* Client status. */
enum {
    OVRA_MQTT_STATUS_IDLE = 0,
    OVRA_MQTT_STATUS_CONNECTED = 1,
    OVRA_MQTT_STATUS_NET_LOST = 2,
    OVRA_MQTT_STATUS_PING_LOST = 3,
    OVRA_MQTT_STATUS_DISCONNECTING = 8,
};

/* Events of the user callback. */
enum {
    OVRA_MQTT_EV_DISCONNECTED = 0,
    OVRA_MQTT_EV_MESSAGE = 1,
};

/* Results of the family. */
enum {
    OVRA_MQTT_OK = 0,
    OVRA_MQTT_ERR_ARG = -1,
    OVRA_MQTT_ERR_TIMEOUT = -7,
    OVRA_MQTT_ERR_NETWORK = -8,
    OVRA_MQTT_ERR_MEMORY = -9,
    OVRA_MQTT_ERR_CALLBACK = -13,
    OVRA_MQTT_ERR_SEM = -14,
    OVRA_MQTT_ERR_TASK = -16,
    OVRA_MQTT_ERR_SERVER_DISCONNECT = -16, /* the kit's: the broker sent DISCONNECT */
    OVRA_MQTT_ERR_QUEUE = -17,
    OVRA_MQTT_ERR_REFUSED_PROTOCOL = -51,
    OVRA_MQTT_ERR_REFUSED_ID = -52,
    OVRA_MQTT_ERR_REFUSED_SERVER = -53,
    OVRA_MQTT_ERR_REFUSED_CREDENTIALS = -54,
    OVRA_MQTT_ERR_REFUSED_OTHER = -55,
};

/* Options of ovra_mqtt_conf. 0..16 take pointers; 17, 18, 19, 63 the value. */
enum {
    OVRA_MQTT_OPT_CLIENT_ID = 0,      /* const char * */
    OVRA_MQTT_OPT_TIMEOUT = 1,        /* uint32_t * ms */
    OVRA_MQTT_OPT_TLS = 2,            /* SSL configuration handle, SSL context handle */
    OVRA_MQTT_OPT_KEEPALIVE = 3,      /* uint16_t * s */
    OVRA_MQTT_OPT_CLEAN_SESSION = 4,  /* int32_t * 0/1 */
    OVRA_MQTT_OPT_PROTOCOL = 5,       /* int32_t * 4/5 */
    OVRA_MQTT_OPT_WILL = 6,           /* int32_t *enable, int32_t *qos, int32_t *retain, topic, message */
    OVRA_MQTT_OPT_USERNAME = 7,       /* const char * */
    OVRA_MQTT_OPT_PASSWORD = 8,       /* const char * */
    OVRA_MQTT_OPT_CID = 9,            /* int32_t * */
    OVRA_MQTT_OPT_GET_CLIENT_ID = 10, /* const char ** (must point to NULL) */
    OVRA_MQTT_OPT_GET_TIMEOUT = 11,   /* uint32_t * */
    OVRA_MQTT_OPT_GET_KEEPALIVE = 12, /* uint16_t * */
    OVRA_MQTT_OPT_GET_CLEAN = 13,     /* uint8_t * */
    OVRA_MQTT_OPT_NONE = 14,
    OVRA_MQTT_OPT_GET_WILL =
        15, /* uint8_t *enable, uint8_t *qos, uint8_t *retain, const char **, const char ** */
    OVRA_MQTT_OPT_GET_CID = 16,        /* uint8_t * */
    OVRA_MQTT_OPT_PDP_HANDLE = 17,     /* OVRA_PDP_HANDLE */
    OVRA_MQTT_OPT_TCP_WINDOW = 18,     /* uint32_t 536..65535 */
    OVRA_MQTT_OPT_TCP_SCALE = 19,      /* uint32_t 0..8 */
    OVRA_MQTT_OPT_SOCK_CONFIG_CB = 63, /* ovra_mqtt_sock_config_cb */
};

/* (socket, PDP handle, cid, IPv6 flag). */
typedef int (*ovra_mqtt_sock_config_cb)(int32_t socket, void *pdp_handle, uint8_t cid, uint8_t ipv6);

/* A topic of subscribe/unsubscribe; callback and user are not read. */
typedef struct {
    const char *topic;
    uint8_t qos;
    void *callback;
    void *user;
} OVRA_MQTT_TOPIC;

/* Event 1 data. */
typedef struct {
    const char *topic;
    uint16_t topic_len;
    const uint8_t *payload;
    uint32_t payload_len;
    uint8_t more; /* 1 while more pieces of the same message follow */
} OVRA_MQTT_MSG_EVENT;

/* (handle, argument, topic copy, topic length, payload piece, piece length, more pieces). */
typedef void (*ovra_mqtt_generic_msg_cb)(OVRA_MQTT_HANDLE handle, void *argument, const char *topic,
                                         uint16_t topic_len, const uint8_t *payload, uint32_t payload_len,
                                         uint8_t more);

int32_t ovra_mqtt_init(OVRA_MQTT_HANDLE *handle, ovra_api_callback cb, void *user_data);
int32_t ovra_mqtt_deinit(OVRA_MQTT_HANDLE handle);
int32_t ovra_mqtt_conf(OVRA_MQTT_HANDLE handle, uint8_t count, uint8_t option, ...);
int32_t ovra_mqtt_connect(OVRA_MQTT_HANDLE handle, const char *host, uint16_t port);
int32_t ovra_mqtt_disconnect(OVRA_MQTT_HANDLE handle);
int32_t ovra_mqtt_publish(OVRA_MQTT_HANDLE handle, uint8_t qos, uint8_t retain, uint16_t packet_id,
                          const char *topic, const uint8_t *payload, uint32_t payload_len);
int32_t ovra_mqtt_subscribe(OVRA_MQTT_HANDLE handle, uint16_t packet_id, int32_t count,
                            const OVRA_MQTT_TOPIC *topics);
int32_t ovra_mqtt_unsubscribe(OVRA_MQTT_HANDLE handle, uint16_t packet_id, int32_t count,
                              const OVRA_MQTT_TOPIC *topics);
int32_t ovra_mqtt_ping(OVRA_MQTT_HANDLE handle);
int32_t ovra_mqtt_getClientStatus(OVRA_MQTT_HANDLE handle, uint8_t *status);
int32_t ovra_mqtt_set_connected_flag(OVRA_MQTT_HANDLE handle, uint8_t value);
int32_t ovra_mqtt_set_generic_msg_cb(OVRA_MQTT_HANDLE handle, uint8_t unused1, uint8_t unused2,
                                     ovra_mqtt_generic_msg_cb cb, void *argument);
int32_t ovra_mqtt_get_new_msg_status(OVRA_MQTT_HANDLE handle, uint8_t *flag);
int32_t ovra_mqtt_wait_message(OVRA_MQTT_HANDLE handle);
/* Release entry of the request manager: 11 NULL, 16 deinit failed, else 0. */
int32_t ovra_mqtt_release(OVRA_MQTT_HANDLE handle);
/* A heap copy of the text (ovra_os_free), NULL for NULL or no memory. */
char *ovra_mqtt_setBrokerAddress(const char *text);

/* ---- family 30 for customer applications ----
 * params[0] is the application id of the handle for every sub id but init;
 * the function's arguments follow in order. Events are indications with
 * msg_id = event and an OVRA_MQTT_RM_MSG body. */
enum {
    OVRA_MQTT_SUB_INIT = 0, /* (callback, user data) -> out[0] id */
    OVRA_MQTT_SUB_DEINIT = 1,
    OVRA_MQTT_SUB_CONF = 2,    /* (id, option, up to 5 option arguments) */
    OVRA_MQTT_SUB_CONNECT = 3, /* (id, host, port) */
    OVRA_MQTT_SUB_DISCONNECT = 4,
    OVRA_MQTT_SUB_PUBLISH = 5,     /* (id, qos, retain, packet id, topic, payload, length) */
    OVRA_MQTT_SUB_SUBSCRIBE = 6,   /* (id, packet id, count, topics) */
    OVRA_MQTT_SUB_UNSUBSCRIBE = 7, /* (id, packet id, count, topics) */
    OVRA_MQTT_SUB_PING = 8,
    OVRA_MQTT_SUB_GET_STATUS = 9,     /* (id, uint8_t *) */
    OVRA_MQTT_SUB_SET_CONNECTED = 10, /* (id, value) */
    OVRA_MQTT_SUB_RELEASE = 11,
    OVRA_MQTT_SUB_SET_GENERIC_CB = 12, /* (id, callback, argument) */
    OVRA_MQTT_SUB_GET_NEW_MSG = 13,    /* (id, uint8_t *) */
    OVRA_MQTT_SUB_COUNT
};

/* Body of a family-30 indication (20 bytes of layout on the module; pointers widened). */
typedef struct {
    uint16_t length; /* written by the request manager */
    void *client;
    uint8_t event;
    uint16_t size;
    void *data; /* event data (a copy the body owns until delivered) */
    void *user_data;
} OVRA_MQTT_RM_MSG;

#ifdef __cplusplus
}
#endif
