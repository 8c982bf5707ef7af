// The simulated trusted application: the crypto service's commands on mbed
// TLS, one handler per command id in the table below. Contexts live in memory
// (a reboot forgets them); key blobs are sealed under a key derived from the
// device key, so they outlive reboots. Every length word is bounded against
// the request and the response before use.
#include <mbedtls/cmac.h>
#include <mbedtls/des.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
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
};

// Commands that share a handler tell it apart by their id.
constexpr _command _commands[] = {
    // Digests.
    {0x02, tz_app::_cmd_digest_new},
    {0x06, tz_app::_cmd_digest_select},
    {0x03, tz_app::_cmd_update},
    {0x0a, tz_app::_cmd_update},
    {0x11, tz_app::_cmd_update},
    {0x04, tz_app::_cmd_md_final},
    {0x0b, tz_app::_cmd_md_final},
    {0x05, tz_app::_cmd_digest_oneshot},
    {0x07, tz_app::_cmd_digest_free},
    // HMAC.
    {0x08, tz_app::_cmd_hmac_new},
    {0x09, tz_app::_cmd_hmac_key},
    {0x0c, tz_app::_cmd_hmac_oneshot},
    {0x0d, tz_app::_cmd_hmac_reset},
    {0x0e, tz_app::_cmd_hmac_free},
    // CMAC.
    {0x0f, tz_app::_cmd_cmac_new},
    {0x10, tz_app::_cmd_cmac_key},
    {0x12, tz_app::_cmd_cmac_final},
    {0x13, tz_app::_cmd_cmac_once},
    {0x14, tz_app::_cmd_cmac_reset},
    {0x15, tz_app::_cmd_cmac_free},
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
    {0x23, tz_app::_cmd_rsa_free},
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
    {0x30, tz_app::_cmd_ecc_free},
    // AES and DES.
    {0x31, tz_app::_cmd_aes_new},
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
    {0x38, tz_app::_cmd_aes_free},
    {0x42, tz_app::_cmd_des_free},
    // Random data, context queries, the command log.
    {0x43, tz_app::_cmd_random},
    {0x45, tz_app::_cmd_ctx_kind},
    {0x47, tz_app::_cmd_log},
};

}  // namespace

namespace tz_app {

uint32_t _cmd_digest_new(uint32_t, _rd &, _wr &w) {
    return _new_ctx(0, w);
}

uint32_t _cmd_digest_select(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), type = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, -1, &c)) != 0) return st;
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
    uint32_t st;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *d = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    int kind = cmd == 0x0a ? TZ_KIND_HMAC : cmd == 0x11 ? TZ_KIND_CMAC : -1;
    if ((st = _get(id, kind, &c)) != 0) return st;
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
    uint32_t st;
    uint32_t id = r.u32();
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, cmd == 0x0b ? TZ_KIND_HMAC : -1, &c)) != 0) return st;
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

uint32_t _cmd_digest_free(uint32_t, _rd &r, _wr &) {
    return _free(r.u32(), 0);
}

uint32_t _cmd_hmac_new(uint32_t, _rd &, _wr &w) {
    return _new_ctx(TZ_KIND_HMAC, w);
}

uint32_t _cmd_hmac_key(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), type = r.u32(), k = r.u32();
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_HMAC, &c)) != 0) return st;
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
    uint32_t st;
    if ((st = _get(r.u32(), TZ_KIND_HMAC, &c)) != 0) return st;
    if (!c->md_ready) return TZ_ST_NO_KEY;
    return mbedtls_md_hmac_reset(&c->md) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_hmac_free(uint32_t, _rd &r, _wr &) {
    return _free(r.u32(), TZ_KIND_HMAC);
}

uint32_t _cmd_cmac_new(uint32_t, _rd &, _wr &w) {
    return _new_ctx(TZ_KIND_CMAC, w);
}

uint32_t _cmd_cmac_key(uint32_t, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), code = r.u32(), k = r.u32();
    const uint8_t *key = r.bytes(k);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, TZ_KIND_CMAC, &c)) != 0) return st;
    if (code < 1 || code > 3 || k != 8 + 8 * code) return TZ_ST_BAD_ARG;
    c->key.assign(key, key + k);
    c->cmac_code = int(code);
    return _cmac_start(c);
}

uint32_t _cmd_cmac_final(uint32_t, _rd &r, _wr &w) {
    _ctx *c = nullptr;
    uint32_t st;
    if ((st = _get(r.u32(), TZ_KIND_CMAC, &c)) != 0) return st;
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
    uint32_t st;
    if ((st = _get(r.u32(), TZ_KIND_CMAC, &c)) != 0) return st;
    if (!c->cmac_ready) return TZ_ST_NO_KEY;
    return mbedtls_cipher_cmac_reset(&c->cmac) == 0 ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _cmd_cmac_free(uint32_t, _rd &r, _wr &) {
    return _free(r.u32(), TZ_KIND_CMAC);
}

uint32_t _cmd_aes_new(uint32_t, _rd &, _wr &w) {
    return _new_ctx(TZ_KIND_AES, w);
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
    uint32_t st;
    uint32_t id = r.u32(), op = r.u32(), n = r.u32(), flag = r.u32();
    const uint8_t *iv = r.bytes(16);
    const uint8_t *in = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    bool aes = cmd == 0x33 || cmd == 0x34;
    if ((st = _get(id, aes ? TZ_KIND_AES : TZ_KIND_DES, &c)) != 0) return st;
    return _encdec(c, cmd == 0x33 || cmd == 0x3b, op, iv, flag == 1, in, n, w);
}

uint32_t _cmd_sym_key(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *key = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, cmd == 0x35 ? TZ_KIND_AES : TZ_KIND_DES, &c)) != 0) return st;
    size_t want = cmd == 0x3d ? 16 : cmd == 0x3e ? 24 : cmd == 0x3f ? 8 : n;
    if (n != want) return TZ_ST_BAD_ARG;
    return _set_sym_key(c, key, n);
}

uint32_t _cmd_sym_blob_import(uint32_t cmd, _rd &r, _wr &) {
    _ctx *c = nullptr;
    uint32_t st;
    uint32_t id = r.u32(), n = r.u32();
    const uint8_t *b = r.bytes(n);
    if (!r.ok) return TZ_ST_BAD_LENGTH;
    if ((st = _get(id, cmd == 0x36 ? TZ_KIND_AES : TZ_KIND_DES, &c)) != 0) return st;
    return _sym_blob_import(c, b, n);
}

uint32_t _cmd_aes_free(uint32_t, _rd &r, _wr &) {
    return _free(r.u32(), TZ_KIND_AES);
}

uint32_t _cmd_des_free(uint32_t, _rd &r, _wr &) {
    return _free(r.u32(), TZ_KIND_DES);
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
    uint32_t st;
    if ((st = _get(r.u32(), -1, &c)) != 0) return st;
    if (!w.fits(4)) return TZ_ST_BAD_LENGTH;
    tz_wr32(w.at(0), uint32_t(c->kind));
    return TZ_ST_OK;
}

uint32_t _cmd_log(uint32_t, _rd &, _wr &w) {
    // No log is kept: the presence word stays 0.
    if (w.n >= 2064) tz_wr32(w.p + 2060, 0);
    return TZ_ST_OK;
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
