// The secure store: objects and layers (the folder lists and record files
// are in secure_ms_files.cpp).
//
// Locking: "SecureMsRecordMtx" guards the lists, records and counters for the
// whole of each operation; the count of open objects is kept under it, so an
// erase or a layer change sees open objects without any lock being held
// between calls. "SecureMsFileMtx" is held only while files are written or
// removed.
#include "security/secure_store/secure_ms.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"
#include "security/secure_store/secure_ms_backup.h"
#include "security/secure_store/secure_ms_internal.h"
#include "security/secure_store/store_crypto.h"
#include "security/crypto/sstore_crypto.h"
#include "security/crypto/tee_bfr.h"

using namespace secure_ms_internal;

namespace secure_ms_internal {
_store _s;
}  // namespace secure_ms_internal

namespace {
std::mutex _create_lock;  // creation of the two mutexes only
}  // namespace

struct ovra_secure_ms_object {
    _record *record;
    void *ctx;
    int8_t folder;
    uint16_t number;
    uint16_t flags;
    uint8_t written;
    uint8_t created;
    int32_t status;
    uint8_t slot;  // folder slot the record was found or is created in
    // A write from a trusted-side slot is under way: it counts once the
    // crypto operation left status 0; old_length is restored otherwise.
    uint8_t slot_write;
    uint16_t old_length;
};

namespace {

void _install_hooks(void);

bool _mutexes(void) {
    std::lock_guard g(_create_lock);
    static bool installed = false;
    if (!installed) {
        // The secure-storage crypto operations reach objects through these.
        _install_hooks();
        installed = true;
    }
    const char *names[2] = {"SecureMsFileMtx", "SecureMsRecordMtx"};
    ovra_os_mtx *m[2] = {&_s.file_mtx, &_s.rec_mtx};
    for (int i = 0; i < 2; i++) {
        if (*m[i]) continue;
        if (os_mtx_create(m[i], {{OVRA_OS_ATTR_NAME, names[i]}}) != OVRA_OS_SUCCESS) return false;
    }
    return true;
}

// ---- objects ----

void _unlock_open(void) {
    if (_s.open_count > 0) _s.open_count--;
}

void _obj_free(ovra_secure_ms_object *o) {
    if (o->ctx) store_aes_free(o->ctx);
    memset(o, 0, sizeof *o);
    ovra_os_free(o);
}

// Writes back a changed or deleted record (1), or leaves one still open for
// writing alone.
int _update_item(ovra_secure_ms_object *o) {
    _record *r = o->record;
    if (!r) return 1;
    int slot = o->slot;
    if (r->state & _st_deleting) {
        _changed();
        if (slot != _usd0 && !_unlink_file(slot, _number(r))) {
            o->status = OVRA_SECURE_MS_FS;
            return 0;
        }
        r->state = uint8_t(r->state & ~_st_deleting);
        _unlink(slot, r);
        _record_free(r);
        o->record = nullptr;
        if (o->folder < 0 && o->number > 2) _uncover(o->number);
        return 1;
    }
    if (r->state & _st_writer) return 1;
    if (!(r->state & _st_changed)) return 1;
    _changed();
    // A record of a lower layer written through folder -1 moves to the top.
    int target = o->folder < 0 ? _s.sealed : slot;
    if (target != _usd0 && !_write_file(target, r)) {
        o->status = OVRA_SECURE_MS_FS;
        return 0;
    }
    r->state = uint8_t(r->state & ~_st_changed);
    if (target != slot) {
        _unlink(slot, r);
        for (int lower = 0; lower < target; lower++) {
            _record *old = _find_in(lower, _number(r));
            if (old && _number(r) > 2) {
                _unlink(lower, old);
                _record_free(old);
            }
        }
        _insert(target, r);
        o->slot = uint8_t(target);
    }
    return 1;
}

// Ends a pending slot write (under the record mutex).
void _settle(ovra_secure_ms_object *o) {
    if (!o->slot_write) return;
    o->slot_write = 0;
    _record *r = o->record;
    if (!r) return;
    if (o->status == 0) {
        if (o->folder < 0) _set_flags(r, uint16_t(_flags(r) & ~OVRA_SECURE_MS_R_SEALED_LAYER));
        o->written = 1;
    } else if (o->old_length) {
        _set16(r->image + 38, o->old_length);
    }
}

int _fail(ovra_secure_ms_object *o, int32_t code) {
    if (o)
        o->status = code;
    else
        _s.last_error = code;
    return 0;
}

int _init_locked(void);

}  // namespace

// ---- operations ----

int ovra_secure_ms_module_init(void) {
    if (!_mutexes()) return 0;
    _lock g(_s.rec_mtx);
    return _init_locked();
}

namespace {

// Store key: record 1 of TSD holds its blob. A fresh module makes one,
// handed back in *fresh to be written as record 1.
bool _load_key(_record **fresh) {
    *fresh = nullptr;
    char path[64];
    _file_path(path, sizeof path, 0, 1);
    if (_s.key_ctx) store_aes_free(_s.key_ctx);
    if (!(_s.key_ctx = store_aes_new())) return false;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) == 0) {
        _record *r = nullptr;
        int rc = _load_file(path, &r);
        if (rc != 0) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "secure_ms: key record unusable (%d)", rc);
            return false;
        }
        bool ok = store_aes_import_blob(_s.key_ctx, r->image + SECURE_MS_HEAD, _length(r)) == 1;
        _record_free(r);
        return ok;
    }
    uint8_t blob[512];
    uint32_t n = sizeof blob;
    if (store_aes_generate(_s.key_ctx, blob, &n) != 1 || n == 0 || n > sizeof blob) return false;
    _record *r = _record_new(uint32_t(SECURE_MS_HEAD + secure_ms_padded(n)));
    if (!r) return false;
    _set16(r->image + 34, 1);
    _set16(r->image + 38, uint16_t(n));
    memcpy(r->image + SECURE_MS_HEAD, blob, n);
    memset(blob, 0, sizeof blob);
    *fresh = r;
    return true;
}

int _init_locked(void) {
    if (_s.key_loaded) return 1;
    _s.last_error = OVRA_SECURE_MS_NOT_INIT;
    for (int i = 0; i < _slots; i++) _free_list(i);
    _s.sealed = 0;
    ovra_fs_mkdir(_top_dir, 0700);
    char tsd[48];
    _file_path(tsd, sizeof tsd, 0, 0);
    ovra_fs_mkdir(tsd, 0700);
    if (secure_ms_backup_check() != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "secure_ms_init: backed-up items do not agree");
        return 0;
    }
    _record *fresh = nullptr;
    if (!_load_key(&fresh)) {
        _s.last_error = OVRA_SECURE_MS_CRYPTO;
        return 0;
    }
    _s.key_loaded = true;
    int failures = 0;
    if (fresh) {
        // Written through the store's own open, as every record.
        OVRA_SECURE_MS_HANDLE h = nullptr;
        bool ok = ovra_secure_ms_open(&h, -1, 1, _internal_flags, 1) == 1 &&
                  ovra_secure_ms_write(h, fresh->image + SECURE_MS_HEAD, _length(fresh)) == 1;
        if (h) ok = ovra_secure_ms_close(h) == 1 && ok;
        _record_free(fresh);
        if (!ok) failures++;
    }
    _s.last_error = 0;
    failures += _load_layers();
    for (int slot = 4; slot < _slots; slot++) failures += _load_folder(slot);
    return failures == 0 ? 1 : 0;
}

}  // namespace

int ovra_secure_ms_open(OVRA_SECURE_MS_HANDLE *out, int8_t folder, uint16_t number, uint16_t flags,
                        uint8_t internal) {
    if (!_mutexes()) return 0;
    _lock g(_s.rec_mtx);
    if (!_folder_valid(folder) || !out || number == 0 || (!internal && number <= 2)) {
        _s.last_error = OVRA_SECURE_MS_BAD_ARG;
        return 0;
    }
    *out = nullptr;
    _init_locked();
    if (!_s.key_loaded) {
        _s.last_error = OVRA_SECURE_MS_CRYPTO;
        return 0;
    }
    if (flags & OVRA_SECURE_MS_O_CREATE) flags |= OVRA_SECURE_MS_O_WRITE;
    bool write = flags & OVRA_SECURE_MS_O_WRITE;
    int slot = _slot_of(folder);
    _record *r = _find_in(slot, number);
    if (!r && folder < 0 && number != 2) {
        for (int s = slot - 1; s >= 0 && !r; s--) {
            r = _find_in(s, number);
            if (r) slot = s;
        }
    }
    if (r) {
        if (r->state & _st_deleting) return _fail(nullptr, OVRA_SECURE_MS_DENIED);
        if (flags & OVRA_SECURE_MS_O_CREATE) return _fail(nullptr, OVRA_SECURE_MS_EXISTS);
        if ((_flags(r) & OVRA_SECURE_MS_R_PROTECTED) && !(flags & OVRA_SECURE_MS_O_PRIVILEGED))
            return _fail(nullptr, OVRA_SECURE_MS_DENIED);
        if (write) {
            if (r->readers || (r->state & _st_writer) || (_flags(r) & OVRA_SECURE_MS_R_FIXED))
                return _fail(nullptr, OVRA_SECURE_MS_DENIED);
        } else if (r->state != 0) {
            return _fail(nullptr, OVRA_SECURE_MS_DENIED);
        } else if (r->readers == 0xFF) {
            return _fail(nullptr, OVRA_SECURE_MS_DENIED);
        }
    } else if (!(flags & OVRA_SECURE_MS_O_CREATE)) {
        return _fail(nullptr, OVRA_SECURE_MS_NOT_FOUND);
    }
    auto *o = static_cast<ovra_secure_ms_object *>(ovra_os_calloc(sizeof(ovra_secure_ms_object)));
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NO_OBJECT_MEM);
    o->record = r;
    o->folder = folder;
    o->number = number;
    o->flags = flags;
    o->slot = uint8_t(slot);
    // The object's own context holds the store key. Only the first open of a
    // fresh store, which writes record 1, finds no key record yet: it works
    // under the store's context.
    _record *key = _find_in(0, 1);
    bool ok;
    if (key) {
        o->ctx = store_aes_new();
        ok = o->ctx && store_aes_import_blob(o->ctx, key->image + SECURE_MS_HEAD, _length(key)) == 1;
    } else {
        ok = number == 1 && folder < 0 && internal;
    }
    if (!ok) {
        _obj_free(o);
        return _fail(nullptr, OVRA_SECURE_MS_CRYPTO);
    }
    if (r) {
        if (write)
            r->state |= _st_writer;
        else
            r->readers++;
    } else {
        o->created = 1;
    }
    _s.open_count++;
    *out = o;
    return 1;
}

int ovra_secure_ms_read(OVRA_SECURE_MS_HANDLE o, uint32_t size, void *buffer, uint32_t *length) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    _lock g(_s.rec_mtx);
    _settle(o);
    _record *r = o->record;
    if (!r) return _fail(o, OVRA_SECURE_MS_NULL_OBJECT);
    if (r->state & _st_deleting) return _fail(o, OVRA_SECURE_MS_DENIED);
    if (!buffer) {
        if (!length) return _fail(o, OVRA_SECURE_MS_BAD_ARG);
        *length = _length(r);
        o->status = 0;
        return 1;
    }
    if (_flags(r) & OVRA_SECURE_MS_R_SECRET) return _fail(o, OVRA_SECURE_MS_DENIED);
    uint32_t padded = secure_ms_padded(_length(r));
    if (size < padded) return _fail(o, OVRA_SECURE_MS_BAD_ARG);
    if (_flags(r) & OVRA_SECURE_MS_R_ENCRYPTED) {
        if (store_aes_cbc(o->ctx, 1, r->image + SECURE_MS_HEAD, static_cast<uint8_t *>(buffer), padded,
                          nullptr) != 1)
            return _fail(o, OVRA_SECURE_MS_CRYPTO);
    } else {
        memcpy(buffer, r->image + SECURE_MS_HEAD, _length(r));
    }
    if (length) *length = _length(r);
    o->status = 0;
    return 1;
}

namespace {

// Checks of a write of `length` bytes; makes or resizes nothing yet.
int _write_checks(ovra_secure_ms_object *o, uint32_t length) {
    if (!(o->flags & OVRA_SECURE_MS_O_WRITE)) return OVRA_SECURE_MS_DENIED;
    if (length == 0 || length > SECURE_MS_DATA_MAX) return OVRA_SECURE_MS_BAD_ARG;
    _record *r = o->record;
    if (!r) return 0;
    if (r->state & _st_deleting) return OVRA_SECURE_MS_DENIED;
    if (r->readers || (_flags(r) & OVRA_SECURE_MS_R_FIXED && !o->created)) return OVRA_SECURE_MS_DENIED;
    if (secure_ms_padded(length) != secure_ms_padded(_length(r))) return OVRA_SECURE_MS_NO_MEMORY;
    return 0;
}

// The record of the object, created with its number and flags when absent.
int _ensure_record(ovra_secure_ms_object *o, uint32_t length) {
    if (o->record) {
        if (o->folder < 0)
            _set_flags(o->record, uint16_t(_flags(o->record) & ~OVRA_SECURE_MS_R_SEALED_LAYER));
        _set16(o->record->image + 38, uint16_t(length));
        return 0;
    }
    int slot = o->slot;
    // Another object may have created the number meanwhile.
    if (_find_in(slot, o->number)) return OVRA_SECURE_MS_EXISTS;
    _record *r = _record_new(uint32_t(SECURE_MS_HEAD + secure_ms_padded(length)));
    if (!r) return OVRA_SECURE_MS_NO_MEMORY;
    uint16_t f = 0;
    if (o->flags & OVRA_SECURE_MS_O_PRIVILEGED) f |= OVRA_SECURE_MS_R_PROTECTED;
    if (o->flags & OVRA_SECURE_MS_O_FIXED) f |= OVRA_SECURE_MS_R_FIXED;
    if (o->flags & OVRA_SECURE_MS_O_SECRET) f |= OVRA_SECURE_MS_R_SECRET;
    if (o->flags & OVRA_SECURE_MS_O_COMPARABLE) f |= OVRA_SECURE_MS_R_COMPARABLE;
    if (!(o->flags & OVRA_SECURE_MS_O_CLEAR)) f |= OVRA_SECURE_MS_R_ENCRYPTED;
    _set16(r->image + 34, o->number);
    _set16(r->image + 36, f);
    _set16(r->image + 38, uint16_t(length));
    r->state = _st_writer;
    _insert(slot, r);
    o->record = r;
    return 0;
}

}  // namespace

int ovra_secure_ms_write(OVRA_SECURE_MS_HANDLE o, const void *data, uint32_t length) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    if (!data) return _fail(o, OVRA_SECURE_MS_BAD_ARG);
    _lock g(_s.rec_mtx);
    _settle(o);
    if (int e = _write_checks(o, length)) return _fail(o, e);
    bool had_record = o->record != nullptr;
    uint16_t old_length = had_record ? _length(o->record) : 0;
    if (int e = _ensure_record(o, length)) return _fail(o, e);
    _record *r = o->record;
    // Work on a copy: a refused seal leaves the record as it was.
    uint8_t *work = static_cast<uint8_t *>(ovra_os_calloc(r->image_len));
    if (!work) {
        if (had_record) _set16(r->image + 38, old_length);
        return _fail(o, OVRA_SECURE_MS_NO_MEMORY);
    }
    memcpy(work, r->image, SECURE_MS_HEAD);
    memcpy(work + SECURE_MS_HEAD, data, length);
    bool ok = _encrypt_and_sign(o->ctx ? o->ctx : _s.key_ctx, work, r->image_len);
    if (ok) memcpy(r->image, work, r->image_len);
    memset(work, 0, r->image_len);
    ovra_os_free(work);
    if (!ok) {
        if (had_record) {
            _set16(r->image + 38, old_length);
        } else {
            _unlink(o->slot, r);
            _record_free(r);
            o->record = nullptr;
        }
        return _fail(o, OVRA_SECURE_MS_CRYPTO);
    }
    o->written = 1;
    o->status = 0;
    return 1;
}

int ovra_secure_ms_compare(OVRA_SECURE_MS_HANDLE o, const void *data, uint32_t length) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    if (!data) return _fail(o, OVRA_SECURE_MS_BAD_ARG);
    _lock g(_s.rec_mtx);
    _settle(o);
    _record *r = o->record;
    if (!r) return _fail(o, OVRA_SECURE_MS_NULL_OBJECT);
    if ((r->state & _st_deleting) || !(_flags(r) & OVRA_SECURE_MS_R_COMPARABLE) ||
        r->cmp_fail >= _compare_limit)
        return _fail(o, OVRA_SECURE_MS_DENIED);
    uint32_t padded = secure_ms_padded(_length(r));
    bool equal = length == _length(r);
    if (equal) {
        // A zero-padded copy: the caller's buffer is never written.
        auto *copy = static_cast<uint8_t *>(ovra_os_calloc(padded));
        if (!copy) return _fail(o, OVRA_SECURE_MS_NO_MEMORY);
        memcpy(copy, data, length);
        bool ok = true;
        if (_flags(r) & OVRA_SECURE_MS_R_ENCRYPTED)
            ok = store_aes_cbc(o->ctx, 0, copy, copy, padded, nullptr) == 1;
        if (ok) {
            uint8_t diff = 0;
            for (uint32_t i = 0; i < padded; i++) diff |= uint8_t(copy[i] ^ r->image[SECURE_MS_HEAD + i]);
            equal = diff == 0;
        }
        memset(copy, 0, padded);
        ovra_os_free(copy);
        if (!ok) return _fail(o, OVRA_SECURE_MS_CRYPTO);
    }
    o->status = 0;
    if (equal) {
        r->cmp_fail = 0;
        return 1;
    }
    r->cmp_fail++;
    return 0;
}

int ovra_secure_ms_crypto_compare(OVRA_SECURE_MS_HANDLE h, const void *data, uint32_t length) {
    return ovra_secure_ms_compare(h, data, length);
}

int ovra_secure_ms_delete(OVRA_SECURE_MS_HANDLE o) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    _lock g(_s.rec_mtx);
    _settle(o);
    _record *r = o->record;
    if (!r) {
        o->status = 0;
        return 1;
    }
    if (!(o->flags & OVRA_SECURE_MS_O_WRITE)) return _fail(o, OVRA_SECURE_MS_DENIED);
    if (o->folder < 0 && (_flags(r) & OVRA_SECURE_MS_R_SEALED_LAYER)) return _fail(o, OVRA_SECURE_MS_SEALED);
    if (r->readers) return _fail(o, OVRA_SECURE_MS_DENIED);
    r->state |= _st_deleting;
    o->status = 0;
    return 1;
}

int ovra_secure_ms_close(OVRA_SECURE_MS_HANDLE o) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    _lock g(_s.rec_mtx);
    _settle(o);
    _record *r = o->record;
    if (r && !(o->flags & OVRA_SECURE_MS_O_WRITE)) {
        if (r->readers) r->readers--;
    } else if (r) {
        if (o->written && !(r->state & _st_deleting)) r->state |= _st_changed;
        r->state = uint8_t(r->state & ~_st_writer);
        if (o->created && !o->written && !(r->state & _st_deleting)) {
            // Made for a write that never completed: nothing to keep.
            _unlink(o->slot, r);
            _record_free(r);
            o->record = r = nullptr;
        }
    }
    if (r && (o->flags & OVRA_SECURE_MS_O_WRITE)) {
        if (!_update_item(o)) {
            // Left open and marked for the caller's next close.
            r->state |= _st_writer;
            return 0;
        }
    }
    _obj_free(o);
    _unlock_open();
    return 1;
}

int32_t ovra_secure_ms_get_last_error(OVRA_SECURE_MS_HANDLE o) {
    if (o) return o->status;
    if (!_mutexes()) return _s.last_error;
    _lock g(_s.rec_mtx);
    int32_t e = _s.last_error;
    _s.last_error = 0;
    return e;
}

namespace {

// Writes record 2 of the top layer with its digest.
bool _seal_top(void) {
    int top = _s.sealed;
    uint8_t digest[32];
    if (_record *old = _find_in(top, 2)) {
        // A seal that did not match at start-up is replaced.
        if (old->readers || old->state) return false;
        if (!_unlink_file(top, 2)) return false;
        _unlink(top, old);
        _record_free(old);
    }
    if (!_layer_digest(top, digest)) return false;
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, -1, 2, _internal_flags, 1) != 1) return false;
    bool ok = ovra_secure_ms_write(h, digest, sizeof digest) == 1;
    ok = ovra_secure_ms_close(h) == 1 && ok;
    return ok;
}

}  // namespace

int ovra_secure_ms_layer_op(uint8_t op, uint8_t *state) {
    if (!_mutexes()) return 0;
    _lock g(_s.rec_mtx);
    int rc = 1;
    if (op > OVRA_SECURE_MS_LAYER_DISCARD_OSD) {
        _s.last_error = OVRA_SECURE_MS_BAD_ARG;
        rc = -1;
    } else if (op != OVRA_SECURE_MS_LAYER_QUERY) {
        _init_locked();
        static constexpr uint8_t allowed[5] = {0, 0, 1, 1, 2};
        if (!_s.key_loaded) {
            rc = _fail(nullptr, OVRA_SECURE_MS_CRYPTO);
        } else if (_s.sealed != allowed[op]) {
            rc = _fail(nullptr, OVRA_SECURE_MS_LAYER_STATE);
        } else if (_s.open_count) {
            // The lists are rebuilt: no object may hold one of their records.
            rc = _fail(nullptr, OVRA_SECURE_MS_BUSY);
        } else if (op == OVRA_SECURE_MS_LAYER_SEAL_TSD || op == OVRA_SECURE_MS_LAYER_SEAL_CSD) {
            if (!_seal_top()) rc = _fail(nullptr, OVRA_SECURE_MS_CRYPTO);
            _load_layers();
        } else {
            _remove_files(_s.sealed);
            _load_layers();
        }
    }
    if (state) *state = _s.sealed;
    return rc;
}

int ovra_secure_ms_erase(int8_t folder) {
    if (!_mutexes()) return 0;
    _lock g(_s.rec_mtx);
    if (!_folder_valid(folder)) return _fail(nullptr, OVRA_SECURE_MS_BAD_ARG);
    if (_s.open_count) return _fail(nullptr, OVRA_SECURE_MS_BUSY);
    if (ovra_os_mtx_get(_s.file_mtx, OVRA_OS_NO_WAIT) != 0) return _fail(nullptr, OVRA_SECURE_MS_BUSY);
    ovra_os_mtx_put(_s.file_mtx);
    if (folder >= 0) {
        _remove_files(folder + 3);
        return 1;
    }
    if (_s.sealed == 0) {
        // The key record goes with TSD: the next open makes a new store.
        _remove_files(0);
        _s.key_loaded = false;
        return 1;
    }
    _remove_files(_s.sealed);
    _load_layers();
    return 1;
}

// ---- the firmware's own ----

int secure_ms_startup(void) {
    return ovra_secure_ms_module_init();
}

void secure_ms_set_last_error(int32_t code) {
    if (!_mutexes()) return;
    _lock g(_s.rec_mtx);
    _s.last_error = code;
}

int secure_ms_object_check(OVRA_SECURE_MS_HANDLE o) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    _lock g(_s.rec_mtx);
    _settle(o);
    // A created object has no record before its first write: still usable.
    if (o->record && (o->record->state & _st_deleting)) return _fail(o, OVRA_SECURE_MS_DENIED);
    return 1;
}

void *secure_ms_object_ctx(OVRA_SECURE_MS_HANDLE o) {
    return o ? o->ctx : nullptr;
}

uint8_t *secure_ms_object_image(OVRA_SECURE_MS_HANDLE o, size_t *length) {
    if (!o || !o->record) return nullptr;
    if (length) *length = o->record->image_len;
    return o->record->image;
}

void secure_ms_object_set_status(OVRA_SECURE_MS_HANDLE o, int32_t status) {
    if (o) o->status = status;
}

void secure_ms_reset_for_restart(void) {
    if (!_mutexes()) return;
    _lock g(_s.rec_mtx);
    for (int i = 0; i < _slots; i++) _free_list(i);
    if (_s.key_ctx) store_aes_free(_s.key_ctx);
    _s.key_ctx = nullptr;
    _s.key_loaded = false;
    _s.open_count = 0;
    _s.sealed = 0;
    _s.last_error = OVRA_SECURE_MS_NOT_INIT;
}

int secure_ms_open_count(void) {
    if (!_mutexes()) return 0;
    _lock g(_s.rec_mtx);
    return _s.open_count;
}

// ---- what the secure-storage crypto operations use ----

namespace {

uint8_t *_hook_image(OVRA_SECURE_MS_HANDLE o, uint32_t *length) {
    size_t n = 0;
    uint8_t *img = secure_ms_object_image(o, &n);
    if (length) *length = uint32_t(n);
    return img;
}

OVRA_CRYPTO_HANDLE _hook_ctx(OVRA_SECURE_MS_HANDLE o) {
    return static_cast<OVRA_CRYPTO_HANDLE>(secure_ms_object_ctx(o));
}

// The slot write fills the image itself: the record is sized and its length
// set now, and the write counts once the operation has left status 0.
int _hook_write_prepare(OVRA_SECURE_MS_HANDLE o, uint32_t length) {
    if (!o) return _fail(nullptr, OVRA_SECURE_MS_NULL_OBJECT);
    _lock g(_s.rec_mtx);
    _settle(o);
    if (int e = _write_checks(o, length)) return _fail(o, e);
    o->old_length = o->record ? _length(o->record) : 0;
    if (int e = _ensure_record(o, length)) return _fail(o, e);
    o->slot_write = 1;
    o->status = OVRA_SECURE_MS_CRYPTO;
    return 1;
}

int32_t _hook_last_error(void) {
    if (!_mutexes()) return _s.last_error;
    _lock g(_s.rec_mtx);
    return _s.last_error;
}

const sstore_crypto_hooks _hooks = {
    secure_ms_object_check,   _hook_image,     _hook_ctx, secure_ms_object_set_status, _hook_write_prepare,
    secure_ms_set_last_error, _hook_last_error};

}  // namespace

void secure_ms_install_crypto_hooks(void) {
    sstore_crypto_install(&_hooks);
}

namespace {
void _install_hooks(void) {
    secure_ms_install_crypto_hooks();
}
}  // namespace
