#pragma once

// CoAP message layer (RFC 7252, block-wise responses of RFC 7959, Observe
// registration of RFC 7641) as a pure engine: datagrams and the time in whole
// seconds go in, datagrams leave through the context's send hook. It answers
// requests through the registered services, matches responses to outstanding
// requests (ACK and RST by message id and endpoint; separate responses by
// token and endpoint, acknowledged when confirmable), and keeps every
// outgoing message in a transaction until it is answered or given up.
//
// Process-wide: the service list and the observer list, both under one mutex.
//
// Owner: lwm2m/core/coap. Callers: coap_instance (the CoAP instances), tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/coap_codec.h"
#include "lwm2m/core/coap/lwm2m_util.h"

constexpr int COAP_TRANSACTION_PAYLOAD = 6144;
constexpr uint8_t COAP_DEFAULT_ACK_TIMEOUT = 2;
constexpr uint8_t COAP_DEFAULT_MAX_RETRANSMIT = 4;

// Where a message comes from or goes to: the network-layer socket (opaque
// here) and the peer address by value.
struct coap_endpoint {
    void *socket;
    Lwm2mAddress address;
};

// 1 when both endpoints name the same socket and peer address.
int coap_endpoint_equal(const coap_endpoint *a, const coap_endpoint *b);

struct coap_transaction;
struct coap_context;

// Response handler: the response, or NULL when none came (timed out, given
// up, dropped).
typedef void (*coap_response_cb)(void *data, coap_packet *response);

struct coap_timer {
    void (*callback)(coap_transaction *transaction);
    coap_transaction *argument;
    uint64_t expiry;  // seconds, 0 = not armed
};

struct coap_transaction {
    coap_transaction *prev;
    coap_transaction *next;
    coap_context *context;
    uint16_t mid;
    uint32_t last_retransmit_time;
    coap_timer timer;
    uint32_t interval;  // ms
    uint8_t retrans_counter;
    uint8_t send_failures;
    uint32_t last_failure_time;
    uint8_t ack_timeout;
    uint8_t max_retransmit;
    coap_endpoint endpoint;
    uint8_t sent;
    // An empty ACK came: no more retransmissions, the separate response is
    // matched by the token below.
    uint8_t acknowledged;
    coap_response_cb callback;
    void *callback_data;
    uint8_t callback_data_owned;
    uint16_t packet_len;
    uint8_t packet[COAP_MAX_HEADER_SIZE + COAP_TRANSACTION_PAYLOAD];
};

// Sends one datagram: the length, or -1 no endpoint, -2 DTLS session not
// established, -3 send error or handshake in progress, -4 handshake failed.
typedef int (*coap_send_hook)(void *user, const coap_endpoint *endpoint, const uint8_t *bytes, size_t length);
// A Server-object wake-up from an SMS: the server instance and the time (ms).
typedef int (*coap_wakeup_hook)(void *user, int server_instance, uint64_t ms);

struct coap_context {
    uint16_t mid;
    uint8_t status;
    const char *error_message;
    uint8_t buffer[COAP_MAX_MESSAGE + 1];
    coap_packet message;
    coap_packet response;
    const coap_endpoint *source;
    coap_transaction transactions;  // list head (prev/next only)
    uint8_t ack_timeout;
    uint8_t max_retransmit;
    uint32_t now;  // seconds, set by every entry that takes the time
    coap_send_hook send;
    coap_wakeup_hook wakeup;
    void *user;  // handed to the hooks and the services
};

// Request handler: fills response (code, payload...) from the request; the
// payload may be written into buffer (size bytes). *offset is the requested
// Block2 offset; a handler that serves blocks itself moves it (-1 = last).
// Non-zero when the handler took the request.
typedef int (*coap_service_handler)(coap_context *context, coap_packet *request, coap_packet *response,
                                    uint8_t *buffer, uint16_t size, int32_t *offset);
// Appends a service (an already listed one moves to the end).
void coap_register_service(coap_service_handler handler);
void coap_unregister_service(coap_service_handler handler);
// Resources the dispatcher tries when no service took a request, matched by
// their whole Uri-Path ("a/b", no leading '/'). 0; -1 a bad argument or all
// COAP_MAX_RESOURCES taken. Registering a path again replaces its handler.
constexpr int COAP_MAX_RESOURCES = 8;
int coap_register_resource(const char *path, coap_service_handler handler);
void coap_unregister_resource(const char *path);

// One received datagram from source at time now: bytes handled (length).
int coap_receive_datagram(coap_context *context, const coap_endpoint *source, const uint8_t *data,
                          size_t length, uint32_t now);
// One wake-up SMS for server instance `server_instance`: only a Server-object
// wake-up (Uri-Path 1/<instance>) is acted on; nothing is ever answered.
int coap_receive_sms(coap_context *context, const uint8_t *data, size_t length, int server_instance,
                     uint32_t now);

coap_transaction *coap_new_transaction(coap_context *context, uint16_t mid, const coap_endpoint *endpoint);
int coap_send_transaction(coap_transaction *transaction);
void coap_clear_transaction(coap_transaction **transaction);
void coap_check_transactions(coap_context *context, uint32_t now);
int coap_clear_all_transactions(coap_context *context);
void coap_free_transactions(coap_context *context);
coap_transaction *coap_get_transaction_by_mid(coap_context *context, uint16_t mid);
int coap_find_duplicate_transaction(const uint8_t *bytes, size_t length, const coap_transaction *skip,
                                    coap_context *context);
// Gives up one transaction: timer off, its endpoint's observers removed, the
// callback told NULL.
void coap_drop_transaction(coap_transaction **transaction);
int coap_send_message(coap_context *context, const coap_endpoint *endpoint, const uint8_t *bytes,
                      size_t length);

// Observers (process-wide). The url is kept to 19 characters.
struct coap_observer {
    coap_observer *next;
    char url[20];
    coap_endpoint endpoint;
    uint8_t token_len;
    uint8_t token[COAP_TOKEN_MAX];
    uint16_t last_mid;
    uint32_t obs_counter;
};
void coap_observe_handler(const coap_packet *request, coap_packet *response);
coap_observer *coap_add_observer(const coap_endpoint *endpoint, const uint8_t *token, size_t token_len,
                                 const char *url, size_t url_len);
int coap_remove_observer_by_client(const coap_endpoint *endpoint);
int coap_remove_observer_by_token(const coap_endpoint *endpoint, const uint8_t *token, size_t token_len);
int coap_remove_observer_by_url(const coap_endpoint *endpoint, const char *url);
// Number of observers (tests and diagnostics).
int coap_observer_count(void);
