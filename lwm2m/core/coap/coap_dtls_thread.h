#pragma once

// The thread "DTLS_Handshake_Retrans" and its queue "DTLSQueue": one place
// outside the agent tasks where thread-driven DTLS handshakes take their
// steps as time passes. A session arms a one-shot timer ("mytmrDTLS"); its
// expiry only posts a message, and the thread calls the timer record's
// handler, so handlers of all sessions of all agents run one at a time.
//
// Owner: lwm2m/core/coap. Callers: coap_dtls, the agent start (once).

#include <stdint.h>

#include "ovra/ovra_os.h"

struct dtls_timer_record;
typedef void (*dtls_timer_handler)(dtls_timer_record *record);

// Embedded in each DTLS session; the handler and session are the DTLS
// layer's, the timer handle this file's.
struct dtls_timer_record {
    ovra_os_tmr timer;
    dtls_timer_handler handler;
    void *session;
};

// Reads the maker agent's carrier setting "dtls_retrans" (every call) and
// creates the queue and the thread once: 0, or -1 on any failure.
int dtls_timer_thread_start(void);
int dtls_timer_thread_started(void);
// Arms a one-shot timer of period_ms for the record (nothing before the
// thread started: "DTLS THREAD NOT YET INITIALIZED").
void dtls_timer_start(dtls_timer_record *record, uint32_t period_ms);
// Stops and deletes the record's timer; a message already posted for it
// finds no handler once the caller cleared it.
void dtls_timer_stop(dtls_timer_record *record);
