#pragma once

// MQTT packet client kit: one client object per connection, run on the
// caller's two buffers. It does no I/O and no locking of its own: the caller
// gives it a network record (connect, read, write, disconnect, peek) and five
// semaphore functions (mqtt_pending.h), and, for TLS, a secure-transport record.
//
// Whichever task holds the receive lock reads the next packet: an
// acknowledgement goes to the request waiting for it (by type and packet
// id), a PUBLISH goes to the message callback in pieces of at most one
// receive buffer (new/done flags), and QoS 1/2 deliveries are acknowledged.
// Over a plain network a request's task reads its own answer and leaves the
// rest to the receive task (MqttClient_WaitMessage).
// Writes are serialised by the send lock; the write hook runs once per
// packet with its write result. Results are MqttRc numbers.
//
// Callers: the MQTT API (clients/mqtt), its fuzz target and tests.

#include <cstdint>

#include "platform/mqtt/mqtt_codec.h"
#include "platform/mqtt/mqtt_pending.h"

// Network callbacks (context = the record's context pointer). read returns
// bytes read (> 0), timeout or network; write the bytes written or an error.
struct MqttNet {
    void *context;
    int (*connect)(void *context, const char *host, uint16_t port, int32_t timeout_ms);
    int (*read)(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms);
    int (*write)(void *context, const uint8_t *buf, int32_t length, int32_t timeout_ms);
    int (*disconnect)(void *context);
    int (*peek)(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms);
    // Optional: waits until the socket has bytes without reading them (1,
    // timeout or network; timeout_ms 0 is one look). With it and peek, the
    // receive task waits outside the receive lock (see MqttClient_WaitMessage).
    int (*wait)(void *context, int32_t timeout_ms);
};

// Secure transport over the connected network socket (see MqttClient_NetConnect).
struct MqttTls {
    int (*connect)(struct MqttClient *client, void *net_context);  // 0 or a kit result
    int (*read)(struct MqttClient *client, uint8_t *buf, int32_t length, int32_t timeout_ms);
    int (*write)(struct MqttClient *client, const uint8_t *buf, int32_t length, int32_t timeout_ms);
    int (*shutdown)(struct MqttClient *client);  // 0 or network
};

// A received message as the callback sees it. topic is valid with the first
// piece only (new flag); buffer/buffer_length is this piece of the payload.
struct MqttMessage {
    uint8_t qos, retain, dup;
    uint16_t packet_id;
    const uint8_t *topic;
    uint16_t topic_length;
    uint32_t total_length;
    uint32_t buffer_pos;  // offset of this piece in the payload
    const uint8_t *buffer;
    uint32_t buffer_length;
};
// Return 0 to go on; anything else ends the read with callback.
using MqttMsgCb = int (*)(struct MqttClient *client, MqttMessage *message, uint8_t msg_new, uint8_t msg_done);
using MqttDisconnectCb = int (*)(struct MqttClient *client, int error, void *ctx);

struct MqttClient {
    MqttNet *net;
    MqttMsgCb msg_cb;
    uint8_t *tx_buf;
    uint8_t *rx_buf;
    int32_t tx_size, rx_size;
    uint8_t protocol_level;
    // TLS: the SSL configuration and context handles and the transport.
    void *ssl_config;
    void *ssl_context;
    void *ssl_conn;
    const MqttTls *tls;
    uint8_t tls_on;
    void *ctx;  // back reference to the owner
    MqttDisconnectCb disconnect_cb;
    void *disconnect_ctx;
    MqttCore core;  // locks, time-out, write hook, requests waiting for an answer
    uint8_t ready;
    // Receive task and waiters over a plain network (atomic): whether a
    // receive task serves the client, exchanges under way and when the last
    // one ended, and the receive task's wake-up while exchanges run.
    int32_t rx_task;
    int32_t exchanges;
    uint64_t exchange_end_ms;
    MqttSem rx_kick;
};

int MqttClient_Init(MqttClient *client, MqttNet *net, MqttMsgCb msg_cb, uint8_t *tx_buf, int32_t tx_size,
                    uint8_t *rx_buf, int32_t rx_size, int32_t cmd_timeout_ms, const MqttSemOps *sem);
void MqttClient_DeInit(MqttClient *client);
int MqttClient_SetDisconnectCallback(MqttClient *client, MqttDisconnectCb cb, void *ctx);
int MqttClient_SetWriteHook(MqttClient *client, MqttWriteHook hook, void *argument);

// Network connect; with use_tls the client's transport runs the handshake
// afterwards (tls_connect without one).
int MqttClient_NetConnect(MqttClient *client, const char *host, uint16_t port, int32_t timeout_ms,
                          int use_tls);
int MqttClient_NetDisconnect(MqttClient *client);

// CONNECT and its CONNACK (ack->code is the broker's return code).
int MqttClient_Connect(MqttClient *client, const MqttConnect *connect, MqttConnAck *ack);
// PUBLISH and, for QoS 1/2, its acknowledgement exchange. The payload may be
// up to 65536 bytes; it goes out as one packet in several writes.
int MqttClient_Publish(MqttClient *client, const MqttPublishHeader *header, const uint8_t *payload);
// SUBSCRIBE / UNSUBSCRIBE and their answer; *first_code = the first return code.
int MqttClient_Subscribe(MqttClient *client, uint16_t packet_id, const MqttTopic *topics, int count,
                         uint8_t *first_code);
int MqttClient_Unsubscribe(MqttClient *client, uint16_t packet_id, const MqttTopic *topics, int count);
int MqttClient_Ping(MqttClient *client);
int MqttClient_Disconnect(MqttClient *client);
// Whether a receive task calls MqttClient_WaitMessage from now on (1) or no
// longer does (0). While one does, a waiter leaves every packet that is no
// answer to it to that task.
void MqttClient_SetReceiver(MqttClient *client, int on);
// Reads and handles one packet (waits up to timeout_ms for it to start).
// Over a plain network with wait and peek it waits for the bytes without
// the receive lock, so that a task waiting for an answer reads the answer
// itself (one hand-off less per exchange); whatever else comes (a PUBLISH, a
// DISCONNECT) that task leaves to this one and wakes it, so that messages
// are delivered here. While exchanges run, and for a few milliseconds after,
// this wait does not watch the socket (each answer would wake it for
// nothing) but that wake-up. A time-out may then also mean that another
// task read what came.
int MqttClient_WaitMessage(MqttClient *client, int32_t timeout_ms);

const char *MqttClient_ReturnCodeToString(int rc);
