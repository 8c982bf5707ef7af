#pragma once

// The Location object (6): the module's last known position from the
// agent's shared location record; and the Cell Based Location object
// (33209): a value store for a position computed from cell information,
// written by a server or through the local write API.
//
// Owner: lwm2m/objects/location (the location record's layout).
// Callers: system/ (module table, the agent's GNSS feed), tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_gnss.h"

extern const Lwm2mObjectModule zavel_location_object;
extern const Lwm2mObjectModule zavel_cell_based_location_object;

// The shared location record: each value with its valid flag.
struct zavel_lwm2m_location {
    uint8_t latitude_valid;
    double latitude;
    uint8_t longitude_valid;
    double longitude;
    uint8_t altitude_valid;
    double altitude;
    uint8_t uncertainty_valid;
    double uncertainty;
    uint8_t velocity_valid;
    uint8_t velocity_type;  // 0 horizontal
    double horizontal_speed;
    double bearing;
    uint8_t time_valid;
    int64_t time;  // seconds
    uint8_t speed_valid;
    double speed;
};

// Copies the record in and out under its mutex: 0, -2 for NULL.
int zavel_lwm2m_utils_set_location(const zavel_lwm2m_location *record);
int zavel_lwm2m_utils_get_location(zavel_lwm2m_location *out);
// A position of the GNSS engine as the shared record: the values with their
// valid flags, the heading as the bearing, the fix time in seconds.
void zavel_lwm2m_location_set_from_gnss(const OVRA_GNSS_POSITION *position);

// The 4-byte Velocity of a horizontal velocity: bit 8 of the bearing in
// byte 0, its low byte in byte 1, the speed in little-endian bytes 2-3
// (both rounded to whole units); false for another velocity type.
bool zavel_location_encode_velocity(uint8_t type, double bearing, double speed, uint8_t out[4]);
// 33209's integer writes: 1, 2, 4 or 8 bytes sign-extended; false for
// another size.
bool zavel_location_integer(const uint8_t *bytes, int length, int64_t *out);
