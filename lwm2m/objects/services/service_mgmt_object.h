#pragma once

// The Services Management object (33211): the LwM2M face of an agent's
// managed services (their list is the agent's, lwm2m/agent/conn), the
// external observations period and up to ten critical observations, the
// resources whose changes the agent's polling marks.
//
// Owner: lwm2m/objects/services (the critical observations of each client).
// Callers: system/ (module table, the agent's polling), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_service_mgmt_object;

#define ZAVEL_CRITICAL_OBSERVATIONS 10

// One critical observation; object 0 is an empty entry.
struct zavel_service_mgmt_path {
    uint16_t object_id;
    uint16_t instance_id;
    uint16_t resource_id;
    uint16_t spare;
};

// The non-empty critical observations of instance 0, in entry order, with
// their count: NULL and count 0 without instance 0; NULL and the count left
// as it was for an instance without a record. The list stays valid until
// the next write of resource 3 or the instance's end.
const zavel_service_mgmt_path *Zavel_ServiceMgmtObject_GetService(StaticClient *client, int *count);

// "/o/i/r" with o in 1..65534 and i, r in 0..65534, nothing more: 0 and the
// path, -1 otherwise.
int zavel_service_mgmt_parse_path(const char *text, int length, zavel_service_mgmt_path *out);
