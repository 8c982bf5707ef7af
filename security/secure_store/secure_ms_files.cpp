// The secure store's records on disk: the folder lists, the record files
// under "SDA/", their signatures and the layer seals.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/secure_ms_internal.h"
#include "security/secure_store/store_crypto.h"
#include "security/crypto/sstore_crypto.h"
#include "security/crypto/tee_bfr.h"

namespace secure_ms_internal {

bool _folder_valid(int8_t folder) {
    return folder >= -1 && folder <= OVRA_SECURE_MS_FOLDER_MAX;
}
int _slot_of(int8_t folder) {
    return folder < 0 ? _s.sealed : folder + 3;
}

// "SDA/<name>" or "SDA/<name>/<number>".
void _file_path(char *out, size_t size, int slot, int number) {
    if (number > 0)
        snprintf(out, size, "%s/%s/%d", _top_dir, _names[size_t(slot)], number);
    else
        snprintf(out, size, "%s/%s", _top_dir, _names[size_t(slot)]);
}

// ---- lists ----

namespace {
std::atomic<uint32_t> _generation{0};
}  // namespace

void _changed() {
    _generation.fetch_add(1, std::memory_order_acq_rel);
}

void _insert(int slot, _record *r) {
    _changed();
    _record **head = &_s.lists[size_t(slot)];
    uint16_t n = _number(r);
    _record *prev = nullptr;
    _record *at = *head;
    while (at && _number(at) >= n) {
        prev = at;
        at = at->next;
    }
    r->prev = prev;
    r->next = at;
    if (at) at->prev = r;
    if (prev)
        prev->next = r;
    else
        *head = r;
}

void _unlink(int slot, _record *r) {
    _changed();
    if (r->prev)
        r->prev->next = r->next;
    else
        _s.lists[size_t(slot)] = r->next;
    if (r->next) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

_record *_find_in(int slot, uint16_t number) {
    for (_record *r = _s.lists[size_t(slot)]; r; r = r->next)
        if (_number(r) == number) return r;
    return nullptr;
}

void _free_list(int slot) {
    _changed();
    _record *r = _s.lists[size_t(slot)];
    while (r) {
        _record *n = r->next;
        _record_free(r);
        r = n;
    }
    _s.lists[size_t(slot)] = nullptr;
}

// Drops the records of `slot` whose numbers the layer above holds (the
// store's own numbers 1 and 2 stay).
void _hide_numbers(int upper, int lower) {
    for (_record *u = _s.lists[size_t(upper)]; u; u = u->next) {
        uint16_t n = _number(u);
        if (n <= 2) continue;
        _record *r = _find_in(lower, n);
        while (r) {
            _unlink(lower, r);
            _record_free(r);
            r = _find_in(lower, n);
        }
    }
}

void _flag_sealed(int slot) {
    for (_record *r = _s.lists[size_t(slot)]; r; r = r->next)
        if (_number(r) != 2) _set_flags(r, uint16_t(_flags(r) | OVRA_SECURE_MS_R_SEALED_LAYER));
}

// ---- trusted side ----

// Signature of bytes 32.. of the image under the store context.
bool _record_verify(const uint8_t *image, uint32_t len) {
    if (!_s.key_ctx && !(_s.key_ctx = store_aes_new())) return false;
    uint8_t sig[32];
    const store_item item{TEE_ITEM_SIGN, uint16_t(len - uint32_t(SECURE_MS_SIG)), image + SECURE_MS_SIG};
    if (store_items(_s.key_ctx, nullptr, &item, 1, sig, sizeof sig, nullptr) != 1) return false;
    uint8_t diff = 0;
    for (int i = 0; i < 32; i++) diff |= uint8_t(sig[i] ^ image[i]);
    memset(sig, 0, sizeof sig);
    return diff == 0;
}

// Item 9: the image is enciphered (flag 0x20) and signed; the answer replaces it.
bool _encrypt_and_sign(void *ctx, uint8_t *image, uint32_t len) {
    const store_item item{TEE_ITEM_SEAL, uint16_t(len), image};
    return store_items(ctx, nullptr, &item, 1, image, len, nullptr) == 1;
}

// SHA-256 over the images of the slot's records except number 2.
bool _layer_digest(int slot, uint8_t out[32]) {
    void *md = store_sha256_new();
    if (!md) return false;
    bool ok = true;
    for (_record *r = _s.lists[size_t(slot)]; r && ok; r = r->next) {
        if (_number(r) == 2) continue;
        // The in-memory sealed-layer mark is not part of what was sealed.
        uint16_t f = _flags(r);
        _set_flags(r, uint16_t(f & ~OVRA_SECURE_MS_R_SEALED_LAYER));
        ok = store_sha256_update(md, r->image, r->image_len) == 1;
        _set_flags(r, f);
    }
    ok = ok && store_sha256_final(md, out) == 1;
    store_sha256_free(md);
    return ok;
}

// ---- files ----

// Reads and verifies one record file; error code or 0.
int _load_file(const char *path, _record **out) {
    *out = nullptr;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return OVRA_SECURE_MS_FS;
    if (st.st_size < int64_t(SECURE_MS_MIN_FILE)) return OVRA_SECURE_MS_CORRUPT;
    if (st.st_size > int64_t(SECURE_MS_HEAD + SECURE_MS_DATA_MAX)) return OVRA_SECURE_MS_CORRUPT;
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return OVRA_SECURE_MS_FS;
    uint32_t len = uint32_t(st.st_size);
    _record *r = _record_new(len);
    if (!r) {
        ovra_fs_close(fd);
        return OVRA_SECURE_MS_NO_MEMORY;
    }
    int got = ovra_fs_read(fd, r->image, len);
    ovra_fs_close(fd);
    if (got != int(len)) {
        _record_free(r);
        return OVRA_SECURE_MS_FS;
    }
    // The head must describe exactly this file.
    if (_number(r) == 0 || SECURE_MS_HEAD + secure_ms_padded(_length(r)) != len || _length(r) == 0 ||
        !_record_verify(r->image, len)) {
        _record_free(r);
        return OVRA_SECURE_MS_CORRUPT;
    }
    *out = r;
    return 0;
}

bool _is_number(const char *name, int *value) {
    int v = 0;
    if (!*name) return false;
    for (const char *p = name; *p; p++) {
        if (*p < '0' || *p > '9' || v > 6553) return false;
        v = v * 10 + (*p - '0');
    }
    if (v < 1 || v > 65535) return false;
    *value = v;
    return true;
}

// Loads every record file of the folder into its list; the failures.
int _load_folder(int slot) {
    char dir[48];
    _file_path(dir, sizeof dir, slot, 0);
    ovra_fs_mkdir(_top_dir, 0700);
    ovra_fs_mkdir(dir, 0700);
    OVRA_FS_DIR *d = ovra_fs_opendir(dir);
    if (!d) return 1;
    int failures = 0;
    while (OVRA_FS_DIRENT *e = ovra_fs_readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char path[320];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        int number = 0;
        _record *r = nullptr;
        int rc = _load_file(path, &r);
        // A file whose name is not the record it holds is skipped too.
        if (rc == 0 && (!_is_number(e->d_name, &number) || number != _number(r))) {
            _record_free(r);
            rc = OVRA_SECURE_MS_CORRUPT;
        }
        if (rc != 0) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "secure_ms_load_folder: %s skipped (%d)", path, rc);
            failures++;
            continue;
        }
        r->image[36] &= uint8_t(~OVRA_SECURE_MS_R_SEALED_LAYER);
        _insert(slot, r);
    }
    ovra_fs_closedir(d);
    return failures;
}

bool _write_file(int slot, _record *r) {
    char dir[48], path[64];
    _file_path(dir, sizeof dir, slot, 0);
    _file_path(path, sizeof path, slot, _number(r));
    ovra_fs_mkdir(_top_dir, 0700);
    ovra_fs_mkdir(dir, 0700);
    _lock g(_s.file_mtx);
    // Replaced whole: a cut write never leaves half a record.
    return efs_replace(path, r->image, r->image_len, 0600) == 0;
}

bool _unlink_file(int slot, uint16_t number) {
    char path[64];
    _file_path(path, sizeof path, slot, number);
    _lock g(_s.file_mtx);
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return true;
    return ovra_fs_unlink(path) == 0;
}

// Unlinks every file of the folder and frees its list.
void _remove_files(int slot) {
    char dir[48];
    _file_path(dir, sizeof dir, slot, 0);
    {
        _lock g(_s.file_mtx);
        if (OVRA_FS_DIR *d = ovra_fs_opendir(dir)) {
            while (OVRA_FS_DIRENT *e = ovra_fs_readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                char path[320];
                snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
                ovra_fs_unlink(path);
            }
            ovra_fs_closedir(d);
        }
    }
    _free_list(slot);
}

// ---- layers ----

// Whether record 2 of the slot holds the digest of its other records; no
// record 2 is no seal.
bool _seal_matches(int slot) {
    _record *seal = _find_in(slot, 2);
    if (!seal || _length(seal) != 32) return false;
    uint8_t d[32];
    if (!_layer_digest(slot, d)) return false;
    bool same = memcmp(d, seal->image + SECURE_MS_HEAD, 32) == 0;
    return same;
}

// Loads the layers from their files: TSD, then each next layer while the one
// below is sealed, hiding in the lower layers the numbers the upper one
// holds. The lists of the layers are replaced; the failures.
int _load_layers(void) {
    for (int i = 0; i < 3; i++) _free_list(i);
    _s.sealed = 0;
    int failures = _load_folder(0);
    // The store's key record lives in TSD; it is kept while its file is absent.
    while (_s.sealed < 2 && _seal_matches(_s.sealed)) {
        _flag_sealed(_s.sealed);
        _s.sealed++;
        failures += _load_folder(_s.sealed);
        for (int lower = _s.sealed - 1; lower >= 0; lower--) _hide_numbers(_s.sealed, lower);
    }
    return failures;
}

// Loads a file of a lower layer that a deletion through folder -1 uncovered.
void _uncover(uint16_t number) {
    for (int slot = _s.sealed - 1; slot >= 0; slot--) {
        char path[64];
        _file_path(path, sizeof path, slot, number);
        OVRA_FS_STAT st;
        if (ovra_fs_stat(path, &st) != 0) continue;
        _record *r = nullptr;
        if (_load_file(path, &r) != 0) continue;
        _set_flags(r, uint16_t(_flags(r) | OVRA_SECURE_MS_R_SEALED_LAYER));
        _insert(slot, r);
        return;
    }
}

}  // namespace secure_ms_internal

uint32_t secure_ms_generation(void) {
    return secure_ms_internal::_generation.load(std::memory_order_acquire);
}
