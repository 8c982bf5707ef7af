// A client's start from what its working folder and the agent's store keep:
// the factory bootstrap server, the instances of the last configuration and
// the registration of each server.

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kKeepState = 19;
constexpr int kMaxStored = 16;

// The registration state a stored status restarts in: a registration is
// confirmed by an update (state 15) first.
int restored_state(int status) {
    static constexpr int kStates[] = {Reg_NotRegistered,  Reg_UpdateRejected, Reg_ToDo,
                                      Reg_UpdateRejected, Reg_Suspended,      Reg_Deregistered};
    return status >= 0 && status <= 5 ? kStates[status] : Reg_NotRegistered;
}

bool add_failed(StaticClientFailedServers *list, uint16_t id) {
    auto *ids = static_cast<uint16_t *>(ovra_os_malloc(sizeof(uint16_t) * size_t(list->count + 1)));
    if (ids == nullptr) {
        LWM2M_ERROR("Error updating failed list: server %d", id);
        return false;
    }
    if (list->count) memcpy(ids, list->ids, sizeof(uint16_t) * size_t(list->count));
    ids[list->count++] = id;
    ovra_os_free(list->ids);
    list->ids = ids;
    return true;
}

bool in_filter(const uint16_t *filter, int count, uint16_t id) {
    if (filter == nullptr || count <= 0) return true;
    for (int k = 0; k < count; k++)
        if (filter[k] == id) return true;
    return false;
}

void copy_uri(char *out, size_t size, const char *uri) {
    size_t n = strnlen(uri, size - 1);
    memcpy(out, uri, n);
    out[n] = 0;
}

}  // namespace

int StaticClient_initFromFactoryFiles(StaticClient *client, StaticClientServerBlock *block) {
    if (client == nullptr || block == nullptr) return -2;
    Lwm2mCoreContext *core = client->client->core;
    int kind = Lwm2mCore_SelectDirKind(core->working_folder);
    core->working_directory = kind;
    if (kind == DirKind_Current || kind == DirKind_Bootstrap) return 0;
    char uri[256] = "";
    if (kind == DirKind_Default) {
        int found = 0;
        int rc = Lwm2mCore_GetFactoryBootstrapServer(uri, sizeof uri, &found, core->working_folder);
        if (rc == -3) {
            LWM2M_ERROR("ERROR: More than one Bootstrap server is present. Client Shutdown");
            return -3;
        }
        if (rc != 0 || !found) return -1;
    } else {
        Lwm2mStsRecord sts{};
        if (Lwm2m_parseStsObjInitFile(core, &sts) != 0 || sts.uri[0] == 0) return -1;
        copy_uri(uri, sizeof uri, sts.uri);
    }
    copy_uri(block->server_uri, sizeof block->server_uri, uri);
    if (!client->initialised && !client->running) StaticClient_SetBootstrapServerUri(client, uri);
    return 0;
}

void StaticClient_LoadStoredObjects(StaticClient *client) {
    Lwm2mCoreContext *core = client->client->core;
    int kind = Lwm2mCore_SelectDirKind(core->working_folder);
    if (kind != DirKind_Current && kind != DirKind_Bootstrap) return;
    if (Lwm2mCore_LoadPersistedObjects(core, core->working_folder) < 0) {
        LWM2M_WARN("Loading info from files failed. Data could be compromised");
        return;
    }
    if (Lwm2mCore_CountServers(core) > 0) client->client->use_factory_bootstrap = 1;
}

void StaticClient_FreeFailedServers(StaticClientFailedServers *list) {
    if (list == nullptr) return;
    ovra_os_free(list->ids);
    list->ids = nullptr;
    list->count = 0;
}

int SC_LoadConnSRVInfo(StaticClient *client, const uint16_t *filter, int filter_count,
                       StaticClientFailedServers *failed, int skip_state) {
    if (client == nullptr || failed == nullptr) {
        LWM2M_ERROR("SC_LoadConnSRVInfo failed. RES %d", -2);
        return -2;
    }
    Lwm2mCoreContext *core = client->client->core;
    auto *stored = static_cast<Lwm2mServerInfo *>(ovra_os_calloc(sizeof(Lwm2mServerInfo) * kMaxStored));
    if (stored == nullptr) return -1;
    int count = 0;
    int rc = lwm2m_agent_services()->load_server_info(client->client->agent, stored, kMaxStored, &count);
    StaticClient_FreeFailedServers(failed);
    if (rc == -3) rc = 0, count = 0;
    if (rc != 0) {
        LWM2M_ERROR("Configuration load failed");
        LWM2M_ERROR("SC_LoadConnSRVInfo failed. RES %d", rc);
        count = 0;
    }
    for (int k = 0; k < count && k < kMaxStored; k++) {
        const Lwm2mServerInfo &info = stored[k];
        if (!in_filter(filter, filter_count, info.short_server_id) || info.valid != 1) continue;
        int state = skip_state ? kKeepState : restored_state(info.status);
        int r = Lwm2mServer_SetRegistrationDetails(core, info.short_server_id, state, &info);
        if (r != 0) {
            LWM2M_ERROR("Load DM persistency for SHSID %d failed (%d)", info.short_server_id, r);
            add_failed(failed, info.short_server_id);
            continue;
        }
        if (skip_state || info.dtls_valid != 1) continue;
        r = Lwm2mServer_RestoreDtlsSession(core, &info);
        if (r != 0) {
            LWM2M_ERROR("Load DTLS persistency for SHSID %d failed (%d)", info.short_server_id, r);
            add_failed(failed, info.short_server_id);
        }
    }
    memset(stored, 0, sizeof(Lwm2mServerInfo) * kMaxStored);
    ovra_os_free(stored);
    return rc;
}

int StaticClient_LoadPersistency(StaticClient *client, int skip_state) {
    StaticClientFailedServers failed{};
    int rc = SC_LoadConnSRVInfo(client, nullptr, 0, &failed, skip_state);
    StaticClient_FreeFailedServers(&failed);
    return rc;
}
