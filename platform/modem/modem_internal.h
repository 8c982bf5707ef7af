/*
 * Pieces of the simulated modem that call one another: the service table's
 * entries, the dial-up service, the vendor AT service and the NV store.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/modem/modem_at.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_vendor_at.h"

/* Registers a QMI service of the modem; requests to a muted service are
 * dropped here, unanswered. */
int modem_service_register(uint32_t service_id, qmi_svc_handler handler);
void modem_service_unregister(uint32_t service_id);

/* Something the AT side reports on changed (registration, functionality):
 * URCs on the devices, the low-power indication. Called without the model
 * mutex held. */
void modem_changed();

/* ---- dial-up service (modem_dun.cpp) ---- */
int modem_dun_start();
void modem_dun_stop();
/* Emits the registration URCs that the open ports ask for. */
void modem_dun_urcs();
/* Parser state of a device (-1 when not open); message 6 changes it. */
int modem_dun_port_state(int device);
bool modem_dun_port_control(int device, uint32_t code, uint32_t &state_after);
std::vector<std::string> modem_dun_received(int device);
void modem_dun_clear_received();

/* ---- vendor AT service (modem_vendor_at.cpp) ---- */
int modem_vat_start();
void modem_vat_stop();
/* Indication 6 for a device's state change. */
void modem_vat_state_ind(int device, uint32_t state, modem_at_result result, int cme);
/* Indication 10 when the low-power state changed since the last one. */
void modem_vat_low_power_check();

/* ---- vendor AT commands of message 5 (modem_vendor_cmds.cpp) ---- */
/* Loads the settings kept in state_dir ("" keeps them in memory). */
void modem_vat_cmds_load(const std::string &state_dir);
/* Runs command id with its parameter text; false answers ERROR. */
bool modem_vat_command(uint32_t id, std::string_view param, std::string &reply);

/* ---- NV store (modem_nv_store.cpp) ---- */
void modem_nv_set_dir(const std::string &dir); /* "" keeps the items in memory */
/* Factory values of the scenario: (decimal item id or item path, bytes). */
void modem_nv_set_factory(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &values);
/* Fill the response; false when the request is refused (resp.error set). */
bool modem_nv_read(const qmi_vat_nv_req &req, qmi_vat_nv_resp &resp);
bool modem_nv_write(const qmi_vat_nv_req &req, qmi_vat_nv_resp &resp);
bool modem_nv_restore();

/* ---- device management, SIM and messaging services ---- */
int modem_dms_start();
void modem_dms_stop();
int modem_uim_start();
void modem_uim_stop();
/* A message went out: the SIM's SMS status (EF 6F43) takes the next message
 * reference in its first byte. */
void modem_uim_sms_sent();
int modem_wms_start();
void modem_wms_stop();
/* ---- remote SIM service (modem_rsim.cpp) ---- */
int modem_rsim_start();
void modem_rsim_stop();
/* The IMSI read from the connected remote SIM; false while there is none. */
bool modem_rsim_imsi(std::string &imsi);
/* "rsim ..." and "simsel ..." control lines. */
bool modem_rsim_ctl_line(const std::string &line, std::string &reply);

/* Hex text of the control lines (two digits a byte) into out; false for an
 * odd length or another character. */
bool modem_unhex(std::string_view text, std::vector<uint8_t> &out);

/* The control lines of the messaging service ("sms ..."). */
bool modem_wms_ctl_line(const std::string &line, std::string &reply);
