#pragma once

// The carrier-selection file "lwm2m/carrier": the name (1 to 3 characters,
// no line end) of the carrier agent the next start runs when the module's
// customization names none. Written whole (a cut leaves the old file).
//
// Owner: lwm2m/agent/access. Callers: the CUST request, the LwM2M start-up
// (through system/'s hooks).

#include <stddef.h>

// Action 0 selects name (a carrier agent other than 0 and 4), action 1
// removes the file. 0; -1 refused or failed; -102 no memory.
int zavel_lwm2m_module_config_set_carrier(const char *name, int action);
// 0 with the name copied into out (size at least 4); -1 missing, empty,
// over-long or unreadable; -2 no out.
int zavel_lwm2m_module_config_get_carrier(char *out, size_t size);
