// The shared steps of the object modules: define pass, instance creation,
// instance records and the opening checks of the handlers.
#include "lwm2m/objects/common/object_module.h"

#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/common/security_records.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr int kTraceClass = 11;

void *(*g_allocate)(size_t) = nullptr;
const Lwm2mObjectModule *const *g_modules = nullptr;
size_t g_module_count = 0;

void *allocate(size_t size) {
    if (g_allocate) return g_allocate(size);
    void *p = ovra_os_malloc(size);
    if (p) memset(p, 0, size);
    return p;
}

// The module's handler on one resource, in place of the store's handlers.
void set_resource_handler(StaticClient *client, int o, int r, Lwm2mOperationHandler handler) {
    ResourceDefinition *d =
        Definition_LookupResourceDefinition(Lwm2mCore_GetDefinitions(client->client->core), o, r);
    if (d == nullptr) return;
    d->handlers = ResourceStoreHandlers{};
    d->handler = handler;
}

// The maker's objects a client leaves out while it hides its reserved range
// (the services management object and the cell location stay).
bool hideable(uint16_t object_id) {
    return object_id == 33205 || object_id == 33206 || object_id == 33207 || object_id == 33212;
}

// The client's hide flag; a client that cannot tell hides the range.
bool range_hidden(StaticClient *client) {
    uint8_t hide = 1;
    if (StaticClient_GetHideObjRange(client, &hide) != 0) {
        ZAVEL_LOG(3, "Getting hide obj range failed: skip object ids in range to hide");
        return true;
    }
    return hide != 0;
}

bool in_mode(const Lwm2mObjectModule *m, StaticClient *client, int mode, bool hidden) {
    return mode >= 0 && mode < 32 && (m->modes & (1u << mode)) != 0 && !(hidden && hideable(m->object_id)) &&
           (m->registered == nullptr || m->registered(client, mode));
}

thread_local Lwm2mObjectValue t_value;

}  // namespace

void zavel_lwm2m_objects_lock(void) {
    if (ovra_os_mtx m = zavel_lwm2m_static_get_mutex()) ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER);
}

void zavel_lwm2m_objects_unlock(void) {
    if (ovra_os_mtx m = zavel_lwm2m_static_get_mutex()) ovra_os_mtx_put(m);
}

void zavel_lwm2m_objects_set_allocator(void *(*allocate_fn)(size_t size)) {
    g_allocate = allocate_fn;
}

Lwm2mObjectInstance *zavel_lwm2m_object_instance_data(const Lwm2mObjectModule *module, StaticClient *client,
                                                      int instance_id, int *count, int create) {
    if (module == nullptr || client == nullptr || instance_id < 0 || instance_id >= 65535) return nullptr;
    zavel_lwm2m_static_lock lock;
    // The module's limit on the store's entry (registered here when missing).
    uint32_t maximum = module->maximum;
    uint32_t n = 0;
    Lwm2mObjectInstance *entry = nullptr;
    if (zavel_lwm2m_static_get_object(client, module->object_id, create, &maximum,
                                      ZAVEL_LWM2M_STATIC_KIND_NONE))
        entry = zavel_lwm2m_static_get_instance(client, module->object_id, uint32_t(instance_id), &n, create);
    if (count) *count = int(n);
    if (entry && entry->record == nullptr && module->record_size > 0) {
        entry->record = allocate(module->record_size);
        entry->release_details = module->end_record;
        if (entry->record == nullptr)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Not able to allocate object %d details", module->object_id);
        else if (module->start_record)
            module->start_record(entry->record, client, instance_id);
    }
    return entry;
}

void zavel_lwm2m_object_release_instance(const Lwm2mObjectModule *module, StaticClient *client,
                                         int instance_id) {
    if (module == nullptr || instance_id < 0) return;
    zavel_lwm2m_static_delete_instance(client, nullptr, module->object_id, uint32_t(instance_id));
}

void zavel_lwm2m_objects_release_client(StaticClient *client) {
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_release_client(client);
    Zavel_SecurityObject_ReleaseClient(client);  // also without the hook of system/
}

void zavel_lwm2m_object_define(const Lwm2mObjectModule *m, StaticClient *client) {
    if (m == nullptr) return;
    if (client == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Not able to define object %d. NULL client pointer.", m->object_id);
        return;
    }
    // Once per client: a second pass, or another task of the client, finds
    // the object registered.
    if (zavel_lwm2m_static_claim_object(client, m->object_id, m->maximum, ZAVEL_LWM2M_STATIC_KIND_MODULE) ==
        1) {
        if (StaticClient_DefineObject(client, m->object_id, m->name, m->minimum, m->maximum) != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Not able to define object %d. HEAP ERR.", m->object_id);
        for (size_t k = 0; k < m->resource_count; ++k) {
            const Lwm2mObjectResourceRow &row = m->resources[k];
            StaticClient_DefineObjectResource(client, m->object_id, row.id, row.name, row.type, row.minimum,
                                              row.maximum, row.operations);
            set_resource_handler(client, m->object_id, row.id, m->handler);
        }
        StaticClient_SetObjectHandler(client, m->object_id, m->handler);
        // Creates and deletes of the object's instances reach the module too.
        if (ObjectDefinition *d = Definition_LookupObjectDefinition(
                Lwm2mCore_GetDefinitions(client->client->core), m->object_id))
            d->handlers = ObjectStoreHandlers{};
        for (size_t k = 0; k < m->persistent_count; ++k)
            StaticClient_SetResourcePersistency(client, m->object_id, m->persistent[k], 1);
    }
    zavel_lwm2m_init_add_task_item(0, reinterpret_cast<uintptr_t>(m->create_instance), m->object_id);
}

void zavel_lwm2m_object_create_instance(const Lwm2mObjectModule *m, StaticClient *client, int instance_id) {
    if (m == nullptr || client == nullptr || instance_id == 65535) return;
    int count = 0;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(m, client, instance_id, &count, 1);
    bool ready = e != nullptr && (e->record != nullptr || m->record_size == 0) && count <= m->maximum;
    zavel_lwm2m_objects_unlock();
    if (!ready) return;
    zavel_lwm2m_init_check_handle(client, m->object_id, instance_id);
}

const Lwm2mObjectResourceRow *zavel_lwm2m_object_row(const Lwm2mObjectModule *m, int resource_id) {
    for (size_t k = 0; k < m->resource_count; ++k)
        if (m->resources[k].id == resource_id) return &m->resources[k];
    return nullptr;
}

int zavel_lwm2m_object_handler_begin(const Lwm2mObjectModule *m, void *client, int operation, int o, int i,
                                     int r, Lwm2mObjectInstance **instance, bool *done) {
    *done = false;
    *instance = nullptr;
    t_value = Lwm2mObjectValue{};
    if (m == nullptr || o != m->object_id || client == nullptr) return 500;
    auto *c = static_cast<StaticClient *>(client);
    int count = 0;
    zavel_lwm2m_objects_lock();
    // A server's create reaches the module first with the instance's
    // resources (the core's own store makes the instance).
    bool create = operation == LWM2M_H_CREATE || operation == LWM2M_H_CREATE_RESOURCE;
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(m, c, i, &count, create);
    bool has_record = e != nullptr && (e->record != nullptr || m->record_size == 0);
    if (operation == LWM2M_H_DELETE && has_record && !(m->minimum == 1 && m->maximum == 1))
        zavel_lwm2m_object_release_instance(m, c, i);
    zavel_lwm2m_objects_unlock();
    if (count > m->maximum || !has_record) return 500;
    if (operation == LWM2M_H_CREATE) {
        *done = true;
        return 201;
    }
    if (operation == LWM2M_H_DELETE) {
        *done = true;
        return m->minimum == 1 && m->maximum == 1 ? 405 : 202;
    }
    const Lwm2mObjectResourceRow *row = zavel_lwm2m_object_row(m, r);
    if (row == nullptr) return 500;
    // The core makes the instance's resources of the object's rows (a module
    // that makes resource instances of its own answers before this).
    if (operation == LWM2M_H_CREATE_RESOURCE || operation == LWM2M_H_DELETE_RESOURCE) {
        *done = true;
        return operation == LWM2M_H_CREATE_RESOURCE ? 201 : 202;
    }
    // A row servers may only read still takes the client's own values (the
    // agent's, the applications', the stored ones at start).
    const bool own_value =
        (row->operations & LWM2M_OP_R) && Lwm2mCore_CurrentWriter() == Lwm2mRequester_Local;
    if (operation == LWM2M_H_WRITE && (m->read_only || ((row->operations & LWM2M_OP_W) == 0 && !own_value)))
        return 405;
    if (operation == LWM2M_H_EXECUTE && (m->read_only || row->operations != LWM2M_OP_E)) return 405;
    *instance = e;
    return 0;
}

void zavel_lwm2m_object_local_change(StaticClient *client, int o, int i, int r) {
    if (client == nullptr || client->client == nullptr) return;
    Lwm2mCore_MarkObserversChanged(client->client->core, o, i, r, false);
}

Lwm2mObjectValue *zavel_lwm2m_object_value(void) {
    return &t_value;
}

int zavel_lwm2m_object_reply_text(const char *text, void **value, int *length) {
    size_t n = strlen(text);
    if (n >= sizeof t_value.text) return 500;
    memcpy(t_value.text, text, n + 1);
    *value = t_value.text;
    *length = int(n);
    return 205;
}

int zavel_lwm2m_object_reply_int(int64_t number, void **value, int *length) {
    if (number >= INT32_MIN && number <= INT32_MAX) {
        t_value.i32 = int32_t(number);
        *value = &t_value.i32;
        *length = 4;
    } else {
        t_value.i64 = number;
        *value = &t_value.i64;
        *length = 8;
    }
    return 205;
}

int zavel_lwm2m_object_reply_bool(bool flag, void **value, int *length) {
    t_value.u8 = flag ? 1 : 0;
    *value = &t_value.u8;
    *length = 1;
    return 205;
}

void zavel_lwm2m_objects_register(const Lwm2mObjectModule *const *modules, size_t count) {
    g_modules = modules;
    g_module_count = modules ? count : 0;
}

void zavel_lwm2m_objects_define_all(StaticClient *client, int mode) {
    bool hidden = range_hidden(client);
    for (size_t k = 0; k < g_module_count; ++k)
        if (in_mode(g_modules[k], client, mode, hidden)) zavel_lwm2m_object_define(g_modules[k], client);
}

void zavel_lwm2m_objects_create_all(StaticClient *client, int mode) {
    bool hidden = range_hidden(client);
    for (size_t k = 0; k < g_module_count; ++k) {
        if (!in_mode(g_modules[k], client, mode, hidden)) continue;
        if (g_modules[k]->instance_pass)
            g_modules[k]->instance_pass(client, mode);
        else if (g_modules[k]->create_instance)
            g_modules[k]->create_instance(client, 0);
    }
}
