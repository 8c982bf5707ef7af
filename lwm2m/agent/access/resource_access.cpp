#include "lwm2m/agent/access/resource_access.h"

#include <string.h>

#include <string>

#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

namespace {

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

// Objects whose notifications are queued stay closed to applications
// unless the agent is in test mode.
bool closed(const Lwm2mPath &p) {
    return zavel_lwm2m_utils_obs_queue_is_queued_type(p.object) && !zavel_lwm2m_resource_access_test_mode();
}

const ResourceDefinition *definition(Lwm2mCoreContext *core, const Lwm2mPath &p) {
    return Definition_LookupResourceDefinition(Lwm2mCore_GetDefinitions(core), p.object, p.resource);
}

// The resource instance the core keeps: 0 for a single-instance resource.
int core_ri(const ResourceDefinition *d, const Lwm2mPath &p) {
    if (!d || !Definition_IsMultiValued(d) || p.resource_instance == LWM2M_LEVEL_ABSENT) return 0;
    return p.resource_instance;
}

}  // namespace

StaticClient *zavel_lwm2m_access_agent_client(uint32_t agent) {
    if (agent >= 5) return nullptr;
    if (auto *client = static_cast<StaticClient *>(zavel_lwm2m_init_get_agent_client(int32_t(agent))))
        return client;
    auto *sm = static_cast<zavel_lwm2m_sm_context *>(zavel_lwm2m_init_get_agent_sm(int32_t(agent)));
    return sm ? sm->client : nullptr;
}

int zavel_lwm2m_resource_access_test_mode(void) {
    uint32_t slot = 0;
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, &slot);
    return d && d->customization ? d->customization->lwm2mw_test_active : 0;
}

int zavel_lwm2m_resource_access_is_secret(const Lwm2mPath *path) {
    return path && path->object == 0 && (path->resource == 3 || path->resource == 5 || path->resource == 8);
}

int zavel_lwm2m_resource_access_check_path(StaticClient *client, const Lwm2mPath *path) {
    Lwm2mCoreContext *core = core_of(client);
    int rc = 0;
    if (!core || !path) {
        rc = 5;
    } else {
        const ResourceDefinition *d = definition(core, *path);
        bool multiple = d && Definition_IsMultiValued(d);
        if (!multiple && path->resource_instance != LWM2M_LEVEL_ABSENT && path->resource_instance != 0) {
            ZAVEL_LOG(2, "Not a multiple resource instance");
            rc = 6;
        } else {
            int ri = multiple && path->resource_instance != LWM2M_LEVEL_ABSENT ? path->resource_instance : -1;
            // Objects served by a handler keep no resource nodes: a defined
            // resource of an existing instance is there for them.
            bool served =
                d && d->handler && ri < 0 && Lwm2mCore_Exists(core, path->object, path->instance, -1, -1);
            rc = served || Lwm2mCore_Exists(core, path->object, path->instance, path->resource, ri) ? 0 : 2;
        }
    }
    if (rc != 0) ZAVEL_LOG(3, "Failed. RES %d", rc);
    return rc;
}

int zavel_lwm2m_resource_access_read(StaticClient *client, const Lwm2mPath *path, const void **value,
                                     int *length, int *type) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !path || !value || !length) {
        ZAVEL_LOG(2, "client is not defined");
        return 6;
    }
    const Lwm2mPath &p = *path;
    if (closed(p) || zavel_lwm2m_resource_access_is_secret(&p)) {
        ZAVEL_LOG(2, "Operation not allowed on Object %d", p.object);
        return 1;
    }
    if (int rc = zavel_lwm2m_resource_access_check_path(client, &p)) return rc == 6 ? 6 : 2;
    const ResourceDefinition *d = definition(core, p);
    int t = d ? Definition_ScalarType(d->type) : 0;
    if (type) *type = t;
    if (t <= ResourceTypeEnum_TypeNone) return 1;
    Lwm2mCore_SetLastResult(0);
    const void *v = nullptr;
    int len = 0;
    if (Lwm2mCore_ReadResourceValue(core, p.object, p.instance, p.resource, core_ri(d, p), &v, &len) < 0) {
        int last = Lwm2mCore_GetLastResult();
        ZAVEL_LOG(2, "StaticClient_GetResourceInstanceValue failed");
        return last == Lwm2mResult_NotFound ? 2 : 1;
    }
    *value = v;
    *length = len;
    return 0;
}

int zavel_lwm2m_resource_access_set_value(StaticClient *client, const Lwm2mPath *path, const uint8_t *value,
                                          int length, int internal, int *type) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !path || (!value && length > 0) || length < 0) return 3;
    const Lwm2mPath &p = *path;
    if (!core->working_folder[0]) {
        ZAVEL_LOG(2, "ERROR: working dir not resolved by the agent!");
        return 5;
    }
    if ((internal == 0 && closed(p)) || zavel_lwm2m_resource_access_is_secret(&p)) {
        ZAVEL_LOG(2, "Operation not allowed on Object %d", p.object);
        return 3;
    }
    // A Security write sets the management connection up again instead.
    if (p.object == 0) {
        std::string text(reinterpret_cast<const char *>(value), size_t(length));
        return StaticClient_DMConnectSetup(client, text.c_str(), 255) == 0 ? 0 : 3;
    }
    if (zavel_lwm2m_resource_access_check_path(client, &p) == 6) return 2;
    const ResourceDefinition *d = definition(core, p);
    if (!d || !Lwm2mCore_Exists(core, p.object, p.instance, -1, -1)) return 2;
    if (StaticClient_SetResourceValue(client, p.object, p.instance, p.resource, core_ri(d, p), value,
                                      length) != 0)
        return 3;
    if (type) *type = Definition_ScalarType(d->type);
    Lwm2mCore_SaveObjectInstance(core, p.object, p.instance);
    return 0;
}

int zavel_lwm2m_resource_access_execute(StaticClient *client, const Lwm2mPath *path) {
    if (!core_of(client) || !path) {
        ZAVEL_LOG(2, "client is not defined");
        return 6;
    }
    const Lwm2mPath &p = *path;
    if (closed(p) || !StaticClient_IsResourceExecutable(client, p.object, p.instance, p.resource)) {
        ZAVEL_LOG(2, "Operation not allowed on Object %d", p.object);
        return 4;
    }
    if (StaticClient_ResourceExecute(client, p.object, p.instance, p.resource, nullptr, 0) < 0) {
        ZAVEL_LOG(2, "EXEC KO!");
        return 5;
    }
    return 0;
}
