// CMAC on the trusted side: streaming contexts and one-shot; 16-byte MACs.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_service.h"

namespace {

uint8_t _static_out[16];

int crypto_cmac_free(OVRA_CRYPTO_HANDLE ctx) {
    return crypto_id_free(0x15, ctx, "crypto_cmac_free");
}

}  // namespace

extern "C" {

int ovra_crypto_cmac_init(OVRA_CRYPTO_HANDLE *ctx) {
    return crypto_stream_init(ctx, OVRA_CRYPTO_KIND_CMAC, 0x0f, "crypto_cmac_init", 0x15, "crypto_cmac_free");
}

int ovra_crypto_cmac_setup(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    if (key_length != 16 && key_length != 24 && key_length != 32) {
        CRYPTO_FAIL();
        return -1;
    }
    ctx->word[0] = key_length / 8 - 1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + key_length) || !r.alloc(0)) return 0;
    q.u32(0x10);
    q.u32(ctx->id);
    q.u32(ctx->word[0]);
    q.u32(key_length);
    q.bytes(key, key_length);
    return crypto_exchange(q, r, "crypto_cmac_setup");
}

int ovra_crypto_cmac_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(data)) return -1;
    if (length == 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_id_bytes(0x11, ctx, data, length, "crypto_cmac_update");
}

int ovra_crypto_cmac_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output) {
    if (crypto_bad(ctx) || crypto_bad(output)) return -1;
    return crypto_id_answer(0x12, ctx, output, 16, "crypto_cmac_final");
}

int ovra_crypto_cmac_reset(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_id_only(0x14, ctx, "crypto_cmac_reset");
}

int ovra_crypto_cmac_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_cmac_free(ctx);
}

uint8_t *ovra_crypto_cmac(uint32_t cipher, const uint8_t *data, uint32_t length, const uint8_t *key,
                          uint32_t key_length, uint8_t *output) {
    if (!data || !key || length == 0 || key_length == 0 || length > OVRA_CRYPTO_MAX_DATA ||
        key_length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return nullptr;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + length + key_length) || !r.alloc(32)) return nullptr;
    q.u32(0x13);
    q.u32(cipher);
    q.u32(length);
    q.u32(key_length);
    q.bytes(data, length);
    q.bytes(key, key_length);
    if (crypto_exchange_strict(q, r, "crypto_cmac") != 1) return nullptr;
    uint8_t *out = output ? output : _static_out;
    memcpy(out, r.payload(), 16);
    return out;
}

}  // extern "C"
