// Item-list requests to the trusted side (command 0x48): one block holding a
// request (tag, item byte count S, items) and, 32-byte aligned after it, the
// response area (tag, result byte, status word, response length R, R bytes).
// Items are {u16 type, u16 length, data, pad to 4}; a zero-length item is
// never written. The item types and what each carries are listed in
// platform/tz/tz_app_defs.h.
//
// A block is built with tee_bfr_init and tee_bfr_add_item and always
// released by tee_send. An item that does not fit the counted room is not
// written: the block is marked and tee_send refuses it without sending.
//
// Callers: the secure store, the secure-storage crypto operations, the
// operator credentials.
#pragma once

#include <stdint.h>

#include "ovra/ovra_crypto.h"

#define TEE_REQUEST_TAG 0x48u

// Item types.
enum : uint16_t {
    TEE_ITEM_CTX0 = 0x00,
    TEE_ITEM_CTX1 = 0x01,
    TEE_ITEM_RECORD = 0x02,
    TEE_ITEM_LENGTH = 0x03,
    TEE_ITEM_SRC_SLOT = 0x04,
    TEE_ITEM_DST_SLOT = 0x05,
    TEE_ITEM_SRC_OFFSET = 0x06,
    TEE_ITEM_DST_OFFSET = 0x07,
    TEE_ITEM_SIGN = 0x08,
    TEE_ITEM_SEAL = 0x09,
    TEE_ITEM_ALLOC = 0x0a,
    TEE_ITEM_LOAD_PLAIN = 0x0b,
    TEE_ITEM_LOAD_DATA = 0x0c,
    TEE_ITEM_LOAD_SEALED = 0x0d,
    TEE_ITEM_DIGEST = 0x0e,
    TEE_ITEM_FINAL = 0x0f,
    TEE_ITEM_ENCDEC = 0x10,
    TEE_ITEM_XOR = 0x11,
    TEE_ITEM_ROTATE = 0x12,
    TEE_ITEM_WRITE = 0x13,
    TEE_ITEM_READ = 0x14,
    TEE_ITEM_FREE = 0x15,
    TEE_ITEM_IMPORT = 0x16,
    TEE_ITEM_FIND = 0x17,
    TEE_ITEM_READ_ALT = 0x18,
};

// Room of one item of n data bytes.
constexpr uint32_t tee_item_room(uint32_t n) {
    return n == 0 ? 0 : (4 + n + 3) & ~3u;
}

// Allocates a block for the contexts given (each adds an 8-byte item) plus
// item_bytes more, and a response of response_length bytes. *out_block gets
// the block (the first item position); the return is the position after the
// context items, or null (and *out_block null) without memory.
uint8_t *tee_bfr_init(OVRA_CRYPTO_HANDLE first, OVRA_CRYPTO_HANDLE second, uint32_t item_bytes,
                      uint32_t response_length, uint8_t **out_block);
// Writes one item at position; the position after it. Null when it does not
// fit the block (which tee_send then refuses) or position is null.
uint8_t *tee_bfr_add_item(uint8_t *block, uint8_t *position, uint16_t type, uint16_t length,
                          const void *data);
// Sends the block and releases it: the signed result byte (1 success), 0 for
// a null or refused block or a transport failure. The R response bytes are
// copied to response (when given) only on result 1; *status gets the status
// word (-1 for a null block).
int tee_send(uint8_t *block, void *response, int32_t *status);
