#pragma once

// The identity objects: Portfolio (16, the host's identity texts, written
// only in the carrier mode that owns them), the module's identities (33207)
// and the host device information (10255 in mode 0; 10241, with resources
// 5905-5908 and hosts 0 and 1, in the other modes).
//
// Owner: lwm2m/objects/identity. Callers: system/ (module table), tests.

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_portfolio_object;
extern const Lwm2mObjectModule zavel_ids_object;
extern const Lwm2mObjectModule zavel_host_device_info_object;
extern const Lwm2mObjectModule zavel_host_device_info_object_other;

#define ZAVEL_PORTFOLIO_IDENTITIES 4
