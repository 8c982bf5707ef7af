/*
 * The simulated modem's positioning engine: the location service (LOC, 0x50)
 * with its sessions and periodic position reports, XTRA injection parts, and
 * the engine behind the platform location client (NMEA per tracking
 * interval, engine statuses, single-shot cell fixes, engine resets).
 *
 * Position: the scenario's [gnss] lat lon alt until `gnss fix` changes it.
 * NMEA: the blocks of [gnss] nmea_file (split at blank lines, looping) or, without
 * one, GGA, GSA, RMC and VTG built from the position. Single shot: the serving
 * cell's [cell] lat lon alt accuracy, status 14 for a cell without them, unless
 * a `gtp` control line chose a fix, an error or silence.
 *
 * Callers: modem.cpp (start, stop, control lines), the NV store (factory
 * values), platform/location (the engine calls), tests.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

int modem_loc_start();
void modem_loc_stop();

/* "gnss fix LAT LON ALT", "gnss nmea S1 [S2 ...]", "gnss engine N",
 * "gtp fix LAT LON ALT ACC", "gtp error N", "gtp silent". False when the line
 * is not one of these (reply then says why when the word was ours). */
bool modem_loc_ctl_line(const std::string &line, std::string &reply);

/* Factory value of a GNSS NV item by its store name; false when the item has
 * none (it then reads as zeros). */
bool modem_loc_nv_factory(const std::string &name, std::vector<uint8_t> &data);

/* ---- control interface for tests ---- */
void modem_loc_ctl_set_fix(double lat, double lon, double alt);
/* Every XTRA part the service took (request 0x4E), oldest first. */
struct modem_loc_xtra_part {
    uint32_t total_size;
    uint16_t total_parts;
    uint16_t part;
    std::vector<uint8_t> data;
};
std::vector<modem_loc_xtra_part> modem_loc_ctl_xtra_parts();
/* Sessions started on the service and not stopped (session ids). */
std::vector<uint8_t> modem_loc_ctl_sessions();
/* How many position reports were sent. */
uint64_t modem_loc_ctl_reports();
/* Single shots asked for since start. */
int modem_loc_ctl_single_shots();
/* Engine resets by kind (1 or 2). */
int modem_loc_ctl_resets(int kind);

/* ---- engine of the platform location client ---- */
/* The next NMEA delivery of a tracking interval (sentences ended by CR LF). */
std::string modem_gnss_next_nmea();
/* The answer of a single shot: true with status (0 a fix) and the fix; false
 * when the engine stays silent. */
struct modem_gnss_shot {
    int status = 0;
    double lat = 0, lon = 0, alt = 0, accuracy = 0;
};
bool modem_gnss_single_shot(modem_gnss_shot &out);
/* False while the location service is muted: the engine then refuses
 * tracking and single shots. */
bool modem_gnss_available();
/* Engine reset of kind 1 or 2: its status (0). */
int modem_gnss_reset(int kind);
/* Where pushed events go (control lines): one NMEA delivery now, an engine
 * status. One listener; NULL removes it. Called without the engine's lock. */
typedef void (*modem_gnss_nmea_fn)(const char *text);
typedef void (*modem_gnss_status_fn)(int status);
void modem_gnss_set_listener(modem_gnss_nmea_fn nmea, modem_gnss_status_fn status);
