#pragma once

// The definitions of the Security (0) and Server (1) objects, whose values
// live in the client's records: the request layer's reads, writes, creates
// and deletes of these objects land in the records through the handlers
// defined here. Executes of /1/i/4 (Disable) and /1/i/8 (update trigger).
//
// Owner: lwm2m/core/client. Callers: client start-up, tests.

struct Lwm2mCoreContext;

// 0, -1 when a definition was refused.
int Lwm2mSecurity_DefineObject(Lwm2mCoreContext *core);
int Lwm2mServer_DefineObject(Lwm2mCoreContext *core);
