#include "security/secure_store/secure_setting.h"

#include <string.h>

#include "ovra/ovra_secure_ms.h"

namespace {

constexpr uint16_t kOpenFlags = OVRA_SECURE_MS_O_PRIVILEGED;
constexpr size_t kLargest = 256;

}  // namespace

int secure_setting_read(uint16_t record, uint8_t *out, size_t capacity, size_t *length) {
    if (out == nullptr || length == nullptr) return -1;
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, OVRA_SECURE_MS_FOLDER_TOP, record, kOpenFlags, 0) != 1)
        return ovra_secure_ms_get_last_error(nullptr) == OVRA_SECURE_MS_NOT_FOUND ? 0 : -1;
    uint8_t buf[kLargest];
    uint32_t n = 0;
    int ok = ovra_secure_ms_read(h, sizeof buf, buf, &n);
    int closed = ovra_secure_ms_close(h);
    int r = ok == 1 && closed == 1 && n <= capacity ? 1 : -1;
    if (r == 1) {
        memcpy(out, buf, n);
        *length = n;
    }
    memset(buf, 0, sizeof buf);
    return r;
}

int secure_setting_write(uint16_t record, const uint8_t *bytes, size_t length, bool create) {
    if ((bytes == nullptr && length > 0) || length > kLargest) return -1;
    OVRA_SECURE_MS_HANDLE h = nullptr;
    uint16_t flags = kOpenFlags | (create ? OVRA_SECURE_MS_O_CREATE : OVRA_SECURE_MS_O_WRITE);
    if (ovra_secure_ms_open(&h, OVRA_SECURE_MS_FOLDER_TOP, record, flags, 0) != 1) return -1;
    int ok = ovra_secure_ms_write(h, bytes, static_cast<uint32_t>(length));
    return ovra_secure_ms_close(h) == 1 && ok == 1 ? 0 : -1;
}
