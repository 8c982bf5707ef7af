#include "lwm2m/agent/startup/psk_info.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/config/file_digest.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/startup/psk_settings.h"
#include "lwm2m/agent/util/agent_lookups.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_dtls_psk.h"
#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr size_t kPublished = 65;
constexpr size_t kOperatorField = 33;
constexpr int kLegacyPairs = 3;
constexpr size_t kUrnSize = 51;  // 50 characters at most

std::mutex g_published_lock;
char g_current_psk[kPublished];
char g_server_value[kPublished];

void wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile char *>(p);
    while (n--) *b++ = 0;
}

void copy_text(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text ? text : "");
}

void publish(char *store, const char *text) {
    std::lock_guard lk(g_published_lock);
    wipe(store, kPublished);
    copy_text(store, kPublished, text);
}

void read_published(const char *store, char *buffer) {
    if (buffer == nullptr) return;
    memset(buffer, 0, kPublished);
    std::lock_guard lk(g_published_lock);
    memcpy(buffer, store, kPublished);
    buffer[kPublished - 1] = '\0';
}

// A setting into out; empty when the store cannot give it.
void setting(int id, char *out, size_t size) {
    if (zavel_psk_setting_read(id, out, size) != 0) out[0] = '\0';
}

// A text replaced by its SHA-256 as 64 hexadecimal digits.
void digest_in_place(char *text, size_t size) {
    char hex[65];
    if (zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>(text), strlen(text), hex) == 0)
        copy_text(text, size, hex);
    wipe(hex, sizeof hex);
}

// A heap text of the core's derivations into out; false when it gave none.
bool take_derived(char *derived, char *out, size_t size) {
    if (derived == nullptr) return false;
    copy_text(out, size, derived);
    wipe(derived, strlen(derived));
    ovra_os_free(derived);
    return true;
}

struct PskRequest {
    StaticClient *client;
    const zavel_lwm2m_customization *custom;
    const char *default_identity;
    int agent;
    int mode;
    char *key;
    char *identity;
    bool key_is_injected = false;
};

// The injected pair: 1 taken, 0 none, -1 a bad length (the Part's outputs
// as far as they were copied).
int take_injected(PskRequest &q) {
    zavel_lwm2m_generic_data id{}, psk{};
    if (zavel_lwm2m_utils_injected_sec_keys(q.agent, &id, &psk, 0) != 0)
        ZAVEL_LOG(3, "zavel_lwm2m_utils_injected_sec_keys failed");
    int taken = 0;
    if (id.size > 0 && psk.size > 0) {
        taken = 1;
        if (id.size >= ZAVEL_PSK_IDENTITY_SIZE) {
            ZAVEL_LOG(2, "Customization %d: identity injected bad len", q.mode);
            taken = -1;
        } else {
            memcpy(q.identity, id.bytes, id.size);
            if (psk.size >= ZAVEL_PSK_KEY_SIZE) {
                ZAVEL_LOG(2, "Customization %d: psk injected bad len", q.mode);
                taken = -1;
            } else {
                memcpy(q.key, psk.bytes, psk.size);
            }
        }
    }
    if (psk.bytes != nullptr) wipe(psk.bytes, psk.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &id);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &psk);
    return taken;
}

// Mode 0: the factory row's key (the bootstrap data's stored key), the
// carrier key or a built key, and the published values.
void mode_vzw(PskRequest &q, bool injected) {
    const zavel_lwm2m_customization *c = q.custom;
    char row_key[ZAVEL_PSK_KEY_SIZE] = "";
    bool marked =
        Lwm2mCore_ReadBootstrapPsk(row_key, sizeof row_key, q.client->client->core->working_folder) == 0 &&
        row_key[0] != '\0';
    char imei[33] = "";
    zavel_lwm2m_utils_get_imei(imei, sizeof imei);
    if (injected) {
        if (c->use_factory_bs && marked) {
            copy_text(q.key, ZAVEL_PSK_KEY_SIZE, row_key);
            q.key_is_injected = false;
        }
        if (!(marked && !c->use_factory_bs)) publish(g_current_psk, q.key);
    } else {
        if (!c->use_factory_bs) {
            char msisdn[26] = "";
            zavel_lwm2m_utils_get_msisdn(msisdn, sizeof msisdn, 0);
            std::string urn = std::string("urn:imei-msisdn:") + imei + "-" + msisdn;
            copy_text(q.identity, kUrnSize, urn.c_str());
            setting(ZAVEL_PSK_CARRIER_KEY, q.key, ZAVEL_PSK_KEY_SIZE);
        } else {
            copy_text(q.identity, ZAVEL_PSK_IDENTITY_SIZE, q.default_identity);
            if (marked) {
                copy_text(q.key, ZAVEL_PSK_KEY_SIZE, row_key);
                publish(g_current_psk, q.key);
            } else {
                char prefix[8];
                setting(ZAVEL_PSK_DERIVE_PREFIX, prefix, sizeof prefix);
                snprintf(q.key, ZAVEL_PSK_KEY_SIZE, "%s%s%s", prefix, imei, c->boot_short_server_id);
            }
        }
        if (!marked) {
            digest_in_place(q.key, ZAVEL_PSK_KEY_SIZE);
            publish(g_current_psk, q.key);
        }
    }
    wipe(row_key, sizeof row_key);
    char suffix[8], server[ZAVEL_PSK_KEY_SIZE];
    setting(ZAVEL_PSK_DERIVE_SUFFIX, suffix, sizeof suffix);
    snprintf(server, sizeof server, "%s%s", imei, suffix);
    digest_in_place(server, sizeof server);
    publish(g_server_value, server);
    wipe(server, sizeof server);
    zavel_lwm2m_utils_set_shared_text(imei);
}

// Mode 1 without injected values.
void mode_att(PskRequest &q) {
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(q.agent);
    if (carrier == nullptr || carrier[0] == '\0') {
        ZAVEL_LOG(2, "zavel_get_psk_info: ATT bad pOperator");
        return;
    }
    char path[80];
    snprintf(path, sizeof path, "%s/%s/%s", "lwm2m", carrier, "att_old_cfg");
    struct efs_stat st {};
    if (efs_stat(path, &st) != 0) {
        if (zavel_lwm2m_utils_get_imei(q.identity, ZAVEL_PSK_IDENTITY_SIZE) != 0) {
            q.identity[0] = '\0';
            ZAVEL_LOG(2, "zavel_get_psk_info: get_imei FAILED");
        }
        if (!take_derived(DTLSPSK_F2(), q.key, ZAVEL_PSK_KEY_SIZE)) {
            ZAVEL_LOG(2, "zavel_get_psk_info: DTLSPSK_F2 FAILED");
            setting(ZAVEL_PSK_PLACEHOLDER_KEY, q.key, ZAVEL_PSK_KEY_SIZE);
        }
        return;
    }
    char model[64] = "", name[40];
    zavel_lwm2m_utils_get_model(model, sizeof model);
    for (int k = 0; k < kLegacyPairs; k++) {
        setting(ZAVEL_PSK_LEGACY_MODEL_1 + k, name, sizeof name);
        if (name[0] != '\0' && strcmp(name, model) == 0) {
            setting(ZAVEL_PSK_LEGACY_IDENTITY_1 + k, q.identity, ZAVEL_PSK_IDENTITY_SIZE);
            setting(ZAVEL_PSK_LEGACY_KEY_1 + k, q.key, ZAVEL_PSK_KEY_SIZE);
            return;
        }
    }
    copy_text(q.identity, ZAVEL_PSK_IDENTITY_SIZE,
              q.custom->identity[0] ? q.custom->identity : q.default_identity);
    if (zavel_lwm2m_utils_get_imsi(q.key, ZAVEL_PSK_KEY_SIZE) != 0 || q.key[0] == '\0')
        copy_text(q.key, ZAVEL_PSK_KEY_SIZE, q.custom->secret);
}

// Mode 3 without injected values: the range shown, the operator
// credentials when the module has them, else the core's derivations.
void mode_maker(PskRequest &q) {
    if (StaticClient_SetHideObjRange(q.client, 0) != 0) ZAVEL_LOG(3, "Setting hide obj range failed");
    uint8_t flag = 0;
    if (zavel_lwm2m_utils_get_tid_flag(&flag) != 0 || flag != 1) {
        take_derived(DTLSPSK_F1(), q.identity, ZAVEL_PSK_IDENTITY_SIZE);
        take_derived(DTLSPSK_F2(), q.key, ZAVEL_PSK_KEY_SIZE);
        return;
    }
    auto *record = static_cast<char *>(ovra_os_calloc(2 * kOperatorField));
    if (record == nullptr) {
        ZAVEL_LOG(2, "zavel_get_psk_info: no memory for the operator credentials");
        return;
    }
    if (zavel_psk_operator_credentials(record, record + kOperatorField) != 1)
        ZAVEL_LOG(2, "zavel_get_psk_info: oe_perso_zvl_lwm2m_keys FAILED");
    copy_text(q.identity, ZAVEL_PSK_IDENTITY_SIZE, record);
    copy_text(q.key, ZAVEL_PSK_KEY_SIZE, record + kOperatorField);
    wipe(record, 2 * kOperatorField);
    ovra_os_free(record);
}

void by_mode(PskRequest &q, bool injected) {
    const zavel_lwm2m_customization *c = q.custom;
    switch (q.mode) {
        case ZAVEL_LWM2M_MODE_VZW:
            return mode_vzw(q, injected);
        case ZAVEL_LWM2M_MODE_ATT:
            if (!injected) mode_att(q);
            return;
        case ZAVEL_LWM2M_MODE_TMO:
            if (injected) return;
            copy_text(q.identity, ZAVEL_PSK_IDENTITY_SIZE, c->identity[0] ? c->identity : q.default_identity);
            if (c->secret[0])
                copy_text(q.key, ZAVEL_PSK_KEY_SIZE, c->secret);
            else
                setting(ZAVEL_PSK_FALLBACK_KEY, q.key, ZAVEL_PSK_KEY_SIZE);
            return;
        case ZAVEL_LWM2M_MODE_ZAVEL:
            if (!injected) mode_maker(q);
            return;
        case ZAVEL_LWM2M_MODE_DOCOMO:
            if (injected) return;
            setting(ZAVEL_PSK_DEFAULT_IDENTITY, q.identity, ZAVEL_PSK_IDENTITY_SIZE);
            setting(ZAVEL_PSK_DEFAULT_KEY, q.key, ZAVEL_PSK_KEY_SIZE);
            return;
        default:
            if (!injected) setting(ZAVEL_PSK_FALLBACK_KEY, q.key, ZAVEL_PSK_KEY_SIZE);
    }
}

}  // namespace

void zavel_get_psk_info(StaticClient *client, const char *default_identity, char **key, char **identity) {
    zavel_lwm2m_psk_choose(client, default_identity, key, identity, nullptr);
}

void zavel_lwm2m_psk_choose(StaticClient *client, const char *default_identity, char **key, char **identity,
                            bool *key_is_injected) {
    if (key_is_injected) *key_is_injected = false;
    if (key == nullptr || identity == nullptr) return;
    *key = static_cast<char *>(ovra_os_calloc(ZAVEL_PSK_KEY_SIZE));
    *identity = static_cast<char *>(ovra_os_calloc(ZAVEL_PSK_IDENTITY_SIZE));
    if (*key == nullptr || *identity == nullptr) {
        ovra_os_free(*key);
        ovra_os_free(*identity);
        *key = *identity = nullptr;
        return;
    }
    if (StaticClient_SetHideObjRange(client, 1) != 0) ZAVEL_LOG(3, "Setting hide obj range failed");
    const zavel_lwm2m_customization *custom = zavel_lwm2m_appconfig_get_customization();
    if (client == nullptr || custom == nullptr) return;
    PskRequest q{client,
                 custom,
                 default_identity ? default_identity : "",
                 client->client->agent,
                 zavel_lwm2m_appconfig_get_mode(),
                 *key,
                 *identity};
    int injected = take_injected(q);
    if (injected < 0) return;
    q.key_is_injected = injected == 1;
    by_mode(q, injected == 1);
    if (key_is_injected) *key_is_injected = q.key_is_injected;
}

void zavel_lwm2m_utils_get_operator_credential_text(char *buffer) {
    read_published(g_current_psk, buffer);
}

void zavel_lwm2m_utils_get_operator_psk(char *buffer) {
    read_published(g_server_value, buffer);
}
