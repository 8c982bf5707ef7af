#pragma once

// What the registration step asks of the request side of registration: the
// three requests, the agent's server information events and primitives.
//
// Owner: lwm2m/core/client (inside registration only).

#include <stdint.h>

struct Lwm2mCoreContext;
struct Lwm2mServerRecord;

void Lwm2mRegistration_SendRegister(Lwm2mCoreContext *core, Lwm2mServerRecord *server);
void Lwm2mRegistration_SendUpdate(Lwm2mCoreContext *core, Lwm2mServerRecord *server);
void Lwm2mRegistration_SendDeregister(Lwm2mCoreContext *core, Lwm2mServerRecord *server);
// Tells the agent about the coming action of a server once per state (when
// elapsed reaches threshold): 0, -1 failure.
int Lwm2mRegistration_PrepareToSendEvent(Lwm2mCoreContext *core, Lwm2mServerRecord *server, uint64_t elapsed,
                                         uint64_t threshold);
// A primitive {code, id} to the agent (INFO_IND: 20 bytes, code in byte 0).
void Lwm2mRegistration_PostPrimitive(Lwm2mCoreContext *core, int id, int code, int short_server_id);
