// The stored FOTA configuration of an agent, the FOTA marker files and the
// calls into the update agent.
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t kPathSize = 113;

// "/lwm2m/<carrier>/config/<name>"; false when the agent has no carrier.
bool config_path(int agent, const char *name, char *path) {
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT || carrier == nullptr) return false;
    int n = snprintf(path, kPathSize, "/%s/%s/%s/%s", "lwm2m", carrier, "config", name);
    return n > 0 && static_cast<size_t>(n) < kPathSize;
}

// The first four bytes of the file (little-endian), 0 for a missing or short file.
uint32_t read_word(const char *path) {
    zavel_lwm2m_generic_data data{0, nullptr};
    uint32_t value = 0;
    if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) == 0 && data.size >= 4)
        value = static_cast<uint32_t>(data.bytes[0]) | static_cast<uint32_t>(data.bytes[1]) << 8 |
                static_cast<uint32_t>(data.bytes[2]) << 16 | static_cast<uint32_t>(data.bytes[3]) << 24;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return value;
}

// Replaces the file whole, so a cut reads back the old value or the new one.
int write_word(const char *path, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    zavel_lwm2m_generic_data data{4, bytes};
    return zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &data, 0);
}

const char *const kSyncMarkers[2][2] = {{"FOTA_LWM2M_ZVL", "lwm2m/FOTA_LWM2M_ZVL"},
                                        {"FOTA_LWM2M_CAR", "lwm2m/FOTA_LWM2M_CAR"}};
const char *const kSuccessMarker[2] = {"FOTA_SUCCESS", "lwm2m/FOTA_SUCCESS"};

int marker_exists(const char *const paths[2]) {
    return file_size_get(paths[0]) == 0 || file_size_get(paths[1]) == 0 ? 0 : -1;
}

// Removes both places of a marker: 0 when neither is left.
int remove_marker(const char *const paths[2]) {
    zavel_lwm2m_utils_files_remove(paths[0]);
    zavel_lwm2m_utils_files_remove(paths[1]);
    return marker_exists(paths) == 0 ? -1 : 0;
}

}  // namespace

int zavel_lwm2m_utils_fota_read_config(int agent, uint32_t *mode, uint32_t *action) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 0) || mode == nullptr || action == nullptr) {
        ZAVEL_LOG(2, "Bad arguments");
        return -2;
    }
    char path[kPathSize];
    if (!config_path(agent, "fotaMode", path)) return -1;
    *mode = read_word(path);
    if (!config_path(agent, "fotaTact", path)) return -1;
    *action = read_word(path);
    return 0;
}

int zavel_lwm2m_utils_fota_cfg_read(int agent, uint32_t *mode, uint32_t *action) {
    int res = zavel_lwm2m_utils_fota_read_config(agent, mode, action);
    if (res != 0) ZAVEL_LOG(2, "Failed retrieving mode");
    return res;
}

int zavel_lwm2m_utils_fota_cfg_store(const zavel_lwm2m_fota_cfg_request *request) {
    if (request == nullptr || request->mode > LWM2M_FOTA_MODE_NOT_ALLOWED) return -2;
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    char path[kPathSize];
    if (!config_path(agent, "fotaMode", path)) {
        ZAVEL_LOG(2, "Invalid string");
        return -1;
    }
    uint8_t sm = 0;
    if (zavel_lwm2m_utils_fota_get_ack_mode(nullptr, &sm) != 0) {
        ZAVEL_LOG(2, "Invalid task handler");
        return -1;
    }
    if (sm != 0) {
        ZAVEL_LOG(3, "FOTA SM is active: request rejected");
        return -1;
    }
    char dir[kPathSize];
    snprintf(dir, sizeof dir, "/%s/%s/%s/", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
             "config");
    zavel_lwm2m_utils_files_make_dirs(dir);
    if (write_word(path, request->mode) != 0) {
        ZAVEL_LOG(2, "Failed writing mode file");
        return -1;
    }
    if (zavel_lwm2m_utils_fota_set_mode(nullptr, static_cast<uint16_t>(request->mode)) != 0) {
        ZAVEL_LOG(2, "Failed setting fota mode");
        return -1;
    }
    config_path(agent, "fotaTact", path);
    if (write_word(path, request->timeout_action) != 0 ||
        zavel_lwm2m_utils_fota_set_timeout_action(nullptr, static_cast<uint16_t>(request->timeout_action)) !=
            0)
        ZAVEL_LOG(3, "Set tout action failed");
    return 0;
}

int zavel_lwm2m_utils_fota_load_config(void) {
    uint32_t mode = 0, action = 0;
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    if (zavel_lwm2m_utils_fota_read_config(agent, &mode, &action) == 0) {
        ZAVEL_LOG(3, "Fota mode is %d", static_cast<int>(mode));
        ZAVEL_LOG(3, "Tout action is %d", static_cast<int>(action));
    } else {
        ZAVEL_LOG(3, "File does not exist");
        mode = 0;
        action = 0;
    }
    if (zavel_lwm2m_utils_fota_set_mode(nullptr, static_cast<uint16_t>(mode)) != 0) {
        ZAVEL_LOG(2, "Failed setting fota mode %d", static_cast<int>(mode));
        return -1;
    }
    if (zavel_lwm2m_utils_fota_set_timeout_action(nullptr, static_cast<uint16_t>(action)) != 0)
        ZAVEL_LOG(3, "Failed setting tout action %d", static_cast<int>(action));
    if (zavel_lwm2m_utils_fota_reset_sm(nullptr) != 0) {
        ZAVEL_LOG(3, "Failed while resetting Fota state machine");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_fota_sync_marker_exists(int kind) {
    if (kind != 0 && kind != 1) return -1;
    return marker_exists(kSyncMarkers[kind]);
}

int zavel_lwm2m_utils_fota_success_marker_exists(void) {
    return marker_exists(kSuccessMarker);
}

int zavel_lwm2m_utils_fota_sync_success_check(uint8_t *flag, int kind) {
    if (flag == nullptr) return -1;
    *flag = zavel_lwm2m_utils_fota_sync_marker_exists(kind) == 0 &&
            zavel_lwm2m_utils_fota_success_marker_exists() == 0;
    return 0;
}

int zavel_lwm2m_utils_fota_remove_sync_files(int kind) {
    bool both = zavel_lwm2m_utils_fota_sync_marker_exists(0) == 0 &&
                zavel_lwm2m_utils_fota_sync_marker_exists(1) == 0;
    int res = 0;
    if ((kind == 0 || kind == 2 || both) && remove_marker(kSyncMarkers[0]) != 0) {
        ZAVEL_LOG(3, "Failed removing FOTA SYNC file for Zavel Servers");
        res = -1;
    }
    if ((kind == 1 || kind == 2 || both) && remove_marker(kSyncMarkers[1]) != 0) {
        ZAVEL_LOG(3, "Failed removing FOTA SYNC file for Carrier Servers");
        res = -1;
    }
    bool none = zavel_lwm2m_utils_fota_sync_marker_exists(0) != 0 &&
                zavel_lwm2m_utils_fota_sync_marker_exists(1) != 0;
    if ((none || both) && remove_marker(kSuccessMarker) != 0) {
        ZAVEL_LOG(3, "Failed removing FOTA SUCCESS file");
        res = -1;
    }
    return res;
}

int zavel_lwm2m_utils_fota_package_download(ovra_os_task task, uint32_t protocol, void *parameters,
                                            int fota_type) {
    if (fota_type != 0 && fota_type != 1) {
        ZAVEL_LOG(2, "bad fotaType");
        return 0;
    }
    uintptr_t handle =
        zavel_lwm2m_init_get_task_handle(task, fota_type == 0 ? LWM2M_HANDLE_FOTA_1 : LWM2M_HANDLE_FOTA_2);
    if (handle == 0) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_fota_package_download ERROR!");
        return 0;
    }
    return ovra_fota_get_delta(reinterpret_cast<OVRA_FOTA_HANDLE>(handle), protocol, parameters);
}

int zavel_lwm2m_utils_fota_config(ovra_os_task task, const char *configuration) {
    int rc = 0;
    uintptr_t handle = zavel_lwm2m_init_get_task_handle(task, LWM2M_HANDLE_FOTA_2);
    if (configuration == nullptr)
        rc = -2;
    else if (handle == 0 ||
             ovra_fota_download_path_set(reinterpret_cast<OVRA_FOTA_HANDLE>(handle), configuration) != 1)
        rc = -1;
    if (rc != 0) ZAVEL_LOG(2, "zavel_lwm2m_utils_fota_config error %d", rc);
    return rc;
}

int zavel_lwm2m_utils_fota_get_state(ovra_os_task task, void *context) {
    uintptr_t handle = zavel_lwm2m_init_get_task_handle(task, LWM2M_HANDLE_FOTA_1);
    if (handle == 0 || context == nullptr) {
        ZAVEL_LOG(2, "Invalid arguments");
        return -1;
    }
    return ovra_fota_update_package_check_async(reinterpret_cast<OVRA_FOTA_HANDLE>(handle), 0, context) == 1
               ? 0
               : -1;
}

int zavel_lwm2m_utils_fota_start_update(void) {
    uintptr_t handle = zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1);
    if (handle == 0) return 0;
    return ovra_fota_start(reinterpret_cast<OVRA_FOTA_HANDLE>(handle)) == 1 ? 1 : 0;
}
