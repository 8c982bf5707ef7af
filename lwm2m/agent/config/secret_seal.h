#pragma once

// Small secrets at rest, sealed under the module's device-bound key of a
// label: "ZSL1", a random 16-byte IV, AES-256-CBC of the padded secret and a
// CMAC (device key of the same label) over all that. The key never leaves the
// trusted side; another label, a cut or a changed byte does not open.
//
// Owner: lwm2m/agent/config. Callers: carrier_config.cpp ("conp3").

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/util/generic_data.h"

#define LWM2M_SEAL_MAGIC "ZSL1"
#define LWM2M_SEAL_MAX_PLAIN 256

// 0 and the sealed bytes in out, -1 on a crypto failure or a secret over
// LWM2M_SEAL_MAX_PLAIN bytes.
int lwm2m_secret_seal(const char *label, const uint8_t *plain, size_t len, zavel_lwm2m_generic_data *out);
// 0 and the secret in out; 1 when the bytes are not sealed at all (an older
// clear file: out untouched); -1 when sealed but cut, changed or of another
// label.
int lwm2m_secret_open(const char *label, const uint8_t *sealed, size_t len, zavel_lwm2m_generic_data *out);
