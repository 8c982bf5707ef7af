/*
 * Fills buffers from the kernel's random source, looping until short reads add up; the 32-bit
 * helper draws through the same loop.
 */
#include "platform/random/random_bytes.h"

#include <sys/random.h>

int platform_random_bytes(void *out, size_t length) {
    auto *p = static_cast<uint8_t *>(out);
    while (length) {
        ssize_t n = getrandom(p, length, 0);
        if (n <= 0) return 0;
        p += n;
        length -= size_t(n);
    }
    return 1;
}

uint32_t platform_random_u32(void) {
    uint32_t v = 0;
    return platform_random_bytes(&v, sizeof v) ? v : 0;
}
