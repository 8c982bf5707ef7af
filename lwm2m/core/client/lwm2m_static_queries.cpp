#include "lwm2m/core/client/lwm2m_static_queries.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

// Calls take(object, instance) per entry, in definition order.
template <typename F>
void walk(Lwm2mCoreContext *core, F take) {
    for (int o = Definition_GetNextObjectType(core->definitions, -1); o >= 0;
         o = Definition_GetNextObjectType(core->definitions, o)) {
        int i = Lwm2mCore_GetNextObjectInstanceID(core, o, -1);
        if (i < 0) {
            take(o, 0xFFFF);
            continue;
        }
        for (; i >= 0; i = Lwm2mCore_GetNextObjectInstanceID(core, o, i)) take(o, i);
    }
}

}  // namespace

int StaticClient_IsPathPresent(StaticClient *client, const int32_t path[4], int *present) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !path || !present) return StaticClient_Failed;
    *present = 0;
    if (!Definition_LookupObjectDefinition(core->definitions, path[0])) return StaticClient_PathAbsent;
    *present = Lwm2mCore_Exists(core, path[0], path[1], path[2], path[3]) ? 1 : 0;
    return StaticClient_Ok;
}

int StaticClient_GetNumObjects(StaticClient *client, uint16_t *count) {
    if (count) *count = 0;
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !count) {
        LWM2M_ERROR("Invalid params");
        return StaticClient_Failed;
    }
    walk(core, [&](int, int) { ++*count; });
    return StaticClient_Ok;
}

int StaticClient_GetAllInstanceIDs(StaticClient *client, StaticClientInstanceEntry *entries,
                                   uint16_t capacity, uint16_t *count, uint8_t *truncated) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !entries || !count || !truncated) {
        LWM2M_ERROR("Invalid params");
        return StaticClient_Failed;
    }
    *count = 0;
    *truncated = 0;
    walk(core, [&](int o, int i) {
        if (*count < capacity)
            entries[(*count)++] = {uint16_t(o), uint16_t(i)};
        else
            *truncated = 1;
    });
    if (*truncated) LWM2M_WARN("Insufficient buffer size. Truncated");
    return StaticClient_Ok;
}
