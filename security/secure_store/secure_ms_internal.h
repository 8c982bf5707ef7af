#pragma once

// Shared by the secure store's two files: the record layout, the store's
// state and lock, and the list, file and layer helpers of secure_ms_files.cpp
// that the operations in secure_ms.cpp call under "SecureMsRecordMtx".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms.h"

namespace secure_ms_internal {

inline constexpr int _slots = 15;
inline constexpr int _usd0 = 3;
inline constexpr std::array<const char *, _slots> _names = {"TSD",  "CSD",  "OSD",  "USD0",  "USD1",
                                                            "USD2", "USD3", "USD4", "USD5",  "USD6",
                                                            "USD7", "USD8", "USD9", "USD10", "USD11"};
inline constexpr const char *_top_dir = "SDA";
inline constexpr uint16_t _internal_flags = 0x9e;  // create, privileged, fixed, secret, clear
inline constexpr uint8_t _st_writer = 1, _st_changed = 2, _st_deleting = 4;
inline constexpr uint8_t _compare_limit = 4;

struct _record {
    _record *next;
    _record *prev;
    uint8_t state;
    uint8_t readers;
    uint8_t cmp_fail;
    uint32_t image_len;
    uint8_t *image;  // follows the record in the same block
};

inline uint16_t _u16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void _set16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline uint16_t _number(const _record *r) {
    return _u16(r->image + 34);
}
inline uint16_t _flags(const _record *r) {
    return _u16(r->image + 36);
}
inline uint16_t _length(const _record *r) {
    return _u16(r->image + 38);
}
inline void _set_flags(_record *r, uint16_t f) {
    _set16(r->image + 36, f);
}

inline _record *_record_new(uint32_t image_len) {
    auto *r = static_cast<_record *>(ovra_os_calloc(sizeof(_record) + image_len));
    if (!r) return nullptr;
    r->image_len = image_len;
    r->image = reinterpret_cast<uint8_t *>(r + 1);
    return r;
}
inline void _record_free(_record *r) {
    if (!r) return;
    memset(r->image, 0, r->image_len);
    ovra_os_free(r);
}

struct _store {
    ovra_os_mtx rec_mtx = nullptr;
    ovra_os_mtx file_mtx = nullptr;
    void *key_ctx = nullptr;  // holds the store key
    bool key_loaded = false;
    int open_count = 0;
    uint8_t sealed = 0;
    int32_t last_error = OVRA_SECURE_MS_NOT_INIT;
    std::array<_record *, _slots> lists{};
};
extern _store _s;

struct _lock {
    explicit _lock(ovra_os_mtx m) : m_(m) { ovra_os_mtx_get(m_, OVRA_OS_WAIT_FOREVER); }
    ~_lock() { ovra_os_mtx_put(m_); }
    ovra_os_mtx m_;
};

bool _folder_valid(int8_t folder);
int _slot_of(int8_t folder);
// "SDA/<name>" or "SDA/<name>/<number>".
void _file_path(char *out, size_t size, int slot, int number);
// Marks the store changed (see secure_ms_generation).
void _changed();
void _insert(int slot, _record *r);
void _unlink(int slot, _record *r);
_record *_find_in(int slot, uint16_t number);
void _free_list(int slot);
// Item 9: the image is enciphered (flag 0x20) and signed; the answer replaces it.
bool _encrypt_and_sign(void *ctx, uint8_t *image, uint32_t len);
// SHA-256 over the images of the slot's records except number 2.
bool _layer_digest(int slot, uint8_t out[32]);
// Reads and verifies one record file; error code or 0.
int _load_file(const char *path, _record **out);
// Loads every record file of the folder into its list; the failures.
int _load_folder(int slot);
bool _write_file(int slot, _record *r);
bool _unlink_file(int slot, uint16_t number);
// Unlinks every file of the folder and frees its list.
void _remove_files(int slot);
// Loads the layers from their files: TSD, then each next layer while the one
// below is sealed, hiding in the lower layers the numbers the upper one
// holds. The lists of the layers are replaced; the failures.
int _load_layers(void);
// Loads a file of a lower layer that a deletion through folder -1 uncovered.
void _uncover(uint16_t number);

}  // namespace secure_ms_internal
