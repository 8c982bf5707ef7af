// Message digests on the trusted side: streaming contexts and one-shot.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_md_sizes.h"
#include "security/crypto/crypto_service.h"

namespace {

uint8_t _static_out[100];

int crypto_md_free(OVRA_CRYPTO_HANDLE ctx) {
    return crypto_id_free(0x07, ctx, "crypto_md_free");
}

}  // namespace

extern "C" {

int ovra_crypto_md_init(OVRA_CRYPTO_HANDLE *ctx) {
    return crypto_stream_init(ctx, 0, 0x02, "crypto_md_init", 0x07, "crypto_md_free");
}

int ovra_crypto_md_setup(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_md_type type) {
    if (!ctx) {
        CRYPTO_FAIL();
        return 0;
    }
    ctx->kind = type >= 1 && type <= 8 ? uint32_t(type) : 0;
    ctx->word[0] = uint32_t(type);
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12) || !r.alloc(0)) return 0;
    q.u32(0x06);
    q.u32(ctx->id);
    q.u32(uint32_t(type));
    return crypto_exchange(q, r, "crypto_md_setup");
}

int ovra_crypto_md_update(OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length) {
    if (!ctx || !data || length == 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_id_bytes(0x03, ctx, data, length, "crypto_md_update");
}

int ovra_crypto_md_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output) {
    if (!ctx || !output) {
        CRYPTO_FAIL();
        return -1;
    }
    uint32_t d = crypto_md_size(ctx->word[0]);
    return crypto_id_answer(0x04, ctx, output, d, "crypto_md_final");
}

int ovra_crypto_md_free(OVRA_CRYPTO_HANDLE ctx) {
    if (!ctx) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_md_free(ctx);
}

uint8_t *ovra_crypto_md(ovra_crypto_md_type type, const uint8_t *data, uint32_t length, uint8_t *output) {
    if (!data || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return nullptr;
    }
    crypto_req q;
    if (!q.alloc(12 + length)) return nullptr;
    q.u32(0x05);
    q.u32(uint32_t(type));
    q.u32(length);
    q.bytes(data, length);
    if (type < 1 || type > 8) {
        CRYPTO_FAIL();
        return nullptr;
    }
    uint32_t d = crypto_md_size(uint32_t(type));
    crypto_resp r;
    if (!r.alloc(d)) return nullptr;
    if (crypto_exchange_strict(q, r, "crypto_md") != 1) return nullptr;
    uint8_t *out = output;
    if (!out) {
        memset(_static_out, 0, sizeof _static_out);
        out = _static_out;
    }
    memcpy(out, r.payload(), d);
    return out;
}

}  // extern "C"
