/*
 * The simulated modem: the modem processor played behind the platform
 * interfaces. Owns its AT side on the virtual serial devices (the dial-up
 * service that the port map opens on M2M_VSD_0..4), its QMI services (a table
 * keyed by service id; now the vendor AT service 0xEB with the NV items) and
 * its non-volatile state under the directory given by modem_set_state_dir
 * (normally --root/modem/).
 *
 * Callers: the host program at boot (modem_set_state_dir, then modem_start),
 * tests and the --modem-ctl line through the control calls below. Control
 * calls may come from any thread; changes are reported as the AT side and the
 * services would report them (URCs, indications).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the modem keeps its state (created when missing). Without one the NV
 * items live in memory only. Takes effect at the next modem_start. */
void modem_set_state_dir(const char *dir);
/* Loads the scenario file (NULL: the built-in default), registers the dial-up
 * service and the QMI services. 0 on success; -1 when the scenario cannot be
 * used (the reason goes to the diagnostic log); -2 when already started. */
int modem_start(const char *scenario_file_or_null);
/* Why the last modem_start returned -1 ("FILE:LINE: what is wrong", "cannot
 * read FILE"); "" otherwise. */
const char *modem_start_error(void);
/* Unregisters everything and closes the devices it opened; the state on disk
 * stays. Safe when not started. */
void modem_stop(void);
int modem_is_started(void);

/* Serves the control lines (modem_ctl_line) on an endpoint: "stdio",
 * "pty[:LINK]", "tcp:[HOST:]PORT" (loopback by default; port 0 picks a free
 * one) or "none"; answers one line per line. Replaces an earlier binding and
 * prints the bound endpoint to stderr. 0 on success, -1 for a bad endpoint or an
 * endpoint that cannot be opened. */
int modem_ctl_bind(const char *endpoint);
/* The device's 32-byte key for data sealed at rest: kept owner-only in the
 * state directory and made on first use (for the run only without one).
 * 0, or -1 when no key can be had. */
int modem_device_key(uint8_t out[32]);
/* Stops the control channel; safe when none is bound. */
void modem_ctl_unbind(void);
/* The listening port of a tcp control channel, -1 without one. */
int modem_ctl_tcp_port(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>

#include "platform/modem/modem_scenario.h"

/* ---- control interface (tests, --modem-ctl) ---- */

/* Registration the network offers, 27.007 <stat> 0..5. */
void modem_ctl_set_registration(int stat);
/* Received signal strength in dBm (-140..-20). */
void modem_ctl_set_signal(int rssi_dbm);
void modem_ctl_set_sim(modem_sim_state state);
/* Functionality level as +CFUN sets it (0, 1, 4, 5); false for another. */
bool modem_ctl_set_cfun(int level);
int modem_ctl_cfun();
/* A muted service takes requests and never answers them. */
void modem_ctl_mute_service(uint32_t service_id, bool muted);
/* The scenario in use (a copy). */
modem_scenario modem_ctl_scenario();

/* AT command lines the modem received on device 0..4, oldest first (at most
 * the last 256), and their removal. */
std::vector<std::string> modem_ctl_received(int device);
void modem_ctl_clear_received();
/* Parser state of device 0..4 as indication 6 numbers it (-1: not open). */
int modem_ctl_port_state(int device);
/* Modem port number of device 0..4 as the vendor AT service's messages carry
 * it: the device's port id 0x1C00 | device. */
uint32_t modem_port_of_device(int device);

/* How #SSLAPPSEN answers from now on: 0 OK (it applies the setting),
 * 1 "LOCKED", 2 ERROR. */
void modem_ctl_set_sslappsen_answer(int mode);
/* The values "at#sslappsen=" was sent with, oldest first (last 256), and their removal. */
std::vector<int> modem_ctl_sslappsen_log();
void modem_ctl_clear_sslappsen_log();

/* ---- SIM files (UIM) ----
 * Replaces a transparent file's content (ICCID 2FE2, IMSI 6F07, 6F43, FPLMN
 * 6F7B) or one EF_MSISDN (6F40) record 1..5, as a test fixture; kept in the
 * state directory like the firmware's writes. The current content of a
 * transparent file. */
void modem_ctl_sim_set_file(uint16_t file_id, const std::vector<uint8_t> &content);
void modem_ctl_sim_set_record(uint16_t file_id, int record, const std::vector<uint8_t> &content);
std::vector<uint8_t> modem_ctl_sim_file(uint16_t file_id);
/* The UIM message id is answered with an internal error while on. */
void modem_ctl_uim_refuse(uint32_t msg_id, bool on);

/* ---- remote SIM (0x32) ----
 * The watchdog value and the saved profile the SIM sent last (-1: none), its
 * connection, and one command APDU to it (false: no answer within 5 s or a
 * failed response). */
int modem_ctl_rsim_watchdog();
int modem_ctl_rsim_saved_profile();
bool modem_ctl_rsim_connected();
bool modem_ctl_rsim_apdu(const std::vector<uint8_t> &cmd, std::vector<uint8_t> &resp);

/* ---- SMS (WMS) ----
 * Delivers a 7-bit SMS-DELIVER from originator by its class's route (stored
 * and announced, handed over with or without acknowledgement, or dropped); a
 * full store answers with the memory-full indication instead. false for an
 * originator or a text that does not fit (at most 160 characters). */
bool modem_ctl_sms_deliver(const std::string &originator, const std::string &text);
/* The same for a raw TPDU (1..255 bytes, no service-centre address). */
bool modem_ctl_sms_deliver_pdu(const std::vector<uint8_t> &tpdu);
/* Storage 0 SIM, 1 modem counts as full (the memory-full indication goes
 * out) until a message of it is deleted. */
bool modem_ctl_sms_memory_full(uint32_t storage);
/* The message id is answered with error 0x5E (not supported) while on. */
void modem_ctl_wms_not_supported(uint32_t msg_id, bool on);
/* PDUs the modem sent, oldest first (the last 256). */
std::vector<std::vector<uint8_t>> modem_ctl_sms_sent();
struct modem_sms_stored {
    uint32_t index;
    uint32_t tag;
    std::vector<uint8_t> pdu;
};
std::vector<modem_sms_stored> modem_ctl_sms_store(uint32_t storage);
/* Deliveries handed over that wait for their acknowledgement. */
size_t modem_ctl_sms_awaiting_ack();

/* One control line as --modem-ctl takes it: "reg N", "signal DBM",
 * "cfun N", "sim ready|pin|puk|absent", "mute SERVICE", "unmute SERVICE",
 * "pdp deact N" (the network ends context N) and the other "pdp" lines,
 * "sms deliver ORIGINATOR "TEXT"", "sms pdu HEX" (a raw TPDU), "sms full sim|nv",
 * "sslappsen ok|locked|error", "psm config ...", "psm status ..."
 * (modem_psm.h), "rsim connect|disconnect|powerup|powerdown|reset",
 * "rsim apdu HEX" (the reply is the response in hex), "simsel
 * local|virtual [persist]" (a SIM-selection request).
 * True when understood; reply gets a short answer or the error. */
bool modem_ctl_line(const std::string &line, std::string &reply);
#endif
