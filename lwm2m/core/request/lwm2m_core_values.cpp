#include "lwm2m/core/request/lwm2m_core_values.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_access_hooks.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {
thread_local int t_writer = Lwm2mRequester_Local;

int finish(int code) {
    Lwm2mCore_SetLastResult(code);
    return code;
}
}  // namespace

int Lwm2mCore_AddObjectInstance(Lwm2mCoreContext *core, int o, int i) {
    if (core == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        finish(500);
        return -1;
    }
    if (i < 0 || i > 65534) {
        LWM2M_ERROR("Create object instance /%d/%d failed. Invalid Instance ID", o, i);
        finish(500);
        return -1;
    }
    if (Lwm2mObjectTree_Exists(&core->object_tree, o, i, -1, -1)) {
        finish(201);
        return i;
    }
    ObjectDefinition *def = Definition_LookupObjectDefinition(core->definitions, o);
    if (def == nullptr) {
        LWM2M_ERROR("No definition for object ID %d", o);
        finish(404);
        return -1;
    }
    if (def->handlers.CreateInstance != nullptr) {
        int id = def->handlers.CreateInstance(core, o, i);
        if (id < 0) {
            LWM2M_ERROR("Could not create Object /%d/%d", o, i);
            finish(500);
            return -1;
        }
        i = id;
    } else if (def->handler != nullptr) {
        int rc = def->handler(core->client, 0, o, i, -1, -1, nullptr, nullptr, nullptr);
        if (rc != 201) {
            LWM2M_ERROR("Create object /%d/%d failed, handler returned %d (expected %d)", o, i, rc, 201);
            finish(rc == 201 ? 500 : (rc >= 400 ? rc : 500));
            return -1;
        }
    } else {
        LWM2M_ERROR("No hander defined for Object ID %d", o);
        finish(404);
        return -1;
    }
    Lwm2mObjectTree_AddInstance(&core->object_tree, o, i);
    const Lwm2mClientLinks *links = lwm2m_client_links();
    links->observers_mark_changed(core, o, i, -1);
    links->request_update(core, 0);
    int code = 201;
    for (Lwm2mList *p = def->resources.next; p != &def->resources; p = p->next) {
        ResourceDefinition *r = Lwm2mList_As<ResourceDefinition>(p);
        if (r->minimum_instances == 0) continue;
        if (Lwm2mCore_CreateOptionalResource(core, o, i, r->resource_id) != 0) {
            LWM2M_ERROR("Failed to create optional resource for object %d instance %d resource %d\n", o, i,
                        r->resource_id);
            code = 500;
        }
    }
    finish(code);
    return code == 201 ? i : -1;
}

int Lwm2mCore_CreateOptionalResource(Lwm2mCoreContext *core, int o, int i, int r) {
    ResourceDefinition *def = core ? Definition_LookupResourceDefinition(core->definitions, o, r) : nullptr;
    if (def == nullptr) {
        LWM2M_ERROR("No resource definition for object ID %d resource ID %d\n", o, r);
        finish(404);
        return -1;
    }
    if (Lwm2mObjectTree_Exists(&core->object_tree, o, i, r, -1)) {
        LWM2M_ERROR("Resource already exists %d/%d/%d\n", o, i, r);
        finish(405);
        return -1;
    }
    if (!Lwm2mObjectTree_Exists(&core->object_tree, o, i, -1, -1)) {
        LWM2M_ERROR("Object instance %d/%d does not exist for resource %d \n", o, i, r);
        finish(405);
        return -1;
    }
    // The resource node goes in first: default values written below land in it.
    if (Lwm2mObjectTree_AddResource(&core->object_tree, o, i, r) != 0) {
        finish(999);
        return -1;
    }
    bool ok;
    if (def->handlers.CreateOptionalResource != nullptr) {
        ok = def->handlers.CreateOptionalResource(core, o, i, r) == 0;
    } else if (def->handler != nullptr) {
        int rc = def->handler(core->client, 5, o, i, r, -1, nullptr, nullptr, nullptr);
        ok = rc == 201;
        if (!ok)
            LWM2M_ERROR("Create resource %d/%d/%d failed, handler returned %d (expected %d)\n", o, i, r, rc,
                        201);
    } else {
        LWM2M_ERROR("Resource definition for object ID %d resource ID %d does not have a handler\n", o, r);
        ok = false;
    }
    if (!ok) {
        Lwm2mObjectTree_Delete(&core->object_tree, o, i, r, -1);
        finish(500);
        return -1;
    }
    // Instances up to the minimum (at least one): a maximum of 65535 would
    // otherwise fill the tree with ids nobody wrote.
    if (def->minimum_instances > 0 && def->handlers.CreateOptionalResource == nullptr)
        for (int ri = 0; ri < def->minimum_instances; ri++)
            Lwm2mObjectTree_AddResourceInstance(&core->object_tree, o, i, r, ri);
    if (def->type != ResourceTypeEnum_TypeNone) lwm2m_client_links()->observers_mark_changed(core, o, i, r);
    finish(201);
    return 0;
}

int Lwm2mCore_CreateOptionalResourceInstance(Lwm2mCoreContext *core, int o, int i, int r, int ri) {
    if (core == nullptr) {
        LWM2M_ERROR("Context is NULL, invalid argument");
        return -1;
    }
    if (Lwm2mObjectTree_AddResourceInstance(&core->object_tree, o, i, r, ri) != 0) {
        LWM2M_ERROR("Failed to create optional resource instance %d/%d/%d/%d", o, i, r, ri);
        return -1;
    }
    return 0;
}

int Lwm2mCore_WriteResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value,
                                 int length) {
    if (o < 0 || o >= 65536 || i < 0 || i >= 65535 || r < 0 || r >= 65536 || ri < 0 || ri >= 65536) {
        LWM2M_ERROR("Invalid Uri /%d/%d/%d/%d", o, i, r, ri);
        finish(500);
        return -1;
    }
    if (core == nullptr) {
        LWM2M_ERROR("NULL context for object ID %d resource ID %d", o, r);
        finish(404);
        return -1;
    }
    ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
    if (def == nullptr) {
        LWM2M_ERROR("No resource definition for object ID %d resource ID %d", o, r);
        finish(404);
        return -1;
    }
    bool changed = false;
    if (def->handlers.Write != nullptr) {
        if (def->handlers.Write(core, o, i, r, ri, value, length, &changed) < 0) {
            finish(500);
            return -1;
        }
    } else if (def->handler != nullptr) {
        void *v = const_cast<uint8_t *>(value);
        int len = length;
        int rc = def->handler(core->client, 3, o, i, r, ri, &v, &len, &changed);
        if (rc != 204) {
            LWM2M_ERROR("Write on %d/%d/%d failed, handler returned %d (expected %d)", o, i, r, rc, 204);
            finish(rc >= 400 ? rc : 500);
            return -1;
        }
    } else {
        finish(404);
        return -1;
    }
    Lwm2mObjectTree_AddResourceInstance(&core->object_tree, o, i, r, ri);
    if (changed) lwm2m_client_links()->observers_mark_changed(core, o, i, r);
    if (auto *written = lwm2m_access_hooks()->resource_written)
        written(uint16_t(o), uint16_t(i), uint16_t(r), uint16_t(ri));
    finish(204);
    return 0;
}

int Lwm2mCore_ReadResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value,
                                int *length) {
    if (core == nullptr) {
        LWM2M_ERROR("NULL context for object ID %d resource ID %d", o, r);
        return -1;
    }
    ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
    if (def == nullptr || value == nullptr || length == nullptr) return -1;
    if (def->handlers.Read != nullptr) return def->handlers.Read(core, o, i, r, ri, value, length);
    if (def->handler == nullptr) return -1;
    void *v = nullptr;
    int len = 0;
    int rc = def->handler(core->client, 2, o, i, r, ri, &v, &len, nullptr);
    if (rc != 205) {
        LWM2M_ERROR("Read on %d/%d/%d failed, handler returned %d (expected %d)\n", o, i, r, rc, 205);
        return -1;
    }
    *value = v;
    *length = len;
    return len;
}

int Lwm2mCore_ExecuteResource(Lwm2mCoreContext *core, int o, int i, int r, const uint8_t *argument,
                              int length) {
    ResourceDefinition *def = core ? Definition_LookupResourceDefinition(core->definitions, o, r) : nullptr;
    if (def == nullptr) return -1;
    if (def->handlers.Execute != nullptr) return def->handlers.Execute(core, o, i, r, argument, length);
    if (def->handler == nullptr) return -1;
    void *v = const_cast<uint8_t *>(argument);
    int len = length;
    int rc = def->handler(core->client, 4, o, i, r, 0, &v, &len, nullptr);
    if (rc != 200) {
        LWM2M_ERROR("Execute on %d/%d/%d failed, handler returned %d (expected %d)\n", o, i, r, rc, 200);
        return -1;
    }
    return 1;
}

int Lwm2mCore_GetNextFreeInstanceID(Lwm2mCoreContext *core, int o, int start) {
    if (core == nullptr || o == -1) {
        LWM2M_ERROR("Invalid parameter(s): context %p, ObjectID %d", static_cast<void *>(core), o);
        return -1;
    }
    if (start >= 65535) {
        LWM2M_ERROR("Invalid StartObjectInstanceID %d", start);
        return -1;
    }
    for (int id = start < 0 ? 0 : start; id < 65536; id++)
        if (!Lwm2mObjectTree_Exists(&core->object_tree, o, id, -1, -1)) return id;
    LWM2M_ERROR("Invalid result %d", -1);
    return -1;
}

int Lwm2mCore_CurrentWriter(void) {
    return t_writer;
}

Lwm2mCore_WriterScope::Lwm2mCore_WriterScope(int requester) : previous_(t_writer) {
    t_writer = requester;
}

Lwm2mCore_WriterScope::~Lwm2mCore_WriterScope() {
    t_writer = previous_;
}
