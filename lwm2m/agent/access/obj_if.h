#pragma once

// The agent's object interface, between the application requests and the
// LwM2M core: the notify-acknowledge lists (per agent, at most 6 resources,
// with an on/off switch; the core's end of a listed notification becomes
// NFYACK_IND), the monitoring list (objects whose writes agent 0 reports as
// MONITOR_IND), instance creation and deletion, and the request paths that
// read, write and execute through the access rules. Nothing here persists.
//
// Owner: lwm2m/agent/access. Callers: the request dispatcher, the #LWM2M
// commands, the core (through system/'s hooks).

#include <stdint.h>

#include "lwm2m/agent/access/uri_rules.h"

struct StaticClient;

#define ZAVEL_LWM2M_NFYACK_MAX 6
#define ZAVEL_LWM2M_MONITOR_MAX 6

// A request's path: agent and the four levels as 32-bit fields.
struct zavel_lwm2m_obj_path {
    uint32_t agent;
    uint32_t object;
    uint32_t instance;
    uint32_t resource;
    uint32_t resource_instance;
};

// One entry of the notify-acknowledge list as it is read out.
struct zavel_lwm2m_nfyack_entry {
    uint16_t object;
    uint16_t instance;
    uint16_t resource;
    uint16_t zero;
};
static_assert(sizeof(zavel_lwm2m_nfyack_entry) == 8);

// NFYACK_IND (primitive 70) and MONITOR_IND (69) payloads, laid out as the
// application events 65 and 64 that the state machine hands on.
struct zavel_lwm2m_nfyack_ind {
    uint8_t depth;  // 3
    uint8_t zero;
    uint16_t object, instance, resource, zero2;
    uint16_t agent;
    uint16_t short_server_id;
    uint8_t acknowledged;
    uint8_t pad;
};
static_assert(sizeof(zavel_lwm2m_nfyack_ind) == 16);
struct zavel_lwm2m_monitor_ind {
    uint8_t depth;  // 4
    uint8_t zero;
    uint16_t object, instance, resource, resource_instance;
    uint16_t zero2;
    uint32_t owner;
};
static_assert(sizeof(zavel_lwm2m_monitor_ind) == 16);

// ---- notify acknowledgement (0, -1 refused or lock, -2 bad arguments) ----
// Action 1 stores *enabled, any other action reads it.
int zavel_lwm2m_obj_if_nfyack_status(uint32_t agent, uint8_t action, uint8_t *enabled);
// Action 1 adds the resource, any other removes it (also when not listed).
int zavel_lwm2m_obj_if_nfyack_uri(uint32_t agent, uint8_t action, const Lwm2mPath *uri);
// *count: the list's capacity in, the entries written out.
int zavel_lwm2m_obj_if_get_nfyack_list(uint32_t agent, zavel_lwm2m_nfyack_entry *list, uint16_t *count);
// The core's report: 0 posted; -3 nothing to do (off, or not listed); -2
// bad arguments; -1 queue not ready or post failed; -102 no memory.
int zavel_lwm2m_obj_if_notify_ack_send(uint32_t agent, const Lwm2mPath *uri, uint16_t short_server_id,
                                       uint32_t acknowledged);

// ---- monitoring (per object: instance, resource and resource instance 0) ----
// 0, -1 failure, -2 an enable other than 0 and 1.
int zavel_lwm2m_obj_if_monitoring_set(uint32_t owner, const Lwm2mPath *uri, uint8_t enable, int maximum);
// 0 removed or nothing to remove, 6 not listed, 2 NULL.
int zavel_lwm2m_obj_if_monitoring_remove(const Lwm2mPath *uri);
// The monitored object ids into consecutive 8-byte slots (first 16 bits),
// at most maximum: 0 and the number in *written (when given); -1 never
// created or NULL.
int zavel_lwm2m_obj_if_monitoring_get_list(uint8_t *slots, int maximum, int *written = nullptr);
// The core's report of a written resource: 0 posted to agent 0; -3 not agent
// 0's task or not monitored; -1 otherwise.
int zavel_lwm2m_obj_if_monitoring_notify(const Lwm2mPath *uri);

// ---- instances and resources of the agent's client ----
int zavel_lwm2m_obj_if_create_instance(StaticClient *client, uint16_t object, uint16_t instance);
// instance 0xFFFF: every instance of the object.
int zavel_lwm2m_obj_if_delete_instance(StaticClient *client, uint16_t object, uint16_t instance);
// 6 NULL; 3 not writable (object 0 skips the check); else the access
// layer's set_value. mode 1 is the firmware's own write (STS: no
// test-mode rule), 0 an application's.
int zavel_lwm2m_obj_if_write_resource(const zavel_lwm2m_obj_path *path, const uint8_t *value, int length,
                                      int mode, int *type);
// READ_REQ: *value must be NULL on entry. 6 bad arguments or agent; 1 not
// readable; else the access layer's read.
int zavel_lwm2m_obj_if_read_resource(const zavel_lwm2m_obj_path *path, const void **value, int *length,
                                     int *type);
// GET_REQ and SET_REQ: white-listed resources only (1 otherwise), 6 NULL,
// 5 an invalid path. No writability check for SET.
int zavel_lwm2m_read_resource(const zavel_lwm2m_obj_path *path, const void **value, int *length, int *type);
int Lwm2m_setResource(const zavel_lwm2m_obj_path *path, const uint8_t *value, int length, int *type);
// EXEC_REQ: 6 NULL, else the access layer's execute.
int zavel_lwm2m_exec_resource(const zavel_lwm2m_obj_path *path);
// The core's resource type of a path (0 unknown).
int zavel_lwm2m_obj_if_get_resource_type(const zavel_lwm2m_obj_path *path);

// The core's two reports (notification ends, resource writes) wired to this
// interface; system/ installs it.
struct Lwm2mAccessHooks;
const Lwm2mAccessHooks *zavel_lwm2m_obj_if_core_hooks(void);
