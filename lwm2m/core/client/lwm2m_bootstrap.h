#pragma once

// Bootstrap: the client either starts from factory data (bootstrapped at
// once) or sends a Bootstrap-Request (POST /bs?ep=..) to the bootstrap
// server of its Security records, lets that server write its Security and
// Server instances and ends with Bootstrap-Finish: a POST (or GET) to "/bs"
// from the bootstrap server's own address while the request is accepted.
// The instances the server writes are kept in the bootstrap memory; a
// finished configuration is checked (a usable server URI), its instances
// stored as "BST/" files, then applied: bootstrapped, and every server
// registers. Failures wait 170 s, then a
// hold-off of at least 180 s (the bootstrap server's ClientHoldOffTime).
//
// Owner: lwm2m/core/client. Callers: the client's processing step, tests.

#include <stdint.h>

#include "lwm2m/core/coap/lwm2m_util.h"

struct Lwm2mCoreContext;

// Lwm2mCore_BootstrapStatus.
enum Lwm2mBootstrapStatus {
    Bootstrap_Start = 0,
    Bootstrap_Requested = 1,
    Bootstrap_HoldOff = 3,
    Bootstrap_Writing = 4,
    Bootstrap_Done = 5,
    Bootstrap_Failed = 6,
    Bootstrap_ToSend = 7,
    Bootstrap_Aborted = 8,
};

// One step of the bootstrap state machine.
void Lwm2mCore_BootstrapProcess(Lwm2mCoreContext *core);
// Enters a state and starts its wait now.
void Lwm2mCore_EnterBootstrapState(Lwm2mCoreContext *core, int state);
// A new request at the next step: 0, -2 no client.
int Lwm2mCore_ClientInitiatedBootstrapRequest(Lwm2mCoreContext *core);
// Bootstrap-Finish on "/bs" with a CoAP method (1 GET .. 4 DELETE) from an
// address: the answer code (204 accepted; 400 not waiting for it; 401 not
// from the bootstrap server; 405 PUT and DELETE).
int Lwm2mCore_HandleBootstrapFinish(Lwm2mCoreContext *core, int method, const Lwm2mAddress *address);
// Applies a received finish (check, then configuration): called every step.
void Lwm2mCore_FinishBootstrap(Lwm2mCoreContext *core);
// 0 and *valid: whether one management server's Security URI is usable.
int Lwm2mCore_CheckSecurityURIs(Lwm2mCoreContext *core, int *valid);
// Before a new bootstrap: every Server, Access Control and management
// Security instance goes (the bootstrap server's Security instance stays, the
// next request needs it), the stored files of the working folder and the
// bootstrap memory too; factory start off. Every step runs: 0, -1 when one
// failed, -2 no context.
int Lwm2mCore_ResetBootstrapData(Lwm2mCoreContext *core);
