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

// Start-up step "secure store".
int secure_ms_startup(void);

// Family 27, and the release of an object an application left open.
uint32_t ovra_secure_ms_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_secure_ms_rm_release(void *handle, void *argument);

// The store's last error (set when no object is involved).
void secure_ms_set_last_error(int32_t code);
// 1 when the object has a record that is not being deleted; else 0 with 7
// (no object: store's last error; no record: the object's status) or 2.
int secure_ms_object_check(OVRA_SECURE_MS_HANDLE h);
// What a trusted-side slot operation needs of an object: the crypto context
// holding the store key, and the record image (40-byte head, then the data
// padded to 16; *length the image's size). NULL without a record.
void *secure_ms_object_ctx(OVRA_SECURE_MS_HANDLE h);
uint8_t *secure_ms_object_image(OVRA_SECURE_MS_HANDLE h, size_t *length);
void secure_ms_object_set_status(OVRA_SECURE_MS_HANDLE h, int32_t status);
// Readies a write of `length` bytes that the trusted side produces: the
// checks of ovra_secure_ms_write and the record (created when needed) sized
// for it. secure_ms_write_commit then takes the trusted side's new image
// (40 + length rounded to 16 bytes) and marks the object written. 1 or 0.
int secure_ms_write_prepare(OVRA_SECURE_MS_HANDLE h, uint32_t length);
int secure_ms_write_commit(OVRA_SECURE_MS_HANDLE h, const uint8_t *image, size_t length);

// Record image layout.
inline constexpr size_t SECURE_MS_SIG = 32;
inline constexpr size_t SECURE_MS_HEAD = 40;
inline constexpr size_t SECURE_MS_MIN_FILE = 56;
// Largest data length: the image must fit one item of a trusted-side request.
inline constexpr uint32_t SECURE_MS_DATA_MAX = 0xFF00;
inline constexpr uint32_t secure_ms_padded(uint32_t n) {
    return (n + 15u) & ~15u;
}

// Test seams: forget the in-memory state (as a restart does; open objects
// must be closed first) and the open-object count.
void secure_ms_reset_for_restart(void);
int secure_ms_open_count(void);
