// Message digests on the trusted side: streaming contexts and one-shot.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_md_sizes.h"
#include "security/crypto/crypto_service.h"

namespace {

uint8_t _static_out[100];

int _id_only(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(0)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    return crypto_exchange(q, r, routine);
}

int crypto_md_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = _id_only(0x07, ctx, "crypto_md_free");
    ovra_os_free(ctx);
    return rc;
}

}  // namespace

extern "C" {

int ovra_crypto_md_init(OVRA_CRYPTO_HANDLE *ctx) {
    if (!ctx) {
        CRYPTO_FAIL();
        return -1;
    }
    *ctx = nullptr;
    auto *c = static_cast<OVRA_CRYPTO_HANDLE>(ovra_os_calloc(sizeof(ovra_crypto_ctx)));
    if (!c) {
        CRYPTO_FAIL();
        return 0;
    }
    crypto_req q;
    crypto_resp r;
    int rc = 0;
    if (q.alloc(4) && r.alloc(4)) {
        q.u32(0x02);
        rc = crypto_exchange(q, r, "crypto_md_init");
    }
    if (rc != 1) {
        crypto_md_free(c);
        return rc;
    }
    c->id = crypto_rd32(r.payload());
    *ctx = c;
    return 1;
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
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + length) || !r.alloc(0)) return 0;
    q.u32(0x03);
    q.u32(ctx->id);
    q.u32(length);
    q.bytes(data, length);
    return crypto_exchange(q, r, "crypto_md_update");
}

int ovra_crypto_md_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output) {
    if (!ctx || !output) {
        CRYPTO_FAIL();
        return -1;
    }
    uint32_t d = crypto_md_size(ctx->word[0]);
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(d)) return 0;
    q.u32(0x04);
    q.u32(ctx->id);
    int rc = crypto_exchange(q, r, "crypto_md_final");
    if (rc == 1) memcpy(output, r.payload(), d);
    return rc;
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
