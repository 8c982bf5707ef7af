/*
 * What the simulated trusted application answers where the firmware's request
 * layouts leave the choice to it. The firmware passes these values through;
 * its callers and tests use the names below.
 *
 * Responses: every request gets status 0 and result 1 when done; a refusal
 * carries one of the TZ_ST_ codes and result 0. Nothing is written to the
 * payload of a refused request.
 */
#pragma once

#include <stdint.h>

/* Status codes of the trusted application. */
#define TZ_ST_OK 0
#define TZ_ST_UNKNOWN_CMD 0x101  /* command or item combination not known */
#define TZ_ST_BAD_LENGTH 0x102   /* a length word does not fit the request or response */
#define TZ_ST_BAD_ARG 0x103      /* a value outside what the command takes */
#define TZ_ST_NO_CONTEXT 0x104   /* unknown context id */
#define TZ_ST_WRONG_KIND 0x105   /* context of another algorithm */
#define TZ_ST_NO_KEY 0x106       /* the context has no key yet */
#define TZ_ST_CRYPTO 0x107       /* the primitive failed (bad key, not on the curve...) */
#define TZ_ST_VERIFY 0x108       /* signature, MAC or record does not verify */
#define TZ_ST_SMALL_BUFFER 0x109 /* the caller's capacity is below what the answer needs */
#define TZ_ST_BAD_BLOB 0x10a     /* a key blob that this module did not make */
#define TZ_ST_NO_SLOT 0x10b      /* unknown slot, or no slot left */
#define TZ_ST_RANGE 0x10c        /* offset and length beyond a slot */
#define TZ_ST_PROTECTED 0x10d    /* slot bytes that may not leave the trusted side */
#define TZ_ST_NO_MEMORY 0x10e
#define TZ_ST_NO_ENTROPY 0x10f
#define TZ_ST_NOT_FOUND 0x110 /* a name that a slot search does not find */

/* Limits: every length word is bounded before it is used. */
#define TZ_MAX_CONTEXTS 256
#define TZ_MAX_DATA (1u << 20) /* one request's data bytes */
#define TZ_MAX_SLOTS 64
#define TZ_MAX_SLOT_SIZE 4096

/* Context kinds (also what command 0x45 answers; a digest context answers
 * its digest type 1..8, 0 before one is selected). */
#define TZ_KIND_HMAC 9
#define TZ_KIND_CMAC 10
#define TZ_KIND_RSA 11
#define TZ_KIND_ECC 12
#define TZ_KIND_AES 13
#define TZ_KIND_DES 14

/* DES: the type of creation (0x39) and the key value of generation (0x3a; 0
 * means the context's type) name the key length. */
#define TZ_DES_SINGLE 1 /* 8-byte key */
#define TZ_DES_EDE2 2   /* 16-byte two-key triple DES */
#define TZ_DES_EDE3 3   /* 24-byte three-key triple DES */

/* RSA words. Creation: parameter A the padding, parameter B the digest type
 * of OAEP and PSS (0: SHA-256). Encryption and decryption: mode word 0
 * encrypt with the public key (decrypt with the private key), 1 the other
 * way round (PKCS#1 v1.5 only). Signing: mode word the digest type of the
 * hash (0: raw, the hash is signed as given), second mode word the padding;
 * verification: mode word the digest type, padding from the context. Key
 * type of a component import: 0 components N, E, D, P, Q (P and Q may be
 * empty); any other value refused. */
#define TZ_RSA_PKCS1_V15 0
#define TZ_RSA_PKCS1_V21 1 /* OAEP for encryption, PSS for signatures */
#define TZ_RSA_MODE_PUBLIC 0
#define TZ_RSA_MODE_PRIVATE 1

/* One-shot CMAC (0x13) cipher selector. */
#define TZ_CMAC_AES 0        /* key of 16, 24 or 32 bytes */
#define TZ_CMAC_DES_EDE3 1   /* 24-byte key */
#define TZ_CMAC_DEVICE_AES 2 /* the key bytes are a label: the MAC key is the device-bound key of it */

/* ECC: a code-2 context that never receives domain parameters works on P-256.
 * Public key format word: 4 (uncompressed point) is what exports carry; an
 * import accepts any. Domain-parameter block of 0x46: format 0 is p, a, b,
 * x, y, n as six big-endian 32-byte numbers (192 bytes); format 1 names a
 * built-in curve in one byte (0 brainpoolP256r1, 1 P-256). */
#define TZ_ECC_POINT_FORMAT 4
#define TZ_ECC_DP_RAW 0
#define TZ_ECC_DP_NAMED 1

/* Key blobs (AES, DES, RSA, ECC export/import): "TZB1", kind byte, 3 zero
 * bytes, 12-byte nonce, 32-bit length n, n bytes of key sealed with AES-256-
 * GCM under the blob key (HMAC-SHA-256 of the device key and "key blob"),
 * 16-byte tag; the head is authenticated. AES import also takes:
 *   - a bare 16, 24 or 32-byte value: a raw AES key;
 *   - "TZDK" followed by a label of 1..32 bytes: the device-bound AES-256 key
 *     of that label (HMAC-SHA-256 of the device key and "device key:" label).
 *     It never leaves the trusted side; with CMAC selector TZ_CMAC_DEVICE_AES
 *     and the same label it gives an authenticated cipher (AES-CBC, then
 *     CMAC over IV and cipher text) for data kept at rest. */
#define TZ_BLOB_MAGIC "TZB1"
#define TZ_BLOB_DEVICE_MAGIC "TZDK"
#define TZ_BLOB_HEAD 24
#define TZ_BLOB_TAG 16

/* Item-list requests (0x48) of the secure store and its slots. */
/* Record image: 32-byte signature, then u16 0, u16 number, u16 flags, u16
 * data length L, then L bytes padded with zeros to a multiple of 16. */
#define TZ_REC_HEAD 40
#define TZ_REC_SIG 32
#define TZ_REC_FLAG_ENCRYPTED 0x20
/* Record signature (item 8, and the signature that items 9, 0x0d and 2 check
 * or write): HMAC-SHA-256 over bytes 32 onwards, under the record key
 * (HMAC-SHA-256 of the device key and "record signature"). */
/* Record encryption (item 9): the padded data of a record with flag 0x20 is
 * enciphered with AES-CBC under the key of the request's first context (the
 * store key) and this fixed IV, the same that the store's read passes to
 * ovra_crypto_aes_cbc_encdec. */
#define TZ_STORE_IV_BYTE 0x00 /* 16 bytes of this value */
/* Item 0x16 (import, with item 2 a record image and items 0/1 the store
 * context and the target context): the record (signature checked, data
 * deciphered when flag 0x20) gives its L data bytes to the target context:
 * parameter 0 as a raw key of the target's kind (AES 16/24/32, DES 8/16/24,
 * HMAC any length, CMAC 16/24/32), parameter 1 as a key blob. */
#define TZ_IMPORT_RAW 0
#define TZ_IMPORT_BLOB 1
/* Slot loads: item 0x0b places readable bytes, 0x0c and 0x0d (a sealed
 * record opened into the slot) place protected bytes that no slot read
 * gives back. Slot reads: 0x14 gives the bytes as they are, 0x18 in reverse
 * order (big-endian numbers read little-endian). Rotation (0x12): the slot
 * turns left by the parameter in bytes (negative: right). Digest of a slot
 * range (0x0e): a digest type of the crypto API (6 SHA-256); the digest goes
 * into the destination slot, which keeps the protection of the source. */
#define TZ_SLOT_DIGEST_SHA256 6
