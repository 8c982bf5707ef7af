#pragma once

// MQTT-SN 1.2 client kit: one client object per gateway, over a connected
// datagram socket given as a network record (the MQTT kit's MqttNet, with
// peek) and the MQTT kit's semaphore functions. No I/O or locking of its own.
//
// Every packet is one datagram, written in one write (built in a block from
// the caller's allocator when it does not fit the transmit buffer). Reading
// peeks a datagram's length and then takes exactly that datagram; one whose
// length field disagrees with its size is dropped. Answers go to the request
// waiting for them (by type and message id); a PUBLISH goes to the message
// callback in pieces of at most one receive buffer (new/done flags) and is
// acknowledged; a gateway REGISTER is accepted and its PINGREQ answered;
// the will is sent when the gateway asks for it during CONNECT. A gateway
// DISCONNECT answers a pending DISCONNECT (sleep or disconnect); otherwise
// the read gives server_disconnect. Retries are the caller's.
//
// Callers: the MQTT-SN API (clients/mqtt), tests.

#include <cstdint>

#include "platform/mqtt/mqtt_client.h"
#include "platform/mqtt/mqttsn_codec.h"

// A received message (or a piece of it). topic_id holds a short name's two
// characters, first in the high byte.
struct MqttSnMessage {
    uint8_t qos, retain, dup, topic_type;
    uint16_t topic_id, msg_id;
    uint32_t total_length;
    uint32_t buffer_pos;
    const uint8_t *buffer;
    uint32_t buffer_length;
};
struct MqttSnClient;
// Return 0 to go on.
using MqttSnMsgCb = int (*)(MqttSnClient *client, MqttSnMessage *message, uint8_t msg_new, uint8_t msg_done);
// Allocator for datagrams larger than a buffer; alloc returns NULL on failure.
struct MqttSnAlloc {
    void *(*alloc)(uint32_t size);
    void (*free)(void *block);
};

struct MqttSnClient {
    MqttNet *net;
    MqttSnMsgCb msg_cb;
    uint8_t *tx_buf, *rx_buf;
    int32_t tx_size, rx_size;
    MqttCore core;  // locks, time-out, write hook, requests waiting for an answer
    const MqttSnAlloc *mem;
    void *ctx;  // back reference to the owner
    // The will of the CONNECT in progress (the gateway asks for it).
    const MqttSnPacket *will_topic;
    const MqttSnPacket *will_msg;
    uint32_t dropped;      // datagrams dropped as malformed
    uint32_t alloc_fails;  // datagrams lost for want of memory
    uint8_t ready;
};

int MqttSnClient_Init(MqttSnClient *client, MqttNet *net, MqttSnMsgCb msg_cb, uint8_t *tx_buf,
                      int32_t tx_size, uint8_t *rx_buf, int32_t rx_size, int32_t cmd_timeout_ms,
                      const MqttSemOps *sem, const MqttSnAlloc *mem);
void MqttSnClient_DeInit(MqttSnClient *client);
int MqttSnClient_SetWriteHook(MqttSnClient *client, MqttWriteHook hook, void *argument);
int MqttSnClient_NetConnect(MqttSnClient *client, const char *host, uint16_t port, int32_t timeout_ms);
int MqttSnClient_NetDisconnect(MqttSnClient *client);

// CONNECT (flags.will, flags.clean_session, duration, client id); with the
// will flag the gateway's WILLTOPICREQ/WILLMSGREQ are answered from
// will_topic (flags qos/retain, text) and will_msg (data). *return_code =
// CONNACK's code.
int MqttSnClient_Connect(MqttSnClient *client, const MqttSnPacket *connect, const MqttSnPacket *will_topic,
                         const MqttSnPacket *will_msg, uint8_t *return_code);
int MqttSnClient_Register(MqttSnClient *client, uint16_t msg_id, const char *topic, uint16_t *topic_id,
                          uint8_t *return_code);
// PUBLISH (flags qos 0..3, dup, retain, topic_type; topic_id; msg_id; data)
// and for QoS 1/2 its acknowledgement exchange. *return_code = PUBACK's code.
int MqttSnClient_Publish(MqttSnClient *client, const MqttSnPacket *publish, uint8_t *return_code);
// SUBSCRIBE (flags qos, dup, topic_type; msg_id; text or topic_id).
int MqttSnClient_Subscribe(MqttSnClient *client, const MqttSnPacket *subscribe, uint16_t *topic_id,
                           uint8_t *return_code);
int MqttSnClient_Unsubscribe(MqttSnClient *client, const MqttSnPacket *unsubscribe);
// PINGREQ, with the client id when it is not NULL.
int MqttSnClient_Ping(MqttSnClient *client, const char *client_id);
// DISCONNECT; with a duration (sleep) it waits for the gateway's DISCONNECT.
int MqttSnClient_Disconnect(MqttSnClient *client, const uint16_t *duration);
// WILLTOPICUPD (topic NULL: delete) and WILLMSGUPD; *return_code = the answer's code.
int MqttSnClient_WillTopicUpdate(MqttSnClient *client, const char *topic, uint8_t qos, uint8_t retain,
                                 uint8_t *return_code);
int MqttSnClient_WillMsgUpdate(MqttSnClient *client, const uint8_t *msg, uint16_t length,
                               uint8_t *return_code);
// Reads and handles one datagram (waits up to timeout_ms for it).
int MqttSnClient_WaitMessage(MqttSnClient *client, int32_t timeout_ms);
