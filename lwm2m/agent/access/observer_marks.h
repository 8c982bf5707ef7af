#pragma once

// Observer marks that wait for an agent's own loop: a value changed on
// another task (a timer, a service callback, a custom value set by an
// application) is queued for the agent whose client shows it, and that
// agent's loop marks the observers on its client's core at each tick. So no
// core is touched from a task other than its agent's. A path queued twice
// before the loop comes is marked once.
//
// Owner: lwm2m/agent/access. Callers: the white list, the object modules,
// the agent loop, tests.

#include <stdint.h>

#include "lwm2m/agent/access/uri_rules.h"

struct StaticClient;

// Queues /o/i/r (its resource instance is not looked at) for an agent
// (0..4), or for every agent with ZAVEL_LWM2M_ALL_AGENTS; other ids are
// ignored.
void zavel_lwm2m_observer_marks_queue(uint32_t agent, const Lwm2mPath &path);
// On the agent's own task: what was queued for it since the last call is
// marked on its client's core (dropped without a client).
void zavel_lwm2m_observer_marks_deliver(uint32_t agent, StaticClient *client);
