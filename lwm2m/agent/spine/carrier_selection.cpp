// The carrier-selection file "lwm2m/carrier": which carrier agent starts
// when the module's customization names none.

#include <stdio.h>
#include <string.h>

#include "ovra/ovra_trace.h"

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/spine/client_requests.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "platform/efs/efs.h"

namespace {

constexpr size_t kNameMax = 3;

void path_of(char (&path)[114]) {
    snprintf(path, sizeof path, "%s/%s", "lwm2m", "carrier");
}

bool exists(const char *path) {
    struct efs_stat st {};
    return efs_stat(path, &st) == 0;
}

}  // namespace

int zavel_lwm2m_module_config_set_carrier(const char *name, uint32_t action) {
    char path[114];
    path_of(path);
    int rc = 0;
    if (action == 0) {
        const int agent = zavel_lwm2m_carrier_config_get_agent_by_name(name);
        if (name == nullptr) {
            ZAVEL_LOG(2, "Invalid ARGS");
            rc = -1;
        } else if (agent == ZAVEL_LWM2M_AGENT_NONE) {
            ZAVEL_LOG(2, "Invalid task id: %d", agent);
            rc = -1;
        } else if (agent == 0 || agent == 4 || strlen(name) > kNameMax) {
            ZAVEL_LOG(2, "Invalid customization: %s", name);
            rc = -1;
        } else {
            ZAVEL_LOG(3, "New module customization: %d", agent);
            if (efs_replace(path, name, strlen(name), 0644) != 0) {
                ZAVEL_LOG(2, "Failed to create carrier marker file");
                rc = -2;
            }
        }
    } else if (action == 1) {
        if (exists(path) && efs_unlink(path) != 0) {
            ZAVEL_LOG(2, "Failed to remove the file");
            rc = -2;
        }
    } else {
        ZAVEL_LOG(2, "Invalid ARGS, action %d", int(action));
        rc = -1;
    }
    if (rc != 0) ZAVEL_LOG(2, "Carrier reset failed. Res %d", rc);
    return rc;
}

int zavel_lwm2m_module_config_get_carrier(char *out) {
    if (out == nullptr) {
        ZAVEL_LOG(2, "File descriptor is null");
        return -2;
    }
    char path[114];
    path_of(path);
    if (!exists(path)) return -1;
    EFS_FILE *f = efs_fopen(path, "r");
    if (f == nullptr) {
        ZAVEL_LOG(2, "%s exists, but could not be read", path);
        return -1;
    }
    char text[kNameMax + 2] = {};
    const size_t n = efs_fread(text, 1, sizeof text - 1, f);
    efs_fclose(f);
    if (n == 0 || n > kNameMax) {
        ZAVEL_LOG(2, "%s is empty or invalid", path);
        ZAVEL_LOG(2, "File size: %d", int(n));
        return -1;
    }
    memcpy(out, text, n);
    out[n] = '\0';
    ZAVEL_LOG(3, "Got customized carrier string %s", out);
    return 0;
}
