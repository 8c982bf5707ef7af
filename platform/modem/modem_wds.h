/*
 * PDP side of the simulated modem: the profiles and contexts of its scenario
 * (cid 1..20: PDP type, APN, credentials, the address a context gets - the
 * host's loopback address by default -, DNS servers (the modem's responder by
 * default), MTU), the wireless data
 * service (QMI 0x01) over them, the data calls of the platform's data-call
 * service and the AT commands +CGDCONT, +CGACT, #SGACT and +CGPADDR
 * (modem_pdp_at.cpp). The definitions and profile credentials persist in
 * <state dir>/pdp_contexts; a missing or damaged file gives the scenario's.
 *
 * Callers: the service table of modem.cpp (start, stop), the AT parser's
 * extension rows, platform/data (calls up and down, the listener told when the
 * modem ends a context itself, the listener told when its AT side activates
 * one), tests and the --modem-ctl line ("pdp ...").
 * Calls may come from any thread; none calls out while holding the PDP lock,
 * and the model mutex is always taken before it.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/modem/modem_model.h"

int modem_wds_start();
void modem_wds_stop();

/* What a context gives a data call. */
struct modem_wds_call {
    int cid = 0;
    bool has_v4 = false, has_v6 = false;
    uint8_t v4[4] = {};
    uint8_t v6[16] = {};
    bool dns4_valid[2] = {};
    uint8_t dns4[2][4] = {};
    bool dns6_valid[2] = {};
    uint8_t dns6[2][16] = {};
    uint16_t dns4_port[2] = {}, dns6_port[2] = {};  // 0: the host's DNS port
    uint32_t mtu = 1500;
};
/* The PDP type text of a non-IP context (WDS type 4), and the family of a
 * non-IP data call: the context must be of that type and gives no address. */
#define MODEM_PDP_NON_IP "Non-IP"
constexpr int MODEM_WDS_FAMILY_NON_IP = 0;
/* Brings up the context of a data call: profile 1..20, or 0 to take the first
 * defined context with that APN (one not up yet first); family 4, 6, 10 or
 * MODEM_WDS_FAMILY_NON_IP.
 * false when not registered, no such context or no address of the family. */
bool modem_wds_call_up(int profile, const std::string &apn, int family, modem_wds_call &out);
void modem_wds_call_down(int cid);
/* Told (without locks held) when the modem ends an active context itself: AT
 * deactivation or the control interface. */
using modem_wds_down_fn = void (*)(int cid);
void modem_wds_set_down_listener(modem_wds_down_fn fn);
/* Told when the AT side (#SGACT, +CGACT) activates a context that was not
 * active; called with the model mutex held, so it only hands the cid on. */
using modem_wds_up_fn = void (*)(int cid);
void modem_wds_set_up_listener(modem_wds_up_fn fn);
/* Told after an AT command line that activated or ended a context, on the
 * parser's thread with no modem lock held and before the line's result is
 * written: returns once the platform side has taken the change in, so that
 * the result means the context works (or is gone) for every service. */
using modem_wds_settle_fn = void (*)();
void modem_wds_set_settle_listener(modem_wds_settle_fn fn);
/* Called by the AT parser after each line: runs the settle listener when the
 * line changed a context's state on this thread. */
void modem_wds_settle();
/* A data call on a context that is active already (the AT side brought it
 * up): what it gives, family 4, 6 or 10; false when the context is not
 * active or has no address. Activates nothing. */
bool modem_wds_call_join(int cid, int family, modem_wds_call &out);
/* The cids whose context is active, lowest first. */
std::vector<int> modem_wds_active_cids();

/* ---- controls ---- */
/* Defines (or redefines) a context: type IP, IPV6 or IPV4V6; address "" keeps
 * the loopback default. false for a bad cid, type or address. */
bool modem_wds_ctl_define(int cid, const std::string &type, const std::string &apn,
                          const std::string &address = "");
bool modem_wds_ctl_undefine(int cid);
/* DNS servers a context hands out from now on, whatever its definition:
 * "ADDRESS", "IPv4:PORT" or "[IPv6]:PORT" ("" for none; without a port the
 * host's DNS port). By default a context gives the modem's DNS responder
 * (modem_dns.h), which answers from the host's resolver. */
bool modem_wds_ctl_set_dns(int cid, const std::string &primary, const std::string &secondary);
bool modem_wds_ctl_set_mtu(int cid, uint32_t mtu);
/* Ends an active context from the network side; false when it is not up. */
bool modem_wds_ctl_deactivate(int cid);
bool modem_wds_ctl_active(int cid);
/* While on, the network rejects every activation of context N. */
bool modem_wds_ctl_refuse(int cid, bool refuse);
/* "pdp deact N", "pdp dns N PRIMARY [SECONDARY]", "pdp mtu N MTU",
 * "pdp define N TYPE APN [ADDRESS]", "pdp refuse N on|off"; reply "ok" or
 * the error. */
bool modem_wds_ctl_line(const std::string &line, std::string &reply);

/* ---- AT commands (modem_pdp_at.cpp), called by the AT parser with the model
 * mutex held ---- */
struct modem_ext_arg {
    std::string text;
    bool quoted = false;
    bool empty = true;
};
struct modem_ext_call {
    int form;  // 0 exec, 1 set, 2 read, 3 test
    std::vector<modem_ext_arg> args;
    modem_model &m;
    void (*info)(void *ctx, const std::string &line);
    void *info_ctx;
};
constexpr int MODEM_EXT_OK = -1;
constexpr int MODEM_EXT_ERROR = -2;  // otherwise a +CME number
using modem_ext_handler = int (*)(modem_ext_call &call);
int modem_pdp_cgdcont(modem_ext_call &call);
int modem_pdp_cgact(modem_ext_call &call);
int modem_pdp_sgact(modem_ext_call &call);
int modem_pdp_cgpaddr(modem_ext_call &call);
/* #VSIMSETPROF and the remote SIM's IMSI for +CIMI (modem_rsim.cpp). */
int modem_rsim_vsimsetprof(modem_ext_call &call);
bool modem_rsim_imsi(std::string &imsi);

/* ---- shared by the two files of the PDP side ---- */
struct modem_wds_context {
    bool defined = false;
    std::string type = "IP";  // IP, IPV6, IPV4V6, Non-IP
    std::string apn;
    std::string v4, v6;  // addresses the context gets, by family
    bool active = false;
};
modem_wds_context modem_wds_get(int cid);
/* Activates (true) or ends a defined context from the AT side; a newly
 * active one tells the up listener, an ended one with a data call the down
 * listener. false for an undefined cid. */
bool modem_wds_set_active(int cid, bool up);
