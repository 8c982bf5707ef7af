// AES and DES contexts on the trusted side: key generation, import, key
// blobs, ECB and CBC.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_service.h"

namespace {

enum class _algo { aes, des };

// The exchange for a request without payload: command, id.
int _simple(uint32_t cmd, uint32_t id, const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(0)) return 0;
    q.u32(cmd);
    q.u32(id);
    return crypto_exchange(q, r, routine);
}

int crypto_aes_init(OVRA_CRYPTO_HANDLE ctx) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(4) || !r.alloc(4)) return 0;
    q.u32(0x31);
    int rc = crypto_exchange(q, r, "crypto_aes_init");
    if (rc == 1) ctx->id = crypto_rd32(r.payload());
    return rc;
}

int crypto_des_init(OVRA_CRYPTO_HANDLE ctx, uint32_t des_type) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(4)) return 0;
    q.u32(0x39);
    q.u32(des_type);
    int rc = crypto_exchange_strict(q, r, "crypto_des_init");
    if (rc == 1) ctx->id = crypto_rd32(r.payload());
    return rc;
}

int crypto_aes_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t bits) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12) || !r.alloc(0)) return 0;
    q.u32(0x32);
    q.u32(ctx->id);
    q.u32(bits);
    return crypto_exchange(q, r, "crypto_aes_generate_key");
}

int crypto_des_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t value) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12) || !r.alloc(0)) return 0;
    q.u32(0x3a);
    q.u32(ctx->id);
    q.u32(value);
    return crypto_exchange(q, r, "crypto_des_generate_key");
}

int crypto_aes_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = _simple(0x38, ctx->id, "crypto_aes_free");
    ovra_os_free(ctx);
    return rc;
}

int crypto_des_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = _simple(0x42, ctx->id, "crypto_des_free");
    ovra_os_free(ctx);
    return rc;
}

int crypto_aes_des_externalkey_import(OVRA_CRYPTO_HANDLE ctx, int selector, const uint8_t *key, uint32_t n) {
    static constexpr uint32_t cmds[] = {0x35, 0x3f, 0x3d, 0x3e};
    if (selector < 0 || selector > 3) return 0;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + n) || !r.alloc(0)) return 0;
    q.u32(cmds[selector]);
    q.u32(ctx->id);
    q.u32(n);
    q.bytes(key, n);
    return crypto_exchange(q, r, "crypto_aes_des_externalkey_import");
}

int crypto_aes_des_keyblob_import(OVRA_CRYPTO_HANDLE ctx, _algo a, const uint8_t *blob, uint32_t n) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + n) || !r.alloc(0)) return 0;
    q.u32(a == _algo::aes ? 0x36 : 0x40);
    q.u32(ctx->id);
    q.u32(n);
    q.bytes(blob, n);
    return crypto_exchange(q, r, "crypto_aes_des_keyblob_import");
}

int crypto_aes_des_keyblob_export(OVRA_CRYPTO_HANDLE ctx, _algo a, uint8_t *buffer, uint32_t *length) {
    if (!length) {
        CRYPTO_FAIL();
        return 0;
    }
    uint32_t cap = buffer ? *length : 0;
    if (!buffer) *length = 0;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12) || !r.alloc(buffer ? 4 + cap : 5)) return 0;
    q.u32(a == _algo::aes ? 0x37 : 0x41);
    q.u32(ctx->id);
    q.u32(cap);
    crypto_wr32(r.payload(), cap);
    int rc = crypto_exchange(q, r, "crypto_aes_des_keyblob_export");
    if (rc != 1) return rc;
    uint32_t L = crypto_rd32(r.payload());
    *length = L;
    if (buffer) memcpy(buffer, r.payload() + 4, L < cap ? L : cap);
    return 1;
}

int crypto_aes_des_encdec(OVRA_CRYPTO_HANDLE ctx, _algo a, uint32_t op, bool cbc, const uint8_t *in,
                          uint8_t *out, uint32_t n, uint8_t *iv) {
    uint32_t cmd = a == _algo::aes ? (cbc ? 0x33 : 0x34) : (cbc ? 0x3b : 0x3c);
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(36 + n) || !r.alloc(16 + n)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    q.u32(op);
    q.u32(n);
    q.u32(iv ? 1 : 0);
    uint8_t zero[16] = {};
    q.bytes(iv ? iv : zero, 16);
    q.bytes(in, n);
    int rc = crypto_exchange(q, r, "crypto_aes_des_encdec");
    if (rc != 1) return rc;
    memcpy(out, r.payload() + 16, n);
    if (iv) memcpy(iv, r.payload(), 16);
    return 1;
}

}  // namespace

extern "C" {

int ovra_crypto_aes_init(OVRA_CRYPTO_HANDLE *ctx) {
    if (crypto_bad(ctx)) return -1;
    *ctx = nullptr;
    OVRA_CRYPTO_HANDLE c = crypto_new_ctx(OVRA_CRYPTO_KIND_AES);
    if (!c) return 0;
    int rc = crypto_aes_init(c);
    if (rc != 1) {
        ovra_crypto_aes_free(c);
        return rc;
    }
    *ctx = c;
    return 1;
}

int ovra_crypto_aes_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_aes_free(ctx);
}

int ovra_crypto_aes_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_bits) {
    if (crypto_bad(ctx)) return -1;
    ctx->word[0] = key_bits;
    return crypto_aes_generate_key(ctx, key_bits);
}

int ovra_crypto_aes_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(blob)) return -1;
    if (length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_aes_des_keyblob_import(ctx, _algo::aes, blob, length);
}

int ovra_crypto_aes_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length) {
    if (crypto_bad(ctx) || crypto_bad(length)) return -1;
    if (buffer && *length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_aes_des_keyblob_export(ctx, _algo::aes, buffer, length);
}

int ovra_crypto_aes_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    if (key_length != 16 && key_length != 24 && key_length != 32) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_aes_des_externalkey_import(ctx, 0, key, key_length);
}

int ovra_crypto_aes_ecb_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output) {
    if (crypto_bad(ctx) || crypto_bad(input) || crypto_bad(output)) return -1;
    return crypto_aes_des_encdec(ctx, _algo::aes, operation, false, input, output, 16, nullptr);
}

int ovra_crypto_aes_cbc_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output, uint32_t length, uint8_t *iv) {
    if (crypto_bad(ctx) || crypto_bad(input) || crypto_bad(output)) return -1;
    if (length % 16 != 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_aes_des_encdec(ctx, _algo::aes, operation, true, input, output, length, iv);
}

int ovra_crypto_des_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t des_type) {
    if (crypto_bad(ctx)) return -1;
    *ctx = nullptr;
    OVRA_CRYPTO_HANDLE c = crypto_new_ctx(OVRA_CRYPTO_KIND_DES);
    if (!c) return 0;
    c->word[0] = des_type;
    // A refused creation still hands the context (id 0) to the caller, who
    // releases it.
    *ctx = c;
    return crypto_des_init(c, des_type);
}

int ovra_crypto_des_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_des_free(ctx);
}

int ovra_crypto_des_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_value) {
    if (crypto_bad(ctx)) return -1;
    ctx->word[1] = key_value;
    return crypto_des_generate_key(ctx, key_value);
}

int ovra_crypto_des_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[8]) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    return crypto_aes_des_externalkey_import(ctx, 1, key, 8);
}

int ovra_crypto_des_externalkey16_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[16]) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    return crypto_aes_des_externalkey_import(ctx, 2, key, 16);
}

int ovra_crypto_des_externalkey24_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t key[24]) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    return crypto_aes_des_externalkey_import(ctx, 3, key, 24);
}

int ovra_crypto_des_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(blob)) return -1;
    if (length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_aes_des_keyblob_import(ctx, _algo::des, blob, length);
}

int ovra_crypto_des_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length) {
    if (crypto_bad(ctx) || crypto_bad(length)) return -1;
    if (buffer && *length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_aes_des_keyblob_export(ctx, _algo::des, buffer, length);
}

int ovra_crypto_des_ecb_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output) {
    if (crypto_bad(ctx) || crypto_bad(input) || crypto_bad(output)) return -1;
    return crypto_aes_des_encdec(ctx, _algo::des, operation, false, input, output, 8, nullptr);
}

int ovra_crypto_des_cbc_encdec(OVRA_CRYPTO_HANDLE ctx, uint32_t operation, const uint8_t *input,
                               uint8_t *output, uint32_t length, uint8_t *iv) {
    if (crypto_bad(ctx) || crypto_bad(input) || crypto_bad(output)) return -1;
    if (length % 8 != 0 || length > OVRA_CRYPTO_MAX_DATA) {
        CRYPTO_FAIL();
        return -1;
    }
    return crypto_aes_des_encdec(ctx, _algo::des, operation, true, input, output, length, iv);
}

}  // extern "C"
