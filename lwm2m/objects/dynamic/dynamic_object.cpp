// Dynamic objects: definition, instances and the generic handler.
#include "lwm2m/objects/dynamic/dynamic_object.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>
#include <utility>

#include "lwm2m/agent/access/custom_objects.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t kTextMax = 256;  // strings and object links: below this
constexpr size_t kOpaqueMax = 1024;
constexpr int kValues = ZAVEL_DYNAMIC_MAX_RESOURCE_INSTANCES;

// The store's 16-byte key of a dynamic resource.
struct Key {
    int16_t resource_id;
    uint8_t type;
    uint8_t persistent;
    uint16_t maximum;
    uint8_t reserved[10];
};
static_assert(sizeof(Key) == ZAVEL_LWM2M_STATIC_KEY_SIZE);

// Per resource of an instance: its values.
struct Values {
    Key key;
    zavel_lwm2m_static_value value[kValues];
};

// An instance's details: the values of every resource defined when it was made.
struct Details {
    uint32_t count;
    Values *resources;
};

// Read replies: the core copies the value before the next call on the thread.
thread_local uint8_t t_reply[kOpaqueMax];

StaticClient *client_of(void *client) {
    return static_cast<StaticClient *>(client);
}

Key key_of(const zavel_lwm2m_static_resource *entry) {
    Key k;
    memcpy(&k, entry->key, sizeof k);
    return k;
}

bool hidden(StaticClient *client, uint16_t object_id) {
    if (object_id < ZAVEL_DYNAMIC_HIDDEN_FIRST || object_id > ZAVEL_DYNAMIC_HIDDEN_LAST) return false;
    uint8_t hide = 1;
    if (StaticClient_GetHideObjRange(client, &hide) != 0) {
        ZAVEL_LOG(2, "Getting hide obj range error: skip dynamic object");
        return true;
    }
    if (hide) ZAVEL_LOG(3, "Hide obj in range: skip dynamic object");
    return hide != 0;
}

void release_details(void *details) {
    auto *d = static_cast<Details *>(details);
    for (uint32_t n = 0; n < d->count; ++n)
        for (zavel_lwm2m_static_value &v : d->resources[n].value) zavel_lwm2m_static_reset_resource(&v);
}

// The start value of a fixed-size type: zeros of its full size.
size_t start_size(int type) {
    switch (type) {
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime:
        case ResourceTypeEnum_TypeFloat:
            return 8;
        case ResourceTypeEnum_TypeBoolean:
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeObjectLink:
            return 1;
        default:
            return 0;
    }
}

// The store entry of a new instance with a value entry per defined resource
// (under the store lock): 201, or 500 when it exists or there is no room.
int make_instance(StaticClient *client, int o, int i) {
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_object *object = zavel_lwm2m_static_get_object(client, uint32_t(o), 0, nullptr, 0);
    if (object == nullptr || object->kind != ZAVEL_LWM2M_STATIC_KIND_DYNAMIC || i < 0) return 500;
    if (zavel_lwm2m_static_get_instance(client, uint32_t(o), uint32_t(i), nullptr, 0)) return 500;
    uint32_t count = uint32_t(Lwm2mList_Count(&object->resources));
    size_t size = sizeof(Details) + count * sizeof(Values);
    auto *d = static_cast<Details *>(ovra_os_malloc(size));
    if (d == nullptr) return 500;
    memset(d, 0, size);
    d->count = count;
    d->resources = reinterpret_cast<Values *>(d + 1);
    uint32_t n = 0;
    bool ok = true;
    for (Lwm2mList *e = object->resources.next; e != &object->resources; e = e->next, ++n) {
        Values &v = d->resources[n];
        v.key = key_of(Lwm2mList_As<zavel_lwm2m_static_resource>(e));
        for (zavel_lwm2m_static_value &value : v.value) {
            value.type = v.key.type;
            value.mode = v.key.persistent;
            size_t start = start_size(v.key.type);
            if (start && zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, &value.data, start) != 0)
                ok = false;
        }
    }
    zavel_lwm2m_static_instance *entry =
        ok ? zavel_lwm2m_static_get_instance(client, uint32_t(o), uint32_t(i), nullptr, 1) : nullptr;
    if (entry == nullptr) {
        release_details(d);
        ovra_os_free(d);
        return 500;
    }
    entry->details = d;
    entry->release_details = release_details;
    return 201;
}

Values *values_of(StaticClient *client, int o, int i, int r) {
    zavel_lwm2m_static_instance *e =
        zavel_lwm2m_static_get_instance(client, uint32_t(o), uint32_t(i), nullptr, 0);
    auto *d = e ? static_cast<Details *>(e->details) : nullptr;
    for (uint32_t n = 0; d && n < d->count; ++n)
        if (d->resources[n].key.resource_id == r) return &d->resources[n];
    return nullptr;
}

Lwm2mPath path_of(int o, int i, int r, int ri) {
    return Lwm2mPath{uint16_t(o), uint16_t(i), uint16_t(r), uint16_t(ri < 0 ? 0 : ri)};
}

int reply(const void *bytes, size_t size, void **value, int *length) {
    if (size > sizeof t_reply) return 500;
    if (size) memcpy(t_reply, bytes, size);
    *value = t_reply;
    *length = int(size);
    return 205;
}

int read_value(const Values &v, int o, int i, int r, int ri, void **value, int *length) {
    if (v.key.persistent) {
        Lwm2mPath p = path_of(o, i, r, ri);
        uint8_t *data = nullptr;
        uint32_t size = 0;
        if (zavel_lwm2m_get_custom(&p, &data, &size) != 0) return 500;
        int rc = reply(data, size, value, length);
        ovra_os_free(data);
        return rc;
    }
    int n = ri < 0 ? 0 : ri;
    if (n >= kValues) return 500;
    const zavel_lwm2m_generic_data &d = v.value[n].data;
    size_t size = d.size;
    if (v.key.type == ResourceTypeEnum_TypeString || v.key.type == ResourceTypeEnum_TypeObjectLink)
        size = d.bytes ? strnlen(reinterpret_cast<const char *>(d.bytes), d.size) : 0;
    return reply(d.bytes, size, value, length);
}

// The bytes to keep for a write of the type, in out (at least 8 bytes):
// their size, or -1 when the type refuses the value.
int encode(int type, const uint8_t *bytes, int size, uint8_t *out) {
    switch (type) {
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeObjectLink:
            return size_t(size) < kTextMax ? size : -1;
        case ResourceTypeEnum_TypeOpaque:
            return size_t(size) <= kOpaqueMax ? size : -1;
        case ResourceTypeEnum_TypeBoolean:
            return size == 1 ? 1 : -1;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t v;
            if (size != 4 && size != 8) {
                ZAVEL_LOG(2,
                          type == ResourceTypeEnum_TypeTime ? "Wrong Time byte size: %d"
                                                            : "Wrong integer byte size: %d",
                          size);
                return -1;
            }
            zavel_lwm2m_utils_generic_read_int(&v, bytes, size_t(size));
            memcpy(out, &v, 8);
            return 8;
        }
        case ResourceTypeEnum_TypeFloat: {
            double v;
            if (size == 4) {
                float f;
                memcpy(&f, bytes, 4);
                v = f;
            } else if (size == 8) {
                memcpy(&v, bytes, 8);
            } else {
                ZAVEL_LOG(2, "Wrong float byte size: %d", size);
                return -1;
            }
            memcpy(out, &v, 8);
            return 8;
        }
        default:
            return -1;
    }
}

int write_value(Values &v, int o, int i, int r, int ri, const uint8_t *bytes, int size, bool *changed) {
    if (size < 0 || (bytes == nullptr && size > 0)) return 500;
    if (v.key.persistent) {
        Lwm2mPath p = path_of(o, i, r, ri);
        if (zavel_lwm2m_set_custom(&p, bytes, uint32_t(size)) != 0) return 500;
        if (changed) *changed = true;
        return 204;
    }
    int n = ri < 0 ? 0 : ri;
    if (n >= kValues) return 500;
    uint8_t fixed[8];
    int kept = encode(v.key.type, bytes, size, fixed);
    if (kept < 0) return 500;
    const uint8_t *src = start_size(v.key.type) == 8 ? fixed : bytes;
    // An empty text keeps its one terminating byte.
    static const uint8_t kEmpty = 0;
    if (kept == 0 && start_size(v.key.type) == 1) {
        src = &kEmpty;
        kept = 1;
    }
    zavel_lwm2m_generic_data &d = v.value[n].data;
    bool same = d.size == uint32_t(kept) && memcmp(d.bytes, src, size_t(kept)) == 0;
    if (zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &d, src, size_t(kept), 0) != 0) return 500;
    if (changed && !same) *changed = true;
    return 204;
}

int execute(int o, int i, int r, int ri) {
    if (zavel_lwm2m_init_get_task_sm() == nullptr) return 500;
    auto *info = static_cast<uint32_t *>(ovra_os_malloc(5 * sizeof(uint32_t)));
    if (info == nullptr) return 500;
    const uint32_t record[5] = {2, uint32_t(o), uint32_t(i), uint32_t(r), uint32_t(ri < 0 ? 0 : ri)};
    memcpy(info, record, sizeof record);
    if (zavel_lwm2m_primitive_send(zavel_lwm2m_init_get_task_agent_id(nullptr), LWM2M_PRIM_INFO_IND, info) ==
        0)
        return 200;
    if (ovra_os_free(info) != 0) ZAVEL_LOG(2, "error freeing info msg pointer");
    return 500;
}

int handler(void *client, int operation, int o, int i, int r, int ri, void **value, int *length,
            bool *changed) {
    StaticClient *c = client_of(client);
    if (c == nullptr || zavel_lwm2m_static_is_dynamic_object(c, uint32_t(o)) != 0) return 500;
    switch (operation) {
        case LWM2M_H_CREATE:
            return make_instance(c, o, i);
        case LWM2M_H_DELETE:
            zavel_lwm2m_static_delete_instance(c, nullptr, uint32_t(o), uint32_t(i));
            return 202;
        case LWM2M_H_CREATE_RESOURCE:
            return 201;
        case LWM2M_H_DELETE_RESOURCE:
            return 202;
        case LWM2M_H_EXECUTE:
            return execute(o, i, r, ri);
        default:
            break;
    }
    if (value == nullptr || length == nullptr) return 500;
    zavel_lwm2m_static_lock lock;
    Values *v = values_of(c, o, i, r);
    if (v == nullptr) return 500;
    if (operation == LWM2M_H_READ) return read_value(*v, o, i, r, ri, value, length);
    if (operation == LWM2M_H_WRITE)
        return write_value(*v, o, i, r, ri, static_cast<const uint8_t *>(*value), *length, changed);
    return 500;
}

// The task's instance-creation functions take no object id: one
// trampoline per dynamic object id, claimed at its definition.
constexpr size_t kSlots = 64;
std::atomic<uint32_t> g_slot_object[kSlots];  // 0: free, else the object id + 1

template <size_t N>
void create_in_slot(StaticClient *client, int instance_id) {
    uint32_t o = g_slot_object[N].load();
    if (o != 0 && instance_id >= 0 && instance_id < 65535)
        zavel_dynamic_object_create_instance(client, uint16_t(o - 1), uint16_t(instance_id));
}

template <size_t... N>
constexpr std::array<Lwm2mObjectCreateFunction, kSlots> slot_functions(std::index_sequence<N...>) {
    return {create_in_slot<N>...};
}
constexpr std::array<Lwm2mObjectCreateFunction, kSlots> kSlotFunctions =
    slot_functions(std::make_index_sequence<kSlots>{});

Lwm2mObjectCreateFunction slot_for(uint16_t object_id) {
    uint32_t want = uint32_t(object_id) + 1;
    for (size_t k = 0; k < kSlots; ++k) {
        uint32_t seen = g_slot_object[k].load();
        if (seen == want) return kSlotFunctions[k];
        if (seen == 0 && g_slot_object[k].compare_exchange_strong(seen, want)) return kSlotFunctions[k];
        if (seen == want) return kSlotFunctions[k];  // another task claimed it for the same id
    }
    return nullptr;
}

bool is_dynamic(StaticClient *client, uint16_t object_id) {
    return zavel_lwm2m_static_is_dynamic_object(client, object_id) == 0;
}

// The limits every definition gets before it is made.
void limit(uint32_t *minimum, uint32_t *maximum, uint32_t top) {
    if (*minimum > 1) *minimum = 1;
    if (*maximum < *minimum) *maximum = *minimum;
    if (*maximum > top) *maximum = top;
}

enum class Defined { Made, Registered, Failed, Skipped };

Defined define_object(StaticClient *client, const zavel_dynamic_object_def *def) {
    if (client == nullptr || client->client == nullptr || def == nullptr || def->object_id == 0 ||
        def->object_id == 65535)
        return Defined::Failed;
    uint32_t minimum = def->minimum, maximum = def->maximum;
    limit(&minimum, &maximum, ZAVEL_DYNAMIC_MAX_INSTANCES);
    if (hidden(client, def->object_id)) return Defined::Skipped;
    // An object the core has already (its own, or one defined outside the
    // store) is never taken over.
    if (Definition_LookupObjectDefinition(Lwm2mCore_GetDefinitions(client->client->core), def->object_id) &&
        zavel_lwm2m_static_is_dynamic_object(client, def->object_id) != 0)
        return Defined::Registered;
    int claim =
        zavel_lwm2m_static_claim_object(client, def->object_id, maximum, ZAVEL_LWM2M_STATIC_KIND_DYNAMIC);
    if (claim < 0) return Defined::Failed;
    if (claim == 0) return Defined::Registered;
    char name[ZAVEL_DYNAMIC_NAME_SIZE];
    memcpy(name, def->name, sizeof name);
    name[sizeof name - 1] = 0;
    if (StaticClient_DefineObject(client, def->object_id, name, uint16_t(minimum), uint16_t(maximum)) != 0 ||
        StaticClient_SetObjectHandler(client, def->object_id, handler) != 0) {
        ZAVEL_LOG(2, "Not able to define object %d. HEAP ERR.", def->object_id);
        return Defined::Failed;
    }
    // Creates and deletes of the instances reach the handler too.
    if (ObjectDefinition *d =
            Definition_LookupObjectDefinition(Lwm2mCore_GetDefinitions(client->client->core), def->object_id))
        d->handlers = ObjectStoreHandlers{};
    Lwm2mObjectCreateFunction create = slot_for(def->object_id);
    if (create == nullptr)
        ZAVEL_LOG(2, "No instance creation for dynamic object %d", def->object_id);
    else
        zavel_lwm2m_init_add_task_item(0, reinterpret_cast<uintptr_t>(create), def->object_id);
    return Defined::Made;
}

int hook_define_object(StaticClient *client, uint16_t object, const char *name, uint16_t minimum,
                       uint16_t maximum) {
    zavel_dynamic_object_def def{object, {}, minimum, maximum};
    snprintf(def.name, sizeof def.name, "%s", name ? name : "");
    switch (define_object(client, &def)) {
        case Defined::Made:
            return 0;
        case Defined::Failed:
            return -1;
        default:
            return -3;
    }
}

int hook_define_resource(StaticClient *client, uint16_t object, uint16_t resource, uint16_t minimum,
                         uint16_t maximum, const char *name, int type, int mode) {
    zavel_dynamic_resource_def def{object, resource, uint32_t(type), 0, name, minimum, maximum, int8_t(mode)};
    return zavel_dynamic_object_define_resource(client, &def);
}

const Lwm2mDynamicObjectDefiner kDefiner{hook_define_object, hook_define_resource};

}  // namespace

int zavel_dynamic_object_define_object(StaticClient *client, const zavel_dynamic_object_def *def) {
    switch (define_object(client, def)) {
        case Defined::Made:
        case Defined::Registered:
            return 0;
        case Defined::Skipped:
            return -3;
        default:
            return -1;
    }
}

int zavel_dynamic_object_define_resource(StaticClient *client, const zavel_dynamic_resource_def *def) {
    if (client == nullptr || client->client == nullptr || def == nullptr || def->type < 1 || def->type > 8 ||
        !is_dynamic(client, def->object_id))
        return -1;
    uint32_t minimum = def->minimum, maximum = def->maximum;
    limit(&minimum, &maximum, ZAVEL_DYNAMIC_MAX_RESOURCE_INSTANCES);
    Lwm2mDefinitionRegistry *registry = Lwm2mCore_GetDefinitions(client->client->core);
    if (const ResourceDefinition *d =
            Definition_LookupResourceDefinition(registry, def->object_id, def->resource_id))
        return d->type == def->type ? 0 : -2;
    Key key{int16_t(def->resource_id),
            uint8_t(def->type),
            uint8_t(def->persistence == 1 || def->persistence == 2),
            uint16_t(maximum),
            {}};
    if (key.resource_id == -1) return -1;
    if (StaticClient_DefineObjectResource(client, def->object_id, def->resource_id,
                                          def->name ? def->name : "", int(def->type), uint16_t(minimum),
                                          uint16_t(maximum), def->operations) != 0)
        return -1;
    if (ResourceDefinition *d =
            Definition_LookupResourceDefinition(registry, def->object_id, def->resource_id)) {
        d->handlers = ResourceStoreHandlers{};
        d->handler = handler;
    }
    if (key.persistent) StaticClient_SetResourcePersistency(client, def->object_id, def->resource_id, 1);
    return zavel_lwm2m_static_get_resource_entry(client, def->object_id, &key, 1) ? 0 : -1;
}

int zavel_dynamic_object_create_instance(StaticClient *client, uint16_t object_id, uint16_t instance_id) {
    if (client == nullptr || client->client == nullptr || instance_id == 65535 ||
        !is_dynamic(client, object_id))
        return -2;
    if (zavel_lwm2m_static_get_instance(client, object_id, instance_id, nullptr, 0)) return -1;
    // The core's create reaches the handler, which makes the store's entry.
    if (StaticClient_CreateObjectInstance(client, object_id, instance_id) != 0) return -1;
    uint32_t agent = uint32_t(zavel_lwm2m_init_get_task_agent_id(nullptr));
    zavel_lwm2m_static_lock lock;
    zavel_lwm2m_static_object *object = zavel_lwm2m_static_get_object(client, object_id, 0, nullptr, 0);
    for (Lwm2mList *e = object ? object->resources.next : nullptr; object && e != &object->resources;
         e = e->next) {
        Key k = key_of(Lwm2mList_As<zavel_lwm2m_static_resource>(e));
        if (k.persistent)
            zavel_lwm2m_utils_whitelist_add_resource(client, agent, object_id, instance_id,
                                                     uint16_t(k.resource_id), 0, nullptr, nullptr, 0);
    }
    return 0;
}

const Lwm2mDynamicObjectDefiner *zavel_dynamic_object_definer(void) {
    return &kDefiner;
}
