#pragma once

// The few crypto-service calls the secure store, the operator credentials
// and the #SEC commands make, in one place: AES contexts that hold a key blob
// (CBC with the store's fixed all-zero IV), SHA-256 on the trusted side, a
// context's trusted-side id and the raw request path for item lists.
//
// Owner: security/secure_store. Callers: the store's modules.

#include <stddef.h>
#include <stdint.h>

// An AES context of the crypto API; NULL on failure.
void *store_aes_new(void);
void store_aes_free(void *ctx);
int store_aes_import_blob(void *ctx, const uint8_t *blob, uint32_t length);
// A fresh 256-bit key in ctx; its blob into blob (capacity *length), *length
// the blob's size. 1 or 0.
int store_aes_generate(void *ctx, uint8_t *blob, uint32_t *length);
// op 0 encipher, 1 decipher; length a multiple of 16. iv NULL: all-zero IV,
// else the caller's 16 bytes, updated for the next call of a chain.
int store_aes_cbc(void *ctx, int op, const uint8_t *in, uint8_t *out, uint32_t length, uint8_t *iv);
// One item-list request (command 0x48): the contexts (either may be NULL),
// then the items in order; the block is sized from the items themselves.
// The trusted side's result byte (1 success); *status its status word.
struct store_item {
    uint16_t type;
    uint16_t length;
    const void *data;
};
int store_items(void *ctx0, void *ctx1, const store_item *items, size_t count, void *response,
                uint32_t response_length, int32_t *status);

// SHA-256 on the trusted side (digest type 6).
void *store_sha256_new(void);
int store_sha256_update(void *md, const uint8_t *data, uint32_t length);
int store_sha256_final(void *md, uint8_t out[32]);
void store_sha256_free(void *md);
