#pragma once

// The secure store's firmware-side entry points (ovra/ovra_secure_ms.h has
// the operations): the start-up step, family 27 of the request manager, and
// what the secure-storage crypto operations (family 28) need of an object.
//
// Owns: the fifteen folder lists, the store's AES context and key record,
// the mutexes "SecureMsRecordMtx" and "SecureMsFileMtx", the files under
// "SDA/". Callers: the start-up table, the family table, security/crypto,
// the operator credentials and the #SEC commands.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_rm.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_secure_ms_crypto.h"

// Start-up step "secure store".
int secure_ms_startup(void);
// What the secure-storage crypto operations need of the store's objects;
// installed by the store's first use.
void secure_ms_install_crypto_hooks(void);

// Parameter of ovra_secure_ms_crypto_import: the record's data are a raw key.
#define SECURE_MS_IMPORT_RAW 0

// Family 27, and the release of an object an application left open.
uint32_t ovra_secure_ms_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_secure_ms_rm_release(void *handle, void *argument);

// The store's last error (set when no object is involved).
void secure_ms_set_last_error(int32_t code);
// 1 for an object whose record (if it has one yet) is not being deleted;
// else 0 with 7 in the store's last error (no object) or 2 in its status.
int secure_ms_object_check(OVRA_SECURE_MS_HANDLE h);
// What a trusted-side slot operation needs of an object: the crypto context
// holding the store key, and the record image (40-byte head, then the data
// padded to 16; *length the image's size). NULL without a record.
void *secure_ms_object_ctx(OVRA_SECURE_MS_HANDLE h);
uint8_t *secure_ms_object_image(OVRA_SECURE_MS_HANDLE h, size_t *length);
void secure_ms_object_set_status(OVRA_SECURE_MS_HANDLE h, int32_t status);
// Record image layout.
inline constexpr size_t SECURE_MS_SIG = 32;
inline constexpr size_t SECURE_MS_HEAD = 40;
inline constexpr size_t SECURE_MS_MIN_FILE = 56;
// Largest data length: the image must fit one item of a trusted-side request.
inline constexpr uint32_t SECURE_MS_DATA_MAX = 0xFF00;
inline constexpr uint32_t secure_ms_padded(uint32_t n) {
    return (n + 15u) & ~15u;
}

// Changes whenever a record is added, written back or removed (a restart's
// reload too), so what a caller derived from the records may be kept while
// it stays the same.
uint32_t secure_ms_generation(void);

// Test seams: forget the in-memory state (as a restart does; open objects
// must be closed first) and the open-object count.
void secure_ms_reset_for_restart(void);
int secure_ms_open_count(void);
