#pragma once

// Two reports the core gives the agent's object interface: the end of a
// confirmable notification's exchange, and a resource value written through
// the core. The agent installs them from system/; until then (and in tests
// that install none) the core reports nothing.
//
// Owner: lwm2m/core/model. Callers: the core's observation and value paths.

#include <stdint.h>

struct Lwm2mAccessHooks {
    // agent, object, instance, resource, short server id, 1 acknowledged / 0 not.
    int (*notify_ack)(int agent, uint16_t o, uint16_t i, uint16_t r, uint16_t short_server_id,
                      uint32_t acknowledged);
    // The written resource instance.
    int (*resource_written)(uint16_t o, uint16_t i, uint16_t r, uint16_t ri);
};

// NULL restores the empty table.
void lwm2m_access_hooks_install(const Lwm2mAccessHooks *hooks);
const Lwm2mAccessHooks *lwm2m_access_hooks(void);
