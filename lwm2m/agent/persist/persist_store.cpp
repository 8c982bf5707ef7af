// The feature files of an agent: load, merge one change, replace the whole
// file. The text is built in full before the file is touched, so a failed
// build or write leaves the previous file as it was.

#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

constexpr const char *kPrefix = "ConnPersistence: ";
constexpr const char *kFiles[] = {"srv_cfg", "obs_cfg", "attr_cfg", "obsQueue_cfg", "coap_cfg"};
constexpr size_t kDirMax = 80, kPathMax = 56;

bool feature_ok(int feature) {
    return feature >= ZAVEL_CONN_PERSIST_SRV && feature <= ZAVEL_CONN_PERSIST_COAP;
}

int cfg_dir(int agent, std::string &out) {
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    if (carrier == nullptr) return -2;
    out = std::string("lwm2m/") + carrier + "/config/";
    if (out.size() > kDirMax) {
        ZAVEL_LOG(TL_ERROR, "%s failed to retrieve CFG dir for %d", kPrefix, agent);
        return -2;
    }
    return 0;
}

// 0 and the whole file (empty when there is none), -1 when it exists but
// cannot be read.
int read_file(const std::string &path, std::string &out) {
    out.clear();
    if (zavel_lwm2m_utils_files_is_regular_file(path.c_str()) != 0) return 0;
    EFS_FILE *f = efs_fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char chunk[4096];
    size_t got;
    while ((got = efs_fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
    bool failed = efs_ferror(f) != 0;
    if (efs_fclose(f) != 0) ZAVEL_LOG(TL_WARNING, "Failed closing file");
    return failed ? -1 : 0;
}

void clear_feature(int feature, zavel_conn_persistency_state &state) {
    switch (feature) {
        case ZAVEL_CONN_PERSIST_SRV:
            state.srv.clear();
            break;
        case ZAVEL_CONN_PERSIST_OBS:
            state.obs.clear();
            break;
        case ZAVEL_CONN_PERSIST_ATTR:
            state.attr.clear();
            break;
        case ZAVEL_CONN_PERSIST_OBSQUEUE:
            state.capture.clear();
            break;
        default:
            state.coap.clear();
            break;
    }
}

// The whole text in one pool block, so that a short pool fails the update
// before the file is touched.
int replace_file(const std::string &dir, const std::string &path, const std::string &text) {
    void *block = ovra_os_malloc(text.size() + 1);
    if (block == nullptr) return -102;
    memcpy(block, text.data(), text.size());
    zavel_lwm2m_utils_files_make_dirs(dir.c_str());
    int rc = efs_replace(path.c_str(), block, text.size(), 0666) == 0 ? 0 : -1;
    ovra_os_free(block);
    return rc;
}

}  // namespace

bool zavel_conn_persistency_is_feature_enabled(int agent, int feature) {
    return feature_ok(feature) && zavel_lwm2m_carrier_config_check_agent_id(agent, 1);
}

int zavel_conn_persistency_get_cfg_path(int agent, int feature, std::string &out) {
    std::string dir;
    if (!feature_ok(feature) || cfg_dir(agent, dir) != 0) return -2;
    out = dir + kFiles[feature];
    if (out.size() + 1 > kPathMax) {
        ZAVEL_LOG(TL_ERROR, "%s Missing CFG filename (feature %d)", kPrefix, feature);
        return -2;
    }
    return 0;
}

int zavel_conn_persistency_load_cfg(int agent, int feature, zavel_conn_persistency_state &state,
                                    int *failed) {
    if (!feature_ok(feature) || agent < 0 || !zavel_lwm2m_carrier_config_check_agent_id(agent, 0)) return -2;
    if (!zavel_conn_persistency_is_feature_enabled(agent, feature)) return -3;
    clear_feature(feature, state);
    std::string path, text;
    if (zavel_conn_persistency_get_cfg_path(agent, feature, path) != 0) return -2;
    if (read_file(path, text) != 0) {
        ZAVEL_LOG(TL_ERROR, "%s Load content failed (feature %d)", kPrefix, feature);
        text.clear();
    }
    int bad = zavel_conn_persistency_decode_text(feature, text, state);
    if (failed) *failed = bad;
    return 0;
}

int zavel_conn_persistency_update_cfg(int agent, int feature, const zavel_conn_persistency_update &update,
                                      int remove, int *lost) {
    if (!feature_ok(feature) || agent < 0 || !zavel_lwm2m_carrier_config_check_agent_id(agent, 0)) return -2;
    if (!zavel_conn_persistency_is_feature_enabled(agent, feature)) return -3;
    zavel_conn_persistency_state state;
    std::string dir, path, text;
    int rc = cfg_dir(agent, dir);
    if (rc == 0) rc = zavel_conn_persistency_get_cfg_path(agent, feature, path);
    if (rc == 0 && read_file(path, text) != 0) rc = -1;  // an unreadable file is not overwritten
    if (rc == 0) zavel_conn_persistency_decode_text(feature, text, state);
    if (rc == 0) rc = zavel_conn_persistency_merge(feature, state, update, remove);
    if (rc == 0) rc = zavel_conn_persistency_encode_text(feature, state, text, lost);
    if (rc == 0) rc = replace_file(dir, path, text);
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s Update CFG failed (feature %d). RES %d", kPrefix, feature, rc);
    return rc;
}

int zavel_conn_persistency_reset_cfg(int agent, int feature) {
    if (!feature_ok(feature) || agent < 0 || !zavel_lwm2m_carrier_config_check_agent_id(agent, 0)) return -2;
    if (!zavel_conn_persistency_is_feature_enabled(agent, feature)) return -3;
    std::string path;
    int rc = zavel_conn_persistency_get_cfg_path(agent, feature, path);
    if (rc == 0 && zavel_lwm2m_utils_files_is_regular_file(path.c_str()) == 0)
        rc = zavel_lwm2m_utils_files_remove(path.c_str());
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s Reset CFG failed (feature %d). RES %d", kPrefix, feature, rc);
    return rc;
}
