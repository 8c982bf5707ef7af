#include "lwm2m/agent/config/carrier_names.h"

#include <string.h>

namespace {
constexpr const char *carrier_rows[ZAVEL_LWM2M_AGENT_COUNT] = {"ZVL", "VZW", "ATT", "DCM", "TMO"};
}

const char *zavel_lwm2m_carrier_config_get_carrier_name(int agent) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) return "---";
    return carrier_rows[agent];
}

int zavel_lwm2m_carrier_config_get_agent_by_name(const char *name) {
    if (name == nullptr) return ZAVEL_LWM2M_AGENT_NONE;
    size_t len = strnlen(name, 6);
    if (len == 0 || len > 5) return ZAVEL_LWM2M_AGENT_NONE;
    for (int i = 0; i < ZAVEL_LWM2M_AGENT_COUNT; i++) {
        // A row name is shorter than 5: a longer given name cannot match it.
        if (strlen(carrier_rows[i]) >= len && strncmp(carrier_rows[i], name, len) == 0) return i;
    }
    return ZAVEL_LWM2M_AGENT_NONE;
}
