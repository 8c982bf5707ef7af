// Request family 26: the crypto API for customer applications.
//
// Parameters are the function's own arguments in order; an argument that is
// a crypto handle is the application's handle id, and the out handle of an
// init function is left out: its id comes back in out[0]. Sub ids 2, 3 and
// 68 have no operation.
//
//  0 ctx_get_algo   1 ctx_get_id     4 prng_get_data
//  5-10  md: init, setup, update, final, free, one-shot
// 11-17  hmac: init, setup, update, final, reset, free, one-shot
// 18-24  cmac: init, setup, update, final, reset, free, one-shot
// 25-32  aes: init, free, generate_key, keyblob_import, keyblob_export,
//        externalkey_import, ecb_encdec, cbc_encdec
// 33-42  des: init, free, generate_key, externalkey(8, 16, 24)_import,
//        keyblob_import, keyblob_export, ecb_encdec, cbc_encdec
// 43-56  rsa: init, free, public, private, generate_key, keyblob_export,
//        keyblob_import, public_key_export, public_key_import,
//        externalkey_import, encrypt, decrypt, sign, verify
// 57-70  ecc: init, dp_init, dp_import, ecdsa_sign, ecdsa_verify,
//        ecdh_shared_key_derive, keypair_generate, keyblob_export,
//        keyblob_import, public_key_export, public_key_import, (68 none),
//        private_key_import, free
#include "security/crypto/crypto_rm.h"

#include "ovra/ovra_crypto.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms_crypto.h"
#include "runtime/rm/rm_family.h"
#include "security/crypto/sstore_crypto.h"

namespace {

using _ptr = const uint8_t *;
using _out = uint8_t *;

// Creation sub ids and the free function of each kind.
bool _is_init(uint16_t sub) {
    return sub == 5 || sub == 11 || sub == 18 || sub == 25 || sub == 33 || sub == 43 || sub == 57;
}

bool _is_free(uint16_t sub) {
    return sub == 9 || sub == 16 || sub == 23 || sub == 26 || sub == 34 || sub == 44 || sub == 70;
}

int _free_by_kind(OVRA_CRYPTO_HANDLE h) {
    switch (h->kind) {
        case OVRA_CRYPTO_KIND_HMAC:
            return ovra_crypto_hmac_free(h);
        case OVRA_CRYPTO_KIND_CMAC:
            return ovra_crypto_cmac_free(h);
        case OVRA_CRYPTO_KIND_RSA:
            return ovra_crypto_rsa_free(h);
        case OVRA_CRYPTO_KIND_ECC:
            return ovra_crypto_ecc_free(h);
        case OVRA_CRYPTO_KIND_AES:
            return ovra_crypto_aes_free(h);
        case OVRA_CRYPTO_KIND_DES:
            return ovra_crypto_des_free(h);
        default:
            return ovra_crypto_md_free(h);
    }
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    intptr_t rc;
    switch (r->sub_id) {
        case 5:
            rc = ovra_crypto_md_init(&h);
            break;
        case 11:
            rc = ovra_crypto_hmac_init(&h);
            break;
        case 18:
            rc = ovra_crypto_cmac_init(&h);
            break;
        case 25:
            rc = ovra_crypto_aes_init(&h);
            break;
        case 33:
            rc = ovra_crypto_des_init(&h, rm_arg<uint32_t>(r, 0));
            break;
        case 43:
            rc = ovra_crypto_rsa_init(&h, rm_arg<uint32_t>(r, 0), rm_arg<uint32_t>(r, 1));
            break;
        default:
            rc = ovra_crypto_ecc_init(&h, rm_arg<uint32_t>(r, 0));
            break;
    }
    resp->result = rc;
    if (!h) return OVRA_RM_OK;
    // A context handed back on a refused creation (DES, ECC) is the caller's
    // too: it releases it.
    return rm_answer_handle(r, resp, OVRA_RM_FAM_CRYPTO, h, TC_SSL, [h] { _free_by_kind(h); });
}

// The handle of parameter i, which must belong to the caller.
OVRA_CRYPTO_HANDLE _h(ovra_rm_request *r, unsigned i) {
    return static_cast<OVRA_CRYPTO_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_CRYPTO, rm_arg<uintptr_t>(r, i)));
}

intptr_t _call(ovra_rm_request *r, OVRA_CRYPTO_HANDLE h) {
    auto a = [&](unsigned i) { return rm_arg<uint32_t>(r, i); };
    auto p = [&](unsigned i) { return rm_arg<_ptr>(r, i); };
    auto o = [&](unsigned i) { return rm_arg<_out>(r, i); };
    switch (r->sub_id) {
        case 0:
            return intptr_t(ovra_crypto_ctx_get_algo(h));
        case 1:
            return ovra_crypto_ctx_get_id(h, rm_arg<uint32_t *>(r, 1));
        case 6:
            return ovra_crypto_md_setup(h, ovra_crypto_md_type(a(1)));
        case 7:
            return ovra_crypto_md_update(h, p(1), a(2));
        case 8:
            return ovra_crypto_md_final(h, o(1));
        case 12:
            return ovra_crypto_hmac_setup(h, ovra_crypto_md_type(a(1)), p(2), a(3));
        case 13:
            return ovra_crypto_hmac_update(h, p(1), a(2));
        case 14:
            return ovra_crypto_hmac_final(h, o(1));
        case 15:
            return ovra_crypto_hmac_reset(h);
        case 19:
            return ovra_crypto_cmac_setup(h, p(1), a(2));
        case 20:
            return ovra_crypto_cmac_update(h, p(1), a(2));
        case 21:
            return ovra_crypto_cmac_final(h, o(1));
        case 22:
            return ovra_crypto_cmac_reset(h);
        case 27:
            return ovra_crypto_aes_generate_key(h, a(1));
        case 28:
            return ovra_crypto_aes_keyblob_import(h, p(1), a(2));
        case 29:
            return ovra_crypto_aes_keyblob_export(h, o(1), rm_arg<uint32_t *>(r, 2));
        case 30:
            return ovra_crypto_aes_externalkey_import(h, p(1), a(2));
        case 31:
            return ovra_crypto_aes_ecb_encdec(h, a(1), p(2), o(3));
        case 32:
            return ovra_crypto_aes_cbc_encdec(h, a(1), p(2), o(3), a(4), o(5));
        case 35:
            return ovra_crypto_des_generate_key(h, a(1));
        case 36:
            return ovra_crypto_des_externalkey_import(h, p(1));
        case 37:
            return ovra_crypto_des_externalkey16_import(h, p(1));
        case 38:
            return ovra_crypto_des_externalkey24_import(h, p(1));
        case 39:
            return ovra_crypto_des_keyblob_import(h, p(1), a(2));
        case 40:
            return ovra_crypto_des_keyblob_export(h, o(1), rm_arg<uint32_t *>(r, 2));
        case 41:
            return ovra_crypto_des_ecb_encdec(h, a(1), p(2), o(3));
        case 42:
            return ovra_crypto_des_cbc_encdec(h, a(1), p(2), o(3), a(4), o(5));
        case 45:
            return ovra_crypto_rsa_public(h, p(1), o(2));
        case 46:
            return ovra_crypto_rsa_private(h, p(1), o(2));
        case 47:
            return ovra_crypto_rsa_generate_key(h, a(1), a(2));
        case 48:
            return ovra_crypto_rsa_keyblob_export(h, o(1), rm_arg<uint32_t *>(r, 2));
        case 49:
            return ovra_crypto_rsa_keyblob_import(h, p(1), a(2));
        case 50:
            return ovra_crypto_rsa_public_key_export(h, o(1), rm_arg<uint32_t *>(r, 2), o(3),
                                                     rm_arg<uint32_t *>(r, 4));
        case 51:
            return ovra_crypto_rsa_public_key_import(h, p(1), a(2), p(3), a(4));
        case 52: {
            // Five (component, length) pairs do not fit the parameter words:
            // parameter 1 points at them as {pointer, length} pairs.
            auto *v = rm_arg<const uintptr_t *>(r, 1);
            if (!v) return -1;
            auto c = [&](int i) { return reinterpret_cast<_ptr>(v[2 * i]); };
            auto l = [&](int i) { return uint32_t(v[2 * i + 1]); };
            return ovra_crypto_rsa_externalkey_import(h, c(0), l(0), c(1), l(1), c(2), l(2), c(3), l(3), c(4),
                                                      l(4), a(2));
        }
        case 53:
            return ovra_crypto_rsa_encrypt(h, a(1), a(2), p(3), o(4));
        case 54:
            return ovra_crypto_rsa_decrypt(h, a(1), rm_arg<uint32_t *>(r, 2), o(3), a(4), p(5));
        case 55:
            return ovra_crypto_rsa_sign(h, a(1), a(2), a(3), p(4), o(5));
        case 56:
            return ovra_crypto_rsa_verify(h, rm_arg<const void *>(r, 1), a(2), a(3), a(4), p(5), p(6));
        case 58:
            return ovra_crypto_ecc_dp_init(h, rm_arg<const char *>(r, 1), rm_arg<const char *>(r, 2),
                                           rm_arg<const char *>(r, 3), rm_arg<const char *>(r, 4),
                                           rm_arg<const char *>(r, 5), rm_arg<const char *>(r, 6),
                                           rm_arg<const uint32_t *>(r, 7));
        case 59:
            return ovra_crypto_ecc_dp_import(h, uint8_t(a(1)), a(2), p(3));
        case 60:
            return ovra_crypto_ecdsa_sign(h, p(1), a(2), o(3), a(4));
        case 61:
            return ovra_crypto_ecdsa_verify(h, p(1), a(2), rm_arg<const ovra_crypto_ecc_pubkey *>(r, 3), p(4),
                                            a(5));
        case 62:
            return ovra_crypto_ecdh_shared_key_derive(h, o(1), rm_arg<uint16_t *>(r, 2),
                                                      rm_arg<const ovra_crypto_ecc_pubkey *>(r, 3));
        case 63:
            return ovra_crypto_ecc_keypair_generate(h);
        case 64:
            return ovra_crypto_ecc_keyblob_export(h, o(1), rm_arg<uint16_t *>(r, 2));
        case 65:
            return ovra_crypto_ecc_keyblob_import(h, p(1), a(2));
        case 66:
            return ovra_crypto_ecc_public_key_export(h, rm_arg<ovra_crypto_ecc_pubkey *>(r, 1));
        case 67:
            return ovra_crypto_ecc_public_key_import(h, rm_arg<const ovra_crypto_ecc_pubkey *>(r, 1));
        case 69:
            return ovra_crypto_ecc_private_key_import(h, p(1), a(2));
        default:
            return -1;
    }
}

}  // namespace

uint32_t ovra_crypto_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    const uint16_t sub = r->sub_id;
    if (sub > 70 || sub == 2 || sub == 3 || sub == 68) return OVRA_RM_UNKNOWN;
    if (_is_init(sub)) return _init(r, resp);
    // Calls without a handle.
    switch (sub) {
        case 4:
            resp->result = intptr_t(ovra_crypto_prng_get_data(rm_arg<_out>(r, 0), rm_arg<uint32_t>(r, 1)));
            return OVRA_RM_OK;
        case 10:
            resp->result = reinterpret_cast<intptr_t>(
                ovra_crypto_md(ovra_crypto_md_type(rm_arg<uint32_t>(r, 0)), rm_arg<_ptr>(r, 1),
                               rm_arg<uint32_t>(r, 2), rm_arg<_out>(r, 3)));
            return OVRA_RM_OK;
        case 17:
            resp->result = reinterpret_cast<intptr_t>(ovra_crypto_hmac(
                ovra_crypto_md_type(rm_arg<uint32_t>(r, 0)), rm_arg<_ptr>(r, 1), rm_arg<uint32_t>(r, 2),
                rm_arg<_ptr>(r, 3), rm_arg<uint32_t>(r, 4), rm_arg<_out>(r, 5)));
            return OVRA_RM_OK;
        case 24:
            resp->result = reinterpret_cast<intptr_t>(
                ovra_crypto_cmac(rm_arg<uint32_t>(r, 0), rm_arg<_ptr>(r, 1), rm_arg<uint32_t>(r, 2),
                                 rm_arg<_ptr>(r, 3), rm_arg<uint32_t>(r, 4), rm_arg<_out>(r, 5)));
            return OVRA_RM_OK;
        default:
            break;
    }
    OVRA_CRYPTO_HANDLE h = _h(r, 0);
    if (!h) return OVRA_RM_INVALID;
    if (_is_free(sub)) {
        // The free functions release the record whatever the trusted side says.
        ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_CRYPTO, h);
        resp->result = _free_by_kind(h);
        return OVRA_RM_OK;
    }
    resp->result = _call(r, h);
    return OVRA_RM_OK;
}

uint32_t ovra_crypto_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    _free_by_kind(static_cast<OVRA_CRYPTO_HANDLE>(handle));
    return OVRA_RM_OK;
}

// ---- request family 28: secure-storage crypto ------------------------------
//
// Slot handles are the application's family-28 ids, store objects its
// family-27 ids, crypto contexts its family-26 ids; a handle the caller does
// not hold is refused. Sub id 0 returns the new slot's id in out[0].

namespace {

OVRA_SECURE_MS_CRYPTO_HANDLE _slot(ovra_rm_request *r, unsigned i) {
    return static_cast<OVRA_SECURE_MS_CRYPTO_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SECSTORE_CRYPTO, rm_arg<uintptr_t>(r, i)));
}

OVRA_SECURE_MS_HANDLE _object(ovra_rm_request *r, unsigned i) {
    return static_cast<OVRA_SECURE_MS_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SECSTORE, rm_arg<uintptr_t>(r, i)));
}

}  // namespace

uint32_t ovra_secure_ms_crypto_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    auto a = [&](unsigned i) { return rm_arg<uint32_t>(r, i); };
    auto p = [&](unsigned i) { return rm_arg<_ptr>(r, i); };
    // Every handle named must be the caller's.
    auto need = [&](const void *h) { return h != nullptr; };
    intptr_t rc = 0;
    switch (r->sub_id) {
        case 0: {
            OVRA_SECURE_MS_CRYPTO_HANDLE h = nullptr;
            rc = ovra_secure_ms_crypto_alloc(uint16_t(a(0)), &h);
            uintptr_t id = 0;
            if (h && !ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_SECSTORE_CRYPTO, h, &id)) {
                ovra_secure_ms_crypto_free(h);
                rc = 0;
            }
            resp->out[0] = id;
            break;
        }
        case 1:
        case 2: {
            auto d = _slot(r, 2);
            if (!need(d)) return OVRA_RM_INVALID;
            rc = r->sub_id == 1 ? ovra_secure_ms_crypto_load_plain(p(0), a(1), d, a(3))
                                : ovra_secure_ms_crypto_load_data(p(0), a(1), d, a(3));
            break;
        }
        case 3: {
            auto o = _object(r, 0);
            auto d = _slot(r, 1);
            if (!need(o) || !need(d)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_load_object(o, d, a(2));
            break;
        }
        case 4: {
            auto s = _slot(r, 1), d = _slot(r, 4);
            if (!need(s) || !need(d)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_md(a(0), s, a(2), a(3), d, a(5));
            break;
        }
        case 5: {
            auto c = _h(r, 0);
            auto d = _slot(r, 1);
            if (!need(c) || !need(d)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_final(c, d, a(2));
            break;
        }
        case 6:
        case 7: {
            auto s = _slot(r, 0), d = _slot(r, 5);
            auto c = _h(r, 3);
            if (!need(s) || !need(d) || !need(c)) return OVRA_RM_INVALID;
            rc = r->sub_id == 6 ? ovra_secure_ms_crypto_decrypt(s, a(1), a(2), c, p(4), d, a(6))
                                : ovra_secure_ms_crypto_encrypt(s, a(1), a(2), c, p(4), d, a(6));
            break;
        }
        case 8: {
            auto s = _slot(r, 0), d = _slot(r, 3);
            if (!need(s) || !need(d)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_xor(s, a(1), a(2), d, a(4));
            break;
        }
        case 9: {
            auto d = _slot(r, 0);
            if (!need(d)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_rotate(d, a(1));
            break;
        }
        case 10: {
            auto s = _slot(r, 0);
            auto o = _object(r, 3);
            if (!need(s) || !need(o)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_write(s, a(1), a(2), o);
            break;
        }
        case 11:
        case 16: {
            auto s = _slot(r, 0);
            if (!need(s)) return OVRA_RM_INVALID;
            auto *buf = rm_arg<uint8_t *>(r, 3);
            auto *out = rm_arg<uint32_t *>(r, 4);
            rc = r->sub_id == 11 ? ovra_secure_ms_crypto_read_alt(s, a(1), a(2), buf, out)
                                 : ovra_secure_ms_crypto_read(s, a(1), a(2), buf, out);
            break;
        }
        case 12: {
            auto s = _slot(r, 0);
            if (!need(s)) return OVRA_RM_INVALID;
            bool freed = false;
            rc = sstore_slot_free(s, &freed);
            if (freed) ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_SECSTORE_CRYPTO, s);
            break;
        }
        case 13: {
            auto o = _object(r, 0);
            auto c = _h(r, 1);
            if (!need(o) || !need(c)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_import(o, c, a(2));
            break;
        }
        case 14: {
            OVRA_SECURE_MS_CRYPTO_HANDLE s = nullptr;
            if (rm_arg<uintptr_t>(r, 0) && !(s = _slot(r, 0))) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_get_status(s);
            break;
        }
        case 15: {
            auto s = _slot(r, 0);
            if (!need(s)) return OVRA_RM_INVALID;
            rc = ovra_secure_ms_crypto_find(s, rm_arg<const char *>(r, 1), rm_arg<uint32_t *>(r, 2));
            break;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
    resp->result = rc;
    return OVRA_RM_OK;
}

uint32_t ovra_secure_ms_crypto_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto *h = static_cast<OVRA_SECURE_MS_CRYPTO_HANDLE>(handle);
    bool freed = false;
    sstore_slot_free(h, &freed);
    if (!freed) {
        // The trusted side kept the slot: the record goes all the same.
        ovra_os_free(h);
        return OVRA_RM_FAILED;
    }
    return OVRA_RM_OK;
}
