// The static object store: per client, the defined objects, their instances
// and resource keys.
#include "lwm2m/agent/store/static_store.h"

#include <string.h>

#include <atomic>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t kIdNone = 65535;

zavel_lwm2m_static_registry g_registry{};
std::atomic<void (*)(StaticClient *)> g_client_release{nullptr};

void *allocate(size_t size) {
    void *p = ovra_os_malloc(size);
    if (p) memset(p, 0, size);
    return p;
}

template <typename T, typename F>
T *find(Lwm2mList *head, F match) {
    for (Lwm2mList *n = head->next; n != head; n = n->next)
        if (match(Lwm2mList_As<T>(n))) return Lwm2mList_As<T>(n);
    return nullptr;
}

StaticClient *task_client() {
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, nullptr);
    return d ? static_cast<StaticClient *>(d->client) : nullptr;
}

void free_instance(zavel_lwm2m_static_instance *e) {
    if (e->details) {
        if (e->release_details) e->release_details(e->details);
        ovra_os_free(e->details);
    }
    ovra_os_free(e);
}

template <typename T>
void free_all(Lwm2mList *head, void (*free_one)(T *)) {
    while (!Lwm2mList_IsEmpty(head)) {
        Lwm2mList *n = head->next;
        Lwm2mList_Remove(n);
        free_one(Lwm2mList_As<T>(n));
    }
}

void free_object(zavel_lwm2m_static_object *o) {
    free_all<zavel_lwm2m_static_instance>(&o->instances, free_instance);
    free_all<zavel_lwm2m_static_resource>(&o->resources,
                                          [](zavel_lwm2m_static_resource *r) { ovra_os_free(r); });
    ovra_os_free(o);
}

}  // namespace

zavel_lwm2m_static_lock::zavel_lwm2m_static_lock() {
    ovra_os_mtx m = zavel_lwm2m_static_get_mutex();
    if (m == nullptr) {
        held_ = true;  // before the agent's mutexes: one thread only
        return;
    }
    ovra_os_result rc = ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER);
    if (rc != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(2, "Error acquiring mutex %p. RES %d", static_cast<void *>(m), int(rc));
        return;
    }
    held_ = taken_ = true;
}

zavel_lwm2m_static_lock::~zavel_lwm2m_static_lock() {
    if (taken_) ovra_os_mtx_put(zavel_lwm2m_static_get_mutex());
}

zavel_lwm2m_static_client *zavel_lwm2m_static_get_client_store(StaticClient *client, int create) {
    if (client == nullptr) client = task_client();
    if (client == nullptr) return nullptr;
    zavel_lwm2m_static_lock lock;
    if (!lock.held()) return nullptr;
    if (!g_registry.initialised) {
        Lwm2mList_Init(&g_registry.clients);
        g_registry.initialised = 1;
    }
    auto *store = find<zavel_lwm2m_static_client>(
        &g_registry.clients, [&](zavel_lwm2m_static_client *s) { return s->client == client; });
    if (store == nullptr && create == 1) {
        store = static_cast<zavel_lwm2m_static_client *>(allocate(sizeof *store));
        if (store == nullptr) return nullptr;
        store->client = client;
        Lwm2mList_Init(&store->objects);
        Lwm2mList_Append(&g_registry.clients, &store->node);
    }
    return store;
}

zavel_lwm2m_static_object *zavel_lwm2m_static_get_object(StaticClient *client, uint32_t object_id, int create,
                                                         uint32_t *max_instances, uint8_t kind) {
    if (object_id == 0 || object_id >= kIdNone) return nullptr;
    zavel_lwm2m_static_lock lock;
    if (!lock.held()) return nullptr;
    zavel_lwm2m_static_client *store = zavel_lwm2m_static_get_client_store(client, create);
    if (store == nullptr) return nullptr;
    auto *entry = find<zavel_lwm2m_static_object>(
        &store->objects, [&](zavel_lwm2m_static_object *o) { return o->object_id == object_id; });
    if (entry == nullptr) {
        if (create != 1) return nullptr;
        entry = static_cast<zavel_lwm2m_static_object *>(allocate(sizeof *entry));
        if (entry == nullptr) return nullptr;
        entry->object_id = object_id;
        // The definer's limit from the start: otherwise no definition could
        // ever set one, the object being new at its only create call.
        entry->max_instances =
            max_instances && *max_instances ? *max_instances : ZAVEL_LWM2M_STATIC_MAX_INSTANCES;
        entry->kind = kind;
        Lwm2mList_Init(&entry->instances);
        Lwm2mList_Init(&entry->resources);
        Lwm2mList_Append(&store->objects, &entry->node);
        return entry;
    }
    if (max_instances && *max_instances != 0 &&
        *max_instances >= uint32_t(Lwm2mList_Count(&entry->instances)))
        entry->max_instances = *max_instances;
    if (kind != ZAVEL_LWM2M_STATIC_KIND_NONE && entry->kind == ZAVEL_LWM2M_STATIC_KIND_NONE)
        entry->kind = kind;
    return entry;
}

int zavel_lwm2m_static_claim_object(StaticClient *client, uint32_t object_id, uint32_t max_instances,
                                    uint8_t kind) {
    zavel_lwm2m_static_lock lock;
    if (!lock.held()) return -1;
    zavel_lwm2m_static_object *o =
        zavel_lwm2m_static_get_object(client, object_id, 0, nullptr, ZAVEL_LWM2M_STATIC_KIND_NONE);
    if (o && o->kind != ZAVEL_LWM2M_STATIC_KIND_NONE) return 0;
    o = zavel_lwm2m_static_get_object(client, object_id, 1, &max_instances, kind);
    return o ? 1 : -1;
}

zavel_lwm2m_static_instance *zavel_lwm2m_static_get_instance(StaticClient *client, uint32_t object_id,
                                                             uint32_t instance_id, uint32_t *count,
                                                             int create) {
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_object *object =
        zavel_lwm2m_static_get_object(client, object_id, create, nullptr, ZAVEL_LWM2M_STATIC_KIND_NONE);
    if (object == nullptr || instance_id >= kIdNone) return nullptr;
    auto *entry = find<zavel_lwm2m_static_instance>(
        &object->instances, [&](zavel_lwm2m_static_instance *e) { return e->instance_id == instance_id; });
    uint32_t n = uint32_t(Lwm2mList_Count(&object->instances));
    if (entry == nullptr && create == 1 && n < object->max_instances) {
        entry = static_cast<zavel_lwm2m_static_instance *>(allocate(sizeof *entry));
        if (entry) {
            entry->instance_id = instance_id;
            Lwm2mList_Append(&object->instances, &entry->node);
            ++n;
        }
    }
    if (count) *count = n;
    return entry;
}

void zavel_lwm2m_static_delete_instance(StaticClient *client, zavel_lwm2m_static_delete_cb callback,
                                        uint32_t object_id, uint32_t instance_id) {
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_instance *e =
        zavel_lwm2m_static_get_instance(client, object_id, instance_id, nullptr, 0);
    if (e == nullptr) return;
    if (e->deleted == 0) {
        e->deleted = 0xFF;
        if (callback) callback(client, uint16_t(object_id), uint16_t(instance_id));
    }
    Lwm2mList_Remove(&e->node);
    free_instance(e);
}

int16_t zavel_lwm2m_static_resource_id(const zavel_lwm2m_static_resource *entry) {
    int16_t id;
    memcpy(&id, entry->key, sizeof id);
    return id;
}

zavel_lwm2m_static_resource *zavel_lwm2m_static_get_resource_entry(StaticClient *client, uint32_t object_id,
                                                                   const void *key, int create) {
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_object *object =
        zavel_lwm2m_static_get_object(client, object_id, 0, nullptr, ZAVEL_LWM2M_STATIC_KIND_NONE);
    if (object == nullptr || key == nullptr) return nullptr;
    int16_t id;
    memcpy(&id, key, sizeof id);
    if (id == -1) return nullptr;
    auto *entry = find<zavel_lwm2m_static_resource>(&object->resources, [&](zavel_lwm2m_static_resource *r) {
        return zavel_lwm2m_static_resource_id(r) == id;
    });
    if (entry == nullptr && create == 1) {
        entry = static_cast<zavel_lwm2m_static_resource *>(allocate(sizeof *entry));
        if (entry == nullptr) return nullptr;
        memcpy(entry->key, key, sizeof entry->key);
        Lwm2mList_Append(&object->resources, &entry->node);
    }
    return entry;
}

int zavel_lwm2m_static_is_dynamic_object(StaticClient *client, uint32_t object_id) {
    if (client == nullptr || object_id >= kIdNone) return -1;
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_object *o =
        zavel_lwm2m_static_get_object(client, object_id, 0, nullptr, ZAVEL_LWM2M_STATIC_KIND_NONE);
    return o && o->kind == ZAVEL_LWM2M_STATIC_KIND_DYNAMIC ? 0 : -1;
}

int zavel_lwm2m_static_reset_resource(zavel_lwm2m_static_value *value) {
    if (value == nullptr) return -1;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &value->data);
    memset(value, 0, sizeof *value);
    return 0;
}

void zavel_lwm2m_static_set_client_release(void (*release)(StaticClient *client)) {
    g_client_release = release;
}

void zavel_lwm2m_static_release_client(StaticClient *client) {
    if (client == nullptr) return;
    zavel_lwm2m_static_lock lock;
    if (!lock.held()) return;
    if (auto release = g_client_release.load()) release(client);
    if (!g_registry.initialised) return;
    auto *store = find<zavel_lwm2m_static_client>(
        &g_registry.clients, [&](zavel_lwm2m_static_client *s) { return s->client == client; });
    if (store == nullptr) return;
    Lwm2mList_Remove(&store->node);
    free_all<zavel_lwm2m_static_object>(&store->objects, free_object);
    ovra_os_free(store);
}
