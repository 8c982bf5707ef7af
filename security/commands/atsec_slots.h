#pragma once

// #SECEW's road through a trusted-side slot: the bytes that arrived
// enciphered under the agreed key are loaded into a slot, deciphered there
// (AES-CBC, all-zero IV) and written from the slot into the open record, so
// that the clear data never reach the application processor.
//
// Owner: security/commands. Caller: #SECEW.

#include <stdint.h>

#include "ovra/ovra_secure_ms.h"

// 1 success; length a multiple of 16. The slot is released on every path.
int atsec_slot_decipher_into(OVRA_SECURE_MS_HANDLE record, void *agreed, const uint8_t *data,
                             uint32_t length);
