// The carrier configuration's injected endpoint name and keys, the bootstrap
// certification marker and the working directory of an agent's core data.
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_config_internal.h"
#include "lwm2m/agent/config/housekeeping.h"
#include "lwm2m/agent/config/secret_seal.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t injected_path_size = 32;  // directory and file paths stay below 32

// "lwm2m/<carrier>/config/<name>": false when a piece is 32 or longer.
bool injected_path(int agent, const char *name, char *out, const char *what) {
    char dir[injected_path_size + 8];
    int n = snprintf(dir, sizeof dir, "%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
                     "config");
    if (n < 0 || static_cast<size_t>(n) >= injected_path_size) {
        ZAVEL_LOG(TL_ERROR, "%s: bad path len", what);
        return false;
    }
    n = snprintf(out, injected_path_size, "%s/%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < injected_path_size;
}

// The seal label of an agent's injected secret.
void secret_label(int agent, char *out, size_t size) {
    snprintf(out, size, "lwm2m_psk_%s", zavel_lwm2m_carrier_config_get_carrier_name(agent));
}

// Reads a file whole into data: 0 with at least one byte and at most 64, else -1.
int read_injected(const char *path, zavel_lwm2m_generic_data *data) {
    int rc = carrier_files::read_whole(path, data);
    if (rc == 0 && (data->size == 0 || data->size > ZAVEL_LWM2M_INJECTED_MAX)) rc = -1;
    if (rc != 0) zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
    return rc;
}

// The secret of "conp3": sealed, or an older clear one, which is sealed in
// place. 0 and the secret, else -1 (data empty).
int read_secret(int agent, const char *path, zavel_lwm2m_generic_data *secret) {
    zavel_lwm2m_generic_data raw{};
    int rc = carrier_files::read_whole(path, &raw);
    char label[24];
    secret_label(agent, label, sizeof label);
    if (rc == 0) {
        int open = lwm2m_secret_open(label, raw.bytes, raw.size, secret);
        if (open == 1 && raw.size > 0 && raw.size <= ZAVEL_LWM2M_INJECTED_MAX) {
            zavel_lwm2m_generic_data sealed{};
            if (lwm2m_secret_seal(label, raw.bytes, raw.size, &sealed) == 0 &&
                carrier_files::write_whole(path, sealed.bytes, sealed.size) == 0)
                ZAVEL_LOG(TL_WARNING, "Injected PSK secret now stored protected");
            zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &sealed);
            rc = zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, secret, raw.bytes, raw.size, 0);
        } else if (open != 0 || secret->size == 0 || secret->size > ZAVEL_LWM2M_INJECTED_MAX) {
            rc = -1;
        }
    }
    if (raw.bytes != nullptr) memset(raw.bytes, 0, raw.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &raw);
    if (rc != 0) zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, secret);
    return rc;
}

int write_secret(int agent, const char *path, const zavel_lwm2m_generic_data *secret) {
    char label[24];
    secret_label(agent, label, sizeof label);
    zavel_lwm2m_generic_data sealed{};
    int rc = lwm2m_secret_seal(label, secret->bytes, secret->size, &sealed);
    if (rc == 0) rc = carrier_files::write_whole(path, sealed.bytes, sealed.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &sealed);
    return rc;
}

int remove_file(const char *path) {
    return zavel_lwm2m_utils_files_remove(path);
}

int agent_dir(int agent, char *out, size_t size) {
    return snprintf(out, size, "%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent));
}

}  // namespace

int zavel_lwm2m_utils_injected_epn(int agent, zavel_lwm2m_generic_data *data, int write) {
    const char *what = "zavel_lwm2m_utils_injected_epn";
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT || data == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s: bad arguments", what);
        return -2;
    }
    char path[injected_path_size];
    if (!injected_path(agent, "conp1", path, what)) return -1;
    if (write == 0) {
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
        if (!carrier_files::exists(path)) return 0;
        if (read_injected(path, data) != 0) {
            ZAVEL_LOG(TL_ERROR, "%s: error retrieving epNameContents", what);
            return -1;
        }
        return 0;
    }
    if (data->size == 0) {
        if (remove_file(path) != 0) {
            ZAVEL_LOG(TL_ERROR, "%s: error deleting content", what);
            return -1;
        }
        return 0;
    }
    if (data->size > ZAVEL_LWM2M_INJECTED_MAX) {
        ZAVEL_LOG(TL_ERROR, "%s: content too big", what);
        return -1;
    }
    if (!carrier_files::make_config_dir(agent) ||
        carrier_files::write_whole(path, data->bytes, data->size) != 0) {
        ZAVEL_LOG(TL_ERROR, "%s: error writing content", what);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_injected_sec_keys(int agent, zavel_lwm2m_generic_data *identity,
                                        zavel_lwm2m_generic_data *secret, int write) {
    const char *what = "zavel_lwm2m_utils_injected_sec_keys";
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT || identity == nullptr || secret == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s: bad arguments", what);
        return -2;
    }
    char id_path[injected_path_size], psk_path[injected_path_size];
    if (!injected_path(agent, "conp2", id_path, what)) return -1;
    if (!injected_path(agent, "conp3", psk_path, what)) return -1;
    if (write == 0) {
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, identity);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, secret);
        if (!carrier_files::exists(id_path) || !carrier_files::exists(psk_path)) return -1;
        if (read_injected(id_path, identity) != 0) {
            ZAVEL_LOG(TL_ERROR, "%s: error retrieving publicKeyContents", what);
            return -1;
        }
        if (read_secret(agent, psk_path, secret) != 0) {
            ZAVEL_LOG(TL_ERROR, "%s: error retrieving pskContents", what);
            zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, identity);
            return -1;
        }
        return 0;
    }
    if (identity->size == 0 && secret->size == 0) {
        int rc = remove_file(id_path) == 0 && remove_file(psk_path) == 0 ? 0 : -1;
        if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s: error deleting content", what);
        return rc;
    }
    if (identity->size == 0 || secret->size == 0) {
        ZAVEL_LOG(TL_ERROR, "%s: attempt to write NULL data: publicKeyContents %p, pskContents %p", what,
                  static_cast<void *>(identity->bytes), static_cast<void *>(secret->bytes));
        return -1;
    }
    if (identity->size > ZAVEL_LWM2M_INJECTED_MAX || secret->size > ZAVEL_LWM2M_INJECTED_MAX) {
        ZAVEL_LOG(TL_ERROR, "%s: content too big", what);
        return -1;
    }
    // The identity goes first; when the secret cannot follow, the old
    // identity is put back so that the pair stays one pair.
    zavel_lwm2m_generic_data old_identity{};
    bool had_identity = carrier_files::read_whole(id_path, &old_identity) == 0;
    int rc = carrier_files::make_config_dir(agent) ? 0 : -1;
    if (rc == 0) rc = carrier_files::write_whole(id_path, identity->bytes, identity->size);
    if (rc == 0 && write_secret(agent, psk_path, secret) != 0) {
        rc = -1;
        if (had_identity)
            carrier_files::write_whole(id_path, old_identity.bytes, old_identity.size);
        else
            remove_file(id_path);
    }
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &old_identity);
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s: error writing content", what);
    return rc;
}

int zavel_lwm2m_utils_injected_psk(int agent, uint8_t *identity, size_t *identity_len, uint8_t *key,
                                   size_t *key_len) {
    if (identity == nullptr || identity_len == nullptr || key == nullptr || key_len == nullptr) return -1;
    zavel_lwm2m_generic_data id{}, psk{};
    int rc = zavel_lwm2m_utils_injected_sec_keys(agent, &id, &psk, 0) == 0 && id.size <= *identity_len &&
                     psk.size <= *key_len
                 ? 0
                 : -1;
    if (rc == 0) {
        memcpy(identity, id.bytes, id.size);
        *identity_len = id.size;
        memcpy(key, psk.bytes, psk.size);
        *key_len = psk.size;
    }
    if (psk.bytes != nullptr) memset(psk.bytes, 0, psk.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &id);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &psk);
    return rc;
}

int zavel_lwm2m_carrier_config_certify_bootstrap(int agent) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) {
        ZAVEL_LOG(TL_ERROR, "Certify bootstrap failed. INVALID ARGS");
        return -2;
    }
    char dir[carrier_files::path_size], path[carrier_files::path_size + 16];
    int n = snprintf(dir, sizeof dir, "%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
                     "BST/");
    int total = n + static_cast<int>(strlen("Certificated"));
    if (total >= static_cast<int>(carrier_files::path_size)) {
        ZAVEL_LOG(TL_ERROR, "Certify bootstrap failed. INVALID LEN %d", total);
        return -1;
    }
    snprintf(path, sizeof path, "%s%s", dir, "Certificated");
    if (zavel_lwm2m_utils_files_is_directory(dir) != 0) {
        ZAVEL_LOG(TL_ERROR, "Certify bootstrap failed. NOT BOOTSTRAPPED");
        return -1;
    }
    if (carrier_files::write_whole(path, "", 0) != 0) {
        ZAVEL_LOG(TL_ERROR, "Certify bootstrap failed. EFS ERROR");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_carrier_config_check_bootstrap(int agent) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) {
        ZAVEL_LOG(TL_ERROR, "Check bootstrap failed. INVALID ARGS");
        return -2;
    }
    char dir[carrier_files::path_size], marker[carrier_files::path_size];
    agent_dir(agent, dir, sizeof dir);
    int n = snprintf(marker, sizeof marker, "%s/%s%s", dir, "BST/", "Certificated");
    if (n < 0 || static_cast<size_t>(n) >= carrier_files::path_size) {
        ZAVEL_LOG(TL_ERROR, "Check bootstrap failed. INVALID LEN %d", n);
        return -2;
    }
    if (zavel_lwm2m_carrier_config_get_working_dir(dir) != ZAVEL_LWM2M_WD_BST) return -3;
    if (carrier_files::exists(marker)) return 0;
    ZAVEL_LOG(TL_WARNING, "Invalidating Bootstrap data. NOT CERTIFIED");
    if (zavel_lwm2m_utils_clean_persistency_dirs(dir, 0) != 0)
        ZAVEL_LOG(TL_ERROR, "Failed to reset persistency data. DATA COULD BE CORRUPTED");
    return -100;
}

int zavel_lwm2m_carrier_config_get_working_dir(const char *agent_dir_path) {
    if (agent_dir_path == nullptr || strncmp(agent_dir_path, "lwm2m/", 6) != 0 ||
        zavel_lwm2m_utils_files_is_directory(agent_dir_path) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed to retrieve working dir. INVALID ARGS");
        return ZAVEL_LWM2M_WD_NONE;
    }
    struct candidate {
        const char *sub;
        int state;
    };
    constexpr candidate candidates[] = {
        {"CUR/", ZAVEL_LWM2M_WD_CUR}, {"BST/", ZAVEL_LWM2M_WD_BST}, {"DEF/", ZAVEL_LWM2M_WD_DEF}};
    for (const candidate &c : candidates) {
        char path[carrier_files::path_size];
        int n = snprintf(path, sizeof path, "%s/%s", agent_dir_path, c.sub);
        if (n < 0 || static_cast<size_t>(n) >= carrier_files::path_size) {
            ZAVEL_LOG(TL_ERROR, "Failed to retrieve working dir. INVALID LEN %d", n);
            return ZAVEL_LWM2M_WD_NONE;
        }
        if (zavel_lwm2m_utils_files_is_directory(path) == 0) return c.state;
    }
    ZAVEL_LOG(TL_ERROR, "Failed to retrieve working dir");
    return ZAVEL_LWM2M_WD_NONE;
}
