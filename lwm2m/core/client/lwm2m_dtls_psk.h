#pragma once

// The core's two PSK derivations for a bootstrap server that knows the
// module: both are HMAC-SHA-256 under the module's PSK device secret over a
// label and the IMEI, as lower-case hexadecimal text.
//   identity (DTLSPSK_F1): the first 32 digits of HMAC(secret, "psk-identity:" IMEI)
//   key      (DTLSPSK_F2): the 64 digits of HMAC(secret, "psk-key:" IMEI)
// The secret is a 32-byte record of the secure store's top layer: a fresh
// module seeds it once from the random source; provisioning replaces it with
// the value the server side holds for the module. Nothing is logged.
//
// Owner: lwm2m/core/client. Callers: the agent's PSK choice, provisioning,
// tests.

#include <stddef.h>
#include <stdint.h>

#define LWM2M_PSK_SECRET_RECORD 0x5A80
#define LWM2M_PSK_SECRET_SIZE 32

// A heap text (ovra_os_free) or NULL when the IMEI or the secret cannot be
// read.
char *DTLSPSK_F1(void);
char *DTLSPSK_F2(void);

// Provisioning: replaces the device secret with exactly 32 bytes. 0, -1.
int Lwm2mCore_ProvisionPskSecret(const uint8_t *secret, size_t length);
