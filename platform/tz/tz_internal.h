// Inside the simulated trusted side: the application's entry and its keys.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

// Answers one request block into the response block (status and result in
// it); never fails the invocation itself.
void tz_app_handle(const uint8_t *req, size_t req_len, uint8_t *resp, size_t resp_len);
// The item-list request (0x48); the response area is the whole block from
// its tag on.
void tz_items_handle(const uint8_t *req, size_t req_len, uint8_t *resp, size_t resp_len);
void tz_items_reset();
void tz_ctx_reset();
int tz_ctx_count();
int tz_items_count();

// A 32-byte key derived from the device key for one purpose; false when the
// device key cannot be had.
bool tz_derived_key(std::string_view label, uint8_t out[32]);
bool tz_random(uint8_t *out, size_t n);

// Little-endian words.
inline uint32_t tz_rd32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t tz_rd16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void tz_wr32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void tz_wr16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Contexts shared by the command handler and the item lists (which use a
// context's AES key or give a context its key). All under the app's lock.
struct tz_key_view {
    int kind;
    const uint8_t *key;
    size_t len;
};
bool tz_ctx_key(uint32_t id, tz_key_view *out);
// Sets a raw key (mode 0) or imports a blob (mode 1) into a context; a TZ_ST_
// code.
uint32_t tz_ctx_give_key(uint32_t id, const uint8_t *data, size_t len, int mode);
// Finishes a digest, HMAC or CMAC context (which starts over) into out; a
// TZ_ST_ code.
uint32_t tz_ctx_final(uint32_t id, uint8_t out[64], size_t *n);
// AES-CBC over whole blocks with a raw key; false on a bad key or length.
bool tz_aes_cbc(const uint8_t *key, size_t key_len, bool encrypt, uint8_t iv[16], const uint8_t *in,
                uint8_t *out, size_t len);
