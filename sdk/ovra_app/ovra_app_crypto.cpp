// The crypto API (family 26) on the application side: every call goes
// through the gate; a crypto handle is the application's id of the context,
// never a record the application may read.
#include <string.h>

#include "ovra/ovra_crypto.h"
#include "ovra_app.h"

namespace {

template <class... A>
intptr_t _c(uint16_t sub, intptr_t failed, A... args) {
    uintptr_t p[] = {0, (uintptr_t)(args)...};
    intptr_t r = 0;
    return ovra_app_call(OVRA_RM_FAM_CRYPTO, sub, int(sizeof...(A)), p + 1, &r, nullptr) == OVRA_RM_OK
               ? r
               : failed;
}

template <class... A>
int _init(uint16_t sub, OVRA_CRYPTO_HANDLE *ctx, A... args) {
    if (!ctx) return -1;
    uintptr_t p[] = {0, (uintptr_t)(args)...};
    intptr_t r = 0;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    if (ovra_app_call(OVRA_RM_FAM_CRYPTO, sub, int(sizeof...(A)), p + 1, &r, out) != OVRA_RM_OK) return 0;
    *ctx = reinterpret_cast<OVRA_CRYPTO_HANDLE>(out[0]);
    return int(r);
}

uintptr_t H(OVRA_CRYPTO_HANDLE h) {
    return reinterpret_cast<uintptr_t>(h);
}

uintptr_t P(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

extern "C" {

uint32_t ovra_crypto_ctx_get_algo(OVRA_CRYPTO_HANDLE c) {
    return uint32_t(_c(0, 0, H(c)));
}
int ovra_crypto_ctx_get_id(OVRA_CRYPTO_HANDLE c, uint32_t *id) {
    return int(_c(1, 4, H(c), P(id)));
}
uint32_t ovra_crypto_prng_get_data(uint8_t *b, uint32_t n) {
    return uint32_t(_c(4, 0, P(b), n));
}

int ovra_crypto_md_init(OVRA_CRYPTO_HANDLE *c) {
    return _init(5, c);
}
int ovra_crypto_md_setup(OVRA_CRYPTO_HANDLE c, ovra_crypto_md_type t) {
    return int(_c(6, 0, H(c), uint32_t(t)));
}
int ovra_crypto_md_update(OVRA_CRYPTO_HANDLE c, const uint8_t *d, uint32_t n) {
    return int(_c(7, -1, H(c), P(d), n));
}
int ovra_crypto_md_final(OVRA_CRYPTO_HANDLE c, uint8_t *o) {
    return int(_c(8, -1, H(c), P(o)));
}
int ovra_crypto_md_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(9, -1, H(c)));
}
uint8_t *ovra_crypto_md(ovra_crypto_md_type t, const uint8_t *d, uint32_t n, uint8_t *o) {
    return reinterpret_cast<uint8_t *>(_c(10, 0, uint32_t(t), P(d), n, P(o)));
}

int ovra_crypto_hmac_init(OVRA_CRYPTO_HANDLE *c) {
    return _init(11, c);
}
int ovra_crypto_hmac_setup(OVRA_CRYPTO_HANDLE c, ovra_crypto_md_type t, const uint8_t *k, uint32_t kl) {
    return int(_c(12, -1, H(c), uint32_t(t), P(k), kl));
}
int ovra_crypto_hmac_update(OVRA_CRYPTO_HANDLE c, const uint8_t *d, uint32_t n) {
    return int(_c(13, -1, H(c), P(d), n));
}
int ovra_crypto_hmac_final(OVRA_CRYPTO_HANDLE c, uint8_t *o) {
    return int(_c(14, -1, H(c), P(o)));
}
int ovra_crypto_hmac_reset(OVRA_CRYPTO_HANDLE c) {
    return int(_c(15, -1, H(c)));
}
int ovra_crypto_hmac_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(16, -1, H(c)));
}
uint8_t *ovra_crypto_hmac(ovra_crypto_md_type t, const uint8_t *d, uint32_t n, const uint8_t *k, uint32_t kl,
                          uint8_t *o) {
    return reinterpret_cast<uint8_t *>(_c(17, 0, uint32_t(t), P(d), n, P(k), kl, P(o)));
}

int ovra_crypto_cmac_init(OVRA_CRYPTO_HANDLE *c) {
    return _init(18, c);
}
int ovra_crypto_cmac_setup(OVRA_CRYPTO_HANDLE c, const uint8_t *k, uint32_t kl) {
    return int(_c(19, -1, H(c), P(k), kl));
}
int ovra_crypto_cmac_update(OVRA_CRYPTO_HANDLE c, const uint8_t *d, uint32_t n) {
    return int(_c(20, -1, H(c), P(d), n));
}
int ovra_crypto_cmac_final(OVRA_CRYPTO_HANDLE c, uint8_t *o) {
    return int(_c(21, -1, H(c), P(o)));
}
int ovra_crypto_cmac_reset(OVRA_CRYPTO_HANDLE c) {
    return int(_c(22, -1, H(c)));
}
int ovra_crypto_cmac_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(23, -1, H(c)));
}
uint8_t *ovra_crypto_cmac(uint32_t s, const uint8_t *d, uint32_t n, const uint8_t *k, uint32_t kl,
                          uint8_t *o) {
    return reinterpret_cast<uint8_t *>(_c(24, 0, s, P(d), n, P(k), kl, P(o)));
}

int ovra_crypto_aes_init(OVRA_CRYPTO_HANDLE *c) {
    return _init(25, c);
}
int ovra_crypto_aes_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(26, -1, H(c)));
}
int ovra_crypto_aes_generate_key(OVRA_CRYPTO_HANDLE c, uint32_t bits) {
    return int(_c(27, -1, H(c), bits));
}
int ovra_crypto_aes_keyblob_import(OVRA_CRYPTO_HANDLE c, const uint8_t *b, uint32_t n) {
    return int(_c(28, -1, H(c), P(b), n));
}
int ovra_crypto_aes_keyblob_export(OVRA_CRYPTO_HANDLE c, uint8_t *b, uint32_t *n) {
    return int(_c(29, -1, H(c), P(b), P(n)));
}
int ovra_crypto_aes_externalkey_import(OVRA_CRYPTO_HANDLE c, const uint8_t *k, uint32_t n) {
    return int(_c(30, -1, H(c), P(k), n));
}
int ovra_crypto_aes_ecb_encdec(OVRA_CRYPTO_HANDLE c, uint32_t op, const uint8_t *i, uint8_t *o) {
    return int(_c(31, -1, H(c), op, P(i), P(o)));
}
int ovra_crypto_aes_cbc_encdec(OVRA_CRYPTO_HANDLE c, uint32_t op, const uint8_t *i, uint8_t *o, uint32_t n,
                               uint8_t *iv) {
    return int(_c(32, -1, H(c), op, P(i), P(o), n, P(iv)));
}

int ovra_crypto_des_init(OVRA_CRYPTO_HANDLE *c, uint32_t type) {
    return _init(33, c, type);
}
int ovra_crypto_des_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(34, -1, H(c)));
}
int ovra_crypto_des_generate_key(OVRA_CRYPTO_HANDLE c, uint32_t v) {
    return int(_c(35, -1, H(c), v));
}
int ovra_crypto_des_externalkey_import(OVRA_CRYPTO_HANDLE c, const uint8_t k[8]) {
    return int(_c(36, -1, H(c), P(k)));
}
int ovra_crypto_des_externalkey16_import(OVRA_CRYPTO_HANDLE c, const uint8_t k[16]) {
    return int(_c(37, -1, H(c), P(k)));
}
int ovra_crypto_des_externalkey24_import(OVRA_CRYPTO_HANDLE c, const uint8_t k[24]) {
    return int(_c(38, -1, H(c), P(k)));
}
int ovra_crypto_des_keyblob_import(OVRA_CRYPTO_HANDLE c, const uint8_t *b, uint32_t n) {
    return int(_c(39, -1, H(c), P(b), n));
}
int ovra_crypto_des_keyblob_export(OVRA_CRYPTO_HANDLE c, uint8_t *b, uint32_t *n) {
    return int(_c(40, -1, H(c), P(b), P(n)));
}
int ovra_crypto_des_ecb_encdec(OVRA_CRYPTO_HANDLE c, uint32_t op, const uint8_t *i, uint8_t *o) {
    return int(_c(41, -1, H(c), op, P(i), P(o)));
}
int ovra_crypto_des_cbc_encdec(OVRA_CRYPTO_HANDLE c, uint32_t op, const uint8_t *i, uint8_t *o, uint32_t n,
                               uint8_t *iv) {
    return int(_c(42, -1, H(c), op, P(i), P(o), n, P(iv)));
}

int ovra_crypto_rsa_init(OVRA_CRYPTO_HANDLE *c, uint32_t a, uint32_t b) {
    return _init(43, c, a, b);
}
int ovra_crypto_rsa_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(44, -1, H(c)));
}
int ovra_crypto_rsa_public(OVRA_CRYPTO_HANDLE c, const uint8_t *i, uint8_t *o) {
    return int(_c(45, -1, H(c), P(i), P(o)));
}
int ovra_crypto_rsa_private(OVRA_CRYPTO_HANDLE c, const uint8_t *i, uint8_t *o) {
    return int(_c(46, -1, H(c), P(i), P(o)));
}
int ovra_crypto_rsa_generate_key(OVRA_CRYPTO_HANDLE c, uint32_t n, uint32_t e) {
    return int(_c(47, -1, H(c), n, e));
}
int ovra_crypto_rsa_keyblob_export(OVRA_CRYPTO_HANDLE c, uint8_t *b, uint32_t *n) {
    return int(_c(48, -1, H(c), P(b), P(n)));
}
int ovra_crypto_rsa_keyblob_import(OVRA_CRYPTO_HANDLE c, const uint8_t *b, uint32_t n) {
    return int(_c(49, -1, H(c), P(b), n));
}
int ovra_crypto_rsa_public_key_export(OVRA_CRYPTO_HANDLE c, uint8_t *m, uint32_t *ml, uint8_t *e,
                                      uint32_t *el) {
    return int(_c(50, -1, H(c), P(m), P(ml), P(e), P(el)));
}
int ovra_crypto_rsa_public_key_import(OVRA_CRYPTO_HANDLE c, const uint8_t *m, uint32_t ml, const uint8_t *e,
                                      uint32_t el) {
    return int(_c(51, -1, H(c), P(m), ml, P(e), el));
}
int ovra_crypto_rsa_externalkey_import(OVRA_CRYPTO_HANDLE c, const uint8_t *c1, uint32_t l1,
                                       const uint8_t *c2, uint32_t l2, const uint8_t *c3, uint32_t l3,
                                       const uint8_t *c4, uint32_t l4, const uint8_t *c5, uint32_t l5,
                                       uint32_t key_type) {
    const uintptr_t parts[10] = {P(c1), l1, P(c2), l2, P(c3), l3, P(c4), l4, P(c5), l5};
    return int(_c(52, -1, H(c), P(parts), key_type));
}
int ovra_crypto_rsa_encrypt(OVRA_CRYPTO_HANDLE c, uint32_t m, uint32_t n, const uint8_t *i, uint8_t *o) {
    return int(_c(53, -1, H(c), m, n, P(i), P(o)));
}
int ovra_crypto_rsa_decrypt(OVRA_CRYPTO_HANDLE c, uint32_t m, uint32_t *pl, uint8_t *o, uint32_t cap,
                            const uint8_t *i) {
    return int(_c(54, -1, H(c), m, P(pl), P(o), cap, P(i)));
}
int ovra_crypto_rsa_sign(OVRA_CRYPTO_HANDLE c, uint32_t m, uint32_t m2, uint32_t hl, const uint8_t *h,
                         uint8_t *s) {
    return int(_c(55, -1, H(c), m, m2, hl, P(h), P(s)));
}
int ovra_crypto_rsa_verify(OVRA_CRYPTO_HANDLE c, const void *r, uint32_t ig, uint32_t m, uint32_t hl,
                           const uint8_t *h, const uint8_t *s) {
    return int(_c(56, -1, H(c), P(r), ig, m, hl, P(h), P(s)));
}

int ovra_crypto_ecc_init(OVRA_CRYPTO_HANDLE *c, uint32_t curve) {
    return _init(57, c, curve);
}
int ovra_crypto_ecc_dp_init(OVRA_CRYPTO_HANDLE c, const char *p, const char *a, const char *b, const char *x,
                            const char *y, const char *n, const uint32_t *h) {
    return int(_c(58, -1, H(c), P(p), P(a), P(b), P(x), P(y), P(n), P(h)));
}
int ovra_crypto_ecc_dp_import(OVRA_CRYPTO_HANDLE c, uint8_t f, uint32_t n, const uint8_t *d) {
    return int(_c(59, -1, H(c), f, n, P(d)));
}
int ovra_crypto_ecdsa_sign(OVRA_CRYPTO_HANDLE c, const uint8_t *h, uint32_t hl, uint8_t *s, uint32_t sl) {
    return int(_c(60, -1, H(c), P(h), hl, P(s), sl));
}
int ovra_crypto_ecdsa_verify(OVRA_CRYPTO_HANDLE c, const uint8_t *h, uint32_t hl,
                             const ovra_crypto_ecc_pubkey *k, const uint8_t *s, uint32_t sl) {
    return int(_c(61, -1, H(c), P(h), hl, P(k), P(s), sl));
}
int ovra_crypto_ecdh_shared_key_derive(OVRA_CRYPTO_HANDLE c, uint8_t *o, uint16_t *n,
                                       const ovra_crypto_ecc_pubkey *p) {
    return int(_c(62, -1, H(c), P(o), P(n), P(p)));
}
int ovra_crypto_ecc_keypair_generate(OVRA_CRYPTO_HANDLE c) {
    return int(_c(63, -1, H(c)));
}
int ovra_crypto_ecc_keyblob_export(OVRA_CRYPTO_HANDLE c, uint8_t *b, uint16_t *n) {
    return int(_c(64, -1, H(c), P(b), P(n)));
}
int ovra_crypto_ecc_keyblob_import(OVRA_CRYPTO_HANDLE c, const uint8_t *b, uint32_t n) {
    return int(_c(65, -1, H(c), P(b), n));
}
int ovra_crypto_ecc_public_key_export(OVRA_CRYPTO_HANDLE c, ovra_crypto_ecc_pubkey *k) {
    return int(_c(66, -1, H(c), P(k)));
}
int ovra_crypto_ecc_public_key_import(OVRA_CRYPTO_HANDLE c, const ovra_crypto_ecc_pubkey *k) {
    return int(_c(67, -1, H(c), P(k)));
}
int ovra_crypto_ecc_private_key_import(OVRA_CRYPTO_HANDLE c, const uint8_t *k, uint32_t n) {
    return int(_c(69, -1, H(c), P(k), n));
}
int ovra_crypto_ecc_free(OVRA_CRYPTO_HANDLE c) {
    return int(_c(70, -1, H(c)));
}

}  // extern "C"
