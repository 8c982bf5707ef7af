#pragma once

// Random bytes of the host for values an off-path peer must not guess
// (message ids, tokens, request stamps): the kernel's source, no seeding.
//
// Owner: platform/random. Callers: platform/ntp, lwm2m/core/coap.

#include <stddef.h>
#include <stdint.h>

// Fills out with length random bytes; 1 done, 0 when the source failed.
int platform_random_bytes(void *out, size_t length);
// One random 32-bit value; 0 when the source failed.
uint32_t platform_random_u32(void);
