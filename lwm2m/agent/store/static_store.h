#pragma once

// The static object store: the agent's own register, per static client, of
// the objects the object modules and the dynamic objects define on the
// client's core, their instances (each with an optional details record of
// its module) and their resource keys. It tells a second definition pass
// that an object is defined already, keeps each object's instance limit and
// its kind (1 a firmware object module's, 2 a dynamic object). Records are
// heap records in the core's circular lists; everything is guarded by the
// store mutex (agent mutex 1, recursive), which timers and other tasks take
// as well. A client's store is freed with the client.
//
// Owner: lwm2m/agent/store. Callers: the object modules, the dynamic
// objects, the agent's start and polling, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/core/model/lwm2m_list.h"

struct StaticClient;

#define ZAVEL_LWM2M_STATIC_MAX_INSTANCES 100
#define ZAVEL_LWM2M_STATIC_KEY_SIZE 16

enum zavel_lwm2m_static_kind : uint8_t {
    ZAVEL_LWM2M_STATIC_KIND_NONE = 0,
    ZAVEL_LWM2M_STATIC_KIND_MODULE = 1,
    ZAVEL_LWM2M_STATIC_KIND_DYNAMIC = 2,
};

struct zavel_lwm2m_static_registry {
    uint8_t initialised;
    Lwm2mList clients;
};

struct zavel_lwm2m_static_client {
    Lwm2mList node;
    Lwm2mList objects;
    StaticClient *client;
};

struct zavel_lwm2m_static_object {
    Lwm2mList node;
    Lwm2mList instances;
    Lwm2mList resources;
    uint32_t object_id;      // 1..65534
    uint32_t max_instances;  // 100 when created
    uint8_t kind;            // zavel_lwm2m_static_kind
};

struct zavel_lwm2m_static_instance {
    Lwm2mList node;
    uint32_t instance_id;  // 0..65534
    uint8_t deleted;       // 0 live, 0xFF once the deletion callback ran
    union {
        void *details;  // the module's heap record (ovra_os_malloc), or NULL
        void *record;   // the object modules' name for it
    };
    uint32_t reserved;
    // What the details record holds beyond itself, let go before it is
    // freed; NULL: nothing.
    void (*release_details)(void *details);
};

// Key: a signed 16-bit resource id (-1 is no key), then the module's 14
// bytes of resource description.
struct zavel_lwm2m_static_resource {
    Lwm2mList node;
    uint8_t key[ZAVEL_LWM2M_STATIC_KEY_SIZE];
};

// A resource value the object modules keep: their fields, then the buffer.
struct zavel_lwm2m_static_value {
    int32_t type;
    int32_t mode;
    zavel_lwm2m_generic_data data;
};

typedef void (*zavel_lwm2m_static_delete_cb)(StaticClient *client, uint16_t object_id, uint16_t instance_id);

// The client's store (NULL: the calling task's client), made when absent and
// create is 1; NULL otherwise.
zavel_lwm2m_static_client *zavel_lwm2m_static_get_client_store(StaticClient *client, int create);
// The object entry, made when absent and create is 1 (maximum 100, the given
// kind, and the given maximum when not 0). For an entry that exists, *max_instances (when given) replaces its
// maximum unless 0 or below the instances it has; a nonzero kind is taken by
// an entry of kind 0 only. Ids outside 1..65534: NULL.
zavel_lwm2m_static_object *zavel_lwm2m_static_get_object(StaticClient *client, uint32_t object_id, int create,
                                                         uint32_t *max_instances, uint8_t kind);
// A definer's claim of an object: 1 when this call registers it (absent, or
// made by an instance lookup with kind 0) with the maximum (0: 100) and the
// kind, so that the caller defines it on the core; 0 when it is registered
// already (an earlier pass or another task of the client); -1 on failure.
int zavel_lwm2m_static_claim_object(StaticClient *client, uint32_t object_id, uint32_t max_instances,
                                    uint8_t kind);
// The instance entry, made when absent, create is 1 and the object has room
// (a missing object is registered with maximum 100, kind 0). count (when
// given) gets the object's instances after any addition. Id 65535 or more:
// NULL.
zavel_lwm2m_static_instance *zavel_lwm2m_static_get_instance(StaticClient *client, uint32_t object_id,
                                                             uint32_t instance_id, uint32_t *count,
                                                             int create);
// Removes and frees an instance (with its details); the callback runs once,
// for an instance not yet marked deleted.
void zavel_lwm2m_static_delete_instance(StaticClient *client, zavel_lwm2m_static_delete_cb callback,
                                        uint32_t object_id, uint32_t instance_id);
// The resource entry of the key's resource id, made when absent and create
// is 1 (the object must exist). No key or id -1: NULL.
zavel_lwm2m_static_resource *zavel_lwm2m_static_get_resource_entry(StaticClient *client, uint32_t object_id,
                                                                   const void *key, int create);
// The resource id of an entry's key.
int16_t zavel_lwm2m_static_resource_id(const zavel_lwm2m_static_resource *entry);
// 0 when the object is registered with kind 2, -1 otherwise.
int zavel_lwm2m_static_is_dynamic_object(StaticClient *client, uint32_t object_id);
// -1 for NULL; else the buffer's release result (0), the record zero-filled.
int zavel_lwm2m_static_reset_resource(zavel_lwm2m_static_value *value);
// Frees everything kept for a client; for a client being deleted (a new
// client at the same address starts with nothing defined).
void zavel_lwm2m_static_release_client(StaticClient *client);
// What the object modules keep per client outside the store, let go with
// it (installed from system/); NULL: nothing.
void zavel_lwm2m_static_set_client_release(void (*release)(StaticClient *client));

// The store mutex held for a scope (nothing before the agent's mutexes
// exist); nested takes by the same task are fine.
class zavel_lwm2m_static_lock {
   public:
    zavel_lwm2m_static_lock();
    ~zavel_lwm2m_static_lock();
    zavel_lwm2m_static_lock(const zavel_lwm2m_static_lock &) = delete;
    zavel_lwm2m_static_lock &operator=(const zavel_lwm2m_static_lock &) = delete;
    bool held() const { return held_; }

   private:
    bool held_ = false;
    bool taken_ = false;
};
