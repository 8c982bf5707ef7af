// SHA-256 of the simulated trusted side's one-shot digests: the processor's
// SHA instructions where it has them (as the crypto engine of the chipset
// would), else mbed TLS.
#pragma once

#include <stddef.h>
#include <stdint.h>

void tz_sha256(const uint8_t *data, size_t length, uint8_t out[32]);
