#pragma once

// The CoAP transmission parameters (ACK time-out, retransmissions) of the
// client per network bearer: those of the bearer in use go to the CoAP
// instance, those of the others wait in the client's list; the agent stores
// them once the client is bootstrapped, and a connection reset takes them
// back from its store (the defaults for a bearer it has none for).
//
// Owner: lwm2m/core/client. Callers: the agent (its CoAP settings and
// connection resets), tests.

#include "lwm2m/core/agent_services.h"

struct Lwm2mCoreContext;

// Sets a bearer's parameters: live when not persisted or for the bearer in
// use; persist also stores them (bootstrapped only) and lists them. 0; -2
// NULL or a bearer outside 0..7; -1 refused (their total wait passes 90 s);
// else the store's failure.
int Lwm2mCore_SetCoapParams(Lwm2mCoreContext *core, const Lwm2mCoapDetails *details, int persist);
// The same, by the name the agent uses.
int Lwm2mCore_SetCoapDetails(Lwm2mCoreContext *core, const Lwm2mCoapDetails *details, int persist);
// The listed parameters of details->bearer: 0; -5 none; -2 NULL.
int Lwm2mCore_GetCoapDetails(Lwm2mCoreContext *core, Lwm2mCoapDetails *details);
// Reloads the list from the agent's store, then for bearers 0, 6 and 7:
// the defaults (stored) where nothing usable is listed, else the listed
// parameters of the bearer in use applied. 0, -2 NULL, else the failure.
int Lwm2mCore_ResetServerConnection(Lwm2mCoreContext *core);
