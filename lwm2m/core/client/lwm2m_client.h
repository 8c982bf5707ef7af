#pragma once

// Lwm2mClient: the part of a client's core context that the client layer
// keeps (bootstrap state counters, the CoAP instance, the agent index and the
// limits of the customization), owned together with its Lwm2mCoreContext.
// It installs the client layer's answers into the core's and the CoAP
// layer's link tables (servers by address, PSKs, activity, periods).
//
// Owner: lwm2m/core/client. Callers: the agent task of the client, tests.

#include <stddef.h>
#include <stdint.h>

struct Lwm2mCoreContext;
struct Lwm2mCoapInstance;

struct Lwm2mClient {
    Lwm2mCoreContext *core;
    Lwm2mCoapInstance *coap;
    int agent;
    uint32_t bootstrap_success_count;
    uint32_t bootstrap_failure_count;
    uint8_t use_factory_bootstrap;
    uint8_t bootstrap_config_status;  // 0 idle, 1 writing, 2 finish received, 3 accepted
    uint8_t persist_connection;
    uint32_t bootstrap_state_time;  // low 32 bits of the ms time the wait began
    int max_attempts;               // DM_MAX_ATTEMPTS
    int lifetime_lower_bound;       // DM_LIFETIME_LOWER_BOUND, at least 12
    int default_pmin;
    int default_pmax;
    int notification_limit;    // notifications of one step, 0: no limit
    int queue_limit;           // queued notifications sent by one call, 0: no limit
    int16_t bootstrap_socket;  // socket toward the bootstrap server, -1: by its URI
    uint64_t start_time;       // ms when the client was made
    // The CoAP parameters of each network bearer as the agent stores them.
    struct {
        uint8_t known, ack_timeout, max_retransmit;
    } coap_details[8];
};

// A client of an agent with a fresh core context, or NULL when memory is short.
Lwm2mClient *Lwm2mClient_New(int agent);
// Frees the records, the core context and the CoAP instance.
void Lwm2mClient_Delete(Lwm2mClient *client);
// The client that owns a core context, or NULL.
Lwm2mClient *Lwm2mClient_Of(Lwm2mCoreContext *core);
// Attaches the CoAP instance (the client releases it).
void Lwm2mClient_SetCoap(Lwm2mClient *client, Lwm2mCoapInstance *coap);

// Installs the client layer into the core's and the CoAP layer's link tables.
void Lwm2mClient_InstallLinks(void);

// Bootstrap state 0..8: 5 counts a success (and clears the failures), 6 a
// failure; 8 does not replace 5.
void Lwm2mCore_SetBootstrapState(Lwm2mCoreContext *core, int state);
int Lwm2mCore_GetBootstrapState(Lwm2mCoreContext *core);

// Endpoint name: copied when shorter than 128 characters; its length, else
// 0 and the old name stays.
int Lwm2mCore_SetEndPointName(Lwm2mCoreContext *core, const char *name);
// The static client's form: 0, 4 for a name the query cannot carry, 1 for
// no client.
int StaticClient_SetEndPointName(Lwm2mClient *client, const char *name);
// 1 when a name can go into a registration query as it is: no "&", "=", "?",
// blank or control character, 1..127 characters.
int Lwm2mClient_IsEndpointNameSafe(const char *name);
