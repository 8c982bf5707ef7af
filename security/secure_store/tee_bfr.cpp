// Item-list request blocks: layout, bounded item writes and the send.
#include "security/secure_store/tee_bfr.h"

#include <cstring>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/secure_store/store_crypto.h"

struct tee_bfr {
    uint8_t *raw;     // what ovra_os_malloc gave
    uint8_t *block;   // 32-byte aligned: request tag
    uint8_t *cursor;  // next item position
    uint8_t *items_end;
    uint32_t item_bytes;  // S
    uint32_t response_length;
    uint32_t response_offset;  // P
    bool bad;
};

namespace {

void _put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t _get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void _free(tee_bfr *b) {
    if (!b) return;
    if (b->raw) {
        memset(b->raw, 0, size_t(b->block - b->raw) + b->response_offset + 16 + b->response_length);
        ovra_os_free(b->raw);
    }
    ovra_os_free(b);
}

// Responses are bounded so that S, R and the offsets stay far from overflow.
constexpr uint32_t _max_bytes = 1u << 20;

}  // namespace

tee_bfr *tee_bfr_init(void *ctx0, void *ctx1, uint32_t item_bytes, uint32_t response_length) {
    uint32_t ctx_bytes = (ctx0 ? 8u : 0u) + (ctx1 ? 8u : 0u);
    if (item_bytes > _max_bytes || response_length > _max_bytes) return nullptr;
    uint32_t s = ctx_bytes + item_bytes;
    uint32_t p = (s + 8u + 31u) & ~31u;
    size_t total = size_t(p) + 16u + response_length;
    auto *b = static_cast<tee_bfr *>(ovra_os_calloc(sizeof(tee_bfr)));
    if (!b) return nullptr;
    b->raw = static_cast<uint8_t *>(ovra_os_malloc(total + 63));
    if (!b->raw) {
        ovra_os_free(b);
        return nullptr;
    }
    // Advance 1..32 bytes to the boundary; the advance sits just before it.
    uintptr_t at = reinterpret_cast<uintptr_t>(b->raw) + 1;
    uintptr_t aligned = (at + 31u) & ~uintptr_t(31);
    b->block = reinterpret_cast<uint8_t *>(aligned);
    b->block[-1] = uint8_t(b->block - b->raw);
    memset(b->block, 0, total);
    b->item_bytes = s;
    b->response_length = response_length;
    b->response_offset = p;
    _put32(b->block, TEE_REQUEST_TAG);
    _put32(b->block + 4, s);
    _put32(b->block + p, TEE_REQUEST_TAG);
    _put32(b->block + p + 12, response_length);
    b->cursor = b->block + 8;
    b->items_end = b->block + 8 + s;
    for (int i = 0; i < 2; i++) {
        void *ctx = i == 0 ? ctx0 : ctx1;
        if (!ctx) continue;
        uint32_t id = store_ctx_id(ctx);
        uint8_t word[4];
        _put32(word, id);
        if (!id || !tee_bfr_add_item(b, uint16_t(i == 0 ? TEE_ITEM_CTX0 : TEE_ITEM_CTX1), 4, word)) {
            _free(b);
            return nullptr;
        }
    }
    return b;
}

int tee_bfr_add_item(tee_bfr *b, uint16_t type, uint16_t length, const void *data) {
    if (!b) return 0;
    if (length == 0) return 1;
    uint32_t room = tee_item_room(length);
    if (!data || b->bad || size_t(b->items_end - b->cursor) < room) {
        b->bad = true;
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "tee_bfr_add_item: item %u of %u bytes does not fit", unsigned(type),
                   unsigned(length));
        return 0;
    }
    b->cursor[0] = uint8_t(type);
    b->cursor[1] = uint8_t(type >> 8);
    b->cursor[2] = uint8_t(length);
    b->cursor[3] = uint8_t(length >> 8);
    memcpy(b->cursor + 4, data, length);
    b->cursor += room;
    return 1;
}

int tee_send(tee_bfr *b, void *response, int32_t *status) {
    if (!b || b->bad) {
        if (status) *status = -1;
        if (b) OVRA_TRACE(TC_GENERIC, TL_ERROR, "tee_send: request refused, items miscounted");
        _free(b);
        return 0;
    }
    _put32(b->block, TEE_REQUEST_TAG);
    uint8_t *resp = b->block + b->response_offset;
    int32_t rc = store_tz_request(b->block, b->item_bytes + 8, resp, b->response_length + 16);
    int result = 0;
    int32_t st = -1;
    if (rc != 0) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "tee_send");
    } else {
        result = int8_t(resp[4]);
        st = int32_t(_get32(resp + 8));
        if (result == 1 && response && b->response_length) memcpy(response, resp + 16, b->response_length);
    }
    if (status) *status = st;
    if (result != 1 || st != 0) OVRA_TRACE(TC_GENERIC, TL_ERROR, "");
    _free(b);
    return result;
}

const uint8_t *tee_bfr_request(const tee_bfr *b, uint32_t *length) {
    if (!b) return nullptr;
    if (length) *length = b->item_bytes + 8;
    return b->block;
}

uint32_t tee_bfr_response_offset(const tee_bfr *b) {
    return b ? b->response_offset : 0;
}
