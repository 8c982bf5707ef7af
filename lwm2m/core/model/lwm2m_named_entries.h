#pragma once

// The core's name table: ten entries {name, value, 16-bit id} that the core
// fills and the agent's look-up (zavel_lwm2m_init_find_named_entry) reads.
// An entry without a name is free.
//
// Owner: lwm2m/core/model. Callers: the core, lwm2m/agent/util/agent_lookups.cpp.

#include <stdint.h>

#define LWM2M_NAMED_ENTRIES 10

struct lwm2m_named_entry {
    const char *name;
    uintptr_t value;
    uint16_t id;
};

extern lwm2m_named_entry lwm2m_named_entry_table[LWM2M_NAMED_ENTRIES];
