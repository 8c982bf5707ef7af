#include "lwm2m/agent/config/secret_seal.h"

#include <string.h>

#include <string>

#include "ovra/ovra_crypto.h"

namespace {

constexpr size_t magic_len = 4, iv_len = 16, mac_len = 16, block = 16;

// The device-bound AES context of the label, NULL on failure.
OVRA_CRYPTO_HANDLE device_aes(const char *label) {
    std::string blob = std::string(OVRA_CRYPTO_DEVICE_KEY_MAGIC) + label;
    OVRA_CRYPTO_HANDLE h = nullptr;
    if (ovra_crypto_aes_init(&h) != 1) return nullptr;
    if (ovra_crypto_aes_keyblob_import(h, reinterpret_cast<const uint8_t *>(blob.data()),
                                       static_cast<uint32_t>(blob.size())) != 1) {
        ovra_crypto_aes_free(h);
        return nullptr;
    }
    return h;
}

bool mac(const char *label, const uint8_t *data, size_t len, uint8_t out[mac_len]) {
    return ovra_crypto_cmac(OVRA_CRYPTO_CMAC_DEVICE_AES, data, static_cast<uint32_t>(len),
                            reinterpret_cast<const uint8_t *>(label), static_cast<uint32_t>(strlen(label)),
                            out) != nullptr;
}

bool random_bytes(uint8_t *out, size_t len) {
    while (len > 0) {
        uint32_t got = ovra_crypto_prng_get_data(out, static_cast<uint32_t>(len));
        if (got == 0) return false;
        out += got;
        len -= got;
    }
    return true;
}

bool label_ok(const char *label) {
    return label != nullptr && label[0] != '\0' && strlen(label) <= 32;
}

}  // namespace

int lwm2m_secret_seal(const char *label, const uint8_t *plain, size_t len, zavel_lwm2m_generic_data *out) {
    if (!label_ok(label) || out == nullptr || (plain == nullptr && len > 0) || len > LWM2M_SEAL_MAX_PLAIN)
        return -1;
    size_t padded = (len / block + 1) * block;
    uint8_t buf[magic_len + iv_len + LWM2M_SEAL_MAX_PLAIN + block + mac_len];
    uint8_t work[LWM2M_SEAL_MAX_PLAIN + block];
    memcpy(buf, LWM2M_SEAL_MAGIC, magic_len);
    if (!random_bytes(buf + magic_len, iv_len)) return -1;
    if (len > 0) memcpy(work, plain, len);
    memset(work + len, static_cast<int>(padded - len), padded - len);
    OVRA_CRYPTO_HANDLE h = device_aes(label);
    uint8_t iv[iv_len];
    memcpy(iv, buf + magic_len, iv_len);
    bool ok =
        h != nullptr && ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_ENCRYPT, work, buf + magic_len + iv_len,
                                                   static_cast<uint32_t>(padded), iv) == 1;
    if (h != nullptr) ovra_crypto_aes_free(h);
    memset(work, 0, sizeof work);
    size_t body = magic_len + iv_len + padded;
    ok = ok && mac(label, buf, body, buf + body);
    int rc = ok ? zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, out, buf, body + mac_len, 0) : -1;
    return rc == 0 ? 0 : -1;
}

int lwm2m_secret_open(const char *label, const uint8_t *sealed, size_t len, zavel_lwm2m_generic_data *out) {
    if (!label_ok(label) || out == nullptr || (sealed == nullptr && len > 0)) return -1;
    if (len < magic_len || memcmp(sealed, LWM2M_SEAL_MAGIC, magic_len) != 0) return 1;
    if (len < magic_len + iv_len + block + mac_len || (len - magic_len - iv_len - mac_len) % block != 0 ||
        len > magic_len + iv_len + LWM2M_SEAL_MAX_PLAIN + block + mac_len)
        return -1;
    size_t body = len - mac_len;
    uint8_t expect[mac_len];
    if (!mac(label, sealed, body, expect)) return -1;
    uint8_t diff = 0;
    for (size_t i = 0; i < mac_len; i++) diff |= static_cast<uint8_t>(expect[i] ^ sealed[body + i]);
    if (diff != 0) return -1;
    size_t padded = body - magic_len - iv_len;
    uint8_t work[LWM2M_SEAL_MAX_PLAIN + block];
    uint8_t iv[iv_len];
    memcpy(iv, sealed + magic_len, iv_len);
    OVRA_CRYPTO_HANDLE h = device_aes(label);
    bool ok = h != nullptr && ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_DECRYPT, sealed + magic_len + iv_len,
                                                         work, static_cast<uint32_t>(padded), iv) == 1;
    if (h != nullptr) ovra_crypto_aes_free(h);
    uint8_t pad = ok ? work[padded - 1] : 0;
    ok = ok && pad >= 1 && pad <= block;
    for (size_t i = 0; ok && i < pad; i++) ok = work[padded - 1 - i] == pad;
    int rc = ok ? zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, out, work, padded - pad, 0) : -1;
    memset(work, 0, sizeof work);
    return rc == 0 ? 0 : -1;
}
