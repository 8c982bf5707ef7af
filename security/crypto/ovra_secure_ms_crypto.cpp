// Secure-storage crypto operations: trusted-side slots driven by item-list
// requests.
#include <string.h>

#include <atomic>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/crypto/crypto_service.h"
#include "security/crypto/sstore_crypto.h"
#include "security/crypto/tee_bfr.h"

namespace {

const sstore_crypto_hooks *_hooks;
std::atomic<int32_t> _own_last_error{0};

enum : int32_t { _e_arg = 5, _e_range = 6, _e_nomem = 8, _e_search = 9 };

void _last_error(int32_t e) {
    if (_hooks && _hooks->set_last_error)
        _hooks->set_last_error(e);
    else
        _own_last_error = e;
}

int32_t _take_last_error() {
    if (_hooks && _hooks->get_last_error) {
        int32_t e = _hooks->get_last_error();
        if (_hooks->set_last_error) _hooks->set_last_error(0);
        return e;
    }
    return _own_last_error.exchange(0);
}

bool _object_ok(OVRA_SECURE_MS_HANDLE o) {
    return _hooks && _hooks->object_check && o && _hooks->object_check(o) == 1;
}

uint8_t *_image(OVRA_SECURE_MS_HANDLE o, uint32_t *len) {
    *len = 0;
    return _hooks && _hooks->object_image ? _hooks->object_image(o, len) : nullptr;
}

OVRA_CRYPTO_HANDLE _octx(OVRA_SECURE_MS_HANDLE o) {
    return _hooks && _hooks->object_ctx ? _hooks->object_ctx(o) : nullptr;
}

void _ostatus(OVRA_SECURE_MS_HANDLE o, int32_t st) {
    if (_hooks && _hooks->object_set_status) _hooks->object_set_status(o, st);
}

uint32_t _rec_len(const uint8_t *img) {
    return crypto_rd16(img + 38);
}

bool _range(OVRA_SECURE_MS_CRYPTO_HANDLE h, uint64_t off, uint64_t len) {
    return off + len <= h->size;
}

// Sizes of the items of a request, for tee_bfr_init.
uint32_t _room(std::initializer_list<uint32_t> lengths) {
    uint32_t n = 0;
    for (uint32_t l : lengths) n += tee_item_room(l);
    return n;
}

int _fail(const char *what) {
    OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", what);
    return 0;
}

int _read(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t offset, uint32_t length, uint8_t *buffer,
          uint32_t *out_length, uint16_t form) {
    if (!s) {
        _last_error(_e_arg);
        return 0;
    }
    if (!buffer) {
        if (out_length) *out_length = s->size;
        s->status = 0;
        return 1;
    }
    if (offset >= s->size) {
        s->status = _e_arg;
        return 0;
    }
    uint32_t n = length < s->size - offset ? length : s->size - offset;
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({offset ? 4u : 0u, 1}), n, &block);
    if (!pos) return 0;
    if (offset) pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &offset);
    tee_bfr_add_item(block, pos, form, 1, &s->slot);
    int32_t st = 0;
    int rc = tee_send(block, buffer, &st);
    if (rc != 1) _fail("_ovra_secure_ms_crypto_read");
    if (out_length) *out_length = n;
    s->status = st;
    return rc;
}

int _perform_encdec(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t len, OVRA_CRYPTO_HANDLE ctx,
                    const uint8_t *iv, OVRA_SECURE_MS_CRYPTO_HANDLE d, uint32_t doff, uint8_t op) {
    uint32_t algo = ctx ? ovra_crypto_ctx_get_algo(ctx) : 0;
    if (!s || !d) {
        _last_error(_e_arg);
        return 0;
    }
    if (!_range(s, soff, len) || !_range(d, doff, len)) {
        s->status = d->status = _e_range;
        return 0;
    }
    uint32_t iv_len = 0;
    if (iv) {
        if (algo == OVRA_CRYPTO_KIND_AES)
            iv_len = 16;
        else if (algo == OVRA_CRYPTO_KIND_DES)
            iv_len = 8;
        else {
            s->status = d->status = _e_arg;
            return 0;
        }
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, ctx, _room({1, 4, 1, 4, iv_len, 4, 1}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_SLOT, 1, &s->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &soff);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &d->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_OFFSET, 4, &doff);
    if (iv) pos = tee_bfr_add_item(block, pos, TEE_ITEM_RECORD, uint16_t(iv_len), iv);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_LENGTH, 4, &len);
    tee_bfr_add_item(block, pos, TEE_ITEM_ENCDEC, 1, &op);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("perform_encdec");
    s->status = d->status = st;
    return rc;
}

}  // namespace

void sstore_crypto_install(const sstore_crypto_hooks *hooks) {
    _hooks = hooks;
}

int add_to_tee_bfr(uint16_t item_type, OVRA_SECURE_MS_HANDLE object, const uint8_t *data, uint32_t length,
                   OVRA_SECURE_MS_CRYPTO_HANDLE slot, uint32_t offset) {
    if (!slot) {
        _last_error(_e_arg);
        return 0;
    }
    if (!data) {
        slot->status = _e_arg;
        return 0;
    }
    uint32_t occupy = length;
    if (object) {
        uint32_t n = 0;
        const uint8_t *img = _image(object, &n);
        occupy = img && n >= 40 ? _rec_len(img) : length;
    }
    if (uint64_t(occupy) + offset > slot->size || length > 0xFFFF) {
        slot->status = _e_range;
        return 0;
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(object ? _octx(object) : nullptr, nullptr, _room({1, 4, length}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &slot->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_OFFSET, 4, &offset);
    tee_bfr_add_item(block, pos, item_type, uint16_t(length), data);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("add_to_tee_bfr");
    slot->status = st;
    return rc;
}

extern "C" {

int ovra_secure_ms_crypto_import(OVRA_SECURE_MS_HANDLE object, OVRA_CRYPTO_HANDLE ctx, uint32_t parameter) {
    if (!_object_ok(object)) return 0;
    uint32_t n = 0;
    const uint8_t *img = _image(object, &n);
    if (!img || n < 40 || n > 0xFFFF) return 0;
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(_octx(object), ctx, _room({n, 4}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_RECORD, uint16_t(n), img);
    tee_bfr_add_item(block, pos, TEE_ITEM_IMPORT, 4, &parameter);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc == 1)
        _ostatus(object, 0);
    else {
        _fail("ovra_secure_ms_crypto_import");
        _ostatus(object, st);
    }
    return rc;
}

int ovra_secure_ms_crypto_alloc(uint16_t size, OVRA_SECURE_MS_CRYPTO_HANDLE *handle) {
    if (!handle) {
        _last_error(_e_arg);
        return 0;
    }
    *handle = nullptr;
    auto *h = static_cast<OVRA_SECURE_MS_CRYPTO_HANDLE>(ovra_os_calloc(sizeof(ovra_secure_ms_crypto_slot)));
    if (!h) {
        _last_error(_e_nomem);
        return 0;
    }
    h->size = size;
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, 8, 1, &block);
    if (!pos) {
        ovra_os_free(h);
        return 0;
    }
    tee_bfr_add_item(block, pos, TEE_ITEM_ALLOC, 2, &size);
    int32_t st = 0;
    int rc = tee_send(block, &h->slot, &st);
    if (rc != 1) {
        _fail("ovra_secure_ms_crypto_alloc");
        ovra_os_free(h);
        _last_error(st);
        return rc;
    }
    *handle = h;
    return 1;
}

int ovra_secure_ms_crypto_load_plain(const uint8_t *data, uint32_t length, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                     uint32_t offset) {
    return add_to_tee_bfr(TEE_ITEM_LOAD_PLAIN, nullptr, data, length, dst, offset);
}

int ovra_secure_ms_crypto_load_data(const uint8_t *data, uint32_t length, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                    uint32_t offset) {
    return add_to_tee_bfr(TEE_ITEM_LOAD_DATA, nullptr, data, length, dst, offset);
}

int ovra_secure_ms_crypto_load_object(OVRA_SECURE_MS_HANDLE object, OVRA_SECURE_MS_CRYPTO_HANDLE dst,
                                      uint32_t offset) {
    if (!_object_ok(object)) return 0;
    uint32_t n = 0;
    const uint8_t *img = _image(object, &n);
    if (!img || n < 40) return 0;
    // A sealed record opens on the trusted side; of a clear one the data
    // bytes themselves go.
    if (crypto_rd16(img + 36) & 0x20)
        return add_to_tee_bfr(TEE_ITEM_LOAD_SEALED, object, img, n, dst, offset);
    return add_to_tee_bfr(TEE_ITEM_LOAD_PLAIN, object, img + 40, _rec_len(img), dst, offset);
}

int ovra_secure_ms_crypto_md(uint32_t digest, OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t length,
                             OVRA_SECURE_MS_CRYPTO_HANDLE d, uint32_t doff) {
    if (!s || !d) {
        _last_error(_e_arg);
        return 0;
    }
    if (!_range(s, soff, length) || doff > d->size) {
        s->status = d->status = _e_range;
        return 0;
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({1, 4, 1, 4, 4, 4}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_SLOT, 1, &s->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &soff);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &d->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_OFFSET, 4, &doff);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_LENGTH, 4, &length);
    tee_bfr_add_item(block, pos, TEE_ITEM_DIGEST, 4, &digest);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("ovra_secure_ms_crypto_md");
    s->status = d->status = st;
    return rc;
}

int ovra_secure_ms_crypto_final(OVRA_CRYPTO_HANDLE ctx, OVRA_SECURE_MS_CRYPTO_HANDLE d, uint32_t offset) {
    if (!d) {
        _last_error(_e_arg);
        return 0;
    }
    if (!ctx) {
        d->status = _e_arg;
        return 0;
    }
    uint8_t zero = 0;
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, ctx, _room({1, 4, 1}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &d->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_OFFSET, 4, &offset);
    tee_bfr_add_item(block, pos, TEE_ITEM_FINAL, 1, &zero);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("ovra_secure_ms_crypto_final");
    d->status = st;
    return rc;
}

int ovra_secure_ms_crypto_decrypt(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t length,
                                  OVRA_CRYPTO_HANDLE ctx, const uint8_t *iv, OVRA_SECURE_MS_CRYPTO_HANDLE d,
                                  uint32_t doff) {
    return _perform_encdec(s, soff, length, ctx, iv, d, doff, 1);
}

int ovra_secure_ms_crypto_encrypt(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t length,
                                  OVRA_CRYPTO_HANDLE ctx, const uint8_t *iv, OVRA_SECURE_MS_CRYPTO_HANDLE d,
                                  uint32_t doff) {
    return _perform_encdec(s, soff, length, ctx, iv, d, doff, 0);
}

int ovra_secure_ms_crypto_xor(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t length,
                              OVRA_SECURE_MS_CRYPTO_HANDLE d, uint32_t doff) {
    if (!s || !d) {
        _last_error(_e_arg);
        return 0;
    }
    if (!_range(s, soff, length) || !_range(d, doff, length)) {
        s->status = d->status = _e_range;
        return 0;
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({1, 4, 1, 4, 4}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_SLOT, 1, &s->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &soff);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &d->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_OFFSET, 4, &doff);
    tee_bfr_add_item(block, pos, TEE_ITEM_XOR, 4, &length);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("ovra_secure_ms_crypto_xor");
    s->status = d->status = st;
    return rc;
}

int ovra_secure_ms_crypto_rotate(OVRA_SECURE_MS_CRYPTO_HANDLE d, uint32_t parameter) {
    if (!d) {
        _last_error(_e_arg);
        return 0;
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({1, 4}), 0, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_DST_SLOT, 1, &d->slot);
    tee_bfr_add_item(block, pos, TEE_ITEM_ROTATE, 4, &parameter);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    if (rc != 1) _fail("ovra_secure_ms_crypto_rotate");
    d->status = st;
    return rc;
}

int ovra_secure_ms_crypto_write(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t soff, uint32_t length,
                                OVRA_SECURE_MS_HANDLE object) {
    if (!_object_ok(object)) return 0;
    if (!s || !_range(s, soff, length)) {
        _last_error(_e_range);
        return 0;
    }
    if (!_hooks->write_prepare || _hooks->write_prepare(object, length) != 1) return 0;
    uint32_t n = 0;
    uint8_t *img = _image(object, &n);
    if (!img || n < 40) return 0;
    uint32_t L = _rec_len(img);
    uint32_t resp_len = 40 + ((L + 15) & ~15u);
    if (resp_len > n) return 0;
    uint16_t w[4] = {0, crypto_rd16(img + 34), crypto_rd16(img + 36), uint16_t(L)};
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(_octx(object), nullptr, _room({1, 4, 8}), resp_len, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_SLOT, 1, &s->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &soff);
    tee_bfr_add_item(block, pos, TEE_ITEM_WRITE, 8, w);
    int32_t st = 0;
    int rc = tee_send(block, img, &st);
    if (rc != 1) _fail("ovra_secure_ms_crypto_write");
    _ostatus(object, st);
    s->status = st;
    return rc;
}

int ovra_secure_ms_crypto_read_alt(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t offset, uint32_t length,
                                   uint8_t *buffer, uint32_t *out_length) {
    return _read(s, offset, length, buffer, out_length, TEE_ITEM_READ_ALT);
}

int ovra_secure_ms_crypto_read(OVRA_SECURE_MS_CRYPTO_HANDLE s, uint32_t offset, uint32_t length,
                               uint8_t *buffer, uint32_t *out_length) {
    return _read(s, offset, length, buffer, out_length, TEE_ITEM_READ);
}

int ovra_secure_ms_crypto_free(OVRA_SECURE_MS_CRYPTO_HANDLE h) {
    bool freed = false;
    return sstore_slot_free(h, &freed);
}

}  // extern "C"

int sstore_slot_free(OVRA_SECURE_MS_CRYPTO_HANDLE h, bool *freed) {
    *freed = false;
    if (!h) {
        _last_error(_e_arg);
        return 0;
    }
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({1}), 0, &block);
    if (!pos) return 0;
    tee_bfr_add_item(block, pos, TEE_ITEM_FREE, 1, &h->slot);
    int32_t st = 0;
    int rc = tee_send(block, nullptr, &st);
    h->status = st;
    // A refused release leaves the handle usable.
    if (rc == 1 && st == 0) {
        ovra_os_free(h);
        *freed = true;
    }
    return rc;
}

extern "C" {

int32_t ovra_secure_ms_crypto_get_status(OVRA_SECURE_MS_CRYPTO_HANDLE h) {
    return h ? h->status : _take_last_error();
}

int ovra_secure_ms_crypto_find(OVRA_SECURE_MS_CRYPTO_HANDLE s, const char *name, uint32_t *offset) {
    if (!s || !name || !offset) {
        _last_error(_e_arg);
        return 0;
    }
    if (*offset >= s->size) {
        _last_error(_e_search);
        return 0;
    }
    size_t n = strnlen(name, 0xFFFF) + 1;
    if (n > 0xFFFF) {
        _last_error(_e_arg);
        return 0;
    }
    if (n > s->size - *offset) {
        *offset = 0;
        return 1;
    }
    uint32_t start = *offset;
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, _room({1, 4, uint32_t(n)}), 4, &block);
    if (!pos) return 0;
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_SLOT, 1, &s->slot);
    pos = tee_bfr_add_item(block, pos, TEE_ITEM_SRC_OFFSET, 4, &start);
    tee_bfr_add_item(block, pos, TEE_ITEM_FIND, uint16_t(n), name);
    int32_t st = 0;
    uint8_t out[4];
    int rc = tee_send(block, out, &st);
    if (rc == 1) *offset = crypto_rd32(out);
    s->status = st;
    return rc;
}

}  // extern "C"
