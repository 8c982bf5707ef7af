#pragma once

// The configured values of the bootstrap server's PSK choice, as settings of
// the secure store (records of its top layer, protected from applications):
// mode 4's default identity and key, the fallback and placeholder keys, the
// carrier key text and the prefix and suffix of mode 0's derivations, and
// mode 1's three legacy identity and key pairs with the module models that
// select them. A fresh module seeds each missing setting once from this
// table, so every module starts with the same values until provisioning
// replaces them. No other place holds these values; none is ever logged.
// Also the read of the operator credentials' identity and key (the
// personalisation store of the security layer).
//
// Owner: lwm2m/agent/startup. Callers: the PSK choice, provisioning, tests.

#include <stddef.h>
#include <stdint.h>

enum zavel_psk_setting_id {
    ZAVEL_PSK_DEFAULT_IDENTITY = 0,
    ZAVEL_PSK_DEFAULT_KEY,
    ZAVEL_PSK_FALLBACK_KEY,
    ZAVEL_PSK_PLACEHOLDER_KEY,
    ZAVEL_PSK_CARRIER_KEY,
    ZAVEL_PSK_DERIVE_PREFIX,
    ZAVEL_PSK_DERIVE_SUFFIX,
    ZAVEL_PSK_LEGACY_MODEL_1,
    ZAVEL_PSK_LEGACY_MODEL_2,
    ZAVEL_PSK_LEGACY_MODEL_3,
    ZAVEL_PSK_LEGACY_IDENTITY_1,
    ZAVEL_PSK_LEGACY_IDENTITY_2,
    ZAVEL_PSK_LEGACY_IDENTITY_3,
    ZAVEL_PSK_LEGACY_KEY_1,
    ZAVEL_PSK_LEGACY_KEY_2,
    ZAVEL_PSK_LEGACY_KEY_3,
    ZAVEL_PSK_SETTINGS,
};

struct zavel_psk_setting {
    const char *name;
    uint16_t record;  // number in the store's top layer
    uint8_t max_length;
    const char *seed;  // a fresh module's value
};

// The table row of an id, NULL for none.
const zavel_psk_setting *zavel_psk_setting_row(int id);
// The setting's text into out (size > its max_length), seeded first on a
// fresh module: 0, or -1 with out emptied.
int zavel_psk_setting_read(int id, char *out, size_t size);
// Provisioning: replaces a setting with a text of 1 to max_length
// characters. 0 or -1.
int zavel_psk_setting_provision(int id, const char *text);

// The operator credentials' DTLS identity and key, each into a 33-byte
// buffer: 1 read, else 0 with both emptied.
int zavel_psk_operator_credentials(char *identity, char *key);
