#pragma once

// Starting an agent's client in the core when the application enables it:
// a client that a disable stopped (its core aborted, its servers
// deregistered) registers with its servers again.
//
// Owner: lwm2m/agent/spine. Callers: the state machine's enable, tests.

struct StaticClient;

// The servers that are deregistered (or failed) register again and an
// aborted core runs again; servers on their way are left as they are. 0, or
// -1 without a core.
int zavel_lwm2m_client_start(StaticClient *client);
