#pragma once

// The #LWM2M resource and instance commands: #LWM2MR, W, E, SET, GET, MON,
// NEWINST, DELINST, LIST, EXIST, NFYACKENA, NFYACKURI, NFYLIST, OBJSET and
// OBJGET, each a request to an LwM2M agent through the application API.
//
// Owner: lwm2m/commands. Callers: system/subsystems.cpp.

#include "ovra/ovra_atp.h"

// Registers the commands; 1 when every one was registered.
int app_init_atlwm2m_res(OVRA_ATP_HANDLE handle);
