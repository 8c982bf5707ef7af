// #SECEW through a trusted-side slot of the secure-storage crypto operations:
// allocate, load, decipher, write into the record, release.
#include "security/commands/atsec_slots.h"

#include "ovra/ovra_crypto.h"
#include "ovra/ovra_secure_ms_crypto.h"

int atsec_slot_decipher_into(OVRA_SECURE_MS_HANDLE record, void *agreed, const uint8_t *data,
                             uint32_t length) {
    if (!record || !agreed || !data || length == 0 || length % 16 || length > 0xFFF0) return 0;
    OVRA_SECURE_MS_CRYPTO_HANDLE slot = nullptr;
    if (ovra_secure_ms_crypto_alloc(uint16_t(length), &slot) != 1) return 0;
    // Deciphered in place (operation 1), with an all-zero IV.
    static constexpr uint8_t iv[16] = {};
    bool ok = ovra_secure_ms_crypto_load_plain(data, length, slot, 0) == 1 &&
              ovra_secure_ms_crypto_decrypt(slot, 0, length, static_cast<OVRA_CRYPTO_HANDLE>(agreed), iv,
                                            slot, 0) == 1 &&
              ovra_secure_ms_crypto_write(slot, 0, length, record) == 1;
    ovra_secure_ms_crypto_free(slot);
    return ok ? 1 : 0;
}
