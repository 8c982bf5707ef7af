#pragma once

// The services a server switches for an agent: 0 positioning (the agent
// task's GNSS session, whose positions the Location object shows), 1 the
// agents' URCs, 2 the application managing the agent's PDP context. Each
// agent keeps its list of the three with their state in
// "lwm2m/<carrier>/config/serviceMgmt" (lines "id=value"), replaced whole on
// every change so a cut leaves the old list or the new one, and applied
// again at the next start.
//
// Agent ids 0..4; another id, a NULL out or a service above 2 gives -2.
// Results: 0, -1, -5 no file.
//
// Owner: lwm2m/agent/conn (the service lists). Callers: the Services
// Management object, the agent start and its loop, tests.

#include <stdint.h>

#define LWM2M_SERVICE_GNSS 0
#define LWM2M_SERVICE_URC 1
#define LWM2M_SERVICE_PDP 2
#define LWM2M_SERVICE_COUNT 3

// Creates the three services (off) once, then applies the file.
int zavel_lwm2m_utils_service_mgmt_init(int agent);
// Forgets the list (GNSS session stopped); at the agent task's end and for tests.
int zavel_lwm2m_utils_service_mgmt_deinit(int agent);
int zavel_lwm2m_utils_service_mgmt_get_status(int agent, int service, uint8_t *out);
int zavel_lwm2m_utils_service_mgmt_get_enabled(int agent, int service, uint8_t *out);
// Switches the service when its state differs; *changed 1 when it did.
int zavel_lwm2m_utils_service_mgmt_manage(int agent, int service, int value, uint8_t *changed);
// The switch of a server's write: the list is saved after a change.
int zavel_lwm2m_utils_service_mgmt_set(int agent, int service, int value, uint8_t *done);
int zavel_lwm2m_utils_service_mgmt_load(int agent);
int zavel_lwm2m_utils_service_mgmt_save(int agent);
