/*
 * The SSL socket service "IPSSLTask": one TLS connection per SSL ID (connection
 * ids 0..9 = SSL ID - 1), its PDP bind, name resolution, TCP connect, the TLS
 * step, data in command mode and in online mode, the "SSLSRING" polling and
 * the closures. It serves the queue "Myqueue1"; only this task touches the
 * connection records.
 *
 * Callers: the #SSL commands (security/commands). A request carries its own
 * answer slot, so commands on different AT instances never take each other's
 * answers; ipssl_call waits for it with a limit and a late answer is dropped.
 * The service calls back into the AT side through the hooks installed by
 * ipssl_set_at_hooks (the end of an online session and the URC).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPSSL_CONNS 10

/* Message ids of "Myqueue1". */
enum {
    IPSSL_SSLEN_REQ = 0,
    IPSSL_SSLCON_REQ = 1,
    IPSSL_SSLENC_REQ = 2,
    IPSSL_SSLDEC_REQ = 3,
    IPSSL_SSLCLOSE_REQ = 4,
    IPSSL_SSLSUSPEND_IND = 5,
    IPSSL_TIMER_EV = 6,
    IPSSL_SSLSECDATA_REQ = 7,
};

/* Marker of an online send: the service reads the port itself. */
#define IPSSL_ONLINE_SEND 0xCAB0u

struct ipssl_answer;

/* One request; heap (ovra_os_malloc), freed by the service with its host text
 * and data. Fields unused by a message id stay 0. */
typedef struct {
    uint16_t msg_id;
    int8_t conn_id;
    uint8_t value;        /* SSLEN enable; SSLCON mode (0 open, 3 resume); SSLDEC request flag */
    uint8_t closure_type; /* SSLCON, SSLCLOSE */
    uint8_t online_close; /* SSLCLOSE: 1 when the AT port closed in online mode */
    uint8_t reason;       /* SSLCLOSE: 1 AT side or failed read, 4 socket side */
    uint8_t flush;        /* SSLENC */
    char *host;           /* SSLCON, heap */
    uint16_t port;
    uint32_t timeout;   /* 100 ms units, 0 = defTo */
    uint16_t conn_mode; /* 0 online, 1 command mode */
    uint16_t length;    /* SSLENC data length / SSLDEC maximum / SSLSECDATA size */
    uint8_t *data;      /* SSLENC, SSLSECDATA: heap, taken by the service */
    OVRA_ATP_HANDLE at_handle;
    uint16_t at_instance;
    struct ipssl_answer *answer; /* set by ipssl_call */
} ipssl_request;

/* What the service answered. data (SSLDEC_REQ) belongs to the caller. */
typedef struct {
    int8_t conn_id;
    uint8_t result;
    uint16_t length;
    uint8_t *data;
} ipssl_reply;

/* Ring record handed to the URC hook. */
typedef struct {
    uint8_t *data; /* mode 2 only; the hook frees it */
    OVRA_ATP_HANDLE at_handle;
    uint16_t at_instance;
    uint8_t conn_id;
    uint16_t length;
    uint16_t ring_mode;
} ipssl_ring;

typedef void (*ipssl_nocarrier_hook)(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t conn_id,
                                     uint16_t no_carrier_mode, uint8_t last_closure);
typedef void (*ipssl_ring_hook)(ipssl_ring *ring);
void ipssl_set_at_hooks(ipssl_nocarrier_hook nocarrier, ipssl_ring_hook ring);

/* Creates the queue and the task once; 1, or 0 when either cannot be made. */
int atssl_createTask(void);

/* Posts the request (taken in every case) and waits up to wait_ms for its
 * answer: 1 answered (*reply filled), 0 not posted, -1 no answer in time. */
int ipssl_call(ipssl_request *req, uint32_t wait_ms, ipssl_reply *reply);
/* Posts without an answer (online data, escape, port closure); the request is
 * taken. wait_ms for queue space. 1 posted. */
int ipssl_post(ipssl_request *req, uint32_t wait_ms);
/* A zeroed request of a message id and connection id; NULL without memory. */
ipssl_request *ipssl_request_new(uint16_t msg_id, int8_t conn_id);

/* Items: 0 bytes written (uint32), 1 bytes received (uint32), 2 pending bytes
 * (uint32), 3 output flag (uint8), 4 state (uint8), 5 sub-state (uint8). Copies
 * the value into out (size bytes at most). 1, 0 unknown item, -1 bad args. */
int ipssl_utils_get_info(uint8_t item, int8_t conn_id, void *out, uint32_t size);
uint8_t ipssl_get_enable_state(int8_t conn_id);
/* 1 when an online send of this connection waits in the queue, not yet
 * taken, and fewer than 10 messages wait. */
int ipssl_is_send_queued(int8_t conn_id);

#ifdef __cplusplus
}
#endif
