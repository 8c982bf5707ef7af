// The simulated trusted application: the crypto service's commands on mbed
// TLS, one handler per command id in the table below. Contexts live in memory
// (a reboot forgets them); key blobs are sealed under a key derived from the
// device key, so they outlive reboots. Every length word is bounded against
// the request and the response before use.
#include <mbedtls/bignum.h>
#include <mbedtls/cmac.h>
#include <mbedtls/des.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <string.h>

#include <vector>

#include "platform/tz/tz.h"
#include "platform/tz/tz_app_ctx.h"
#include "platform/tz/tz_app_defs.h"
#include "platform/tz/tz_internal.h"
#include "platform/tz/tz_sha256.h"

namespace {

struct _command {
    uint32_t id;
    uint32_t (*run)(uint32_t cmd, tz_app::_rd &r, tz_app::_wr &w);
    int kind = -1;  // of the context that _cmd_new makes or _cmd_free releases
};

// Commands that share a handler tell it apart by their id.
constexpr _command _commands[] = {
    // Digests.
    {0x02, tz_app::_cmd_new, 0},
    {0x06, tz_app::_cmd_digest_select},
    {0x03, tz_app::_cmd_update},
    {0x0a, tz_app::_cmd_update},
    {0x11, tz_app::_cmd_update},
    {0x04, tz_app::_cmd_md_final},
    {0x0b, tz_app::_cmd_md_final},
    {0x05, tz_app::_cmd_digest_oneshot},
    {0x07, tz_app::_cmd_free, 0},
    // HMAC.
    {0x08, tz_app::_cmd_new, TZ_KIND_HMAC},
    {0x09, tz_app::_cmd_hmac_key},
    {0x0c, tz_app::_cmd_hmac_oneshot},
    {0x0d, tz_app::_cmd_hmac_reset},
    {0x0e, tz_app::_cmd_free, TZ_KIND_HMAC},
    // CMAC.
    {0x0f, tz_app::_cmd_new, TZ_KIND_CMAC},
    {0x10, tz_app::_cmd_cmac_key},
    {0x12, tz_app::_cmd_cmac_final},
    {0x13, tz_app::_cmd_cmac_once},
    {0x14, tz_app::_cmd_cmac_reset},
    {0x15, tz_app::_cmd_free, TZ_KIND_CMAC},
    // RSA.
    {0x16, tz_app::_cmd_rsa_new},
    {0x17, tz_app::_cmd_rsa_generate},
    {0x18, tz_app::_cmd_rsa_raw},
    {0x19, tz_app::_cmd_rsa_raw},
    {0x1a, tz_app::_cmd_rsa_encrypt},
    {0x1b, tz_app::_cmd_rsa_decrypt},
    {0x1c, tz_app::_cmd_rsa_sign},
    {0x1d, tz_app::_cmd_rsa_verify},
    {0x1e, tz_app::_cmd_rsa_import},
    {0x1f, tz_app::_cmd_rsa_import_public},
    {0x20, tz_app::_cmd_rsa_export_public},
    {0x21, tz_app::_cmd_blob_export},
    {0x37, tz_app::_cmd_blob_export},
    {0x41, tz_app::_cmd_blob_export},
    {0x22, tz_app::_cmd_rsa_blob_import},
    {0x23, tz_app::_cmd_free, TZ_KIND_RSA},
    // ECC.
    {0x24, tz_app::_cmd_ecc_new},
    {0x25, tz_app::_cmd_ecc_dp_strings},
    {0x46, tz_app::_cmd_ecc_dp},
    {0x26, tz_app::_cmd_ecc_generate},
    {0x27, tz_app::_cmd_ecdh},
    {0x28, tz_app::_cmd_ecdsa_sign},
    {0x29, tz_app::_cmd_ecdsa_verify},
    {0x2a, tz_app::_cmd_ecc_import_public},
    {0x2b, tz_app::_cmd_ecc_import_private},
    {0x2d, tz_app::_cmd_ecc_export_public},
    {0x2e, tz_app::_cmd_ecc_blob_import},
    {0x2f, tz_app::_cmd_ecc_blob_export},
    {0x30, tz_app::_cmd_free, TZ_KIND_ECC},
    // AES and DES.
    {0x31, tz_app::_cmd_new, TZ_KIND_AES},
    {0x39, tz_app::_cmd_des_new},
    {0x32, tz_app::_cmd_sym_generate},
    {0x3a, tz_app::_cmd_sym_generate},
    {0x33, tz_app::_cmd_sym_crypt},
    {0x34, tz_app::_cmd_sym_crypt},
    {0x3b, tz_app::_cmd_sym_crypt},
    {0x3c, tz_app::_cmd_sym_crypt},
    {0x35, tz_app::_cmd_sym_key},
    {0x3d, tz_app::_cmd_sym_key},
    {0x3e, tz_app::_cmd_sym_key},
    {0x3f, tz_app::_cmd_sym_key},
    {0x36, tz_app::_cmd_sym_blob_import},
    {0x40, tz_app::_cmd_sym_blob_import},
    {0x38, tz_app::_cmd_free, TZ_KIND_AES},
    {0x42, tz_app::_cmd_free, TZ_KIND_DES},
    // Random data, context queries, the command log.
    {0x43, tz_app::_cmd_random},
    {0x45, tz_app::_cmd_ctx_kind},
    {0x47, tz_app::_cmd_log},
};

int _kind_of(uint32_t cmd) {
    for (const _command &k : _commands)
        if (k.id == cmd) return k.kind;
    return -1;
}

}  // namespace

namespace tz_app {

// Contexts that take no parameters at creation; the kind is the command's.
uint32_t _cmd_new(uint32_t cmd, _rd &, _wr &w) {
    return _new_ctx(_kind_of(cmd), w);
}

// A digest context (kind 0) frees whatever digest it selected.
uint32_t _cmd_free(uint32_t cmd, _rd &r, _wr &) {
    return _free(r.u32(), _kind_of(cmd));
}

uint32_t _cmd_digest_select(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), type = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, -1, &c)) return st;
    if (c->kind > 8) return TZ_ST_WRONG_KIND;
    const mbedtls_md_info_t *i = _md_info(int(type));
    if (!i) return TZ_ST_BAD_ARG;
    mbedtls_md_free(&c->md);
    mbedtls_md_init(&c->md);
    c->md_ready = mbedtls_md_setup(&c->md, i, 0) == 0 && mbedtls_md_starts(&c->md) == 0;
    c->kind = int(type);
    c->md_type = int(type);
    return c->md_ready ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_update(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *d = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    int kind = cmd == 0x0a ? TZ_KIND_HMAC : cmd == 0x11 ? TZ_KIND_CMAC : -1;
    if (uint32_t st = _get(id, kind, &c)) return st;
    if (cmd == 0x03 && (c->kind < 1 || c->kind > 8)) return TZ_ST_WRONG_KIND;
    if (cmd == 0x11) {
        if (!c->cmac_ready) return TZ_ST_NO_KEY;
        return mbedtls_cipher_cmac_update(&c->cmac, d, n) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
    }
    if (!c->md_ready) return TZ_ST_NO_KEY;
    int rc = cmd == 0x03 ? mbedtls_md_update(&c->md, d, n) : mbedtls_md_hmac_update(&c->md, d, n);
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_md_final(uint32_t cmd, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, cmd == 0x0b ? TZ_KIND_HMAC : -1, &c)) return st;
    if (!c->md_ready) return TZ_ST_NO_KEY;
    size_t d = _md_size(c->md_type);
    if (!w.fits(d)) return TZ_ST_BAD_LENGTH;
    uint8_t out[64];
    int rc = cmd == 0x04 ? mbedtls_md_finish(&c->md, out) : mbedtls_md_hmac_finish(&c->md, out);
    // The context starts over (HMAC with the same key).
    if (cmd == 0x04)
        mbedtls_md_starts(&c->md);
    else
        mbedtls_md_hmac_reset(&c->md);
    if (rc != 0) return TZ_ST_CRYPTO;
    memcpy(w.at(0), out, d);
    return TZ_ST_OK;
}

uint32_t _cmd_digest_oneshot(uint32_t, _rd &r, _wr &w) {
    uint32_t type = r.u32(), n = r.u32();
    const uint8_t *d = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    const mbedtls_md_info_t *i = _md_info(int(type));
    if (!i) return TZ_ST_BAD_ARG;
    if (!w.fits(_md_size(int(type)))) return TZ_ST_BAD_LENGTH;
    if (type == MBEDTLS_MD_SHA256) {
        tz_sha256(d, n, w.at(0));
        return TZ_ST_OK;
    }
    return mbedtls_md(i, d, n, w.at(0)) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_hmac_key(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), type = r.u32(), k = r.u32();
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_HMAC, &c)) return st;
    const mbedtls_md_info_t *i = _md_info(int(type));
    if (!i) return TZ_ST_BAD_ARG;
    mbedtls_md_free(&c->md);
    mbedtls_md_init(&c->md);
    c->md_type = int(type);
    c->key.assign(key, key + k);
    c->md_ready = mbedtls_md_setup(&c->md, i, 1) == 0 && mbedtls_md_hmac_starts(&c->md, key, k) == 0;
    return c->md_ready ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_hmac_oneshot(uint32_t, _rd &r, _wr &w) {
    uint32_t type = r.u32(), n = r.u32(), k = r.u32();
    const uint8_t *d = r.bytes(n);
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    const mbedtls_md_info_t *i = _md_info(int(type));
    if (!i) return TZ_ST_BAD_ARG;
    if (!w.fits(_md_size(int(type)))) return TZ_ST_BAD_LENGTH;
    return mbedtls_md_hmac(i, key, k, d, n, w.at(0)) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_hmac_reset(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), TZ_KIND_HMAC, &c)) return st;
    if (!c->md_ready) return TZ_ST_NO_KEY;
    return mbedtls_md_hmac_reset(&c->md) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_cmac_key(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), code = r.u32(), k = r.u32();
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_CMAC, &c)) return st;
    if (code < 1 || code > 3 || k != 8 + 8 * code) return TZ_ST_BAD_ARG;
    c->key.assign(key, key + k);
    c->cmac_code = int(code);
    return _cmac_start(c);
}

uint32_t _cmd_cmac_final(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), TZ_KIND_CMAC, &c)) return st;
    if (!c->cmac_ready) return TZ_ST_NO_KEY;
    if (!w.fits(16)) return TZ_ST_BAD_LENGTH;
    int rc = mbedtls_cipher_cmac_finish(&c->cmac, w.at(0));
    mbedtls_cipher_cmac_reset(&c->cmac);
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_cmac_once(uint32_t, _rd &r, _wr &w) {
    uint32_t sel = r.u32(), n = r.u32(), k = r.u32();
    const uint8_t *d = r.bytes(n);
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (!w.fits(16)) return TZ_ST_BAD_LENGTH;
    return _cmac_oneshot(sel, d, n, key, k, w.at(0));
}

uint32_t _cmd_cmac_reset(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), TZ_KIND_CMAC, &c)) return st;
    if (!c->cmac_ready) return TZ_ST_NO_KEY;
    return mbedtls_cipher_cmac_reset(&c->cmac) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_des_new(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t type = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (type < TZ_DES_SINGLE || type > TZ_DES_EDE3) return TZ_ST_BAD_ARG;
    if ((st = _new_ctx(TZ_KIND_DES, w, &c)) != 0) return st;
    c->des_type = int(type);
    return TZ_ST_OK;
}

uint32_t _cmd_sym_generate(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), v = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, cmd == 0x32 ? TZ_KIND_AES : TZ_KIND_DES, &c)) != 0) return st;
    size_t n;
    if (cmd == 0x32) {
        if (v != 128 && v != 192 && v != 256) return TZ_ST_BAD_ARG;
        n = v / 8;
    } else {
        uint32_t t = v ? v : uint32_t(c->des_type);
        if (t < TZ_DES_SINGLE || t > TZ_DES_EDE3) return TZ_ST_BAD_ARG;
        n = 8 * t;
    }
    std::vector<uint8_t> k(n);
    if (!tz_random(k.data(), n)) return TZ_ST_NO_ENTROPY;
    if (cmd == 0x3a) mbedtls_des_key_set_parity(k.data());
    st = _set_sym_key(c, k.data(), n);
    mbedtls_platform_zeroize(k.data(), n);
    return st;
}

uint32_t _cmd_sym_crypt(uint32_t cmd, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), op = r.u32(), n = r.u32(), flag = r.u32();
    const uint8_t *iv = r.bytes(16);
    const uint8_t *in = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    bool aes = cmd == 0x33 || cmd == 0x34;
    if (uint32_t st = _get(id, aes ? TZ_KIND_AES : TZ_KIND_DES, &c)) return st;
    return _encdec(c, cmd == 0x33 || cmd == 0x3b, op, iv, flag == 1, in, n, w);
}

uint32_t _cmd_sym_key(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *key = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, cmd == 0x35 ? TZ_KIND_AES : TZ_KIND_DES, &c)) return st;
    size_t want = cmd == 0x3d ? 16 : cmd == 0x3e ? 24 : cmd == 0x3f ? 8 : n;
    if (n != want) return TZ_ST_BAD_ARG;
    return _set_sym_key(c, key, n);
}

uint32_t _cmd_sym_blob_import(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *b = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, cmd == 0x36 ? TZ_KIND_AES : TZ_KIND_DES, &c)) return st;
    return _sym_blob_import(c, b, n);
}

uint32_t _cmd_random(uint32_t, _rd &r, _wr &w) {
    uint32_t n = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (n == 0 || n > TZ_MAX_DATA || !w.fits(4 + size_t(n))) return TZ_ST_BAD_LENGTH;
    if (!tz_random(w.at(4), n)) return TZ_ST_NO_ENTROPY;
    tz_wr32(w.at(0), n);
    return TZ_ST_OK;
}

uint32_t _cmd_ctx_kind(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), -1, &c)) return st;
    if (!w.fits(4)) return TZ_ST_BAD_LENGTH;
    tz_wr32(w.at(0), uint32_t(c->kind));
    return TZ_ST_OK;
}

uint32_t _cmd_log(uint32_t, _rd &, _wr &w) {
    // No log is kept: the presence word stays 0.
    if (w.n >= 2064) tz_wr32(w.p + 2060, 0);
    return TZ_ST_OK;
}

uint32_t _cmd_rsa_new(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t a = r.u32(), b = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (a > 1 || (b != 0 && !_md_info(int(b)))) return TZ_ST_BAD_ARG;
    if ((st = _new_ctx(TZ_KIND_RSA, w, &c)) != 0) return st;
    c->rsa_pad = int(a);
    c->rsa_hash = int(b);
    _rsa_reset(c);
    return TZ_ST_OK;
}

uint32_t _cmd_rsa_generate(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), size = r.u32(), e = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (size < 64 || size > 512 || size % 8 != 0 || e < 3 || (e & 1) == 0) return TZ_ST_BAD_ARG;
    _rsa_reset(c);
    if (mbedtls_rsa_gen_key(&c->rsa, _rng, nullptr, size * 8, int(e)) != 0) return TZ_ST_CRYPTO;
    c->rsa_key = true;
    return TZ_ST_OK;
}

uint32_t _cmd_rsa_raw(uint32_t cmd, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), m = r.u32();
    const uint8_t *in = r.bytes(m);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!c->rsa_key) return TZ_ST_NO_KEY;
    if (m != _rsa_len(c)) return TZ_ST_BAD_ARG;
    if (!w.fits(m)) return TZ_ST_BAD_LENGTH;
    if (cmd == 0x19 && !_rsa_has_private(c)) return TZ_ST_NO_KEY;
    int rc = cmd == 0x18 ? mbedtls_rsa_public(&c->rsa, in, w.at(0))
                         : mbedtls_rsa_private(&c->rsa, _rng, nullptr, in, w.at(0));
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_rsa_encrypt(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), mode = r.u32(), n = r.u32();
    const uint8_t *in = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!c->rsa_key) return TZ_ST_NO_KEY;
    if (mode > 1 || (mode == TZ_RSA_MODE_PRIVATE && c->rsa_pad != TZ_RSA_PKCS1_V15)) return TZ_ST_BAD_ARG;
    if (mode == TZ_RSA_MODE_PRIVATE && !_rsa_has_private(c)) return TZ_ST_NO_KEY;
    if (!w.fits(_rsa_len(c))) return TZ_ST_BAD_LENGTH;
    int rc = mbedtls_rsa_pkcs1_encrypt(&c->rsa, _rng, nullptr,
                                       mode == 0 ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE, n, in, w.at(0));
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_rsa_decrypt(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), mode = r.u32(), cap = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!c->rsa_key) return TZ_ST_NO_KEY;
    const uint8_t *in = r.bytes(_rsa_len(c));
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (mode > 1 || (mode == TZ_RSA_MODE_PRIVATE && c->rsa_pad != TZ_RSA_PKCS1_V15)) return TZ_ST_BAD_ARG;
    if (mode == TZ_RSA_MODE_PUBLIC && !_rsa_has_private(c)) return TZ_ST_NO_KEY;
    if (cap > TZ_MAX_DATA || !w.fits(4 + size_t(cap))) return TZ_ST_BAD_LENGTH;
    size_t olen = 0;
    int rc = mbedtls_rsa_pkcs1_decrypt(&c->rsa, _rng, nullptr,
                                       mode == 0 ? MBEDTLS_RSA_PRIVATE : MBEDTLS_RSA_PUBLIC, &olen, in,
                                       w.at(4), cap);
    if (rc == MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE) return TZ_ST_SMALL_BUFFER;
    if (rc != 0) return TZ_ST_CRYPTO;
    tz_wr32(w.at(0), uint32_t(olen));
    return TZ_ST_OK;
}

uint32_t _cmd_rsa_sign(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), md = r.u32(), pad = r.u32(), h = r.u32();
    const uint8_t *hash = r.bytes(h);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!_rsa_has_private(c)) return TZ_ST_NO_KEY;
    if (pad > 1 || (md != 0 && _md_size(int(md)) != h)) return TZ_ST_BAD_ARG;
    if (!w.fits(_rsa_len(c))) return TZ_ST_BAD_LENGTH;
    mbedtls_rsa_set_padding(&c->rsa, pad ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15,
                            md ? int(md) : MBEDTLS_MD_SHA256);
    int rc = mbedtls_rsa_pkcs1_sign(&c->rsa, _rng, nullptr, MBEDTLS_RSA_PRIVATE, mbedtls_md_type_t(md), h,
                                    hash, w.at(0));
    mbedtls_rsa_set_padding(&c->rsa, c->rsa_pad ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15,
                            c->rsa_hash ? c->rsa_hash : MBEDTLS_MD_SHA256);
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_rsa_verify(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), md = r.u32(), h = r.u32();
    r.u32();
    const uint8_t *hash = r.bytes(h);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!c->rsa_key) return TZ_ST_NO_KEY;
    const uint8_t *sig = r.bytes(_rsa_len(c));
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (md != 0 && _md_size(int(md)) != h) return TZ_ST_BAD_ARG;
    int rc = mbedtls_rsa_pkcs1_verify(&c->rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, mbedtls_md_type_t(md), h,
                                      hash, sig);
    return rc == 0 ? TZ_ST_OK : TZ_ST_VERIFY;
}

uint32_t _cmd_rsa_import(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), type = r.u32();
    size_t len[5];
    const uint8_t *comp[5];
    for (auto &l : len) l = r.u32();
    for (int i = 0; i < 5; i++) comp[i] = r.bytes(len[i]);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (type != 0 || !len[0] || !len[1] || !len[2]) return TZ_ST_BAD_ARG;
    return _rsa_import(c, comp, len, false);
}

uint32_t _cmd_rsa_import_public(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), m = r.u32(), e = r.u32();
    const uint8_t *mod = r.bytes(m), *exp = r.bytes(e);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_RSA, &c)) return st;
    if (!m || !e) return TZ_ST_BAD_ARG;
    const uint8_t *comp[5] = {mod, exp, nullptr, nullptr, nullptr};
    const size_t len[5] = {m, e, 0, 0, 0};
    return _rsa_import(c, comp, len, true);
}

uint32_t _cmd_rsa_export_public(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), mcap = r.u32(), ecap = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_RSA, &c)) != 0) return st;
    if (!c->rsa_key) return TZ_ST_NO_KEY;
    mbedtls_mpi n, e;
    mbedtls_mpi_init(&n);
    mbedtls_mpi_init(&e);
    mbedtls_rsa_export(&c->rsa, &n, nullptr, nullptr, nullptr, &e);
    size_t ml = mbedtls_mpi_size(&n), el = mbedtls_mpi_size(&e);
    st = TZ_ST_OK;
    if (!w.fits(8))
        st = TZ_ST_BAD_LENGTH;
    else if (mcap || ecap) {
        if (mcap < ml || ecap < el)
            st = TZ_ST_SMALL_BUFFER;
        else if (!w.fits(8 + ml + el))
            st = TZ_ST_BAD_LENGTH;
        else {
            mbedtls_mpi_write_binary(&n, w.at(8), ml);
            mbedtls_mpi_write_binary(&e, w.at(8 + ml), el);
        }
    }
    if (st == TZ_ST_OK || st == TZ_ST_SMALL_BUFFER) {
        tz_wr32(w.at(0), uint32_t(ml));
        tz_wr32(w.at(4), uint32_t(el));
    }
    mbedtls_mpi_free(&n);
    mbedtls_mpi_free(&e);
    return st;
}

uint32_t _cmd_blob_export(uint32_t cmd, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), cap = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    int kind = cmd == 0x21 ? TZ_KIND_RSA : cmd == 0x37 ? TZ_KIND_AES : TZ_KIND_DES;
    if (uint32_t st = _get(id, kind, &c)) return st;
    std::vector<uint8_t> blob;
    if (kind == TZ_KIND_RSA) {
        if (!_rsa_has_private(c) || !_rsa_blob(c, blob)) return TZ_ST_NO_KEY;
    } else {
        if (c->key.empty()) return TZ_ST_NO_KEY;
        if (!_blob_seal(kind, c->key, blob)) return TZ_ST_CRYPTO;
    }
    return _blob_out(blob, cap, w, true);
}

uint32_t _cmd_rsa_blob_import(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *b = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_RSA, &c)) != 0) return st;
    std::vector<uint8_t> plain;
    if (!_blob_open(TZ_KIND_RSA, b, n, plain)) return TZ_ST_BAD_BLOB;
    const uint8_t *comp[5] = {};
    size_t len[5] = {};
    size_t at = 0;
    for (int i = 0; i < 5; i++) {
        if (plain.size() - at < 4) return TZ_ST_BAD_BLOB;
        len[i] = tz_rd32(plain.data() + at);
        if (len[i] > plain.size() - at - 4) return TZ_ST_BAD_BLOB;
        comp[i] = plain.data() + at + 4;
        at += 4 + len[i];
    }
    st = _rsa_import(c, comp, len, false);
    mbedtls_platform_zeroize(plain.data(), plain.size());
    return st;
}

uint32_t _cmd_ecc_new(uint32_t, _rd &r, _wr &w) {
    uint32_t code = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (code != 2) return TZ_ST_BAD_ARG;
    return _new_ctx(TZ_KIND_ECC, w);
}

uint32_t _cmd_ecc_dp_strings(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32();
    size_t len[6];
    for (auto &l : len) l = r.u32();
    uint32_t hlen = r.u32();
    const uint8_t *s[6];
    for (int i = 0; i < 6; i++) s[i] = r.bytes(len[i]);
    const uint8_t *h = r.bytes(hlen);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_ECC, &c)) return st;
    if (hlen != 4 || tz_rd32(h) != 1) return TZ_ST_BAD_ARG;
    return _ec_dp_strings(c, s, len);
}

uint32_t _cmd_ecc_dp(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), n = r.u32();
    uint8_t fmt = r.u8();
    const uint8_t *b = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_ECC, &c)) != 0) return st;
    if (fmt == TZ_ECC_DP_NAMED && n == 1 && b[0] <= 1) {
        mbedtls_ecp_group_free(&c->grp);
        mbedtls_ecp_group_init(&c->grp);
        _ec_clear_key(c);
        if (mbedtls_ecp_group_load(&c->grp, b[0] ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_BP256R1) != 0)
            return TZ_ST_CRYPTO;
        c->ec_dp = true;
        return TZ_ST_OK;
    }
    if (fmt != TZ_ECC_DP_RAW || n != 192) return TZ_ST_BAD_ARG;
    mbedtls_mpi v[6];
    for (auto &m : v) mbedtls_mpi_init(&m);
    bool ok = true;
    for (int i = 0; i < 6; i++) ok = ok && mbedtls_mpi_read_binary(&v[i], b + 32 * i, 32) == 0;
    st = ok ? _ec_set_group(c, v) : TZ_ST_BAD_ARG;
    for (auto &m : v) mbedtls_mpi_free(&m);
    return st;
}

uint32_t _cmd_ecc_generate(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), TZ_KIND_ECC, &c)) return st;
    if (!_ec_group(c)) return TZ_ST_CRYPTO;
    _ec_clear_key(c);
    if (mbedtls_ecp_gen_keypair(&c->grp, &c->d, &c->q, _rng, nullptr) != 0) return TZ_ST_CRYPTO;
    c->ec_priv = c->ec_pub = true;
    return TZ_ST_OK;
}

uint32_t _cmd_ecdh(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32();
    uint16_t cap = r.u16();
    const uint8_t *wire = r.bytes(76);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_ECC, &c)) != 0) return st;
    if (!c->ec_priv) return TZ_ST_NO_KEY;
    size_t L = _ec_len(c);
    if (!w.fits(2)) return TZ_ST_BAD_LENGTH;
    mbedtls_ecp_point peer;
    mbedtls_ecp_point_init(&peer);
    mbedtls_mpi z;
    mbedtls_mpi_init(&z);
    st = _ec_read_wire(c, wire, &peer);
    if (st == TZ_ST_OK && mbedtls_ecdh_compute_shared(&c->grp, &z, &peer, &c->d, _rng, nullptr) != 0)
        st = TZ_ST_CRYPTO;
    if (st == TZ_ST_OK) {
        tz_wr16(w.at(0), uint16_t(L));
        if (cap != 0) {
            if (cap < L)
                st = TZ_ST_SMALL_BUFFER;
            else if (!w.fits(2 + L))
                st = TZ_ST_BAD_LENGTH;
            else
                mbedtls_mpi_write_binary(&z, w.at(2), L);
        }
    }
    mbedtls_mpi_free(&z);
    mbedtls_ecp_point_free(&peer);
    return st;
}

uint32_t _cmd_ecdsa_sign(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), s = r.u32(), h = r.u32();
    const uint8_t *hash = r.bytes(h);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_ECC, &c)) return st;
    if (!c->ec_priv) return TZ_ST_NO_KEY;
    size_t L = _ec_len(c);
    if (s != 2 * L || h == 0) return TZ_ST_BAD_ARG;
    if (!w.fits(s)) return TZ_ST_BAD_LENGTH;
    mbedtls_mpi rr, ss;
    mbedtls_mpi_init(&rr);
    mbedtls_mpi_init(&ss);
    int rc = mbedtls_ecdsa_sign(&c->grp, &rr, &ss, &c->d, hash, h, _rng, nullptr);
    if (rc == 0) rc = mbedtls_mpi_write_binary(&rr, w.at(0), L) | mbedtls_mpi_write_binary(&ss, w.at(L), L);
    mbedtls_mpi_free(&rr);
    mbedtls_mpi_free(&ss);
    return rc == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_ecdsa_verify(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32();
    uint8_t flag = r.u8();
    uint32_t h = r.u32(), s = r.u32();
    const uint8_t *hash = r.bytes(h), *sig = r.bytes(s);
    const uint8_t *wire = flag ? r.bytes(76) : nullptr;
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_ECC, &c)) != 0) return st;
    if (!_ec_group(c)) return TZ_ST_CRYPTO;
    size_t L = _ec_len(c);
    if (s != 2 * L || h == 0 || flag > 1) return TZ_ST_BAD_ARG;
    mbedtls_ecp_point q;
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi rr, ss;
    mbedtls_mpi_init(&rr);
    mbedtls_mpi_init(&ss);
    if (wire)
        st = _ec_read_wire(c, wire, &q);
    else if (!c->ec_pub)
        st = TZ_ST_NO_KEY;
    else
        st = mbedtls_ecp_copy(&q, &c->q) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
    if (st == TZ_ST_OK &&
        (mbedtls_mpi_read_binary(&rr, sig, L) != 0 || mbedtls_mpi_read_binary(&ss, sig + L, L) != 0 ||
         mbedtls_ecdsa_verify(&c->grp, hash, h, &q, &rr, &ss) != 0))
        st = TZ_ST_VERIFY;
    mbedtls_mpi_free(&rr);
    mbedtls_mpi_free(&ss);
    mbedtls_ecp_point_free(&q);
    return st;
}

uint32_t _cmd_ecc_import_public(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32();
    const uint8_t *wire = r.bytes(76);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_ECC, &c)) != 0) return st;
    if (!_ec_group(c)) return TZ_ST_CRYPTO;
    mbedtls_ecp_point q;
    mbedtls_ecp_point_init(&q);
    st = _ec_read_wire(c, wire, &q);
    if (st == TZ_ST_OK) {
        _ec_clear_key(c);
        mbedtls_ecp_copy(&c->q, &q);
        c->ec_pub = true;
    }
    mbedtls_ecp_point_free(&q);
    return st;
}

uint32_t _cmd_ecc_import_private(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32();
    uint16_t k = r.u16();
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_ECC, &c)) return st;
    if (k == 0 || k > 32) return TZ_ST_BAD_ARG;
    return _ec_set_private(c, key, k);
}

uint32_t _cmd_ecc_export_public(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    if (uint32_t st = _get(r.u32(), TZ_KIND_ECC, &c)) return st;
    if (!c->ec_pub) return TZ_ST_NO_KEY;
    if (!w.fits(76)) return TZ_ST_BAD_LENGTH;
    _ec_write_wire(c, &c->q, w.at(0));
    return TZ_ST_OK;
}

uint32_t _cmd_ecc_blob_import(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *b = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_ECC, &c)) return st;
    return _ec_blob_import(c, b, n);
}

uint32_t _cmd_ecc_blob_export(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t id = r.u32();
    uint16_t cap = r.u16();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if (uint32_t st = _get(id, TZ_KIND_ECC, &c)) return st;
    std::vector<uint8_t> blob;
    if (!_ec_blob(c, blob)) return TZ_ST_NO_KEY;
    return _blob_out(blob, cap, w, false);
}

}  // namespace tz_app

namespace {

uint32_t _dispatch(uint32_t cmd, tz_app::_rd &r, tz_app::_wr &w) {
    for (const _command &k : _commands)
        if (k.id == cmd) return k.run(cmd, r, w);
    return TZ_ST_UNKNOWN_CMD;
}

}  // namespace

void tz_app_handle(const uint8_t *req, size_t req_len, uint8_t *resp, size_t resp_len) {
    uint32_t cmd = tz_rd32(req);
    if (cmd == 0x48) {
        tz_items_handle(req, req_len, resp, resp_len);
        return;
    }
    tz_app::_rd r{req + 4, req_len - 4};
    tz_app::_wr w{resp, resp_len};
    uint32_t st = _dispatch(cmd, r, w);
    if (st == TZ_ST_OK && !r.ok) st = TZ_ST_BAD_LENGTH;
    tz_wr32(resp + 4, st);
    tz_wr32(resp + 8, st == TZ_ST_OK ? 1 : 0);
}
