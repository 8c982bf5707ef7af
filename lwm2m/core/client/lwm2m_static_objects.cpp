// The static client's object operations: definitions, handlers, instances
// and values, mapped from the core's results to the API's small codes.
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

namespace {

Lwm2mDefinitionRegistry *registry_of(StaticClient *c) {
    return c ? Lwm2mCore_GetDefinitions(c->client->core) : nullptr;
}

// 31 no client, 33 not initialised, else 0.
int definable(const StaticClient *c) {
    if (c == nullptr) return StaticClient_NoClient;
    return c->initialised ? StaticClient_Ok : StaticClient_NotInitialised;
}

}  // namespace

int StaticClient_DefineObject(StaticClient *client, int object_id, const char *name, uint16_t minimum,
                              uint16_t maximum) {
    if (int r = definable(client)) return r;
    if (name == nullptr || minimum > maximum) return StaticClient_BadDefinition;
    Lwm2mCoreContext *core = client->client->core;
    if (Definition_LookupObjectDefinition(registry_of(client), object_id)) return StaticClient_Failed;
    return Lwm2mCore_DefineObjectType(core, name, object_id, maximum, minimum,
                                      &core->default_object_handlers) == 0
               ? StaticClient_Ok
               : StaticClient_TooLong;
}

int StaticClient_DefineObjectResource(StaticClient *client, int object_id, int resource_id, const char *name,
                                      int type, uint16_t minimum, uint16_t maximum, int8_t operations) {
    if (int r = definable(client)) return r;
    if (name == nullptr || minimum > maximum ||
        !Definition_LookupObjectDefinition(registry_of(client), object_id))
        return StaticClient_BadDefinition;
    Lwm2mCoreContext *core = client->client->core;
    if (Lwm2mCore_DefineResourceType(core, name, object_id, resource_id, type, maximum, minimum, operations,
                                     &core->default_resource_handlers) != 0)
        return StaticClient_BadDefinition;
    // Resources defined here are not stored unless asked for.
    ResourceDefinition *d = Definition_LookupResourceDefinition(registry_of(client), object_id, resource_id);
    if (d) Definition_SetPersistencyMode(d, 1);
    return StaticClient_Ok;
}

int StaticClient_SetObjectHandler(StaticClient *client, int object_id, Lwm2mOperationHandler handler) {
    if (client == nullptr) return StaticClient_NoClient;
    if (handler == nullptr) return StaticClient_BadDefinition;
    Lwm2mDefinitionRegistry *registry = registry_of(client);
    if (registry == nullptr) return StaticClient_Failed;
    ObjectDefinition *d = Definition_LookupObjectDefinition(registry, object_id);
    if (d == nullptr) return StaticClient_NotDefined;
    return Definition_SetObjectHandler(d, handler) == 0 ? StaticClient_Ok : StaticClient_Failed;
}

int StaticClient_CreateObjectInstance(StaticClient *client, int object_id, int instance_id) {
    if (client == nullptr) return StaticClient_NoClient;
    return Lwm2mCore_AddObjectInstance(client->client->core, object_id, instance_id) >= 0
               ? StaticClient_Ok
               : StaticClient_Failed;
}

int StaticClient_SetResourceValue(StaticClient *client, int o, int i, int r, int ri, const uint8_t *value,
                                  int length) {
    if (client == nullptr) return 255;
    return Lwm2mCore_WriteResourceValue(client->client->core, o, i, r, ri, value, length) >= 0 ? 0 : 255;
}

int StaticClient_ResourceExecute(StaticClient *client, int o, int i, int r, const uint8_t *argument,
                                 int length) {
    if (client == nullptr) return -1;
    return Lwm2mCore_ExecuteResource(client->client->core, o, i, r, argument, length) == 1 ? 1 : -1;
}

int StaticClient_ResourceExecute(StaticClient *client, int o, int i, int r, int, const uint8_t *argument,
                                 int length) {
    return StaticClient_ResourceExecute(client, o, i, r, argument, length);
}

int StaticClient_GetResourceType(StaticClient *client, int object_id, int resource_id) {
    return client ? Definition_GetResourceType(registry_of(client), object_id, resource_id) : 0;
}

int StaticClient_GetResourceType(StaticClient *client, int object_id, int, int resource_id) {
    return StaticClient_GetResourceType(client, object_id, resource_id);
}

int StaticClient_IsResourceReadable(StaticClient *client, int o, int, int r, int) {
    return client ? Definition_IsResourceReadable(registry_of(client), o, r) > 0 : 0;
}

int StaticClient_IsResourceWritable(StaticClient *client, int o, int, int r, int) {
    return client ? Definition_IsResourceWritable(registry_of(client), o, r) > 0 : 0;
}

int StaticClient_IsResourceExecutable(StaticClient *client, int o, int, int r, int) {
    return client ? Definition_IsResourceExecutable(registry_of(client), o, r) > 0 : 0;
}
