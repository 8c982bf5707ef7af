// The #NTP AT context, its settings file and the NTP API's context slot.
#include "clients/ntp/ntp_at_common.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr uint8_t _cid_min = 1, _cid_max = 6;
constexpr int _read_max = 255;

ntp_at_ctx _ctx;
EasyAtContext *_module;

// Through the module's prefixed trace; before the module exists, plainly.
#define NTP_COMMON_LOG(level, ...)                                                             \
    do {                                                                                       \
        if (_module)                                                                           \
            easy_at_trace(_module, (level), __VA_ARGS__);                                      \
        else                                                                                   \
            ovra_trace_emit("ovra_at_ntp_common", __LINE__, TC_GENERIC, (level), __VA_ARGS__); \
    } while (0)

void _copy(char *out, size_t room, const char *in) {
    size_t n = in ? strnlen(in, room - 1) : 0;
    if (n) memcpy(out, in, n);
    out[n] = 0;
}

// 1 made or already there; else the file system's error.
int _mkdir(const char *path) {
    if (ovra_fs_mkdir(path, 0770) == 0) return 0;
    int err = ovra_fs_get_errno_value();
    return err == OVRA_FS_EEXIST ? 0 : err;
}

struct _slot {
    int used;
    ntp_slot_ctx *ctx;
};
_slot _slots[1];
std::mutex _slots_lock;

}  // namespace

extern "C" {

ntp_at_ctx *ntp_at_get_ctx(void) {
    return &_ctx;
}

uint8_t ntp_at_get_cid(const ntp_at_ctx *c) {
    return c ? c->cid : 0;
}
uint8_t ntp_at_get_flag(const ntp_at_ctx *c) {
    return c ? c->update_clock : 0;
}
uint32_t ntp_at_get_timeout(const ntp_at_ctx *c) {
    return c ? c->timeout : 0;
}
uint16_t ntp_at_get_auth_type(const ntp_at_ctx *c) {
    return c ? c->auth_type : 0;
}
uint16_t ntp_at_get_port(const ntp_at_ctx *c) {
    return c ? c->port : 0;
}
const char *ntp_at_get_server(const ntp_at_ctx *c) {
    return c ? c->server : nullptr;
}
int32_t ntp_at_get_key_id(const ntp_at_ctx *c) {
    return c ? c->key_id : 0;
}
const char *ntp_at_get_keys_file(const ntp_at_ctx *c) {
    return c ? c->keys_file : nullptr;
}
ovra_os_sem ntp_at_get_sem(const ntp_at_ctx *c) {
    return c ? c->sem : nullptr;
}

void ntp_at_set_cid(ntp_at_ctx *c, uint8_t cid) {
    if (c) c->cid = cid;
}
void ntp_at_set_auth_type(ntp_at_ctx *c, uint16_t type) {
    if (c) c->auth_type = type;
}
void ntp_at_set_key_id(ntp_at_ctx *c, int32_t key_id) {
    if (c) c->key_id = key_id;
}
void ntp_at_set_keys_file(ntp_at_ctx *c, const char *name) {
    if (c) _copy(c->keys_file, sizeof c->keys_file, name);
}

void ntp_at_set_module(EasyAtContext *module) {
    _module = module;
}
OVRA_ATP_HANDLE ntp_at_get_atp_handle(void) {
    return _module ? _module->handle : nullptr;
}

int ntp_at_save_settings(void) {
    const ntp_at_ctx *c = &_ctx;
    const char *keys = ntp_at_get_keys_file(c);
    if (!keys) keys = "";
    // A quote or a line end in the name would give a line that never loads.
    if (strpbrk(keys, "\"\r\n")) {
        NTP_COMMON_LOG(TL_ERROR, "keys file name cannot be stored");
        return 0;
    }
    char line[64 + NTP_AT_KEYS_FILE_MAX];
    int len = snprintf(line, sizeof line, "%u,%u,%d,\"%s\"", unsigned(ntp_at_get_cid(c)),
                       unsigned(ntp_at_get_auth_type(c)), int(ntp_at_get_key_id(c)), keys);
    if (len < 0 || size_t(len) >= sizeof line) return 0;
    int err = _mkdir("settings");
    if (err) {
        NTP_COMMON_LOG(TL_ERROR, "cannot create folder 1: %d", err);
        return 0;
    }
    err = _mkdir("/settings/sntp");
    if (err) {
        NTP_COMMON_LOG(TL_ERROR, "cannot create folder 2: %d", err);
        return 0;
    }
    NTP_COMMON_LOG(TL_DEBUG, "Opening %s in write mode..", NTP_AT_SETTINGS_FILE);
    if (efs_replace(NTP_AT_SETTINGS_FILE, line, size_t(len), 0660) != 0) {
        // Reported as a failure: the caller must not believe the value stored.
        NTP_COMMON_LOG(TL_WARNING, "Cannot write settings file, error: %d", efs_errno());
        return 0;
    }
    NTP_COMMON_LOG(TL_DEBUG, "wrote %d bytes into file: <%.*s> ", len, len, line);
    return 1;
}

int ntp_at_load_settings(void) {
    NTP_COMMON_LOG(TL_DEBUG, "Opening %s in read mode..", NTP_AT_SETTINGS_FILE);
    int fd = ovra_fs_open(NTP_AT_SETTINGS_FILE, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        NTP_COMMON_LOG(TL_WARNING, "Cannot open settings file, error: %d", ovra_fs_get_errno_value());
        return 1;
    }
    // One byte more than the longest line, so that a longer file is seen.
    char line[_read_max + 2] = {};
    int n = ovra_fs_read(fd, line, _read_max + 1);
    ovra_fs_close(fd);
    if (n < 0) n = 0;
    line[n] = 0;
    NTP_COMMON_LOG(TL_DEBUG, "Received %d bytes from file: <%.*s> ", n, n, line);
    unsigned cid = 0, auth = 0;
    int key_id = 0, end = -1;
    char keys[NTP_AT_KEYS_FILE_MAX + 1] = {};
    // The whole content must be the line: trailing bytes mean a damaged file.
    bool ok = n <= _read_max &&
              sscanf(line, "%u,%u,%d,\"%128[^\"]\"%n", &cid, &auth, &key_id, keys, &end) == 4 && end == n;
    if (!ok) {
        keys[0] = 0;
        end = -1;
        ok = n <= _read_max && sscanf(line, "%u,%u,%d,\"\"%n", &cid, &auth, &key_id, &end) == 3 && end == n;
    }
    if (!ok || auth > 1) {
        NTP_COMMON_LOG(TL_ERROR, "cannot retrieve parameters from file.");
        return 0;
    }
    NTP_COMMON_LOG(TL_DEBUG, "retrieved cid %u, authType %u, authKeyId %d and KeysFile <%s>", cid, auth,
                   key_id, keys);
    if (cid < _cid_min || cid > _cid_max) {
        NTP_COMMON_LOG(TL_ERROR, "ip type is out of range.");
        return 1;
    }
    ntp_at_set_cid(&_ctx, uint8_t(cid));
    ntp_at_set_auth_type(&_ctx, uint16_t(auth));
    ntp_at_set_key_id(&_ctx, key_id);
    ntp_at_set_keys_file(&_ctx, keys);
    return 1;
}

int ntp_store_handle(ntp_slot_ctx *ctx) {
    if (!ctx) return 0;
    std::lock_guard lk(_slots_lock);
    for (_slot &s : _slots) {
        if (s.used) continue;
        s.used = 1;
        s.ctx = ctx;
        return 1;
    }
    return 0;
}

ntp_slot_ctx *ntp_get_handle(uint32_t owner) {
    std::lock_guard lk(_slots_lock);
    for (_slot &s : _slots)
        if (s.used == 1 && s.ctx && s.ctx->owner == owner) return s.ctx;
    return nullptr;
}

void ntp_release_handle(ntp_slot_ctx *ctx) {
    if (!ctx) return;
    {
        std::lock_guard lk(_slots_lock);
        bool found = false;
        for (_slot &s : _slots) {
            if (s.used && s.ctx == ctx) {
                s.used = 0;
                s.ctx = nullptr;
                found = true;
            }
        }
        if (!found) return;
    }
    ovra_os_free(ctx);
}

}  // extern "C"
