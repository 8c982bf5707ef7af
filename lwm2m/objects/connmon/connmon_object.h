#pragma once

// The Connectivity Monitoring object (4) and the Cellular Network
// connectivity object (10): bearer, signal, cell, addresses and APNs read
// live from the radio and PDP services; SMS centre, PSM, eDRX and radio-off
// periods set through them, and the enabled APN profiles as links. A second
// change that fails puts the first back.
//
// Owner: lwm2m/objects/connmon. Callers: system/ (module table), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

// Object 4 by customization mode: its APN rows differ.
extern const Lwm2mObjectModule zavel_conn_mon_object_mode0;
extern const Lwm2mObjectModule zavel_conn_mon_object_mode3;
extern const Lwm2mObjectModule zavel_conn_mon_object;  // modes 1, 2, 4
extern const Lwm2mObjectModule zavel_cell_net_conn_object;

// /4/0/1 of the client's instance: the bearers the network selection
// allows (at most 3 kept). 0, or -1 without an instance.
int zavel_conn_mon_set_available_bearers(StaticClient *client, const int32_t *bearers, uint32_t count);

// Delay of a radio-off period write and lifetime of the profile-link cache.
#define ZAVEL_RADIO_OFF_DELAY_MS 4000u
#define ZAVEL_PROFILE_CACHE_MS 5000u

// Value rules of object 10's timers: true when the write is accepted.
bool zavel_cell_net_psm_timer_valid(int64_t seconds);
bool zavel_cell_net_active_timer_valid(int64_t seconds);

// The eDRX writer of object 10; NULL restores the network service's. Tests
// use it to fail the second of two changes.
void zavel_cell_net_set_edrx_writer(int (*writer)(uint8_t rat, uint8_t value, uint8_t mode));
