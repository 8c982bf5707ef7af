// What the secure-storage crypto operations need of the secure store, as a
// table the store installs when it starts (the store sits beside this
// module and may be absent). Without it every store object fails its check
// and the last error is kept here.
//
// Also the two generic senders the store shares: add_to_tee_bfr and
// ovra_secure_ms_crypto_import (in ovra_secure_ms_crypto.h).
#pragma once

#include <stdint.h>

#include "ovra/ovra_secure_ms_crypto.h"

struct sstore_crypto_hooks {
    // 1 when the object is an open, usable store object.
    int (*object_check)(OVRA_SECURE_MS_HANDLE object);
    // The object's record image (40-byte head and padded data) and its
    // length; null for an object without a record yet.
    uint8_t *(*object_image)(OVRA_SECURE_MS_HANDLE object, uint32_t *length);
    // The object's AES context holding the store key.
    OVRA_CRYPTO_HANDLE (*object_ctx)(OVRA_SECURE_MS_HANDLE object);
    void (*object_set_status)(OVRA_SECURE_MS_HANDLE object, int32_t status);
    // Prepares the object's record for a write of length bytes (creates or
    // resizes it, sets the data length); 1 when it may be written.
    int (*write_prepare)(OVRA_SECURE_MS_HANDLE object, uint32_t length);
    void (*set_last_error)(int32_t error);
    int32_t (*get_last_error)(void);
};

void sstore_crypto_install(const sstore_crypto_hooks *hooks);

// Puts length bytes of data under item_type into the slot at offset; with an
// object, its record data (and its context as item 0) instead.
int add_to_tee_bfr(uint16_t item_type, OVRA_SECURE_MS_HANDLE object, const uint8_t *data, uint32_t length,
                   OVRA_SECURE_MS_CRYPTO_HANDLE slot, uint32_t offset);

// Releases a slot; *freed tells whether the handle record went with it (a
// release the trusted side refuses leaves it usable).
int sstore_slot_free(OVRA_SECURE_MS_CRYPTO_HANDLE handle, bool *freed);
