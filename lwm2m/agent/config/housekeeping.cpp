#include "lwm2m/agent/config/housekeeping.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr size_t path_size = 114;  // paths stay below 113 characters
constexpr const char *persistency_files[] = {"srv_cfg", "obs_cfg", "attr_cfg", "obsQueue_cfg", "coap_cfg"};
constexpr const char *promote_marker = "0_0_STS_PROMOTE";

std::atomic<zavel_lwm2m_msisdn_reader> msisdn_reader{zavel_lwm2m_utils_get_msisdn};

const char *maker() {
    return zavel_lwm2m_carrier_config_get_carrier_name(0);
}

bool exists(const char *path) {
    return file_size_get(path) == 0;
}

bool is_dir(const char *path) {
    return zavel_lwm2m_utils_files_is_directory(path) == 0;
}

// "lwm2m/<carrier>/<name>" into out: false when it does not fit.
bool agent_path(const char *carrier, const char *name, char *out) {
    int n = snprintf(out, path_size, "%s/%s/%s", "lwm2m", carrier, name);
    return n > 0 && static_cast<size_t>(n) < path_size - 1;
}

// A carrier name that can be part of a path: a row of the carrier table.
bool known_carrier(const char *carrier) {
    return carrier != nullptr && carrier[0] != '\0' && strlen(carrier) <= 3 &&
           zavel_lwm2m_carrier_config_get_agent_by_name(carrier) != ZAVEL_LWM2M_AGENT_NONE;
}

int reset_files(int agent, bool promotion) {
    int rc = 0;
    for (int feature = 0; feature < 5; feature++) {
        char path[path_size];
        snprintf(path, sizeof path, "%s/%s/%s/%s", "lwm2m",
                 zavel_lwm2m_carrier_config_get_carrier_name(agent), "config", persistency_files[feature]);
        if (zavel_lwm2m_utils_files_remove(path) == 0) continue;
        if (promotion)
            ZAVEL_LOG(TL_ERROR, "Reset info failed. FEATURE %d", feature);
        else
            ZAVEL_LOG(TL_ERROR, "Reset %d data for task %d failed", feature, agent);
        if (feature == 0) rc = -1;
    }
    return rc;
}

// Finishes a promotion whose marker is written; every step can run again.
int finish_promotion(const char *carrier, bool staged) {
    char cur[path_size], cur_dm[path_size], bst[path_size], sts[path_size], sts_nc[path_size],
        mark[path_size];
    agent_path(carrier, "CUR/", cur);
    agent_path(carrier, "CUR_DM/", cur_dm);
    agent_path(carrier, "BST/", bst);
    agent_path(carrier, "0_0_STS", sts);
    agent_path(carrier, "0_0_STS_NC", sts_nc);
    agent_path(carrier, promote_marker, mark);
    bool dm_waiting = staged && is_dir(cur_dm);
    // Without a staged "CUR_DM/" the new set has no "CUR/"; once "CUR_DM/"
    // became "CUR/", that "CUR/" is the new one.
    bool clean_cur = !staged || dm_waiting;
    if ((clean_cur && zavel_lwm2m_utils_files_remove_tree(cur) != 0) ||
        zavel_lwm2m_utils_files_remove_tree(bst) != 0) {
        ZAVEL_LOG(TL_ERROR, "Cleaning FS Error");
        return -1;
    }
    // "CUR_DM" and "CUR" without their final "/" for the rename.
    if (dm_waiting) {
        std::string from(cur_dm, strlen(cur_dm) - 1), to(cur, strlen(cur) - 1);
        if (efs_rename(from.c_str(), to.c_str()) != 0) {
            ZAVEL_LOG(TL_ERROR, "CUR_DM rename error");
            return -1;
        }
    }
    // Renamed over the old status, so there is always one.
    if (exists(sts_nc) && efs_rename(sts_nc, sts) != 0) {
        ZAVEL_LOG(TL_ERROR, "STS_NC rename error");
        return -1;
    }
    reset_files(zavel_lwm2m_carrier_config_get_agent_by_name(carrier), true);
    if (zavel_lwm2m_utils_files_remove(mark) != 0) {
        ZAVEL_LOG(TL_ERROR, "Remove STS error");
        return -1;
    }
    return 0;
}

// Cleans one agent when flagged and not kept: true when it is done (cleaned,
// kept or not flagged).
bool clean_flashed(const char *carrier, bool flagged) {
    if (!flagged) return true;
    int agent = zavel_lwm2m_carrier_config_get_agent_by_name(carrier);
    int keep = 0;
    if (zavel_lwm2m_utils_keep_data(carrier, &keep) != 0) {
        ZAVEL_LOG(TL_ERROR, "Not able to retrieve data for task %d", agent);
        keep = 0;
    }
    if (keep) return true;
    bool done = zavel_lwm2m_utils_clean_client_data(zavel_lwm2m_carrier_config_get_current_server(), carrier,
                                                    0, 0) == 0;
    if (reset_files(agent, false) != 0) done = false;
    return done;
}

bool remove_marker(const char *path) {
    if (zavel_lwm2m_utils_files_remove(path) == 0) return true;
    ZAVEL_LOG(TL_ERROR, "not able to remove '%s' file", path);
    return false;
}

// The factory-reset check of one agent: false when its clean failed.
bool check_factory_reset(const char *carrier) {
    char mark[path_size];
    agent_path(carrier, "factoryReset", mark);
    if (!exists(mark)) {
        ZAVEL_LOG(TL_WARNING, "no post-Factory Reset startup for '%s' client", carrier);
        return true;
    }
    bool ok = zavel_lwm2m_utils_clean_client_data(zavel_lwm2m_carrier_config_get_current_server(), carrier, 1,
                                                  0) == 0;
    if (!ok) ZAVEL_LOG(TL_ERROR, "not able to manage properly Factory Reset for '%s' client", carrier);
    if (reset_files(zavel_lwm2m_carrier_config_get_agent_by_name(carrier), false) != 0) ok = false;
    return ok;
}

}  // namespace

int zavel_lwm2m_utils_reset_persistency_files(int agent) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) return -2;
    return reset_files(agent, false);
}

int zavel_lwm2m_utils_clean_persistency_dirs(const char *path, int with_staged) {
    if (path == nullptr || path[0] == '\0' || strlen(path) > 113) {
        ZAVEL_LOG(TL_ERROR, "Clean persistency failed. INVALID ARGS");
        return -2;
    }
    const char *sep = path[strlen(path) - 1] == '/' ? "" : "/";
    int rc = 0;
    for (const char *sub : {"CUR/", "CUR_DM/", "BST/"}) {
        bool staged = strcmp(sub, "CUR_DM/") == 0;
        if (staged && !with_staged) continue;
        char dir[path_size];
        int n = snprintf(dir, sizeof dir, "%s%s%s", path, sep, sub);
        if (n < 0 || n >= 113) {
            ZAVEL_LOG(TL_ERROR, "Clean persistency alert: invalid path len %d", n);
            rc = -1;
            continue;
        }
        if (!is_dir(dir)) {
            if (staged) ZAVEL_LOG(TL_WARNING, "'%s' dir not present", dir);
            continue;
        }
        if (zavel_lwm2m_utils_files_remove_tree(dir) != 0) {
            ZAVEL_LOG(TL_ERROR, "impossible to delete '%s' dir", dir);
            rc = -1;
        }
    }
    return rc;
}

int zavel_lwm2m_utils_clean_client_data(int root_prefix, const char *carrier, int factory_reset,
                                        int with_staged) {
    if (carrier == nullptr) {
        ZAVEL_LOG(TL_ERROR, "invalid parameter operator");
        return -2;
    }
    int rc = 0;
    char path[path_size];
    if (root_prefix) {
        snprintf(path, sizeof path, "%s/%s/", "lwm2m", carrier);
        if (zavel_lwm2m_utils_clean_persistency_dirs(path, with_staged) != 0) rc = -1;
    }
    ZAVEL_LOG(TL_WARNING, "isFactoryReset %d, zvlOperator %s, pOperator %s", factory_reset, maker(), carrier);
    if (!factory_reset || strncmp(carrier, maker(), strlen(maker())) == 0) {
        if (root_prefix)
            snprintf(path, sizeof path, "%s/%s", "lwm2m", "custom/");
        else
            snprintf(path, sizeof path, "/%s", "custom/");
        if (zavel_lwm2m_utils_files_remove_tree(path) != 0) {
            ZAVEL_LOG(TL_ERROR, "not able to remove '%s' dir", path);
            rc = -1;
        }
    }
    if (root_prefix)
        snprintf(path, sizeof path, "%s/%s/%s", "lwm2m", carrier, "factoryReset");
    else
        snprintf(path, sizeof path, "/%s/%s", carrier, "factoryReset");
    if (!remove_marker(path)) rc = -1;
    return rc;
}

int zavel_lwm2m_utils_promote_staged_data(const char *carrier) {
    if (!known_carrier(carrier)) return -2;
    char mark[path_size], sts_nc[path_size], cur_dm[path_size];
    agent_path(carrier, promote_marker, mark);
    agent_path(carrier, "0_0_STS_NC", sts_nc);
    agent_path(carrier, "CUR_DM/", cur_dm);
    if (exists(mark)) {
        // A promotion was cut: finish it as it was begun.
        zavel_lwm2m_generic_data data{};
        bool staged = zavel_lwm2m_utils_files_getContentFromFileAsValue(mark, &data) == 0 && data.size > 0 &&
                      data.bytes[0] == '1';
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
        return finish_promotion(carrier, staged);
    }
    if (exists(sts_nc)) {
        bool staged = is_dir(cur_dm);
        zavel_lwm2m_generic_data data{};
        if (zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &data, staged ? "1" : "0", 1, 0) != 0) {
            ZAVEL_LOG(TL_ERROR, "MEM error");
            return -1;
        }
        int rc = zavel_lwm2m_utils_files_setContentOnFileAsValue(mark, &data, 0);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
        if (rc != 0) {
            ZAVEL_LOG(TL_ERROR, "Remove STS error");
            return -1;
        }
        return finish_promotion(carrier, staged);
    }
    if (is_dir(cur_dm)) {
        ZAVEL_LOG(TL_WARNING, "CUR_DM without STS_NC: delete CUR_DM");
        if (zavel_lwm2m_utils_files_remove_tree(cur_dm) != 0) {
            ZAVEL_LOG(TL_ERROR, "Delete %s error", cur_dm);
            return -1;
        }
    }
    return 0;
}

int zavel_lwm2m_utils_clean_fs_at_startup(const char *operator_name) {
    if (operator_name == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Bad argument");
        return -2;
    }
    if (zavel_lwm2m_utils_promote_staged_data(maker()) != 0) {
        ZAVEL_LOG(TL_ERROR, "Clean FS ZVL error");
        return -1;
    }
    if (known_carrier(operator_name) && strcmp(operator_name, maker()) != 0 &&
        zavel_lwm2m_utils_promote_staged_data(operator_name) != 0) {
        ZAVEL_LOG(TL_ERROR, "Clean FS Operator error");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_check_new_flashing(const char *operator_name) {
    if (operator_name == nullptr) {
        ZAVEL_LOG(TL_ERROR, "invalid parameter");
        return -2;
    }
    // An unknown operator (no carrier agent) has no directory of its own.
    bool has_op = known_carrier(operator_name) && strcmp(operator_name, maker()) != 0;
    char global[path_size], maker_mark[path_size], op_mark[path_size] = "";
    snprintf(global, sizeof global, zavel_lwm2m_carrier_config_get_current_server() ? "lwm2m/%s" : "%s",
             "fwUpdated");
    agent_path(maker(), "fwUpdated", maker_mark);
    if (has_op) agent_path(operator_name, "fwUpdated", op_mark);
    bool g = exists(global), m = exists(maker_mark), o = has_op && exists(op_mark);
    if (g) {
        ZAVEL_LOG(TL_WARNING, "New flashing detected: clean persistency");
    } else {
        if (m) ZAVEL_LOG(TL_WARNING, "New flashing detected: clean persistency for %s client", maker());
        if (o) ZAVEL_LOG(TL_WARNING, "New flashing detected: clean persistency for %s client", operator_name);
    }
    char skip_temp[path_size], skip[path_size];
    if (has_op && agent_path(operator_name, "lwm2m_skip_temp", skip_temp) && exists(skip_temp)) {
        int agent = zavel_lwm2m_carrier_config_get_agent_by_name(operator_name);
        if (agent == 2 || agent == 3) {
            ZAVEL_LOG(TL_WARNING, "Carrier agent skipped by default");
            agent_path(operator_name, "lwm2m_skip", skip);
            if (efs_rename(skip_temp, skip) != 0) ZAVEL_LOG(TL_ERROR, "Renaming skip file temp failed");
        } else {
            ZAVEL_LOG(TL_WARNING, "Wrong skip file detected for %s client", operator_name);
        }
    }
    int rc = 0;
    if (g || m || o) {
        bool maker_done = clean_flashed(maker(), g || m);
        bool op_done = !has_op || clean_flashed(operator_name, g || o);
        if (g && (!(maker_done && op_done) || !remove_marker(global))) rc = -1;
        if (m && (!maker_done || !remove_marker(maker_mark))) rc = -1;
        if (o && (!op_done || !remove_marker(op_mark))) rc = -1;
        return rc;
    }
    ZAVEL_LOG(TL_WARNING, "No 1st startup after refleshing. Checking Factory Reset condition");
    if (has_op && !check_factory_reset(operator_name)) rc = -1;
    if (!check_factory_reset(maker())) rc = -1;
    return rc;
}

int zavel_lwm2m_utils_keep_data(const char *carrier, int *keep) {
    if (!known_carrier(carrier) || keep == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return -2;
    }
    *keep = 0;
    char path[path_size];
    agent_path(carrier, "0_0_STS", path);
    if (!exists(path)) return 0;
    // Line by line: the status file may be larger than a data buffer.
    EFS_FILE *f = efs_fopen(path, "r");
    if (f == nullptr) return -1;
    char line[256];
    bool at_line_start = true;
    while (!*keep && efs_fgets(line, sizeof line, f) != nullptr) {
        if (at_line_start && strncmp(line, "1_0=0", 5) == 0) *keep = 1;
        at_line_start = strchr(line, '\n') != nullptr;
    }
    efs_fclose(f);
    return 0;
}

void zavel_lwm2m_utils_set_msisdn_reader(zavel_lwm2m_msisdn_reader reader) {
    msisdn_reader = reader ? reader : zavel_lwm2m_utils_get_msisdn;
}

int zavel_lwm2m_utils_is_msisdn_changed(const char *carrier, int wait, int *changed) {
    if (!known_carrier(carrier) || changed == nullptr) return -2;
    char path[path_size];
    int n = snprintf(path, sizeof path, "%s/%s/%s/%s", "lwm2m", carrier, "config", "MSISDN");
    if (n < 0 || n >= 113) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_is_msisdn_changed failed. FILENAME ERROR");
        return -1;
    }
    char msisdn[51] = "";
    zavel_lwm2m_msisdn_reader reader = msisdn_reader;
    if (reader == nullptr || reader(msisdn, sizeof msisdn, wait) != 0) {
        ZAVEL_LOG(TL_WARNING, "zavel_lwm2m_utils_get_msisdn emtpy msisdn used as default");
        msisdn[0] = '\0';
    }
    size_t len = strnlen(msisdn, sizeof msisdn - 1);
    *changed = 0;
    if (!exists(path)) {
        *changed = 1;
    } else {
        zavel_lwm2m_generic_data data{};
        if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) != 0) {
            ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_is_msisdn_changed failed. FILE ERROR");
            return -1;
        }
        *changed = data.size != len || (len > 0 && memcmp(data.bytes, msisdn, len) != 0) ? 1 : 0;
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    }
    if (*changed) {
        zavel_lwm2m_generic_data data{};
        int rc = len ? zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &data, msisdn, len, 0) : 0;
        if (rc == 0) rc = zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &data, 0);
        if (rc != 0) ZAVEL_LOG(TL_ERROR, "Failed writing MSISDN file");
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    }
    return 0;
}

int zavel_lwm2m_utils_check_msisdn(int agent) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(TL_ERROR, "invalid params");
        return -2;
    }
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    int changed = 0;
    if (zavel_lwm2m_utils_is_msisdn_changed(carrier, 1, &changed) != 0) {
        ZAVEL_LOG(TL_ERROR, "MSISDN info check failed. Data could be compromized");
        return -1;
    }
    if (!changed) return 0;
    ZAVEL_LOG(TL_WARNING, "MSISDN has changed. Cleaning persistence data");
    int rc = 0;
    if (zavel_lwm2m_utils_clean_client_data(zavel_lwm2m_carrier_config_get_current_server(), carrier, 0, 0) !=
        0) {
        ZAVEL_LOG(TL_ERROR, "MSISDN info clean failed. Data could be compromized.");
        rc = -1;
    }
    if (reset_files(agent, false) != 0) rc = -1;
    return rc;
}
