#include "lwm2m/agent/sms/sms_key.h"

#include <string.h>

#include <string>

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

bool provisioned_key_selected() {
    OVRA_INFO_HANDLE h = nullptr;
    char *text = nullptr;
    bool selected = false;
    if (ovra_info_init(&h) != 1) return false;
    if (ovra_info_get(h, OVRA_INFO_GET_TID_AND_TYPE, &text) == 1 && text)
        selected = strlen(text) > kKeyTypeAt && text[kKeyTypeAt] == '1';
    ovra_info_deinit(h);
    return selected;
}

}  // namespace

bool sms_key_choose(uint8_t *key, const char *who) {
    if (provisioned_key_selected()) {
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
