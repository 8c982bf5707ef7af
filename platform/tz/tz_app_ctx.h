// Inside the simulated trusted application: the request reader, the response
// writer and the contexts, shared by the commands (tz_app.cpp) and the context
// store with its key helpers (tz_app_ctx.cpp). All under the app's lock.
#pragma once

#include <mbedtls/bignum.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/tz/tz_app_defs.h"
#include "platform/tz/tz_internal.h"

namespace tz_app {

// Bounded reader of a request block.
struct _rd {
    const uint8_t *p;
    size_t n;
    size_t off = 0;
    bool ok = true;
    bool have(size_t k) {
        if (!ok || k > n - off) ok = false;
        return ok;
    }
    uint32_t u32() { return have(4) ? (off += 4, tz_rd32(p + off - 4)) : 0; }
    uint16_t u16() { return have(2) ? (off += 2, tz_rd16(p + off - 2)) : 0; }
    uint8_t u8() { return have(1) ? p[off++] : 0; }
    const uint8_t *bytes(size_t k) {
        if (k > TZ_MAX_DATA) ok = false;
        if (!have(k)) return nullptr;
        off += k;
        return p + off - k;
    }
};

// The response: payload from byte 12, within its length.
struct _wr {
    uint8_t *p;
    size_t n;
    bool fits(size_t payload) const { return payload <= n - 12; }
    uint8_t *at(size_t k) { return p + 12 + k; }
};

struct _ctx {
    int kind = 0;  // TZ_KIND_*, or 0 for a digest context
    int md_type = 0;
    std::vector<uint8_t> key;  // AES, DES, HMAC, CMAC keys
    int des_type = 0;
    int cmac_code = 0;
    bool md_ready = false;
    mbedtls_md_context_t md;
    mbedtls_cipher_context_t cmac;
    bool cmac_ready = false;
    mbedtls_rsa_context rsa;
    int rsa_pad = 0;
    int rsa_hash = 0;
    bool rsa_key = false;
    mbedtls_ecp_group grp;
    mbedtls_mpi d;
    mbedtls_ecp_point q;
    bool ec_priv = false, ec_pub = false, ec_dp = false;
    _ctx() {
        mbedtls_md_init(&md);
        mbedtls_cipher_init(&cmac);
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi_init(&d);
        mbedtls_ecp_point_init(&q);
    }
    ~_ctx() {
        if (!key.empty()) mbedtls_platform_zeroize(key.data(), key.size());
        mbedtls_md_free(&md);
        mbedtls_cipher_free(&cmac);
        mbedtls_rsa_free(&rsa);
        mbedtls_ecp_group_free(&grp);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_point_free(&q);
    }
    _ctx(const _ctx &) = delete;
    _ctx &operator=(const _ctx &) = delete;
};

int _rng(void *, unsigned char *out, size_t n);
size_t _md_size(int type);
const mbedtls_md_info_t *_md_info(int type);
uint32_t _new_ctx(int kind, _wr &w, _ctx **out = nullptr);
uint32_t _get(uint32_t id, int kind, _ctx **out);
uint32_t _free(uint32_t id, int kind);
bool _blob_seal(int kind, const std::vector<uint8_t> &plain, std::vector<uint8_t> &blob);
bool _blob_open(int kind, const uint8_t *blob, size_t n, std::vector<uint8_t> &plain);
uint32_t _blob_out(const std::vector<uint8_t> &blob, uint32_t cap, _wr &w, bool wide);
uint32_t _set_sym_key(_ctx *c, const uint8_t *key, size_t n);
uint32_t _sym_blob_import(_ctx *c, const uint8_t *blob, size_t n);
uint32_t _encdec(_ctx *c, bool cbc, uint32_t op, const uint8_t *iv_in, bool has_iv, const uint8_t *in,
                 size_t n, _wr &w);
uint32_t _cmac_start(_ctx *c);
uint32_t _cmac_oneshot(uint32_t sel, const uint8_t *data, size_t n, const uint8_t *key, size_t k,
                       uint8_t out[16]);
size_t _rsa_len(_ctx *c);
void _rsa_reset(_ctx *c);
uint32_t _rsa_import(_ctx *c, const uint8_t *const comp[5], const size_t len[5], bool pub_only);
bool _rsa_has_private(_ctx *c);
bool _rsa_blob(_ctx *c, std::vector<uint8_t> &blob);
bool _ec_group(_ctx *c);
size_t _ec_len(_ctx *c);
void _ec_clear_key(_ctx *c);
uint32_t _ec_set_group(_ctx *c, mbedtls_mpi *v /* p a b x y n */);
uint32_t _ec_dp_strings(_ctx *c, const uint8_t *const s[6], const size_t len[6]);
uint32_t _ec_read_wire(_ctx *c, const uint8_t *p, mbedtls_ecp_point *pt);
void _ec_write_wire(_ctx *c, const mbedtls_ecp_point *pt, uint8_t *p);
uint32_t _ec_set_private(_ctx *c, const uint8_t *k, size_t n);
bool _ec_blob(_ctx *c, std::vector<uint8_t> &blob);
uint32_t _ec_blob_import(_ctx *c, const uint8_t *b, size_t n);

// The command handlers (tz_app.cpp).
uint32_t _cmd_new(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_free(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_digest_select(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_update(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_md_final(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_digest_oneshot(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_hmac_key(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_hmac_oneshot(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_hmac_reset(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_cmac_key(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_cmac_final(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_cmac_once(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_cmac_reset(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_new(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_generate(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_raw(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_encrypt(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_decrypt(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_sign(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_verify(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_import(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_import_public(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_export_public(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_blob_export(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_rsa_blob_import(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_new(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_dp_strings(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_dp(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_generate(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecdh(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecdsa_sign(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecdsa_verify(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_import_public(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_import_private(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_export_public(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_blob_import(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ecc_blob_export(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_des_new(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_sym_generate(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_sym_crypt(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_sym_key(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_sym_blob_import(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_random(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_ctx_kind(uint32_t cmd, _rd &r, _wr &w);
uint32_t _cmd_log(uint32_t cmd, _rd &r, _wr &w);

}  // namespace tz_app
