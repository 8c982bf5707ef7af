#pragma once

// The carrier table that agent ids and carrier ids share: 0 "ZVL" (the
// maker's own server), 1 "VZW", 2 "ATT", 3 "DCM", 4 "TMO"; 6 means none.
//
// Owner: lwm2m/agent/config. Callers: lwm2m/agent/util/lwm2m_log.cpp.

#define ZAVEL_LWM2M_AGENT_COUNT 5
#define ZAVEL_LWM2M_AGENT_NONE 6

// Name of the agent's row, "---" for other ids.
const char *zavel_lwm2m_carrier_config_get_carrier_name(int agent);
// Agent id of the first row whose name starts with the given name (1 to 5
// characters, compared over the given length); 6 for none, NULL, empty or longer.
int zavel_lwm2m_carrier_config_get_agent_by_name(const char *name);
