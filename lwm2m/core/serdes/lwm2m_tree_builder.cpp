#include "lwm2m/core/serdes/lwm2m_tree_builder.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

namespace {

bool passes(const ResourceDefinition *def, int filter) {
    bool r = def->operations & Operations_R, w = def->operations & Operations_W;
    if ((filter == TreeBuilderFilter_Readable || filter == TreeBuilderFilter_ReadWrite) && !r) return false;
    if ((filter == TreeBuilderFilter_Writable || filter == TreeBuilderFilter_ReadWrite) && !w) return false;
    return true;
}

// A new node for resource r of object o and its definition, when the filter
// lets it pass; 0, else the code to answer.
int new_node(Lwm2mTreeNode **out, int type, int id, Lwm2mCoreContext *core, int o, int r, int filter,
             ResourceDefinition **def) {
    *out = Lwm2mTreeNode_New(type, id);
    if (*out == nullptr) return 500;
    *def = Definition_LookupResourceDefinition(core->definitions, o, r);
    if (*def == nullptr) {
        LWM2M_ERROR("ERROR: Failed to determine resource definition Object %d Resource %d\n", o, r);
        return 404;
    }
    if (!passes(*def, filter)) return 405;
    return 0;
}

int add_built(Lwm2mTreeNode *parent, Lwm2mTreeNode *child, int rc) {
    if (rc == 200) {
        Lwm2mTreeNode_AddChild(parent, child);
    } else {
        Lwm2mTreeNode_Delete(child);
    }
    return rc;
}

}  // namespace

int Lwm2mTreeBuilder_BuildResourceInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int o, int i, int r,
                                           int ri, int filter) {
    ResourceDefinition *def = nullptr;
    if (int rc = new_node(out, Lwm2mTreeNodeType_ResourceInstance, ri, core, o, r, filter, &def)) return rc;
    const void *value = nullptr;
    int length = 0;
    if (Lwm2mCore_ReadResourceValue(core, o, i, r, ri, &value, &length) < 0) {
        LWM2M_ERROR("ERROR: Failed to retrieve resource instance from object store %d/%d/%d-%d", o, i, r, ri);
        return 404;
    }
    if (length < 0 || length > 0xFFFF ||
        Lwm2mTreeNode_SetValue(*out, static_cast<const uint8_t *>(value), uint16_t(length)) != 0) {
        LWM2M_ERROR("ERROR: Failed to set value for resource instance node\n");
        return 400;
    }
    return 200;
}

int Lwm2mTreeBuilder_BuildResource(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o, int i,
                                   int r, int filter) {
    ResourceDefinition *def = nullptr;
    if (int rc = new_node(out, Lwm2mTreeNodeType_Resource, r, core, o, r, filter, &def)) return rc;
    Lwm2mTreeNode_SetDefinition(*out, def);
    if (origin == 1 && !(def->operations & Operations_R)) {
        LWM2M_ERROR("ERROR: Request origin is server and resource operation is %d\n", def->operations);
        return 405;
    }
    auto build = [&](int ri) {
        Lwm2mTreeNode *child = nullptr;
        int rc = Lwm2mTreeBuilder_BuildResourceInstance(&child, core, o, i, r, ri, filter);
        if (rc != 200)
            LWM2M_ERROR("ERROR: Failed to create resource instance node: /%d/%d/%d/%d\n", o, i, r, ri);
        return add_built(*out, child, rc);
    };
    if (!Definition_IsMultiValued(def)) return build(0);
    Lwm2mObjectTreeCursor c{o, i, r, -1};
    for (int ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &c); ri >= 0;
         ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &c)) {
        int rc = build(ri);
        if (rc != 200) return rc;
    }
    return 200;
}

namespace {

int build_instance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o, int i, int filter,
                   bool partial) {
    *out = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ObjectInstance, i);
    if (*out == nullptr) return 500;
    Lwm2mObjectTreeCursor c{o, i, -1, -1};
    for (int r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c); r >= 0;
         r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c)) {
        ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
        if (def == nullptr) {
            LWM2M_ERROR("ERROR: Failed to determine resource definition Object %d Resource %d\n", o, r);
            return 404;
        }
        if (def->operations & Operations_E) continue;
        if (!passes(def, filter)) continue;
        if (filter == TreeBuilderFilter_All && origin != 0 && def->operations == Operations_W) continue;
        Lwm2mTreeNode *child = nullptr;
        int rc = Lwm2mTreeBuilder_BuildResource(&child, core, origin, o, i, r, filter);
        if (rc != 200) LWM2M_ERROR("ERROR: Failed to create resource node: /%d/%d/%d\n", o, i, r);
        // A resource that cannot be read now (its handler failed, or it is
        // not readable) is left out of a partial tree, so that one failing
        // value does not cost the reader all the others; anything else is a
        // real failure.
        if (add_built(*out, child, rc) != 200 && !(partial && (rc == 404 || rc == 405))) return rc;
    }
    return Lwm2mTreeNode_HasChildren(*out) ? 200 : 404;
}

}  // namespace

int Lwm2mTreeBuilder_BuildObjectInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o,
                                         int i, int filter) {
    return build_instance(out, core, origin, o, i, filter, true);
}

int Lwm2mTreeBuilder_BuildWholeObjectInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o,
                                              int i, int filter) {
    return build_instance(out, core, origin, o, i, filter, false);
}

int Lwm2mTreeBuilder_BuildObject(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o, int filter) {
    *out = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Object, o);
    if (*out == nullptr) return 500;
    ObjectDefinition *def = Definition_LookupObjectDefinition(core->definitions, o);
    if (Lwm2mTreeNode_SetDefinition(*out, def) != 0) {
        LWM2M_ERROR("ERROR: Failed to set definition Object %d\n", o);
        return 500;
    }
    Lwm2mObjectTreeCursor c{o, -1, -1, -1};
    for (int i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c); i >= 0;
         i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c)) {
        Lwm2mTreeNode *child = nullptr;
        int rc = Lwm2mTreeBuilder_BuildObjectInstance(&child, core, origin, o, i, filter);
        if (rc != 200) LWM2M_ERROR("ERROR: Failed to create object instance node: /%d/%d\n", o, i);
        if (add_built(*out, child, rc) != 200) return rc;
    }
    return Lwm2mTreeNode_HasChildren(*out) ? 200 : 404;
}

int Lwm2mTreeBuilder_Build(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, const int *oir,
                           int length, int filter) {
    if (out == nullptr) {
        LWM2M_ERROR("dest is NULL\n");
        return 400;
    }
    *out = nullptr;
    if (core == nullptr || oir == nullptr || length < 1 || length > 3) {
        LWM2M_ERROR("Invalid OIR, length %d\n", length);
        return 400;
    }
    switch (length) {
        case 1:
            return Lwm2mTreeBuilder_BuildObject(out, core, origin, oir[0], filter);
        case 2:
            return Lwm2mTreeBuilder_BuildObjectInstance(out, core, origin, oir[0], oir[1], filter);
        default:
            return Lwm2mTreeBuilder_BuildResource(out, core, origin, oir[0], oir[1], oir[2], filter);
    }
}

int Lwm2mTreeBuilder_BuildAll(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, const int *oir,
                              int length) {
    return Lwm2mTreeBuilder_Build(out, core, origin, oir, length, TreeBuilderFilter_All);
}
