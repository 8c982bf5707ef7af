/*
 * NTP symmetric keys of the host platform: the key-file text, a lookup by key
 * id, the MAC of a packet and its check, and random bytes for request stamps.
 *
 * Key-file lines: "<id> <type> <key>", type MD5 or SHA1 (case ignored), key
 * "HEX:<hex digits>", "ASCII:<text>" or plain text (taken as ASCII); '#'
 * starts a comment, empty and unreadable lines are skipped. Key ids 1..2^32-1.
 * The MAC is the digest (16 bytes MD5, 20 bytes SHA1) of the key followed by
 * the bytes; a received MAC is compared in constant time.
 *
 * A key set is reference-counted: a query in flight keeps it while its owner
 * loads a new one. Key bytes are zeroed when the last reference goes. Nothing
 * here logs. Callers: the SNTP client (clients/ntp), which reads the file
 * through the firmware's file layer and hands the text in.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ntp_keyset ntp_keyset;

#define NTP_KEY_MAX 64 /* key bytes */
#define NTP_MAC_MAX 20 /* digest bytes */
#define NTP_KEY_FILE_MAX 65536

/* A key set from the file's text (NULL when no line held a key or memory ran
 * out). */
ntp_keyset *ntp_keys_parse(const char *text, size_t length);
ntp_keyset *ntp_keys_ref(ntp_keyset *keys);
/* Drops one reference; NULL is ignored. */
void ntp_keys_free(ntp_keyset *keys);
/* 1 when the id is in the set. */
int ntp_keys_has(const ntp_keyset *keys, uint32_t id);
int ntp_keys_count(const ntp_keyset *keys);
/* Writes the MAC of data with key id to mac (room NTP_MAC_MAX); its length, 0
 * for an unknown id or a failed digest. */
size_t ntp_keys_make_mac(const ntp_keyset *keys, uint32_t id, const void *data, size_t length, uint8_t *mac);
/* 1 when mac (mac_length bytes) is the MAC of data with key id; 0 otherwise,
 * also for an unknown id or a length that is not the key type's. */
int ntp_keys_check_mac(const ntp_keyset *keys, uint32_t id, const void *data, size_t length,
                       const uint8_t *mac, size_t mac_length);

/* Fills out with random bytes from the host; 1 done. */
int ntp_random_bytes(void *out, size_t length);

#ifdef __cplusplus
}
#endif
