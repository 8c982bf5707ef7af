#pragma once

// The #SEC commands: provisioning of the secure store over AT. #SECK agrees
// a key with the host (ECDH on P-256), #SECT receives the transfer file
// "/sect_data.der", #SECP hands it to the virtual SIM's loader, #SECW/#SECEW
// write records (in clear, encrypted by the store, or arriving enciphered
// under the agreed key), #SECR/#SECD read and delete them, #SECM seals or
// discards personalisation layers, #SECCK checks an enciphered file.
//
// Owns: the agreed AES context, the module's ECC
// key pair, the remembered transfer-file size and #SECCK name. Callers: the
// AT module start-up list (atsec_init); the composition root installs the
// virtual SIM's loader.

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_secure_ms.h"

#define ATSEC_TRANSFER_FILE "/sect_data.der"
// The module's default #SECP transfer key: record 4 of the top layer, 16
// bytes, provisioned like any record (e.g. with #SECW). #SECP without a key
// gives ERROR while it is absent.
#define ATSEC_DEFAULT_KEY_RECORD 4

// (path, size, key present, 16-byte key, agreed AES context, out bytes, out
// length): 1 on success; the out bytes stay the loader's. The virtual SIM's
// ovra_vsim_perso_load unless a test puts another in (NULL puts it back).
typedef int (*atsec_perso_loader)(const char *path, uint32_t size, uint8_t key_present, uint8_t *key,
                                  void *aes_context, uint8_t **out, uint8_t *out_length);
void atsec_set_perso_loader(atsec_perso_loader loader);

// Registers #SECT .. #SECM (type flags 7). 1 done.
int atsec_init(OVRA_ATP_HANDLE handle);

// Opens as a caller that is not internal: folders 0 and -1 at once; a user
// folder 1..11 only while no layer is sealed (else -3), unless skip_check.
int atsec_secure_ms_open(OVRA_SECURE_MS_HANDLE *out, int8_t folder, uint16_t number, uint16_t flags,
                         uint8_t skip_check);
