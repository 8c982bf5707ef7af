/*
 * Sealed records of the trusted side: small secrets that the firmware hands
 * over by name and gets back later, kept under --root/modem/ (outside the
 * flash file system the firmware can read) as AES-256-GCM files under a
 * random per-module key. The key file and the records are owner-only.
 *
 * Owns --root/modem/tz/: "seal.key" and one "<name>.seal" per record
 * (nonce 12, tag 16, cipher text). Callers: the services that keep a password
 * at rest (the #HTTP profiles) until the secure store takes over.
 *
 * Results: 0 success, -1 bad argument or I/O failure, -2 record absent or not
 * authentic.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TZ_SEALED_NAME_MAX 32
#define TZ_SEALED_DATA_MAX 1024

/* The directory of the module's trusted state (created owner-only). */
int tz_sealed_set_root(const char *dir);
/* name: [a-z0-9_], at most TZ_SEALED_NAME_MAX characters. */
int tz_sealed_put(const char *name, const void *data, size_t length);
/* Copies at most capacity bytes; *length gets the record's size. */
int tz_sealed_get(const char *name, void *data, size_t capacity, size_t *length);
int tz_sealed_remove(const char *name);

#ifdef __cplusplus
}
#endif
