#pragma once

// The APN Connection Profile object (11): one instance per PDP context of
// the agent (instance id = cid). Names are the object's own; APN, enable
// state, authentication and PDN type are the module's context settings. For
// the ATT agent the enable state of cid 1 is the "attApnDis" marker of its
// carrier folder: present means disabled. The marker reader also answers
// the +CGACT guard.
//
// Owner: lwm2m/objects/apn. Callers: system/ (module table, the guard's
// hook), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

// Mode 1 carries the connection-time rows; modes 2 and 3 do not.
extern const Lwm2mObjectModule zavel_apn_conn_profile_object_mode1;
extern const Lwm2mObjectModule zavel_apn_conn_profile_object;

// The marker's state: 1 answered with *present set (1 disabled), 0 when it
// cannot be told.
int zavel_apn_conn_profile_is_apn_disabled(uint8_t *present);
// The marker's path ("/lwm2m/<carrier of agent 2>/config/attApnDis").
int zavel_apn_conn_profile_marker_path(char *out, int size);
