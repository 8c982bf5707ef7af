#include "lwm2m/agent/sms/secured_sms.h"

#include <mbedtls/gcm.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "fota/agent/fota_events.h"
#include "fota/sms/sms_fota.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/sms/sms_body.h"
#include "lwm2m/agent/sms/sms_key.h"
#include "lwm2m/agent/sms/sms_manager_b01.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/agent/sms/sms_replay.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "net/sim/sim_remote.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *kPrefix = "ZVL:";
constexpr size_t kPrefixLen = 4, kHeaderLen = 4, kIvLen = 12, kTagLen = 16;
constexpr size_t kDecodedLen = SMS_SECURED_BODY + kTagLen;
constexpr size_t kImeiLen = 15;
constexpr const char *kHeaders[] = {"F01,", "FA1,", "D01,", "B01,"};
constexpr const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character of the alphabet, -1 for the others.
constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (int k = 0; k < 64; k++) v[uint8_t(kAlphabet[k])] = int8_t(k);
    return v;
}();

#define PLAIN_LOG(level, ...) ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, (level), __VA_ARGS__)

struct SecuredState {
    std::mutex lock;  // the command work, one SMS at a time
    int f01_result = 0;
    OVRA_SMS_HANDLE sms = nullptr;
};

SecuredState &state() {
    static SecuredState s;
    return s;
}

void wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

// The first line of an item ("" when it cannot be read).
std::string info_text(OVRA_INFO_HANDLE h, uint32_t item) {
    char *text = nullptr;
    std::string out;
    if (h && ovra_info_get(h, item, &text) == 1 && text) out = text;
    return out.substr(0, out.find_first_of("\r\n"));
}

// IV and additional data of one message.
bool message_params(const char *imei, const char *header, uint8_t (&iv)[kIvLen],
                    uint8_t (&aad)[kPrefixLen + kHeaderLen]) {
    if (sms_iv_from_imei(imei, iv) != 1) return false;
    memcpy(aad, kPrefix, kPrefixLen);
    memcpy(aad + kPrefixLen, header, kHeaderLen);
    return true;
}

// The body enciphered on ctx, its tag appended, as 152 Base64 characters and
// a NUL in out.
bool seal(mbedtls_gcm_context &ctx, const uint8_t (&iv)[kIvLen],
          const uint8_t (&aad)[kPrefixLen + kHeaderLen], const char *body, char *out) {
    uint8_t sealed[kDecodedLen];
    if (mbedtls_gcm_crypt_and_tag(&ctx, MBEDTLS_GCM_ENCRYPT, SMS_SECURED_BODY, iv, kIvLen, aad, sizeof aad,
                                  reinterpret_cast<const uint8_t *>(body), sealed, kTagLen,
                                  sealed + SMS_SECURED_BODY) != 0) {
        PLAIN_LOG(TL_ERROR, "DECODE AES-GCM Error");
        return false;
    }
    char text[SMS_SECURED_ENCIPHERED + 4];
    if (zavel_lwm2m_main_base64_encode(text, sizeof text, sealed, sizeof sealed) != SMS_SECURED_ENCIPHERED) {
        PLAIN_LOG(TL_ERROR, "Bad encodedLength");
        return false;
    }
    memcpy(out, text, SMS_SECURED_ENCIPHERED);
    out[SMS_SECURED_ENCIPHERED] = '\0';
    return true;
}

// The length rule of F01 and FA1; name is "F01" or "FA1".
bool length_rule_ok(const char *body, int fields, std::string_view *out, const char *name) {
    switch (sms_body_split(body, fields, out)) {
        case SmsBodyCheck::ok:
            return true;
        case SmsBodyCheck::too_long:
            PLAIN_LOG(TL_ERROR, "Len SMS > LEN_SMS_COMPLEX_DECRYPTED: NOT %s Format Message", name);
            break;
        case SmsBodyCheck::no_padding:
            PLAIN_LOG(TL_ERROR, "NOT %s Format Message", name);
            break;
        case SmsBodyCheck::bad_length:
            PLAIN_LOG(TL_ERROR, "NOT %s Format Message: len Error", name);
            break;
        case SmsBodyCheck::bad_padding:
            PLAIN_LOG(TL_ERROR, "NOT %s Format Message: padding Error", name);
            break;
    }
    return false;
}

int run_f01(const char *imei, const char *version, const char *body, int count) {
    std::string_view f[3];
    if (count != 2) {
        PLAIN_LOG(TL_ERROR, "NOT F01 Format Message");
        return 0;
    }
    sms_body_split(body, 2, f);
    if (f[0].size() != kImeiLen) {
        PLAIN_LOG(TL_ERROR, "F01 Message: wrong IMEI len");
        return 0;
    }
    if (f[0] != imei) {
        PLAIN_LOG(TL_ERROR, "F01 Message not managed: IMEI not matched");
        return 0;
    }
    if (f[1] == version) {
        PLAIN_LOG(TL_ERROR, "F01 Message not managed: SWTargetVersion NOT DIFFERENT");
        return 0;
    }
    return length_rule_ok(body, 2, f, "F01") ? 1 : 0;
}

int run_fa1(const char *version, const char *body, int count) {
    std::string_view f[6];
    if (count != 5) {
        PLAIN_LOG(TL_ERROR, "NOT FA1 Format Message");
        return 0;
    }
    sms_body_split(body, 5, f);
    if (f[4] == version) {
        PLAIN_LOG(TL_ERROR, "FA1 message not managed: target sw_version equal to current sw_version");
        return 0;
    }
    if (!length_rule_ok(body, 5, f, "FA1")) return 0;
    PLAIN_LOG(TL_WARNING, "Removed FOTA_LWM2M synch files during FA1 message management");
    zavel_lwm2m_utils_fota_remove_sync_files(2);
    sms_fota_params params{};
    for (int k = 0; k < 6; k++)
        snprintf(params.slot[k], SMS_FOTA_TEXT, "%.*s", int(f[k].size()), f[k].data());
    // Busy before the download starts: an update that ends at once clears it.
    sms_fota_in_progress_set(1);
    int rc = sms_fota_start(params);
    wipe(&params, sizeof params);
    if (rc != 1) {
        sms_fota_in_progress_set(0);
        PLAIN_LOG(TL_ERROR, "Start Fota Error");
        return 0;
    }
    if (fota_urc_event_send(11, nullptr, 0) != 1) PLAIN_LOG(TL_WARNING, "Failed sending FOTA URC");
    return 1;
}

int run_command(const char *imei, const char *version, const char *header, char *body) {
    int count = sms_body_separators(body);
    if (strcmp(header, "F01,") == 0) return run_f01(imei, version, body, count);
    if (strcmp(header, "FA1,") == 0) return run_fa1(version, body, count);
    if (strcmp(header, "D01,") == 0) {
        if (sim_remote_mgmSmsD01(uint8_t(count), body) == 1) return 1;
        PLAIN_LOG(TL_ERROR, "D01 Management Error");
        return 0;
    }
    if (strcmp(header, "B01,") == 0) {
        if (zavel_lwm2m_utils_sms_manager_parse(uint8_t(count), body, header) == 0) return 1;
        PLAIN_LOG(TL_ERROR, "LWM2M Management Error");
        return 0;
    }
    PLAIN_LOG(TL_ERROR, "NOT F01/FA1/D01 Message");
    return 0;
}

// 1 on, 0 off; a failed query counts as on.
int security_on() {
    SecuredState &s = state();
    if (!s.sms && ovra_sms_init(
                      &s.sms, [](OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}, nullptr) != 1)
        s.sms = nullptr;
    uint8_t enabled = 1;
    if (!s.sms || ovra_sms_sec_get(s.sms, &enabled) != 1) return 1;
    return enabled;
}

bool d01_allowed() {
    if (file_size_get("vs_flag") != 0) {
        ZAVEL_LOG(TL_ERROR, "Incoming SMS type not managed: check module type");
        return false;
    }
    uint8_t empty = 0;
    if (isRowConfig(&empty) != 1 || !empty) {
        ZAVEL_LOG(TL_ERROR, "Incoming SMS type not managed: check module config");
        return false;
    }
    return true;
}

}  // namespace

int sms_iv_from_imei(const char *imei, uint8_t iv[12]) {
    if (!imei || !iv || strlen(imei) != kImeiLen || strspn(imei, "0123456789") != kImeiLen) return 0;
    char text[2 * kIvLen + 1];
    snprintf(text, sizeof text, "%s%.9s", imei, imei);
    return zavel_lwm2m_utils_generic_hex_to_bytes(iv, text, 2 * kIvLen) ? 1 : 0;
}

int zavel_lwm2m_main_base64_decode(uint8_t *out, size_t out_size, const char *text, size_t length) {
    if (!text || !out) return -1;
    memset(out, 0, out_size);
    uint32_t group = 0;
    int have = 0;
    size_t written = 0;
    for (size_t k = 0; k < length; k++) {
        int8_t value = kValues[uint8_t(text[k])];
        if (value < 0) continue;
        group = group << 6 | uint32_t(value);
        if (++have < 4) continue;
        if (written + 3 > out_size) return -1;
        out[written++] = uint8_t(group >> 16);
        out[written++] = uint8_t(group >> 8);
        out[written++] = uint8_t(group);
        group = 0;
        have = 0;
    }
    size_t tail = have == 3 ? 2 : have == 2 ? 1 : 0;
    if (written + tail > out_size) return -1;
    if (have == 3) {
        out[written++] = uint8_t(group >> 10);
        out[written++] = uint8_t(group >> 2);
    } else if (have == 2) {
        out[written++] = uint8_t(group >> 4);
    }
    return int(written);
}

int smsEncrypt(const char *imei, const char *body, const char *header, char *out) {
    if (!imei || !body || !header || !out) {
        PLAIN_LOG(TL_ERROR, "smsEncrypt Wrong parameters");
        return 0;
    }
    uint8_t iv[kIvLen], aad[kPrefixLen + kHeaderLen];
    return sms_key_use("smsEncrypt",
                       [&](mbedtls_gcm_context &ctx) {
                           return message_params(imei, header, iv, aad) && seal(ctx, iv, aad, body, out);
                       })
               ? 1
               : 0;
}

int smsDecrypt(const char *imei, const char *version, const char *enciphered, const char *header) {
    if (!imei || !version || !enciphered || !header) {
        PLAIN_LOG(TL_ERROR, "smsDecrypt Wrong parameters");
        return 0;
    }
    if (strnlen(enciphered, SMS_SECURED_ENCIPHERED + 1) != SMS_SECURED_ENCIPHERED) return 0;
    uint8_t sealed[kDecodedLen + 3];
    if (zavel_lwm2m_main_base64_decode(sealed, sizeof sealed, enciphered, SMS_SECURED_ENCIPHERED) !=
        int(kDecodedLen)) {
        PLAIN_LOG(TL_ERROR, "decodedLength != LEN_DEC_OUT");
        return 0;
    }
    uint8_t iv[kIvLen], aad[kPrefixLen + kHeaderLen];
    char body[SMS_SECURED_BODY + 1] = {};
    // Only the canonical Base64 of the bytes is accepted: enciphered again
    // under the same key.
    char again[SMS_SECURED_ENCIPHERED + 1];
    bool opened = false, sealed_again = false;
    bool ok = sms_key_use("smsDecrypt", [&](mbedtls_gcm_context &ctx) {
        if (!message_params(imei, header, iv, aad)) return false;
        opened = mbedtls_gcm_auth_decrypt(&ctx, SMS_SECURED_BODY, iv, kIvLen, aad, sizeof aad,
                                          sealed + SMS_SECURED_BODY, kTagLen, sealed,
                                          reinterpret_cast<uint8_t *>(body)) == 0;
        sealed_again = opened && seal(ctx, iv, aad, body, again);
        return true;
    });
    if (ok && !opened) {
        PLAIN_LOG(TL_ERROR, "SMS DECODE Error");
        ok = false;
    } else if (ok && !sealed_again) {
        PLAIN_LOG(TL_ERROR, "SMS Encryption for Check Integrity Fail");
        ok = false;
    } else if (ok && memcmp(again, enciphered, SMS_SECURED_ENCIPHERED) != 0) {
        PLAIN_LOG(TL_ERROR, "SMS Check Integrity Fail");
        ok = false;
    }
    int result = ok && sms_replay_record(sealed + SMS_SECURED_BODY) == 1
                     ? run_command(imei, version, header, body)
                     : 0;
    wipe(body, sizeof body);
    return result;
}

namespace {
bool is_secured(const char *text, const char *header) {
    if (!text || !header || strnlen(text, SMS_SECURED_LENGTH + 1) != SMS_SECURED_LENGTH) return false;
    bool known = false;
    for (const char *h : kHeaders) known = known || strcmp(header, h) == 0;
    return known && strncmp(text, kPrefix, kPrefixLen) == 0 &&
           strncmp(text + kPrefixLen, header, kHeaderLen) == 0;
}
}  // namespace

int zavel_lwm2m_secured_sms_check_from(const char *text, const char *header, const char *sender) {
    if (!is_secured(text, header)) return 0;
    // Once the maker's agent knows its servers' numbers, only they command.
    uint8_t slot = 0;
    if (zavel_lwm2m_sms_push_agent_slot(0, &slot) == 1 &&
        zavel_lwm2m_sms_push_has_sender(slot, sender) == 0) {
        ZAVEL_LOG(TL_WARNING, "Secured SMS ignored: the sender is not a server of the agent");
        std::lock_guard lk(state().lock);
        if (strcmp(header, "F01,") == 0) state().f01_result = 0;
        return 1;
    }
    return zavel_lwm2m_resource_access_check_key_string(text, header);
}

int zavel_lwm2m_resource_access_check_key_string(const char *text, const char *header) {
    if (!is_secured(text, header)) return 0;
    if (!security_on()) {
        ZAVEL_LOG(TL_WARNING, "SECURE SMS DISABLED");
        return 1;
    }
    SecuredState &s = state();
    std::lock_guard lk(s.lock);
    if (sms_fota_in_progress_get()) {
        s.f01_result = 0;
        ZAVEL_LOG(TL_WARNING, "Secured SMS ignored: SMS firmware download busy");
        return 1;
    }
    bool f01 = strcmp(header, "F01,") == 0;
    if (strcmp(header, "D01,") == 0 && !d01_allowed()) return 1;
    // One handle for both: each new one costs a round trip to the modem.
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) h = nullptr;
    std::string imei = info_text(h, OVRA_INFO_GET_IMEI), version = info_text(h, OVRA_INFO_GET_SW_VERSION);
    if (h) ovra_info_deinit(h);
    int rc = smsDecrypt(imei.c_str(), version.c_str(), text + kPrefixLen + kHeaderLen, header);
    if (f01) s.f01_result = rc;
    if (rc == 1) ZAVEL_LOG(TL_WARNING, "Secured SMS handled: %s", header);
    return 1;
}

int zavel_lwm2m_secured_sms_f01_result(void) {
    std::lock_guard lk(state().lock);
    return state().f01_result;
}
