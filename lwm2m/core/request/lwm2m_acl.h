#pragma once

// The Access Control object (2): one record per instance guarding one object
// instance (65535: the creation of instances of an object) with an owner and
// per-server rights, kept in the core context's ACL list and mirrored in the
// object store. Request handling asks Lwm2mAcl_CheckAccess before every
// operation of a management server.

#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

#define LWM2M_ACL_MAX_INSTANCES 100

enum : uint8_t {
    AclRight_Read = 0x1,
    AclRight_Write = 0x2,
    AclRight_Execute = 0x4,
    AclRight_Delete = 0x8,
    AclRight_Create = 0x10,
};

struct Lwm2mAclRight {
    Lwm2mList link;
    int32_t short_server_id;  // 0: the default for servers without an entry
    uint8_t bits;
};

struct Lwm2mAclRecord {
    Lwm2mList link;
    int32_t object_id;
    int32_t object_instance_id;
    Lwm2mList rights;
    int32_t owner;
    int32_t instance_id;
};

// Defines object 2 with its handlers; 0 or -1.
int Lwm2mAcl_DefineObject(Lwm2mCoreContext *core);
Lwm2mAclRecord *Lwm2mAcl_FindByInstanceID(Lwm2mCoreContext *core, int instance_id);
Lwm2mAclRecord *Lwm2mAcl_FindByTarget(Lwm2mCoreContext *core, int object_id, int object_instance_id);
Lwm2mAclRight *Lwm2mAcl_FindRight(Lwm2mAclRecord *record, int short_server_id);
int Lwm2mAcl_AddRight(Lwm2mAclRecord *record, int short_server_id, const void *value, int size);
int Lwm2mAcl_GetInstanceIDFor(Lwm2mCoreContext *core, int object_id, int object_instance_id);
int Lwm2mAcl_GetOwnerOf(Lwm2mCoreContext *core, int object_id, int object_instance_id);
int Lwm2mAcl_CreateInstanceFor(Lwm2mCoreContext *core, int object_id, int object_instance_id, int owner);
int Lwm2mAcl_DeleteInstance(Lwm2mCoreContext *core, int instance_id);
int Lwm2mAcl_DeleteInstanceFor(Lwm2mCoreContext *core, int object_id, int object_instance_id);
void Lwm2mAcl_DestroyList(Lwm2mCoreContext *core);
// 200 or 401.
int Lwm2mAcl_CheckAccess(Lwm2mCoreContext *core, int short_server_id, int operation, int object_id,
                         int instance_id);
