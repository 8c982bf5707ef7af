#pragma once

// The object store: the bytes of every resource instance of the objects that
// use the core's store handlers (Security, Server, Access Control, objects of
// XML definitions). Four levels of Lwm2mList nodes: object, instance,
// resource, resource instance (the last kept in ascending id order). Which
// paths exist is the object tree's business; the store holds values.

#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

struct Lwm2mObjectStore {
    Lwm2mList objects;
};

Lwm2mObjectStore *ObjectStore_Create(void);
void ObjectStore_Destroy(Lwm2mObjectStore *store);
int ObjectStore_CreateObjectInstance(Lwm2mObjectStore *store, int o, int i, int maximum_instances);
int ObjectStore_CreateResource(Lwm2mObjectStore *store, int o, int i, int r);
int ObjectStore_Delete(Lwm2mObjectStore *store, int o, int i, int r, int ri);
int ObjectStore_Exists(Lwm2mObjectStore *store, int o, int i, int r);
int ObjectStore_GetNumberOfObjectInstances(Lwm2mObjectStore *store, int o);
int ObjectStore_GetResourceInstanceValue(Lwm2mObjectStore *store, int o, int i, int r, int ri,
                                         const void **value, int *size);
int ObjectStore_SetResourceInstanceValue(Lwm2mObjectStore *store, int o, int i, int r, int ri, int size,
                                         const void *source, int start, int source_length, bool *changed);
// "%d/%d/%d", "%d/%d" or "%d" (absent levels -1), valid until this task's
// next call.
const char *ObjectStore_GetPathText(int o, int i, int r);

// The core's default store handlers.
int Lwm2mCore_ObjectStoreCreateInstance(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_ObjectStoreDelete(Lwm2mCoreContext *core, int o, int i, int r, int ri);
int Lwm2mCore_ObjectStoreRead(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value,
                              int *length);
int Lwm2mCore_ObjectStoreWrite(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value,
                               int length, bool *changed);
int Lwm2mCore_ObjectStoreCreateOptionalResource(Lwm2mCoreContext *core, int o, int i, int r);
