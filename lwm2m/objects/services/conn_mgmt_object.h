#pragma once

// The Connectivity Management object (33212): the virtual SIM's state as
// the module reports it, read only.
//
// Owner: lwm2m/objects/services. Callers: system/ (module table), tests.

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_conn_mgmt_object;
