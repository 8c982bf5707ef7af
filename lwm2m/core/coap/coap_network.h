#pragma once

// Network layer of the CoAP stack on the firmware's BSD sockets and per-PDP
// DNS: resolved server addresses (reference counted, with the secure flag
// and the PSK for DTLS) kept in one address cache of 10 keyed by
// scheme://host:port, and UDP socket pairs (IPv4 and IPv6) bound to the
// agent's PDP context. Only datagrams from cached addresses reach the CoAP
// layer; datagrams of secure addresses go through the DTLS layer.
//
// Process-wide: the address cache (under the core mutex). The DTLS buffers
// are per task.
//
// Owner: lwm2m/core/coap. Callers: coap_instance (through its transport
// table), coap_dtls, the client layer (addresses of its servers), tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/lwm2m_util.h"

constexpr int NETWORK_ADDRESS_CACHE_SIZE = 10;
constexpr int NETWORK_DTLS_BUFFER = 1400;

struct NetworkAddress {
    uint8_t sa[28];
    uint8_t secure;
    int32_t use_count;
    char *psk_identity;
    uint8_t psk_identity_len;
    uint8_t *psk_key;
    uint8_t psk_key_len;
    char *cache_uri;
};

struct NetworkSocket {
    int32_t socket4;
    int32_t socket6;
    NetworkAddress *bind_address;
    uint8_t type;  // bit 0 datagram, bit 1 stream, bit 2 secure
    uint16_t port;
    uint8_t last_error;  // 0 none, 2 arguments, 3 receive, 4 send, 5 closed
    uint8_t cid;
};

// A URI ("coap://" 5683 or "coaps://" 5684, host name, IPv4 or [IPv6]
// literal, optional port) on an IP version (0 IPv4, else IPv6): the address
// with one more reference, or NULL (empty host, port 0, DNS failure).
NetworkAddress *NetworkAddress_Resolve(const char *uri, int length, int ip_version, uint8_t cid);
// As NetworkAddress_Resolve; with create 0 only an address already cached
// under the URI's scheme://host:port is returned (one more reference).
NetworkAddress *NetworkAddress_ResolveUrl(const char *uri, int length, int create, int ip_version,
                                          uint8_t cid);
// A numeric address text (any IPv4 or IPv6 literal) and a port: a new
// uncached address, or NULL.
NetworkAddress *NetworkAddress_FromIPAddress(const char *text, uint16_t port);
// Drops one reference (all when forced); frees at 0 and empties its cache
// entry. 0, or -2 for a NULL argument.
int NetworkAddress_ResetCache(NetworkAddress **address, int force);
void NetworkAddress_FreeChecked(NetworkAddress **address);
// Identity and key, each stored only when 1..127 bytes.
void NetworkAddress_SetPSK(NetworkAddress *address, const char *identity, int identity_len,
                           const uint8_t *key, int key_len);
const char *NetworkAddress_GetPSKIdentity(const NetworkAddress *address);
const uint8_t *NetworkAddress_GetPSKKey(const NetworkAddress *address);
int NetworkAddress_GetPSKKeyLength(const NetworkAddress *address);
int NetworkAddress_IsSecure(const NetworkAddress *address);
void NetworkAddress_GetAddressInfo(const NetworkAddress *address, Lwm2mAddress *out);
// Length of the scheme://host[:port] prefix of a URI, -1 when it has none.
int NetworkAddress_GetHostLength(const char *uri, int length);
// 0 when family, address bytes and port are equal; -1 NULL or family
// mismatch; else the comparison's sign.
int NetworkAddress_CompareSockaddr(const NetworkAddress *a, const NetworkAddress *b);
// The cached address with that socket address (port included), or NULL.
NetworkAddress *NetworkAddress_FindCached(const uint8_t sa[28]);

// 0; -1 the sockets could not be made; -2 bad arguments.
int NetworkSocket_Create(const Lwm2mCoapSocketConfig *config, NetworkSocket **out);
// 1 when a datagram from a cached address was read (length in *length, the
// address in *source), else 0 (last_error says why).
int NetworkSocket_Read(NetworkSocket *socket, uint8_t *buffer, size_t size, NetworkAddress **source,
                       size_t *length);
// 0 sent; 1 DTLS handshake in progress; 2 failure; 3 no datagram socket.
int NetworkSocket_Send(NetworkSocket *socket, NetworkAddress *to, const uint8_t *data, size_t length);
// 1 when at least one socket was re-bound to cid.
int NetworkSocket_RefreshCID(NetworkSocket *socket, uint8_t cid);
void NetworkSocket_Free(NetworkSocket **socket);
int NetworkSocket_GetFd(const NetworkSocket *socket);

// What the DTLS layer gives the network layer (the DTLS layer installs it;
// without it a secure address cannot be reached). Results: encrypt 1 ready
// (ciphertext in out), 2 handshake failed, other handshake under way;
// decrypt: plaintext length, or < 0 nothing.
struct NetworkDtlsHooks {
    int (*encrypt)(NetworkSocket *socket, NetworkAddress *to, const uint8_t *plain, size_t length,
                   uint8_t *out, size_t *out_len);
    int (*decrypt)(NetworkSocket *socket, NetworkAddress *from, const uint8_t *cipher, size_t length,
                   uint8_t *out, size_t size);
    // 1 when a datagram from sa starting with first_byte belongs to the
    // retransmission thread's handshake: the agent leaves it in the socket.
    int (*leave_for_thread)(const uint8_t sa[28], uint8_t first_byte);
    // Sessions whose handshakes the thread drives: 0 lets reads skip the
    // check above (and the peek it needs).
    int (*thread_sessions)(void);
};
void NetworkSocket_SetDtlsHooks(const NetworkDtlsHooks *hooks);

// The DTLS layer's network callbacks (set by NetworkSocket_Create): send-to
// with the retry rules, 1 sent (or nothing to send), 2 failed; a read of one
// datagram from `from` waiting up to `timeout_ms`, 1 read (its length in
// *length), 2 nothing or an error.
int SendDTLS(NetworkSocket *socket, const NetworkAddress *to, const uint8_t *data, size_t length);
int ReadDTLS(const NetworkAddress *from, uint8_t *buffer, size_t size, size_t *length, NetworkSocket *socket,
             uint32_t timeout_ms);

// PSK set-up of a secure address: *ready 1 when identity and key are both
// set; 0, or -2 for bad arguments.
int NetworkAddress_VerifySetup(const NetworkAddress *address, int *ready);
// Gives an address that lacks its identity or key both from the Security
// instance (through the client layer's links): 0 when the address has both
// afterwards, -1 when none could be read, -2 bad arguments.
int NetworkAddress_VerifyKeys(Lwm2mCoreContext *core, int security_instance, NetworkAddress *address);
// The word of the socket address that holds an IPv4 address (0 for NULL).
uint32_t NetworkAddress_GetIPv4Word(const NetworkAddress *address);

// The transport table of the CoAP instances on this layer.
extern const Lwm2mCoapTransport lwm2m_network_transport;
