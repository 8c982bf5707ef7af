/*
 * DNS responder of the simulated network: answers A and AAAA queries on
 * loopback UDP (127.0.0.1 and ::1, one ephemeral port each, chosen when it
 * starts) from the host's own resolver (getaddrinfo: its name service,
 * /etc/hosts included), so that names resolve as on the host the firmware
 * runs on. Contexts whose scenario names no DNS server hand it out.
 *
 * Owns: the two sockets and one receiving thread, started once by the first
 * modem_dns_start and never stopped (tasks may look names up while the
 * program exits); each lookup runs on a short-lived thread of its own, at
 * most a few at a time, so that a slow name does not hold the others.
 *
 * Callers: the PDP side of the modem (modem_wds.cpp) and tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* Starts the responder once; false when neither socket could be bound. */
bool modem_dns_start();
/* The port of the responder for family 4 or 6; 0 when it does not run. */
uint16_t modem_dns_port(int family);

/* A DNS server text: "ADDRESS" (IPv4 or IPv6), "IPv4:PORT" or "[IPv6]:PORT"
 * with PORT 1..65535; port 0 when none is given. false for another form. */
bool modem_dns_server_parse(const std::string &text, std::string &address, uint16_t &port);

/* The answer to one query message (FORMERR for a malformed question, NOTIMP
 * for another opcode or question count), empty for a message that is no
 * query (too short, or a response). lookup gives the
 * addresses of a name for family 4 or 6 (4 or 16 bytes each) and returns 0,
 * or 3 for a name that does not exist, 2 for a failure. Pure, for tests. */
using modem_dns_lookup_fn = int (*)(const std::string &name, int family, std::vector<std::string> &addrs);
std::vector<uint8_t> modem_dns_answer(const uint8_t *query, size_t len, modem_dns_lookup_fn lookup);
