// Random data from the trusted side, and the two context queries.
#include <string.h>

#include "ovra/ovra_crypto.h"
#include "security/crypto/crypto_service.h"

namespace {

uint32_t crypto_ctx_get_algo(OVRA_CRYPTO_HANDLE ctx) {
    crypto_service_open();  // the request below opens the link or fails on its own
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(4)) return 0;
    q.u32(0x45);
    q.u32(ctx->id);
    if (crypto_exchange_strict(q, r, "crypto_ctx_get_algo") != 1) {
        CRYPTO_FAIL();
        return 0;
    }
    return crypto_rd32(r.payload());
}

}  // namespace

extern "C" {

uint32_t ovra_crypto_prng_get_data(uint8_t *buffer, uint32_t length) {
    if (!buffer || length == 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return 0;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(4 + length)) return 0;
    q.u32(0x43);
    q.u32(length);
    if (crypto_exchange_strict(q, r, "ovra_crypto_prng_get_data") != 1) return 0;
    uint32_t c = crypto_rd32(r.payload());
    if (c < 1 || c > length) {
        CRYPTO_FAIL();
        return 0;
    }
    memcpy(buffer, r.payload() + 4, c);
    return c;
}

int ovra_crypto_ctx_get_id(OVRA_CRYPTO_HANDLE ctx, uint32_t *id) {
    if (ctx && id) *id = ctx->id;
    return 4;
}

uint32_t ovra_crypto_ctx_get_algo(OVRA_CRYPTO_HANDLE ctx) {
    if (!ctx) {
        CRYPTO_FAIL();
        return 0;
    }
    return crypto_ctx_get_algo(ctx);
}

}  // extern "C"
