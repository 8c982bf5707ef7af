/*
 * Keeps object 2, the access control object, in two forms at once: resource values in the object
 * store, and records on core->acls that the access checks search. Lwm2mAcl_DefineObject installs
 * the handlers that tie the two together, so it has to run before instances are created. Creating
 * an instance appends a record, writing a resource copies the value into that record before it
 * goes to the store, and deleting removes both. Lwm2mAcl_CheckAccess decides from the records
 * alone and never reads the store, so a change that bypasses the handlers would not affect its
 * answers.
 */
#include "lwm2m/core/request/lwm2m_acl.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "ovra/ovra_os.h"

namespace {

// Unlinks the record from its list before freeing it, so core->acls never points at freed memory.
// The rights are owned by the record and go with it; the loop takes the first entry each time
// because stepping on from a freed entry would read its link after the free.
void free_record(Lwm2mAclRecord *record) {
    Lwm2mList_Remove(&record->link);
    while (!Lwm2mList_IsEmpty(&record->rights)) {
        Lwm2mList *p = record->rights.next;
        Lwm2mList_Remove(p);
        ovra_os_free(p);
    }
    ovra_os_free(record);
}

// Returns null for an instance id that already has a record, at the instance limit, or without
// memory. The refusal of duplicates is what lets lookups by instance id stop at the first match.
// Target and owner start as 0 from calloc until the resource writes fill them in.
Lwm2mAclRecord *create_record(Lwm2mCoreContext *core, int instance_id) {
    if (Lwm2mAcl_FindByInstanceID(core, instance_id) != nullptr) return nullptr;
    if (Lwm2mList_Count(&core->acls) >= LWM2M_ACL_MAX_INSTANCES) {
        LWM2M_ERROR("Failed to add acl info. MAX INSTANCES reached. InstanceID %d.", instance_id);
        return nullptr;
    }
    auto *r = static_cast<Lwm2mAclRecord *>(ovra_os_calloc(sizeof(Lwm2mAclRecord)));
    if (r == nullptr) {
        LWM2M_ERROR("Failed to allocate memory for acl object. InstanceID %d.", instance_id);
        return nullptr;
    }
    Lwm2mList_Init(&r->link);
    Lwm2mList_Init(&r->rights);
    r->instance_id = instance_id;
    Lwm2mList_Append(&core->acls, &r->link);
    return r;
}

// Returns the id the store reports, which is also the id the record gets, or -1.
int acl_create_instance(Lwm2mCoreContext *core, int o, int i) {
    int id = Lwm2mCore_ObjectStoreCreateInstance(core, o, i);
    if (id < 0) return -1;
    // Without a record the instance would exist in the store but be invisible to the access
    // checks, so the store entry is taken back.
    if (create_record(core, id) == nullptr) {
        ObjectStore_Delete(core->store, o, id, -1, -1);
        return -1;
    }
    return id;
}

int acl_delete(Lwm2mCoreContext *core, int o, int i, int r, int ri) {
    if (o != 2) {
        LWM2M_ERROR("ZavelACL_ObjectDeleteHandler Invalid OIR: %d/%d/%d", o, i, r);
        return -1;
    }
    // A resource of -1 means the whole instance, which takes the record, the store entry and the
    // object tree entry together.
    if (r == -1) {
        if (Lwm2mAcl_DeleteInstance(core, i) != 202) return -1;
        return 0;
    }
    // The resource instance id of resource 2 is the short server id the right belongs to: deleting
    // 2/1/2/5 drops the right of server 5 from the record of instance 1.
    if (r == 2 && ri >= 0) {
        Lwm2mAclRecord *rec = Lwm2mAcl_FindByInstanceID(core, i);
        if (rec)
            for (Lwm2mList *p = rec->rights.next; p != &rec->rights; p = p->next)
                if (Lwm2mList_As<Lwm2mAclRight>(p)->short_server_id == ri) {
                    Lwm2mList_Remove(p);
                    ovra_os_free(p);
                    // The loop must end here, since its step would read the link of the entry just
                    // freed.
                    break;
                }
    }
    return ObjectStore_Delete(core->store, o, i, r, ri);
}

// Needs the record made by acl_create_instance and fails without it. Resources other than 0 to 3
// are refused before anything reaches the store.
int acl_write(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value, int length,
              bool *changed) {
    Lwm2mAclRecord *rec = Lwm2mAcl_FindByInstanceID(core, i);
    if (rec == nullptr) return -1;
    auto need = [&](int n) {
        if (length < n) {
            LWM2M_ERROR("Source size is insufficient in Write (expect %d, got %d)", n, length);
            return false;
        }
        return true;
    };
    int32_t v = 0;
    switch (r) {
        case 0:
        case 1:
        case 3: {
            if (!need(4)) return -1;
            // Integers arrive as the trees hold them: 8 bytes, or 4.
            if (length >= 8) {
                // Copied with memcpy because value need not be aligned, then narrowed to the 32
                // bits the record holds.
                int64_t w;
                memcpy(&w, value, 8);
                v = int32_t(w);
            } else {
                memcpy(&v, value, 4);
            }
            (r == 0 ? rec->object_id : r == 1 ? rec->object_instance_id : rec->owner) = v;
            break;
        }
        case 2: {
            if (!need(1)) return -1;
            Lwm2mAclRight *right = nullptr;
            for (Lwm2mList *p = rec->rights.next; p != &rec->rights; p = p->next)
                if (Lwm2mList_As<Lwm2mAclRight>(p)->short_server_id == ri)
                    right = Lwm2mList_As<Lwm2mAclRight>(p);
            // The first write for a server adds its right; a later one replaces the bits, so each
            // server keeps one entry per record. Only the first byte of the value counts.
            if (right == nullptr) {
                if (Lwm2mAcl_AddRight(rec, ri, value, 1) != 0) return -1;
            } else {
                right->bits = value[0];
            }
            break;
        }
        default:
            LWM2M_ERROR("Unhandled write to resource %d", r);
            return -1;
    }
    return Lwm2mCore_ObjectStoreWrite(core, o, i, r, ri, value, length, changed);
}

int write_int(Lwm2mCoreContext *core, int i, int r, int ri, int64_t v) {
    return Lwm2mCore_WriteResourceValue(core, 2, i, r, ri, reinterpret_cast<uint8_t *>(&v), 8);
}

// Fills instance acl_id so that it governs /o/i, with one right for the owner. Both conflict
// checks come before the instance is added, so a refused request changes nothing.
int populate(Lwm2mCoreContext *core, int acl_id, int o, int i, int owner, uint8_t bits) {
    Lwm2mAclRecord *other = Lwm2mAcl_FindByInstanceID(core, acl_id);
    if (other && (other->object_id != o || other->object_instance_id != i)) {
        LWM2M_ERROR("ACL object instance /%d/%d already exists for object instance /%d/%d", 2, acl_id,
                    other->object_id, other->object_instance_id);
        return -1;
    }
    Lwm2mAclRecord *target = Lwm2mAcl_FindByTarget(core, o, i);
    // Another instance may already name this target as long as its owner is still 0; with a real
    // owner it blocks a second one.
    if (target && target->owner != 0 && target->instance_id != acl_id) {
        LWM2M_ERROR("Acl for object instance /%d/%d has already owner sshid %d", o, i, target->owner);
        return -1;
    }
    if (Lwm2mCore_AddObjectInstance(core, 2, acl_id) < 0) return -1;
    if (write_int(core, acl_id, 0, 0, o) != 0 || write_int(core, acl_id, 1, 0, i) != 0 ||
        write_int(core, acl_id, 3, 0, owner) != 0)
        return -1;
    // Resource 2 is defined with a minimum of 0 instances, so it may be absent from a new instance
    // and is created before the right is written into it.
    if (!Lwm2mCore_Exists(core, 2, acl_id, 2, -1) &&
        Lwm2mCore_CreateOptionalResource(core, 2, acl_id, 2) != 0)
        return -1;
    // The right is written under the owner's short server id as resource instance: owner 7 gets
    // its bits at 2/acl_id/2/7.
    uint8_t b = bits;
    return Lwm2mCore_WriteResourceValue(core, 2, acl_id, 2, owner, &b, 1);
}

}  // namespace

int Lwm2mAcl_DefineObject(Lwm2mCoreContext *core) {
    if (core == nullptr) return -1;
    ObjectStoreHandlers oh = {acl_delete, acl_create_instance};
    // A copy of the defaults, so replacing Write here leaves the handlers of other objects as they
    // are.
    ResourceStoreHandlers rh = core->default_resource_handlers;
    rh.Write = acl_write;
    if (Lwm2mCore_DefineObjectType(core, "LWM2MAccessControl", 2, 65535, 0, &oh) != 0) return -1;
    struct {
        int id;
        const char *name;
        uint16_t max, min;
        int8_t ops;
    } const rows[] = {{0, "ObjectID", 1, 1, Operations_R},
                      {1, "ObjectInstanceID", 1, 1, Operations_R},
                      {2, "ACL", 100, 0, Operations_RW},
                      {3, "AccessControlOwner", 1, 1, Operations_RW}};
    for (const auto &row : rows)
        if (Lwm2mCore_DefineResourceType(core, row.name, 2, row.id, ResourceTypeEnum_TypeInteger, row.max,
                                         row.min, row.ops, &rh) != 0)
            return -1;
    return 0;
}

Lwm2mAclRecord *Lwm2mAcl_FindByInstanceID(Lwm2mCoreContext *core, int instance_id) {
    if (core == nullptr) return nullptr;
    for (Lwm2mList *p = core->acls.next; p != &core->acls; p = p->next)
        if (Lwm2mList_As<Lwm2mAclRecord>(p)->instance_id == instance_id)
            return Lwm2mList_As<Lwm2mAclRecord>(p);
    return nullptr;
}

Lwm2mAclRecord *Lwm2mAcl_FindByTarget(Lwm2mCoreContext *core, int object_id, int object_instance_id) {
    if (core == nullptr) return nullptr;
    for (Lwm2mList *p = core->acls.next; p != &core->acls; p = p->next) {
        auto *r = Lwm2mList_As<Lwm2mAclRecord>(p);
        if (r->object_id == object_id && r->object_instance_id == object_instance_id) return r;
    }
    return nullptr;
}

// An exact match wins wherever it stands in the list; the entry of server 0 serves as the default
// for servers without their own. With rights {0: 1, 5: 3}, server 5 gets 3 and server 7 gets 1.
// Null when neither exists.
Lwm2mAclRight *Lwm2mAcl_FindRight(Lwm2mAclRecord *record, int short_server_id) {
    if (record == nullptr) return nullptr;
    Lwm2mAclRight *fallback = nullptr;
    for (Lwm2mList *p = record->rights.next; p != &record->rights; p = p->next) {
        auto *r = Lwm2mList_As<Lwm2mAclRight>(p);
        if (r->short_server_id == short_server_id) return r;
        if (r->short_server_id == 0) fallback = r;
    }
    return fallback;
}

// Refuses a server that already has a right instead of replacing it; acl_write looks for an
// existing entry first and updates that itself.
int Lwm2mAcl_AddRight(Lwm2mAclRecord *record, int short_server_id, const void *value, int size) {
    if (record == nullptr || value == nullptr || size < 1) return -1;
    for (Lwm2mList *p = record->rights.next; p != &record->rights; p = p->next)
        if (Lwm2mList_As<Lwm2mAclRight>(p)->short_server_id == short_server_id) {
            LWM2M_ERROR("ACL Right instance already exists on list (instanceID %d)", short_server_id);
            return -1;
        }
    auto *r = static_cast<Lwm2mAclRight *>(ovra_os_calloc(sizeof(Lwm2mAclRight)));
    if (r == nullptr) {
        LWM2M_ERROR("Failed to allocate memory for acl object (instanceID %d)", short_server_id);
        return -1;
    }
    r->short_server_id = short_server_id;
    r->bits = *static_cast<const uint8_t *>(value);
    Lwm2mList_Append(&record->rights, &r->link);
    return 0;
}

int Lwm2mAcl_GetInstanceIDFor(Lwm2mCoreContext *core, int object_id, int object_instance_id) {
    Lwm2mAclRecord *r = Lwm2mAcl_FindByTarget(core, object_id, object_instance_id);
    return r ? r->instance_id : -1;
}

// Gives -1 when no record names the target, which differs from 0, a record whose owner has not
// been set.
int Lwm2mAcl_GetOwnerOf(Lwm2mCoreContext *core, int object_id, int object_instance_id) {
    Lwm2mAclRecord *r = Lwm2mAcl_FindByTarget(core, object_id, object_instance_id);
    return r ? r->owner : -1;
}

int Lwm2mAcl_CreateInstanceFor(Lwm2mCoreContext *core, int object_id, int object_instance_id, int owner) {
    if (core == nullptr) return -1;
    if (Lwm2mAclRecord *r = Lwm2mAcl_FindByTarget(core, object_id, object_instance_id)) {
        LWM2M_ERROR("An ACL object instance for /%d/%d aready exists with owner SSHID %d", object_id,
                    object_instance_id, r->owner);
        return -1;
    }
    // Takes the lowest id from 1 that is free in both the records and the core: with 1 and 2 in
    // use the new instance is 3.
    int id = 1;
    while (id < 65535 && (Lwm2mAcl_FindByInstanceID(core, id) || Lwm2mCore_Exists(core, 2, id, -1, -1))) id++;
    if (populate(core, id, object_id, object_instance_id, owner, 0xF) != 0) {
        LWM2M_ERROR("Failed to populate ACL object instance for /%d/%d", object_id, object_instance_id);
        return -1;
    }
    return id;
}

// Answers 202 for an id without a record too, so deleting twice is harmless to callers. A caller
// that must know whether something was there has to look first, as Lwm2mAcl_DeleteInstanceFor
// does.
int Lwm2mAcl_DeleteInstance(Lwm2mCoreContext *core, int instance_id) {
    Lwm2mAclRecord *r = Lwm2mAcl_FindByInstanceID(core, instance_id);
    if (r == nullptr) return 202;
    ObjectStore_Delete(core->store, 2, instance_id, -1, -1);
    Lwm2mObjectTree_Delete(&core->object_tree, 2, instance_id, -1, -1);
    free_record(r);
    return 202;
}

int Lwm2mAcl_DeleteInstanceFor(Lwm2mCoreContext *core, int object_id, int object_instance_id) {
    int id = Lwm2mAcl_GetInstanceIDFor(core, object_id, object_instance_id);
    if (id < 0) return -1;
    return Lwm2mAcl_DeleteInstance(core, id) == 202 ? 0 : -1;
}

// Each round removes the head of the list, so the loop ends. It deletes through the store and the
// object tree, so both must still exist when this is called.
void Lwm2mAcl_DestroyList(Lwm2mCoreContext *core) {
    if (core == nullptr) return;
    while (!Lwm2mList_IsEmpty(&core->acls)) {
        auto *r = Lwm2mList_As<Lwm2mAclRecord>(core->acls.next);
        if (acl_delete(core, 2, r->instance_id, -1, -1) != 0) free_record(r);
    }
    Lwm2mList_Init(&core->acls);
}

// Returns 200 when the operation is allowed and 401 when not. The early returns run from the
// widest exemption to the narrowest, and the records are searched only when none applies.
int Lwm2mAcl_CheckAccess(Lwm2mCoreContext *core, int short_server_id, int operation, int object_id,
                         int instance_id) {
    int mode = lwm2m_agent_services()->acl_mode();
    if (mode == 0) return 200;
    // Compared by equality, not as bits: only a plain Write or Delete on object 2 goes on to the
    // owner check below.
    if (object_id == 2 && operation != AclRight_Write && operation != AclRight_Delete) return 200;
    if (mode == 2 && object_id != 2 && object_id != 16) return 200;
    // With a single server there is nobody to separate, so the records are not consulted.
    if (lwm2m_client_links()->count_servers(core) == 1) return 200;
    // Creation and requests on a whole object have no instance to look up, so they are checked
    // against the record whose target instance is 65535. A create on object 3 looks for 3/65535, a
    // read of 3/0 for 3/0.
    int target = (operation & AclRight_Create) || instance_id < 0 ? 65535 : instance_id;
    // An access control instance is governed by its own owner; its rights list plays no part here,
    // and a missing record refuses.
    if (object_id == 2) {
        Lwm2mAclRecord *r = Lwm2mAcl_FindByInstanceID(core, target);
        return r && r->owner == short_server_id ? 200 : 401;
    }
    // Refusal is the starting point, so a target without a record is closed to every server that
    // gets this far.
    int result = 401;
    for (Lwm2mList *p = core->acls.next; p != &core->acls; p = p->next) {
        auto *r = Lwm2mList_As<Lwm2mAclRecord>(p);
        if (r->object_id != object_id || r->object_instance_id != target) continue;
        // The owner needs no entry in the rights list.
        if (r->owner == short_server_id) {
            result = 200;
            continue;
        }
        Lwm2mAclRight *right = Lwm2mAcl_FindRight(r, short_server_id);
        // A record with no right for this server and no default leaves the result unchanged.
        // Otherwise the bits decide: bits 1 against operation 2 share nothing and give 401, bits 3
        // give 200.
        if (right != nullptr) result = (right->bits & operation) ? 200 : 401;
    }
    return result;
}
