#pragma once

// The cipher list mode of an agent ("lwm2m/<C>/config/CipherList", a 4-byte
// little-endian number; missing means 0) and SHA-256 digests of files (read
// in 2048-byte pieces) and of byte strings (as 64 hex digits).
//
// Owner: lwm2m/agent/config. Callers: the LwM2M agent (request dispatcher,
// PSK credentials), the software-management object.

#include <stddef.h>
#include <stdint.h>

int zavel_lwm2m_utils_cipher_read_mode(int agent, uint32_t *mode);
int zavel_lwm2m_utils_cipher_get_mode(int agent, uint32_t *mode);
// Stores the mode for the agent: 0, -1, -2, -102.
int zavel_lwm2m_utils_cipher_store_mode(int agent, uint32_t mode);
// The mode in the second 32-bit word of the API's cipher request, for the
// calling task's agent: 0, -1, -2 (no request), -102.
int zavel_lwm2m_utils_cipher_store(const void *request);

int zavel_lwm2m_utils_file_calc_SHA256(const char *path, uint8_t digest[32]);
int zavel_lwm2m_utils_file_cmp_SHA256(const uint8_t *a, const uint8_t *b, uint8_t *equal);
// 64 lower-case hex digits and a terminator into out (65 bytes).
int zavel_lwm2m_utils_calc_SHA256(const uint8_t *bytes, size_t length, char *out);
