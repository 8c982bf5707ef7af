#pragma once

// The one table through which the agent reaches the LwM2M objects and the
// LwM2M API above it: the event delivery to the API handles and the object
// modules' definition and instance passes. The objects'
// layer installs it from system/; until it does (and in tests that install
// none) events are only traced.
//
// Owner: lwm2m/agent. Callers: the state machine and the dispatcher, system/.

#include <stddef.h>
#include <stdint.h>

struct Lwm2mAgentObjects {
    // Delivers an event to one handle, or to every open handle (NULL).
    void (*notify_event)(void *handle, int event, const void *payload, size_t size);
    // The client start-up's two passes over the object modules (a static
    // client, the customization mode).
    void (*define_objects)(void *client, int mode);
    void (*create_instances)(void *client, int mode);
    // The update objects' step on the agent task, the ticks until the next
    // one (0: no update ongoing), and the event callback of a task's
    // firmware-update handle (an ovra_fota_cb).
    void (*tick_objects)(void *client);
    int (*refresh_ticks)(void *client);
    void (*firmware_event)(void *handle, uint32_t event, uint32_t size, void *payload, void *user_data);
};

// The installed table; never NULL, entries may be.
const Lwm2mAgentObjects *zavel_lwm2m_agent_objects(void);
// NULL restores the empty table.
void zavel_lwm2m_agent_objects_install(const Lwm2mAgentObjects *objects);
// Through the table, else a trace line of the event.
void zavel_lwm2m_agent_notify_event(void *handle, int event, const void *payload, size_t size);
// The object modules' passes through the table; nothing when none is set.
void zavel_lwm2m_agent_define_objects(void *client, int mode);
void zavel_lwm2m_agent_create_instances(void *client, int mode);
void zavel_lwm2m_agent_tick_objects(void *client);
int zavel_lwm2m_agent_refresh_ticks(void *client);
