// The SSL profile store: the ten profile records, their files, defaults,
// start-up load and the owner lock.
#include "security/ssl/ssl_profile_store.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "security/ssl/ssl_library.h"

namespace {

// Keeps the SSL profiles and the certificate slot flags in memory, backed by one small file per
// record. Start-up makes the directory, clears the owners and then reads each kind of record; a
// file that is missing or cannot be used is replaced by defaults, on disk and in memory. File data
// and defaults both reach memory through _apply, so they are interpreted alike. The enable record
// goes through the owner lock, which also switches the modem's SSL service. The lock has its own
// mutex, which does not cover the other profile fields.
struct _kind_row {
    const char *name;
    uint8_t length;
    uint8_t last_id;
};
// The row is chosen by the kind constant, so the order must follow those constants. A length is 2
// header bytes plus 2 for each field: 12 bytes hold five fields and 22 hold ten.
constexpr _kind_row _kinds[ATSSL_CONF_KINDS] = {
    {"sslseccfg_conf", 6, ATSSL_ID_MAX},
    {"sslseccfg2_conf", 12, ATSSL_ID_MAX},
    {"sslsecdata_conf", 6, ATSSL_SECDATA_SLOTS},
    {"sslcfg_conf", 22, ATSSL_ID_MAX},
    {"sslen_conf", 4, ATSSL_ID_MAX},
    {"sslsecCA_conf", 6, ATSSL_PRELOAD_SLOTS},
};
// Must be at least the largest length in the table, since record buffers are sized by it.
constexpr uint8_t _record_max = 22;

atssl_profile _profiles[ATSSL_ID_MAX];
atssl_secdata_flags _secdata[ATSSL_SECDATA_SLOTS];
atssl_preload_flags _preload[ATSSL_PRELOAD_SLOTS];
uint8_t _ssl_shared = 0;
uint8_t _customization_valid = 0;
atssl_mbn_check_fn _mbn_check = nullptr;

// The owner lock: test and set under one mutex; the modem's SSL service is on
// while any SSL ID is held.
std::mutex _lock_mtx;

// The kind is tested before it indexes the table. IDs count from 1, so code that passes this check
// uses id - 1 as array index.
bool _range(uint8_t kind, uint8_t id) {
    return kind < ATSSL_CONF_KINDS && id >= 1 && id <= _kinds[kind].last_id;
}

// Fields count from 1 and are stored low byte first after the two header bytes: field 2 with the
// value 300 (0x012C) puts 0x2C in b[4] and 0x01 in b[5]. _get16 reverses this.
void _put16(uint8_t *b, int field, uint16_t v) {
    b[2 + 2 * (field - 1)] = uint8_t(v);
    b[3 + 2 * (field - 1)] = uint8_t(v >> 8);
}
uint16_t _get16(const uint8_t *b, int field) {
    return uint16_t(b[2 + 2 * (field - 1)] | b[3 + 2 * (field - 1)] << 8);
}

// Falls back to context 1 when the PDP service cannot be opened or gives a number outside 1 to 6.
// The handle is released whether or not the query succeeded.
uint8_t _default_cid(void) {
    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t cid = 1;
    if (ovra_pdp_init(&pdp, nullptr, nullptr) == 1 && pdp) {
        uint8_t c = 0;
        if (atpdp_utils_get_default_cid(pdp, &c) == 1 && c >= 1 && c <= 6) cid = c;
        ovra_pdp_deinit(pdp);
    }
    return cid;
}

// The caller must already hold _lock_mtx. This function does not take it, because std::mutex
// cannot be locked twice by one thread.
bool _any_held_locked(void) {
    for (const atssl_profile &p : _profiles)
        if (p.owner != ATSSL_OWNER_NONE) return true;
    return false;
}

// The range check and the path of a record, logged for the caller fn.
bool _range_logged(uint8_t kind, uint8_t id, const char *fn) {
    if (_range(kind, id)) return true;
    ATSSL_LOG(TL_ERROR, "[%s] SSL ID out of range", fn);
    return false;
}
// Takes the ID before the kind, the reverse of _range_logged. Both are uint8_t, so the compiler
// does not notice swapped arguments.
bool _path_logged(uint8_t id, uint8_t kind, char (&path)[64], uint8_t *len, const char *fn) {
    if (atssl_utils_get_config_path(id, kind, path, 63, len) == 1) return true;
    ATSSL_LOG(TL_ERROR, "[%s] ERROR getting config path", fn);
    return false;
}

// Applies one record to memory (loader step "apply", shared with the defaults).
int _apply(uint8_t kind, uint8_t id, const uint8_t *b) {
    switch (kind) {
        case ATSSL_CONF_SECCFG: {
            atssl_profile &p = _profiles[id - 1];
            p.cipher_suite = _get16(b, 1);
            p.auth_mode = _get16(b, 2);
            // The flag is derived, not stored in the record: a cipher_suite of 13 gives 0 and 14
            // gives 1.
            p.cipher_is_iana = p.cipher_suite > 13 ? 1 : 0;
            return 1;
        }
        case ATSSL_CONF_SECCFG2: {
            atssl_profile &p = _profiles[id - 1];
            // A stored 0 is read as 4, the same version that the default record carries.
            p.version = _get16(b, 1) ? _get16(b, 1) : 4;
            p.SNI = _get16(b, 2);
            p.cust_CA = _get16(b, 3);
            p.preloaded_CA = _get16(b, 4);
            p.MinVersion = _get16(b, 5);
            return 1;
        }
        case ATSSL_CONF_SECDATA:
            _secdata[id - 1].flags = _get16(b, 1);
            _secdata[id - 1].digest = _get16(b, 2);
            return 1;
        case ATSSL_CONF_SSLCFG: {
            atssl_profile &p = _profiles[id - 1];
            p.CID = uint8_t(_get16(b, 1));
            p.pkt_size = _get16(b, 2);
            p.maxTo = _get16(b, 3);
            p.defTo = _get16(b, 4);
            p.txTo = _get16(b, 5);
            p.SkipHostMismatch = _get16(b, 6);
            p.SSLSRingMode = uint8_t(_get16(b, 7));
            p.equalizeTx = _get16(b, 8);
            p.NoCarrierMode = _get16(b, 9);
            p.connTo = _get16(b, 10);
            return 1;
        }
        case ATSSL_CONF_SSLEN:
            // The saved enable flag is replayed as a lock or unlock for ATSSL_OWNER_SSL, so
            // applying this record can change the modem's state and can fail when another owner
            // holds the ID.
            if (_get16(b, 1) == 1) {
                if (atssl_utils_lock_instance(id, ATSSL_OWNER_SSL) != 1) {
                    ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot set SSL lock on ID %d", __func__, id);
                    return 0;
                }
            } else if (atssl_utils_unlock_instance(id, ATSSL_OWNER_SSL) != 1) {
                ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot remove SSL lock on ID %d", __func__, id);
                return 0;
            }
            return 1;
        case ATSSL_CONF_SECCA: {
            // The mark says what the slot holds: a slot marked stored (slot 1
            // is by default) whose certificate file is not there reads empty.
            uint16_t flags = _get16(b, 1);
            char path[64];
            OVRA_FS_STAT st;
            // Bit 2 is cleared in memory only, and the record on disk keeps it. Flags of 3 with no
            // certificate file become 1, and the default 2 of slot 1 becomes 0.
            if ((flags & 2) && (atssl_utils_get_sec_data_path(id, ATSSL_DATA_PRELOAD_CA, path, 63) != 1 ||
                                ovra_fs_stat(path, &st) != 0))
                flags = uint16_t(flags & ~2);
            _preload[id - 1].flags = flags;
            return 1;
        }
        default:
            ATSSL_LOG(TL_ERROR, "[%s] ERROR unknown config: %d, ID: %d", __func__, kind, id);
            return 0;
    }
}

}  // namespace

// ---- small helpers ----

int util_is_numeric_string(const char *text) {
    if (!text || !*text) return 0;
    for (const char *c = text; *c; c++)
        if (!((*c >= '0' && *c <= '9') || *c == '+' || *c == '-')) return 0;
    return 1;
}

// A missing file is not a failure: the result is still 1, with exists and size at 0. Only null
// arguments give -1, so callers have to test exists as well as the result.
int atssl_utils_check_file_status(const char *path, uint8_t *exists, uint32_t *size) {
    if (!path || !exists || !size) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return -1;
    }
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) == 0) {
        *exists = 1;
        *size = uint32_t(st.st_size);
    } else {
        *exists = 0;
        *size = 0;
        ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to get file status for (%s)", __func__, path);
    }
    return 1;
}

int atssl_utils_delete_file(const char *path) {
    uint8_t exists = 0;
    uint32_t size = 0;
    if (atssl_utils_check_file_status(path, &exists, &size) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot get file status", __func__);
        return 0;
    }
    // A file that is already gone counts as deleted, so the call can be repeated.
    if (!exists) return 1;
    if (ovra_fs_unlink(path) != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot remove file", __func__);
        return 0;
    }
    return 1;
}

// ---- paths and defaults ----

int atssl_utils_get_config_path(uint8_t ssl_id, uint8_t kind, char *path, uint32_t size, uint8_t *length) {
    if (!path || !length || size > 63) {
        ATSSL_LOG(TL_ERROR, "[%s] wrong path or config ptr", __func__);
        return -1;
    }
    if (kind >= ATSSL_CONF_KINDS) {
        ATSSL_LOG(TL_ERROR, "[%s] unknown config", __func__);
        return -1;
    }
    if (!_range_logged(kind, ssl_id, __func__)) return -1;
    // The ID is padded to two digits, so ID 3 of the #SSLCFG kind ends in sslcfg_conf_03. The
    // length handed back is that of the record, not of the path.
    snprintf(path, size, "%s/%s_%02d", ATSSL_CONF_DIR, _kinds[kind].name, ssl_id);
    *length = _kinds[kind].length;
    return 1;
}

int atssl_utils_get_default_config(uint8_t ssl_id, uint8_t kind, uint8_t *b) {
    if (!b) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return -1;
    }
    if (kind >= ATSSL_CONF_KINDS) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR unknown config: %d, ID: %d", __func__, kind, ssl_id);
        return -1;
    }
    if (!_range_logged(kind, ssl_id, __func__)) return -1;
    // Clears just the record's own length, so b must have room for that many bytes. Kinds without
    // a case below have all fields 0 as their default.
    memset(b, 0, _kinds[kind].length);
    b[0] = uint8_t(ssl_id - 1);
    b[1] = ssl_id;
    switch (kind) {
        case ATSSL_CONF_SECCFG2:
            _put16(b, 1, 4);
            _put16(b, 3, 1);
            _put16(b, 4, 1);
            _put16(b, 5, 1);
            break;
        case ATSSL_CONF_SSLCFG:
            // This default is looked up at run time, so two calls can give different records if
            // the default context changes in between.
            _put16(b, 1, _default_cid());
            _put16(b, 2, 300);
            _put16(b, 3, 90);
            _put16(b, 4, 100);
            _put16(b, 5, 50);
            _put16(b, 6, 1);
            break;
        case ATSSL_CONF_SECCA:
            _put16(b, 1, ssl_id == 1 ? 2 : 0);
            break;
        default:
            break;
    }
    return 1;
}

// Changes memory only; the file is left to atssl_utils_fs_write_default_config. For the enable
// record the default is 0, so this releases the ID and fails if another owner holds it.
int atssl_utils_set_default_config(uint8_t ssl_id, uint8_t kind) {
    if (kind >= ATSSL_CONF_KINDS) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR unknown config: %d, SSL ID: %d", __func__, kind, ssl_id);
        return -1;
    }
    if (!_range_logged(kind, ssl_id, __func__)) return -1;
    uint8_t b[_record_max];
    if (atssl_utils_get_default_config(ssl_id, kind, b) != 1) {
        const char *what = kind == ATSSL_CONF_SECCFG2                               ? "#SSLSECCFG2"
                           : kind == ATSSL_CONF_SECDATA || kind == ATSSL_CONF_SECCA ? "#SSLSECDATA flags"
                                                                                    : "#SSLSECCFG";
        ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to get default values for %s", __func__, what);
        return 0;
    }
    if (_apply(kind, ssl_id, b) != 1) {
        if (kind == ATSSL_CONF_SSLEN) ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot remove SSL lock", __func__);
        return 0;
    }
    return 1;
}

int atssl_utils_fs_write_default_config(uint8_t ssl_id, uint8_t kind) {
    // The default #SSLCFG record contains the default context, so it is not saved until the
    // customization is known to be valid. The memory copy can still be set to defaults meanwhile.
    if (kind == ATSSL_CONF_SSLCFG && !atssl_customization_valid()) {
        ATSSL_LOG(TL_ERROR, "[%s] not a valid customization, so do not write in FS", __func__);
        return 0;
    }
    if (!_range_logged(kind, ssl_id, __func__)) return -1;
    char path[64];
    uint8_t len = 0;
    if (!_path_logged(ssl_id, kind, path, &len, __func__)) return 0;
    uint8_t b[_record_max];
    if (atssl_utils_get_default_config(ssl_id, kind, b) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR getting default config values", __func__);
        return 0;
    }
    if (efs_replace(path, b, len, 0660) != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR write failed: %s", __func__, path);
        return 0;
    }
    return 1;
}

int atssl_utils_fs_write_config(uint8_t ssl_id, uint8_t kind, const uint8_t *record, uint32_t length) {
    if (!record) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL data pointer", __func__);
        return -1;
    }
    if (!_range_logged(kind, ssl_id, __func__)) return -1;
    char path[64];
    uint8_t len = 0;
    if (!_path_logged(ssl_id, kind, path, &len, __func__)) return 0;
    // The caller's length must equal the record length of the kind exactly; short records are
    // accepted only when reading.
    if (length != len) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR config size missmatch ", __func__);
        return 0;
    }
    // Only the #SSLCFG record is made here; the others must exist already.
    OVRA_FS_STAT st;
    if (kind != ATSSL_CONF_SSLCFG && ovra_fs_stat(path, &st) != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] failed to open file: %s", __func__, path);
        return 0;
    }
    if (efs_replace(path, record, len, 0660) != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR write failed", __func__);
        return 0;
    }
    return 1;
}

int atssl_utils_fs_delete_config(uint8_t ssl_id, uint8_t kind) {
    if (!_range(kind, ssl_id)) return -1;
    char path[64];
    uint8_t len = 0;
    if (atssl_utils_get_config_path(ssl_id, kind, path, 63, &len) != 1) return 0;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return 1;
    if (ovra_fs_unlink(path) != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] delete failed, file: %.*s", __func__, 62, path);
        return 0;
    }
    return 1;
}

// Covers the four per-profile kinds and leaves the secdata and preloaded CA flag records alone. A
// failed delete does not stop the loop; it only turns the result to 0.
int atssl_utils_delete_all_config(void) {
    int ok = 1;
    for (uint8_t kind : {ATSSL_CONF_SECCFG, ATSSL_CONF_SECCFG2, ATSSL_CONF_SSLCFG, ATSSL_CONF_SSLEN})
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
            if (atssl_utils_fs_delete_config(id, kind) != 1) ok = 0;
    return ok;
}

int atssl_nvfiles_remove(const char *who) {
    (void)who;
    return atssl_utils_delete_all_config();
}

int atssl_utils_delete_old_config(void) {
    struct {
        const char *name, *error;
    } files[] = {
        {"sslseccfg_conf", "[%s] old #SSLSECCFG delete error"},
        {"sslseccfg2_conf", "[%s] old #SSLSECCFG2 delete error"},
        {"Root_CA", "[%s] old CA_cert delete error"},
        {"Client_Cert", "[%s] #old Client_cert delete error"},
        {"Client_Key", "[%s] old Client_key delete error"},
    };
    int failed = 0;
    char path[96];
    for (const auto &f : files) {
        snprintf(path, sizeof path, "%s/%s", ATSSL_OLD_CONF_DIR, f.name);
        if (atssl_utils_delete_file(path) != 1) {
            ATSSL_LOG(TL_WARNING, f.error, __func__);
            failed++;
        }
    }
    // The directory can be removed only when empty, so any file that could not be deleted ends the
    // clean-up here.
    if (failed) return 0;
    if (ovra_fs_rmdir(ATSSL_OLD_CONF_DIR) != 0) {
        ATSSL_LOG(TL_WARNING, "[%s] old dir path delete error", __func__);
        return 0;
    }
    return 1;
}

// ---- loading ----

int atssl_utils_fs_read_config(uint8_t kind) {
    if (kind >= ATSSL_CONF_KINDS) return 0;
    auto *b = static_cast<uint8_t *>(ovra_os_malloc(_record_max));
    if (!b) {
        ATSSL_LOG(TL_ERROR, "[%s] buffer malloc failed", __func__);
        return 0;
    }
    const _kind_row &k = _kinds[kind];
    // Collects the IDs whose record could not be used. The second loop repairs them after all
    // files have been read.
    bool marked[ATSSL_ID_MAX + 1] = {};
    for (uint8_t id = 1; id <= k.last_id; id++) {
        char path[64];
        uint8_t len = 0;
        uint8_t exists = 0;
        uint32_t size = 0;
        if (atssl_utils_get_config_path(id, kind, path, 63, &len) != 1) {
            ATSSL_LOG(TL_WARNING, "[%s] WARNING failed to get conf path for ID: %d", __func__, id);
            marked[id] = true;
            continue;
        }
        if (atssl_utils_check_file_status(path, &exists, &size) != 1) {
            ATSSL_LOG(TL_WARNING, "[%s] WARNING failed to get file status for ID: %d", __func__, id);
            marked[id] = true;
            continue;
        }
        // A file longer than the record is rejected, while a shorter one is accepted and completed
        // below.
        if (!exists || size > len) {
            ATSSL_LOG(TL_WARNING, "[%s] WARNING wrong file size or it does NOT exsist, ID: %d", __func__, id);
            marked[id] = true;
            continue;
        }
        int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
        if (fd < 0) {
            ATSSL_LOG(TL_WARNING, "[%s] WARNING, failed to open file: %s", __func__, path);
            marked[id] = true;
            continue;
        }
        memset(b, 0, len);
        // Defaults go in first and the file's bytes then overwrite the front. An 8-byte
        // #SSLSECCFG2 file supplies fields 1 to 3, and fields 4 and 5 keep their default of 1.
        if (size < len && atssl_utils_get_default_config(id, kind, b) != 1) {
            ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to get default values for %d", __func__, kind);
            marked[id] = true;
            ovra_fs_close(fd);
            continue;
        }
        int r = ovra_fs_read(fd, b, size);
        ovra_fs_close(fd);
        if (r != int(size)) {
            ATSSL_LOG(TL_WARNING, "[%s] WARNING, failed to read file for ID: %d", __func__, id);
            marked[id] = true;
            continue;
        }
        // A refused lock does not mean a bad record, so the enable file is not replaced by its
        // default in that case.
        if (_apply(kind, id, b) != 1 && kind != ATSSL_CONF_SSLEN) marked[id] = true;
    }
    int result = 1;
    for (uint8_t id = 1; id <= k.last_id; id++) {
        if (!marked[id]) continue;
        // A 0 tells the caller that at least one record was replaced, even when its repair
        // succeeded. File and memory are repaired separately, so memory gets the default even if
        // the write fails.
        result = 0;
        if (atssl_utils_fs_write_default_config(id, kind) != 1)
            ATSSL_LOG(TL_ERROR, "[%s] ERROR, failed to store default config for ID: %d", __func__, id);
        if (atssl_utils_set_default_config(id, kind) != 1)
            ATSSL_LOG(TL_ERROR, "[%s] ERROR, failed to set default config for ID: %d", __func__, id);
    }
    ovra_os_free(b);
    return result;
}

int atssl_utils_var_init(uint8_t shared) {
    int result = 1;
    ovra_fs_mkdir("/nv", 0770);
    ovra_fs_mkdir("/nv/item_files", 0770);
    ovra_fs_mkdir("/nv/item_files/zavel", 0770);
    // A result of 0 means the directory was created just now, which is how a first start is
    // recognised. The parents are made beforehand because mkdir creates one level only.
    bool first = ovra_fs_mkdir(ATSSL_CONF_DIR, 0660) == 0;
    if (first && shared == 0) {
        _ssl_shared = 0;
        for (uint8_t kind = 0; kind < ATSSL_CONF_KINDS; kind++)
            for (uint8_t id = 1; id <= _kinds[kind].last_id; id++)
                if (atssl_utils_fs_write_default_config(id, kind) != 1) {
                    ATSSL_LOG(TL_ERROR, "[%s] restore to default failed, config: %d, ID: %d", __func__, kind,
                              id);
                    result = 0;
                }
    } else if (first) {
        // No defaults are written in this branch. The load below finds the files missing and
        // stores defaults for them.
        _ssl_shared = 1;
        if (atssl_utils_delete_old_config() != 1)
            ATSSL_LOG(TL_WARNING, "[%s] failed to remove old configuration directory", __func__);
    } else {
        _ssl_shared = shared ? 1 : 0;
    }
    {
        // Owners must be cleared before the load, since the enable records take their locks again.
        // The guard ends with this block because atssl_utils_lock_instance takes the same mutex.
        std::lock_guard g(_lock_mtx);
        for (atssl_profile &p : _profiles) p.enabled = p.owner = 0;
    }
    for (uint8_t kind = 0; kind < ATSSL_CONF_KINDS; kind++)
        if (atssl_utils_fs_read_config(kind) != 1) {
            ATSSL_LOG(TL_ERROR, "[%s] failed to update configuration number: %d", __func__, kind);
            result = 0;
        }
    return result;
}

// Hands out pointers into the live store, not copies, so writes through them change the profile at
// once and without the lock. The type behind out depends on the selector.
int atssl_utils_get_var(uint8_t selector, uint8_t ssl_id, void **out) {
    if (!out) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR out pointer NULL", __func__);
        return -1;
    }
    // The permitted ID depends on the selector, as the certificate flags have their own slot
    // counts. Selector 4 returns one flag shared by all profiles but still needs an ID in range.
    uint8_t last = selector == 5 ? ATSSL_SECDATA_SLOTS : selector == 6 ? ATSSL_PRELOAD_SLOTS : ATSSL_ID_MAX;
    if (ssl_id < 1 || ssl_id > last) {
        ATSSL_LOG(TL_ERROR, "[%s] SSL ID out of range", __func__);
        return -1;
    }
    atssl_profile &p = _profiles[ssl_id - 1];
    switch (selector) {
        case 0:
            *out = &p;
            return 1;
        case 1:
            *out = &p.cipher_suite;
            return 1;
        case 2:
            *out = &p.auth_mode;
            return 1;
        case 3:
            *out = &p.SNI;
            return 1;
        case 4:
            *out = &_ssl_shared;
            return 1;
        case 5:
            *out = &_secdata[ssl_id - 1];
            return 1;
        case 6:
            *out = &_preload[ssl_id - 1];
            return 1;
        case 7:
            *out = &p.version;
            return 1;
        default:
            ATSSL_LOG(TL_ERROR, "[%s] ERROR wrong variable %d", __func__, selector);
            return 0;
    }
}

// Until a check is set, atssl_customization_valid gives 0 and default #SSLCFG records are not
// written.
void atssl_set_mbn_check(atssl_mbn_check_fn check) {
    _mbn_check = check;
}

int atssl_customization_valid(void) {
    // Only a positive answer is remembered. After a failure the next call asks the PDP service and
    // the check again, so the result can turn from 0 to 1 but not back.
    if (_customization_valid) return 1;
    OVRA_PDP_HANDLE pdp = nullptr;
    if (ovra_pdp_init(&pdp, nullptr, nullptr) != 1 || !pdp) return 0;
    uint8_t cid = 0;
    int ok = atpdp_utils_get_default_cid(pdp, &cid) == 1 && _mbn_check && _mbn_check() == 1;
    ovra_pdp_deinit(pdp);
    if (ok) _customization_valid = 1;
    return ok ? 1 : 0;
}

// ---- owner lock ----

int atssl_utils_lock_instance(uint8_t ssl_id, uint8_t owner) {
    if (ssl_id < 1 || ssl_id > ATSSL_ID_MAX) return 0;
    std::lock_guard g(_lock_mtx);
    atssl_profile &p = _profiles[ssl_id - 1];
    // The same owner may lock again, but locks are not counted: a single unlock releases the ID
    // however often it was locked.
    if (p.owner != ATSSL_OWNER_NONE && p.owner != owner) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR, SSL ID: %d already locked by: %d", __func__, ssl_id, p.owner);
        return 0;
    }
    // The modem is asked before the profile changes, so a refusal leaves owner and enabled as they
    // were.
    if (atssl_set_ssl_modem_state(1) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR, cannot lock modem", __func__);
        return 0;
    }
    p.owner = owner;
    p.enabled = 1;
    return 1;
}

// The modem's service goes off only when no SSL ID is held any more.
int atssl_utils_unlock_instance(uint8_t ssl_id, uint8_t owner) {
    if (ssl_id < 1 || ssl_id > ATSSL_ID_MAX) return 0;
    std::lock_guard g(_lock_mtx);
    atssl_profile &p = _profiles[ssl_id - 1];
    if (p.owner != ATSSL_OWNER_NONE && p.owner != owner) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR, SSL ID: %d locked by another app: %d", __func__, ssl_id, p.owner);
        return 0;
    }
    uint8_t was_owner = p.owner, was_enabled = p.enabled;
    // The profile is cleared first so that _any_held_locked sees only the other holders. If the
    // modem then refuses to switch off, the saved values are put back and the ID stays held.
    p.owner = ATSSL_OWNER_NONE;
    p.enabled = 0;
    if (!_any_held_locked() && atssl_set_ssl_modem_state(0) != 1) {
        p.owner = was_owner;
        p.enabled = was_enabled;
        ATSSL_LOG(TL_ERROR, "[%s] ERROR, cannot unlock modem", __func__);
        return 0;
    }
    return 1;
}

int app_init_atssl(OVRA_ATP_HANDLE handle) {
    (void)handle;
    // The load result is not passed on, so a missing or unreadable record does not make this step
    // report failure.
    atssl_utils_var_init(0);
    return 1;
}
