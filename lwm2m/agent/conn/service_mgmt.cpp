// Managed services of the agents and their "serviceMgmt" file.
#include "lwm2m/agent/conn/service_mgmt.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/startup/service_handles.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

struct ServiceEntry {
    uint8_t id;
    uint8_t enabled;
    uint8_t status;
};

struct ServiceList {
    bool made;
    ServiceEntry entries[LWM2M_SERVICE_COUNT];
};

ServiceList lists[ZAVEL_LWM2M_AGENT_COUNT];
std::recursive_mutex lists_mutex;

bool args_ok(int agent, int service) {
    return agent >= 0 && agent < ZAVEL_LWM2M_AGENT_COUNT && service >= 0 && service < LWM2M_SERVICE_COUNT;
}

bool file_path(int agent, char *path, size_t size) {
    int n = snprintf(path, size, "%s/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
                     "config", "serviceMgmt");
    return n > 0 && static_cast<size_t>(n) < size;
}

// Runs the switch of the service: 0 done.
int switch_service(int agent, int service, int value) {
    int res = -1;
    switch (service) {
        case LWM2M_SERVICE_GNSS:
            // The agent's own GNSS session: its positions feed the Location object.
            res = value == 1 ? zavel_lwm2m_utils_gnss_start() : zavel_lwm2m_utils_gnss_stop();
            if (res != 0)
                ZAVEL_LOG(2, value == 1 ? "unable to start gnss service" : "unable to stop gnss service");
            break;
        case LWM2M_SERVICE_URC:
            res = zavel_lwm2m_init_set_urc_mode(static_cast<uint8_t>(value));
            if (res != 0) ZAVEL_LOG(2, "error managing service %d", service);
            break;
        default:
            res = zavel_lwm2m_appconfig_set_pdp_user_managed(agent, static_cast<uint8_t>(value));
            if (res != 0) {
                ZAVEL_LOG(2, "unable to manage %d service", service);
            } else if (value == 1 && zavel_lwm2m_utils_set_cid_binding(nullptr, 0) != 0) {
                ZAVEL_LOG(3, "Failed resetting socket to Cid binding status");
            }
            break;
    }
    return res;
}

// "id=value" with two plain decimal numbers.
bool parse_line(const std::string &line, unsigned *id, unsigned *value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 >= line.size() || line.size() > 50) return false;
    std::string a = line.substr(0, eq), b = line.substr(eq + 1);
    if (a.find_first_not_of("0123456789") != std::string::npos ||
        b.find_first_not_of("0123456789") != std::string::npos || a.size() > 5 || b.size() > 5)
        return false;
    *id = static_cast<unsigned>(std::stoul(a));
    *value = static_cast<unsigned>(std::stoul(b));
    return true;
}

}  // namespace

int zavel_lwm2m_utils_service_mgmt_init(int agent) {
    if (!args_ok(agent, 0)) return -2;
    {
        std::lock_guard<std::recursive_mutex> lock(lists_mutex);
        ServiceList &l = lists[agent];
        if (l.made) {
            ZAVEL_LOG(2, "Service list already initialized");
            return -1;
        }
        l.made = true;
        for (uint8_t i = 0; i < LWM2M_SERVICE_COUNT; ++i) l.entries[i] = {i, 0, 0};
    }
    int res = zavel_lwm2m_utils_service_mgmt_load(agent);
    if (res != 0 && res != -5) ZAVEL_LOG(2, "Failed to load the service list");
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_deinit(int agent) {
    if (!args_ok(agent, 0)) return -2;
    std::lock_guard<std::recursive_mutex> lock(lists_mutex);
    if (lists[agent].entries[LWM2M_SERVICE_GNSS].status == 1) zavel_lwm2m_utils_gnss_stop();
    lists[agent] = ServiceList{};
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_get_status(int agent, int service, uint8_t *out) {
    if (!args_ok(agent, service) || out == nullptr) return -2;
    std::lock_guard<std::recursive_mutex> lock(lists_mutex);
    if (!lists[agent].made) return -1;
    *out = lists[agent].entries[service].status;
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_get_enabled(int agent, int service, uint8_t *out) {
    if (!args_ok(agent, service) || out == nullptr) return -2;
    std::lock_guard<std::recursive_mutex> lock(lists_mutex);
    if (!lists[agent].made) return -1;
    *out = lists[agent].entries[service].enabled;
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_manage(int agent, int service, int value, uint8_t *changed) {
    if (!args_ok(agent, service) || changed == nullptr || (value != 0 && value != 1)) {
        ZAVEL_LOG(2, "Failed to enable/disable service %d, ret = %d", service, -2);
        return -2;
    }
    *changed = 0;
    std::lock_guard<std::recursive_mutex> lock(lists_mutex);
    ServiceList &l = lists[agent];
    ServiceEntry &e = l.entries[service];
    if (!l.made || e.status == value) return 0;
    if (switch_service(agent, service, value) != 0) return 0;
    *changed = 1;
    e.enabled = e.status = static_cast<uint8_t>(value);
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_set(int agent, int service, int value, uint8_t *done) {
    uint8_t changed = 0;
    int res = zavel_lwm2m_utils_service_mgmt_manage(agent, service, value, &changed);
    if (res != 0) return res;
    if (done != nullptr) *done = 1;
    if (changed && zavel_lwm2m_utils_service_mgmt_save(agent) != 0)
        ZAVEL_LOG(3, "Failed to save the service list");
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_load(int agent) {
    if (!args_ok(agent, 0)) return -2;
    char path[114];
    if (!file_path(agent, path, sizeof path)) return -1;
    if (zavel_lwm2m_utils_files_is_regular_file(path) != 0) return -5;
    zavel_lwm2m_generic_data data{0, nullptr};
    if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) != 0) return -1;
    std::string text(reinterpret_cast<const char *>(data.bytes), data.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        unsigned id = 0, value = 0;
        // Unknown services and values are skipped.
        if (!parse_line(line, &id, &value) || id >= LWM2M_SERVICE_COUNT || value > 1) continue;
        uint8_t changed = 0;
        int res = zavel_lwm2m_utils_service_mgmt_manage(agent, static_cast<int>(id), static_cast<int>(value),
                                                        &changed);
        if (res != 0) {
            ZAVEL_LOG(2, "Failed to load the service list, error %d", res);
            return -1;
        }
    }
    return 0;
}

int zavel_lwm2m_utils_service_mgmt_save(int agent) {
    if (!args_ok(agent, 0)) return -2;
    char path[114];
    if (!file_path(agent, path, sizeof path)) return -1;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lock(lists_mutex);
        if (!lists[agent].made) return -1;
        for (const ServiceEntry &e : lists[agent].entries)
            text += std::to_string(e.id) + "=" + std::to_string(e.status) + "\r\n";
    }
    zavel_lwm2m_generic_data data{static_cast<uint32_t>(text.size()),
                                  reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()))};
    return zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &data, 0) == 0 ? 0 : -1;
}
