/*
 * Builds and tears down the per-client context that ties together the object tree, the value
 * store, the definition registry and the attribute list. The existence and listing calls only
 * guard against a null context and forward to the tree, while the last result lives per thread and
 * outside the context. Query text is split into a heap array that the caller hands back to
 * Lwm2mCore_FreeQuery.
 */
#include "lwm2m/core/model/lwm2m_core_context.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_links.h"
#include "ovra/ovra_os.h"

namespace {
// Per task: each agent task reads the outcome of its own last operation.
thread_local int16_t _last_result = 200;

// The n bytes at from need no terminator, which lets query parts be copied straight out of the
// text; the result is the caller's to free.
char *copy_range(const char *from, size_t n) {
    char *s = static_cast<char *>(ovra_os_malloc(n + 1));
    if (s == nullptr) return nullptr;
    memcpy(s, from, n);
    s[n] = '\0';
    return s;
}
}  // namespace

int Lwm2mCore_GetLastResult(void) {
    return _last_result;
}
void Lwm2mCore_SetLastResult(int result) {
    _last_result = int16_t(result);
}

Lwm2mCoreContext *Lwm2mCore_New(void) {
    auto *core = static_cast<Lwm2mCoreContext *>(ovra_os_calloc(sizeof(Lwm2mCoreContext)));
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mCore_New fails - HEAP ERR");
        return nullptr;
    }
    // The lists are set up before anything below can fail, because the failure path runs
    // Lwm2mCore_Delete, which walks bootstrap_memory.
    Lwm2mList_Init(&core->servers);
    Lwm2mList_Init(&core->securities);
    Lwm2mList_Init(&core->acls);
    Lwm2mList_Init(&core->coap_paths);
    Lwm2mList_Init(&core->observers);
    Lwm2mList_Init(&core->bootstrap_memory);
    core->bootstrap_to_memory = 1;
    core->working_directory = 100;
    core->default_object_handlers = {Lwm2mCore_ObjectStoreDelete, Lwm2mCore_ObjectStoreCreateInstance};
    core->default_resource_handlers = {Lwm2mCore_ObjectStoreWrite, Lwm2mCore_ObjectStoreRead, nullptr,
                                       Lwm2mCore_ObjectStoreCreateOptionalResource};
    core->store = ObjectStore_Create();
    core->definitions = Lwm2mDefinition_NewRegistry();
    core->attributes = Lwm2mAttributeList_New();
    // All four parts are tried before one shared check, so Lwm2mCore_Delete may receive a context
    // whose store, definitions or attributes are still null.
    if (Lwm2mObjectTree_Create(&core->object_tree) != 0 || core->store == nullptr ||
        core->definitions == nullptr || core->attributes == nullptr) {
        LWM2M_ERROR("Lwm2mCore_New fails - HEAP ERR");
        Lwm2mCore_Delete(core);
        return nullptr;
    }
    return core;
}

void Lwm2mCore_Delete(Lwm2mCoreContext *core) {
    if (core == nullptr) return;
    Lwm2mAcl_DestroyList(core);
    while (!Lwm2mList_IsEmpty(&core->bootstrap_memory)) {
        Lwm2mList *n = core->bootstrap_memory.next;
        // Unlinking first moves the head on to the next node; freed while linked, the node would
        // still be what the head points at. The link is the first member of Lwm2mBootstrapEntry,
        // so its address is that of the whole entry.
        Lwm2mList_Remove(n);
        ovra_os_free(n);
    }
    Lwm2mAttributeList_Delete(core->attributes);
    Lwm2mObjectTree_Destroy(&core->object_tree);
    ObjectStore_Destroy(core->store);
    Lwm2mDefinition_DeleteRegistry(core->definitions);
    ovra_os_free(core);
}

void Lwm2mCore_SetOwner(Lwm2mCoreContext *core, void *owner) {
    if (core) core->owner = owner;
}
void *Lwm2mCore_GetOwner(Lwm2mCoreContext *core) {
    return core ? core->owner : nullptr;
}
void Lwm2mCore_SetClient(Lwm2mCoreContext *core, void *client) {
    if (core) core->client = client;
}
void *Lwm2mCore_GetClient(Lwm2mCoreContext *core) {
    return core ? core->client : nullptr;
}
Lwm2mDefinitionRegistry *Lwm2mCore_GetDefinitions(Lwm2mCoreContext *core) {
    return core ? core->definitions : nullptr;
}
Lwm2mObjectTree *Lwm2mCore_GetObjectTree(Lwm2mCoreContext *core) {
    return core ? &core->object_tree : nullptr;
}

int Lwm2mCore_Exists(Lwm2mCoreContext *core, int o, int i, int r, int ri) {
    return core ? Lwm2mObjectTree_Exists(&core->object_tree, o, i, r, ri) : 0;
}

int Lwm2mCore_GetNextObjectInstanceID(Lwm2mCoreContext *core, int o, int i) {
    // A missing context gives -1, since 0 would be a valid instance id; the counting calls below
    // give 0.
    if (core == nullptr) return -1;
    Lwm2mObjectTreeCursor c{o, i, -1, -1};
    return Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c);
}

int Lwm2mCore_GetObjectNumInstances(Lwm2mCoreContext *core, int o) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mCore_GetObjectNumInstances called with invalid context");
        return 0;
    }
    return Lwm2mObjectTree_GetNumObjectInstances(&core->object_tree, o);
}

int Lwm2mCore_GetNumResources(Lwm2mCoreContext *core, int o, int i) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mCore_GetNumResources called with invalid context");
        return 0;
    }
    return Lwm2mObjectTree_GetNumResources(&core->object_tree, o, i);
}

int Lwm2mCore_GetNumResourceInstances(Lwm2mCoreContext *core, int o, int i, int r) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mCore_GetNumResourceInstances called with invalid context");
        return 0;
    }
    return Lwm2mObjectTree_GetNumResourceInstances(&core->object_tree, o, i, r);
}

// Makes two passes over the text: the first counts the non-empty parts to size one array, the
// second copies them. "a=1&&b&c=" gives three pairs, a with "1" and then b and c with null values,
// and *count 3.
Lwm2mQueryPair *Lwm2mCore_SplitUpQuery(const char *query, int *count) {
    if (count) *count = 0;
    if (query == nullptr || count == nullptr) return nullptr;
    int n = 0;
    for (const char *p = query; *p;) {
        size_t len = strcspn(p, "&?");
        if (len) n++;
        p += len;
        // Steps over a separator but not over the terminator, where the loop must stop.
        if (*p) p++;
    }
    if (n == 0) return nullptr;
    auto *pairs = static_cast<Lwm2mQueryPair *>(ovra_os_calloc(sizeof(Lwm2mQueryPair) * size_t(n)));
    if (pairs == nullptr) {
        LWM2M_ERROR("Failed to allocate memory for Lwm2mCore_SplitUpQuery");
        return nullptr;
    }
    int k = 0;
    for (const char *p = query; *p;) {
        size_t len = strcspn(p, "&?");
        if (len) {
            const char *eq = static_cast<const char *>(memchr(p, '=', len));
            size_t key_len = eq ? size_t(eq - p) : len;
            pairs[k].key = copy_range(p, key_len);
            // Only the first "=" splits, so "a=b=c" has the value "b=c"; nothing after the "="
            // leaves the value null.
            if (eq && key_len + 1 < len) pairs[k].value = copy_range(eq + 1, len - key_len - 1);
            if (pairs[k].key == nullptr || (eq && key_len + 1 < len && pairs[k].value == nullptr)) {
                LWM2M_ERROR("Failed to allocate memory for Lwm2mCore_SplitUpQuery");
                // Passing n rather than k works because the array came zeroed, so entries not
                // reached hold null pointers.
                Lwm2mCore_FreeQuery(pairs, n);
                return nullptr;
            }
            k++;
        }
        p += len;
        if (*p) p++;
    }
    *count = n;
    return pairs;
}

void Lwm2mCore_FreeQuery(Lwm2mQueryPair *pairs, int count) {
    if (pairs == nullptr) return;
    for (int k = 0; k < count; k++) {
        ovra_os_free(pairs[k].key);
        ovra_os_free(pairs[k].value);
    }
    ovra_os_free(pairs);
}
