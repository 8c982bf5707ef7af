#pragma once

// Registration: keeps every server of a client registered. One step per
// agent tick sends the full registration (POST /rd?ep=..&lt=..&b=..&lwm2m=1.0
// with the object list), updates to the returned location, deregistration
// and suspension (DELETE of the location), retries with growing delays,
// detects time-outs and rejections, reports each step to the agent (server
// information events, primitives) and falls back to bootstrap when no server
// can be reached. A registration answered without a usable location stores
// "/InVaLiD": its deregistration ends locally, its next update is a full
// registration. Lifetime 0 never expires and sends no update.
//
// Owner: lwm2m/core/client. Callers: the client's processing step, tests.

#include <stddef.h>
#include <stdint.h>

struct Lwm2mCoreContext;
struct Lwm2mServerRecord;

// Primitives posted to the agent.
enum : int { Primitive_DeregisteredInd = 65, Primitive_InfoInd = 67, Primitive_SrvInfoInd = 68 };

// One step over all servers: 0.
int Lwm2mRegistration_Process(Lwm2mCoreContext *core);
// The core's step: a received bootstrap finish, registration while
// bootstrapped, else the bootstrap step. Always 1000.
int Lwm2mCore_Process(Lwm2mCoreContext *core);

// Milliseconds between updates for a lifetime in seconds (0: none).
uint64_t Lwm2mRegistration_GetUpdateInterval(int lifetime, int agent);
// Wait after attempt n, never below the transaction time-out.
uint64_t Lwm2mRegistration_GetRetryDelay(int attempt, uint64_t transaction_timeout_ms);
// The CoAP transaction time-out of the client in ms, 60000 by default.
uint64_t Lwm2mRegistration_GetTransactionTimeout(Lwm2mCoreContext *core);
// "?ep=..&lt=..&b=..&lwm2m=1.0" into buffer: 0, -1 when the endpoint name
// cannot go into a query or the buffer is short.
int Lwm2mRegistration_BuildQuery(Lwm2mCoreContext *core, const Lwm2mServerRecord *server, char *buffer,
                                 size_t size);
// The registration object list ("</>;ct=11543,</1/0>,..." for agent 0):
// 200, also when truncated at an object boundary; 500 for a bad argument.
int Lwm2mCore_BuildObjectList(Lwm2mCoreContext *core, const char *root, char *buffer, size_t size, int enable,
                              bool *truncated);
// -1 no server, 2 idle, 3 registering, 4 registered, 5 failed.
int Lwm2mRegistration_GetOverallStatus(Lwm2mCoreContext *core);
// Every server to DEREG TO DO, then one step at once.
void Lwm2mCore_Deregister(Lwm2mCoreContext *core);
// Display name of a state, "---" for an unknown one.
const char *Lwm2mRegistration_StateName(int state);
