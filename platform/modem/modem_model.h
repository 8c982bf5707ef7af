/*
 * State of the simulated modem shared by its AT side and its QMI services:
 * the scenario, functionality level, SIM and registration state, signal and
 * the muted services. Guarded by one mutex; nothing here calls out of the
 * modem while holding it.
 */
#pragma once

#include <stdint.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/modem/modem_scenario.h"

struct modem_model {
    std::mutex mtx;
    modem_scenario sc;
    int cfun = 1;
    modem_sim_state sim = modem_sim_state::ready;
    int pin_tries = 3;
    int puk_tries = 10;
    int reg = 1;            // registration the network offers (27.007 <stat>)
    bool detached = false;  // +COPS=2
    int rssi_dbm = -75;
    int ber = 99;
    std::set<uint32_t> muted;
    std::string state_dir;
    bool started = false;
};

modem_model &modem_state();

/* Registration as the AT side reports it: 0 while the radio is off, the SIM
 * is not ready or the modem is detached. Caller holds the mutex. */
int modem_reg_effective(const modem_model &m);
inline bool modem_registered(int stat) {
    return stat == 1 || stat == 5;
}

/* Resets the dynamic state from the scenario (start, +CFUN=1,1). Caller holds
 * the mutex. */
void modem_model_reset(modem_model &m);

/* True when the service id is muted (its requests are dropped unanswered). */
bool modem_service_muted(uint32_t service_id);
