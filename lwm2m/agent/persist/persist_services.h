#pragma once

// The connection persistency's entries of the core's services table: each
// server's registration activity stored in and loaded from "srv_cfg". Also
// puts the device-bound sealer in place for the DTLS secrets.
//
// Owner: lwm2m/agent/persist. Callers: system/subsystem_parts.cpp, tests.

#include "lwm2m/core/agent_services.h"

// 0, -3 when the agent keeps no files, -2, else the file's failure.
int zavel_conn_persistency_store_server_info(int agent, const Lwm2mServerInfo *info);
// 0 and the stored records (a missing file: none), -3 as above.
int zavel_conn_persistency_load_server_info(int agent, Lwm2mServerInfo *out, int capacity, int *count);

void zavel_conn_persistency_services(Lwm2mAgentServices *services);
