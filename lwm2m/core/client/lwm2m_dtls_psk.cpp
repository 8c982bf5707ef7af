#include "lwm2m/core/client/lwm2m_dtls_psk.h"

#include <string.h>

#include <string>

#include "lwm2m/core/agent_services.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "platform/random/random_bytes.h"
#include "security/secure_store/secure_setting.h"

namespace {

constexpr size_t kIdentityDigits = 32;
constexpr size_t kDigestSize = 32;

void wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

bool read_imei(std::string &out) {
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) return false;
    char *text = nullptr;
    bool ok = ovra_info_get(h, OVRA_INFO_GET_IMEI, &text) == 1 && text != nullptr && text[0] != '\0';
    if (ok) out = text;
    ovra_info_deinit(h);
    return ok;
}

// The device secret, seeded on a fresh module (a concurrent seed wins: the
// record is read again).
bool read_secret(uint8_t secret[LWM2M_PSK_SECRET_SIZE]) {
    size_t n = 0;
    int r = secure_setting_read(LWM2M_PSK_SECRET_RECORD, secret, LWM2M_PSK_SECRET_SIZE, &n);
    if (r == 0) {
        uint8_t seed[LWM2M_PSK_SECRET_SIZE];
        if (platform_random_bytes(seed, sizeof seed) != 1) return false;
        secure_setting_write(LWM2M_PSK_SECRET_RECORD, seed, sizeof seed, true);
        wipe(seed, sizeof seed);
        r = secure_setting_read(LWM2M_PSK_SECRET_RECORD, secret, LWM2M_PSK_SECRET_SIZE, &n);
    }
    return r == 1 && n == LWM2M_PSK_SECRET_SIZE;
}

// HMAC(secret, label IMEI) as the first digits hexadecimal digits.
char *derive(const char *label, size_t digits) {
    std::string message;
    uint8_t secret[LWM2M_PSK_SECRET_SIZE];
    if (!read_imei(message) || !read_secret(secret)) return nullptr;
    message.insert(0, label);
    uint8_t mac[kDigestSize];
    bool ok = ovra_crypto_hmac(OVRA_CRYPTO_MD_SHA256, reinterpret_cast<const uint8_t *>(message.data()),
                               uint32_t(message.size()), secret, sizeof secret, mac) != nullptr;
    wipe(secret, sizeof secret);
    char hex[2 * kDigestSize + 1];
    auto *out = ok ? static_cast<char *>(ovra_os_malloc(digits + 1)) : nullptr;
    if (out != nullptr) {
        lwm2m_bytes_to_hex(hex, mac, kDigestSize);
        memcpy(out, hex, digits);
        out[digits] = '\0';
    }
    wipe(mac, sizeof mac);
    wipe(hex, sizeof hex);
    return out;
}

}  // namespace

char *DTLSPSK_F1(void) {
    return derive("psk-identity:", kIdentityDigits);
}

char *DTLSPSK_F2(void) {
    return derive("psk-key:", 2 * kDigestSize);
}

int Lwm2mCore_ProvisionPskSecret(const uint8_t *secret, size_t length) {
    if (secret == nullptr || length != LWM2M_PSK_SECRET_SIZE) return -1;
    uint8_t old[LWM2M_PSK_SECRET_SIZE];
    size_t n = 0;
    int r = secure_setting_read(LWM2M_PSK_SECRET_RECORD, old, sizeof old, &n);
    wipe(old, sizeof old);
    if (r < 0) return -1;
    return secure_setting_write(LWM2M_PSK_SECRET_RECORD, secret, length, r == 0);
}
