// AT profile store. Record files are 1 + 2 * size bytes: the low byte of the
// flags, the default, the instance's value. One mutex guards the list and the
// value buffers; file writes happen under it so that a value and its mirror
// file never disagree.
#include "at/commands/atp_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/efs/efs.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *_basic_names[] = {"Eset",  "S2set", "S12set",     "nKset",
                                        "nCset", "nDset", "hPSMURCset", "pIPRset"};
constexpr uint16_t _file_value_max = 128;
constexpr size_t _dir_max = 108;

struct AtpProfileParam {
    char name[ATP_PROFILE_NAME_MAX + 1];
    uint16_t flags;
    uint8_t *def;
    uint8_t *values[OVRA_ATP_INSTANCES];
    uint16_t size;
    AtpProfileParam *next;
};

std::recursive_mutex _lock;
AtpProfileParam *_params = nullptr;
uint8_t _active[OVRA_ATP_INSTANCES] = {0x80, 0x80, 0x80, 0x80, 0x80};

#define LOCAL_LOG(level, ...) ovra_trace_emit("ovra_atp_profile", __LINE__, TC_GENERIC, (level), __VA_ARGS__)

// A name becomes part of a file name: no separators, no dot-dot, no control bytes.
bool _name_ok(const char *name) {
    if (!name) return false;
    size_t n = std::strlen(name);
    if (n == 0 || n > ATP_PROFILE_NAME_MAX) return false;
    if (std::strstr(name, "..")) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

bool _is_basic(const char *name) {
    for (const char *b : _basic_names)
        if (std::strncmp(b, name, ATP_PROFILE_NAME_MAX) == 0) return true;
    return false;
}

AtpProfileParam *_find(const char *name, uint16_t size) {
    for (AtpProfileParam *p = _params; p; p = p->next)
        if (std::strncmp(p->name, name, ATP_PROFILE_NAME_MAX) == 0 && (size == 0 || p->size == size))
            return p;
    return nullptr;
}

void _free_param(AtpProfileParam *p) {
    ovra_os_free(p->def);
    for (auto *v : p->values) ovra_os_free(v);
    ovra_os_free(p);
}

bool _admits(const AtpProfileParam *p, uint8_t selection) {
    if (selection == ATP_PROFILE_SEL_ALL) return true;
    bool basic = (p->flags & 0x80) != 0;
    return selection == ATP_PROFILE_SEL_BASIC ? basic : !basic;
}

int _mkdir(const char *path) {
    struct efs_stat st;
    if (efs_stat(path, &st) == 0) return 0;
    return efs_mkdir(path, 0660);
}

int _dump(const AtpProfileParam *p, const char *dir, uint16_t instance, uint8_t profile, bool overwrite) {
    if (!p || !p->def || p->size == 0 || p->size > _file_value_max ||
        std::strlen(p->name) > ATP_PROFILE_NAME_MAX) {
        LOCAL_LOG(TL_ERROR, "%s: invalid param handle", __func__);
        return -1;
    }
    char path[_dir_max + ATP_PROFILE_NAME_MAX + 16];
    if (profile < 2)
        std::snprintf(path, sizeof(path), "%s/%s_%d%d", dir, p->name, instance, profile);
    else
        std::snprintf(path, sizeof(path), "%s/%s_%d", dir, p->name, instance);
    struct efs_stat st;
    if (!overwrite && efs_stat(path, &st) == 0) return 1;
    uint8_t rec[1 + 2 * _file_value_max];
    rec[0] = static_cast<uint8_t>(p->flags & 0xFF);
    std::memcpy(rec + 1, p->def, p->size);
    std::memcpy(rec + 1 + p->size, p->values[instance] ? p->values[instance] : p->def, p->size);
    if (efs_replace(path, rec, 1 + 2u * p->size, 0666) != 0) {
        LOCAL_LOG(TL_ERROR, "fwrite fail");
        return 0;
    }
    return 1;
}

int _write_all_files(const AtpProfileParam *p, bool overwrite) {
    int result = 1;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        for (uint8_t prof = 0; prof < 2; ++prof)
            if (_dump(p, ATP_PROFILE_DIR, i, prof, overwrite) != 1) result = 0;
        if (_dump(p, ATP_PROFILE_MIRROR_DIR, i, ATP_PROFILE_MIRROR, true) != 1) result = 0;
    }
    return result;
}

int _set_one(AtpProfileParam *p, uint16_t instance, const void *value) {
    if (!p->values[instance]) {
        p->values[instance] = static_cast<uint8_t *>(ovra_os_malloc(p->size));
        if (!p->values[instance]) {
            LOCAL_LOG(TL_ERROR, "%s: malloc fail", __func__);
            return 0;
        }
    }
    std::memcpy(p->values[instance], value, p->size);
    return _dump(p, ATP_PROFILE_MIRROR_DIR, instance, ATP_PROFILE_MIRROR, true) == 1 ? 1 : 0;
}

int _set(AtpProfileParam *p, uint16_t instance, const void *value) {
    if (p->flags & 1) return _set_one(p, instance, value);
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i)
        if (_set_one(p, i, value) != 1) return 0;
    return 1;
}

int _register(const char *name, uint16_t flags, const void *def, uint16_t size, bool from_file) {
    bool overwrite = false;
    AtpProfileParam *p = _find(name, 0);
    if (p && p->size == size) {
        if (std::memcmp(p->def, def, size) != 0) {
            std::memcpy(p->def, def, size);
            overwrite = true;
        }
        return _write_all_files(p, overwrite);
    }
    if (p) {
        LOCAL_LOG(TL_WARNING, "invalid size, remove previously registered parameter");
        for (AtpProfileParam **pp = &_params; *pp; pp = &(*pp)->next) {
            if (*pp == p) {
                *pp = p->next;
                break;
            }
        }
        _free_param(p);
        overwrite = true;
    }
    p = static_cast<AtpProfileParam *>(ovra_os_calloc(sizeof(AtpProfileParam)));
    if (!p) return 0;
    p->def = static_cast<uint8_t *>(ovra_os_malloc(size));
    if (!p->def) {
        ovra_os_free(p);
        return 0;
    }
    std::memcpy(p->def, def, size);
    std::strncpy(p->name, name, ATP_PROFILE_NAME_MAX);
    p->flags = flags;
    if (!from_file && _is_basic(p->name)) p->flags |= 0x80;
    p->size = size;
    p->next = _params;
    _params = p;
    return _write_all_files(p, overwrite);
}

int _upgrade_instance(AtpProfileParam *p, uint16_t instance, uint8_t profile) {
    char path[_dir_max + ATP_PROFILE_NAME_MAX + 16];
    std::snprintf(path, sizeof(path), "%s/%s_%d%d", ATP_PROFILE_DIR, p->name, instance, profile);
    EFS_FILE *f = efs_fopen(path, "r");
    if (!f) {
        LOCAL_LOG(TL_WARNING, "open fail");
        return 1;
    }
    uint8_t rec[1 + 2 * _file_value_max];
    size_t want = 1 + 2u * p->size;
    size_t got = p->size <= _file_value_max ? efs_fread(rec, 1, want, f) : 0;
    efs_fclose(f);
    if (got < want) {
        LOCAL_LOG(TL_WARNING, "read fail");
        return 1;
    }
    if (!p->values[instance]) {
        p->values[instance] = static_cast<uint8_t *>(ovra_os_malloc(p->size));
        if (!p->values[instance]) return 0;
    }
    std::memcpy(p->values[instance], rec + 1 + p->size, p->size);
    return 1;
}

int _load_param(AtpProfileParam *p, uint16_t instance, uint8_t profile) {
    auto one = [&](uint16_t i) {
        if (_upgrade_instance(p, i, profile) == 1) return true;
        LOCAL_LOG(TL_ERROR, "%s: upgrade failed for param [%s] instanceNum [%d], profileID [%d]", __func__,
                  p->name, i, profile);
        return false;
    };
    if (p->flags & 1) return one(instance) ? 1 : 0;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i)
        if (!one(i)) return 0;
    return 1;
}

int _restore(AtpProfileParam *p, uint16_t instance) {
    auto one = [&](uint16_t i) {
        if (!p->values[i]) {
            p->values[i] = static_cast<uint8_t *>(ovra_os_malloc(p->size));
            if (!p->values[i]) return false;
        }
        std::memcpy(p->values[i], p->def, p->size);
        return true;
    };
    if (p->flags & 1) return one(instance) ? 1 : 0;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i)
        if (!one(i)) return 0;
    return 1;
}

int _read_active(uint16_t instance, uint8_t *out) {
    char path[96];
    std::snprintf(path, sizeof(path), "%s/active_profile_%d", ATP_PROFILE_ACTIVE_DIR, instance);
    struct efs_stat st;
    if (efs_stat(path, &st) != 0) {
        LOCAL_LOG(TL_WARNING, "stat fail, instance profile not found, try to create it using default [%d]",
                  0x80);
        _ovra_atp_profile_restore_active_profile(instance);
        *out = 0x80;
        return 1;
    }
    EFS_FILE *f = efs_fopen(path, "r");
    uint8_t b = 0xFF;
    size_t n = f ? efs_fread(&b, 1, 1, f) : 0;
    if (f) efs_fclose(f);
    if (n != 1 || (b & 0x7F) > 1) {
        LOCAL_LOG(TL_WARNING, "unable to get activeProfileID, then use default %x", 0x80);
        b = 0x80;
    }
    *out = b;
    return 1;
}

void _empty_dir(const char *dir) {
    EFSDIR *d = efs_opendir(dir);
    if (!d) {
        LOCAL_LOG(TL_ERROR, "dir emptying fail");
        return;
    }
    // Collect first: removing while reading a directory is not portable.
    // Static: the start-up task's stack is small.
    static char names[64][EFS_NAME_MAX + 1];
    for (;;) {
        int count = 0;
        while (struct efs_dirent *e = efs_readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (count < 64) std::strcpy(names[count++], e->d_name);
        }
        for (int i = 0; i < count; ++i) {
            char path[_dir_max + EFS_NAME_MAX + 2];
            std::snprintf(path, sizeof(path), "%.108s/%.255s", dir, names[i]);
            efs_unlink(path);
        }
        if (count < 64) break;
        efs_closedir(d);
        d = efs_opendir(dir);
        if (!d) return;
    }
    efs_closedir(d);
}

void _load_stored_file(const char *fname, bool any_marker_clear) {
    size_t n = std::strlen(fname);
    if (n > 20) {
        LOCAL_LOG(TL_WARNING, "invalid file name");
        return;
    }
    const char *us = std::strchr(fname, '_');
    if (!us || us == fname || static_cast<size_t>(us - fname) > ATP_PROFILE_NAME_MAX || n < 3) {
        LOCAL_LOG(TL_WARNING, "invalid file name");
        return;
    }
    char name[ATP_PROFILE_NAME_MAX + 1] = {};
    std::memcpy(name, fname, static_cast<size_t>(us - fname));
    if (!_name_ok(name)) return;
    if (fname[n - 2] < '0' || fname[n - 2] > '9' || fname[n - 1] < '0' || fname[n - 1] > '9') {
        LOCAL_LOG(TL_WARNING, "invalid file name");
        return;
    }
    int two = (fname[n - 2] - '0') * 10 + (fname[n - 1] - '0');
    int instance = two / 10, profile = fname[n - 1] - '0';
    if (instance >= OVRA_ATP_INSTANCES) {
        LOCAL_LOG(TL_WARNING, "invalid atpInstance value");
        return;
    }
    if (profile > 1) {
        LOCAL_LOG(TL_WARNING, "invalid profileID value");
        return;
    }
    if ((_active[instance] & 0x7F) != profile) return;
    char path[_dir_max + EFS_NAME_MAX + 2];
    std::snprintf(path, sizeof(path), "%s/%.255s", ATP_PROFILE_DIR, fname);
    struct efs_stat st;
    if (efs_stat(path, &st) != 0 || (st.st_mode & EFS_S_IFMT) != EFS_S_IFREG || st.st_size >= 258 ||
        st.st_size < 3) {
        LOCAL_LOG(TL_WARNING, "invalid file length");
        return;
    }
    uint8_t buf[258];
    EFS_FILE *f = efs_fopen(path, "r");
    if (!f) {
        LOCAL_LOG(TL_ERROR, "open fail");
        return;
    }
    size_t len = efs_fread(buf, 1, static_cast<size_t>(st.st_size), f);
    efs_fclose(f);
    if (len != static_cast<size_t>(st.st_size)) {
        LOCAL_LOG(TL_ERROR, "read fail");
        return;
    }
    const uint16_t size = static_cast<uint16_t>((len - 1) / 2);
    const uint8_t flag = buf[0];
    const uint8_t *def = buf + 1, *stored = buf + 1 + size;
    const bool marker = (_active[instance] & 0x80) != 0;
    const bool use_default = !(flag & 0x80) && ((marker && (flag & 1)) || (!(flag & 1) && !any_marker_clear));
    AtpProfileParam *p = _find(name, 0);
    if (p && p->size != size) {
        LOCAL_LOG(TL_WARNING, "element exists, but the parameter size is different. Ignore this file");
        return;
    }
    if (p && std::memcmp(p->def, def, size) != 0) {
        LOCAL_LOG(TL_WARNING, "element exists, but the default parameter is different. Ignore this file");
        return;
    }
    if (!p) {
        _register(name, flag, def, size, true);
        p = _find(name, size);
        if (!p) return;
    }
    if (_set(p, static_cast<uint16_t>(instance), use_default ? def : stored) != 1)
        LOCAL_LOG(TL_ERROR, "element set fail");
}

bool _instance_ok(uint16_t instance) {
    if (instance < OVRA_ATP_INSTANCES) return true;
    LOCAL_LOG(TL_ERROR, "invalid argument instanceNum [%d]", instance);
    return false;
}

}  // namespace

extern "C" {

int ovra_atp_profile_param_register(OVRA_ATP_HANDLE, const char *name, uint8_t flags,
                                    const void *default_value, uint16_t size) {
    if (!_name_ok(name) || !default_value || size == 0) {
        LOCAL_LOG(TL_ERROR, "%s: invalid argument paramName", __func__);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(_lock);
    return _register(name, flags, default_value, size, false);
}

int ovra_atp_profile_param_set(OVRA_ATP_HANDLE, uint16_t instance, const char *name, const void *value,
                               uint16_t size) {
    if (!_instance_ok(instance) || !_name_ok(name) || !value || size == 0) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    AtpProfileParam *p = _find(name, size);
    return p ? _set(p, instance, value) : 0;
}

int ovra_atp_profile_param_get(OVRA_ATP_HANDLE, uint16_t instance, const char *name, void *buffer,
                               uint16_t size) {
    if (!_instance_ok(instance) || !_name_ok(name) || !buffer || size == 0) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    AtpProfileParam *p = _find(name, size);
    if (!p) return 0;
    std::memcpy(buffer, p->values[instance] ? p->values[instance] : p->def, size);
    return 1;
}

int ovra_atp_get_active_profile(OVRA_ATP_HANDLE, uint16_t instance, uint8_t *profile) {
    if (!_instance_ok(instance) || !profile) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    *profile = _active[instance];
    return 1;
}

int ovra_atp_set_active_profile(OVRA_ATP_HANDLE, uint16_t instance, uint8_t value) {
    if (!_instance_ok(instance)) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    _active[instance] = value;
    if (_mkdir(ATP_PROFILE_ROOT) != 0 || _mkdir(ATP_PROFILE_ACTIVE_DIR) != 0) {
        LOCAL_LOG(TL_ERROR, "mkdir fail");
        return 1;
    }
    char path[96];
    std::snprintf(path, sizeof(path), "%s/active_profile_%d", ATP_PROFILE_ACTIVE_DIR, instance);
    if (efs_replace(path, &value, 1, 0666) != 0) LOCAL_LOG(TL_ERROR, "fwrite fail");
    return 1;
}

int _ovra_atp_profile_restore_active_profile(uint16_t instance) {
    if (instance >= OVRA_ATP_INSTANCES) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    _active[instance] = 0x80;
    _mkdir(ATP_PROFILE_ROOT);
    _mkdir(ATP_PROFILE_ACTIVE_DIR);
    char path[96];
    std::snprintf(path, sizeof(path), "%s/active_profile_%d", ATP_PROFILE_ACTIVE_DIR, instance);
    const uint8_t b = 0x80;
    bool ok = efs_replace(path, &b, 1, 0666) == 0;
    if (!ok) {
        LOCAL_LOG(TL_ERROR, "write fail");
        LOCAL_LOG(TL_ERROR, "unable to restore default active profile file");
        return 0;
    }
    return 1;
}

int _ovra_atp_profile_param_store(const char *dir, uint16_t instance, const char *name, uint8_t profile,
                                  uint8_t selection, uint8_t overwrite) {
    if (!dir || std::strlen(dir) > _dir_max) {
        LOCAL_LOG(TL_ERROR, "%s: invalid argument dirPath", __func__);
        return -1;
    }
    if (!_instance_ok(instance) || profile > 2) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    int result = 1;
    for (AtpProfileParam *p = _params; p; p = p->next) {
        if (name ? std::strncmp(p->name, name, ATP_PROFILE_NAME_MAX) != 0 : !_admits(p, selection)) continue;
        if (_dump(p, dir, instance, profile, overwrite != 0) != 1) {
            LOCAL_LOG(TL_ERROR, "%s: failed dump for dirPath [%s], instanceNum [%d], profileID [%d]",
                      __func__, dir, instance, profile);
            result = 0;
        }
        if (name) break;
    }
    return result;
}

int atp_profile_save(OVRA_ATP_HANDLE, uint16_t instance, const char *name, uint8_t profile) {
    profile &= 0x7F;
    if (!_instance_ok(instance) || profile > 1 || (name && !_name_ok(name))) return -1;
    return _ovra_atp_profile_param_store(ATP_PROFILE_DIR, instance, name, profile, ATP_PROFILE_SEL_ALL, 1);
}

int atp_profile_restore_defaults(uint16_t instance, const char *name, uint8_t selection) {
    if (!_instance_ok(instance) || (name && !_name_ok(name))) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    int result = 1;
    for (AtpProfileParam *p = _params; p; p = p->next) {
        if (name ? std::strncmp(p->name, name, ATP_PROFILE_NAME_MAX) != 0 : !_admits(p, selection)) continue;
        if (_restore(p, instance) != 1) {
            LOCAL_LOG(TL_ERROR, "ERROR restoring %s", p->name);
            result = 0;
        }
    }
    return result;
}

int _ovra_atp_profile_param_load(uint16_t instance, const char *name, uint8_t profile, uint8_t selection) {
    if (!_instance_ok(instance) || profile > 1 || (name && !_name_ok(name))) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (name) {
        AtpProfileParam *p = _find(name, 0);
        if (!p) {
            LOCAL_LOG(TL_ERROR, "%s: unable to find param [%s] in list", __func__, name);
            return 0;
        }
        return _load_param(p, instance, profile);
    }
    int result = 1;
    for (AtpProfileParam *p = _params; p; p = p->next)
        if (_admits(p, selection) && _load_param(p, instance, profile) != 1) result = 0;
    return result;
}

int ovra_init_profiles(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    struct efs_stat st;
    const bool mirror_existed = efs_stat(ATP_PROFILE_MIRROR_DIR, &st) == 0;
    if (_mkdir("nv") != 0 || _mkdir("nv/item_files") != 0 || _mkdir(ATP_PROFILE_ROOT) != 0 ||
        _mkdir(ATP_PROFILE_DIR) != 0 || _mkdir(ATP_PROFILE_MIRROR_DIR) != 0) {
        LOCAL_LOG(TL_ERROR, "mkdir fail");
        return -1;
    }
    if (mirror_existed) _empty_dir(ATP_PROFILE_MIRROR_DIR);
    bool any_marker_clear = false;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        _read_active(i, &_active[i]);
        if (!(_active[i] & 0x80)) any_marker_clear = true;
    }
    EFSDIR *d = efs_opendir(ATP_PROFILE_DIR);
    if (!d) {
        LOCAL_LOG(TL_ERROR, "opendir fail");
        return 1;
    }
    // Names first: loading registers parameters, which writes into this directory.
    static char names[256][EFS_NAME_MAX + 1];
    int count = 0;
    while (struct efs_dirent *e = efs_readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (count < 256) std::strcpy(names[count++], e->d_name);
    }
    if (efs_closedir(d) != 0) LOCAL_LOG(TL_ERROR, "closedir fail");
    for (int i = 0; i < count; ++i) _load_stored_file(names[i], any_marker_clear);
    return 1;
}

}  // extern "C"

namespace {

// The restored values reach the parser and the port behind the instance.
int _apply_restored(uint16_t instance) {
    OVRA_ATP_HANDLE h = nullptr;
    ovra_atp_get_atp_handle(&h);
    uint8_t v = 0;
    auto get = [&](const char *name) { return ovra_atp_profile_param_get(h, instance, name, &v, 1) == 1; };
    if (get("Eset")) ovra_atp_set_echo_cfg(h, instance, v ? 1 : 0);
    if (get("S2set")) ovra_atp_set_base_s_cfg(h, instance, 1, v);
    if (get("S12set")) ovra_atp_set_base_s_cfg(h, instance, 2, v);
    if (get("nKset")) ovra_atp_at_command_conf(h, instance, "&K", 1, static_cast<int>(v));
    if (get("nCset")) ovra_atp_at_command_conf(h, instance, "&C", 1, static_cast<int>(v));
    if (get("nDset")) ovra_atp_at_command_conf(h, instance, "&D", 1, static_cast<int>(v));
    // Only a UART runs at the stored rate; other ports merely keep the code.
    uint8_t port_id = 0;
    if (ovra_atp_get_port_map(h, instance, nullptr, &port_id) == 1 && (port_id == 1 || port_id == 2) &&
        get("pIPRset"))
        ovra_atp_set_baudrate(h, instance, v);
    // Their read answers come from the store: the parser must not disagree.
    if (get("hSEset")) ovra_atp_at_command_conf(h, instance, "#SKIPESC", 1, static_cast<int>(v));
    if (get("hE2ESCset")) ovra_atp_set_e2esc(instance, v);
    if (get("hCFLOset")) ovra_atp_set_cflo(h, instance, v);
    if (get("hHEXset")) ovra_atp_SETHEXSTR_set_flag(h, instance, v);
    return get("hLPURCMODEset") ? ovra_atp_set_config_byte(v) : 0;
}

// Reload or factory restore of the store itself; false when the restore
// failed (nothing is applied then).
bool _restore_for_event(uint8_t kind, uint8_t instance, uint8_t profile, uint8_t full) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (kind == 0) {
        if (full) {
            _ovra_atp_profile_param_load(instance, nullptr, profile, ATP_PROFILE_SEL_ALL);
        } else {
            _ovra_atp_profile_param_load(instance, nullptr, profile, ATP_PROFILE_SEL_BASIC);
            atp_profile_restore_defaults(instance, nullptr, ATP_PROFILE_SEL_OTHER);
        }
        _ovra_atp_profile_param_store(ATP_PROFILE_MIRROR_DIR, instance, nullptr, ATP_PROFILE_MIRROR,
                                      ATP_PROFILE_SEL_ALL, 1);
    } else {
        const uint8_t sel = full ? ATP_PROFILE_SEL_ALL : ATP_PROFILE_SEL_BASIC;
        if (atp_profile_restore_defaults(instance, nullptr, sel) != 1) {
            LOCAL_LOG(TL_ERROR, "failure restoring all profile params for current instance");
            return false;
        }
        if (_ovra_atp_profile_param_store(ATP_PROFILE_MIRROR_DIR, instance, nullptr, ATP_PROFILE_MIRROR, sel,
                                          1) != 1) {
            LOCAL_LOG(TL_ERROR, "failure storing all current profile params files for current instance");
            return false;
        }
        for (uint8_t p = 0; p < 2; ++p) {
            if (_ovra_atp_profile_param_store(ATP_PROFILE_DIR, instance, nullptr, p, sel, 1) != 1) {
                LOCAL_LOG(TL_ERROR,
                          "failure storing all user profile params files for current instance and for user "
                          "profile [%d]",
                          p);
                return false;
            }
        }
        if (full && _ovra_atp_profile_restore_active_profile(instance) != 1) {
            LOCAL_LOG(TL_ERROR, "failure restoring the factory default active profile for current instance");
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int atp_profile_ext_event_cb(uint8_t kind, uint8_t instance, uint8_t profile, uint8_t full) {
    if (!_instance_ok(instance)) return 0;
    if (!_restore_for_event(kind, instance, profile, full)) return 0;
    return _apply_restored(instance);
}

void atp_profile_forget_all(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    while (_params) {
        AtpProfileParam *p = _params;
        _params = p->next;
        _free_param(p);
    }
    for (auto &a : _active) a = 0x80;
}

}  // extern "C"
