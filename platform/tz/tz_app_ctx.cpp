// The trusted application's contexts, key blobs and the key helpers its
// commands share, and what the item lists use of them.
#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/cipher.h>
#include <mbedtls/cmac.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/des.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tz/tz.h"
#include "platform/tz/tz_app_ctx.h"
#include "platform/tz/tz_app_defs.h"
#include "platform/tz/tz_internal.h"
#include "platform/tz/tz_sha256.h"

namespace tz_app {

int _rng(void *, unsigned char *out, size_t n) {
    return tz_random(out, n) ? 0 : MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
}

std::map<uint32_t, std::unique_ptr<_ctx>> _ctxs;
uint32_t _next_id = 0x1000;

size_t _md_size(int type) {
    if (type < 1 || type > 8) return 0;
    const mbedtls_md_info_t *i = mbedtls_md_info_from_type(mbedtls_md_type_t(type));
    return i ? mbedtls_md_get_size(i) : 0;
}

const mbedtls_md_info_t *_md_info(int type) {
    return type >= 1 && type <= 8 ? mbedtls_md_info_from_type(mbedtls_md_type_t(type)) : nullptr;
}

uint32_t _new_ctx(int kind, _wr &w, _ctx **out) {
    if (_ctxs.size() >= TZ_MAX_CONTEXTS) return TZ_ST_NO_MEMORY;
    if (!w.fits(4)) return TZ_ST_BAD_LENGTH;
    uint32_t id = ++_next_id;
    if (id == 0) id = ++_next_id;
    auto c = std::make_unique<_ctx>();
    c->kind = kind;
    if (out) *out = c.get();
    _ctxs[id] = std::move(c);
    tz_wr32(w.at(0), id);
    return TZ_ST_OK;
}

_ctx *_find(uint32_t id) {
    auto it = _ctxs.find(id);
    return it == _ctxs.end() ? nullptr : it->second.get();
}

uint32_t _get(uint32_t id, int kind, _ctx **out) {
    _ctx *c = _find(id);
    if (!c) return TZ_ST_NO_CONTEXT;
    if (kind >= 0 && c->kind != kind) return TZ_ST_WRONG_KIND;
    *out = c;
    return TZ_ST_OK;
}

uint32_t _free(uint32_t id, int kind) {
    _ctx *c = _find(id);
    if (!c) return TZ_ST_NO_CONTEXT;
    if (kind == 0 ? (c->kind < 0 || c->kind > 8) : c->kind != kind) return TZ_ST_WRONG_KIND;
    _ctxs.erase(id);
    return TZ_ST_OK;
}

// ---- key blobs ----------------------------------------------------------

bool _blob_seal(int kind, const std::vector<uint8_t> &plain, std::vector<uint8_t> &blob) {
    uint8_t k[32];
    if (!tz_derived_key("key blob", k)) return false;
    blob.assign(TZ_BLOB_HEAD + plain.size() + TZ_BLOB_TAG, 0);
    memcpy(blob.data(), TZ_BLOB_MAGIC, 4);
    blob[4] = uint8_t(kind);
    bool ok = tz_random(blob.data() + 8, 12);
    tz_wr32(blob.data() + 20, uint32_t(plain.size()));
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    ok = ok && mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, k, 256) == 0 &&
         mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, plain.size(), blob.data() + 8, 12, blob.data(), 8,
                                   plain.data(), blob.data() + TZ_BLOB_HEAD, TZ_BLOB_TAG,
                                   blob.data() + TZ_BLOB_HEAD + plain.size()) == 0;
    mbedtls_gcm_free(&g);
    mbedtls_platform_zeroize(k, sizeof k);
    return ok;
}

bool _blob_open(int kind, const uint8_t *blob, size_t n, std::vector<uint8_t> &plain) {
    if (!blob || n < TZ_BLOB_HEAD + TZ_BLOB_TAG || memcmp(blob, TZ_BLOB_MAGIC, 4) != 0 || blob[4] != kind)
        return false;
    uint32_t len = tz_rd32(blob + 20);
    if (len != n - TZ_BLOB_HEAD - TZ_BLOB_TAG) return false;
    uint8_t k[32];
    if (!tz_derived_key("key blob", k)) return false;
    plain.assign(len, 0);
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    bool ok = mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, k, 256) == 0 &&
              mbedtls_gcm_auth_decrypt(&g, len, blob + 8, 12, blob, 8, blob + TZ_BLOB_HEAD + len, TZ_BLOB_TAG,
                                       blob + TZ_BLOB_HEAD, plain.data()) == 0;
    mbedtls_gcm_free(&g);
    mbedtls_platform_zeroize(k, sizeof k);
    if (!ok) plain.clear();
    return ok;
}

// Blob export: capacity C; 0 asks for the size only. Payload: length, bytes.
uint32_t _blob_out(const std::vector<uint8_t> &blob, uint32_t cap, _wr &w, bool wide) {
    size_t head = wide ? 4 : 2;
    if (!w.fits(head)) return TZ_ST_BAD_LENGTH;
    if (wide)
        tz_wr32(w.at(0), uint32_t(blob.size()));
    else
        tz_wr16(w.at(0), uint16_t(blob.size()));
    if (cap == 0) return TZ_ST_OK;
    if (cap < blob.size()) return TZ_ST_SMALL_BUFFER;
    if (!w.fits(head + blob.size())) return TZ_ST_BAD_LENGTH;
    memcpy(w.at(head), blob.data(), blob.size());
    return TZ_ST_OK;
}

bool _des_len_ok(size_t n) {
    return n == 8 || n == 16 || n == 24;
}

uint32_t _set_sym_key(_ctx *c, const uint8_t *key, size_t n) {
    if (c->kind == TZ_KIND_AES && n != 16 && n != 24 && n != 32) return TZ_ST_BAD_ARG;
    if (c->kind == TZ_KIND_DES && !_des_len_ok(n)) return TZ_ST_BAD_ARG;
    c->key.assign(key, key + n);
    return TZ_ST_OK;
}

// AES key blobs also take a bare key and a device-bound label.
uint32_t _sym_blob_import(_ctx *c, const uint8_t *blob, size_t n) {
    if (c->kind == TZ_KIND_AES && (n == 16 || n == 24 || n == 32)) return _set_sym_key(c, blob, n);
    if (c->kind == TZ_KIND_AES && n > 4 && n <= 4 + 32 && memcmp(blob, TZ_BLOB_DEVICE_MAGIC, 4) == 0) {
        uint8_t k[32];
        std::string label = "device key:" + std::string(reinterpret_cast<const char *>(blob + 4), n - 4);
        if (!tz_derived_key(label, k)) return TZ_ST_CRYPTO;
        uint32_t st = _set_sym_key(c, k, 32);
        mbedtls_platform_zeroize(k, sizeof k);
        return st;
    }
    std::vector<uint8_t> plain;
    if (!_blob_open(c->kind, blob, n, plain)) return TZ_ST_BAD_BLOB;
    uint32_t st = _set_sym_key(c, plain.data(), plain.size());
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return st;
}

// ---- symmetric ciphers -----------------------------------------------------

bool _des_setkey(mbedtls_des3_context *d3, mbedtls_des_context *d1, const std::vector<uint8_t> &k, bool enc) {
    if (k.size() == 8)
        return (enc ? mbedtls_des_setkey_enc(d1, k.data()) : mbedtls_des_setkey_dec(d1, k.data())) == 0;
    if (k.size() == 16)
        return (enc ? mbedtls_des3_set2key_enc(d3, k.data()) : mbedtls_des3_set2key_dec(d3, k.data())) == 0;
    return (enc ? mbedtls_des3_set3key_enc(d3, k.data()) : mbedtls_des3_set3key_dec(d3, k.data())) == 0;
}

uint32_t _encdec(_ctx *c, bool cbc, uint32_t op, const uint8_t *iv_in, bool has_iv, const uint8_t *in,
                 size_t n, _wr &w) {
    const size_t bs = c->kind == TZ_KIND_AES ? 16 : 8;
    if (c->key.empty()) return TZ_ST_NO_KEY;
    if (op > 1 || n % bs != 0 || (!cbc && n != bs)) return TZ_ST_BAD_ARG;
    if (!w.fits(16 + n)) return TZ_ST_BAD_LENGTH;
    uint8_t iv[16] = {};
    if (has_iv) memcpy(iv, iv_in, 16);
    const bool enc = op == 0;
    uint8_t *out = w.at(16);
    int rc = 0;
    if (c->kind == TZ_KIND_AES) {
        mbedtls_aes_context a;
        mbedtls_aes_init(&a);
        rc = enc ? mbedtls_aes_setkey_enc(&a, c->key.data(), unsigned(c->key.size() * 8))
                 : mbedtls_aes_setkey_dec(&a, c->key.data(), unsigned(c->key.size() * 8));
        if (rc == 0 && cbc)
            rc = mbedtls_aes_crypt_cbc(&a, enc ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, n, iv, in, out);
        if (rc == 0 && !cbc)
            rc = mbedtls_aes_crypt_ecb(&a, enc ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, in, out);
        mbedtls_aes_free(&a);
    } else {
        mbedtls_des_context d1;
        mbedtls_des3_context d3;
        mbedtls_des_init(&d1);
        mbedtls_des3_init(&d3);
        bool single = c->key.size() == 8;
        rc = _des_setkey(&d3, &d1, c->key, enc) ? 0 : -1;
        const int mode = enc ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT;
        if (rc == 0 && cbc)
            rc = single ? mbedtls_des_crypt_cbc(&d1, mode, n, iv, in, out)
                        : mbedtls_des3_crypt_cbc(&d3, mode, n, iv, in, out);
        if (rc == 0 && !cbc)
            rc = single ? mbedtls_des_crypt_ecb(&d1, in, out) : mbedtls_des3_crypt_ecb(&d3, in, out);
        mbedtls_des_free(&d1);
        mbedtls_des3_free(&d3);
    }
    if (rc != 0) {
        memset(out, 0, n);
        return TZ_ST_CRYPTO;
    }
    memcpy(w.at(0), iv, 16);
    return TZ_ST_OK;
}

// ---- digests and MACs -------------------------------------------------------

uint32_t _cmac_start(_ctx *c) {
    const mbedtls_cipher_info_t *ci = nullptr;
    switch (c->key.size()) {
        case 16:
            ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB);
            break;
        case 24:
            ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_192_ECB);
            break;
        case 32:
            ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_ECB);
            break;
        default:
            return TZ_ST_NO_KEY;
    }
    mbedtls_cipher_free(&c->cmac);
    mbedtls_cipher_init(&c->cmac);
    c->cmac_ready = false;
    if (mbedtls_cipher_setup(&c->cmac, ci) != 0 ||
        mbedtls_cipher_cmac_starts(&c->cmac, c->key.data(), c->key.size() * 8) != 0)
        return TZ_ST_CRYPTO;
    c->cmac_ready = true;
    return TZ_ST_OK;
}

uint32_t _cmac_oneshot(uint32_t sel, const uint8_t *data, size_t n, const uint8_t *key, size_t k,
                       uint8_t out[16]) {
    const mbedtls_cipher_info_t *ci = nullptr;
    uint8_t dk[32];
    if (sel == TZ_CMAC_DEVICE_AES) {
        if (k < 1 || k > 32) return TZ_ST_BAD_ARG;
        std::string label = "device key:" + std::string(reinterpret_cast<const char *>(key), k);
        if (!tz_derived_key(label, dk)) return TZ_ST_CRYPTO;
        key = dk;
        k = 32;
        sel = TZ_CMAC_AES;
    }
    if (sel == TZ_CMAC_AES) {
        if (k == 16) ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB);
        if (k == 24) ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_192_ECB);
        if (k == 32) ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_ECB);
    } else if (sel == TZ_CMAC_DES_EDE3 && k == 24) {
        ci = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_DES_EDE3_ECB);
    }
    if (!ci) return TZ_ST_BAD_ARG;
    uint8_t mac[16] = {};
    int rc = mbedtls_cipher_cmac(ci, key, k * 8, data, n, mac);
    mbedtls_platform_zeroize(dk, sizeof dk);
    if (rc != 0) return TZ_ST_CRYPTO;
    memcpy(out, mac, 16);  // a DES MAC is 8 bytes, the rest stays zero
    return TZ_ST_OK;
}

// ---- RSA ----------------------------------------------------------------------

size_t _rsa_len(_ctx *c) {
    return c->rsa_key ? mbedtls_rsa_get_len(&c->rsa) : 0;
}

void _rsa_reset(_ctx *c) {
    mbedtls_rsa_free(&c->rsa);
    mbedtls_rsa_init(&c->rsa, c->rsa_pad == TZ_RSA_PKCS1_V21 ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15,
                     c->rsa_hash ? c->rsa_hash : MBEDTLS_MD_SHA256);
    c->rsa_key = false;
}

uint32_t _rsa_import(_ctx *c, const uint8_t *const comp[5], const size_t len[5], bool pub_only) {
    _rsa_reset(c);
    auto p = [&](int i) { return len[i] ? comp[i] : nullptr; };
    if (mbedtls_rsa_import_raw(&c->rsa, p(0), len[0], p(3), len[3], p(4), len[4], p(2), len[2], p(1),
                               len[1]) != 0 ||
        mbedtls_rsa_complete(&c->rsa) != 0 ||
        (pub_only ? mbedtls_rsa_check_pubkey(&c->rsa) : mbedtls_rsa_check_privkey(&c->rsa)) != 0) {
        _rsa_reset(c);
        return TZ_ST_CRYPTO;
    }
    c->rsa_key = true;
    return TZ_ST_OK;
}

bool _rsa_has_private(_ctx *c) {
    return c->rsa_key && mbedtls_rsa_check_privkey(&c->rsa) == 0;
}

// Blob content: five (u32 length, big-endian bytes) of N, E, D, P, Q.
bool _rsa_blob(_ctx *c, std::vector<uint8_t> &blob) {
    if (!c->rsa_key) return false;
    mbedtls_mpi v[5];
    for (auto &m : v) mbedtls_mpi_init(&m);
    bool ok = mbedtls_rsa_export(&c->rsa, &v[0], &v[3], &v[4], &v[2], &v[1]) == 0;
    std::vector<uint8_t> plain;
    for (int i = 0; ok && i < 5; i++) {
        size_t n = mbedtls_mpi_size(&v[i]);
        size_t at = plain.size();
        plain.resize(at + 4 + n);
        tz_wr32(plain.data() + at, uint32_t(n));
        ok = mbedtls_mpi_write_binary(&v[i], plain.data() + at + 4, n) == 0;
    }
    for (auto &m : v) mbedtls_mpi_free(&m);
    ok = ok && _blob_seal(TZ_KIND_RSA, plain, blob);
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return ok;
}

// ---- ECC -------------------------------------------------------------------

// The group of a context: its own parameters, else P-256.
bool _ec_group(_ctx *c) {
    if (c->ec_dp) return true;
    if (mbedtls_ecp_group_load(&c->grp, MBEDTLS_ECP_DP_SECP256R1) != 0) return false;
    c->ec_dp = true;
    return true;
}

size_t _ec_len(_ctx *c) {
    return (c->grp.pbits + 7) / 8;
}

void _ec_clear_key(_ctx *c) {
    mbedtls_mpi_free(&c->d);
    mbedtls_mpi_init(&c->d);
    mbedtls_ecp_point_free(&c->q);
    mbedtls_ecp_point_init(&c->q);
    c->ec_priv = c->ec_pub = false;
}

// Loads the group from its numbers; a known curve is loaded by its id so its
// fast arithmetic applies.
uint32_t _ec_set_group(_ctx *c, mbedtls_mpi *v /* p a b x y n */) {
    for (mbedtls_ecp_group_id id : {MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_BP256R1}) {
        mbedtls_ecp_group g;
        mbedtls_ecp_group_init(&g);
        mbedtls_mpi a;
        mbedtls_mpi_init(&a);
        bool same = false;
        if (mbedtls_ecp_group_load(&g, id) == 0) {
            // A curve with a = -3 keeps A empty.
            if (g.A.p == nullptr)
                mbedtls_mpi_sub_int(&a, &g.P, 3);
            else
                mbedtls_mpi_copy(&a, &g.A);
            same = mbedtls_mpi_cmp_mpi(&v[0], &g.P) == 0 && mbedtls_mpi_cmp_mpi(&v[1], &a) == 0 &&
                   mbedtls_mpi_cmp_mpi(&v[2], &g.B) == 0 && mbedtls_mpi_cmp_mpi(&v[3], &g.G.X) == 0 &&
                   mbedtls_mpi_cmp_mpi(&v[4], &g.G.Y) == 0 && mbedtls_mpi_cmp_mpi(&v[5], &g.N) == 0;
        }
        mbedtls_mpi_free(&a);
        mbedtls_ecp_group_free(&g);
        if (same) {
            _ec_clear_key(c);
            mbedtls_ecp_group_free(&c->grp);
            mbedtls_ecp_group_init(&c->grp);
            if (mbedtls_ecp_group_load(&c->grp, id) != 0) return TZ_ST_CRYPTO;
            c->ec_dp = true;
            return TZ_ST_OK;
        }
    }
    // Other curves: only 256-bit short Weierstrass curves with a = -3 or a = 0
    // would run fast; the simulator keeps to the two it knows.
    return TZ_ST_BAD_ARG;
}

uint32_t _ec_dp_strings(_ctx *c, const uint8_t *const s[6], const size_t len[6]) {
    mbedtls_mpi v[6];
    for (auto &m : v) mbedtls_mpi_init(&m);
    bool ok = true;
    for (int i = 0; i < 6 && ok; i++) {
        if (len[i] == 0 || len[i] > 128) ok = false;
        std::string t(reinterpret_cast<const char *>(s[i]), len[i]);
        ok = ok && mbedtls_mpi_read_string(&v[i], 16, t.c_str()) == 0;
    }
    uint32_t st = ok ? _ec_set_group(c, v) : TZ_ST_BAD_ARG;
    for (auto &m : v) mbedtls_mpi_free(&m);
    return st;
}

// Wire form of a public key: format, length L, X, Y in a 76-byte area.
uint32_t _ec_read_wire(_ctx *c, const uint8_t *p, mbedtls_ecp_point *pt) {
    uint32_t L = tz_rd32(p + 4);
    if (L == 0 || L > 32 || L != _ec_len(c)) return TZ_ST_BAD_ARG;
    if (mbedtls_mpi_read_binary(&pt->X, p + 8, L) != 0 ||
        mbedtls_mpi_read_binary(&pt->Y, p + 8 + L, L) != 0 || mbedtls_mpi_lset(&pt->Z, 1) != 0)
        return TZ_ST_CRYPTO;
    return mbedtls_ecp_check_pubkey(&c->grp, pt) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

void _ec_write_wire(_ctx *c, const mbedtls_ecp_point *pt, uint8_t *p) {
    memset(p, 0, 76);
    size_t L = _ec_len(c);
    tz_wr32(p, TZ_ECC_POINT_FORMAT);
    tz_wr32(p + 4, uint32_t(L));
    mbedtls_mpi_write_binary(&pt->X, p + 8, L);
    mbedtls_mpi_write_binary(&pt->Y, p + 8 + L, L);
}

uint32_t _ec_set_private(_ctx *c, const uint8_t *k, size_t n) {
    if (!_ec_group(c)) return TZ_ST_CRYPTO;
    _ec_clear_key(c);
    if (mbedtls_mpi_read_binary(&c->d, k, n) != 0 || mbedtls_ecp_check_privkey(&c->grp, &c->d) != 0 ||
        mbedtls_ecp_mul(&c->grp, &c->q, &c->d, &c->grp.G, _rng, nullptr) != 0) {
        _ec_clear_key(c);
        return TZ_ST_CRYPTO;
    }
    c->ec_priv = c->ec_pub = true;
    return TZ_ST_OK;
}

// Blob content: the group id byte, then the private scalar of the group's size.
bool _ec_blob(_ctx *c, std::vector<uint8_t> &blob) {
    if (!c->ec_priv || c->grp.id == MBEDTLS_ECP_DP_NONE) return false;
    size_t L = _ec_len(c);
    std::vector<uint8_t> plain(1 + L);
    plain[0] = uint8_t(c->grp.id);
    bool ok =
        mbedtls_mpi_write_binary(&c->d, plain.data() + 1, L) == 0 && _blob_seal(TZ_KIND_ECC, plain, blob);
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return ok;
}

uint32_t _ec_blob_import(_ctx *c, const uint8_t *b, size_t n) {
    std::vector<uint8_t> plain;
    if (!_blob_open(TZ_KIND_ECC, b, n, plain) || plain.size() < 2) return TZ_ST_BAD_BLOB;
    auto id = mbedtls_ecp_group_id(plain[0]);
    uint32_t st = TZ_ST_BAD_BLOB;
    if (id == MBEDTLS_ECP_DP_SECP256R1 || id == MBEDTLS_ECP_DP_BP256R1) {
        mbedtls_ecp_group_free(&c->grp);
        mbedtls_ecp_group_init(&c->grp);
        if (mbedtls_ecp_group_load(&c->grp, id) == 0) {
            c->ec_dp = true;
            st = _ec_set_private(c, plain.data() + 1, plain.size() - 1);
        }
    }
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return st;
}

}  // namespace tz_app

using namespace tz_app;

// ---- what the item lists use -------------------------------------------------

bool tz_ctx_key(uint32_t id, tz_key_view *out) {
    _ctx *c = _find(id);
    if (!c || c->key.empty()) return false;
    *out = tz_key_view{c->kind, c->key.data(), c->key.size()};
    return true;
}

uint32_t tz_ctx_give_key(uint32_t id, const uint8_t *data, size_t len, int mode) {
    _ctx *c = _find(id);
    if (!c) return TZ_ST_NO_CONTEXT;
    if (mode == TZ_IMPORT_BLOB) {
        if (c->kind == TZ_KIND_AES || c->kind == TZ_KIND_DES) return _sym_blob_import(c, data, len);
        if (c->kind == TZ_KIND_ECC) return _ec_blob_import(c, data, len);
        return TZ_ST_WRONG_KIND;
    }
    if (mode != TZ_IMPORT_RAW) return TZ_ST_BAD_ARG;
    switch (c->kind) {
        case TZ_KIND_AES:
        case TZ_KIND_DES:
            return _set_sym_key(c, data, len);
        case TZ_KIND_CMAC:
            if (len != 16 && len != 24 && len != 32) return TZ_ST_BAD_ARG;
            c->key.assign(data, data + len);
            return _cmac_start(c);
        case TZ_KIND_HMAC: {
            if (c->md_type == 0) c->md_type = MBEDTLS_MD_SHA256;
            mbedtls_md_free(&c->md);
            mbedtls_md_init(&c->md);
            c->key.assign(data, data + len);
            c->md_ready = mbedtls_md_setup(&c->md, _md_info(c->md_type), 1) == 0 &&
                          mbedtls_md_hmac_starts(&c->md, data, len) == 0;
            return c->md_ready ? TZ_ST_OK : TZ_ST_CRYPTO;
        }
        case TZ_KIND_ECC:
            return len >= 1 && len <= 32 ? _ec_set_private(c, data, len) : TZ_ST_BAD_ARG;
        default:
            return TZ_ST_WRONG_KIND;
    }
}

uint32_t tz_ctx_final(uint32_t id, uint8_t out[64], size_t *n) {
    _ctx *c = _find(id);
    if (!c) return TZ_ST_NO_CONTEXT;
    int rc;
    if (c->kind == TZ_KIND_CMAC) {
        if (!c->cmac_ready) return TZ_ST_NO_KEY;
        rc = mbedtls_cipher_cmac_finish(&c->cmac, out);
        mbedtls_cipher_cmac_reset(&c->cmac);
        *n = 16;
    } else if (c->kind == TZ_KIND_HMAC || (c->kind >= 1 && c->kind <= 8)) {
        if (!c->md_ready) return TZ_ST_NO_KEY;
        *n = _md_size(c->md_type);
        if (c->kind == TZ_KIND_HMAC) {
            rc = mbedtls_md_hmac_finish(&c->md, out);
            mbedtls_md_hmac_reset(&c->md);
        } else {
            rc = mbedtls_md_finish(&c->md, out);
            mbedtls_md_starts(&c->md);
        }
    } else {
        return TZ_ST_WRONG_KIND;
    }
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

bool tz_aes_cbc(const uint8_t *key, size_t key_len, bool encrypt, uint8_t iv[16], const uint8_t *in,
                uint8_t *out, size_t len) {
    if ((key_len != 16 && key_len != 24 && key_len != 32) || len % 16 != 0) return false;
    mbedtls_aes_context a;
    mbedtls_aes_init(&a);
    int rc = encrypt ? mbedtls_aes_setkey_enc(&a, key, unsigned(key_len * 8))
                     : mbedtls_aes_setkey_dec(&a, key, unsigned(key_len * 8));
    if (rc == 0 && len)
        rc = mbedtls_aes_crypt_cbc(&a, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, len, iv, in, out);
    mbedtls_aes_free(&a);
    return rc == 0;
}

int tz_ctx_count() {
    return int(_ctxs.size());
}

void tz_ctx_reset() {
    _ctxs.clear();
}
