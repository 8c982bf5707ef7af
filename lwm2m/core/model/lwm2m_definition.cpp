/*
 * Keeps the object and resource definitions of one context and answers questions about them. A
 * registry links objects in the order they were defined and each object links its resources the
 * same way; lookups walk these lists, and the stepping calls follow that order rather than the
 * numeric one. Several calls leave their outcome as the per-thread last result beside the return
 * value. A resource definition can also point at plain storage, which
 * Lwm2mDefinition_StaticOperation reads and writes directly.
 */
#include "lwm2m/core/model/lwm2m_definition.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "ovra/ovra_os.h"

Lwm2mDefinitionRegistry *Lwm2mDefinition_NewRegistry(void) {
    auto *r = static_cast<Lwm2mDefinitionRegistry *>(ovra_os_malloc(sizeof(Lwm2mDefinitionRegistry)));
    if (r) Lwm2mList_Init(&r->objects);
    return r;
}

void Lwm2mDefinition_DeleteRegistry(Lwm2mDefinitionRegistry *registry) {
    if (registry == nullptr) return;
    // Freeing a definition also unlinks it, so objects.next names a new element on each turn and
    // the loop ends.
    while (!Lwm2mList_IsEmpty(&registry->objects))
        Lwm2mDefinition_FreeObjectDefinition(Lwm2mList_As<ObjectDefinition>(registry->objects.next));
    ovra_os_free(registry);
}

namespace {

// Gets both blocks or neither: whichever was obtained is freed again when the other is missing. A
// null name is allowed and stays null.
ObjectDefinition *new_object(const char *name, int object_id, uint16_t minimum, uint16_t maximum) {
    auto *d = static_cast<ObjectDefinition *>(ovra_os_calloc(sizeof(ObjectDefinition)));
    char *copy = name ? ovra_strdup(name) : nullptr;
    if (d == nullptr || (name && copy == nullptr)) {
        ovra_os_free(d);
        ovra_os_free(copy);
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return nullptr;
    }
    Lwm2mList_Init(&d->link);
    Lwm2mList_Init(&d->resources);
    d->name = copy;
    d->object_id = object_id;
    d->minimum_instances = minimum;
    d->maximum_instances = maximum;
    return d;
}

void free_resource(ResourceDefinition *r) {
    Lwm2mList_Remove(&r->link);
    Lwm2mTreeNode_Delete(r->default_value);
    ovra_os_free(r->name);
    ovra_os_free(r);
}

}  // namespace

// Minimum comes before maximum here, while Lwm2mDefinition_NewObjectWithStore and
// Lwm2mDefinition_NewResource take maximum first; all are uint16_t, so a swapped pair compiles
// without complaint.
ObjectDefinition *Lwm2mDefinition_NewObject(const char *name, int object_id, uint16_t minimum,
                                            uint16_t maximum, Lwm2mOperationHandler handler) {
    ObjectDefinition *d = new_object(name, object_id, minimum, maximum);
    if (d) d->handler = handler;
    return d;
}

ObjectDefinition *Lwm2mDefinition_NewObjectWithStore(const char *name, int object_id, uint16_t maximum,
                                                     uint16_t minimum, const ObjectStoreHandlers *handlers) {
    ObjectDefinition *d = new_object(name, object_id, minimum, maximum);
    if (d && handlers) d->handlers = *handlers;
    return d;
}

// The result belongs to the caller until it is linked into an object's resources; the object then
// frees it together with its name and default value. The handler table is copied.
ResourceDefinition *Lwm2mDefinition_NewResource(const char *name, int resource_id, int type, uint16_t maximum,
                                                uint16_t minimum, int8_t operations,
                                                const ResourceStoreHandlers *handlers) {
    auto *r = static_cast<ResourceDefinition *>(ovra_os_calloc(sizeof(ResourceDefinition)));
    char *copy = name ? ovra_strdup(name) : nullptr;
    if (r == nullptr || (name && copy == nullptr)) {
        ovra_os_free(r);
        ovra_os_free(copy);
        Lwm2mCore_SetLastResult(Lwm2mResult_OutOfMemory);
        return nullptr;
    }
    Lwm2mList_Init(&r->link);
    r->name = copy;
    r->resource_id = resource_id;
    r->type = uint8_t(type);
    r->maximum_instances = maximum;
    r->minimum_instances = minimum;
    r->operations = operations;
    if (handlers) r->handlers = *handlers;
    return r;
}

// On 0 the registry owns the definition; on -1 it still belongs to the caller. An id already
// present is refused even when identical, and the last result says which case it was:
// AlreadyDefined for the same name and instance limits, DefinitionMismatch otherwise. Null
// arguments leave the last result untouched.
int Lwm2mDefinition_AddObjectDefinition(Lwm2mDefinitionRegistry *registry, ObjectDefinition *definition) {
    if (registry == nullptr || definition == nullptr) return -1;
    ObjectDefinition *old = Definition_LookupObjectDefinition(registry, definition->object_id);
    if (old == nullptr) {
        Lwm2mList_Append(&registry->objects, &definition->link);
        Lwm2mCore_SetLastResult(Lwm2mResult_Success);
        return 0;
    }
    const char *a = old->name ? old->name : "";
    const char *b = definition->name ? definition->name : "";
    bool same = old->maximum_instances == definition->maximum_instances && strcmp(a, b) == 0 &&
                old->minimum_instances == definition->minimum_instances;
    Lwm2mCore_SetLastResult(same ? Lwm2mResult_AlreadyDefined : Lwm2mResult_DefinitionMismatch);
    return -1;
}

void Lwm2mDefinition_FreeObjectDefinition(ObjectDefinition *definition) {
    if (definition == nullptr) return;
    Lwm2mList_Remove(&definition->link);
    definition->last_found = nullptr;
    while (!Lwm2mList_IsEmpty(&definition->resources))
        free_resource(Lwm2mList_As<ResourceDefinition>(definition->resources.next));
    ovra_os_free(definition->name);
    ovra_os_free(definition);
}

ObjectDefinition *Definition_LookupObjectDefinition(const Lwm2mDefinitionRegistry *registry, int object_id) {
    if (registry == nullptr) return nullptr;
    for (Lwm2mList *p = registry->objects.next; p != &registry->objects; p = p->next)
        if (Lwm2mList_As<ObjectDefinition>(p)->object_id == object_id)
            return Lwm2mList_As<ObjectDefinition>(p);
    return nullptr;
}

// Tries the last hit, then its successor, then the whole list, so walking resources in list order
// avoids the full search. With ids 0, 1, 2 and last_found at 1, asking for 2 is answered by the
// successor, while 0 needs the walk. A miss leaves last_found as it was.
ResourceDefinition *Definition_LookupResourceDefinitionFromObject(const ObjectDefinition *object,
                                                                  int resource_id) {
    if (object == nullptr) return nullptr;
    // The cache is updated through a const object, so even a lookup writes; threads that share one
    // object have to take turns.
    auto *mut = const_cast<ObjectDefinition *>(object);
    if (ResourceDefinition *last = object->last_found) {
        if (last->resource_id == resource_id) return last;
        Lwm2mList *next = last->link.next;
        if (next != &object->resources && Lwm2mList_As<ResourceDefinition>(next)->resource_id == resource_id)
            return mut->last_found = Lwm2mList_As<ResourceDefinition>(next);
    }
    for (Lwm2mList *p = object->resources.next; p != &object->resources; p = p->next)
        if (Lwm2mList_As<ResourceDefinition>(p)->resource_id == resource_id)
            return mut->last_found = Lwm2mList_As<ResourceDefinition>(p);
    return nullptr;
}

ResourceDefinition *Definition_LookupResourceDefinition(const Lwm2mDefinitionRegistry *registry,
                                                        int object_id, int resource_id) {
    return Definition_LookupResourceDefinitionFromObject(
        Definition_LookupObjectDefinition(registry, object_id), resource_id);
}

// NotFound covers an unknown object as well as an unknown resource. Unlike the plain lookups, this
// one overwrites the last result.
int Definition_GetResourceType(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id) {
    ResourceDefinition *r = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    Lwm2mCore_SetLastResult(r ? Lwm2mResult_Success : Lwm2mResult_NotFound);
    return r ? int(r->type) : int(ResourceTypeEnum_TypeInvalid);
}

int Definition_IsResourceReadable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id) {
    ResourceDefinition *r = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    return r ? (r->operations & Operations_R) : 0;
}

// An unknown resource gives -1 here and in Definition_IsResourceExecutable, which counts as true
// in a condition, so compare with -1 first. Definition_IsResourceReadable gives 0 in that case.
int Definition_IsResourceWritable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id) {
    ResourceDefinition *r = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    return r ? (r->operations & Operations_W) : -1;
}

int Definition_IsResourceExecutable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id) {
    ResourceDefinition *r = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    return r ? (r->operations & Operations_E) : -1;
}

// Start with -1 and feed back each result until -1 returns. Objects defined in the order 3, 0, 1
// come out in that order. An id that is not registered also ends the walk.
int Definition_GetNextObjectType(const Lwm2mDefinitionRegistry *registry, int object_id) {
    if (registry == nullptr || Lwm2mList_IsEmpty(&registry->objects)) return -1;
    if (object_id == -1) return Lwm2mList_As<ObjectDefinition>(registry->objects.next)->object_id;
    ObjectDefinition *d = Definition_LookupObjectDefinition(registry, object_id);
    if (d == nullptr || d->link.next == &registry->objects) return -1;
    return Lwm2mList_As<ObjectDefinition>(d->link.next)->object_id;
}

// Steps in the same way within one object; the lookup is cheap on a walk because last_found sits
// on the previous resource, whose successor is the one asked for.
int Definition_GetNextResourceType(const ObjectDefinition *object, int resource_id) {
    if (object == nullptr || Lwm2mList_IsEmpty(&object->resources)) return -1;
    if (resource_id == -1) return Lwm2mList_As<ResourceDefinition>(object->resources.next)->resource_id;
    ResourceDefinition *r = Definition_LookupResourceDefinitionFromObject(object, resource_id);
    if (r == nullptr || r->link.next == &object->resources) return -1;
    return Lwm2mList_As<ResourceDefinition>(r->link.next)->resource_id;
}

bool Definition_IsMultiInstance(const ObjectDefinition *object) {
    return object != nullptr && object->maximum_instances > 1;
}

// A multiple type counts as multi-valued even when its maximum is 1; the test relies on those
// types being numbered from MultipleString upward.
bool Definition_IsMultiValued(const ResourceDefinition *resource) {
    return resource != nullptr &&
           (resource->maximum_instances > 1 || resource->type >= ResourceTypeEnum_MultipleString);
}

int Definition_IsResourceOptional(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id) {
    ResourceDefinition *r = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    return r && r->minimum_instances == 0 ? 1 : 0;
}

int Definition_SetObjectHandler(ObjectDefinition *object, Lwm2mOperationHandler handler) {
    if (object == nullptr) {
        LWM2M_ERROR("objectDefinition is NULL\n");
        return -1;
    }
    object->handler = handler;
    return 0;
}

int Definition_GetPersistencyMode(const ResourceDefinition *resource) {
    if (resource == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -2;
    }
    return resource->persistency_mode;
}

int Definition_SetPersistencyMode(ResourceDefinition *resource, int mode) {
    if (resource == nullptr || mode < 0 || mode > 2) {
        LWM2M_ERROR("Invalid arguments");
        return -2;
    }
    resource->persistency_mode = mode;
    return 0;
}

// Relies on each multiple type standing exactly 7 above its scalar counterpart; types outside that
// range come back unchanged.
int Definition_ScalarType(int type) {
    return type >= ResourceTypeEnum_MultipleString && type <= ResourceTypeEnum_MultipleObjectLink ? type - 7
                                                                                                  : type;
}

// Hands out a zeroed heap block that the caller frees. None and opaque succeed with a null value
// and length 0, so a return of 0 does not promise a block; a string gets one byte, its terminator,
// which *length counts. Multiple types are served as their scalar ones.
int Definition_GetSensibleDefault(int type, uint8_t **value, int *length) {
    if (value == nullptr || length == nullptr) return -1;
    *value = nullptr;
    *length = 0;
    int size;
    switch (Definition_ScalarType(type)) {
        case ResourceTypeEnum_TypeNone:
        case ResourceTypeEnum_TypeOpaque:
            return 0;
        case ResourceTypeEnum_TypeString:
            size = 1;
            break;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime:
            size = 8;
            break;
        case ResourceTypeEnum_TypeFloat:
        case ResourceTypeEnum_TypeObjectLink:
            size = 4;
            break;
        case ResourceTypeEnum_TypeBoolean:
            size = 1;
            break;
        default:
            LWM2M_ERROR("Invalid resource type %d\n", type);
            return -1;
    }
    *value = static_cast<uint8_t *>(ovra_os_calloc(size_t(size)));
    if (*value == nullptr) return -1;
    *length = size;
    return 0;
}

// Returns 0 for an acceptable size and 1 otherwise, so an integer of 4 or 8 bytes gives 0 and one
// of 2 bytes gives 1. Strings, opaque values and object links pass with any size. Types are not
// reduced to scalar first, so a multiple type ends in the default case.
int Lwm2mCore_IsValueSizeValid(int type, size_t size) {
    switch (type) {
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeOpaque:
        case ResourceTypeEnum_TypeObjectLink:
            return 0;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeFloat:
            return size == 4 || size == 8 ? 0 : 1;
        case ResourceTypeEnum_TypeBoolean:
            return size == 1 || size == 4 || size == 8 ? 0 : 1;
        case ResourceTypeEnum_TypeTime:
            return size == 8 ? 0 : 1;
        default:
            return 1;
    }
}

int Lwm2mCore_DefineObjectType(Lwm2mCoreContext *core, const char *name, int object_id, uint16_t maximum,
                               uint16_t minimum, const ObjectStoreHandlers *handlers) {
    Lwm2mDefinitionRegistry *registry = core ? core->definitions : nullptr;
    if (registry == nullptr) return -1;
    if (name == nullptr) {
        LWM2M_ERROR("objName is NULL\n");
        return -1;
    }
    if (object_id < 0 || object_id >= 0x10000) {
        LWM2M_ERROR("object ID out of range\n");
        return -1;
    }
    ObjectDefinition *d = Lwm2mDefinition_NewObjectWithStore(name, object_id, maximum, minimum, handlers);
    if (d == nullptr) return -1;
    if (Lwm2mDefinition_AddObjectDefinition(registry, d) != 0) {
        // Saved across the cleanup so that the caller still finds the reason for the refusal,
        // should freeing record a result of its own.
        int kept = Lwm2mCore_GetLastResult();
        Lwm2mDefinition_FreeObjectDefinition(d);
        Lwm2mCore_SetLastResult(kept);
        return -1;
    }
    return 0;
}

int Lwm2mCore_DefineResourceType(Lwm2mCoreContext *core, const char *name, int object_id, int resource_id,
                                 int type, uint16_t maximum, uint16_t minimum, int8_t operations,
                                 const ResourceStoreHandlers *handlers) {
    Lwm2mDefinitionRegistry *registry = core ? core->definitions : nullptr;
    if (registry == nullptr) {
        LWM2M_ERROR("registry is NULL\n");
        return -1;
    }
    auto refuse = [](int code, const char *text) {
        LWM2M_ERROR("%s", text);
        Lwm2mCore_SetLastResult(code);
        return -1;
    };
    if (resource_id < 0 || resource_id >= 0x10000) return refuse(400, "resource ID out of range\n");
    if ((operations & Operations_E) && type != ResourceTypeEnum_TypeNone)
        return refuse(400, "Executable resource must be type None\n");
    if ((operations & Operations_E) && maximum > 1)
        return refuse(400, "Executable resource must be single-instance\n");
    // Null also comes back when the object itself is unknown, so the next lookup separates that
    // case with 404. Redefining with identical properties is refused too.
    if (Definition_LookupResourceDefinition(registry, object_id, resource_id) != nullptr)
        return refuse(1000, "Resource is already defined\n");
    ObjectDefinition *object = Definition_LookupObjectDefinition(registry, object_id);
    if (object == nullptr) return refuse(404, "Failed to retrieve object definition\n");
    ResourceDefinition *r =
        Lwm2mDefinition_NewResource(name, resource_id, type, maximum, minimum, operations, handlers);
    if (r == nullptr) return refuse(999, "Unable to allocate memory\n");
    // From here the object owns the resource; appending keeps the definition order that
    // Definition_GetNextResourceType follows.
    Lwm2mList_Append(&object->resources, &r->link);
    Lwm2mCore_SetLastResult(Lwm2mResult_Success);
    return 0;
}

// Carries out an operation directly on the storage a resource definition points at and returns the
// result code instead of setting the last result. i is an index into that storage with only
// negative values refused here, so the caller keeps it below the number of elements.
int Lwm2mDefinition_StaticOperation(const Lwm2mDefinitionRegistry *registry, int operation, int o, int i,
                                    int r, void **value, int *length, bool *changed) {
    ObjectDefinition *object = Definition_LookupObjectDefinition(registry, o);
    if (object == nullptr || i < 0) return 400;
    switch (operation) {
        // Creating and deleting touch no storage here and only report success.
        case Lwm2mOperation_CreateObjectInstance:
        case Lwm2mOperation_CreateOptionalResource:
            return 201;
        case Lwm2mOperation_DeleteObjectInstance:
        case Lwm2mOperation_DeleteResource:
            return 202;
        case Lwm2mOperation_ReadResourceInstance:
        case Lwm2mOperation_WriteResourceInstance:
            break;
        default:
            return 400;
    }
    ResourceDefinition *res = Definition_LookupResourceDefinitionFromObject(object, r);
    if (res == nullptr || res->data_pointer == nullptr || value == nullptr || length == nullptr) return 400;
    // The storage is either a table with one pointer per instance or a run of evenly spaced
    // elements: with stride 40, instance 2 starts 80 bytes in. An empty table slot ends in 400.
    uint8_t *address = res->pointer_array
                           ? static_cast<uint8_t **>(res->data_pointer)[i]
                           : static_cast<uint8_t *>(res->data_pointer) + size_t(i) * res->stride;
    if (address == nullptr) return 400;
    // A read hands out the storage itself, not a copy, so the caller must not free it and sees
    // later writes through it.
    if (operation == Lwm2mOperation_ReadResourceInstance) {
        *value = address;
        if (res->type == ResourceTypeEnum_TypeString || res->type == ResourceTypeEnum_MultipleString)
            // A text filling its whole element has no terminator.
            *length = int(strnlen(reinterpret_cast<const char *>(address), res->element_size));
        else
            *length = int(res->element_size);
        return 205;
    }
    // A value may fill the element exactly; length 0 with a null value is allowed and clears it.
    if (*length < 0 || uint32_t(*length) > res->element_size || (*value == nullptr && *length > 0))
        return 400;
    // Has to run before the element is overwritten. Replacing the text "abc" by "ab" matches on
    // the first two bytes, but the old "c" at index 2 is not 0, so it counts as changed.
    if (changed)
        *changed = memcmp(address, *value, size_t(*length)) != 0 ||
                   (uint32_t(*length) < res->element_size && address[*length] != 0);
    // Zeroing the whole element keeps no tail of a longer old value: "hi" over "hello" leaves "hi"
    // and zeros. *value must therefore not point into this element, as the pointer from a read
    // does.
    memset(address, 0, res->element_size);
    if (*length) memcpy(address, *value, size_t(*length));
    return 204;
}
