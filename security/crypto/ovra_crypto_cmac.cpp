// CMAC on the trusted side: streaming contexts and one-shot; 16-byte MACs.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_service.h"

namespace {

uint8_t _static_out[16];

int _id_only(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(0)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    return crypto_exchange(q, r, routine);
}

int crypto_cmac_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = _id_only(0x15, ctx, "crypto_cmac_free");
    ovra_os_free(ctx);
    return rc;
}

bool _bad(const void *p) {
    if (p) return false;
    CRYPTO_FAIL();
    return true;
}

}  // namespace

extern "C" {

int ovra_crypto_cmac_init(OVRA_CRYPTO_HANDLE *ctx) {
    if (_bad(ctx)) return -1;
    *ctx = nullptr;
    auto *c = static_cast<OVRA_CRYPTO_HANDLE>(ovra_os_calloc(sizeof(ovra_crypto_ctx)));
    if (!c) {
        CRYPTO_FAIL();
        return 0;
    }
    c->kind = OVRA_CRYPTO_KIND_CMAC;
    crypto_req q;
    crypto_resp r;
    int rc = 0;
    if (q.alloc(4) && r.alloc(4)) {
        q.u32(0x0f);
        rc = crypto_exchange(q, r, "crypto_cmac_init");
    }
    if (rc != 1) {
        crypto_cmac_free(c);
        return rc;
    }
    c->id = crypto_rd32(r.payload());
    *ctx = c;
    return 1;
}

int ovra_crypto_cmac_setup(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length) {
    if (_bad(ctx) || _bad(key)) return -1;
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
    if (_bad(ctx) || _bad(data)) return -1;
    if (length == 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return -1;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + length) || !r.alloc(0)) return 0;
    q.u32(0x11);
    q.u32(ctx->id);
    q.u32(length);
    q.bytes(data, length);
    return crypto_exchange(q, r, "crypto_cmac_update");
}

int ovra_crypto_cmac_final(OVRA_CRYPTO_HANDLE ctx, uint8_t *output) {
    if (_bad(ctx) || _bad(output)) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(16)) return 0;
    q.u32(0x12);
    q.u32(ctx->id);
    int rc = crypto_exchange(q, r, "crypto_cmac_final");
    if (rc == 1) memcpy(output, r.payload(), 16);
    return rc;
}

int ovra_crypto_cmac_reset(OVRA_CRYPTO_HANDLE ctx) {
    if (_bad(ctx)) return -1;
    return _id_only(0x14, ctx, "crypto_cmac_reset");
}

int ovra_crypto_cmac_free(OVRA_CRYPTO_HANDLE ctx) {
    if (_bad(ctx)) return -1;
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
