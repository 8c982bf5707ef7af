// HMAC on the trusted side: streaming contexts and one-shot.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_md_sizes.h"
#include "security/crypto/crypto_service.h"

namespace {

uint8_t _static_out[64];

int crypto_hmac_free(OVRA_CRYPTO_HANDLE ctx) {
    return crypto_id_free(0x0e, ctx, "crypto_hmac_free");
}

}  // namespace

extern "C" {

int ovra_crypto_hmac_init(OVRA_CRYPTO_HANDLE *ctx) {
    return crypto_stream_init(ctx, OVRA_CRYPTO_KIND_HMAC, 0x08, "crypto_hmac_init", 0x0e, "crypto_hmac_free");
}

int ovra_crypto_hmac_setup(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_md_type type, const uint8_t *key,
                           uint32_t key_length) {
    if (crypto_bad(ctx)) return -1;
    if (key_length > OVRA_CRYPTO_MAX_DATA) return -1;
    if (type != 0) ctx->word[0] = uint32_t(type);
    uint32_t k = key && key_length ? key_length : 0;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + k) || !r.alloc(0)) return 0;
    q.u32(0x09);
    q.u32(ctx->id);
    q.u32(uint32_t(type));
    q.u32(k);
    q.bytes(key, k);
    return crypto_exchange(q, r, "crypto_hmac_setup");
}

int ovra_crypto_hmac_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(data)) return -1;
    if (length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_id_bytes(0x0a, ctx, data, length, "crypto_hmac_update");
}

int ovra_crypto_hmac_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output) {
    if (crypto_bad(ctx) || crypto_bad(output)) return -1;
    uint32_t d = crypto_md_size(ctx->word[0]);
    return crypto_id_answer(0x0b, ctx, output, d, "crypto_hmac_final");
}

int ovra_crypto_hmac_reset(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_id_only(0x0d, ctx, "crypto_hmac_reset");
}

int ovra_crypto_hmac_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_hmac_free(ctx);
}

uint8_t *ovra_crypto_hmac(ovra_crypto_md_type type, const uint8_t *data, uint32_t length, const uint8_t *key,
                          uint32_t key_length, uint8_t *output) {
    if (!data || !key || length == 0 || key_length == 0 || length > OVRA_CRYPTO_MAX_DATA ||
        key_length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return nullptr;
    }
    uint32_t d = crypto_md_size(uint32_t(type));
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + length + key_length) || !r.alloc(d)) return nullptr;
    q.u32(0x0c);
    q.u32(uint32_t(type));
    q.u32(length);
    q.u32(key_length);
    q.bytes(data, length);
    q.bytes(key, key_length);
    if (crypto_exchange_strict(q, r, "crypto_hmac") != 1) return nullptr;
    uint8_t *out = output ? output : _static_out;
    memcpy(out, r.payload(), d);
    return out;
}

}  // extern "C"
