// The PSK settings' table, their first-use seed and provisioning.
#include "lwm2m/agent/startup/psk_settings.h"

#include <string.h>

#include "ovra/ovra_os.h"
#include "security/secure_store/oe_credentials_manager.h"
#include "security/secure_store/secure_setting.h"

namespace {

// The only place of the default values: the seed of a fresh module.
constexpr zavel_psk_setting kSettings[ZAVEL_PSK_SETTINGS] = {
    {"lwm2m.psk.default_identity", 0x5A90, 32, "ZVLDEVICEBOOTSTRAPIDENTITY000001"},
    {"lwm2m.psk.default_key", 0x5A91, 32, "9b3e51c0a7d24f68e1c53a9f0b7d2e46"},
    {"lwm2m.psk.fallback_key", 0x5A92, 32, "5d1c8e2b7a093f64c2e8b1d07a5f3c92"},
    {"lwm2m.psk.placeholder_key", 0x5A93, 15, "000000000000000"},
    {"lwm2m.psk.carrier_key", 0x5A94, 14, "ZVLCARRIERPSK1"},
    {"lwm2m.psk.derive_prefix", 0x5A95, 5, "ZVLBS"},
    {"lwm2m.psk.derive_suffix", 0x5A96, 3, "SRV"},
    {"lwm2m.psk.legacy_model_1", 0x5A97, 32, "ZM-L1"},
    {"lwm2m.psk.legacy_model_2", 0x5A98, 32, "ZM-L2"},
    {"lwm2m.psk.legacy_model_3", 0x5A99, 32, "ZM-L3"},
    {"lwm2m.psk.legacy_identity_1", 0x5A9A, 16, "ZVLLEGACYID00001"},
    {"lwm2m.psk.legacy_identity_2", 0x5A9B, 16, "ZVLLEGACYID00002"},
    {"lwm2m.psk.legacy_identity_3", 0x5A9C, 16, "ZVLLEGACYID00003"},
    {"lwm2m.psk.legacy_key_1", 0x5A9D, 16, "7c1e9a3b5d2f8046"},
    {"lwm2m.psk.legacy_key_2", 0x5A9E, 16, "e40b6d2c9f1a7358"},
    {"lwm2m.psk.legacy_key_3", 0x5A9F, 16, "2a8f5c0e7b3d9164"},
};

// The record as a text: 1 read, 0 absent, -1 unreadable or too long.
int read_text(const zavel_psk_setting &s, char *out, size_t size) {
    size_t n = 0;
    int r = secure_setting_read(s.record, reinterpret_cast<uint8_t *>(out), size - 1, &n);
    if (r == 1 && n > s.max_length) r = -1;
    out[r == 1 ? n : 0] = '\0';
    return r;
}

}  // namespace

const zavel_psk_setting *zavel_psk_setting_row(int id) {
    return id >= 0 && id < ZAVEL_PSK_SETTINGS ? &kSettings[id] : nullptr;
}

int zavel_psk_setting_read(int id, char *out, size_t size) {
    const zavel_psk_setting *s = zavel_psk_setting_row(id);
    if (s == nullptr || out == nullptr || size <= s->max_length) return -1;
    int r = read_text(*s, out, size);
    if (r == 0) {
        // A fresh module: a concurrent seed wins, read it.
        secure_setting_write(s->record, reinterpret_cast<const uint8_t *>(s->seed), strlen(s->seed), true);
        r = read_text(*s, out, size);
    }
    return r == 1 ? 0 : -1;
}

int zavel_psk_setting_provision(int id, const char *text) {
    const zavel_psk_setting *s = zavel_psk_setting_row(id);
    size_t n = text ? strlen(text) : 0;
    if (s == nullptr || n == 0 || n > s->max_length) return -1;
    char old[256];
    int r = read_text(*s, old, sizeof old);
    memset(old, 0, sizeof old);
    if (r < 0) return -1;
    return secure_setting_write(s->record, reinterpret_cast<const uint8_t *>(text), n, r == 0);
}

int zavel_psk_operator_credentials(char *identity, char *key) {
    constexpr size_t field = OE_LWM2M_VALUE + 1;
    if (identity == nullptr || key == nullptr) return 0;
    memset(identity, 0, field);
    memset(key, 0, field);
    char record[3 * field] = {};
    int ok = oe_lwm2m_bs_credentials_read(record) == 1 ? 1 : 0;
    if (ok) {
        memcpy(identity, record, field - 1);
        memcpy(key, record + field, field - 1);
    }
    volatile char *p = record;
    for (size_t n = 0; n < sizeof record; n++) p[n] = 0;
    return ok;
}
