#include "lwm2m/agent/config/carrier_config.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "lwm2m/agent/config/carrier_config_internal.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

// Parameter limits: id, lowest, highest (ids 2 and 3 only refuse 0; id 0
// also takes 0).
struct param_range {
    int id;
    int64_t low, high;
};
constexpr param_range param_ranges[] = {
    {ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT, 30, 1800},   {ZAVEL_LWM2M_PARAM_IPV4_ONLY, 0, 1},
    {ZAVEL_LWM2M_PARAM_COAP_FIRST, 1, 255},       {ZAVEL_LWM2M_PARAM_COAP_SECOND, 1, 255},
    {ZAVEL_LWM2M_PARAM_POLLING_TIME, 2, 2592000}, {ZAVEL_LWM2M_PARAM_APN_CID, 1, 6},
    {ZAVEL_LWM2M_PARAM_DTLS_RETRANS, 0, 1},       {ZAVEL_LWM2M_PARAM_PDP_ACTIVITY, 0, 2147483647},
};

constexpr int32_t default_dtls_timeout = 60;
constexpr uint32_t default_polling_time = 10;
constexpr int32_t default_pdp_activity_vzw = 270;
constexpr int32_t default_pdp_activity = 100000000;

std::atomic<int> current_server{0};
// The per-task copies of the agent contexts and the customization record.
Lwm2mCarrierContextView context_copies() {
    Lwm2mCarrierContextView v{};
    v.get_dtls_timeout = [](int agent, int32_t *out) {
        *out = zavel_lwm2m_init_get_agent_dtls_timeout(agent);
        return 0;
    };
    v.set_dtls_timeout = zavel_lwm2m_init_set_agent_dtls_timeout;
    v.get_polling_time = zavel_lwm2m_appconfig_get_polling_period;
    v.set_polling_time = zavel_lwm2m_appconfig_set_polling_period;
    v.get_ipv4_only = zavel_lwm2m_init_get_agent_ipv4_only;
    v.set_ipv4_only = zavel_lwm2m_init_set_agent_ipv4_only;
    v.set_pdp_activity_timeout = zavel_lwm2m_init_set_agent_pdp_activity_timeout;
    v.apn_type = [](int, int cid) {
        uint8_t type = 0;
        return zavel_lwm2m_utils_get_apn_type(nullptr, static_cast<uint8_t>(cid), &type) == 0 ? 0 : -1;
    };
    return v;
}

std::mutex view_lock;
Lwm2mCarrierContextView context_view = context_copies();

// Reads a little-endian integer file of at least four bytes (one with
// width 1): 0, -5 missing, -1 unreadable or short, -102 no memory.
int read_int_file(int agent, const char *name, size_t width, int32_t *out) {
    char path[carrier_files::path_size];
    if (!carrier_files::config_path(agent, name, path, sizeof path)) return -1;
    zavel_lwm2m_generic_data data{};
    int rc = carrier_files::read_whole(path, &data);
    if (rc == 0 && data.size < width) rc = -1;  // a short file is not a value
    if (rc == 0) {
        uint32_t v = 0;
        for (size_t i = 0; i < width; i++) v |= static_cast<uint32_t>(data.bytes[i]) << (8 * i);
        *out = static_cast<int32_t>(v);
    }
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc;
}

int write_int_file(int agent, const char *name, int32_t value) {
    char path[carrier_files::path_size];
    if (!carrier_files::config_path(agent, name, path, sizeof path) || !carrier_files::make_config_dir(agent))
        return -1;
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
    return carrier_files::write_whole(path, bytes, sizeof bytes);
}

bool agent_ok(int agent) {
    return zavel_lwm2m_carrier_config_check_agent_id(agent, 0);
}

}  // namespace

namespace carrier_files {

bool config_path(int agent, const char *name, char *out, size_t size) {
    int n = snprintf(out, size, "/%s/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
                     "config", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool make_config_dir(int agent) {
    char dir[ZAVEL_LWM2M_DIR_MAX + 1];
    snprintf(dir, sizeof dir, "%s/%s/%s/", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
             "config");
    return zavel_lwm2m_utils_files_make_dirs(dir) == 0;
}

bool exists(const char *path) {
    return file_size_get(path) == 0;
}

int read_whole(const char *path, zavel_lwm2m_generic_data *out) {
    if (!exists(path)) return -5;
    return zavel_lwm2m_utils_files_getContentFromFileAsValue(path, out) == 0 ? 0 : -1;
}

int write_whole(const char *path, const void *bytes, size_t len) {
    zavel_lwm2m_generic_data data{};
    if (len > 0 && zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &data, bytes, len, 0) != 0)
        return -102;
    int rc = zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &data, 0);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc == 0 ? 0 : -1;
}

Lwm2mCarrierContextView view() {
    std::lock_guard lk(view_lock);
    return context_view;
}

}  // namespace carrier_files

void zavel_lwm2m_carrier_config_set_context_view(const Lwm2mCarrierContextView *v) {
    std::lock_guard lk(view_lock);
    context_view = v ? *v : context_copies();
}

// The current carrier is the agents' global carrier (shared details).
void zavel_lwm2m_carrier_config_set_current_carrier(int agent) {
    zavel_lwm2m_init_set_global_carrier(zavel_lwm2m_carrier_config_get_carrier_name(agent));
}

int zavel_lwm2m_carrier_config_get_current_carrier(void) {
    return zavel_lwm2m_init_get_global_carrier();
}

bool zavel_lwm2m_carrier_config_check_agent_id(int agent, int strict) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(TL_ERROR, "Received an invalid task identifier: %d.", agent);
        return false;
    }
    return strict != 1 || agent == 0 || agent == zavel_lwm2m_init_get_global_carrier();
}

bool zavel_lwm2m_carrier_config_check_server_id(uint32_t short_server_id) {
    if (short_server_id >= 1 && short_server_id <= 65535) return true;
    ZAVEL_LOG(TL_WARNING, "Received an invalid server identifier: %u", short_server_id);
    return false;
}

int zavel_lwm2m_carrier_config_get_current_server(void) {
    return current_server;
}

void zavel_lwm2m_carrier_config_set_current_server(int server) {
    current_server = server;
}

int zavel_lwm2m_carrier_config_build_dir(int agent, char *buffer, size_t size) {
    if (buffer == nullptr) return -2;
    size_t used = strnlen(buffer, size);
    if (used >= size) return -1;
    auto append = [&](const char *piece) {
        size_t n = strlen(piece);
        if (used + n >= size) return false;
        memcpy(buffer + used, piece, n + 1);
        used += n;
        return true;
    };
    if (current_server == 1 && !append("lwm2m/")) return -1;
    if (!append(zavel_lwm2m_carrier_config_get_carrier_name(agent)) || !append("/") || !append("custom/"))
        return -1;
    return 0;
}

int zavel_lwm2m_utils_custom_dir(int with_root, int agent) {
    if (with_root < 0 || with_root > 1 || agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return -2;
    }
    char path[carrier_files::path_size];
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    if (with_root == 1)
        snprintf(path, sizeof path, "%s/%s/%s", "lwm2m", carrier, "custom/");
    else
        snprintf(path, sizeof path, "%s/%s", carrier, "custom/");
    if (zavel_lwm2m_utils_files_remove_tree(path) != 0) {
        ZAVEL_LOG(TL_ERROR, "not able to remove '%s' dir", path);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_carrier_config_check_param(int id, int64_t value) {
    for (const param_range &r : param_ranges) {
        if (r.id != id) continue;
        // A DTLS time-out of 0 turns the resume of an idle session off.
        if (value >= r.low && value <= r.high) return 0;
        if (id == ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT && value == 0) return 0;
        ZAVEL_LOG(TL_ERROR, "Param checking failed. ERR %d", -2);
        return -2;
    }
    if (id >= 6 && id <= 8) ZAVEL_LOG(TL_ERROR, "Invalid param id: %d", id);
    ZAVEL_LOG(TL_ERROR, "Param checking failed. ERR %d", -2);
    return -2;
}

namespace {

// A value with a per-task copy and a file: the copy when it holds a valid
// value, else the file's (or the default when there is none), which then
// fills the copy.
struct cached_param {
    const char *file;
    int check;  // parameter id the file's value must pass, -1 none
    int32_t fallback;
    const char *read_failure;
    const char *result_failure;
};

template <typename T>
int cached_read(int agent, const cached_param &p, int (*get)(int, T *), int (*set)(int, T), bool (*valid)(T),
                T *out) {
    if (!agent_ok(agent) || out == nullptr) return -2;
    T value{};
    if (get && get(agent, &value) == 0 && valid(value)) {
        *out = value;
        return 0;
    }
    value = static_cast<T>(p.fallback);
    int32_t stored = 0;
    int rc = read_int_file(agent, p.file, 4, &stored);
    if (rc == 0) {
        if (p.check < 0 || zavel_lwm2m_carrier_config_check_param(p.check, stored) == 0)
            value = static_cast<T>(stored);
        else
            ZAVEL_LOG(TL_WARNING, "Invalid value in DTLS TOUT file, using default value");
    } else if (rc != -5) {
        ZAVEL_LOG(TL_ERROR, "%s", p.read_failure);
        ZAVEL_LOG(TL_ERROR, p.result_failure, rc);
        return rc == -102 ? -102 : -1;
    }
    if (set) set(agent, value);
    *out = value;
    return 0;
}

constexpr cached_param dtls_timeout_param = {"dtls_timeout", ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT,
                                             default_dtls_timeout, "DTLS Tout file read failure",
                                             "GET DTLS TOUT FAILED RES %d"};
constexpr cached_param polling_time_param = {"polling_time", -1, static_cast<int32_t>(default_polling_time),
                                             "External polling time file read failure",
                                             "Failed to get ext polling time, RES %d"};

}  // namespace

int zavel_lwm2m_carrier_config_get_dtls_timeout(int agent, int32_t *out) {
    const Lwm2mCarrierContextView v = carrier_files::view();
    return cached_read<int32_t>(
        agent, dtls_timeout_param, v.get_dtls_timeout, v.set_dtls_timeout, [](int32_t t) { return t != -1; },
        out);
}

int zavel_lwm2m_carrier_config_get_polling_time(int agent, uint32_t *out) {
    const Lwm2mCarrierContextView v = carrier_files::view();
    return cached_read<uint32_t>(
        agent, polling_time_param, v.get_polling_time, v.set_polling_time, [](uint32_t t) { return t >= 2; },
        out);
}

int zavel_lwm2m_carrier_config_read_ipv4_only(int agent, uint8_t *out) {
    if (!agent_ok(agent) || out == nullptr) return -2;
    int32_t stored = 0;
    int rc = read_int_file(agent, "ipv4_only", 1, &stored);
    if (rc == -5) return 0;  // out stays as it is
    if (rc == 0) *out = static_cast<uint8_t>(stored);
    return rc;
}

int zavel_lwm2m_carrier_config_read_pdp_activity_timeout(int agent, int32_t *out) {
    if (!agent_ok(agent) || out == nullptr) return -2;
    int32_t stored = 0;
    int rc = read_int_file(agent, "pdp_activity_timeout", 4, &stored);
    if (rc == -5) {
        *out = agent == 1 ? default_pdp_activity_vzw : default_pdp_activity;
        return 0;
    }
    if (rc == 0) *out = stored;
    return rc;
}

namespace {

// Writes the file, then the per-task copy through the view's setter.
template <typename T>
int store(int agent, const char *name, T value, int (*set)(int, T), const char *failure) {
    if (!agent_ok(agent)) return -2;
    int rc = write_int_file(agent, name, static_cast<int32_t>(value));
    if (rc != 0) {
        ZAVEL_LOG(TL_ERROR, "%s", failure);
        return rc;
    }
    if (set) set(agent, value);
    return 0;
}

}  // namespace

int zavel_lwm2m_carrier_config_store_dtls_timeout(int agent, int32_t value) {
    return store(agent, "dtls_timeout", value, carrier_files::view().set_dtls_timeout,
                 "Failed writing DTLS timeout cfg file");
}

int zavel_lwm2m_carrier_config_store_polling_time(int agent, uint32_t value) {
    return store(agent, "polling_time", value, carrier_files::view().set_polling_time,
                 "Failed writing external observations polling time file");
}

int zavel_lwm2m_carrier_config_store_ipv4_only(int agent, uint8_t value) {
    return store(agent, "ipv4_only", value, carrier_files::view().set_ipv4_only,
                 "Failed writing IPv4-only status file");
}

int zavel_lwm2m_carrier_config_store_pdp_activity_timeout(int agent, int32_t value) {
    return store(agent, "pdp_activity_timeout", value, carrier_files::view().set_pdp_activity_timeout,
                 "Failed writing pdp activity timeout file");
}

int zavel_lwm2m_carrier_config_get_dtls_retrans(int agent, int32_t *out) {
    if (!agent_ok(agent) || out == nullptr) return -2;
    int rc = read_int_file(agent, "dtls_retrans", 4, out);
    if (rc != 0) {
        if (rc != -5) ZAVEL_LOG(TL_ERROR, "dtls retrans status read failure");
        ZAVEL_LOG(TL_ERROR, "GET dtls retrans status FAILED. RES %d", rc);
    }
    return rc;
}

int zavel_lwm2m_carrier_config_store_dtls_retrans(int agent, int32_t value) {
    return store<int32_t>(agent, "dtls_retrans", value, nullptr, "Failed writing dtls retrans status file");
}

int zavel_lwm2m_carrier_config_read_msgid(int agent, uint16_t *out) {
    if (!agent_ok(agent) || out == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid Customization");
        return -2;
    }
    int32_t stored = 0;
    int rc = read_int_file(agent, "msgID", 4, &stored);
    if (rc == 0)
        *out = static_cast<uint16_t>(stored);
    else
        ZAVEL_LOG(TL_ERROR, "Failed to retrieve last msgID. RES %d", rc);
    return rc;
}

int zavel_lwm2m_carrier_config_store_msgid(int agent, uint16_t id) {
    if (!agent_ok(agent)) {
        ZAVEL_LOG(TL_ERROR, "Invalid Customization");
        return -2;
    }
    int rc = write_int_file(agent, "msgID", id);
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "Failed to store last msgID. RES %d", rc);
    return rc;
}

int zavel_lwm2m_carrier_config_get_param(int agent, int id, int32_t *out) {
    if (id < 0 || id > 10 || out == nullptr || !agent_ok(agent)) {
        ZAVEL_LOG(TL_ERROR, "Bad arguments");
        return -2;
    }
    const Lwm2mCarrierContextView v = carrier_files::view();
    switch (id) {
        case ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT:
            if (zavel_lwm2m_carrier_config_get_dtls_timeout(agent, out) != 0) {
                ZAVEL_LOG(TL_WARNING, "Failed retrieving DTLS Timeout, default time is set");
                *out = default_dtls_timeout;
            }
            return 0;
        case ZAVEL_LWM2M_PARAM_IPV4_ONLY: {
            uint8_t flag = 0;
            if (v.get_ipv4_only && v.get_ipv4_only(agent, &flag) == 0) {
                *out = flag;
            } else {
                ZAVEL_LOG(TL_WARNING, "Failed retrieving IPv4-only status, default value is used");
                *out = 1;
            }
            return 0;
        }
        case ZAVEL_LWM2M_PARAM_POLLING_TIME: {
            uint32_t t = 0;
            if (zavel_lwm2m_carrier_config_get_polling_time(agent, &t) != 0) {
                ZAVEL_LOG(TL_WARNING, "Failed retrieving external polling time, default time is set");
                t = default_polling_time;
            }
            *out = static_cast<int32_t>(t);
            return 0;
        }
        case ZAVEL_LWM2M_PARAM_DTLS_RETRANS:
            if (zavel_lwm2m_carrier_config_get_dtls_retrans(agent, out) != 0) {
                ZAVEL_LOG(TL_WARNING, "Failed retrieving DTLS retrans status, default status is set");
                *out = 0;
            }
            return 0;
        case ZAVEL_LWM2M_PARAM_PDP_ACTIVITY:
            // No copy to ask: the file (or the agent's default) answers.
            if ((!v.get_pdp_activity_timeout || v.get_pdp_activity_timeout(agent, out) != 0) &&
                zavel_lwm2m_carrier_config_read_pdp_activity_timeout(agent, out) != 0) {
                ZAVEL_LOG(TL_WARNING, "Failed retrieving pdp activity timeout, default value is set");
                *out = default_pdp_activity;
            }
            return 0;
        case ZAVEL_LWM2M_PARAM_COAP_FIRST:
        case ZAVEL_LWM2M_PARAM_COAP_SECOND:
        case ZAVEL_LWM2M_PARAM_APN_CID:
            // The bearer's CoAP pair and the APN change need the PDP helpers.
            ZAVEL_LOG(TL_ERROR, "Failed to get coap param");
            return -1;
        default:
            ZAVEL_LOG(TL_ERROR, "Wrong paramId value");
            return -1;
    }
}

int zavel_lwm2m_carrier_config_set_param(int agent, int id, int64_t value) {
    if (zavel_lwm2m_carrier_config_check_param(id, value) != 0) return -2;
    int rc = -1;
    switch (id) {
        case ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT:
            rc = zavel_lwm2m_carrier_config_store_dtls_timeout(agent, static_cast<int32_t>(value));
            if (rc != 0) ZAVEL_LOG(TL_ERROR, "DTLS timeout storing failed");
            break;
        case ZAVEL_LWM2M_PARAM_IPV4_ONLY:
            rc = zavel_lwm2m_carrier_config_store_ipv4_only(agent, static_cast<uint8_t>(value));
            break;
        case ZAVEL_LWM2M_PARAM_POLLING_TIME:
            rc = zavel_lwm2m_carrier_config_store_polling_time(agent, static_cast<uint32_t>(value));
            if (rc != 0) ZAVEL_LOG(TL_ERROR, "External polling time storing failed");
            break;
        case ZAVEL_LWM2M_PARAM_DTLS_RETRANS:
            rc = zavel_lwm2m_carrier_config_store_dtls_retrans(agent, static_cast<int32_t>(value));
            if (rc != 0) ZAVEL_LOG(TL_ERROR, "DTLS retransmission status storing failed");
            break;
        case ZAVEL_LWM2M_PARAM_PDP_ACTIVITY:
            if (agent_ok(agent) && !carrier_files::make_config_dir(agent))
                ZAVEL_LOG(TL_WARNING, "Directory not created");
            rc = zavel_lwm2m_carrier_config_store_pdp_activity_timeout(agent, static_cast<int32_t>(value));
            if (rc != 0) ZAVEL_LOG(TL_ERROR, "failed to set pdp activity timeout");
            break;
        case ZAVEL_LWM2M_PARAM_COAP_FIRST:
        case ZAVEL_LWM2M_PARAM_COAP_SECOND:
            ZAVEL_LOG(TL_ERROR, "Failed to set coap param");
            break;
        case ZAVEL_LWM2M_PARAM_APN_CID:
            ZAVEL_LOG(TL_ERROR, "Failed to change PDP context for Agent %d: %d -> %d", agent, -1,
                      static_cast<int>(value));
            break;
        default:
            ZAVEL_LOG(TL_ERROR, "Invalid paramId value");
            break;
    }
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "Setting paramId failed. RES %d", rc);
    return rc;
}

int zavel_lwm2m_carrier_config_read_apn_cid(int agent, uint8_t *out) {
    if (!agent_ok(agent) || out == nullptr) return -2;
    char path[carrier_files::path_size];
    snprintf(path, sizeof path, "%s/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
             "config", "apnCid_config");
    zavel_lwm2m_generic_data data{};
    int rc = carrier_files::read_whole(path, &data);
    if (rc == -1) ZAVEL_LOG(TL_ERROR, "%s exists, but could not be read", path);
    if (rc == 0) {
        // Decimal digits, then an optional CR LF; anything else is invalid.
        size_t n = data.size, i = 0;
        long value = 0;
        while (i < n && i < 4 && data.bytes[i] >= '0' && data.bytes[i] <= '9')
            value = value * 10 + (data.bytes[i++] - '0');
        bool tail_ok = i == n || (n - i == 2 && data.bytes[i] == '\r' && data.bytes[i + 1] == '\n');
        if (i == 0 || !tail_ok) {
            ZAVEL_LOG(TL_ERROR, "%s is empty or invalid", path);
            rc = -1;
        } else if (value > 255) {
            ZAVEL_LOG(TL_ERROR, "Invalid apn context id (%d)", static_cast<int>(value));
            rc = -1;
        } else {
            *out = static_cast<uint8_t>(value);
        }
    }
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc;
}

int zavel_lwm2m_carrier_config_store_apn_cid(int agent, int cid) {
    const Lwm2mCarrierContextView v = carrier_files::view();
    if (!agent_ok(agent) || cid < 1 || cid > 6 || !v.apn_type || v.apn_type(agent, cid) != 0) {
        ZAVEL_LOG(TL_ERROR, "Invalid arguments");
        return -2;
    }
    char path[carrier_files::path_size], text[8];
    snprintf(path, sizeof path, "%s/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
             "config", "apnCid_config");
    int n = snprintf(text, sizeof text, "%d%s", cid, "\r\n");
    if (!carrier_files::make_config_dir(agent) ||
        carrier_files::write_whole(path, text, static_cast<size_t>(n)) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed to write data (cid=%d) to file %s", cid, path);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_carrier_config_load_ipv4_only(int agent) {
    uint8_t flag = 0;
    int rc = zavel_lwm2m_carrier_config_read_ipv4_only(agent, &flag);
    const Lwm2mCarrierContextView v = carrier_files::view();
    if (rc == 0 && v.set_ipv4_only && v.set_ipv4_only(agent, flag) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed setting IPv4-only mode %d", flag);
        rc = -1;
    }
    if (rc == 0)
        ZAVEL_LOG(TL_WARNING, "IPv4-only status is %d", flag);
    else
        ZAVEL_LOG(TL_ERROR, "Failed managing IPv4-only setting");
    return rc;
}

int zavel_lwm2m_carrier_config_load_pdp_activity_timeout(int agent) {
    int32_t value = 0;
    int rc = zavel_lwm2m_carrier_config_read_pdp_activity_timeout(agent, &value);
    if (rc != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed to load the pdp activity timeout");
        return rc;
    }
    const Lwm2mCarrierContextView v = carrier_files::view();
    if (v.set_pdp_activity_timeout && v.set_pdp_activity_timeout(agent, value) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed setting pdp activity timeout %d", value);
        return -1;
    }
    return 0;
}
