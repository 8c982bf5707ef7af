#pragma once

// The CoAP instance of one agent: its sockets and engine context, the only
// road between the LwM2M core and CoAP. It turns the core's requests
// (registration, update, deregistration, bootstrap) and notifications into
// confirmable messages, responses into calls of the core's callbacks, and
// server requests into calls of the core's request handler; payloads above
// 1024 bytes go block-wise both ways (Block1 out; Block2 in up to 6144 bytes;
// Block2 out from a stored copy; Block1 in up to 6144 bytes, else 4.13).
//
// Use (one agent task per instance):
//   inst = coap_instance_create(core, configs, 2);
//   coap_instance_set_request_handler(inst, handler);
//   coap_instance_post(inst, "coap://host:5683/rd?ep=x", 11543, body, n, on_reply, 0);
//   every tick: coap_instance_process(inst, budget);
//   coap_instance_release(&inst);
// Times come from the core clock (lwm2m_time); the client layer's table in
// coap_links.h answers short server ids, keys and notification results.
//
// Process-wide: the request records (10, keyed by peer address, short server
// id and agent) under one core mutex; the transport table.
//
// Owner: lwm2m/core/coap. Callers: the LwM2M client layer, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/coap_engine.h"
#include "lwm2m/core/coap/lwm2m_util.h"

struct Lwm2mCoreContext;
struct Lwm2mCoapInstance;

// One socket of an instance: local address text ("" any), IP version index
// (0 IPv4, 1 IPv6), local port, secure flag (the client creates both plain),
// the agent's PDP context (0: none, names resolve through the host).
struct Lwm2mCoapSocketConfig {
    const char *local_address;
    int ip_version;
    uint16_t port;
    uint8_t secure;
    uint8_t cid;
};

enum Lwm2mCoapMethod { Lwm2mCoap_Get = 1, Lwm2mCoap_Post = 2, Lwm2mCoap_Put = 3, Lwm2mCoap_Delete = 4 };
enum Lwm2mCoapRequestType {
    Lwm2mCoapRequest_Get = 0,
    Lwm2mCoapRequest_Put = 1,
    Lwm2mCoapRequest_Post = 2,
    Lwm2mCoapRequest_Delete = 3,
    Lwm2mCoapRequest_Observe = 4,
    Lwm2mCoapRequest_CancelObserve = 5,
};

// A server's request as the core sees it.
struct Lwm2mCoapRequest {
    int type;  // Lwm2mCoapRequestType
    Lwm2mCoreContext *core;
    Lwm2mAddress address;  // the requesting server
    char path[64];         // "/" and the Uri-Path
    char query[128];       // "?" and the Uri-Query, "" without one
    const uint8_t *token;
    int token_len;
    int content_format;  // -1 none (and for DELETE)
    const uint8_t *payload;
    int payload_len;
};

// The core's answer: code as class * 100 + detail (default 400); -2 sends no
// response at all. The payload is copied before the handler's next call.
struct Lwm2mCoapResponse {
    int content_format;
    const uint8_t *payload;
    int payload_len;
    int code;
};

typedef void (*Lwm2mCoapRequestHandler)(Lwm2mCoapRequest *request, Lwm2mCoapResponse *response);

// Result of one of the core's requests: code as class * 100 + detail, 0 when
// no response came. path is "/" and the Location-Path when the response has
// one, else the request path; a block-wise response arrives once, whole.
typedef void (*Lwm2mCoapResponseCallback)(uint16_t mid, Lwm2mCoreContext *core, int slot, const char *path,
                                          int code, int content_format, const uint8_t *payload, int length);

// An instance with the sockets that open (at least one), or NULL.
Lwm2mCoapInstance *coap_instance_create(Lwm2mCoreContext *core, const Lwm2mCoapSocketConfig *configs,
                                        int count);
void coap_instance_release(Lwm2mCoapInstance **instance);
void coap_instance_set_request_handler(Lwm2mCoapInstance *instance, Lwm2mCoapRequestHandler handler);

// Reads up to `budget` messages over all sockets, then drives retransmission.
// 0; -2 no instance; -1 no sockets.
int coap_instance_process(Lwm2mCoapInstance *instance, int budget);
// A wake-up SMS for the instance (the agent's push store hands it in).
int coap_instance_receive_sms(Lwm2mCoapInstance *instance, const uint8_t *bytes, size_t length,
                              int server_instance);

// Requests: 0 sent (or dropped as a duplicate of a pending one), -1 failure.
// content_format -1: none (for GET and DELETE it is sent as Accept).
// observe: 0 none, 1 observe, 2 cancel. socket_index selects the socket.
int coap_instance_request(Lwm2mCoapInstance *instance, int method, const char *uri, int content_format,
                          int observe, const uint8_t *payload, size_t length,
                          Lwm2mCoapResponseCallback callback, int socket_index);
int coap_instance_post(Lwm2mCoapInstance *instance, const char *uri, int content_format,
                       const uint8_t *payload, size_t length, Lwm2mCoapResponseCallback callback,
                       int socket_index);
int coap_instance_delete(Lwm2mCoapInstance *instance, const char *uri, Lwm2mCoapResponseCallback callback,
                         int socket_index);

// A notification on an observation (its token), Observe = sequence: the
// message id, or -1. Its result goes to the links' notification_result.
int coap_instance_notify(Lwm2mCoapInstance *instance, const char *uri, const uint8_t *token, int token_len,
                         const uint8_t *payload, size_t length, uint32_t sequence, int socket_index,
                         int content_format);

// Transaction parameters: accepted while ack_timeout * (2^(m+1) - 1) <= 90 s.
// 0; -1 refused or no context; -2 an argument is 0.
int coap_instance_set_param(Lwm2mCoapInstance *instance, uint8_t ack_timeout, uint8_t max_retransmit);
// The same check without an instance: 0 accepted, -1 refused, -2 a zero.
int coap_param_check(uint8_t ack_timeout, uint8_t max_retransmit);
// ack_timeout * (2^(max_retransmit+1) - 1) seconds: 0; -2 bad argument.
int coap_instance_transaction_timeout(Lwm2mCoapInstance *instance, uint32_t *seconds);
// Drops the transaction with that message id (its callback gets no response).
int coap_instance_reset_mid(Lwm2mCoapInstance *instance, uint16_t mid);
// The message id the instance hands out next (for persisting) and its restore.
uint16_t coap_instance_peek_mid(Lwm2mCoapInstance *instance);
int coap_instance_restore_mid(Lwm2mCoapInstance *instance, uint16_t mid);
int coap_instance_clear_transactions(Lwm2mCoapInstance *instance);
// Forgets the request record of the server at uri (after a reconnect).
void coap_instance_reset_server(Lwm2mCoapInstance *instance, const char *uri, int socket_index);
// Re-binds the sockets to a PDP context: 0 when at least one was re-bound.
int coap_instance_refresh_sockets(Lwm2mCoapInstance *instance, int cid);
int coap_instance_socket_count(const Lwm2mCoapInstance *instance);
// Hands each socket of the instance to the DTLS layer's socket hook with a
// and b, when enable is not 0.
void coap_instance_apply_to_sockets(Lwm2mCoapInstance *instance, int enable, int a, int b);
// The core's log level: the CoAP layer keeps none of its own.
void coap_instance_set_log_level(int level);
// The socket index the agent's next exchange uses. With the IPv4-only setting
// only index 0 is usable; an index whose IP version the PDP context does not
// carry is never chosen. *index -1 (or beyond the usable ones) becomes the
// last usable socket; switch_flag moves on to the next one when its version
// is carried. 0; -1 no socket of a carried version; -2 bad arguments.
int coap_NetworkSocketSwitch(Lwm2mCoapInstance *instance, int *index, int switch_flag);
void *coap_instance_socket(const Lwm2mCoapInstance *instance, int index);
coap_context *coap_instance_context(Lwm2mCoapInstance *instance);

// The address a server URI resolves to on a socket: 0 and the address.
int coap_instance_resolve(Lwm2mCoapInstance *instance, const char *uri, int socket_index, Lwm2mAddress *out);

// Splits "scheme://host[:port]/path?query" into path (from the '/' after the
// host; "" when none) and query (after '?'): 1 when both fit.
int coap_split_uri(const char *uri, char *path, size_t path_size, char *query, size_t query_size);

// What the instance needs of the network below it; the network layer fills
// it by default, tests install their own. NULL restores the default.
struct Lwm2mCoapTransport {
    void *(*open)(const Lwm2mCoapSocketConfig *config);
    void (*close)(void *socket);
    // One datagram for the CoAP layer: its length and source, 0 when none.
    int (*read)(void *socket, uint8_t *buffer, size_t size, Lwm2mAddress *source);
    // coap_send_message's results: the length or -1..-4.
    int (*send)(void *socket, const Lwm2mAddress *to, const uint8_t *bytes, size_t length);
    // A server URI for a socket on an IP version (0 IPv4, 1 IPv6): 0 and the
    // address.
    int (*resolve)(void *socket, const char *uri, int ip_version, Lwm2mAddress *out);
    // Hands a secure address its PSK; 0 when stored.
    int (*set_psk)(const Lwm2mAddress *address, const uint8_t *identity, size_t identity_len,
                   const uint8_t *key, size_t key_len);
    int (*refresh)(void *socket, int cid);
};
void lwm2m_coap_transport_install(const Lwm2mCoapTransport *transport);
