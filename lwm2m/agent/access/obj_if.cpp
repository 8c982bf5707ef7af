#include "lwm2m/agent/access/obj_if.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/access/resource_access.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_access_hooks.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint32_t kAgents = 5;
constexpr uint32_t kUpdateReason = 4;  // an object instance came or went

struct AckEntry {
    Lwm2mList link;
    uint16_t object, instance, resource;
};

struct MonEntry {
    Lwm2mList link;
    Lwm2mPath path;
    uint32_t owner;
};

// One lock per registry: the agents' lists are short and seldom changed.
std::mutex g_ack_lock;
Lwm2mList g_ack[kAgents] = {{&g_ack[0], &g_ack[0]},
                            {&g_ack[1], &g_ack[1]},
                            {&g_ack[2], &g_ack[2]},
                            {&g_ack[3], &g_ack[3]},
                            {&g_ack[4], &g_ack[4]}};
uint8_t g_ack_enabled[kAgents];

std::mutex g_mon_lock;
Lwm2mList g_mon = {&g_mon, &g_mon};
bool g_mon_created;

AckEntry *ack_find(uint32_t agent, const Lwm2mPath &p) {
    for (Lwm2mList *n = g_ack[agent].next; n != &g_ack[agent]; n = n->next) {
        auto *e = Lwm2mList_As<AckEntry>(n);
        if (e->object == p.object && e->instance == p.instance && e->resource == p.resource) return e;
    }
    return nullptr;
}

// Under g_mon_lock. Monitoring is per object.
MonEntry *mon_find(uint16_t object) {
    for (Lwm2mList *n = g_mon.next; n != &g_mon; n = n->next)
        if (Lwm2mList_As<MonEntry>(n)->path.object == object) return Lwm2mList_As<MonEntry>(n);
    return nullptr;
}

StaticClient *client_of(uint32_t agent) {
    return zavel_lwm2m_access_agent_client(agent);
}

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

Lwm2mPath path_of(const zavel_lwm2m_obj_path &p) {
    return {uint16_t(p.object), uint16_t(p.instance), uint16_t(p.resource), uint16_t(p.resource_instance)};
}

void request_update(Lwm2mCoreContext *core) {
    if (Lwm2mCore_SetUpdateRegistrationReason(core, 65535, kUpdateReason) != 0)
        ZAVEL_LOG(3, "SetServerUpdateRegistrationWithReason failed");
}

}  // namespace

// ---- notify acknowledgement ----

int zavel_lwm2m_obj_if_nfyack_status(uint32_t agent, uint8_t action, uint8_t *enabled) {
    if (agent >= kAgents || !enabled) {
        ZAVEL_LOG(2, "bad arg(s): taskID %hu, enabled %p", uint16_t(agent), static_cast<void *>(enabled));
        return -2;
    }
    std::lock_guard<std::mutex> lock(g_ack_lock);
    if (action == 1)
        g_ack_enabled[agent] = *enabled;
    else
        *enabled = g_ack_enabled[agent];
    return 0;
}

int zavel_lwm2m_obj_if_nfyack_uri(uint32_t agent, uint8_t action, const Lwm2mPath *uri) {
    if (agent >= kAgents || !uri) {
        ZAVEL_LOG(2, "bad arg(s): taskID %hu, pUri %p", uint16_t(agent), static_cast<const void *>(uri));
        return -2;
    }
    std::lock_guard<std::mutex> lock(g_ack_lock);
    AckEntry *e = ack_find(agent, *uri);
    if (action != 1) {
        if (e) {
            Lwm2mList_Remove(&e->link);
            ovra_os_free(e);
        }
        return 0;
    }
    if (e) return 0;
    if (Lwm2mList_Count(&g_ack[agent]) >= ZAVEL_LWM2M_NFYACK_MAX) {
        ZAVEL_LOG(2, "List full, impossible to add further elements");
    } else if ((e = static_cast<AckEntry *>(ovra_os_calloc(sizeof(AckEntry)))) == nullptr) {
        ZAVEL_LOG(2, "Alloc failed");
    } else {
        e->object = uri->object;
        e->instance = uri->instance;
        e->resource = uri->resource;
        Lwm2mList_Append(&g_ack[agent], &e->link);
        return 0;
    }
    ZAVEL_LOG(2, "Unable to add resource for taskID %hu", uint16_t(agent));
    ZAVEL_LOG(2, "NfyAck %s uri failed. RES %d - taskID %hu, pUri %p", "add", -1, uint16_t(agent),
              static_cast<const void *>(uri));
    return -1;
}

int zavel_lwm2m_obj_if_get_nfyack_list(uint32_t agent, zavel_lwm2m_nfyack_entry *list, uint16_t *count) {
    if (agent >= kAgents || !list || !count || *count == 0) {
        ZAVEL_LOG(2, "bad arg(s): taskID %hu, pUriList %p", uint16_t(agent), static_cast<void *>(list));
        return -2;
    }
    memset(list, 0, sizeof *list * *count);
    std::lock_guard<std::mutex> lock(g_ack_lock);
    uint16_t n = 0;
    for (Lwm2mList *l = g_ack[agent].next; l != &g_ack[agent] && n < *count; l = l->next, n++) {
        auto *e = Lwm2mList_As<AckEntry>(l);
        list[n] = {e->object, e->instance, e->resource, 0};
    }
    if (n == 0) ZAVEL_LOG(3, "Empty list");
    *count = n;
    return 0;
}

int zavel_lwm2m_obj_if_notify_ack_send(uint32_t agent, const Lwm2mPath *uri, uint16_t short_server_id,
                                       uint32_t acknowledged) {
    if (agent >= kAgents || !uri) return -2;
    {
        std::lock_guard<std::mutex> lock(g_ack_lock);
        if (g_ack_enabled[agent] != 1 || !ack_find(agent, *uri)) return -3;
    }
    int rc = 0;
    if (!zavel_lwm2m_primitive_is_ready(int(agent))) {
        ZAVEL_LOG(3, "Unable to send primitive. Not Ready");
        rc = -1;
    } else if (auto *ind =
                   static_cast<zavel_lwm2m_nfyack_ind *>(ovra_os_calloc(sizeof(zavel_lwm2m_nfyack_ind)))) {
        *ind = {3,
                0,
                uri->object,
                uri->instance,
                uri->resource,
                0,
                uint16_t(agent),
                short_server_id,
                uint8_t(acknowledged ? 1 : 0),
                0};
        if (zavel_lwm2m_primitive_send(int(agent), LWM2M_PRIM_NFYACK_IND, ind) != 0) {
            ZAVEL_LOG(2, "Send primitive failed");
            ovra_os_free(ind);
            rc = -1;
        }
    } else {
        rc = -102;
    }
    if (rc != 0)
        ZAVEL_LOG(2, "NfyAck Send primitive for taskID %hu Uri %p failed. RES %d", uint16_t(agent),
                  static_cast<const void *>(uri), rc);
    return rc;
}

// ---- monitoring ----

int zavel_lwm2m_obj_if_monitoring_set(uint32_t owner, const Lwm2mPath *uri, uint8_t enable, int maximum) {
    if (enable > 1) return -2;
    if (!uri) {
        ZAVEL_LOG(2, "Invalid ARGS");
        ZAVEL_LOG(2, "Failed setting monitoring status. ERR %d", -1);
        return -1;
    }
    if (enable == 0) return zavel_lwm2m_obj_if_monitoring_remove(uri) == 0 ? 0 : -1;
    std::lock_guard<std::mutex> lock(g_mon_lock);
    g_mon_created = true;
    if (mon_find(uri->object)) return 0;
    MonEntry *e = nullptr;
    if (owner == 0) {
        ZAVEL_LOG(3, "Failed adding the element to the monitoring list");
    } else if (Lwm2mList_Count(&g_mon) >= maximum) {
        ZAVEL_LOG(2, "Failed managing monitoring request. MAX LIST SIZE REACHED");
    } else if ((e = static_cast<MonEntry *>(ovra_os_calloc(sizeof(MonEntry)))) == nullptr) {
        ZAVEL_LOG(2, "Failed managing monitoring request. HEAP ERR");
    } else {
        e->path = {uri->object, 0, 0, 0};
        e->owner = owner;
        Lwm2mList_Append(&g_mon, &e->link);
        return 0;
    }
    ZAVEL_LOG(2, "Failed setting monitoring status. ERR %d", -1);
    return -1;
}

int zavel_lwm2m_obj_if_monitoring_remove(const Lwm2mPath *uri) {
    if (!uri) return 2;
    std::lock_guard<std::mutex> lock(g_mon_lock);
    if (!g_mon_created) return 0;
    MonEntry *e = mon_find(uri->object);
    if (!e) {
        ZAVEL_LOG(3, "Failed removing MON instance");
        ZAVEL_LOG(2, "Failed removing MON instance. RES %d", 6);
        return 6;
    }
    Lwm2mList_Remove(&e->link);
    ovra_os_free(e);
    return 0;
}

int zavel_lwm2m_obj_if_monitoring_get_list(uint8_t *slots, int maximum, int *written) {
    if (!slots) {
        ZAVEL_LOG(2, "Invalid parameter");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mon_lock);
    if (!g_mon_created) {
        ZAVEL_LOG(2, "Impossible to retrieve data from a non-existing list");
        return -1;
    }
    int n = 0;
    for (Lwm2mList *l = g_mon.next; l != &g_mon && n < maximum; l = l->next, n++)
        memcpy(slots + 8 * n, &Lwm2mList_As<MonEntry>(l)->path.object, 2);
    if (written) *written = n;
    return 0;
}

int zavel_lwm2m_obj_if_monitoring_notify(const Lwm2mPath *uri) {
    if (!uri) {
        ZAVEL_LOG(2, "Uri invalid");
        return -1;
    }
    if (zavel_lwm2m_init_log_agent() != 0) return -3;
    uint32_t owner;
    {
        std::lock_guard<std::mutex> lock(g_mon_lock);
        MonEntry *e = mon_find(uri->object);
        if (!e) return -3;
        owner = e->owner;
    }
    if (!zavel_lwm2m_primitive_is_ready(0)) {
        ZAVEL_LOG(3, "Unable to send primitive for monitoring");
        return -1;
    }
    auto *ind = static_cast<zavel_lwm2m_monitor_ind *>(ovra_os_calloc(sizeof(zavel_lwm2m_monitor_ind)));
    if (!ind) {
        ZAVEL_LOG(2, "Failed sending monitoring indication: HEAP ERR");
        return -1;
    }
    *ind = {4, 0, uri->object, uri->instance, uri->resource, uri->resource_instance, 0, owner};
    if (zavel_lwm2m_primitive_send(0, LWM2M_PRIM_MONITOR_IND, ind) != 0) {
        ZAVEL_LOG(2, "Failed sending monitoring indication");
        ovra_os_free(ind);
        return -1;
    }
    return 0;
}

// ---- instances ----

int zavel_lwm2m_obj_if_create_instance(StaticClient *client, uint16_t object, uint16_t instance) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core) return -1;
    if (zavel_lwm2m_utils_obs_queue_is_queued_type(object) && !zavel_lwm2m_resource_access_test_mode()) {
        ZAVEL_LOG(2, "Object instance creation not allowed for /%d/%d", object, instance);
        return -1;
    }
    if (Lwm2mCore_Exists(core, object, instance, -1, -1)) {
        ZAVEL_LOG(2, "Object instance /%d/%d already exists", object, instance);
        return -1;
    }
    if (Lwm2mCore_AddObjectInstance(core, object, instance) < 0) return -1;
    if (!core->working_folder[0]) return 0;
    Lwm2mCore_SaveObjectInstance(core, object, instance);
    if (Definition_LookupObjectDefinition(core->definitions, 2) &&
        !Lwm2mAcl_FindByTarget(core, object, instance) &&
        Lwm2mAcl_CreateInstanceFor(core, object, instance, 65535) < 0)
        ZAVEL_LOG(2, "Could not set ownership of object instance /%d/%d to %d", object, instance, 65535);
    request_update(core);
    return 0;
}

int zavel_lwm2m_obj_if_delete_instance(StaticClient *client, uint16_t object, uint16_t instance) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core) {
        ZAVEL_LOG(2, "Error context NULL");
        return -1;
    }
    if (zavel_lwm2m_utils_obs_queue_is_queued_type(object) && !zavel_lwm2m_resource_access_test_mode()) {
        ZAVEL_LOG(2, "Object instance deletion not allowed for /%d/%d", object, instance);
        return -1;
    }
    // The ids first: the deletion changes the tree being walked.
    int ids[LWM2M_ACL_MAX_INSTANCES + 1];
    int count = 0;
    if (instance != LWM2M_LEVEL_ABSENT) {
        if (!Lwm2mCore_Exists(core, object, instance, -1, -1)) {
            ZAVEL_LOG(2, "Wrong object instance /%d", instance);
            return -1;
        }
        ids[count++] = instance;
    } else {
        for (int id = Lwm2mCore_GetNextObjectInstanceID(core, object, -1); id >= 0;
             id = Lwm2mCore_GetNextObjectInstanceID(core, object, id)) {
            if (count == int(sizeof ids / sizeof ids[0])) {
                ZAVEL_LOG(2, "Error: wrong list len");
                return -1;
            }
            ids[count++] = id;
        }
    }
    int deleted_instance = instance == LWM2M_LEVEL_ABSENT ? -1 : instance;
    if (Lwm2mCore_DeletePath(core, Lwm2mRequester_Local, object, deleted_instance, -1, -1, 1) != 202)
        return -1;
    const bool defaults =
        core->working_folder[0] && Lwm2mCore_SelectDirKind(core->working_folder) == DirKind_Default;
    if (defaults) ZAVEL_LOG(3, "Remove files from DEF folder not allowed");
    for (int n = 0; n < count; n++) {
        if (core->working_folder[0] && !defaults &&
            Lwm2mCore_RemoveObjectInstanceFiles(core, object, ids[n]) != 0)
            ZAVEL_LOG(3, "Failed to remove files for object instance /%d/%d", object, ids[n]);
        if (Lwm2mAcl_FindByTarget(core, object, ids[n]) &&
            Lwm2mAcl_DeleteInstanceFor(core, object, ids[n]) != 0)
            ZAVEL_LOG(3, "Failed to remove ACL object instance /%d/%d", object, ids[n]);
    }
    request_update(core);
    return 0;
}

// ---- request paths ----

int zavel_lwm2m_obj_if_write_resource(const zavel_lwm2m_obj_path *path, const uint8_t *value, int length,
                                      int mode, int *type) {
    if (!path || !value) return 6;
    StaticClient *client = client_of(path->agent);
    Lwm2mPath p = path_of(*path);
    if (p.object != 0 && !StaticClient_IsResourceWritable(client, p.object, p.instance, p.resource)) {
        ZAVEL_LOG(2, "Resource not writable");
        return 3;
    }
    return zavel_lwm2m_resource_access_set_value(client, &p, value, length, mode, type);
}

int zavel_lwm2m_obj_if_read_resource(const zavel_lwm2m_obj_path *path, const void **value, int *length,
                                     int *type) {
    if (!path || !value || *value || !length || !type || path->agent >= kAgents) return 6;
    StaticClient *client = client_of(path->agent);
    Lwm2mPath p = path_of(*path);
    if (p.object != 0 && !StaticClient_IsResourceReadable(client, p.object, p.instance, p.resource)) return 1;
    return zavel_lwm2m_resource_access_read(client, &p, value, length, type);
}

namespace {
// GET and SET: a valid path of a resource white-listed for the agent or all.
int listed_path(const zavel_lwm2m_obj_path *path, Lwm2mPath *p) {
    if (!path) return 6;
    if (zavel_lwm2m_utils_path_init(p, uint16_t(path->object), uint16_t(path->instance),
                                    uint16_t(path->resource), uint16_t(path->resource_instance), 0) != 0)
        return 5;
    return zavel_lwm2m_utils_whitelist_is_listed(path->agent, p) == 0 ? 0 : 1;
}
}  // namespace

int zavel_lwm2m_read_resource(const zavel_lwm2m_obj_path *path, const void **value, int *length, int *type) {
    Lwm2mPath p;
    if (int rc = listed_path(path, &p)) return rc;
    return zavel_lwm2m_resource_access_read(client_of(path->agent), &p, value, length, type);
}

int Lwm2m_setResource(const zavel_lwm2m_obj_path *path, const uint8_t *value, int length, int *type) {
    Lwm2mPath p;
    if (int rc = listed_path(path, &p)) return rc;
    return zavel_lwm2m_resource_access_set_value(client_of(path->agent), &p, value, length, 0, type);
}

int zavel_lwm2m_exec_resource(const zavel_lwm2m_obj_path *path) {
    if (!path) return 6;
    Lwm2mPath p = path_of(*path);
    return zavel_lwm2m_resource_access_execute(client_of(path->agent), &p);
}

int zavel_lwm2m_obj_if_get_resource_type(const zavel_lwm2m_obj_path *path) {
    StaticClient *client = path ? client_of(path->agent) : nullptr;
    return client ? StaticClient_GetResourceType(client, int(path->object), int(path->resource)) : 0;
}

const Lwm2mAccessHooks *zavel_lwm2m_obj_if_core_hooks(void) {
    static const Lwm2mAccessHooks hooks = {
        .notify_ack =
            [](int agent, uint16_t o, uint16_t i, uint16_t r, uint16_t short_server_id,
               uint32_t acknowledged) {
                Lwm2mPath p{o, i, r, LWM2M_LEVEL_ABSENT};
                return zavel_lwm2m_obj_if_notify_ack_send(uint32_t(agent), &p, short_server_id, acknowledged);
            },
        .resource_written =
            [](uint16_t o, uint16_t i, uint16_t r, uint16_t ri) {
                Lwm2mPath p{o, i, r, ri};
                return zavel_lwm2m_obj_if_monitoring_notify(&p);
            },
    };
    return &hooks;
}
