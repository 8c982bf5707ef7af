#include "lwm2m/agent/access/carrier_select.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr char kDir[] = "lwm2m";
constexpr char kFile[] = "carrier";
constexpr size_t kNameMax = 3;

int fail(int rc) {
    ZAVEL_LOG(2, "Carrier reset failed. Res %d", rc);
    return rc;
}

}  // namespace

int zavel_lwm2m_module_config_set_carrier(const char *name, int action) {
    char path[114];
    snprintf(path, sizeof path, "%s/%s", kDir, kFile);
    if (action == 1) {
        if (zavel_lwm2m_utils_files_is_regular_file(path) == 0 && zavel_lwm2m_utils_files_remove(path) != 0) {
            ZAVEL_LOG(2, "Failed to remove the file");
            return fail(-1);
        }
        return 0;
    }
    if (action != 0) {
        ZAVEL_LOG(2, "Invalid ARGS, action %d", action);
        return fail(-1);
    }
    if (!name) {
        ZAVEL_LOG(2, "Invalid ARGS");
        return fail(-1);
    }
    int agent = zavel_lwm2m_carrier_config_get_agent_by_name(name);
    if (agent == 0 || agent == 4) {
        ZAVEL_LOG(2, "Invalid customization: %s", name);
        return fail(-1);
    }
    if (agent < 0 || agent > 4) {
        ZAVEL_LOG(2, "Invalid task id: %d", agent);
        return fail(-1);
    }
    ZAVEL_LOG(3, "New module customization: %d", agent);
    zavel_lwm2m_utils_files_make_dirs("lwm2m/");
    // The table's own spelling: the start-up matches names exactly.
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    if (efs_replace(path, carrier, strlen(carrier), 0644) != 0) {
        ZAVEL_LOG(2, "Failed to create carrier marker file");
        return fail(-1);
    }
    return 0;
}

int zavel_lwm2m_module_config_get_carrier(char *out, size_t size) {
    if (!out || size <= kNameMax) {
        ZAVEL_LOG(2, "File descriptor is null");
        return -2;
    }
    char path[114];
    snprintf(path, sizeof path, "%s/%s", kDir, kFile);
    if (zavel_lwm2m_utils_files_is_regular_file(path) != 0) return -1;
    zavel_lwm2m_generic_data data{};
    if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) != 0) {
        ZAVEL_LOG(2, "%s exists, but could not be read", path);
        return -1;
    }
    int rc = -1;
    // A file written by hand may end its line.
    while (data.size && (data.bytes[data.size - 1] == '\n' || data.bytes[data.size - 1] == '\r')) data.size--;
    if (data.size >= 1 && data.size <= kNameMax && !memchr(data.bytes, '\0', data.size)) {
        memcpy(out, data.bytes, data.size);
        out[data.size] = '\0';
        ZAVEL_LOG(3, "Got customized carrier string: \"%s\"", out);
        rc = 0;
    } else {
        ZAVEL_LOG(2, "%s is empty or invalid", path);
        ZAVEL_LOG(2, "File size: %d", int(data.size));
    }
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc;
}
