#pragma once

// The connection persistency's entries of the core's services table: each
// server's registration activity in "srv_cfg", the observations in
// "obs_cfg", the notification attributes in "attr_cfg" and the CoAP
// parameters in "coap_cfg", stored and loaded. Also puts the device-bound
// sealer in place for the DTLS secrets.
//
// Owner: lwm2m/agent/persist. Callers: system/subsystem_parts.cpp, tests.

#include "lwm2m/core/agent_services.h"

// 0, -3 when the agent keeps no files, -2, else the file's failure.
int zavel_conn_persistency_store_server_info(int agent, const Lwm2mServerInfo *info);
// 0 and the stored records (a missing file: none), -3 as above.
int zavel_conn_persistency_load_server_info(int agent, Lwm2mServerInfo *out, int capacity, int *count);

// The other features, as the services table names them (same results).
int zavel_conn_persistency_store_observation(int agent, const Lwm2mObservationInfo *info, int remove);
int zavel_conn_persistency_load_observations(int agent, Lwm2mObservationSink sink, void *context,
                                             int *failed);
int zavel_conn_persistency_store_attributes(int agent, const Lwm2mAttributeInfo *info);
int zavel_conn_persistency_load_attributes(int agent, Lwm2mAttributeSink sink, void *context, int *failed);
int zavel_conn_persistency_store_coap_details(int agent, const Lwm2mCoapDetails *details);
int zavel_conn_persistency_load_coap_details(int agent, Lwm2mCoapDetailsSink sink, void *context,
                                             int *failed);

void zavel_conn_persistency_services(Lwm2mAgentServices *services);
