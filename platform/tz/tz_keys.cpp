// Keys of the simulated trusted side: random bytes, and keys derived from the
// device key of the simulated modem (kept under its state directory, owner-
// only), one per purpose.
#include <errno.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <sys/random.h>

#include "platform/modem/modem.h"
#include "platform/tz/tz_internal.h"

bool tz_random(uint8_t *out, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(out, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out += r;
        n -= size_t(r);
    }
    return true;
}

bool tz_derived_key(std::string_view label, uint8_t out[32]) {
    uint8_t dev[32];
    if (modem_device_key(dev) != 0) return false;
    bool ok = mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), dev, sizeof dev,
                              reinterpret_cast<const uint8_t *>(label.data()), label.size(), out) == 0;
    mbedtls_platform_zeroize(dev, sizeof dev);
    return ok;
}
