#pragma once

// The Application Data object (33205, up to 10 instances): an uplink value
// that the module's application sets locally and a server reads, a downlink
// buffer of up to 1024 bytes that a server writes and the application reads,
// and an application id. Neither direction's bytes are ever logged.
//
// Owner: lwm2m/objects/atcmd_appdata (the instances' records). Callers:
// system/ (module table), tests.

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_application_data_object;

#define ZAVEL_APPDATA_INSTANCES 10
#define ZAVEL_APPDATA_DOWNLINK_MAX 1024
// The uplink value: at most a generic buffer.
#define ZAVEL_APPDATA_UPLINK_MAX 6144
