// The stored-value cipher on mbed TLS GCM, with its key material read once
// from the secure store's settings.
#include "lwm2m/agent/crypto/value_cipher.h"

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include <mutex>

#include "lwm2m/agent/crypto/value_cipher_settings.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "platform/random/random_bytes.h"

namespace {

// Enciphers and deciphers stored values with AES-128-GCM. Both directions run _check, then their
// own length test, then _with_gcm, which prepares a context through _setup and hands it to the
// direction's lambda. _setup takes the key and the additional data from _m, which is filled from
// the settings on first use and emptied by zavel_lwm2m_utils_crypto_forget_keys.
constexpr const char *_source = "zavel_lwm2m_utils_crypto";
constexpr uint32_t _block = 16;
// The setting read fills as many bytes as its table row says, so this and _key_len must match the
// lengths in that table.
constexpr uint32_t _aad_len = 3;
constexpr uint32_t _key_len = 16;

// A macro rather than a function, so that __LINE__ gives the line of the failing check.
#define CRYPTO_ERROR(...) zavel_lwm2m_utils_log(_source, __LINE__, TC_LWM2M, TL_ERROR, __VA_ARGS__)

// The settings as read from the store; each read once until forgotten.
struct _material {
    std::mutex lock;
    uint8_t key[2][_key_len];
    uint8_t aad[_aad_len];
    // Set only after a successful read, so a failed read is tried again on the next call.
    bool have_key[2];
    bool have_aad;
} _m;

// A GCM context set up with the key id's key, and the additional data.
// false when the material cannot be had or the key not set.
bool _setup(mbedtls_gcm_context &ctx, int key_id, uint8_t (&aad)[_aad_len]) {
    // Local copy, so the lock is not held during the GCM work and a concurrent forget cannot
    // change the key halfway.
    uint8_t key[_key_len];
    {
        std::lock_guard g(_m.lock);
        if (!_m.have_key[key_id])
            _m.have_key[key_id] = zavel_value_cipher_setting_read(key_id, _m.key[key_id]) == 0;
        if (!_m.have_aad) _m.have_aad = zavel_value_cipher_setting_read(ZAVEL_VALUE_CIPHER_AAD, _m.aad) == 0;
        if (!_m.have_key[key_id] || !_m.have_aad) return false;
        memcpy(key, _m.key[key_id], sizeof key);
        memcpy(aad, _m.aad, sizeof aad);
    }
    int rc = mbedtls_gcm_setkey(&ctx, MBEDTLS_CIPHER_ID_AES, key, _key_len * 8);
    mbedtls_platform_zeroize(key, sizeof key);
    return rc == 0;
}

// Key id and argument checks shared by both directions: 0, or -2 logged.
int _check(int key_id, const uint8_t *value, uint32_t length, uint8_t **out, uint32_t *out_length) {
    if (key_id != 0 && key_id != 1) {
        CRYPTO_ERROR("Invalid keyID received: %d", key_id);
        return -2;
    }
    if (value == nullptr || out == nullptr || out_length == nullptr || length == 0) {
        CRYPTO_ERROR("Bad arguments");
        return -2;
    }
    // Done after the checks, so a -2 leaves the output alone. The input must not lie in the block
    // *out points to, as that block is gone before the value is read.
    ovra_os_free(*out);
    *out = nullptr;
    return 0;
}

// Runs f(ctx, aad) on a set-up context that is freed afterwards; f's result,
// or -1 with "SetK Error".
template <class F>
int _with_gcm(int key_id, F f) {
    mbedtls_gcm_context ctx;
    // Comes before anything can fail, because mbedtls_gcm_free below runs on both paths.
    mbedtls_gcm_init(&ctx);
    uint8_t aad[_aad_len];
    int r;
    if (!_setup(ctx, key_id, aad)) {
        CRYPTO_ERROR("SetK Error");
        r = -1;
    } else {
        r = f(ctx, aad);
    }
    mbedtls_platform_zeroize(aad, sizeof aad);
    mbedtls_gcm_free(&ctx);
    return r;
}

}  // namespace

int zavel_lwm2m_utils_encrypt_value(const uint8_t *value, uint32_t length, uint8_t **out,
                                    uint32_t *out_length, int key_id) {
    if (int r = _check(key_id, value, length, out, out_length)) return r;
    // Allows for the largest padding, 16 bytes: the longest accepted length is 4294967253, and
    // total then still fits in 32 bits.
    if (length > UINT32_MAX - _block - ZAVEL_VALUE_CIPHER_IV - ZAVEL_VALUE_CIPHER_TAG) {
        CRYPTO_ERROR("input Error");
        return -1;
    }
    return _with_gcm(key_id, [&](mbedtls_gcm_context &ctx, const uint8_t *aad) {
        // Padding is never empty, so the last byte always tells its count. A length of 20 gives
        // pad 12, padded 32 and total 58; a length of 16 gets a whole extra block and also ends at
        // 58.
        uint32_t pad = _block - length % _block;
        uint32_t padded = length + pad;
        uint32_t total = ZAVEL_VALUE_CIPHER_IV + padded + ZAVEL_VALUE_CIPHER_TAG;
        auto *block = static_cast<uint8_t *>(ovra_os_malloc(total));
        if (block == nullptr) {
            CRYPTO_ERROR("output Error");
            return -1;
        }
        // IV | padded value, enciphered in place | tag
        uint8_t *iv = block;
        uint8_t *body = block + ZAVEL_VALUE_CIPHER_IV;
        memcpy(body, value, length);
        memset(body + length, static_cast<int>(pad), pad);
        // The IV must be new for each value, since GCM loses its protection when one repeats under
        // the same key.
        if (platform_random_bytes(iv, ZAVEL_VALUE_CIPHER_IV) != 1 ||
            mbedtls_gcm_crypt_and_tag(&ctx, MBEDTLS_GCM_ENCRYPT, padded, iv, ZAVEL_VALUE_CIPHER_IV, aad,
                                      _aad_len, body, body, ZAVEL_VALUE_CIPHER_TAG, body + padded) != 0) {
            CRYPTO_ERROR("Encoding Error");
            // The body may still hold the plain value here.
            mbedtls_platform_zeroize(block, total);
            ovra_os_free(block);
            return -1;
        }
        *out = block;
        *out_length = total;
        return 0;
    });
}

int zavel_lwm2m_utils_decrypt_value(const uint8_t *value, uint32_t length, uint8_t **out,
                                    uint32_t *out_length, int key_id) {
    if (int r = _check(key_id, value, length, out, out_length)) return r;
    // Only what the encipher gives can be sound: whole blocks between IV and tag.
    if (length < ZAVEL_VALUE_CIPHER_MIN ||
        (length - ZAVEL_VALUE_CIPHER_IV - ZAVEL_VALUE_CIPHER_TAG) % _block != 0) {
        CRYPTO_ERROR("Decoding Error");
        return -1;
    }
    return _with_gcm(key_id, [&](mbedtls_gcm_context &ctx, const uint8_t *aad) {
        // Cannot wrap, as the minimum of 42 was checked before; the smallest result is 16.
        uint32_t body_len = length - ZAVEL_VALUE_CIPHER_IV - ZAVEL_VALUE_CIPHER_TAG;
        auto *plain = static_cast<uint8_t *>(ovra_os_malloc(body_len));
        if (plain == nullptr) {
            CRYPTO_ERROR("decodedAESValue Error");
            return -1;
        }
        int r = -1;
        const uint8_t *body = value + ZAVEL_VALUE_CIPHER_IV;
        if (mbedtls_gcm_auth_decrypt(&ctx, body_len, value, ZAVEL_VALUE_CIPHER_IV, aad, _aad_len,
                                     body + body_len, ZAVEL_VALUE_CIPHER_TAG, body, plain) != 0) {
            CRYPTO_ERROR("Decoding Error");
        } else {
            // Looked at only once the tag has matched. With 32 bytes ending in 12, the last 12
            // bytes must all be 12, and n becomes 20.
            uint8_t pad = plain[body_len - 1];
            // An empty value is never enciphered: a whole block of padding is no value.
            bool sound = pad >= 1 && pad <= _block && pad < body_len;
            for (uint32_t i = 1; sound && i <= pad; i++) sound = plain[body_len - i] == pad;
            uint32_t n = sound ? body_len - pad : 0;
            auto *clear = sound ? static_cast<uint8_t *>(ovra_os_malloc(n)) : nullptr;
            // Tested first, because clear is null for bad padding too.
            if (!sound) {
                CRYPTO_ERROR("Decoding Error");
            } else if (clear == nullptr) {
                CRYPTO_ERROR("output Error");
            } else {
                memcpy(clear, plain, n);
                *out = clear;
                *out_length = n;
                r = 0;
            }
        }
        mbedtls_platform_zeroize(plain, body_len);
        ovra_os_free(plain);
        return r;
    });
}

int zavel_lwm2m_utils_value_encipher(const uint8_t *in, size_t length, uint8_t **out, size_t *out_length) {
    // Checked before the cast, which would otherwise cut a longer length down to its low 32 bits.
    if (out_length == nullptr || length > UINT32_MAX) return -2;
    uint32_t n = 0;
    int r = zavel_lwm2m_utils_encrypt_value(in, static_cast<uint32_t>(length), out, &n, 0);
    if (r == 0) *out_length = n;
    return r;
}

int zavel_lwm2m_utils_value_decipher(const uint8_t *in, size_t length, uint8_t **out, size_t *out_length) {
    if (out_length == nullptr || length > UINT32_MAX) return -2;
    uint32_t n = 0;
    int r = zavel_lwm2m_utils_decrypt_value(in, static_cast<uint32_t>(length), out, &n, 0);
    if (r == 0) *out_length = n;
    return r;
}

void zavel_lwm2m_utils_crypto_forget_keys(void) {
    // Waits for a _setup that is reading settings; a call already past it finishes with its own
    // copy of the old key.
    std::lock_guard g(_m.lock);
    mbedtls_platform_zeroize(_m.key, sizeof _m.key);
    mbedtls_platform_zeroize(_m.aad, sizeof _m.aad);
    _m.have_key[0] = _m.have_key[1] = false;
    _m.have_aad = false;
}
