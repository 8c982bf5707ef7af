// RSA and elliptic-curve contexts on the trusted side.
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/crypto/crypto_service.h"

namespace {

// The largest RSA modulus the API carries (4096 bits).
constexpr uint32_t _rsa_max = 512;

// ---- RSA ----------------------------------------------------------------

uint32_t &_modlen(OVRA_CRYPTO_HANDLE c) {
    return c->word[2];
}

int crypto_rsa_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = crypto_id_only(0x23, ctx, "crypto_rsa_free");
    ovra_os_free(ctx);
    return rc;
}

int crypto_rsa_raw(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const uint8_t *in, uint8_t *out,
                   const char *routine) {
    if (crypto_bad(ctx) || crypto_bad(out)) return -1;
    uint32_t m = _modlen(ctx);
    if (m == 0 || m > _rsa_max) {
        CRYPTO_FAIL();
        return -1;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + m, true) || !r.alloc(m)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    q.u32(m);
    q.bytes(in, m);
    int rc = crypto_exchange(q, r, routine);
    if (rc == 1) memcpy(out, r.payload(), m);
    return rc;
}

// ---- ECC ----------------------------------------------------------------

struct _curve {
    const char *p, *a, *b, *x, *y, *n;
};

constexpr _curve _brainpool = {
    "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
    "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
    "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
    "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
    "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997",
    "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
};

constexpr _curve _p256 = {
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
    "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
    "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
};

void _wire_out(const ovra_crypto_ecc_pubkey *k, uint8_t area[76]) {
    memset(area, 0, 76);
    crypto_wr32(area, k->format);
    crypto_wr32(area + 4, k->length);
    memcpy(area + 8, k->x, k->length);
    memcpy(area + 8 + k->length, k->y, k->length);
}

// A wire form into a record; false for a coordinate length above 32.
bool _wire_in(const uint8_t *area, ovra_crypto_ecc_pubkey *k) {
    memset(k, 0, sizeof *k);
    uint32_t L = crypto_rd32(area + 4);
    if (L > 32) return false;
    k->format = crypto_rd32(area);
    k->length = L;
    memcpy(k->x, area + 8, L);
    memcpy(k->y, area + 8 + L, L);
    return true;
}

int crypto_ecc_dp_init(OVRA_CRYPTO_HANDLE ctx, const char *const s[6], uint32_t cofactor) {
    uint32_t len[6], total = 0;
    for (int i = 0; i < 6; i++) {
        len[i] = uint32_t(strnlen(s[i], 1024));
        if (len[i] >= 1024) return -1;
        total += len[i];
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8 + 24 + 4 + total + 4) || !r.alloc(0)) return 0;
    q.u32(0x25);
    q.u32(ctx->id);
    for (uint32_t l : len) q.u32(l);
    q.u32(4);
    for (int i = 0; i < 6; i++) q.bytes(s[i], len[i]);
    q.u32(cofactor);
    return crypto_exchange(q, r, "crypto_ecc_dp_init");
}

int crypto_ecc_free(OVRA_CRYPTO_HANDLE ctx) {
    int rc = crypto_id_only(0x30, ctx, "crypto_ecc_free");
    ovra_os_free(ctx);
    return rc;
}

}  // namespace

extern "C" {

// ---- RSA ----------------------------------------------------------------

int ovra_crypto_rsa_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t param_a, uint32_t param_b) {
    if (crypto_bad(ctx)) return -1;
    *ctx = nullptr;
    OVRA_CRYPTO_HANDLE c = crypto_new_ctx(OVRA_CRYPTO_KIND_RSA);
    if (!c) return 0;
    c->word[0] = param_a;
    c->word[1] = param_b;
    crypto_req q;
    crypto_resp r;
    int rc = 0;
    if (q.alloc(12) && r.alloc(4)) {
        q.u32(0x16);
        q.u32(param_a);
        q.u32(param_b);
        rc = crypto_exchange(q, r, "crypto_rsa_init");
    }
    if (rc != 1) {
        ovra_crypto_rsa_free(c);
        return rc;
    }
    c->id = crypto_rd32(r.payload());
    *ctx = c;
    return 1;
}

int ovra_crypto_rsa_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_rsa_free(ctx);
}

int ovra_crypto_rsa_public(OVRA_CRYPTO_HANDLE ctx, const uint8_t *input, uint8_t *output) {
    if (crypto_bad(input)) return -1;
    return crypto_rsa_raw(0x18, ctx, input, output, "crypto_rsa_public");
}

int ovra_crypto_rsa_private(OVRA_CRYPTO_HANDLE ctx, const uint8_t *input, uint8_t *output) {
    if (crypto_bad(input)) return -1;
    return crypto_rsa_raw(0x19, ctx, input, output, "crypto_rsa_private");
}

int ovra_crypto_rsa_generate_key(OVRA_CRYPTO_HANDLE ctx, uint32_t key_bytes, uint32_t exponent) {
    if (crypto_bad(ctx)) return -1;
    _modlen(ctx) = key_bytes;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16) || !r.alloc(0)) return 0;
    q.u32(0x17);
    q.u32(ctx->id);
    q.u32(key_bytes);
    q.u32(exponent);
    return crypto_exchange(q, r, "crypto_rsa_generate_key");
}

int ovra_crypto_rsa_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint32_t *length) {
    if (crypto_bad(ctx) || crypto_bad(length)) return -1;
    uint32_t cap = buffer ? *length : 0;
    if (cap > OVRA_CRYPTO_MAX_DATA) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12) || !r.alloc(buffer ? 4 + cap : 5)) return 0;
    q.u32(0x21);
    q.u32(ctx->id);
    q.u32(cap);
    int rc = crypto_exchange(q, r, "crypto_rsa_keyblob_export");
    if (rc != 1) return rc;
    uint32_t L = crypto_rd32(r.payload());
    *length = L;
    if (buffer) memcpy(buffer, r.payload() + 4, L < cap ? L : cap);
    return 1;
}

int ovra_crypto_rsa_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(blob)) return -1;
    if (length > OVRA_CRYPTO_MAX_DATA) return -1;
    int rc = crypto_id_bytes(0x22, ctx, blob, length, "crypto_rsa_keyblob_import");
    if (rc != 1) return rc;
    uint32_t m = 0, e = 0;
    rc = ovra_crypto_rsa_public_key_export(ctx, nullptr, &m, nullptr, &e);
    if (rc == 1) _modlen(ctx) = m;
    return rc;
}

int ovra_crypto_rsa_public_key_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *modulus, uint32_t *modulus_length,
                                      uint8_t *exponent, uint32_t *exponent_length) {
    if (crypto_bad(ctx) || crypto_bad(modulus_length) || crypto_bad(exponent_length)) return -1;
    uint32_t mcap = modulus ? *modulus_length : 0, ecap = exponent ? *exponent_length : 0;
    if (mcap > _rsa_max || ecap > _rsa_max) return -1;
    bool any = modulus || exponent;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16) || !r.alloc(any ? 8 + mcap + ecap : 9)) return 0;
    q.u32(0x20);
    q.u32(ctx->id);
    q.u32(mcap);
    q.u32(ecap);
    int rc = crypto_exchange(q, r, "crypto_rsa_public_key_export");
    if (rc != 1) return rc;
    uint32_t ml = crypto_rd32(r.payload()), el = crypto_rd32(r.payload() + 4);
    *modulus_length = ml;
    *exponent_length = el;
    if (modulus && exponent && ml <= mcap && el <= ecap && 8 + ml + el <= r.n - 12) {
        memcpy(modulus, r.payload() + 8, ml);
        memcpy(exponent, r.payload() + 8 + ml, el);
    }
    return 1;
}

int ovra_crypto_rsa_public_key_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *modulus, uint32_t modulus_length,
                                      const uint8_t *exponent, uint32_t exponent_length) {
    if (crypto_bad(ctx) || crypto_bad(modulus) || crypto_bad(exponent)) return -1;
    if (modulus_length == 0 || exponent_length == 0) return 0;
    if (modulus_length > _rsa_max || exponent_length > _rsa_max) return -1;
    _modlen(ctx) = modulus_length;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + modulus_length + exponent_length) || !r.alloc(0)) return 0;
    q.u32(0x1f);
    q.u32(ctx->id);
    q.u32(modulus_length);
    q.u32(exponent_length);
    q.bytes(modulus, modulus_length);
    q.bytes(exponent, exponent_length);
    return crypto_exchange(q, r, "crypto_rsa_public_key_import");
}

int ovra_crypto_rsa_externalkey_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *c1, uint32_t l1,
                                       const uint8_t *c2, uint32_t l2, const uint8_t *c3, uint32_t l3,
                                       const uint8_t *c4, uint32_t l4, const uint8_t *c5, uint32_t l5,
                                       uint32_t key_type) {
    if (crypto_bad(ctx) || crypto_bad(c1) || crypto_bad(c2) || crypto_bad(c3) || crypto_bad(c4) ||
        crypto_bad(c5))
        return -1;
    const uint8_t *c[5] = {c1, c2, c3, c4, c5};
    const uint32_t l[5] = {l1, l2, l3, l4, l5};
    uint32_t total = 0;
    for (uint32_t v : l) {
        if (v > _rsa_max) return -1;
        total += v;
    }
    ctx->word[0] = key_type;
    _modlen(ctx) = l1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(32 + total) || !r.alloc(0)) return 0;
    q.u32(0x1e);
    q.u32(ctx->id);
    q.u32(key_type);
    for (uint32_t v : l) q.u32(v);
    for (int i = 0; i < 5; i++) q.bytes(c[i], l[i]);
    return crypto_exchange(q, r, "crypto_rsa_externalkey_import");
}

int ovra_crypto_rsa_encrypt(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t length, const uint8_t *input,
                            uint8_t *output) {
    if (crypto_bad(ctx) || crypto_bad(input) || crypto_bad(output)) return -1;
    uint32_t m = _modlen(ctx);
    if (m > _rsa_max || length > _rsa_max) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + length) || !r.alloc(m)) return 0;
    q.u32(0x1a);
    q.u32(ctx->id);
    q.u32(mode);
    q.u32(length);
    q.bytes(input, length);
    int rc = crypto_exchange(q, r, "crypto_rsa_encrypt");
    if (rc == 1) memcpy(output, r.payload(), m);
    return rc;
}

int ovra_crypto_rsa_decrypt(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t *plain_length, uint8_t *output,
                            uint32_t capacity, const uint8_t *input) {
    if (crypto_bad(ctx) || crypto_bad(plain_length) || crypto_bad(output) || crypto_bad(input)) return -1;
    uint32_t m = _modlen(ctx);
    if (m > _rsa_max || capacity > OVRA_CRYPTO_MAX_DATA) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + m) || !r.alloc(4 + capacity + 1)) return 0;
    q.u32(0x1b);
    q.u32(ctx->id);
    q.u32(mode);
    q.u32(capacity);
    q.bytes(input, m);
    int rc = crypto_exchange(q, r, "crypto_rsa_decrypt");
    if (rc != 1) return rc;
    uint32_t L = crypto_rd32(r.payload());
    *plain_length = L;
    memcpy(output, r.payload() + 4, L < capacity ? L : capacity);
    return 1;
}

int ovra_crypto_rsa_sign(OVRA_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t mode2, uint32_t hash_length,
                         const uint8_t *hash, uint8_t *signature) {
    if (crypto_bad(ctx) || crypto_bad(hash) || crypto_bad(signature)) return -1;
    uint32_t m = _modlen(ctx);
    if (m > _rsa_max || hash_length > _rsa_max) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(20 + hash_length) || !r.alloc(m + 1)) return 0;
    q.u32(0x1c);
    q.u32(ctx->id);
    q.u32(mode);
    q.u32(mode2);
    q.u32(hash_length);
    q.bytes(hash, hash_length);
    int rc = crypto_exchange(q, r, "crypto_rsa_sign");
    if (rc == 1) memcpy(signature, r.payload(), m);
    return rc;
}

int ovra_crypto_rsa_verify(OVRA_CRYPTO_HANDLE ctx, const void *reserved, uint32_t, uint32_t mode,
                           uint32_t hash_length, const uint8_t *hash, const uint8_t *signature) {
    if (crypto_bad(ctx) || crypto_bad(hash) || crypto_bad(signature)) return -1;
    if (reserved) {
        CRYPTO_FAIL();
        return 0;
    }
    uint32_t m = _modlen(ctx);
    if (m > _rsa_max || hash_length > _rsa_max) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(20 + hash_length + m) || !r.alloc(0)) return 0;
    q.u32(0x1d);
    q.u32(ctx->id);
    q.u32(mode);
    q.u32(hash_length);
    q.u32(0);
    q.bytes(hash, hash_length);
    q.bytes(signature, m);
    return crypto_exchange(q, r, "crypto_rsa_verify");
}

// ---- ECC ----------------------------------------------------------------

int ovra_crypto_ecc_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t curve) {
    if (crypto_bad(ctx)) return -1;
    OVRA_CRYPTO_HANDLE c = crypto_new_ctx(0);
    *ctx = c;
    if (!c) return 0;
    const _curve *dp = curve == 0 ? &_brainpool : curve == 1 ? &_p256 : nullptr;
    if (curve > 2) return 0;  // the context stays with the caller, without id
    c->kind = OVRA_CRYPTO_KIND_ECC;
    c->word[0] = 2;
    crypto_req q;
    crypto_resp r;
    int rc = 0;
    if (q.alloc(8) && r.alloc(4)) {
        q.u32(0x24);
        q.u32(2);
        rc = crypto_exchange(q, r, "crypto_ecc_init");
    }
    if (rc != 1) {
        ovra_os_free(c);
        *ctx = nullptr;
        return rc;
    }
    c->id = crypto_rd32(r.payload());
    if (!dp) return 1;
    const char *s[6] = {dp->p, dp->a, dp->b, dp->x, dp->y, dp->n};
    return crypto_ecc_dp_init(c, s, 1);
}

int ovra_crypto_ecc_dp_init(OVRA_CRYPTO_HANDLE ctx, const char *p, const char *a, const char *b,
                            const char *x, const char *y, const char *n, const uint32_t *cofactor) {
    if (crypto_bad(ctx) || crypto_bad(p) || crypto_bad(a) || crypto_bad(b) || crypto_bad(x) ||
        crypto_bad(y) || crypto_bad(n) || crypto_bad(cofactor))
        return -1;
    const char *s[6] = {p, a, b, x, y, n};
    return crypto_ecc_dp_init(ctx, s, *cofactor);
}

int ovra_crypto_ecc_dp_import(OVRA_CRYPTO_HANDLE ctx, uint8_t format, uint32_t length, const uint8_t *data) {
    if (crypto_bad(ctx) || crypto_bad(data) || length == 0 || length > OVRA_CRYPTO_MAX_DATA) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(18 + length, true) || !r.alloc(0)) return 0;
    q.u32(0x46);
    q.u32(ctx->id);
    q.u32(length);
    q.u8(format);
    q.bytes(data, length);
    return crypto_exchange(q, r, "crypto_ecc_dp_import");
}

int ovra_crypto_ecdsa_sign(OVRA_CRYPTO_HANDLE ctx, const uint8_t *hash, uint32_t hash_length,
                           uint8_t *signature, uint32_t signature_length) {
    if (crypto_bad(ctx) || crypto_bad(hash) || crypto_bad(signature)) return -1;
    if (hash_length > 64 || signature_length > 256) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(16 + hash_length) || !r.alloc(signature_length)) return 0;
    q.u32(0x28);
    q.u32(ctx->id);
    q.u32(signature_length);
    q.u32(hash_length);
    q.bytes(hash, hash_length);
    int rc = crypto_exchange(q, r, "crypto_ecdsa_sign");
    if (rc == 1) memcpy(signature, r.payload(), signature_length);
    return rc;
}

int ovra_crypto_ecdsa_verify(OVRA_CRYPTO_HANDLE ctx, const uint8_t *hash, uint32_t hash_length,
                             const ovra_crypto_ecc_pubkey *key, const uint8_t *signature,
                             uint32_t signature_length) {
    if (crypto_bad(ctx) || crypto_bad(hash) || crypto_bad(signature)) return -1;
    if (hash_length > 64 || signature_length > 256 || (key && key->length > 32)) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(17 + hash_length + signature_length + (key ? 76 : 0)) || !r.alloc(0)) return 0;
    q.u32(0x29);
    q.u32(ctx->id);
    q.u8(key ? 1 : 0);
    q.u32(hash_length);
    q.u32(signature_length);
    q.bytes(hash, hash_length);
    q.bytes(signature, signature_length);
    if (key) {
        uint8_t area[76];
        _wire_out(key, area);
        q.bytes(area, 76);
    }
    return crypto_exchange(q, r, "crypto_ecdsa_verify");
}

int ovra_crypto_ecdh_shared_key_derive(OVRA_CRYPTO_HANDLE ctx, uint8_t *output, uint16_t *length,
                                       const ovra_crypto_ecc_pubkey *peer) {
    if (crypto_bad(ctx) || crypto_bad(length) || crypto_bad(peer)) return -1;
    if (peer->length > 32) {
        CRYPTO_FAIL();
        return -1;
    }
    uint16_t cap = output ? *length : 0;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(90, true) || !r.alloc(output ? 2 + cap : 3)) return 0;
    q.u32(0x27);
    q.u32(ctx->id);
    q.u16(cap);
    uint8_t area[76];
    _wire_out(peer, area);
    q.bytes(area, 76);
    int rc = crypto_exchange(q, r, "crypto_ecdh_shared_key_derive");
    if (rc != 1) return rc;
    uint16_t L = crypto_rd16(r.payload());
    *length = L;
    if (output) memcpy(output, r.payload() + 2, L < cap ? L : cap);
    return 1;
}

int ovra_crypto_ecc_keypair_generate(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_id_only(0x26, ctx, "crypto_ecc_keypair_generate");
}

int ovra_crypto_ecc_keyblob_export(OVRA_CRYPTO_HANDLE ctx, uint8_t *buffer, uint16_t *length) {
    if (crypto_bad(ctx) || crypto_bad(length)) return -1;
    uint16_t cap = buffer ? *length : 0;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(10) || !r.alloc(buffer ? 2 + cap : 3)) return 0;
    q.u32(0x2f);
    q.u32(ctx->id);
    q.u16(cap);
    int rc = crypto_exchange(q, r, "crypto_ecc_keyblob_export");
    if (rc != 1) return rc;
    uint16_t L = crypto_rd16(r.payload());
    *length = L;
    if (buffer) memcpy(buffer, r.payload() + 2, L < cap ? L : cap);
    return 1;
}

int ovra_crypto_ecc_keyblob_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *blob, uint32_t length) {
    if (crypto_bad(ctx) || crypto_bad(blob)) return -1;
    if (length > OVRA_CRYPTO_MAX_DATA) return -1;
    return crypto_id_bytes(0x2e, ctx, blob, length, "crypto_ecc_keyblob_import");
}

int ovra_crypto_ecc_public_key_export(OVRA_CRYPTO_HANDLE ctx, ovra_crypto_ecc_pubkey *key) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(76)) return 0;
    q.u32(0x2d);
    q.u32(ctx->id);
    int rc = crypto_exchange(q, r, "crypto_ecc_public_key_export");
    if (rc != 1) {
        memset(key, 0, sizeof *key);
        return rc;
    }
    if (!_wire_in(r.payload(), key)) {
        CRYPTO_FAIL();
        return 0;
    }
    return 1;
}

int ovra_crypto_ecc_public_key_import(OVRA_CRYPTO_HANDLE ctx, const ovra_crypto_ecc_pubkey *key) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    if (key->length > 32) {
        CRYPTO_FAIL();
        return -1;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(84) || !r.alloc(0)) return 0;
    q.u32(0x2a);
    q.u32(ctx->id);
    uint8_t area[76];
    _wire_out(key, area);
    q.bytes(area, 76);
    return crypto_exchange(q, r, "crypto_ecc_public_key_import");
}

int ovra_crypto_ecc_private_key_import(OVRA_CRYPTO_HANDLE ctx, const uint8_t *key, uint32_t key_length) {
    if (crypto_bad(ctx) || crypto_bad(key)) return -1;
    if (key_length < 1 || key_length > 32) {
        CRYPTO_FAIL();
        return -1;
    }
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(10 + key_length) || !r.alloc(0)) return 0;
    q.u32(0x2b);
    q.u32(ctx->id);
    q.u16(uint16_t(key_length));
    q.bytes(key, key_length);
    return crypto_exchange(q, r, "crypto_ecc_private_key_import");
}

int ovra_crypto_ecc_free(OVRA_CRYPTO_HANDLE ctx) {
    if (crypto_bad(ctx)) return -1;
    return crypto_ecc_free(ctx);
}

}  // extern "C"
