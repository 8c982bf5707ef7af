/*
 * Network access (NAS) and persistent device configuration (PDC) services of
 * the simulated modem, and their controls. NAS answers from the model's
 * registration, functionality level and signal plus the scenario's cells,
 * measurements, scan results and eDRX settings; it keeps the mode preference
 * and eDRX settings a client sets (in <state dir>/nas_settings). PDC keeps a
 * small store of configurations; its selection persists in pdc_selection.
 *
 * Callers: the service table of modem.cpp (start, stop), modem_changed (the
 * system-information indication when registration or radio state changed),
 * tests and the --modem-ctl line (modem_nas_ctl_*). Control calls may come
 * from any thread.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

int modem_nas_start();
void modem_nas_stop();
/* Sends the system-information indication to the clients that asked for it
 * when what it would carry changed since the last one. Called without the
 * model mutex held. */
void modem_nas_changed();

int modem_pdc_start();
void modem_pdc_stop();

/* ---- controls ---- */

/* Makes scenario cell `index` the serving cell (the others become its
 * neighbours); false for an index outside the scenario's cells. */
bool modem_nas_ctl_set_serving_cell(int index);
int modem_nas_ctl_serving_cell();
/* LTE signal of the serving cell: RSRP dBm (-140..-44), RSRQ dB (-20..-3),
 * SNR dB (-20..40); false (nothing changed) when one is out of range. */
bool modem_nas_ctl_set_lte_signal(int rsrp, int rsrq, int snr);
/* Measurements of scenario cell `index` as the cell list reports them. */
bool modem_nas_ctl_set_cell_meas(int index, int rsrp, int rsrq, int rssi, int srxlev);

/* The system selection preference as the modem holds it. */
struct modem_nas_sys_sel {
    uint16_t mode_pref;
    uint64_t ciot_op_mode;
    std::vector<uint8_t> acq_order;
};
modem_nas_sys_sel modem_nas_ctl_sys_sel();

/* The configurations of the PDC store (id text, description, version) in
 * the modem's order, and which one is active or pending ("" for none). */
struct modem_pdc_config {
    std::string id;
    std::string desc;
    uint32_t version;
};
std::vector<modem_pdc_config> modem_pdc_ctl_configs();
std::string modem_pdc_ctl_active();
std::string modem_pdc_ctl_pending();
/* Replaces the store (tests); the first one becomes active. */
void modem_pdc_ctl_set_configs(const std::vector<modem_pdc_config> &configs);

/* Control lines of these services: "cell N", "lte_signal RSRP RSRQ SNR",
 * "cell_meas N RSRP RSRQ RSSI SRXLEV". True when understood; reply gets "ok" or
 * the error. */
bool modem_nas_ctl_line(const std::string &line, std::string &reply);
