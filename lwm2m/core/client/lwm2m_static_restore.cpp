// A client's start from what its working folder and the agent's store keep:
// the factory bootstrap server, the instances of the last configuration, the
// registration of each server, its observations and their attributes.

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_links.h"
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

bool add_entry(StaticClientPathList *list, uint16_t ssid, const uint16_t path[4]) {
    if (list == nullptr) return true;
    auto *entries =
        static_cast<uint16_t(*)[5]>(ovra_os_malloc(sizeof(uint16_t[5]) * size_t(list->count + 1)));
    if (entries == nullptr) {
        LWM2M_ERROR("Error updating list to load: server %d", ssid);
        return false;
    }
    if (list->count) memcpy(entries, list->entries, sizeof(uint16_t[5]) * size_t(list->count));
    entries[list->count][0] = ssid;
    memcpy(&entries[list->count][1], path, sizeof(uint16_t[4]));
    list->count++;
    ovra_os_free(list->entries);
    list->entries = entries;
    return true;
}

bool is_pending(const StaticClientPathList *pending, uint16_t ssid, const uint16_t path[4]) {
    if (pending == nullptr || pending->count <= 0 || pending->entries == nullptr) return true;
    for (int k = 0; k < pending->count; k++)
        if (pending->entries[k][0] == ssid && memcmp(&pending->entries[k][1], path, sizeof(uint16_t[4])) == 0)
            return true;
    return false;
}

struct ConfigurationLoad {
    Lwm2mCoreContext *core;
    const StaticClientPathList *pending;
    StaticClientPathList *not_loaded;
};

void take_observation(void *context, const Lwm2mObservationInfo *info) {
    auto *load = static_cast<ConfigurationLoad *>(context);
    if (!is_pending(load->pending, info->short_server_id, info->path)) return;
    int rc = Lwm2mObservers_Restore(load->core, info);
    if (rc == -1) add_entry(load->not_loaded, info->short_server_id, info->path);
    if (rc == -2)
        LWM2M_ERROR("Load OBS persistency for /%d/%d/%d (%d) failed", info->path[0], info->path[1],
                    info->path[2], info->short_server_id);
}

int level(uint16_t id) {
    return id == 65535 ? -1 : id;
}

void take_attributes(void *context, const Lwm2mAttributeInfo *info) {
    auto *load = static_cast<ConfigurationLoad *>(context);
    if (!is_pending(load->pending, info->short_server_id, info->path)) return;
    int o = level(info->path[0]), i = level(info->path[1]), r = level(info->path[2]);
    if (GetServerObjectByShortServerID(load->core, info->short_server_id) == nullptr ||
        !Lwm2mObservers_PathServed(load->core, o, i, r)) {
        add_entry(load->not_loaded, info->short_server_id, info->path);
        return;
    }
    Lwm2mAttributeRecord rec{info->short_server_id,
                             info->path[0],
                             info->path[1],
                             info->path[2],
                             info->path[3],
                             int32_t(info->pmin),
                             int32_t(info->pmax),
                             info->gt,
                             info->lt,
                             info->st,
                             {}};
    memcpy(rec.set, info->set, sizeof rec.set);
    if (int rc = Lwm2mCore_UpdateAttributes(load->core, &rec))
        LWM2M_ERROR("Load ATTR persistency for /%d/%d/%d (%d) failed. RES %d", o, i, r, info->short_server_id,
                    rc);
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
        // A registration that ended (status 5) has nothing to take up: the
        // server is registered with anew, as at a cold start. Kept, it would
        // stay deregistered for good (a server moved by #LWM2MSTS included).
        if (info.status == 5) continue;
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

void StaticClient_FreePathList(StaticClientPathList *list) {
    if (list == nullptr) return;
    ovra_os_free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

int StaticClient_LoadConfiguration(StaticClient *client, const StaticClientPathList *pending,
                                   StaticClientPathList *not_loaded, int section) {
    StaticClient_FreePathList(not_loaded);
    if (client == nullptr || section < 1 || section > 3) return -2;
    // The agent's queue takes its notifications up again itself.
    if (section == 3) return 0;
    ConfigurationLoad load{client->client->core, pending, not_loaded};
    const Lwm2mAgentServices *agent = lwm2m_agent_services();
    int failed = 0;
    int rc = section == 1 ? agent->load_observations(client->client->agent, take_observation, &load, &failed)
                          : agent->load_attributes(client->client->agent, take_attributes, &load, &failed);
    if (rc == -3) return 0;
    if (rc != 0) LWM2M_ERROR("Configuration load failed");
    if (failed != 0) LWM2M_WARN("Load %d info: %d lines skipped", section, failed);
    return rc;
}

int StaticClient_LoadConfiguration(StaticClient *client, int section) {
    StaticClientPathList not_loaded{};
    int rc = StaticClient_LoadConfiguration(client, nullptr, &not_loaded, section);
    if (rc == 0 && not_loaded.count > 0) {
        LWM2M_WARN("Load %d info issues: Res %d, ServersToLoad %d", section, rc, not_loaded.count);
        rc = 1;
    }
    StaticClient_FreePathList(&not_loaded);
    return rc;
}
