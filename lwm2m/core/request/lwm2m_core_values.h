#pragma once

// The core's value operations on one path (create an instance, create an
// optional resource, write, read, execute), through the definition's store
// handlers or its operation handler. Requests, the static API, bootstrap and
// persistence all go through them; each keeps the object tree in step and
// leaves its code in the last result.

#include <stdint.h>

struct Lwm2mCoreContext;

int Lwm2mCore_AddObjectInstance(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_CreateOptionalResource(Lwm2mCoreContext *core, int o, int i, int r);
int Lwm2mCore_CreateOptionalResourceInstance(Lwm2mCoreContext *core, int o, int i, int r, int ri);
int Lwm2mCore_WriteResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value,
                                 int length);
int Lwm2mCore_ReadResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value,
                                int *length);
int Lwm2mCore_ExecuteResource(Lwm2mCoreContext *core, int o, int i, int r, const uint8_t *argument,
                              int length);
int Lwm2mCore_GetNextFreeInstanceID(Lwm2mCoreContext *core, int o, int start);
