#pragma once

// The #MQ commands: two MQTT client instances (1 and 2) driven over AT.
// atmqtt.cpp holds the command table and handlers; atmqtt_session.cpp the
// per-instance contexts (AtMqttContext), the PDP binding and #SGACT lock,
// the TLS preparation, the shared store of 30 received messages
// (mqtt_at_MsgQ under "mqtt_QSem") with its "#MQRING" and "#MQCONN: %d,DISCONNECT"
// indications, and the data-mode transfer of #MQPUBSEXT ("ATMQTT_Task",
// "ATMQTT_Timer").
//
// Callers: the AT module start-up list (app_init_atmqtt); the handlers run
// in the module's per-AT-instance tasks.

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_mqtt.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"

#define MQTT_AT_MAX_INSTANCES 2
#define MQTT_AT_MSGQ_SLOTS 30
// The most payload one message may collect from its pieces; a longer one is
// dropped with "#MQRING: 0".
#define MQTT_AT_FRAG_MAX 65536u

typedef struct {
    uint8_t tlsEnabled;
    OVRA_MQTT_HANDLE client;
    char *host;
    uint16_t port;
    void *sslConfig;
    void *sslContext;
    uint8_t *fragBuffer;
    uint32_t fragLength;
    OVRA_PDP_HANDLE pdp;
    uint8_t ipType;
    uint32_t cid;
    uint8_t fragDropped; /* the message being collected went over the cap */
} AtMqttContext;

typedef struct {
    uint8_t state;   /* 1 free, 0 occupied */
    int8_t instance; /* -1 free */
    uint8_t id;      /* 0xFF free */
    char *topic;
    uint8_t *payload;
    uint32_t length;
} AtMqttStoredMessage;

typedef struct {
    uint8_t instance;
    uint8_t qos;
    uint8_t retain;
    char *topic;
    uint32_t length;
    uint8_t *data;
} AtMqttPubsextRequest;

int app_init_atmqtt(OVRA_ATP_HANDLE handle);

/* ---- instances ---- */
int mqtt_at_getMaxInstances(void);
int mqtt_at_getClientHandle(int instance, AtMqttContext **out);
int mqtt_at_clientIsAvailable(int instance);
int mqtt_at_clientInit(int instance);
int mqtt_at_clientDeinit(int instance);
int mqtt_at_countEnabled(void);
int mqtt_at_instanceOf(const AtMqttContext *context);

/* ---- PDP binding and TLS ---- */
/* 0 done, else the +CME number to answer. */
int atmqtt_pdp_bind(AtMqttContext *context, uint32_t cid);
int atmqtt_pdp_release(AtMqttContext *context); /* 1 when both calls succeeded */
/* The connect sequence after the checks: 0 OK, else the +CME number. */
int atmqtt_connect(AtMqttContext *context, const char *client_id, const char *user, const char *password);
void atssl_utils_release_sec_data(AtMqttContext *context);

/* ---- message store ---- */
int atmqtt_init_msgq(void);
int mqtt_at_MsgQ_FindSlotAndSetItem(int instance, char *topic, uint32_t topic_length, uint8_t *payload,
                                    uint32_t payload_length);
AtMqttStoredMessage *mqtt_at_MsgQGetItem(int id);
int mqtt_at_MsgQFreeMsg(AtMqttStoredMessage *slot);
void mqtt_at_MsgQClearInstance(int instance);
int mqtt_at_MsgQCount(int instance);

/* ---- callbacks given to the client API ---- */
void mqtt_topic_cb(OVRA_MQTT_HANDLE client, void *context, const char *topic, uint16_t topic_length,
                   const uint8_t *payload, uint32_t payload_length, uint8_t more);
void mqtt_at_eventCb(void *client, uint32_t event, uint16_t size, void *data, void *context);

/* ---- #MQPUBSEXT ---- */
/* 1 the transfer runs (the command's final result comes from it), 0 failed. */
int atmqtt_pubsext_start(OVRA_ATP_HANDLE handle, uint16_t at_instance, AtMqttPubsextRequest *request);
void atMQPUBSEXTDelegation(OVRA_ATP_HANDLE handle, uint16_t at_instance, uint8_t kind, uint16_t size,
                           void *value);
