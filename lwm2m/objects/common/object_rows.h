#pragma once

// What the connectivity and location modules share beyond the common steps:
// the optional resources of an instance that the core does not create by
// itself, one handler body around the module's own reads, writes and
// executes, and fixed-width replies.
//
// Owner: lwm2m/objects/common. Callers: the object modules.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

// Creates every optional row that is not an executable (with executables:
// those too); 0, or -1 when one could not be created.
int zavel_lwm2m_object_create_optional_rows(const Lwm2mObjectModule *module, StaticClient *client,
                                            int instance_id, bool executables = false);

// The steps every handler of these modules takes around its own reads,
// writes and executes: the opening checks, 201 for a resource the core
// creates or deletes, a read only with somewhere to answer, a write only of
// 0..254 bytes (marked changed when it answers 204), 405 for an execute
// the module has none for.
struct Lwm2mObjectCalls {
    int (*read)(StaticClient *client, Lwm2mObjectInstance *instance, int r, int ri, void **value,
                int *length);
    int (*write)(const Lwm2mObjectModule *module, StaticClient *client, Lwm2mObjectInstance *instance, int r,
                 int ri, const uint8_t *bytes, int length);
    int (*execute)(StaticClient *client, Lwm2mObjectInstance *instance, int r);
};
int zavel_lwm2m_object_dispatch(const Lwm2mObjectModule *module, const Lwm2mObjectCalls &calls, void *client,
                                int op, int o, int i, int r, int ri, void **value, int *length,
                                bool *changed);

// Replies of a fixed width: a 64-bit float, a 64-bit integer, raw bytes
// (at most 255).
int zavel_lwm2m_object_reply_f64(double number, void **value, int *length);
int zavel_lwm2m_object_reply_i64(int64_t number, void **value, int *length);
int zavel_lwm2m_object_reply_bytes(const void *bytes, int size, void **value, int *length);
