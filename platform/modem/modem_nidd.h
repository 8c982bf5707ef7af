/*
 * Non-IP data of the simulated modem: each active non-IP context with a
 * nidd_peer in the scenario gets a UDP socket of its own on loopback; every
 * uplink packet is one datagram to the peer, every datagram the peer sends to
 * that socket is one downlink packet. Datagrams from any other sender are
 * dropped. Tests also inject downlink packets and read what went up.
 *
 * Callers: platform/data (open, close, send, the downlink listener), the
 * scenario parser (peer check) and tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* "HOST:PORT" with a loopback host (127.x.y.z, ::1 in brackets or
 * localhost) and a port 1..65535. */
bool modem_nidd_peer_valid(const std::string &peer);

/* Told of each downlink packet, on the context's reader thread. */
using modem_nidd_downlink_fn = void (*)(int cid, const uint8_t *data, size_t size);
void modem_nidd_set_downlink(modem_nidd_downlink_fn fn);

/* A non-IP call came up on cid / went down. */
bool modem_nidd_open(int cid);
void modem_nidd_close(int cid);
/* An uplink packet with its release assistance (0 none, 1, 2); false when the
 * context has no open relay. */
bool modem_nidd_send(int cid, const void *data, size_t size, uint32_t rai);

/* ---- control (tests) ---- */
struct modem_nidd_uplink {
    std::vector<uint8_t> data;
    uint32_t rai;
};
/* A downlink packet as if the network sent it; false without an open relay. */
bool modem_ctl_nidd_inject(int cid, const std::vector<uint8_t> &data);
/* Uplink packets of cid so far (the last 2048), oldest first. */
std::vector<modem_nidd_uplink> modem_ctl_nidd_uplink(int cid);
/* The local port of cid's relay socket, 0 when none. */
int modem_ctl_nidd_port(int cid);
