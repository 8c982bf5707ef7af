/*
 * Stores resource values in a four-level tree of circular lists: objects, their instances, their
 * resources, and values kept in ascending order of resource instance id. Parents come first: an
 * instance must exist before a resource can be created in it, and a resource before a value can be
 * set. The tree functions take -1 as an id for "none given" and report many outcomes through the
 * core's last result as well as their return value. The handlers at the end apply these functions
 * to a core's own store, using its definitions for instance limits and default values.
 */
#include "lwm2m/core/model/lwm2m_object_store.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "ovra/ovra_os.h"

namespace {

// The link must stay the first member, because Lwm2mList_As casts a list pointer straight to the
// record. One layout serves three levels, so a node's level is known only from the list it hangs
// in.
struct StoreNode {  // object, instance or resource
    Lwm2mList link;
    Lwm2mList children;
    int32_t id;
};

// The node owns value, a heap block one byte longer than size; the link comes first for the same
// cast.
struct ValueNode {  // resource instance
    Lwm2mList link;
    uint8_t *value;
    int32_t size;
    int32_t id;
};

// Linear search by id. Accepting a null head lets callers pass on a missing store and simply get
// "not found".
StoreNode *find(Lwm2mList *head, int id) {
    if (head == nullptr) return nullptr;
    for (Lwm2mList *p = head->next; p != head; p = p->next)
        if (Lwm2mList_As<StoreNode>(p)->id == id) return Lwm2mList_As<StoreNode>(p);
    return nullptr;
}

// Separate from find because ValueNode keeps its id at a different offset; casting a value to
// StoreNode would read the wrong field.
ValueNode *find_value(StoreNode *resource, int id) {
    for (Lwm2mList *p = resource->children.next; p != &resource->children; p = p->next)
        if (Lwm2mList_As<ValueNode>(p)->id == id) return Lwm2mList_As<ValueNode>(p);
    return nullptr;
}

// Appends a childless node, so siblings stay in creation order, not id order. When allocation
// fails, the list is left as it was.
StoreNode *new_node(Lwm2mList *head, int id) {
    auto *n = static_cast<StoreNode *>(ovra_os_malloc(sizeof(StoreNode)));
    if (n == nullptr) return nullptr;
    Lwm2mList_Init(&n->link);
    Lwm2mList_Init(&n->children);
    n->id = id;
    Lwm2mList_Append(head, &n->link);
    return n;
}

// Unlinking has to come first, since it reads the node's links to join its neighbours.
void free_value(ValueNode *v) {
    Lwm2mList_Remove(&v->link);
    ovra_os_free(v->value);
    ovra_os_free(v);
}

// Frees the children of a node `depth` levels above the values (0: the node
// is a resource).
void clear_children(StoreNode *n, int depth) {
    // Always takes the current first child, so freeing it cannot break the walk. Starting at depth
    // 2 for an object, recursion reaches instances at 1 and resources at 0, where the children are
    // ValueNodes and need the other cast.
    while (!Lwm2mList_IsEmpty(&n->children)) {
        Lwm2mList *p = n->children.next;
        if (depth == 0) {
            free_value(Lwm2mList_As<ValueNode>(p));
        } else {
            StoreNode *c = Lwm2mList_As<StoreNode>(p);
            clear_children(c, depth - 1);
            Lwm2mList_Remove(&c->link);
            ovra_os_free(c);
        }
    }
}

// Walks object, instance, resource and stops at the first missing level. Value reads pass log as
// false and stay quiet about a miss; value writes pass true.
StoreNode *lookup_resource(Lwm2mObjectStore *store, int o, int i, int r, bool log) {
    StoreNode *obj = find(store ? &store->objects : nullptr, o);
    if (obj == nullptr) {
        if (log) LWM2M_ERROR("Failed to lookup object %d\n", o);
        return nullptr;
    }
    StoreNode *inst = find(&obj->children, i);
    if (inst == nullptr) {
        if (log) LWM2M_ERROR("Failed to lookup object %d instance %d\n", o, i);
        return nullptr;
    }
    StoreNode *res = find(&inst->children, r);
    if (res == nullptr && log) LWM2M_ERROR("Failed to lookup object %d instance %d resource %d\n", o, i, r);
    return res;
}

// One buffer per thread, so path texts built on different threads do not overwrite each other.
thread_local char _path_text[64];

}  // namespace

Lwm2mObjectStore *ObjectStore_Create(void) {
    auto *store = static_cast<Lwm2mObjectStore *>(ovra_os_malloc(sizeof(Lwm2mObjectStore)));
    if (store == nullptr) {
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return nullptr;
    }
    Lwm2mList_Init(&store->objects);
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return store;
}

// Frees from the leaves upward, then the store itself; value pointers handed out by reads are
// dangling afterwards.
void ObjectStore_Destroy(Lwm2mObjectStore *store) {
    if (store == nullptr) return;
    while (!Lwm2mList_IsEmpty(&store->objects)) {
        StoreNode *obj = Lwm2mList_As<StoreNode>(store->objects.next);
        clear_children(obj, 2);
        Lwm2mList_Remove(&obj->link);
        ovra_os_free(obj);
    }
    ovra_os_free(store);
}

// Returns the instance id, which matters when the caller passed -1 and the id was chosen here. The
// object node is created on first use and remains even if the instance is then refused.
int ObjectStore_CreateObjectInstance(Lwm2mObjectStore *store, int o, int i, int maximum_instances) {
    if (store == nullptr) return -1;
    StoreNode *obj = find(&store->objects, o);
    if (obj == nullptr) obj = new_node(&store->objects, o);
    if (obj == nullptr) {
        LWM2M_ERROR("Failed to create object\n");
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return -1;
    }
    // Counts the instance about to be added: with a maximum of 1 and one present, 2 > 1 refuses.
    // This precedes the duplicate check, so a full object reports the limit even for an id it
    // already holds.
    if (Lwm2mList_Count(&obj->children) + 1 > maximum_instances) {
        LWM2M_ERROR(
            "Cannot create object instance: object %d already contains a maximum number of instances\n", o);
        Lwm2mCore_SetLastResult(Lwm2mResult_MethodNotAllowed);
        return -1;
    }
    // Picks the lowest free id: with 0, 1 and 3 in use, the new instance gets 2.
    if (i == -1) {
        i = 0;
        while (find(&obj->children, i) != nullptr) i++;
    } else if (find(&obj->children, i) != nullptr) {
        LWM2M_ERROR("Object instance already exists %d\n", o);
        Lwm2mCore_SetLastResult(Lwm2mResult_MethodNotAllowed);
        return -1;
    }
    if (new_node(&obj->children, i) == nullptr) {
        LWM2M_ERROR("Failed to create object instance\n");
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return -1;
    }
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return i;
}

int ObjectStore_CreateResource(Lwm2mObjectStore *store, int o, int i, int r) {
    StoreNode *obj = find(store ? &store->objects : nullptr, o);
    StoreNode *inst = obj ? find(&obj->children, i) : nullptr;
    if (inst == nullptr) {
        LWM2M_ERROR("Failed to lookup object instance\n");
        Lwm2mCore_SetLastResult(Lwm2mResult_NotFound);
        return -1;
    }
    // Creating a resource that already exists succeeds and leaves its values alone.
    if (find(&inst->children, r) == nullptr && new_node(&inst->children, r) == nullptr) {
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return -1;
    }
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return r;
}

// The first -1 among i, r and ri sets how much is deleted, and the ids after it are ignored.
// Returns -1 when a named node is missing.
int ObjectStore_Delete(Lwm2mObjectStore *store, int o, int i, int r, int ri) {
    if (store == nullptr || o == -1) return -1;
    StoreNode *obj = find(&store->objects, o);
    if (obj == nullptr) return -1;
    // Only the instances go; the object node stays, so ObjectStore_Exists still finds the object
    // while its instance count is 0.
    if (i == -1) {
        clear_children(obj, 2);
        return 0;
    }
    StoreNode *inst = find(&obj->children, i);
    if (inst == nullptr) return -1;
    if (r == -1) {
        clear_children(inst, 1);
        Lwm2mList_Remove(&inst->link);
        ovra_os_free(inst);
        return 0;
    }
    StoreNode *res = find(&inst->children, r);
    if (res == nullptr) return -1;
    if (ri == -1) {
        clear_children(res, 0);
        Lwm2mList_Remove(&res->link);
        ovra_os_free(res);
        return 0;
    }
    ValueNode *v = find_value(res, ri);
    if (v == nullptr) return -1;
    // Removing the last value leaves the resource node in place, ready for new values.
    free_value(v);
    return 0;
}

// Checks only as deep as the ids given: a -1 for i or r ends the walk with success at the level
// above.
int ObjectStore_Exists(Lwm2mObjectStore *store, int o, int i, int r) {
    if (store == nullptr || o == -1) return 0;
    StoreNode *obj = find(&store->objects, o);
    if (obj == nullptr) return 0;
    if (i == -1) return 1;
    StoreNode *inst = find(&obj->children, i);
    if (inst == nullptr) return 0;
    if (r == -1) return 1;
    return find(&inst->children, r) ? 1 : 0;
}

int ObjectStore_GetNumberOfObjectInstances(Lwm2mObjectStore *store, int o) {
    StoreNode *obj = find(store ? &store->objects : nullptr, o);
    return obj ? Lwm2mList_Count(&obj->children) : 0;
}

// Hands out a pointer into the store, not a copy. It stays valid until the value is deleted or
// written with a different size. An empty value returns 0, so only -1 means failure.
int ObjectStore_GetResourceInstanceValue(Lwm2mObjectStore *store, int o, int i, int r, int ri,
                                         const void **value, int *size) {
    StoreNode *res = lookup_resource(store, o, i, r, false);
    ValueNode *v = res ? find_value(res, ri) : nullptr;
    if (v == nullptr) {
        Lwm2mCore_SetLastResult(Lwm2mResult_NotFound);
        return -1;
    }
    if (value == nullptr || size == nullptr) {
        LWM2M_ERROR("ValueBuffer or ValueBufferSize is NULL\n");
        Lwm2mCore_SetLastResult(Lwm2mResult_InternalError);
        return -1;
    }
    *value = v->value;
    *size = v->size;
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return v->size;
}

// Writes source_length bytes at offset start into a value whose total length becomes size. Returns
// the number of bytes written, or -1.
int ObjectStore_SetResourceInstanceValue(Lwm2mObjectStore *store, int o, int i, int r, int ri, int size,
                                         const void *source, int start, int source_length, bool *changed) {
    if (changed) *changed = false;
    StoreNode *res = lookup_resource(store, o, i, r, true);
    if (res == nullptr) return -1;
    if (size < 0 || source_length < 0 || (source == nullptr && source_length > 0)) {
        Lwm2mCore_SetLastResult(Lwm2mResult_BadRequest);
        return -1;
    }
    // Checked before anything changes, so a refused write leaves the value.
    if (!((start >= 0 && start < size) || (start == 0 && size == 0)) ||
        int64_t(start) + source_length > size) {
        // With size 10, start 8 and source_length 3, the end would be 11, so the write is refused.
        // The 64-bit sum cannot overflow, and start 0 with size 0 is let through to allow an empty
        // value.
        Lwm2mCore_SetLastResult(Lwm2mResult_BadRequest);
        return -1;
    }
    ValueNode *v = find_value(res, ri);
    if (v == nullptr) {
        v = static_cast<ValueNode *>(ovra_os_malloc(sizeof(ValueNode)));
        // The extra zeroed byte lies beyond size, where the range check lets no write reach, so
        // text is always terminated. It also gives an empty value a block of its own.
        uint8_t *block = static_cast<uint8_t *>(ovra_os_calloc(size_t(size) + 1));
        if (v == nullptr || block == nullptr) {
            LWM2M_ERROR("Failed to allocate memory\n");
            ovra_os_free(v);
            ovra_os_free(block);
            Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
            return -1;
        }
        v->value = block;
        v->size = size;
        v->id = ri;
        Lwm2mList_Init(&v->link);
        // Starts at the head, and inserting before the head means appending. With ids 0, 2 and 5
        // present, 3 goes in front of 5, while 7 finds no larger id and lands at the end.
        Lwm2mList *before = &res->children;
        for (Lwm2mList *p = res->children.next; p != &res->children; p = p->next) {
            if (Lwm2mList_As<ValueNode>(p)->id > ri) {
                before = p;
                break;
            }
        }
        Lwm2mList_InsertBefore(&v->link, before);
    } else if (v->size != size) {
        // Allocated before the old block is freed, so running out of memory keeps the old value.
        // Old bytes are not carried over: whatever the source does not cover reads as zero.
        uint8_t *block = static_cast<uint8_t *>(ovra_os_calloc(size_t(size) + 1));
        if (block == nullptr) {
            LWM2M_ERROR("Failed to realloc memory\n");
            Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
            return -1;
        }
        ovra_os_free(v->value);
        v->value = block;
        v->size = size;
        // A new length counts as a change even if the bytes written match.
        if (changed) *changed = true;
    }
    // Comparing first keeps a rewrite of identical bytes from being reported as a change. The
    // length test also keeps a null source away from memcmp.
    if (source_length > 0 && memcmp(v->value + start, source, size_t(source_length)) != 0) {
        memcpy(v->value + start, source, size_t(source_length));
        if (changed) *changed = true;
    }
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return source_length;
}

// The result lives in the thread's buffer and is overwritten by that thread's next call. Three ids
// of up to 11 characters and two slashes need 35, well within its size.
const char *ObjectStore_GetPathText(int o, int i, int r) {
    if (i == -1)
        snprintf(_path_text, sizeof _path_text, "%d", o);
    else if (r == -1)
        snprintf(_path_text, sizeof _path_text, "%d/%d", o, i);
    else
        snprintf(_path_text, sizeof _path_text, "%d/%d/%d", o, i, r);
    return _path_text;
}

// Default store handlers.

int Lwm2mCore_ObjectStoreCreateInstance(Lwm2mCoreContext *core, int o, int i) {
    ObjectDefinition *def = core ? Definition_LookupObjectDefinition(core->definitions, o) : nullptr;
    if (def == nullptr) {
        LWM2M_ERROR("No definition for object ID %d", o);
        Lwm2mCore_SetLastResult(Lwm2mResult_NotFound);
        return -1;
    }
    // The definition's maximum is enforced by the store, and the returned id passes through to the
    // caller.
    return ObjectStore_CreateObjectInstance(core->store, o, i, def->maximum_instances);
}

int Lwm2mCore_ObjectStoreDelete(Lwm2mCoreContext *core, int o, int i, int r, int ri) {
    return core ? ObjectStore_Delete(core->store, o, i, r, ri) : -1;
}

int Lwm2mCore_ObjectStoreRead(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value,
                              int *length) {
    return core ? ObjectStore_GetResourceInstanceValue(core->store, o, i, r, ri, value, length) : -1;
}

// Replaces the whole value: length serves as both total size and source length, with offset 0.
int Lwm2mCore_ObjectStoreWrite(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value,
                               int length, bool *changed) {
    if (core == nullptr) return -1;
    return ObjectStore_SetResourceInstanceValue(core->store, o, i, r, ri, length, value, 0, length, changed);
}

// Creates the resource node, then fills it from the definition's default values or, without any,
// from the type's sensible default.
int Lwm2mCore_ObjectStoreCreateOptionalResource(Lwm2mCoreContext *core, int o, int i, int r) {
    ResourceDefinition *def = core ? Definition_LookupResourceDefinition(core->definitions, o, r) : nullptr;
    if (def == nullptr) {
        LWM2M_ERROR("No definition for object ID %d Resource ID %d\n", o, r);
        Lwm2mCore_SetLastResult(Lwm2mResult_NotFound);
        return -1;
    }
    // Must precede the value writes, because the store refuses a value whose resource has no node.
    if (ObjectStore_CreateResource(core->store, o, i, r) < 0) return -1;
    if (def->default_value != nullptr) {
        Lwm2mTreeNode *dv = def->default_value;
        for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(dv); c; c = Lwm2mTreeNode_GetNextChild(dv, c))
            Lwm2mCore_WriteResourceValue(core, o, i, r, c->id, c->value, c->length);
        return 0;
    }
    // A multi-valued resource that may have zero instances is complete without a value.
    if (Definition_IsMultiValued(def) && def->minimum_instances == 0) return 0;
    int result = 0;
    // A minimum of 0 or 1 gives one instance, id 0; a minimum of 3 gives ids 0, 1 and 2.
    int count = def->minimum_instances > 1 ? def->minimum_instances : 1;
    for (int ri = 0; ri < count; ri++) {
        uint8_t *value = nullptr;
        int length = 0;
        if (Definition_GetSensibleDefault(def->type, &value, &length) != 0) {
            LWM2M_ERROR("Failed to set sensible default for /%d/%d/%d-%d\n", o, i, r, ri);
            // One failed instance does not stop the others; the loop goes on and the function
            // returns -1 at the end.
            result = -1;
            continue;
        }
        if (Lwm2mObjectTree_AddResourceInstance(&core->object_tree, o, i, r, ri) != 0) {
            result = -1;
        } else {
            Lwm2mCore_WriteResourceValue(core, o, i, r, ri, value, length);
        }
        // The default is a heap block owned by this loop, released whether or not the instance was
        // added.
        ovra_os_free(value);
    }
    return result;
}
