/*
 * The NTP network and the wire side of one query: the network record (cid
 * and usable IP families, under the NTP mutex), the per-cid network names,
 * the server's resolution on the cid and the exchange on a UDP socket bound
 * to it, driven by the SNTP engine.
 *
 * Owns: the network record, the names "CID1".."CID20" and the PDP handle the
 * record reads contexts with. Callers: the NTP API and its worker.
 */
#pragma once

#include <stdint.h>

#include "clients/ntp/sntp_engine.h"
#include "ovra/ovra_socket.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Prepares the network name record and the network service handle (first
 * use); 0 on success, non-zero when the handle cannot be created. */
int ovra_cid_names_init(void);
#ifdef __cplusplus
}
#endif

// The network record's cid; 1 done.
int sntp_net_set_cid(uint8_t cid);
uint8_t sntp_net_cid(void);
// Marks the network configured; bad_args without a network record.
sntp_result sntp_net_configure(void);
// Switches the network off (deinit); 1 done.
int sntp_net_off(void);

// The server's address on the context: family 10 first when the context
// offers IPv6. ok, or not_resolved.
sntp_result sntp_net_resolve(const char *server, ovra_sockaddr_in6 *address, uint8_t *family);

struct sntp_request {
    uint32_t timeout_s;
    int32_t key_id;  // -1: no keyed requests
    const ntp_keyset *keys;
};

// Runs the attempts against the resolved server; *transmit on ok.
sntp_result sntp_exchange_run(const sntp_request &request, const ovra_sockaddr_in6 &address, uint8_t family,
                              uint16_t port, sntp_stamp *transmit);
