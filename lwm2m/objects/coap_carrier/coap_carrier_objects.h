#pragma once

// The CoAP Config object (500, one instance per network bearer 0, 6 and 7:
// the client's ACK time-out and retransmissions of that bearer, kept by the
// core) and the carrier connectivity extension (10308: SIM identities, radio
// figures and the per-APN retry settings behind the APN retry states of the
// agent, one state per APN 1..6).
//
// Owner: lwm2m/objects/coap_carrier (the APN retry states of each instance).
// Callers: system/ (module table, the agent's APN selection), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_coap_config_object;
extern const Lwm2mObjectModule zavel_att_connectivity_extension_object;

#define ZAVEL_CONN_EXT_APNS 6

// The APN retry state of APN cid (1..6) of an instance back to its start: 0,
// -1 no such instance or state, -2 bad cid.
int Zavel_AttConnExtObject_ResetState(StaticClient *client, int instance, int cid);
// The APN cid to use next and whether to try it now, from the APN's settings:
// 0; 11 when the client has no such instance; -2 bad cid; else the state's
// failure.
int Zavel_AttConnExtObject_UpdateState(StaticClient *client, int instance, int cid, uint8_t *chosen,
                                       uint8_t *try_now);

// The SINR as the object answers it: within 7..12.
int32_t zavel_att_conn_ext_sinr_reading(int32_t sinr);
