#pragma once

// Object and resource definitions of one client: names, ids, instance
// bounds, value types, the operations a server may perform, and how values
// are handled (the core's store handlers, or an object module's operation
// handler, or caller storage behind a data pointer).

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;
struct Lwm2mTreeNode;

enum Lwm2mResourceType : uint8_t {
    ResourceTypeEnum_TypeInvalid = 0,
    ResourceTypeEnum_TypeNone = 1,
    ResourceTypeEnum_TypeString = 2,
    ResourceTypeEnum_TypeInteger = 3,
    ResourceTypeEnum_TypeFloat = 4,
    ResourceTypeEnum_TypeBoolean = 5,
    ResourceTypeEnum_TypeOpaque = 6,
    ResourceTypeEnum_TypeTime = 7,
    ResourceTypeEnum_TypeObjectLink = 8,
    ResourceTypeEnum_MultipleString = 9,
    ResourceTypeEnum_MultipleInteger = 10,
    ResourceTypeEnum_MultipleFloat = 11,
    ResourceTypeEnum_MultipleBoolean = 12,
    ResourceTypeEnum_MultipleOpaque = 13,
    ResourceTypeEnum_MultipleTime = 14,
    ResourceTypeEnum_MultipleObjectLink = 15,
};

// Operation bits.
enum : int8_t {
    Operations_None = 0,
    Operations_R = 1,
    Operations_W = 2,
    Operations_RW = 3,
    Operations_E = 4
};

enum Lwm2mOperation {
    Lwm2mOperation_CreateObjectInstance = 0,
    Lwm2mOperation_DeleteObjectInstance = 1,
    Lwm2mOperation_ReadResourceInstance = 2,
    Lwm2mOperation_WriteResourceInstance = 3,
    Lwm2mOperation_ExecuteResource = 4,
    Lwm2mOperation_CreateOptionalResource = 5,
    Lwm2mOperation_DeleteResource = 6,
};

// (client, operation, o, i, r, ri, value pointer in/out, length in/out,
// changed out) -> CoAP-style code.
typedef int (*Lwm2mOperationHandler)(void *client, int operation, int o, int i, int r, int ri, void **value,
                                     int *length, bool *changed);

struct ObjectStoreHandlers {
    int (*Delete)(Lwm2mCoreContext *core, int o, int i, int r, int ri);
    int (*CreateInstance)(Lwm2mCoreContext *core, int o, int i);
};

struct ResourceStoreHandlers {
    int (*Write)(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value, int length,
                 bool *changed);
    int (*Read)(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value, int *length);
    int (*Execute)(Lwm2mCoreContext *core, int o, int i, int r, const uint8_t *argument, int length);
    int (*CreateOptionalResource)(Lwm2mCoreContext *core, int o, int i, int r);
};

struct ResourceDefinition {
    Lwm2mList link;
    char *name;
    int32_t resource_id;
    uint8_t type;
    uint16_t maximum_instances;
    uint16_t minimum_instances;
    int8_t operations;
    ResourceStoreHandlers handlers;
    Lwm2mOperationHandler handler;
    Lwm2mTreeNode *default_value;
    void *data_pointer;
    uint8_t pointer_array;
    uint32_t element_size;
    uint32_t stride;
    int32_t persistency_mode;
};

struct ObjectDefinition {
    Lwm2mList link;
    char *name;
    int32_t object_id;
    uint16_t maximum_instances;
    uint16_t minimum_instances;
    Lwm2mList resources;
    ObjectStoreHandlers handlers;
    Lwm2mOperationHandler handler;
    // The resource found last: lookups in ascending order (every decoder's)
    // try it and its successor first.
    ResourceDefinition *last_found;
};

struct Lwm2mDefinitionRegistry {
    Lwm2mList objects;
};

Lwm2mDefinitionRegistry *Lwm2mDefinition_NewRegistry(void);
void Lwm2mDefinition_DeleteRegistry(Lwm2mDefinitionRegistry *registry);
ObjectDefinition *Lwm2mDefinition_NewObject(const char *name, int object_id, uint16_t minimum,
                                            uint16_t maximum, Lwm2mOperationHandler handler);
ObjectDefinition *Lwm2mDefinition_NewObjectWithStore(const char *name, int object_id, uint16_t maximum,
                                                     uint16_t minimum, const ObjectStoreHandlers *handlers);
ResourceDefinition *Lwm2mDefinition_NewResource(const char *name, int resource_id, int type, uint16_t maximum,
                                                uint16_t minimum, int8_t operations,
                                                const ResourceStoreHandlers *handlers);
int Lwm2mDefinition_AddObjectDefinition(Lwm2mDefinitionRegistry *registry, ObjectDefinition *definition);
void Lwm2mDefinition_FreeObjectDefinition(ObjectDefinition *definition);

ObjectDefinition *Definition_LookupObjectDefinition(const Lwm2mDefinitionRegistry *registry, int object_id);
ResourceDefinition *Definition_LookupResourceDefinition(const Lwm2mDefinitionRegistry *registry,
                                                        int object_id, int resource_id);
ResourceDefinition *Definition_LookupResourceDefinitionFromObject(const ObjectDefinition *object,
                                                                  int resource_id);
int Definition_GetResourceType(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id);
int Definition_IsResourceReadable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id);
int Definition_IsResourceWritable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id);
int Definition_IsResourceExecutable(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id);
int Definition_GetNextObjectType(const Lwm2mDefinitionRegistry *registry, int object_id);
int Definition_GetNextResourceType(const ObjectDefinition *object, int resource_id);
bool Definition_IsMultiInstance(const ObjectDefinition *object);
bool Definition_IsMultiValued(const ResourceDefinition *resource);
int Definition_IsResourceOptional(const Lwm2mDefinitionRegistry *registry, int object_id, int resource_id);
int Definition_SetObjectHandler(ObjectDefinition *object, Lwm2mOperationHandler handler);
int Definition_GetPersistencyMode(const ResourceDefinition *resource);
int Definition_SetPersistencyMode(ResourceDefinition *resource, int mode);
// The type's sensible default value: 0 and a heap block (NULL for no value)
// with its length, -1 for an invalid type.
int Definition_GetSensibleDefault(int type, uint8_t **value, int *length);
// The scalar type of an array type (9..15 -> 2..8); others unchanged.
int Definition_ScalarType(int type);

int Lwm2mCore_IsValueSizeValid(int type, size_t size);
int Lwm2mCore_DefineObjectType(Lwm2mCoreContext *core, const char *name, int object_id, uint16_t maximum,
                               uint16_t minimum, const ObjectStoreHandlers *handlers);
int Lwm2mCore_DefineResourceType(Lwm2mCoreContext *core, const char *name, int object_id, int resource_id,
                                 int type, uint16_t maximum, uint16_t minimum, int8_t operations,
                                 const ResourceStoreHandlers *handlers);

// The static operation handler's work for resources kept in caller storage
// (data pointer, pointer-array flag, element size, stride); the static
// client's handler finds the registry and calls it.
int Lwm2mDefinition_StaticOperation(const Lwm2mDefinitionRegistry *registry, int operation, int o, int i,
                                    int r, void **value, int *length, bool *changed);
