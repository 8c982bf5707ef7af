#pragma once

// Item-list requests to the trusted application (command 0x48): one heap
// block, 32-byte aligned, holding the request (tag, item byte count S, typed
// items) and, from the next 32-byte boundary on, the response (tag, result
// byte, status word, response length R, R bytes).
//
// Every item is checked against the room the block was made for: an item
// that does not fit marks the block, and tee_send then refuses it without
// sending, so a miscount never writes past the block.
//
// Owner: security/secure_store. Callers: the secure store, the operator
// credentials, the secure-storage crypto operations.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEE_REQUEST_TAG 0x48u

/* Item types. */
enum {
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
    TEE_ITEM_ENCDEC_OP = 0x10,
    TEE_ITEM_XOR = 0x11,
    TEE_ITEM_ROTATE = 0x12,
    TEE_ITEM_WRITE = 0x13,
    TEE_ITEM_READ = 0x14,
    TEE_ITEM_FREE = 0x15,
    TEE_ITEM_IMPORT = 0x16,
    TEE_ITEM_FIND = 0x17,
    TEE_ITEM_READ_ALT = 0x18,
};

typedef struct tee_bfr tee_bfr;

/* Room an item of n data bytes takes (head and padding). */
static inline uint32_t tee_item_room(uint32_t n) {
    return n ? ((4u + n + 3u) & ~3u) : 0u;
}

/* A block for S = 8 per context given + item_bytes and R response bytes, with
 * the context items written. ctx0/ctx1: crypto contexts or NULL. NULL when
 * memory runs out or a context has no id. */
tee_bfr *tee_bfr_init(void *ctx0, void *ctx1, uint32_t item_bytes, uint32_t response_length);
/* 1 written (length 0 writes nothing); 0 no room left, or a NULL block:
 * the block is then refused by tee_send. */
int tee_bfr_add_item(tee_bfr *block, uint16_t type, uint16_t length, const void *data);
/* Sends and frees the block. The signed result byte (1 success); 0 when it
 * was not sent (NULL or refused block: *status -1) or the transport failed.
 * Only on result 1 are the R response bytes copied to response. */
int tee_send(tee_bfr *block, void *response, int32_t *status);

/* Layout, for tests: the request bytes (tag onwards) and the offset of the
 * response tag. */
const uint8_t *tee_bfr_request(const tee_bfr *block, uint32_t *length);
uint32_t tee_bfr_response_offset(const tee_bfr *block);

#ifdef __cplusplus
}
#endif
