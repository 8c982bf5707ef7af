#pragma once

// Lwm2mCoreContext: one per LwM2M client, the first argument of every core
// operation. This holds the fields that the definitions, the object store,
// the trees, request handling, access control, serializers and persistence
// use; the client layer adds the rest. Used only by the client's agent task.
//
// The last result (an HTTP-like code left by definition, store and tree
// operations) and the store's path text are kept per task.

#include <stdint.h>

#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_list.h"
#include "lwm2m/core/model/lwm2m_object_store.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"

struct Lwm2mAttributeList;

struct Lwm2mCoreContext {
    uint8_t bootstrap_state;
    Lwm2mList servers;
    Lwm2mList securities;
    Lwm2mList acls;
    Lwm2mObjectTree object_tree;
    Lwm2mObjectStore *store;
    Lwm2mAttributeList *attributes;
    Lwm2mDefinitionRegistry *definitions;
    Lwm2mList coap_paths;
    char endpoint_name[128];
    Lwm2mList observers;
    ObjectStoreHandlers default_object_handlers;
    ResourceStoreHandlers default_resource_handlers;
    void *client;
    void *owner;
    uint8_t object_list_mode;
    char working_folder[13];
    int32_t bootstrap_server_flag;
    int32_t working_directory;
    // Instances a bootstrap server wrote, stored at its finish.
    Lwm2mList bootstrap_memory;
    uint8_t bootstrap_to_memory;
};

// An element of the bootstrap memory.
struct Lwm2mBootstrapEntry {
    Lwm2mList link;
    int32_t object_id;
    int32_t instance_id;
};

// Core last results.
enum : int16_t {
    Lwm2mResult_Success = 200,
    Lwm2mResult_SuccessCreated = 201,
    Lwm2mResult_SuccessDeleted = 202,
    Lwm2mResult_SuccessChanged = 204,
    Lwm2mResult_SuccessContent = 205,
    Lwm2mResult_BadRequest = 400,
    Lwm2mResult_Unauthorized = 401,
    Lwm2mResult_NotFound = 404,
    Lwm2mResult_MethodNotAllowed = 405,
    Lwm2mResult_InternalError = 500,
    Lwm2mResult_OutOfMemory = 999,
    Lwm2mResult_AlreadyDefined = 1000,
    Lwm2mResult_DefinitionMismatch = 1001,
    Lwm2mResult_AlreadyExists = 1002,
};

int Lwm2mCore_GetLastResult(void);
void Lwm2mCore_SetLastResult(int result);

// A context with an empty object tree, store and registry; NULL when memory
// is short. Delete frees everything it holds.
Lwm2mCoreContext *Lwm2mCore_New(void);
void Lwm2mCore_Delete(Lwm2mCoreContext *core);
void Lwm2mCore_SetOwner(Lwm2mCoreContext *core, void *owner);
void *Lwm2mCore_GetOwner(Lwm2mCoreContext *core);
void Lwm2mCore_SetClient(Lwm2mCoreContext *core, void *client);
void *Lwm2mCore_GetClient(Lwm2mCoreContext *core);
Lwm2mDefinitionRegistry *Lwm2mCore_GetDefinitions(Lwm2mCoreContext *core);
Lwm2mObjectTree *Lwm2mCore_GetObjectTree(Lwm2mCoreContext *core);

// Existence and listings, from the object tree.
int Lwm2mCore_Exists(Lwm2mCoreContext *core, int o, int i, int r, int ri);
int Lwm2mCore_GetNextObjectInstanceID(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_GetObjectNumInstances(Lwm2mCoreContext *core, int o);
int Lwm2mCore_GetNumResources(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_GetNumResourceInstances(Lwm2mCoreContext *core, int o, int i, int r);

// Query text "k1=v1&k2&..." into pairs of heap texts (value NULL when no
// "=" is given); NULL for no pair. Free with Lwm2mCore_FreeQuery.
struct Lwm2mQueryPair {
    char *key;
    char *value;
};
Lwm2mQueryPair *Lwm2mCore_SplitUpQuery(const char *query, int *count);
void Lwm2mCore_FreeQuery(Lwm2mQueryPair *pairs, int count);
