// Writes of value trees into the object tree: the checks a server's tree
// passes first, creating what is missing, and the restore of the previous
// values when a replace fails.
#include "lwm2m/core/request/lwm2m_request.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "lwm2m/core/serdes/lwm2m_tree_builder.h"
#include "ovra/ovra_os.h"

namespace {

// A missing argument is logged; the callers refuse it with 500.
bool given(const void *p, const char *what) {
    if (p == nullptr) LWM2M_ERROR("Error: %s input argument is NULL", what);
    return p != nullptr;
}

}  // namespace

int Lwm2mCore_CheckResourceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *node, int o, int i,
                                bool create) {
    if (!given(core, "context") || !given(node, "resource node")) return 500;
    int r = node->id;
    if (requester == Lwm2mRequester_Server && o == 0) {
        LWM2M_ERROR("Permissions do not allow writing to %d/%d/%d\n", o, i, r);
        return 401;
    }
    ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
    if (def == nullptr) {
        LWM2M_ERROR("Resource definition not found for object ID %d, resource ID %d\n", o, r);
        return 404;
    }
    bool exists = Lwm2mCore_Exists(core, o, i, r, -1);
    if (node->create && exists) {
        LWM2M_ERROR("Cannot create resource /%d/%d/%d: resource already exists\n", o, i, r);
        return 400;
    }
    if (requester == Lwm2mRequester_Server && !(def->operations & Operations_W) && !create) {
        LWM2M_ERROR("Permissions do not allow writing to %d/%d/%d\n", o, i, r);
        return 405;
    }
    int count = 0;
    for (Lwm2mTreeNode *ri = Lwm2mTreeNode_GetFirstChild(node); ri;
         ri = Lwm2mTreeNode_GetNextChild(node, ri)) {
        if (ri->id != 0 && !Definition_IsMultiValued(def)) {
            LWM2M_ERROR("Permissions do not allow for creation of multiple instances of %d/%d/%d/%d\n", o, i,
                        r, ri->id);
            return 405;
        }
        if (node->replace || !Lwm2mCore_Exists(core, o, i, r, ri->id)) count++;
    }
    if (!node->replace) count += Lwm2mCore_GetNumResourceInstances(core, o, i, r);
    if (count > def->maximum_instances) {
        LWM2M_ERROR("Too many resource instances for resource %d/%d/%d\n", o, i, r);
        return 405;
    }
    if (count < def->minimum_instances) {
        LWM2M_ERROR("Not enough resource instances for resource %d/%d/%d\n", o, i, r);
        return 405;
    }
    return 200;
}

int Lwm2mCore_CheckInstanceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *node, int o,
                                bool create) {
    ObjectDefinition *def = Definition_LookupObjectDefinition(core->definitions, o);
    if (def == nullptr) {
        LWM2M_ERROR("definition not found\n");
        return 404;
    }
    int i = node->id;
    if (requester == Lwm2mRequester_Server && o == 1 && (create || node->create)) {
        LWM2M_ERROR("Permissions do not allow creating /%d/%d", o, i);
        return 401;
    }
    bool creating = create || node->create;
    bool exists = i >= 0 && Lwm2mCore_Exists(core, o, i, -1, -1);
    if (creating && exists && node->create) {
        LWM2M_ERROR("Cannot create object instance /%d/%d: Already exists\n", o, i);
        return 400;
    }
    if (!Definition_IsMultiInstance(def) && i != 0 && !creating) {
        LWM2M_ERROR("Permissions do not allow for creation of multiple instances of %d\n", o);
        return 405;
    }
    if (creating && !exists && Lwm2mCore_GetObjectNumInstances(core, o) + 1 > def->maximum_instances) {
        LWM2M_ERROR(
            "Cannot create object instance: object %d already contains a maximum number of instances\n", o);
        return 405;
    }
    for (Lwm2mTreeNode *r = Lwm2mTreeNode_GetFirstChild(node); r; r = Lwm2mTreeNode_GetNextChild(node, r)) {
        int rc = Lwm2mCore_CheckResourceTree(core, requester, r, o, i, creating && !exists);
        if (rc != 200) return rc;
    }
    return 200;
}

namespace {

// Drops resource instances that the new resource tree does not name.
void prune_resource_instances(Lwm2mCoreContext *core, Lwm2mTreeNode *resource, int o, int i) {
    ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, resource->id);
    if (def == nullptr || !Definition_IsMultiValued(def)) return;
    Lwm2mObjectTreeCursor c{o, i, resource->id, -1};
    for (int ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &c); ri >= 0;
         ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &c)) {
        if (Lwm2mTreeNode_FindChild(resource, uint16_t(ri)) == nullptr) {
            Lwm2mCore_DeletePath(core, Lwm2mRequester_Server, o, i, resource->id, ri, 1);
            c.resource_instance = ri;  // the walk goes on after the deleted id
        }
    }
}

// Adds what a replacing write of an instance must have: mandatory resources
// take their defaults; optional ones the tree lacks are deleted.
int complete_instance_tree(Lwm2mCoreContext *core, Lwm2mTreeNode *instance, int o, int i) {
    ObjectDefinition *def = Definition_LookupObjectDefinition(core->definitions, o);
    if (def == nullptr) return 200;
    for (Lwm2mList *p = def->resources.next; p != &def->resources; p = p->next) {
        ResourceDefinition *r = Lwm2mList_As<ResourceDefinition>(p);
        if (r->operations & Operations_E) continue;
        if (Lwm2mTreeNode_FindChild(instance, uint16_t(r->resource_id)) != nullptr) continue;
        if (r->minimum_instances == 0) {
            if (Lwm2mCore_Exists(core, o, i, r->resource_id, -1))
                Lwm2mCore_DeletePath(core, Lwm2mRequester_Server, o, i, r->resource_id, -1, 1);
            continue;
        }
        Lwm2mTreeNode *node = r->default_value
                                  ? Lwm2mTreeNode_CopyDeep(r->default_value)
                                  : Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, r->resource_id);
        if (node == nullptr) return 500;
        node->kind = Lwm2mTreeNodeType_Resource;
        node->id = r->resource_id;
        node->definition = r;
        if (r->default_value == nullptr && !Definition_IsMultiValued(r)) {
            uint8_t *value = nullptr;
            int length = 0;
            Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0);
            if (ri == nullptr || Definition_GetSensibleDefault(r->type, &value, &length) != 0 ||
                Lwm2mTreeNode_SetValue(ri, value, uint16_t(length)) != 0) {
                ovra_os_free(value);
                Lwm2mTreeNode_Delete(ri);
                Lwm2mTreeNode_Delete(node);
                return 500;
            }
            ovra_os_free(value);
            Lwm2mTreeNode_AddChild(node, ri);
        }
        Lwm2mTreeNode_AddChild(instance, node);
    }
    return 200;
}

int write_resource(Lwm2mCoreContext *core, Lwm2mTreeNode *node, int o, int i, bool replace) {
    int r = node->id;
    if (Definition_LookupResourceDefinition(core->definitions, o, r) == nullptr) {
        LWM2M_ERROR("Unknown resource /%d/%d/%d", o, i, r);
        return 400;
    }
    if (!Lwm2mCore_Exists(core, o, i, r, -1)) {
        if (Lwm2mCore_CreateOptionalResource(core, o, i, r) != 0) {
            LWM2M_ERROR("Failed to create optional resource: /%d/%d/%d", o, i, r);
            return 400;
        }
    } else if (replace || node->replace) {
        prune_resource_instances(core, node, o, i);
    }
    for (Lwm2mTreeNode *ri = Lwm2mTreeNode_GetFirstChild(node); ri;
         ri = Lwm2mTreeNode_GetNextChild(node, ri)) {
        if (Lwm2mCore_WriteResourceValue(core, o, i, r, ri->id, ri->value, ri->length) != 0) {
            LWM2M_ERROR("Failed to set resource /%d/%d/%d-%d value", o, i, r, ri->id);
            return 400;
        }
    }
    return 204;
}

int write_instance(Lwm2mCoreContext *core, Lwm2mTreeNode *node, int o, bool create, bool replace,
                   int *new_id) {
    if (o < 0 || o >= 65535) {
        LWM2M_ERROR("Invalid objectID");
        return 400;
    }
    if (Definition_LookupObjectDefinition(core->definitions, o) == nullptr) {
        LWM2M_ERROR("Unknown object /%d", o);
        return 400;
    }
    int i = node->id;
    int code = 204;
    if ((create && (i < 0 || !Lwm2mCore_Exists(core, o, i, -1, -1))) || node->create) {
        if (i < 0) i = Lwm2mCore_GetNextFreeInstanceID(core, o, -1);
        if (Lwm2mCore_AddObjectInstance(core, o, i) < 0) {
            LWM2M_ERROR("Failed to create object instance for objectID %hu\n", uint16_t(o));
            return 400;
        }
        code = 201;
    } else if (!Lwm2mCore_Exists(core, o, i, -1, -1)) {
        LWM2M_ERROR("Object instance ID %d not found", i);
        return 400;
    }
    *new_id = i;
    if (replace && complete_instance_tree(core, node, o, i) != 200) return 500;
    for (Lwm2mTreeNode *r = Lwm2mTreeNode_GetFirstChild(node); r; r = Lwm2mTreeNode_GetNextChild(node, r)) {
        int rc = write_resource(core, r, o, i, replace);
        if (rc != 204) return rc;
    }
    int stored = Lwm2mCore_SaveObjectInstance(core, o, i);
    if (stored != 0 && stored != -3) return 500;
    return code;
}

// The current values of a path, for a replacing write to fall back on.
Lwm2mTreeNode *backup(Lwm2mCoreContext *core, int o, int i, int r) {
    Lwm2mTreeNode *tree = nullptr;
    // Every value, or no backup: restoring a partial copy would delete what it lacks.
    int rc = r < 0 ? Lwm2mTreeBuilder_BuildWholeObjectInstance(&tree, core, 0, o, i, TreeBuilderFilter_All)
                   : Lwm2mTreeBuilder_BuildResource(&tree, core, 0, o, i, r, TreeBuilderFilter_All);
    // An instance without readable resources still backs up as empty.
    if (rc != 200 && !(rc == 404 && r < 0 && tree != nullptr)) {
        Lwm2mTreeNode_Delete(tree);
        return nullptr;
    }
    return tree;
}

}  // namespace

int Lwm2mCore_WriteResourceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *resource, int o, int i,
                                bool replace) {
    if (core == nullptr || resource == nullptr) return 500;
    Lwm2mCore_WriterScope writer(requester);
    if (!replace) return write_resource(core, resource, o, i, false);
    Lwm2mTreeNode *saved = backup(core, o, i, resource->id);
    int rc = write_resource(core, resource, o, i, true);
    if (rc != 204) {
        if (saved == nullptr)
            LWM2M_ERROR("Write on resource /%d/%d/%d failed and could not backup the previous values", o, i,
                        resource->id);
        else if (write_resource(core, saved, o, i, true) != 204)
            LWM2M_ERROR("Write on resource /%d/%d/%d failed and could not restore the previous values", o, i,
                        resource->id);
    }
    Lwm2mTreeNode_Delete(saved);
    return rc;
}

int Lwm2mCore_WriteInstanceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *instance, int o,
                                bool create, bool replace, int *new_instance_id) {
    if (!given(core, "context") || !given(instance, "instance node") ||
        !given(new_instance_id, "new instance id"))
        return 500;
    Lwm2mCore_WriterScope writer(requester);
    bool existed = instance->id >= 0 && Lwm2mCore_Exists(core, o, instance->id, -1, -1);
    Lwm2mTreeNode *saved = replace && existed ? backup(core, o, instance->id, -1) : nullptr;
    int rc = write_instance(core, instance, o, create, replace, new_instance_id);
    if (replace && existed && rc != 204 && rc != 201) {
        int ignored;
        if (saved == nullptr)
            LWM2M_ERROR("Write on object instance /%d/%d failed and could not backup the previous values", o,
                        instance->id);
        else if (write_instance(core, saved, o, false, true, &ignored) != 204)
            LWM2M_ERROR("Write on object instance /%d/%d failed and could not restore the previous values", o,
                        instance->id);
    }
    Lwm2mTreeNode_Delete(saved);
    return rc;
}
