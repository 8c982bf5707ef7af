#include "lwm2m/core/client/lwm2m_bootstrap.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_request.h"

namespace {

constexpr uint32_t kResponseWait = 170000;
constexpr uint32_t kHoldOff = 180000;

uint32_t now32() {
    return uint32_t(Lwm2mCore_GetMsFromEpoch());
}

uint32_t waited(const Lwm2mClient *c) {
    return now32() - c->bootstrap_state_time;
}

void handle_bootstrap_response(uint16_t, Lwm2mCoreContext *core, int, const char *, int code, int,
                               const uint8_t *, int) {
    // No answer: the step's wait in state 1 handles it.
    if (code == 0 || core->bootstrap_state != Bootstrap_Requested) return;
    Lwm2mCore_EnterBootstrapState(core, code == 204 ? Bootstrap_Writing : Bootstrap_Failed);
}

// The socket toward the bootstrap server: the one switched to, else by its
// URI (an IPv6 literal takes socket 1).
int bootstrap_socket(const Lwm2mClient *c, const char *uri) {
    int count = coap_instance_socket_count(c->coap);
    if (c->bootstrap_socket >= 0 && c->bootstrap_socket < count) return c->bootstrap_socket;
    return strstr(uri, "://[") && count > 1 ? 1 : 0;
}

int send_bootstrap_request(Lwm2mCoreContext *core, Lwm2mClient *c) {
    char uri[256], url[512];
    if (Lwm2m_GetServerURI(core, 0, uri, sizeof uri) <= 0) {
        LWM2M_ERROR("Invalid data size: %d. No bootstrap will be performed!", 0);
        return -1;
    }
    if (!Lwm2mClient_IsEndpointNameSafe(core->endpoint_name)) {
        LWM2M_ERROR("Bootstrap request not sent");
        return -1;
    }
    snprintf(url, sizeof url, "%s/bs?ep=%s", uri, core->endpoint_name);
    int socket = bootstrap_socket(c, uri);
    Lwm2mAddress address{};
    if (coap_instance_resolve(c->coap, uri, socket, &address) != 0 ||
        Lwm2mSecurity_SetAddress(core, 0, &address) != 0) {
        LWM2M_ERROR("Failed resolving network address: context %p, shsid %d. ERR %d",
                    static_cast<void *>(core), 0, -1);
        return -1;
    }
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id != 0xFFFF && s->short_server_id != 0)
            Lwm2mServer_RemoveNack(core, s->short_server_id, 0);
    }
    if (coap_instance_request(c->coap, Lwm2mCoap_Post, url, -1, 0, nullptr, 0, handle_bootstrap_response,
                              socket) != 0) {
        LWM2M_ERROR("Bootstrap request not sent");
        return -1;
    }
    return 0;
}

// A registration restored from the agent's store at the start (states 9, 10,
// 15) is confirmed by its update, not replaced.
void servers_to_register(Lwm2mCoreContext *core, bool keep_restored = false) {
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id == 0xFFFF || s->state == Reg_Ok) continue;
        if (keep_restored &&
            (s->state == Reg_Updating || s->state == Reg_UpdateToDo || s->state == Reg_UpdateRejected))
            continue;
        s->state = Reg_ToDo;
        s->attempts = 0;
    }
}

void request(Lwm2mCoreContext *core, Lwm2mClient *c) {
    if (lwm2m_agent_services()->net_registered(c->agent) != 1) return;
    // What an earlier session wrote and did not finish is not kept; the
    // stored configuration stays until a new one is accepted.
    Lwm2mCore_ResetBootstrapInstances(core);
    Lwm2mCore_EnterBootstrapState(core, Bootstrap_Requested);
    if (send_bootstrap_request(core, c) != 0) Lwm2mCore_EnterBootstrapState(core, Bootstrap_Failed);
    lwm2m_agent_services()->send_srv_info(c->agent, 1, 0);
}

}  // namespace

void Lwm2mCore_EnterBootstrapState(Lwm2mCoreContext *core, int state) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Lwm2mCore_SetBootstrapState(core, state);
    if (c) c->bootstrap_state_time = now32();
}

void Lwm2mCore_BootstrapProcess(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr) return;
    switch (core->bootstrap_state) {
        case Bootstrap_Start:
            Lwm2mCore_EnterBootstrapState(core, c->use_factory_bootstrap ? Bootstrap_Done : Bootstrap_ToSend);
            servers_to_register(core, true);
            break;
        case Bootstrap_Requested:
        case Bootstrap_Writing:
            if (waited(c) >= kResponseWait) {
                LWM2M_WARN("No response from bootstrap server after %ld seconds, retrying...",
                           long(waited(c) / 1000));
                Lwm2mCore_EnterBootstrapState(core, Bootstrap_Failed);
            }
            break;
        case Bootstrap_HoldOff: {
            Lwm2mSecurityRecord *b = Lwm2mSecurity_FindBootstrap(core);
            uint32_t hold = b && b->client_hold_off_time > 0 ? uint32_t(b->client_hold_off_time) * 1000 : 0;
            if (waited(c) >= (hold > kHoldOff ? hold : kHoldOff)) request(core, c);
            break;
        }
        case Bootstrap_ToSend:
            request(core, c);
            break;
        case Bootstrap_Done:
            break;
        case Bootstrap_Failed:
            if (waited(c) >= kResponseWait && lwm2m_agent_services()->net_registered(c->agent) == 1) {
                Lwm2mSecurityRecord *b = Lwm2mSecurity_FindBootstrap(core);
                if (b) {
                    int index = bootstrap_socket(c, b->server_uri);
                    coap_instance_reset_server(c->coap, b->server_uri, index);
                    // The next attempt goes out on the other socket when its IP version is carried.
                    if (coap_NetworkSocketSwitch(c->coap, &index, 1) == 0)
                        c->bootstrap_socket = int16_t(index);
                    b->address_resolved[0] = b->address_resolved[1] = 0;
                }
                LWM2M_WARN("Hold Off Expired - Re-attempt bootstrap");
                // The hold-off counts from the failure.
                Lwm2mCore_SetBootstrapState(core, Bootstrap_HoldOff);
            }
            break;
        case Bootstrap_Aborted:
            LWM2M_WARN("Bootstrap request aborted.");
            break;
        default:
            LWM2M_WARN("Unhandled bootstrap state %d\n", int(core->bootstrap_state));
    }
}

int Lwm2mCore_ClientInitiatedBootstrapRequest(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr) {
        LWM2M_ERROR("ClientInitiatedBootstrapRequest Error %d", -2);
        return -2;
    }
    c->bootstrap_config_status = 0;
    Lwm2mCore_SetBootstrapState(core, Bootstrap_ToSend);
    return 0;
}

int Lwm2mCore_HandleBootstrapFinish(Lwm2mCoreContext *core, int method, const Lwm2mAddress *address) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr) return 500;
    // Only the bootstrap server ends its own session.
    if (!Lwm2mCore_IsBootstrapServerAddress(core, address)) return 401;
    if (method != Lwm2mCoap_Get && method != Lwm2mCoap_Post) return 405;
    if (core->bootstrap_state != Bootstrap_Writing) return 400;
    if (c->bootstrap_config_status != 3) c->bootstrap_config_status = 2;
    return 204;
}

int Lwm2mCore_CheckSecurityURIs(Lwm2mCoreContext *core, int *valid) {
    if (core == nullptr || valid == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    *valid = 0;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (!s->bootstrap_server && Lwm2mSecurity_IsUriValid(s->server_uri)) *valid = 1;
    }
    if (!*valid) LWM2M_ERROR("Unable to find a correct URI in the security server list");
    return 0;
}

void Lwm2mCore_FinishBootstrap(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr) return;
    if (c->bootstrap_config_status == 2) {
        int valid = 0;
        Lwm2mCore_CheckSecurityURIs(core, &valid);
        if (!valid) {
            Lwm2mCore_ResetBootstrapInstances(core);
            c->bootstrap_config_status = 0;
            Lwm2mCore_EnterBootstrapState(core, Bootstrap_Failed);
            return;
        }
        lwm2m_agent_services()->send_srv_info(c->agent, 2, 0);
        if (Lwm2mCore_CommitBootstrapInstances(core) != 0)
            LWM2M_WARN("BST clean failed. Data could be corrupted");
        Lwm2mCore_ResetBootstrapInstances(core);
        c->bootstrap_config_status = 3;
        return;
    }
    if (c->bootstrap_config_status == 3) {
        Lwm2mSecurityRecord *b = Lwm2mSecurity_FindBootstrap(core);
        if (b) {
            coap_instance_reset_server(c->coap, b->server_uri, 0);
            b->address_resolved[0] = b->address_resolved[1] = 0;
        }
        Lwm2mCore_SetBootstrapState(core, Bootstrap_Done);
        c->bootstrap_config_status = 0;
        c->use_factory_bootstrap = 1;
        servers_to_register(core);
    }
}

namespace {

// Removes every instance of an object through its handlers (tree and record).
bool delete_instances(Lwm2mCoreContext *core, int o, bool keep_bootstrap) {
    bool ok = true;
    Lwm2mObjectTreeCursor cursor{o, -1, -1, -1};
    std::vector<int> ids;
    for (int id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &cursor); id >= 0;
         id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &cursor))
        ids.push_back(id);
    for (int id : ids) {
        Lwm2mSecurityRecord *s = o == 0 ? Lwm2mSecurity_FindByInstanceID(core, id) : nullptr;
        if (keep_bootstrap && s && s->bootstrap_server) continue;
        if (Lwm2mCore_DeletePath(core, Lwm2mRequester_Local, o, id, -1, -1, 1) != 202) ok = false;
    }
    return ok;
}

}  // namespace

int Lwm2mCore_ResetBootstrapData(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (core == nullptr || c == nullptr) {
        LWM2M_ERROR("Failed to reset BST data. INVALID ARGS");
        return -2;
    }
    bool ok = true;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (!s->bootstrap_server && s->short_server_id > 0 && s->short_server_id < 0xFFFF &&
            Lwm2mSecurity_ResetServerInfo(core, s->short_server_id) != 0) {
            LWM2M_WARN("Reset server addresses failed");
            ok = false;
        }
    }
    // Instances without a definition here have records only: those go too.
    bool removed = delete_instances(core, 1, false) && delete_instances(core, 2, false) &&
                   delete_instances(core, 0, true);
    Lwm2mServer_DestroyList(core);
    Lwm2mAcl_DestroyList(core);
    if (!removed) ok = false;
    if (core->working_folder[0] != 0 && Lwm2mCore_ResetPersistency(core->working_folder) != 0) {
        LWM2M_WARN("Failed to reset persistency data. DATA COULD BE CORRUPTED");
        ok = false;
    }
    if (Lwm2mCore_ResetBootstrapInstances(core) != 0) {
        LWM2M_WARN("Failed to reset BST DATA. Next bootstrap COULD BE CORRUPTED");
        ok = false;
    }
    core->bootstrap_to_memory = 1;
    c->use_factory_bootstrap = 0;
    return ok ? 0 : -1;
}
