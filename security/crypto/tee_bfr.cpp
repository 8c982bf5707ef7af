// Item-list blocks: layout, bounded item writing, sending.
#include "security/crypto/tee_bfr.h"

#include <string.h>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/crypto/crypto_service.h"

namespace {

// Offsets from the aligned start (the request tag).
constexpr uint32_t _resp_at(uint32_t s) {
    // Tag and count word take 8 bytes, then the items, rounded up to 32: S = 24 puts the response
    // at 32, S = 25 at 64.
    return (s + 8 + 31) & ~31u;
}

uint8_t *_start(uint8_t *block) {
    return block - 8;
}

uint32_t _s(uint8_t *block) {
    return crypto_rd32(_start(block) + 4);
}

uint8_t *_resp(uint8_t *block) {
    return _start(block) + _resp_at(_s(block));
}

// Both lengths are read before the memset, which wipes them. The byte in front of the start holds
// the shift made by tee_bfr_init, which leads back to the pointer the allocator gave.
void _release(uint8_t *block) {
    uint8_t *start = _start(block);
    uint8_t advance = start[-1];
    uint32_t total = _resp_at(_s(block)) + 16 + crypto_rd32(_resp(block) + 12);
    memset(start, 0, total);  // items carry keys and record data
    ovra_os_free(start - advance);
}

}  // namespace

uint8_t *tee_bfr_init(OVRA_CRYPTO_HANDLE first, OVRA_CRYPTO_HANDLE second, uint32_t item_bytes,
                      uint32_t response_length, uint8_t **out_block) {
    if (out_block) *out_block = nullptr;
    if (!out_block || item_bytes > OVRA_CRYPTO_MAX_DATA || response_length > OVRA_CRYPTO_MAX_DATA)
        return nullptr;
    uint32_t s = (first ? 8 : 0) + (second ? 8 : 0) + item_bytes;
    uint32_t total = _resp_at(s) + 16 + response_length;
    auto *raw = static_cast<uint8_t *>(ovra_os_calloc(total + 63));
    if (!raw) {
        CRYPTO_FAIL();
        return nullptr;
    }
    // The shift is 1 to 32, never 0, so there is always a byte in front of the start to keep it
    // in: an address ending 8 past a 32-byte boundary gives 24, an aligned one 32.
    uint8_t advance = uint8_t(32 - (reinterpret_cast<uintptr_t>(raw) & 31));
    uint8_t *start = raw + advance;
    start[-1] = advance;
    crypto_wr32(start, TEE_REQUEST_TAG);
    crypto_wr32(start + 4, s);
    uint8_t *resp = start + _resp_at(s);
    crypto_wr32(resp, TEE_REQUEST_TAG);
    crypto_wr32(resp + 12, response_length);
    uint8_t *block = start + 8;
    *out_block = block;
    uint8_t *pos = block;
    uint32_t id = 0;
    if (first) {
        ovra_crypto_ctx_get_id(first, &id);
        pos = tee_bfr_add_item(block, pos, TEE_ITEM_CTX0, 4, &id);
    }
    if (second) {
        ovra_crypto_ctx_get_id(second, &id);
        pos = tee_bfr_add_item(block, pos, TEE_ITEM_CTX1, 4, &id);
    }
    return pos;
}

uint8_t *tee_bfr_add_item(uint8_t *block, uint8_t *position, uint16_t type, uint16_t length,
                          const void *data) {
    // A null position passes through, so a chain of adds needs no checks between them: the first
    // failure marks the block and tee_send reports it.
    if (!block || !position) {
        if (block) crypto_wr32(_resp(block), 0);
        return nullptr;
    }
    // Returns before the data check, so an optional field may come as null with length 0.
    if (length == 0) return position;
    uint8_t *end = block + _s(block);
    uint32_t room = tee_item_room(length);
    // The position is compared with the end before the subtraction, which would otherwise wrap to
    // a huge room.
    if (position < block || position > end || uint32_t(end - position) < room || !data) {
        // A miscounted block: mark it so that it is never sent.
        crypto_wr32(_resp(block), 0);
        CRYPTO_FAIL();
        return nullptr;
    }
    position[0] = uint8_t(type);
    position[1] = uint8_t(type >> 8);
    position[2] = uint8_t(length);
    position[3] = uint8_t(length >> 8);
    memcpy(position + 4, data, length);
    return position + room;
}

int tee_send(uint8_t *block, void *response, int32_t *status) {
    if (!block) {
        if (status) *status = -1;
        return 0;
    }
    uint8_t *start = _start(block);
    uint8_t *resp = _resp(block);
    uint32_t s = _s(block), r = crypto_rd32(resp + 12);
    if (crypto_rd32(resp) != TEE_REQUEST_TAG) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "tee_send");
        if (status) *status = -1;
        _release(block);
        return 0;
    }
    crypto_wr32(start, TEE_REQUEST_TAG);
    int32_t rc = crypto_service_request(start, s + 8, resp, r + 16);
    int result = 0;
    if (rc != 0) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "tee_send");
    } else {
        result = int8_t(resp[4]);
        if (result == 1 && response && r) memcpy(response, resp + 16, r);
    }
    // The block starts zeroed, so after a transport failure that wrote nothing here the status
    // reads 0; the return value of 0 is what tells the failure.
    int32_t st = int32_t(crypto_rd32(resp + 8));
    if (status) *status = st;
    if (rc == 0 && (result != 1 || st != 0)) OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "");
    // Only now, since the response and status above are read from the block itself.
    _release(block);
    return result;
}
