/*
 * Scenario of the simulated modem: identities, operator and cells, signal, PDP
 * profiles, SIM state and GNSS source. Read from an INI file (--modem FILE) or
 * taken from the built-in default: registered on one LTE cell, APN "internet"
 * with the host's loopback address.
 *
 * File layout (every key optional; missing keys keep the default):
 *   [identity]  manufacturer model revision imei svn imsi iccid msisdn
 *               package_version firmware_version (the two lines of DMS 0x51)
 *   [network]   operator_long operator_short plmn reg (27.007 <stat>) act
 *   [cell]      or [cell.N]: tac ci earfcn pci act      (the first is the serving cell)
 *               lat lon alt accuracy (the cell's position for single shots)
 *   [signal]    rssi (dBm) ber (0..7, 99)
 *   [pdp.N]     N = cid 1..20: type (IP, IPV6, IPV4V6, Non-IP) apn address
 *               nidd_peer (HOST:PORT on loopback: a non-IP context's packets)
 *               dns dns2 (ADDRESS, IPv4:PORT or [IPv6]:PORT: the context's DNS
 *               servers; without them the modem's responder, modem_dns.h)
 *   [sim]       state (ready, pin, puk, absent) pin puk
 *               fplmn: comma-separated MCC+MNC of 5 or 6 digits (the file
 *               holds max(4, n) entries, unused ones FF FF FF)
 *   [sms]       smsc (service centre, "+" and up to 20 digits; empty: none)
 *               sim_capacity nv_capacity (messages each storage holds, 1..255)
 *   [nv]        <decimal item id or item path> = <hex bytes> | "text": the
 *               factory value, read while the item is unwritten
 *   [gnss]      nmea_file lat lon alt
 *   [psm]       enabled active periodic (modem_psm.h)
 */
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/modem/modem_nas_scenario.h"
#include "platform/modem/modem_psm.h"

struct modem_cell {
    uint32_t tac = 0x0001;
    uint32_t ci = 0x01A2D001;
    uint32_t earfcn = 6300;
    uint32_t pci = 1;
    int act = 7;                // 27.007 <AcT>: 7 E-UTRAN, 9 E-UTRAN NB-S1
    bool has_position = false;  // lat lon alt accuracy given: single shots answer them
    double lat = 0.0, lon = 0.0, alt = 0.0, accuracy = 0.0;
};

struct modem_pdp_profile {
    int cid = 1;
    std::string type = "IP";
    std::string apn = "internet";
    std::string address = "127.0.0.1";
    // Non-IP contexts: the loopback UDP peer ("HOST:PORT") that stands for
    // the network's non-IP delivery; "" for none.
    std::string nidd_peer;
    // DNS servers the network gives the context (modem_dns_server_parse
    // forms); none named: the modem's responder.
    std::string dns[2];
};

enum class modem_sim_state { ready, pin, puk, absent };

struct modem_scenario {
    std::string manufacturer = "Zavel";
    std::string model = "ZM1";
    std::string revision = "01.00.000";
    std::string imei = "358476100000017";
    std::string svn = "01";
    std::string imsi = "001010000000001";
    std::string iccid = "89001010000000000018";
    std::string msisdn = "+15550100";
    std::string package_version = "ZM1.01.000";
    std::string firmware_version = "01.00.000-B004";

    std::string operator_long = "Test Network";
    std::string operator_short = "TestNet";
    std::string plmn = "00101";
    int reg = 1;  // registered, home network

    std::vector<modem_cell> cells{modem_cell{}};

    int rssi_dbm = -75;
    int ber = 99;

    std::vector<modem_pdp_profile> pdp{modem_pdp_profile{}};

    modem_sim_state sim = modem_sim_state::ready;
    std::string pin = "1234";
    std::string puk = "12345678";
    std::vector<std::string> fplmn;  // MCC+MNC, file order

    std::string smsc = "+15550000";
    uint32_t sms_sim_capacity = 30;
    uint32_t sms_nv_capacity = 100;

    // Factory NV values: (decimal item id or item path as written, bytes).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> nv_factory;

    std::string nmea_file;
    double lat = 0.0, lon = 0.0, alt = 0.0;

    modem_nas_scenario nas;
    modem_psm_scenario psm;
};

/* Reads a scenario file over the default values. false with a message (file
 * not readable, line N malformed, value out of range) when it cannot be used. */
bool modem_scenario_load(const char *path, modem_scenario &out, std::string &error);
