// Item-list requests (0x48) of the simulated trusted application: record
// signatures and sealing for the secure store, key import from a record, and
// the slots of the secure-storage crypto operations. The operation is known
// from the item types present.
#include <mbedtls/cipher.h>
#include <mbedtls/cmac.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/tz/tz.h"
#include "platform/tz/tz_app_defs.h"
#include "platform/tz/tz_internal.h"

namespace {

struct _item {
    const uint8_t *p = nullptr;
    size_t n = 0;
    bool have = false;
};

struct _slot {
    bool used = false;
    bool prot = false;  // holds bytes that may not leave the trusted side
    std::vector<uint8_t> data;
};

std::array<_slot, TZ_MAX_SLOTS + 1> _slots;  // slot 0 is never handed out

struct _items {
    std::array<_item, 0x19> by_type{};
    bool ok = true;
    const _item &operator[](unsigned t) const { return by_type[t]; }
    bool has(unsigned t) const { return by_type[t].have; }
    uint32_t u32(unsigned t) const { return by_type[t].n >= 4 ? tz_rd32(by_type[t].p) : 0; }
    uint8_t u8(unsigned t) const { return by_type[t].n >= 1 ? by_type[t].p[0] : 0; }
};

// Splits the items; a type outside the table, a repeated type or an item
// that runs past the block refuses the request.
bool _parse(const uint8_t *p, size_t n, _items &out) {
    size_t at = 0;
    while (at < n) {
        if (n - at < 4) return false;
        uint16_t type = tz_rd16(p + at), len = tz_rd16(p + at + 2);
        size_t room = (4 + size_t(len) + 3) & ~size_t(3);
        if (type >= out.by_type.size() || len == 0 || len > n - at - 4 || out.by_type[type].have)
            return false;
        out.by_type[type] = _item{p + at + 4, len, true};
        at += std::min(room, n - at);
    }
    return true;
}

size_t _pad16(size_t n) {
    return (n + 15) & ~size_t(15);
}

_slot *_slot_of(const _items &it, unsigned type) {
    if (!it.has(type) || it[type].n != 1) return nullptr;
    uint8_t s = it.u8(type);
    if (s == 0 || s > TZ_MAX_SLOTS || !_slots[s].used) return nullptr;
    return &_slots[s];
}

bool _range(const _slot *s, uint64_t off, uint64_t len) {
    return off <= s->data.size() && len <= s->data.size() - off;
}

bool _record_key(uint8_t k[32]) {
    return tz_derived_key("record signature", k);
}

bool _sign(const uint8_t *from32, size_t n, uint8_t sig[32]) {
    uint8_t k[32];
    if (!_record_key(k)) return false;
    bool ok = mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), k, 32, from32, n, sig) == 0;
    mbedtls_platform_zeroize(k, sizeof k);
    return ok;
}

// A record image: head and padded data consistent, signature good.
uint32_t _check_record(const uint8_t *img, size_t n) {
    if (n < TZ_REC_HEAD + 16) return TZ_ST_BAD_LENGTH;
    size_t L = tz_rd16(img + 38);
    if (L == 0 || _pad16(L) != n - TZ_REC_HEAD) return TZ_ST_BAD_LENGTH;
    uint8_t sig[32];
    if (!_sign(img + TZ_REC_SIG, n - TZ_REC_SIG, sig)) return TZ_ST_CRYPTO;
    int diff = 0;
    for (int i = 0; i < 32; i++) diff |= sig[i] ^ img[i];
    return diff ? TZ_ST_VERIFY : TZ_ST_OK;
}

// The store key: the AES key of the request's first context.
bool _store_key(const _items &it, tz_key_view *k) {
    return it.has(0) && it[0].n == 4 && tz_ctx_key(it.u32(0), k) && k->kind == TZ_KIND_AES;
}

// Opens a checked record image into its L data bytes (deciphered when the
// record is encrypted).
uint32_t _open_record(const _items &it, const uint8_t *img, size_t n, std::vector<uint8_t> &data) {
    if (uint32_t st = _check_record(img, n)) return st;
    size_t L = tz_rd16(img + 38);
    data.assign(img + TZ_REC_HEAD, img + n);
    if (tz_rd16(img + 36) & TZ_REC_FLAG_ENCRYPTED) {
        tz_key_view k{};
        if (!_store_key(it, &k)) return TZ_ST_NO_KEY;
        uint8_t iv[16];
        memset(iv, TZ_STORE_IV_BYTE, sizeof iv);
        if (!tz_aes_cbc(k.key, k.len, false, iv, data.data(), data.data(), data.size())) return TZ_ST_CRYPTO;
    }
    data.resize(L);
    return TZ_ST_OK;
}

// Enciphers (flag 0x20) and signs a record image in place.
uint32_t _seal(const _items &it, uint8_t *img, size_t n) {
    if (n < TZ_REC_HEAD + 16 || (n - TZ_REC_HEAD) % 16 != 0) return TZ_ST_BAD_LENGTH;
    size_t L = tz_rd16(img + 38);
    if (L == 0 || _pad16(L) != n - TZ_REC_HEAD) return TZ_ST_BAD_LENGTH;
    if (tz_rd16(img + 36) & TZ_REC_FLAG_ENCRYPTED) {
        tz_key_view k{};
        if (!_store_key(it, &k)) return TZ_ST_NO_KEY;
        uint8_t iv[16];
        memset(iv, TZ_STORE_IV_BYTE, sizeof iv);
        if (!tz_aes_cbc(k.key, k.len, true, iv, img + TZ_REC_HEAD, img + TZ_REC_HEAD, n - TZ_REC_HEAD))
            return TZ_ST_CRYPTO;
    }
    return _sign(img + TZ_REC_SIG, n - TZ_REC_SIG, img) ? TZ_ST_OK : TZ_ST_CRYPTO;
}

uint32_t _alloc(const _items &it, uint8_t *out, size_t room) {
    if (it[0x0a].n != 2 || room < 1) return TZ_ST_BAD_LENGTH;
    uint16_t size = tz_rd16(it[0x0a].p);
    if (size == 0 || size > TZ_MAX_SLOT_SIZE) return TZ_ST_BAD_ARG;
    for (unsigned s = 1; s <= TZ_MAX_SLOTS; s++)
        if (!_slots[s].used) {
            _slots[s].used = true;
            _slots[s].prot = false;
            _slots[s].data.assign(size, 0);
            out[0] = uint8_t(s);
            return TZ_ST_OK;
        }
    return TZ_ST_NO_SLOT;
}

uint32_t _load(const _items &it) {
    _slot *d = _slot_of(it, 5);
    if (!d) return TZ_ST_NO_SLOT;
    uint32_t off = it.u32(7);
    unsigned type = it.has(0x0b) ? 0x0b : it.has(0x0c) ? 0x0c : 0x0d;
    std::vector<uint8_t> bytes;
    if (type == 0x0d) {
        if (uint32_t st = _open_record(it, it[type].p, it[type].n, bytes)) return st;
    } else {
        bytes.assign(it[type].p, it[type].p + it[type].n);
    }
    uint32_t st = TZ_ST_RANGE;
    if (_range(d, off, bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), d->data.begin() + off);
        if (type != 0x0b) d->prot = true;
        st = TZ_ST_OK;
    }
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    return st;
}

uint32_t _digest(const _items &it) {
    _slot *s = _slot_of(it, 4), *d = _slot_of(it, 5);
    if (!s || !d) return TZ_ST_NO_SLOT;
    uint32_t soff = it.u32(6), doff = it.u32(7), len = it.u32(3);
    int type = int(it.u32(0x0e));
    const mbedtls_md_info_t *info =
        type >= 1 && type <= 8 ? mbedtls_md_info_from_type(mbedtls_md_type_t(type)) : nullptr;
    if (!info) return TZ_ST_BAD_ARG;
    size_t dn = mbedtls_md_get_size(info);
    if (!_range(s, soff, len) || !_range(d, doff, dn)) return TZ_ST_RANGE;
    uint8_t out[64];
    if (mbedtls_md(info, s->data.data() + soff, len, out) != 0) return TZ_ST_CRYPTO;
    memcpy(d->data.data() + doff, out, dn);
    d->prot = d->prot || s->prot;
    return TZ_ST_OK;
}

uint32_t _encdec(const _items &it) {
    _slot *s = _slot_of(it, 4), *d = _slot_of(it, 5);
    if (!s || !d) return TZ_ST_NO_SLOT;
    if (!it.has(1) || it[1].n != 4) return TZ_ST_BAD_ARG;
    tz_key_view k{};
    if (!tz_ctx_key(it.u32(1), &k)) return TZ_ST_NO_KEY;
    if (k.kind != TZ_KIND_AES) return TZ_ST_WRONG_KIND;
    uint32_t soff = it.u32(6), doff = it.u32(7), len = it.u32(3);
    uint8_t op = it.u8(0x10);
    if (op > 1 || len % 16 != 0) return TZ_ST_BAD_ARG;
    if (!_range(s, soff, len) || !_range(d, doff, len)) return TZ_ST_RANGE;
    uint8_t iv[16] = {};
    if (it.has(2)) {
        if (it[2].n != 16) return TZ_ST_BAD_ARG;
        memcpy(iv, it[2].p, 16);
    }
    std::vector<uint8_t> tmp(s->data.begin() + soff, s->data.begin() + soff + len);
    if (!tz_aes_cbc(k.key, k.len, op == 0, iv, tmp.data(), tmp.data(), len)) return TZ_ST_CRYPTO;
    std::copy(tmp.begin(), tmp.end(), d->data.begin() + doff);
    mbedtls_platform_zeroize(tmp.data(), tmp.size());
    d->prot = d->prot || s->prot;
    return TZ_ST_OK;
}

// Final of a streaming digest, HMAC or CMAC context into a slot.
uint32_t _final(const _items &it) {
    _slot *d = _slot_of(it, 5);
    if (!d) return TZ_ST_NO_SLOT;
    if (!it.has(1) || it[1].n != 4) return TZ_ST_BAD_ARG;
    uint32_t off = it.u32(7);
    uint8_t out[64];
    size_t n = 0;
    if (uint32_t st = tz_ctx_final(it.u32(1), out, &n)) return st;
    uint32_t st = TZ_ST_RANGE;
    if (_range(d, off, n)) {
        memcpy(d->data.data() + off, out, n);
        d->prot = true;
        st = TZ_ST_OK;
    }
    mbedtls_platform_zeroize(out, sizeof out);
    return st;
}

uint32_t _xor(const _items &it) {
    _slot *s = _slot_of(it, 4), *d = _slot_of(it, 5);
    if (!s || !d) return TZ_ST_NO_SLOT;
    uint32_t soff = it.u32(6), doff = it.u32(7), len = it.u32(0x11);
    if (!_range(s, soff, len) || !_range(d, doff, len)) return TZ_ST_RANGE;
    for (uint32_t i = 0; i < len; i++) d->data[doff + i] ^= s->data[soff + i];
    d->prot = d->prot || s->prot;
    return TZ_ST_OK;
}

uint32_t _rotate(const _items &it) {
    _slot *d = _slot_of(it, 5);
    if (!d) return TZ_ST_NO_SLOT;
    int64_t k = int32_t(it.u32(0x12));
    int64_t n = int64_t(d->data.size());
    k %= n;
    if (k < 0) k += n;
    std::rotate(d->data.begin(), d->data.begin() + k, d->data.end());
    return TZ_ST_OK;
}

uint32_t _write(const _items &it, uint8_t *out, size_t room) {
    _slot *s = _slot_of(it, 4);
    if (!s) return TZ_ST_NO_SLOT;
    if (it[0x13].n != 8) return TZ_ST_BAD_LENGTH;
    const uint8_t *w = it[0x13].p;
    uint16_t number = tz_rd16(w + 2), flags = tz_rd16(w + 4), L = tz_rd16(w + 6);
    uint32_t soff = it.u32(6);
    if (L == 0 || number == 0) return TZ_ST_BAD_ARG;
    if (!_range(s, soff, L)) return TZ_ST_RANGE;
    // Protected bytes never reach a record that is kept in clear.
    if (s->prot && !(flags & TZ_REC_FLAG_ENCRYPTED)) return TZ_ST_PROTECTED;
    size_t n = TZ_REC_HEAD + _pad16(L);
    if (room < n) return TZ_ST_BAD_LENGTH;
    std::vector<uint8_t> img(n, 0);
    tz_wr16(img.data() + 34, number);
    tz_wr16(img.data() + 36, flags);
    tz_wr16(img.data() + 38, L);
    memcpy(img.data() + TZ_REC_HEAD, s->data.data() + soff, L);
    uint32_t st = _seal(it, img.data(), n);
    if (st == TZ_ST_OK) memcpy(out, img.data(), n);
    mbedtls_platform_zeroize(img.data(), n);
    return st;
}

uint32_t _read(const _items &it, unsigned form, uint8_t *out, size_t want) {
    _slot *s = _slot_of(it, form);
    if (!s) return TZ_ST_NO_SLOT;
    if (s->prot) return TZ_ST_PROTECTED;
    uint32_t off = it.has(6) ? it.u32(6) : 0;
    if (!_range(s, off, want)) return TZ_ST_RANGE;
    if (form == 0x14)
        memcpy(out, s->data.data() + off, want);
    else
        std::reverse_copy(s->data.begin() + off, s->data.begin() + off + want, out);
    return TZ_ST_OK;
}

uint32_t _find(const _items &it, uint8_t *out, size_t room) {
    _slot *s = _slot_of(it, 4);
    if (!s) return TZ_ST_NO_SLOT;
    if (room < 4) return TZ_ST_BAD_LENGTH;
    uint32_t off = it.u32(6);
    const uint8_t *name = it[0x17].p;
    size_t n = strnlen(reinterpret_cast<const char *>(name), it[0x17].n);
    if (n == 0 || off > s->data.size()) return TZ_ST_BAD_ARG;
    auto hit = std::search(s->data.begin() + off, s->data.end(), name, name + n);
    if (hit == s->data.end()) return TZ_ST_NOT_FOUND;
    tz_wr32(out, uint32_t(hit - s->data.begin()));
    return TZ_ST_OK;
}

uint32_t _import(const _items &it) {
    if (!it.has(1) || it[1].n != 4) return TZ_ST_BAD_ARG;
    std::vector<uint8_t> data;
    if (uint32_t st = _open_record(it, it[2].p, it[2].n, data)) return st;
    uint32_t st = tz_ctx_give_key(it.u32(1), data.data(), data.size(), int(it.u32(0x16)));
    mbedtls_platform_zeroize(data.data(), data.size());
    return st;
}

uint32_t _run(const _items &it, uint8_t *out, size_t room) {
    if (it.has(0x0a)) return _alloc(it, out, room);
    if (it.has(0x15)) {
        _slot *s = _slot_of(it, 0x15);
        if (!s) return TZ_ST_NO_SLOT;
        mbedtls_platform_zeroize(s->data.data(), s->data.size());
        *s = _slot{};
        return TZ_ST_OK;
    }
    if (it.has(8)) {
        if (room < 32) return TZ_ST_BAD_LENGTH;
        return _sign(it[8].p, it[8].n, out) ? TZ_ST_OK : TZ_ST_CRYPTO;
    }
    if (it.has(9)) {
        size_t n = it[9].n;
        if (room < n) return TZ_ST_BAD_LENGTH;
        std::vector<uint8_t> img(it[9].p, it[9].p + n);
        uint32_t st = _seal(it, img.data(), n);
        if (st == TZ_ST_OK) memcpy(out, img.data(), n);
        mbedtls_platform_zeroize(img.data(), n);
        return st;
    }
    if (it.has(0x16) && it.has(2)) return _import(it);
    if (it.has(0x0b) || it.has(0x0c) || it.has(0x0d)) return _load(it);
    if (it.has(0x0e)) return _digest(it);
    if (it.has(0x0f)) return _final(it);
    if (it.has(0x10)) return _encdec(it);
    if (it.has(0x11)) return _xor(it);
    if (it.has(0x12)) return _rotate(it);
    if (it.has(0x13)) return _write(it, out, room);
    if (it.has(0x17)) return _find(it, out, room);
    if (it.has(0x14)) return _read(it, 0x14, out, room);
    if (it.has(0x18)) return _read(it, 0x18, out, room);
    return TZ_ST_UNKNOWN_CMD;
}

}  // namespace

void tz_items_handle(const uint8_t *req, size_t req_len, uint8_t *resp, size_t resp_len) {
    if (resp_len < 16) return;
    uint32_t want = tz_rd32(resp + 12);
    uint32_t st;
    _items it;
    if (req_len < 8 || tz_rd32(req + 4) != req_len - 8 || want > resp_len - 16)
        st = TZ_ST_BAD_LENGTH;
    else if (!_parse(req + 8, req_len - 8, it))
        st = TZ_ST_BAD_ARG;
    else
        st = _run(it, resp + 16, want);
    resp[4] = st == TZ_ST_OK ? 1 : 0;
    resp[5] = resp[6] = resp[7] = 0;
    tz_wr32(resp + 8, st);
}

int tz_items_count() {
    int n = 0;
    for (auto &s : _slots) n += s.used ? 1 : 0;
    return n;
}

void tz_items_reset() {
    for (auto &s : _slots) {
        if (!s.data.empty()) mbedtls_platform_zeroize(s.data.data(), s.data.size());
        s = _slot{};
    }
}
