#pragma once

// The stored-value cipher of the LwM2M core's persistence: AES-128-GCM with
// a 16-byte tag under key id 0 or 1 and fixed additional data (settings of
// value_cipher_settings.h). An enciphered value is a fresh 10-byte IV, the
// ciphertext of the value padded to whole blocks (1..16 bytes that each hold
// their count) and the tag: 10 + n + p + 16 bytes, at least 42.
//
// Results: 0; -2 for a key id other than 0 and 1 or a missing argument (the
// output is then untouched); -1 for any other failure, with *out cleared.
// Outputs are ovra_os_malloc blocks the caller frees; a block already in *out
// is freed first. Nothing secret is logged.
//
// Owner: lwm2m/agent/crypto. Callers: the LwM2M core (through the agent
// services table, key id 0), the agent.

#include <stddef.h>
#include <stdint.h>

#define ZAVEL_VALUE_CIPHER_IV 10
#define ZAVEL_VALUE_CIPHER_TAG 16
#define ZAVEL_VALUE_CIPHER_MIN 42

int zavel_lwm2m_utils_encrypt_value(const uint8_t *value, uint32_t length, uint8_t **out,
                                    uint32_t *out_length, int key_id);
// Also refuses (-1) an input under 42 bytes, one whose length less 26 is not
// a multiple of 16, a padding outside 1..16 or not all equal, and one that
// leaves no value.
int zavel_lwm2m_utils_decrypt_value(const uint8_t *value, uint32_t length, uint8_t **out,
                                    uint32_t *out_length, int key_id);

// The same with key id 0, in the form of the core's services table.
int zavel_lwm2m_utils_value_encipher(const uint8_t *in, size_t length, uint8_t **out, size_t *out_length);
int zavel_lwm2m_utils_value_decipher(const uint8_t *in, size_t length, uint8_t **out, size_t *out_length);

// Drops the key material read so far (after provisioning).
void zavel_lwm2m_utils_crypto_forget_keys(void);
