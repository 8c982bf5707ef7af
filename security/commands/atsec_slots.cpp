// #SECEW through a trusted-side slot: allocate, load, decipher, write, free.
#include "security/commands/atsec_slots.h"

#include <cstring>

#include "ovra/ovra_os.h"
#include "security/crypto/tee_bfr.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/store_crypto.h"

namespace {

void _le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void _le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

bool _alloc(uint16_t size, uint8_t *slot) {
    uint8_t s[2];
    _le16(s, size);
    const store_item it{TEE_ITEM_ALLOC, 2, s};
    return store_items(nullptr, nullptr, &it, 1, slot, 1, nullptr) == 1;
}

void _free(uint8_t slot) {
    const store_item it{TEE_ITEM_FREE, 1, &slot};
    store_items(nullptr, nullptr, &it, 1, nullptr, 0, nullptr);
}

bool _load(uint8_t slot, const uint8_t *data, uint32_t n) {
    uint8_t off[4] = {};
    const store_item items[] = {{TEE_ITEM_DST_SLOT, 1, &slot},
                                {TEE_ITEM_DST_OFFSET, 4, off},
                                {TEE_ITEM_LOAD_PLAIN, uint16_t(n), data}};
    return store_items(nullptr, nullptr, items, 3, nullptr, 0, nullptr) == 1;
}

// Deciphers the slot in place (operation 1) under the agreed context.
bool _decipher(uint8_t slot, void *agreed, uint32_t n) {
    uint8_t zero[4] = {}, len[4], op = 1;
    _le32(len, n);
    const store_item items[] = {{TEE_ITEM_SRC_SLOT, 1, &slot}, {TEE_ITEM_SRC_OFFSET, 4, zero},
                                {TEE_ITEM_DST_SLOT, 1, &slot}, {TEE_ITEM_DST_OFFSET, 4, zero},
                                {TEE_ITEM_LENGTH, 4, len},     {TEE_ITEM_ENCDEC, 1, &op}};
    return store_items(nullptr, agreed, items, 6, nullptr, 0, nullptr) == 1;
}

// The slot's bytes become the record's data, sealed by the trusted side.
bool _write(uint8_t slot, OVRA_SECURE_MS_HANDLE record, uint32_t n) {
    if (secure_ms_write_prepare(record, n) != 1) return false;
    size_t image_len = 0;
    const uint8_t *image = secure_ms_object_image(record, &image_len);
    if (!image) return false;
    uint8_t zero[4] = {}, w[8];
    _le16(w, 0);
    _le16(w + 2, uint16_t(image[34] | image[35] << 8));
    _le16(w + 4, uint16_t(image[36] | image[37] << 8));
    _le16(w + 6, uint16_t(n));
    auto *out = static_cast<uint8_t *>(ovra_os_malloc(image_len));
    if (!out) return false;
    const store_item items[] = {
        {TEE_ITEM_SRC_SLOT, 1, &slot}, {TEE_ITEM_SRC_OFFSET, 4, zero}, {TEE_ITEM_WRITE, 8, w}};
    bool ok = store_items(secure_ms_object_ctx(record), nullptr, items, 3, out, uint32_t(image_len),
                          nullptr) == 1 &&
              secure_ms_write_commit(record, out, image_len) == 1;
    memset(out, 0, image_len);
    ovra_os_free(out);
    return ok;
}

}  // namespace

int atsec_slot_decipher_into(OVRA_SECURE_MS_HANDLE record, void *agreed, const uint8_t *data,
                             uint32_t length) {
    if (!record || !agreed || !data || length == 0 || length % 16 || length > 4096) return 0;
    uint8_t slot = 0;
    if (!_alloc(uint16_t(length), &slot)) return 0;
    bool ok = _load(slot, data, length) && _decipher(slot, agreed, length) && _write(slot, record, length);
    _free(slot);
    return ok ? 1 : 0;
}
