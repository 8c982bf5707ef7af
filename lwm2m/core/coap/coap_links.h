#pragma once

// What the CoAP, network and DTLS layers ask of the client layer above
// (servers and their Security instances, observations, the agent's bearer
// settings): the short server id of a peer address, a server's pre-shared
// key, the result of a notification, a Server instance's wake-up, the
// agent's IPv4-only setting and the IP versions of its PDP context. The
// client layer installs one table; until it does every address belongs to
// server 0 and has no key, acknowledgements go nowhere, a wake-up fails, and
// both IP versions may be used.
//
// Owner: lwm2m/core/coap. Installed by the client layer; tests install a fake.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/lwm2m_util.h"

struct Lwm2mCoreContext;

struct Lwm2mCoapLinks {
    // Short server id of the server at a peer address (priority 0), -1 none.
    int (*short_server_id)(Lwm2mCoreContext *core, const Lwm2mAddress *address);
    // The PSK identity and key of the server at a peer address: 0 and both
    // copied (lengths in/out: buffer size, then bytes), -1 none.
    int (*server_psk)(Lwm2mCoreContext *core, const Lwm2mAddress *address, uint8_t *identity,
                      size_t *identity_len, uint8_t *key, size_t *key_len);
    // A notification's fate: 0 no acknowledgement, 1 acknowledged, 2 reset.
    void (*notification_result)(Lwm2mCoreContext *core, const Lwm2mAddress *address, uint16_t mid,
                                const char *uri, int result);
    // A wake-up SMS for a Server instance at a time (ms): 0 when handled.
    int (*server_wakeup)(Lwm2mCoreContext *core, int server_instance, uint64_t ms);
    // The PSK identity and key of a Security instance, as server_psk.
    int (*security_psk)(Lwm2mCoreContext *core, int security_instance, uint8_t *identity,
                        size_t *identity_len, uint8_t *key, size_t *key_len);
    // The agent's IPv4-only setting: 0 and *on, non-zero when unreadable.
    int (*ipv4_only)(int agent, int *on);
    // IP versions the agent's PDP context carries: 0 and *mask (bit 0 IPv4,
    // bit 1 IPv6), non-zero when unknown.
    int (*ip_mask)(int agent, int *mask);
};

const Lwm2mCoapLinks *lwm2m_coap_links(void);
// NULL restores the defaults; entries left NULL take their default.
void lwm2m_coap_links_install(const Lwm2mCoapLinks *links);
