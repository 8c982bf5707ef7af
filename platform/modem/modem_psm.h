/*
 * Power saving of the simulated modem: the PSM configuration (enabled, active
 * timer, periodic update timer) that the device management service reads and
 * writes, its indications, the scenario keys and the control lines.
 *
 * Scenario (every key optional, timers in seconds):
 *   [psm]  enabled (0/1) active periodic
 * A configuration written by the firmware is kept in the state directory
 * ("psm") and wins over the scenario at the next start.
 *
 * Control lines:
 *   psm config EN ACTIVE PERIODIC   sets the configuration and sends the
 *                                   change indication with both timers
 *   psm status WORD [PERIODIC]      sends the status indication (the periodic
 *                                   timer only when given)
 * Indications go only to the clients that registered for them (message 0x03).
 */
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

struct qmi_svc_request;

struct modem_psm_scenario {
    bool enabled = false;
    uint32_t active = 60;
    uint32_t periodic = 3600;
};

/* One key of the file: 1 taken, 0 a bad value (error says why), -1 not a PSM key. */
int modem_psm_scenario_key(modem_psm_scenario &psm, std::string_view section, std::string_view name,
                           std::string_view value, std::string &error);

/* Takes the scenario's configuration, then the stored one; forgets registrations. */
void modem_psm_start();
/* True when the request is a PSM message of the DMS service (it is answered then). */
bool modem_psm_request(const qmi_svc_request &r);
/* "psm ..." control lines. */
bool modem_psm_ctl_line(const std::string &line, std::string &reply);

/* The current configuration (tests). */
modem_psm_scenario modem_psm_config();
/* Test fixture: how the configuration read (0x60) answers from now on. */
enum class modem_psm_get_answer { normal, without_active, without_periodic, error };
void modem_ctl_psm_get_answer(modem_psm_get_answer kind);
