#pragma once

// The #MQSN commands: two MQTT-SN client instances (1 and 2) driven over AT.
// atmqttsn.cpp holds the sixteen-row command table behind one common
// handler; atmqttsn_session.cpp the per-instance contexts (AtMqttsnContext),
// the store of 30 received messages shared by both instances
// (mqttsn_at_MsgQ under "mqttsn_QSem") and the client callback with its
// "#MQSNRING" and "#MQSNCONN: %d,DISCONNECT" indications.
//
// Callers: the AT module start-up list (app_init_atmqttsn); the handlers run
// in the module's per-AT-instance tasks, the callback on the MQTT-SN
// client's receive and ping tasks.

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_mqttsn.h"

#define MQTTSN_AT_MAX_INSTANCES 2
#define MQTTSN_AT_MSGQ_SLOTS 30

typedef struct {
    OVRA_MQTTSN_HANDLE client;
    char *host;
    uint16_t port;
    uint32_t sleepDuration;
    uint8_t *fragBuffer;
    uint32_t fragLength;
    uint8_t socketOpen;
} AtMqttsnContext;

typedef struct {
    uint8_t state;      /* 1 free, 0 occupied */
    int8_t instance;    /* -1 free */
    uint8_t id;         /* slot index + 1, 0xFF free */
    uint8_t topic_type; /* 0 normal, 1 predefined, 2 short */
    char *topic;
    uint8_t *payload; /* one NUL byte past the length */
    uint32_t length;
} AtMqttsnStoredMessage;

int app_init_atmqttsn(OVRA_ATP_HANDLE handle);
// The one handler of every #MQSN command.
void atmqttsn_command_handler(OVRA_ATP_HANDLE handle, uint16_t at_instance);

/* ---- instances ---- */
int mqttsn_at_getClientHandle(int instance, AtMqttsnContext **out);
int mqttsn_at_clientIsAvailable(int instance);
int mqttsn_at_clientInit(int instance);
int mqttsn_at_clientDeinit(int instance);
int mqttsn_at_countEnabled(void);

/* ---- message store ---- */
int atmqttsn_init_msgq(void);
// The occupied slot of that id, NULL otherwise.
AtMqttsnStoredMessage *mqttsn_at_MsgQGetItem(int id);
int mqttsn_at_MsgQFreeMsg(AtMqttsnStoredMessage *slot);
int mqttsn_at_MsgQCount(int instance);

/* ---- the client callback ---- */
void ovra_mqttsn_ind_cb(void *client, uint32_t event, uint16_t size, void *data, void *context);
void mqttsn_at_disconnectUrc(void *client, AtMqttsnContext *context);
void mqttsn_at_msgInd(void *client, const OVRA_MQTTSN_MSG_EVENT *event, AtMqttsnContext *context);
void mqttsn_at_ringMsg(void *client, uint8_t topic_type, const char *topic, uint16_t topic_length,
                       const uint8_t *payload, uint32_t payload_length);
