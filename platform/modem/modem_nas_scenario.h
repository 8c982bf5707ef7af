/*
 * Network fields of the simulated modem's scenario beyond the basic ones of
 * modem_scenario.h: cell measurements, LTE signal values, the networks a scan
 * finds, and the eDRX settings. Read by the scenario loader through
 * modem_nas_scenario_key; used by the NAS service (modem_nas.cpp).
 *
 * File layout (every key optional):
 *   [cell] or [cell.N]  rsrp rsrq rssi srxlev   (dBm, dB, dBm, dB of that cell)
 *   [signal]            rsrp rsrq snr           (dBm, dB, dB of the serving cell)
 *   [scan.N]            plmn act forbidden(0/1) name
 *   [edrx]              enabled(0/1) cycle(0..15) ptw(0..15)
 * The first cell is the serving cell; the others are its neighbours (same
 * EARFCN: intra-frequency, another one: inter-frequency). A scan always finds
 * the serving network; a [scan.N] entry with the same PLMN sets its flags.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct modem_scenario;

struct modem_nas_meas {
    int rsrp = -95;  // dBm
    int rsrq = -10;  // dB
    int rssi = -65;  // dBm
    int srxlev = 30;
};

struct modem_nas_network {
    int index = 0;  // N of [scan.N]
    std::string plmn;
    int act = 7;
    bool forbidden = false;
    std::string name;
};

struct modem_nas_scenario {
    std::vector<modem_nas_meas> meas;  // by cell index; missing ones take the defaults
    int rsrp = -95;
    int rsrq = -10;
    int snr = 12;
    std::vector<modem_nas_network> scan;
    bool edrx_enabled = false;
    int edrx_cycle = 5;
    int edrx_ptw = 0;
};

/* One key of the file: 1 taken, 0 a bad value (error says why), -1 not a
 * network key. cell_index is the cell a [cell] section fills (-1 elsewhere). */
int modem_nas_scenario_key(modem_nas_scenario &nas, std::string_view section, std::string_view name,
                           std::string_view value, int cell_index, std::string &error);
