#pragma once

// Network glue of the MQTT and MQTT-SN kits: TCP (MQTT) and UDP (MQTT-SN)
// connections bound to a PDP context and resolved through that context's
// DNS servers, a select-based read (and peek), a write loop that retries
// temporary errors, and the close. The socket context is owned by the
// network record (ClientNet_Init allocates it, ClientNet_DeInit frees it).
//
// A read waits in slices of at most 200 ms and ends early once NetWake was
// called, so that a task stopping the connection never frees a context that
// a reader still uses. End of stream is a network error (-8).
//
// Callers: the MQTT API (ovra_mqtt), the MQTT-SN API.

#include <stdint.h>

#include <atomic>

#include "ovra/ovra_pdp.h"
#include "platform/mqtt/mqtt_client.h"

// (socket, PDP handle, cid, IPv6 flag): applies socket options instead of window/scale.
typedef int (*mqtt_sock_config_cb)(int32_t socket, OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t ipv6);

typedef struct {
    int32_t socket; /* -1 when there is none */
    uint8_t state;  /* 0 no socket, 1 socket created */
    uint8_t peer[28];
    uint8_t cid;
    OVRA_PDP_HANDLE pdp_handle;
    uint32_t window;
    uint32_t scale;
    mqtt_sock_config_cb config_cb;
    void *owner;
    std::atomic<uint8_t> stop; /* set by NetWake: readers return at once */
    int32_t send_timeout;      /* the send time-out the socket has, -1 unknown */
} MqttSocketCtx;

// The network record of a handle: the kit's callbacks first (context = socket context).
typedef struct {
    MqttNet kit;
    uint8_t cid;
    OVRA_PDP_HANDLE pdp_handle;
    uint32_t window;
    uint32_t scale;
    mqtt_sock_config_cb config_cb;
} MqttNetRecord;

int ClientNet_Init(MqttNetRecord *net, void *owner);
int SN_ClientNet_Init(MqttNetRecord *net, void *owner);
int ClientNet_DeInit(MqttNetRecord *net);

int NetConnect(void *context, const char *host, uint16_t port, int32_t timeout_ms);
int SN_NetConnect(void *context, const char *host, uint16_t port, int32_t timeout_ms);
int NetRead(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms);
int NetPeek(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms);
int NetWrite(void *context, const uint8_t *buf, int32_t length, int32_t timeout_ms);
// Waits until the socket has bytes (or an error) without reading any: 1, -7
// when nothing came within timeout_ms (0: one look), -8 once NetWake was called.
int NetWaitReadable(void *context, int32_t timeout_ms);
int NetDisconnect(void *context);
// Makes every read of the context return at its next slice (with what it has,
// else -8); a new connect clears it.
void NetWake(void *context);

// One slice of a read's wait on the socket (at most 200 ms, never past
// timeout_ms since start): the time is up, the slice passed quietly, the
// socket is readable, or select reported an error or exception.
enum class NetWait { timed_out, quiet, readable, failed };
NetWait NetWaitSlice(const MqttSocketCtx *s, uint64_t start, int32_t timeout_ms);
