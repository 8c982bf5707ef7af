#include "lwm2m/core/client/lwm2m_server.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_object_store.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kNotInUse = 0xFFFF;

int read_int(int32_t &out, const void *value, int length) {
    if (value == nullptr || length < int(sizeof(int32_t))) {
        LWM2M_WARN("Source size is insufficient in Write (expect %zu, got %zu)", sizeof(int32_t),
                   size_t(length < 0 ? 0 : length));
        return -1;
    }
    memcpy(&out, value, sizeof out);
    return 0;
}

int write_short_server_id(Lwm2mCoreContext *core, Lwm2mServerRecord *s, int32_t id) {
    if (id < 1 || id > 65534) {
        LWM2M_ERROR("Received an invalid server identifier: %u", unsigned(id));
        return -1;
    }
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *o = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (o != s && o->short_server_id == id) {
            LWM2M_ERROR("Duplicated short server ID");
            return -1;
        }
    }
    s->short_server_id = id;
    return 0;
}

int write_int_resource(Lwm2mCoreContext *core, Lwm2mServerRecord *s, int resource, int32_t v) {
    switch (resource) {
        case ServerShortServerId:
            return write_short_server_id(core, s, v);
        case ServerLifetime:
            if (v < 12 || v < s->lifetime_lower_bound) {
                LWM2M_ERROR("Failed writing lifetime. Invalid value received: %d", v);
                return -1;
            }
            s->lifetime = v;
            Lwm2mServer_RequestUpdate(s, UpdateLifetime);
            return 0;
        case ServerDefaultMinimumPeriod:
            if (v < 0 || (s->default_pmax >= 0 && s->default_pmax < v)) {
                LWM2M_ERROR("Set server object %d default minimum period greater than default maximum period",
                            s->instance_id);
                return -1;
            }
            s->default_pmin = v;
            return 0;
        case ServerDefaultMaximumPeriod:
            if (v != -1 && (v < 0 || v < s->default_pmin)) {
                LWM2M_ERROR("Set server object %d default maximum period smaller than default minimum period",
                            s->instance_id);
                return -1;
            }
            s->default_pmax = v;
            return 0;
        case ServerDisableTimeout:
            s->disable_timeout = v;
            return 0;
        default:
            return -1;
    }
}

}  // namespace

Lwm2mServerRecord *Lwm2mServer_CreateInstance(Lwm2mCoreContext *core, int instance_id) {
    if (core == nullptr || instance_id < 0 || instance_id > 65534) return nullptr;
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, instance_id);
    if (s) return s;
    s = static_cast<Lwm2mServerRecord *>(ovra_os_calloc(sizeof *s));
    if (s == nullptr) {
        LWM2M_ERROR("Failed to allocate memory for server object (instance %d)", instance_id);
        return nullptr;
    }
    Lwm2mClient *client = Lwm2mClient_Of(core);
    s->instance_id = instance_id;
    s->lifetime_lower_bound = client && client->lifetime_lower_bound > 12 ? client->lifetime_lower_bound : 12;
    s->lifetime = 86400;
    s->default_pmin = client ? client->default_pmin : 0;
    s->default_pmax = client ? client->default_pmax : 86400;
    s->disable_timeout = 86400;
    memcpy(s->binding, "U", 2);
    s->socket_index = -1;
    s->stored_state = -1;
    Lwm2mList_Init(&s->nacks);
    Lwm2mList_Init(&s->link);
    Lwm2mList_Append(&core->servers, &s->link);
    return s;
}

namespace {

// forget: the server's observations end for good (the instance is deleted),
// not only this client's records of them.
int delete_instance(Lwm2mCoreContext *core, int instance_id, bool forget) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, instance_id);
    if (s == nullptr) return -5;
    if (Lwm2mServer_RemoveNack(core, s->short_server_id, 0) != 0)
        LWM2M_ERROR("NACK mid not removed for %d/%d", 1, instance_id);
    // A record without a usable id still holds nodes: free them here too.
    while (!Lwm2mList_IsEmpty(&s->nacks)) {
        Lwm2mList *n = s->nacks.next;
        Lwm2mList_Remove(n);
        ovra_os_free(n);
    }
    Lwm2mObservers_FreeAllByServer(core, s->short_server_id, forget);
    if (core->store) ObjectStore_Delete(core->store, 1, instance_id, -1, -1);
    Lwm2mObjectTree_Delete(&core->object_tree, 1, instance_id, -1, -1);
    Lwm2mList_Remove(&s->link);
    memset(s, 0, sizeof *s);
    ovra_os_free(s);
    return 0;
}

}  // namespace

int Lwm2mServer_DeleteInstance(Lwm2mCoreContext *core, int instance_id) {
    return delete_instance(core, instance_id, true);
}

void Lwm2mServer_DestroyList(Lwm2mCoreContext *core) {
    if (core == nullptr) return;
    while (!Lwm2mList_IsEmpty(&core->servers))
        delete_instance(core, Lwm2mList_As<Lwm2mServerRecord>(core->servers.next)->instance_id, false);
    Lwm2mList_Init(&core->servers);
}

int Lwm2mServer_Write(Lwm2mCoreContext *core, int instance_id, int resource, const void *value, int length) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, instance_id);
    if (s == nullptr) return -1;
    if (resource == ServerBinding) {
        // The field holds six characters and the terminator: a longer text is
        // refused, not cut.
        if (value == nullptr || length < 1 || length >= int(sizeof s->binding)) {
            LWM2M_ERROR("Failed writing binding. Invalid length %d", length);
            return -1;
        }
        memset(s->binding, 0, sizeof s->binding);
        memcpy(s->binding, value, size_t(length));
        if (s->state == Reg_Ok) Lwm2mServer_RequestUpdate(s, UpdateBinding);
        return length;
    }
    if (resource == ServerNotificationStoring) {
        if (value == nullptr || length < 1) return -1;
        s->notification_storing = *static_cast<const uint8_t *>(value);
        return 1;
    }
    int32_t v = 0;
    if (read_int(v, value, length) < 0) return -1;
    if (write_int_resource(core, s, resource, v) < 0) return -1;
    return int(sizeof v);
}

Lwm2mServerRecord *Lwm2mServer_FindByInstanceID(Lwm2mCoreContext *core, int instance_id) {
    if (core == nullptr) return nullptr;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->instance_id == instance_id) return s;
    }
    return nullptr;
}

Lwm2mServerRecord *GetServerObjectByShortServerID(Lwm2mCoreContext *core, int short_server_id) {
    if (short_server_id > kNotInUse) short_server_id = kNotInUse;
    if (core == nullptr || short_server_id < 1) return nullptr;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id == short_server_id) return s;
    }
    return nullptr;
}

bool Lwm2mServer_IsRegistered(Lwm2mCoreContext *core, int short_server_id) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    return s && (s->state == Reg_Ok || s->state == Reg_Updating || s->state == Reg_UpdateRejected);
}

int Lwm2mCore_CountServers(Lwm2mCoreContext *core) {
    int count = 0;
    if (core == nullptr) return 0;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next)
        if (Lwm2mList_As<Lwm2mServerRecord>(n)->short_server_id != kNotInUse) count++;
    return count;
}

int Lwm2mServer_RequestUpdate(Lwm2mServerRecord *s, uint32_t reasons) {
    if (s == nullptr) return -5;
    if (s->state != Reg_Ok && s->state != Reg_Updating && s->state != Reg_UpdateRejected) return -3;
    s->update_requested = 1;
    s->update_reasons |= reasons;
    return 0;
}

int Lwm2mCore_SetUpdateRegistrationReason(Lwm2mCoreContext *core, int short_server_id, uint32_t reasons) {
    if (core == nullptr || Lwm2mList_IsEmpty(&core->servers)) return -5;
    if (short_server_id != kNotInUse) {
        Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
        if (s == nullptr) return -5;
        return Lwm2mServer_RequestUpdate(s, reasons) == 0 ? 0 : -1;
    }
    bool any = false;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id != kNotInUse && Lwm2mServer_RequestUpdate(s, reasons) == 0) any = true;
    }
    return any ? 0 : -1;
}

void Lwm2mCore_DeregisterAllServers(Lwm2mCoreContext *core) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mCore_DeregisterAllServers called with invalid context.");
        return;
    }
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id == kNotInUse) continue;
        if (s->state != Reg_NotRegistered && s->state != Reg_DeregOngoing && s->state != Reg_DeregFinish &&
            s->state != Reg_Deregistered)
            s->state = Reg_DeregToDo;
    }
}

int Lwm2mServer_Disable(Lwm2mCoreContext *core, int instance_id) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, instance_id);
    if (s == nullptr) return -5;
    if (s->state == Reg_NotRegistered || s->state == Reg_Deregistered) return 0;
    s->state = Reg_SuspendToDo;
    Lwm2mClient *client = Lwm2mClient_Of(core);
    lwm2m_agent_services()->send_srv_info(client ? client->agent : 0, 7, s->short_server_id);
    return 0;
}

int Lwm2mServer_SyncSecurityInfo(Lwm2mCoreContext *core, int short_server_id) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) return -5;
    memset(s->identity, 0, sizeof s->identity);
    memset(s->secret_key, 0, sizeof s->secret_key);
    s->identity_len = s->secret_key_len = 0;
    Lwm2mSecurityRecord *sec = Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (sec == nullptr) return -1;
    memcpy(s->identity, sec->identity, sec->identity_len);
    s->identity_len = int32_t(sec->identity_len);
    memcpy(s->secret_key, sec->secret_key, sec->secret_key_len);
    s->secret_key_len = int32_t(sec->secret_key_len);
    return 0;
}

void Lwm2mServer_SetupFullRegistration(Lwm2mCoreContext *core, Lwm2mServerRecord *s) {
    if (s == nullptr) return;
    Lwm2mObservers_FreeAllByServer(core, s->short_server_id);
    s->state = Reg_ToDo;
    s->server_info_sent = 0;
    s->update_in_flight = 0;
}

int Lwm2mServer_AddNack(Lwm2mCoreContext *core, int short_server_id, uint16_t mid) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) {
        LWM2M_ERROR("Add NACK mid %hu for shsid %hu failed. RES %d", mid, uint16_t(short_server_id), -5);
        return -5;
    }
    auto *node = static_cast<Lwm2mNackNode *>(ovra_os_calloc(sizeof(Lwm2mNackNode)));
    if (node == nullptr) {
        LWM2M_ERROR("Add NACK mid %hu for shsid %hu failed. RES %d", mid, uint16_t(short_server_id), -102);
        return -102;
    }
    node->mid = mid;
    Lwm2mList_Init(&node->link);
    Lwm2mList_Append(&s->nacks, &node->link);
    return 0;
}

int Lwm2mServer_RemoveNack(Lwm2mCoreContext *core, int short_server_id, uint16_t mid) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) return -5;
    Lwm2mClient *client = Lwm2mClient_Of(core);
    int result = 0;
    for (Lwm2mList *n = s->nacks.next; n != &s->nacks;) {
        Lwm2mList *next = n->next;
        auto *node = Lwm2mList_As<Lwm2mNackNode>(n);
        if (mid == 0 || node->mid == mid) {
            uint16_t cancelled = node->mid;
            Lwm2mList_Remove(n);
            ovra_os_free(node);
            if (mid == 0 && client && client->coap && coap_instance_reset_mid(client->coap, cancelled) != 0) {
                LWM2M_ERROR("fail reset NACK mid %hu", cancelled);
                result = -1;
            }
        }
        n = next;
    }
    return result;
}

Lwm2mServerRecord *Lwm2mServer_FindByNack(Lwm2mCoreContext *core, uint16_t mid) {
    if (core == nullptr || mid == 0) return nullptr;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        for (Lwm2mList *k = s->nacks.next; k != &s->nacks; k = k->next)
            if (Lwm2mList_As<Lwm2mNackNode>(k)->mid == mid) return s;
    }
    return nullptr;
}
