#pragma once

// What every object module of the firmware shares: the module describes its
// object as a table (id, name, limits, resource rows, persistent rows, the
// customization modes it registers in) and these steps run it: the define
// pass (once per client on the core, the instance-creation function into the
// calling task's list at every pass), the instance creation, the per-instance
// records of the module and the opening checks of every handler call.
//
// Records are the details of the static object store's instances (one
// register per client, guarded by the store mutex); they are freed with
// their instance or their client.
//
// Owner: lwm2m/objects/common. Callers: the object modules, system/, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/core/model/lwm2m_definition.h"

struct StaticClient;

enum Lwm2mObjectOps : int8_t { LWM2M_OP_R = 1, LWM2M_OP_W = 2, LWM2M_OP_RW = 3, LWM2M_OP_E = 4 };
// Handler operations.
enum Lwm2mObjectHandlerOp {
    LWM2M_H_CREATE = 0,
    LWM2M_H_DELETE = 1,
    LWM2M_H_READ = 2,
    LWM2M_H_WRITE = 3,
    LWM2M_H_EXECUTE = 4,
    LWM2M_H_CREATE_RESOURCE = 5,
    LWM2M_H_DELETE_RESOURCE = 6,
};

struct Lwm2mObjectResourceRow {
    uint16_t id;
    const char *name;
    uint8_t type;      // Lwm2mResourceType
    uint16_t minimum;  // 1: mandatory
    uint16_t maximum;
    int8_t operations;
};

typedef void (*Lwm2mObjectCreateFunction)(StaticClient *client, int instance_id);

struct Lwm2mObjectModule {
    uint16_t object_id;
    const char *name;
    uint16_t minimum;
    uint16_t maximum;
    const Lwm2mObjectResourceRow *resources;
    size_t resource_count;
    const uint16_t *persistent;
    size_t persistent_count;
    uint32_t modes;  // bit n: registered in customization mode n
    bool read_only;  // writes and executes answer 405
    size_t record_size;
    // Start values after the zero fill; NULL keeps zeros.
    void (*start_record)(void *record, StaticClient *client, int instance_id);
    Lwm2mOperationHandler handler;
    Lwm2mObjectCreateFunction create_instance;
    // A further condition of the registration beyond the modes (a setting of
    // the customization); NULL: the modes alone.
    bool (*registered)(StaticClient *client, int mode);
    // The client start-up's instances of the object; NULL: instance 0.
    void (*instance_pass)(StaticClient *client, int mode);
    // What a record holds beyond itself, let go before the record is freed
    // (with its instance or its client); NULL: nothing.
    void (*end_record)(void *record);
};

// The store's instance; its record is NULL when it could not be allocated.
using Lwm2mObjectInstance = zavel_lwm2m_static_instance;

// The static-store mutex (a no-op before the agent's mutexes exist).
void zavel_lwm2m_objects_lock(void);
void zavel_lwm2m_objects_unlock(void);

// Record allocation (zero-filled); NULL restores the default. Tests use it
// as the allocation-failure seam.
void zavel_lwm2m_objects_set_allocator(void *(*allocate)(size_t size));

// The instance-data step, under the lock: the instance entry (created with
// create set while the object has room), its record allocated and started
// when missing; NULL when there is no entry. count gets the number of
// instances of the object on that client.
Lwm2mObjectInstance *zavel_lwm2m_object_instance_data(const Lwm2mObjectModule *module, StaticClient *client,
                                                      int instance_id, int *count, int create);
// Frees an instance and its record.
void zavel_lwm2m_object_release_instance(const Lwm2mObjectModule *module, StaticClient *client,
                                         int instance_id);
// Frees everything kept for a client (its instances, definitions, Security
// records); for a deleted client.
void zavel_lwm2m_objects_release_client(StaticClient *client);

// Define pass: the object and its rows go to the core once per client; the
// module's instance-creation function goes into the calling task's list.
void zavel_lwm2m_object_define(const Lwm2mObjectModule *module, StaticClient *client);
// Instance-creation step: record first, then the core's instance, never
// under the lock.
void zavel_lwm2m_object_create_instance(const Lwm2mObjectModule *module, StaticClient *client,
                                        int instance_id);

// The checks every handler call opens with. 0 and the instance (its record
// set, except for a create) to go on; otherwise the answer: 500 another
// object, a missing record or an unknown resource, 405 a write or execute the
// object or row does not allow (a row's read-only mark holds for servers:
// the client's own writes pass, Lwm2mCore_CurrentWriter). Creates (201) and deletes (202) of the
// instance and of a row's resource are answered here as well: *done is set
// then.
int zavel_lwm2m_object_handler_begin(const Lwm2mObjectModule *module, void *client, int operation, int o,
                                     int i, int r, Lwm2mObjectInstance **instance, bool *done);
const Lwm2mObjectResourceRow *zavel_lwm2m_object_row(const Lwm2mObjectModule *module, int resource_id);

// A read or write of a module's record under the static-store lock; a
// write answered 204 marks the value changed. Other operations: 500.
template <class Read, class Write>
int zavel_lwm2m_object_locked(int operation, bool *changed, Read read, Write write) {
    int rc = 500;
    zavel_lwm2m_objects_lock();
    if (operation == LWM2M_H_READ)
        rc = read();
    else if (operation == LWM2M_H_WRITE)
        rc = write();
    zavel_lwm2m_objects_unlock();
    if (rc == 204 && changed) *changed = true;
    return rc;
}

// A value the module changed by itself: its observers are told.
void zavel_lwm2m_object_local_change(StaticClient *client, int o, int i, int r);

// Read replies through the calling thread's value record (cleared by each
// call): the data pointer and size the core takes.
struct Lwm2mObjectValue {
    uint8_t u8;
    char text[256];
    float f32;
    double f64;
    int32_t i32;
    int64_t i64;
};
Lwm2mObjectValue *zavel_lwm2m_object_value(void);
int zavel_lwm2m_object_reply_text(const char *text, void **value, int *length);
int zavel_lwm2m_object_reply_int(int64_t number, void **value, int *length);
int zavel_lwm2m_object_reply_bool(bool flag, void **value, int *length);

// The registered modules, filled from system/ in registration order.
void zavel_lwm2m_objects_register(const Lwm2mObjectModule *const *modules, size_t count);
// Define and instance passes over the registered modules for a mode; while
// the client hides the maker's reserved range, objects 33205, 33206, 33207
// and 33212 are left out.
void zavel_lwm2m_objects_define_all(StaticClient *client, int mode);
void zavel_lwm2m_objects_create_all(StaticClient *client, int mode);
