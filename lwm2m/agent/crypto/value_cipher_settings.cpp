// The cipher's settings in the secure store: the table, the first-use seed
// and provisioning.
#include "lwm2m/agent/crypto/value_cipher_settings.h"

#include <string.h>

#include "lwm2m/agent/crypto/value_cipher.h"
#include "ovra/ovra_secure_ms.h"
#include "platform/random/random_bytes.h"

namespace {

// Keeps the cipher's two keys and its additional data as records of the secure store. Reading
// creates a missing record from random bytes, while provisioning overwrites it and makes the
// cipher drop its cached copy. An id is the index into this table, so the row order must follow
// the enum, and no length may exceed the 32-byte buffers used below.
constexpr zavel_value_cipher_setting _settings[ZAVEL_VALUE_CIPHER_SETTINGS] = {
    {"lwm2m.value_cipher.key0", 0x5A70, 16},
    {"lwm2m.value_cipher.key1", 0x5A71, 16},
    {"lwm2m.value_cipher.aad", 0x5A72, 3},
};

constexpr uint16_t _open_flags = OVRA_SECURE_MS_O_PRIVILEGED;

// The record's bytes: 1 read, 0 absent, -1 unreadable.
int _read_record(const zavel_value_cipher_setting &s, uint8_t *out) {
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, OVRA_SECURE_MS_FOLDER_TOP, s.record, _open_flags, 0) != 1)
        return ovra_secure_ms_get_last_error(nullptr) == OVRA_SECURE_MS_NOT_FOUND ? 0 : -1;
    // Larger than any setting, so a record that is too long shows up as a wrong n instead of being
    // cut to fit.
    uint8_t buf[32] = {};
    uint32_t n = 0;
    int ok = ovra_secure_ms_read(h, sizeof buf, buf, &n);
    int closed = ovra_secure_ms_close(h);
    int r = ok == 1 && closed == 1 && n == s.length ? 1 : -1;
    if (r == 1) memcpy(out, buf, s.length);
    memset(buf, 0, sizeof buf);
    return r;
}

// Creates (create 1) or rewrites the record: 0, or -1.
int _write_record(const zavel_value_cipher_setting &s, const uint8_t *bytes, bool create) {
    OVRA_SECURE_MS_HANDLE h = nullptr;
    uint16_t flags = _open_flags | (create ? OVRA_SECURE_MS_O_CREATE : OVRA_SECURE_MS_O_WRITE);
    if (ovra_secure_ms_open(&h, OVRA_SECURE_MS_FOLDER_TOP, s.record, flags, 0) != 1) return -1;
    int ok = ovra_secure_ms_write(h, bytes, s.length);
    return ovra_secure_ms_close(h) == 1 && ok == 1 ? 0 : -1;
}

}  // namespace

const zavel_value_cipher_setting *zavel_value_cipher_setting_row(int id) {
    return id >= 0 && id < ZAVEL_VALUE_CIPHER_SETTINGS ? &_settings[id] : nullptr;
}

int zavel_value_cipher_setting_read(int id, uint8_t *out) {
    const zavel_value_cipher_setting *s = zavel_value_cipher_setting_row(id);
    if (s == nullptr || out == nullptr) return -1;
    int r = _read_record(*s, out);
    if (r != 0) return r == 1 ? 0 : -1;
    // A fresh module: seed the setting once; a concurrent seed wins, read it.
    uint8_t seed[32];
    if (platform_random_bytes(seed, s->length) != 1) return -1;
    // The result is not needed: the read below decides, and returns whatever record is now in the
    // store.
    _write_record(*s, seed, true);
    memset(seed, 0, sizeof seed);
    return _read_record(*s, out) == 1 ? 0 : -1;
}

int zavel_value_cipher_provision(int id, const uint8_t *bytes, size_t length) {
    const zavel_value_cipher_setting *s = zavel_value_cipher_setting_row(id);
    if (s == nullptr || bytes == nullptr || length != s->length) return -1;
    uint8_t old[32];
    // Only tells whether the record exists, which selects create or rewrite; an unreadable one is
    // refused.
    int r = _read_record(*s, old);
    memset(old, 0, sizeof old);
    if (r < 0) return -1;
    if (_write_record(*s, bytes, r == 0) != 0) return -1;
    // Must follow the write, or the cipher could cache the old bytes again. Values enciphered
    // under replaced bytes then fail the tag check.
    zavel_lwm2m_utils_crypto_forget_keys();
    return 0;
}
