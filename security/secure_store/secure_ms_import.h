#pragma once

// Import of a secure-store record into a crypto context on the trusted side:
// the record's data become the context's key without ever reaching the
// application processor in clear.
//
// Owner: security/secure_store. Callers: the operator credentials, the #SEC
// commands, family 28 (sub id 13).

#include <stdint.h>

#include "ovra/ovra_secure_ms.h"

#define SECURE_MS_IMPORT_RAW 0  /* the data are a raw key of the context's kind */
#define SECURE_MS_IMPORT_BLOB 1 /* the data are a key blob */

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the object's context, the target context, the record image and the
 * parameter. 1 success (object status 0); 0 with the status in the object. */
int ovra_secure_ms_crypto_import(OVRA_SECURE_MS_HANDLE object, void *context, uint32_t parameter);

#ifdef __cplusplus
}
#endif
