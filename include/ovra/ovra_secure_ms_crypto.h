/*
 * Secure-storage crypto operations (request family 28): byte slots held by
 * the trusted application, loaded from plain data or secure-store records,
 * combined (digest, AES encryption or decryption with a crypto API context,
 * XOR, rotation, finalisation of a digest or MAC context), searched, read
 * out where the trusted side allows it (bytes that came from a sealed record
 * or from load_data never leave it), written into a secure-store record, and
 * released.
 *
 * Results: 1 success, 0 failure. Errors found before a request go to the
 * slot handle's status or, without a handle, to the secure store's last
 * error: 5 bad argument, 6 range beyond a slot, 8 no memory, 9 search start
 * outside the slot; after a request the status is the trusted side's.
 *
 * Owner: security/crypto. Callers: customer applications, the #SEC commands.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A secure-store object (an open record), owned by the secure store. */
typedef struct ovra_secure_ms_object *OVRA_SECURE_MS_HANDLE;

typedef struct {
    uint16_t size;  /* slot size in bytes as requested */
    uint8_t slot;   /* slot number of the trusted side */
    int32_t status; /* status of the last operation through the handle */
} ovra_secure_ms_crypto_slot;
typedef ovra_secure_ms_crypto_slot *OVRA_SECURE_MS_CRYPTO_HANDLE;

int ovra_secure_ms_crypto_alloc(uint16_t size, OVRA_SECURE_MS_CRYPTO_HANDLE *handle);
int ovra_secure_ms_crypto_load_plain(const uint8_t *data, uint32_t length, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                     uint32_t offset);
int ovra_secure_ms_crypto_load_data(const uint8_t *data, uint32_t length, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                    uint32_t offset);
int ovra_secure_ms_crypto_load_object(OVRA_SECURE_MS_HANDLE object, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                      uint32_t offset);
int ovra_secure_ms_crypto_md(uint32_t digest, OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t src_offset,
                             uint32_t length, OVRA_SECURE_MS_CRYPTO_HANDLE dst, uint32_t dst_offset);
int ovra_secure_ms_crypto_final(OVRA_CRYPTO_HANDLE ctx, OVRA_SECURE_MS_CRYPTO_HANDLE dst, uint32_t offset);
int ovra_secure_ms_crypto_decrypt(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t src_offset, uint32_t length,
                                  OVRA_CRYPTO_HANDLE ctx, const uint8_t *iv, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                  uint32_t dst_offset);
int ovra_secure_ms_crypto_encrypt(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t src_offset, uint32_t length,
                                  OVRA_CRYPTO_HANDLE ctx, const uint8_t *iv, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                  uint32_t dst_offset);
int ovra_secure_ms_crypto_xor(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t src_offset, uint32_t length,
                              OVRA_SECURE_MS_CRYPTO_HANDLE dst, uint32_t dst_offset);
int ovra_secure_ms_crypto_rotate(OVRA_SECURE_MS_CRYPTO_HANDLE dst, uint32_t parameter);
int ovra_secure_ms_crypto_write(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t src_offset, uint32_t length,
                                OVRA_SECURE_MS_HANDLE object);
int ovra_secure_ms_crypto_read_alt(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t offset, uint32_t length,
                                   uint8_t *buffer, uint32_t *out_length);
int ovra_secure_ms_crypto_free(OVRA_SECURE_MS_CRYPTO_HANDLE handle);
int ovra_secure_ms_crypto_import(OVRA_SECURE_MS_HANDLE object, OVRA_CRYPTO_HANDLE ctx, uint32_t parameter);
int32_t ovra_secure_ms_crypto_get_status(OVRA_SECURE_MS_CRYPTO_HANDLE handle);
int ovra_secure_ms_crypto_find(OVRA_SECURE_MS_CRYPTO_HANDLE src, const char *name, uint32_t *offset);
int ovra_secure_ms_crypto_read(OVRA_SECURE_MS_CRYPTO_HANDLE src, uint32_t offset, uint32_t length,
                               uint8_t *buffer, uint32_t *out_length);

#ifdef __cplusplus
}
#endif
