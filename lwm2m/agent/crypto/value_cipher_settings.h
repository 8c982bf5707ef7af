#pragma once

// The stored-value cipher's key material as settings of the secure store:
// the AES-128 keys of key ids 0 and 1 and the 3 bytes of additional data.
// They are records of the store's top personalisation layer, protected from
// applications. A fresh module seeds each missing record once with bytes of
// the random source; provisioning replaces them per device. Nothing else in
// the firmware holds these values.
//
// Owner: lwm2m/agent/crypto. Callers: the stored-value cipher, provisioning
// and tests.

#include <stddef.h>
#include <stdint.h>

enum zavel_value_cipher_setting_id {
    ZAVEL_VALUE_CIPHER_KEY_0 = 0,
    ZAVEL_VALUE_CIPHER_KEY_1 = 1,
    ZAVEL_VALUE_CIPHER_AAD = 2,
    ZAVEL_VALUE_CIPHER_SETTINGS = 3,
};

struct zavel_value_cipher_setting {
    const char *name;
    uint16_t record;  // number in the store's top layer
    uint8_t length;
};

// The setting table, by zavel_value_cipher_setting_id.
const zavel_value_cipher_setting *zavel_value_cipher_setting_row(int id);

// Reads a setting (length bytes of its row) into out, seeding it first on a
// fresh module: 0, or -1 when the store cannot give it.
int zavel_value_cipher_setting_read(int id, uint8_t *out);
// Provisioning: replaces a setting with exactly its row's length of bytes;
// the cipher uses the new value from its next call. 0 or -1.
int zavel_value_cipher_provision(int id, const uint8_t *bytes, size_t length);
