#pragma once

// The one table through which the agent reaches the LwM2M objects and the
// LwM2M API above it: the event delivery to the API handles, the object
// modules' definition and instance passes, the firmware and software update
// objects' refresh steps, the services-management object's critical
// resources. The objects' layer installs it from
// system/; until it does (and in tests that install none) events are only
// traced and the loop steps of an absent object are skipped.
//
// Owner: lwm2m/agent. Callers: the state machine and the dispatcher, system/.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_fota.h"
#include "ovra/ovra_gnss.h"

#include "ovra/ovra_os.h"

// A resource whose value changes without a write through the core.
struct zavel_lwm2m_critical_resource {
    uint16_t object, instance, resource;
};

// The FOTA helpers' decision: (FOTA task, request 0 reset / 1 download / 2
// update, out 0 wait, 1 go on, 2 dropped) -> 0.
typedef int (*zavel_lwm2m_fota_decision)(ovra_os_task task, int request, int *result);

struct Lwm2mAgentObjects {
    // Delivers an event to one handle, or to every open handle (NULL).
    void (*notify_event)(void *handle, int event, const void *payload, size_t size);
    // The client start-up's two passes over the object modules (a static
    // client, the customization mode).
    void (*define_objects)(void *client, int mode);
    void (*create_instances)(void *client, int mode);
    // Firmware update object of a client: its refresh period in seconds (0
    // and the value, 0 seconds: no step due; -1 when it cannot tell) and one
    // refresh step (0). The loop reads the period every 8th tick.
    int (*fota_refresh_period)(void *client, uint32_t *seconds);
    int (*fota_refresh)(void *client);
    // Hands the FOTA decision to the client's firmware object: 0, -1 when
    // the object has no data for the client.
    int (*fota_set_decision)(void *client, zavel_lwm2m_fota_decision decide);
    // Software management object: the same two, and its reset at the maker
    // agent's start.
    int (*swmgm_refresh_period)(void *client, uint32_t *seconds);
    int (*swmgm_refresh)(void *client);
    int (*swmgm_reset)(void *client);
    // The services-management object's critical resources: the count (at
    // most capacity are copied), -1 when it has no list.
    int (*critical_resources)(void *client, zavel_lwm2m_critical_resource *out, int capacity);
    // The carrier connectivity extension's APN selection while the agent's
    // context is down: the cid to use and whether to try it now; 0, 11 when
    // the client has no instance /10308/0, else a failure.
    int (*apn_select)(void *client, uint8_t cid, uint8_t *chosen, uint8_t *try_now);
    // Connectivity monitoring /4/0/1, the bearers the network selection
    // allows: 0, or -1.
    int (*set_available_bearers)(void *client, const int32_t *bearers, uint32_t count);
    // The event callback of a task's firmware-update handle (kind 9).
    ovra_fota_cb firmware_event;
    // A position of the agent's GNSS session, for the Location object.
    void (*set_position)(const OVRA_GNSS_POSITION *position);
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
