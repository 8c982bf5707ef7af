#pragma once

// DTLS 1.2 with pre-shared keys for "coaps" servers, on the firmware's SSL
// API: up to 8 sessions per agent task, one per server address, made on
// first use; handshakes driven from the send and receive paths; datagrams
// encrypted and decrypted for the network layer; alerts counted; full
// handshakes forced; sessions exported and resumed after a restart; the
// cipher suites chosen by the carrier's "CipherList" file.
//
// After a failed handshake attempt every new handshake is held off for 15 s
// (the hold-off flag is this layer's atomic word, with its own deadline, so
// a lost end message cannot keep handshakes off for ever).
//
// The handshake record (randoms, master secret) goes only to the caller of
// DTLS_GetHandshakeInfo and the client layer's hook; nothing here logs it.
//
// Owner: lwm2m/core/coap. Callers: coap_network (hooks installed by
// DTLS_Init), the client layer, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/coap_network.h"
#include "ovra/ovra_ssl.h"

constexpr int DTLS_SESSIONS_PER_TASK = 8;
constexpr uint32_t DTLS_HOLD_OFF_MS = 15000;
// Session time-out handed to the SSL layer (seconds, about 25 years).
constexpr uint32_t DTLS_SESSION_TIMEOUT_PARAM = 0x2F060598;

// A handshake record: each byte field a {size, heap bytes} buffer.
struct DtlsBuffer {
    uint32_t size;
    uint8_t *bytes;
};
struct DtlsHandshakeInfo {
    DtlsBuffer session_id;  // 1..32
    DtlsBuffer client_random;
    DtlsBuffer server_random;
    DtlsBuffer master_secret;  // 1..48
    uint32_t cipher_suite0;
    uint32_t option_flag;
    uint32_t cipher_suite;
    uint32_t born_on;
    uint32_t timeout;
};
// Frees (and zeroes) the buffers of a record.
void DTLS_FreeHandshakeInfo(DtlsHandshakeInfo *info);

// Installs the network hooks and clears the suite list.
void DTLS_Init(void);

// Suite codes of the SSL API ({54, 2} or {55, 56, 54, 2}); the carrier file
// keeps the mode for later sessions. 0; -1; -2 negative count.
int DTLS_SetCipherSuites(const uint8_t *codes, int count);

// 1 encrypted (out, out_len); 0 handshake in progress or failure; 2
// handshake failed; -1 bad arguments.
int DTLS_Encrypt(NetworkSocket *socket, NetworkAddress *to, const uint8_t *data, size_t length, uint8_t *out,
                 size_t *out_len);
// 1 decrypted (out_len may be 0 for a handshake record); 0 otherwise.
int DTLS_Decrypt(NetworkSocket *socket, NetworkAddress *from, const uint8_t *data, size_t length,
                 uint8_t *out, size_t size, size_t *out_len);

// 0; -1 no session could be made; -2 NULL address.
int DTLS_ForceFullHS(NetworkAddress *address);
// Resumes from the stored session or from info (connect 0: at the next send).
// 0; -1; -2.
int DTLS_ForceHSResume(int connect, NetworkAddress *address, const DtlsHandshakeInfo *info);
// Fills an all-zero record from the session of address: 0; -1; -2.
int DTLS_GetHandshakeInfo(NetworkAddress *address, DtlsHandshakeInfo *info);
int DTLS_GetNumAlerts(const NetworkAddress *address);
int DTLS_ResetAlerts(const NetworkAddress *address);
// Frees the session of address (not while the hold-off runs).
void DTLS_Reset(const NetworkAddress *address);
// 1 when the calling task's session for address completed its handshake.
int DTLS_IsEstablished(const NetworkAddress *address);

// The hold-off flag (1 while new handshakes are refused) and its toggle:
// a post starts the hold-off when none runs and ends it when one runs.
uint32_t dtls_newhs_timer_get(void);
void dtls_newhs_timer_set(uint32_t value);
void dtls_newhs_timer_post(uint32_t value);

// The carrier setting "dtls_retrans": 1 has new sessions' handshakes driven
// by the retransmission thread (once it runs), anything else inline.
void DTLS_SetThreadRetransmission(int value);
int DTLS_GetThreadRetransmission(void);

// What the client layer hears of a completed handshake (for its connection
// persistency); NULL for none. The record's buffers are the callee's.
typedef void (*DtlsSessionHook)(const Lwm2mAddress *address, DtlsHandshakeInfo *info);
void DTLS_SetSessionHook(DtlsSessionHook hook);

// The network layer's datagram calls for handshake traffic: send 1 sent,
// 2 failed; read one datagram from `from` (waiting up to timeout_ms) 1 read
// (its length in *length), 2 nothing. Each is set once: 0 when set or already
// the same, -1 for a different one (the first stays).
typedef int (*DtlsNetworkSend)(NetworkSocket *socket, const NetworkAddress *to, const uint8_t *data,
                               size_t length);
typedef int (*DtlsNetworkRead)(const NetworkAddress *from, uint8_t *buffer, size_t size, size_t *length,
                               NetworkSocket *socket, uint32_t timeout_ms);
int DTLS_SetNetworkSendCallback(DtlsNetworkSend callback);
int DTLS_SetNetworkReadCallback(DtlsNetworkRead callback);

// Per-socket settings the client applies to every socket of an instance;
// the DTLS layer has none of its own, so without a hook this does nothing.
typedef void (*DtlsSocketHook)(void *socket, int a, int b);
void DTLS_SetSocketHook(DtlsSocketHook hook);
void DTLS_ApplyToSocket(void *socket, int a, int b);

// PSK callback of every connection (the SSL layer's form).
unsigned int PSKCallBack(sslConnHndl conn, const char *hint, char *identity, unsigned int identity_size,
                         unsigned char *key, unsigned int key_size);
