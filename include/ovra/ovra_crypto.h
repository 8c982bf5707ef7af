/*
 * Crypto API (request family 26): digests, HMAC, CMAC, AES, DES, RSA,
 * elliptic curves and random data, all computed by the trusted application;
 * the firmware holds only the trusted side's context ids, never a key.
 *
 * Results: -1 for an argument that fails the checks (null handle or buffer,
 * a length out of range); otherwise 1 for success and 0 (or the trusted
 * side's result value, never 1) for a failure. The one-shot digest and MAC
 * functions return a pointer to the result, NULL on any failure.
 *
 * Owner: security/crypto. Callers: customer applications (family 26), the
 * secure store, the operator credentials, the #SEC commands, the application
 * manager, the virtual SIM, the LwM2M agent, SNTP key authentication.
 *
 * A context is created by its init function and must be released by its
 * free function, which frees it whatever the trusted side answers.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record behind every crypto handle. `id` is the trusted side's context
 * id, the only field other modules read. The words after `kind` depend on
 * the kind: AES key size in bits; DES type and key value; RSA parameters A
 * and B and the modulus length in bytes; ECC curve code; digest and HMAC
 * digest type; CMAC key size code (1: 16, 2: 24, 3: 32 bytes). */
typedef struct ovra_crypto_ctx {
    uint32_t id;
    uint32_t kind;
    uint32_t word[3];
} ovra_crypto_ctx;
typedef ovra_crypto_ctx *OVRA_CRYPTO_HANDLE;

/* Context kinds (ovra_crypto_ctx_get_algo answers these; a digest context
 * answers its digest type). */
#define OVRA_CRYPTO_KIND_HMAC 9
#define OVRA_CRYPTO_KIND_CMAC 10
#define OVRA_CRYPTO_KIND_RSA 11
#define OVRA_CRYPTO_KIND_ECC 12
#define OVRA_CRYPTO_KIND_AES 13
#define OVRA_CRYPTO_KIND_DES 14

typedef enum {
    OVRA_CRYPTO_MD_NONE = 0,
    OVRA_CRYPTO_MD_MD2 = 1,
    OVRA_CRYPTO_MD_MD4 = 2,
    OVRA_CRYPTO_MD_MD5 = 3,
    OVRA_CRYPTO_MD_SHA1 = 4,
    OVRA_CRYPTO_MD_SHA224 = 5,
    OVRA_CRYPTO_MD_SHA256 = 6,
    OVRA_CRYPTO_MD_SHA384 = 7,
    OVRA_CRYPTO_MD_SHA512 = 8,
} ovra_crypto_md_type;

/* Operation of the cipher functions. */
#define OVRA_CRYPTO_ENCRYPT 0
#define OVRA_CRYPTO_DECRYPT 1

/* The largest data of one call (longer data is refused with -1, so that no
 * request can fail on the way to the trusted side). */
#define OVRA_CRYPTO_MAX_DATA (1u << 20)

/* Curves of ovra_crypto_ecc_init. */
#define OVRA_CRYPTO_ECC_BRAINPOOLP256R1 0
#define OVRA_CRYPTO_ECC_SECP256R1 1
#define OVRA_CRYPTO_ECC_CUSTOM 2 /* parameters follow (P-256 when none do) */

/* One-shot CMAC cipher selectors. */
#define OVRA_CRYPTO_CMAC_AES 0
#define OVRA_CRYPTO_CMAC_DES_EDE3 1
/* The key bytes are a label (1..32 bytes); the MAC key is the module's
 * device-bound key of that label. */
#define OVRA_CRYPTO_CMAC_DEVICE_AES 2

/* Device-bound keys: an AES key blob of "TZDK" followed by a label of 1 to 32
 * bytes gives a context the module's own AES-256 key of that label; it never
 * leaves the trusted side and is the same after every restart. Together with
 * OVRA_CRYPTO_CMAC_DEVICE_AES of the same label (MAC over IV and cipher
 * text) it seals data at rest (AES-CBC plus CMAC). */
#define OVRA_CRYPTO_DEVICE_KEY_MAGIC "TZDK"

typedef struct {
    uint8_t x[33];
    uint8_t y[33];
    uint32_t format;
    uint32_t length; /* coordinate length in bytes, at most 32 */
} ovra_crypto_ecc_pubkey;

/* ---- random data and context queries (sub ids 0, 1, 4) ---- */
uint32_t ovra_crypto_ctx_get_algo(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_ctx_get_id(OVRA_CRYPTO_HANDLE ctx, uint32_t *id);
uint32_t ovra_crypto_prng_get_data(uint8_t *buffer, uint32_t length);

/* ---- digests (5-10) ---- */
int ovra_crypto_md_init(OVRA_CRYPTO_HANDLE *ctx);
int ovra_crypto_md_setup(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_md_type type);
int ovra_crypto_md_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length);
int ovra_crypto_md_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output);
int ovra_crypto_md_free(OVRA_CRYPTO_HANDLE ctx);
/* With a NULL output the result lands in a static area (100 bytes) that the
 * next call overwrites. */
uint8_t *ovra_crypto_md(ovra_crypto_md_type type, const uint8_t *data, uint32_t length, uint8_t *output);

/* ---- HMAC (11-17) ---- */
int ovra_crypto_hmac_init(OVRA_CRYPTO_HANDLE *ctx);
int ovra_crypto_hmac_setup(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_md_type type, const uint8_t *key,
                           uint32_t key_length);
int ovra_crypto_hmac_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length);
int ovra_crypto_hmac_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output);
int ovra_crypto_hmac_reset(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_hmac_free(OVRA_CRYPTO_HANDLE ctx);
uint8_t *ovra_crypto_hmac(ovra_crypto_md_type type, const uint8_t *data, uint32_t length, const uint8_t *key,
                          uint32_t key_length, uint8_t *output);

/* ---- CMAC (18-24); the MAC is 16 bytes ---- */
int ovra_crypto_cmac_init(OVRA_CRYPTO_HANDLE *ctx);
int ovra_crypto_cmac_setup(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length);
int ovra_crypto_cmac_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length);
int ovra_crypto_cmac_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output);
int ovra_crypto_cmac_reset(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_cmac_free(OVRA_CRYPTO_HANDLE ctx);
uint8_t *ovra_crypto_cmac(uint32_t cipher, const uint8_t *data, uint32_t length, const uint8_t *key,
                          uint32_t key_length, uint8_t *output);

/* ---- AES (25-32) ---- */
int ovra_crypto_aes_init(OVRA_CRYPTO_HANDLE *ctx);
int ovra_crypto_aes_free(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_aes_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_bits);
/* A bare 16, 24 or 32-byte blob imports as a raw key. */
int ovra_crypto_aes_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length);
/* A NULL buffer asks for the size into *length. */
int ovra_crypto_aes_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length);
int ovra_crypto_aes_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length);
int ovra_crypto_aes_ecb_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output);
/* length a multiple of 16; a given iv (16 bytes) is updated so that the next
 * call continues the chain; a NULL iv means zeros. */
int ovra_crypto_aes_cbc_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output, uint32_t length, uint8_t *iv);

/* ---- DES (33-42); the IV field is 16 bytes, DES uses the first 8 ---- */
int ovra_crypto_des_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t des_type);
int ovra_crypto_des_free(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_des_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_value);
int ovra_crypto_des_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[8]);
int ovra_crypto_des_externalkey16_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[16]);
int ovra_crypto_des_externalkey24_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[24]);
int ovra_crypto_des_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length);
int ovra_crypto_des_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length);
int ovra_crypto_des_ecb_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output);
int ovra_crypto_des_cbc_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output, uint32_t length, uint8_t *iv);

/* ---- RSA (43-56); data blocks are the modulus length M ---- */
int ovra_crypto_rsa_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t param_a, uint32_t param_b);
int ovra_crypto_rsa_free(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_rsa_public(OVRA_CRYPTO_HANDLE ctx, const uint8_t *input, uint8_t *output);
int ovra_crypto_rsa_private(OVRA_CRYPTO_HANDLE ctx, const uint8_t *input, uint8_t *output);
int ovra_crypto_rsa_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_bytes, uint32_t exponent);
int ovra_crypto_rsa_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length);
int ovra_crypto_rsa_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length);
int ovra_crypto_rsa_public_key_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *modulus, uint32_t *modulus_length,
                                      uint8_t *exponent, uint32_t *exponent_length);
int ovra_crypto_rsa_public_key_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *modulus, uint32_t modulus_length,
                                      const uint8_t *exponent, uint32_t exponent_length);
/* Components: modulus, public exponent, private exponent, P, Q. */
int ovra_crypto_rsa_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *c1, uint32_t l1,
                                       const uint8_t *c2, uint32_t l2, const uint8_t *c3, uint32_t l3,
                                       const uint8_t *c4, uint32_t l4, const uint8_t *c5, uint32_t l5,
                                       uint32_t key_type);
int ovra_crypto_rsa_encrypt(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t length, const uint8_t *input,
                            uint8_t *output);
int ovra_crypto_rsa_decrypt(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t *plain_length, uint8_t *output,
                            uint32_t capacity, const uint8_t *input);
int ovra_crypto_rsa_sign(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t mode2, uint32_t hash_length,
                         const uint8_t *hash, uint8_t *signature);
int ovra_crypto_rsa_verify(OVRA_CRYPTO_HANDLE ctx, const void *reserved, uint32_t ignored, uint32_t mode,
                           uint32_t hash_length, const uint8_t *hash, const uint8_t *signature);

/* ---- elliptic curves (57-70, 68 unused); signatures are r || s ---- */
int ovra_crypto_ecc_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t curve);
int ovra_crypto_ecc_dp_init(OVRA_CRYPTO_HANDLE ctx, const char *p, const char *a, const char *b,
                            const char *x, const char *y, const char *n, const uint32_t *cofactor);
int ovra_crypto_ecc_dp_import(OVRA_CRYPTO_HANDLE ctx, uint8_t format, uint32_t length, const uint8_t *data);
int ovra_crypto_ecdsa_sign(OVRA_CRYPTO_HANDLE ctx, const uint8_t *hash, uint32_t hash_length,
                           uint8_t *signature, uint32_t signature_length);
int ovra_crypto_ecdsa_verify(OVRA_CRYPTO_HANDLE ctx, const uint8_t *hash, uint32_t hash_length,
                             const ovra_crypto_ecc_pubkey *key, const uint8_t *signature,
                             uint32_t signature_length);
int ovra_crypto_ecdh_shared_key_derive(OVRA_CRYPTO_HANDLE ctx, uint8_t *output, uint16_t *length,
                                       const ovra_crypto_ecc_pubkey *peer);
int ovra_crypto_ecc_keypair_generate(OVRA_CRYPTO_HANDLE ctx);
int ovra_crypto_ecc_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint16_t *length);
int ovra_crypto_ecc_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length);
int ovra_crypto_ecc_public_key_export(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_ecc_pubkey *key);
int ovra_crypto_ecc_public_key_import(OVRA_CRYPTO_HANDLE ctx, const ovra_crypto_ecc_pubkey *key);
int ovra_crypto_ecc_private_key_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length);
int ovra_crypto_ecc_free(OVRA_CRYPTO_HANDLE ctx);

#ifdef __cplusplus
}
#endif
