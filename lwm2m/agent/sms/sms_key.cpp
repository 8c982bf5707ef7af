#include "lwm2m/agent/sms/sms_key.h"

#include <string.h>

#include <mutex>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/secure_store/oe_credentials_manager.h"

namespace {

constexpr size_t kKeyTypeAt = 33;  // of the module identification text
constexpr size_t kSmsKeyAt = 2 * (OE_LWM2M_VALUE + 1);

void wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

struct KeptKey {
    std::mutex lock;
    OVRA_INFO_HANDLE info = nullptr;  // kept: a new handle costs a modem round trip
    bool valid = false;
    bool provisioned = false;  // which of the two keys it is
    OE_PERSO_STAMP stamp{};
    mbedtls_gcm_context gcm;  // set to the key while valid

    KeptKey() { mbedtls_gcm_init(&gcm); }
    void drop() {
        mbedtls_gcm_free(&gcm);  // wipes the key schedule
        mbedtls_gcm_init(&gcm);
        valid = false;
    }
};

KeptKey &kept() {
    static KeptKey *k = new KeptKey;  // lives as long as the process
    return *k;
}

// Which key the module identification selects: the provisioned one only on
// a "1" read.
bool provisioned_key_selected(KeptKey &k) {
    char *text = nullptr;
    if (!k.info && ovra_info_init(&k.info) != 1) k.info = nullptr;
    return k.info && ovra_info_get(k.info, OVRA_INFO_GET_TID_AND_TYPE, &text) == 1 && text &&
           strlen(text) > kKeyTypeAt && text[kKeyTypeAt] == '1';
}

bool read_key(bool provisioned, uint8_t *key, const char *who) {
    if (provisioned) {
        char record[3 * (OE_LWM2M_VALUE + 1)] = {};
        bool ok = oe_lwm2m_bs_credentials_read(record) == 1 &&
                  strlen(record + kSmsKeyAt) == 2 * SMS_KEY_LENGTH &&
                  zavel_lwm2m_utils_generic_hex_to_bytes(key, record + kSmsKeyAt, 2 * SMS_KEY_LENGTH);
        wipe(record, sizeof record);
        if (!ok)
            ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, "%s: oe_perso_zvl_lwm2m_keys FAILED",
                            who);
        return ok;
    }
    uint8_t *fallback = sms_default_key_get();
    if (!fallback) {
        ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, "%s: no SMS key", who);
        return false;
    }
    memcpy(key, fallback, SMS_KEY_LENGTH);
    wipe(fallback, SMS_KEY_LENGTH);
    ovra_os_free(fallback);
    return true;
}

// The context set to the selected key, read again unless the kept one is
// still the key the personalisation holds.
bool ready(KeptKey &k, const char *who) {
    bool provisioned = provisioned_key_selected(k);
    // Taken before the read: a change while it reads makes the next differ.
    OE_PERSO_STAMP now{};
    bool stamped = oe_perso_data_stamp(&now) == 1;
    if (k.valid && stamped && provisioned == k.provisioned && memcmp(&now, &k.stamp, sizeof now) == 0)
        return true;
    k.drop();
    uint8_t key[SMS_KEY_LENGTH];
    if (!read_key(provisioned, key, who)) return false;
    int rc = mbedtls_gcm_setkey(&k.gcm, MBEDTLS_CIPHER_ID_AES, key, SMS_KEY_LENGTH * 8);
    wipe(key, sizeof key);
    if (rc != 0) {
        ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, "%s: setkey FAILED", who);
        k.drop();
        return false;
    }
    // Without a stamp it serves this message only.
    k.valid = stamped;
    k.provisioned = provisioned;
    k.stamp = now;
    return true;
}

}  // namespace

bool sms_key_use_raw(const char *who, bool (*use)(mbedtls_gcm_context &ctx, void *arg), void *arg) {
    KeptKey &k = kept();
    std::lock_guard lk(k.lock);
    if (!ready(k, who)) return false;
    bool ok = use(k.gcm, arg);
    if (!k.valid) k.drop();
    return ok;
}
