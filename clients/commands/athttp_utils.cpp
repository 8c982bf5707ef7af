// Profile files of the #HTTP commands.
#include <stdio.h>
#include <string.h>

#include "clients/commands/athttp.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "platform/tz/tz_sealed.h"

#define ATHTTP_LOG(lvl, ...) ovra_trace_emit("athttp_utils", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

// Record layout, little-endian.
constexpr size_t _off_server = 0, _len_server = 64;
constexpr size_t _off_port = 64, _off_auth = 66;
constexpr size_t _off_user = 68, _len_user = 51;
constexpr size_t _off_password = 119;
constexpr size_t _off_tls = 370, _off_timeout = 372, _off_cid = 374, _off_packet = 376;
static_assert(_off_password + ATHTTP_PASSWORD_FIELD == _off_tls);
static_assert(_off_packet + 2 == ATHTTP_RECORD_SIZE);

// A sealed password: this marker, then the sealed record's name.
constexpr char _sealed_marker[] = "\x01sealed:";
constexpr size_t _marker_len = sizeof _sealed_marker - 1;

void _put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t _get16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}

void _text(char *dst, size_t cap, const uint8_t *src, size_t len) {
    size_t n = strnlen(reinterpret_cast<const char *>(src), len);
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void _seal_name(int id, char *out, size_t size) {
    snprintf(out, size, "httpcfg_%02d", id);
}

}  // namespace

extern "C" {

int athttp_utils_generate_path(int id, char *out, size_t size) {
    if (!out || id < 0 || id >= IPHTTP_PROFILES) return 0;
    int n = snprintf(out, size, "%s/%s/%s_%02d", "nv/item_files/zavel", "http_conf", "httpcfg", id);
    return n > 0 && size_t(n) < size && n <= 63 ? 1 : 0;
}

void athttps_utils_get_default_config(int id, uint8_t default_cid, IphttpProfile *out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    if (id < 0 || id >= IPHTTP_PROFILES) {
        ATHTTP_LOG(TL_ERROR, "[%s] HTTP ID out of range", __func__);
        return;
    }
    out->port = 80;
    out->timeout_s = 120;
    out->packet_size = 300;
    out->cid = default_cid >= 1 && default_cid <= 6 ? default_cid : 1;
    if (id == 2) {
        snprintf(out->server, sizeof out->server, "%s", ATHTTP_LOCATION_SERVER);
        out->port = ATHTTP_LOCATION_PORT;
    }
}

void athttp_utils_encode(const IphttpProfile *p, const uint8_t field[ATHTTP_PASSWORD_FIELD],
                         uint8_t out[ATHTTP_RECORD_SIZE]) {
    memset(out, 0, ATHTTP_RECORD_SIZE);
    memcpy(out + _off_server, p->server, strnlen(p->server, _len_server - 1));
    _put16(out + _off_port, p->port);
    _put16(out + _off_auth, p->auth_type);
    memcpy(out + _off_user, p->user, strnlen(p->user, _len_user - 1));
    memcpy(out + _off_password, field, ATHTTP_PASSWORD_FIELD);
    _put16(out + _off_tls, p->tls);
    _put16(out + _off_timeout, p->timeout_s);
    out[_off_cid] = p->cid;
    _put16(out + _off_packet, p->packet_size);
}

int athttp_utils_fs_write_config(int id, const IphttpProfile *profile) {
    char path[80];
    if (!profile || !athttp_utils_generate_path(id, path, sizeof path)) return 0;
    uint8_t field[ATHTTP_PASSWORD_FIELD] = {};
    char name[TZ_SEALED_NAME_MAX + 1];
    _seal_name(id, name, sizeof name);
    const size_t pw_len = strnlen(profile->password, IPHTTP_PASSWORD_MAX);
    if (pw_len > 0) {
        // The file holds only where the sealed copy is.
        if (tz_sealed_put(name, profile->password, pw_len) != 0) {
            ATHTTP_LOG(TL_ERROR, "[%s] ID: %d password not sealed", __func__, id);
            return 0;
        }
        memcpy(field, _sealed_marker, _marker_len);
        memcpy(field + _marker_len, name, strlen(name));
    } else {
        tz_sealed_remove(name);
    }
    uint8_t rec[ATHTTP_RECORD_SIZE];
    athttp_utils_encode(profile, field, rec);
    if (efs_replace(path, rec, sizeof rec, 0660) != 0) {
        ATHTTP_LOG(TL_ERROR, "[%s] ID: %d not written (%d)", __func__, id, efs_errno());
        return 0;
    }
    return 1;
}

int athttp_utils_fs_read_config(int id, IphttpProfile *out) {
    char path[80];
    if (!out || !athttp_utils_generate_path(id, path, sizeof path)) return -1;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return 0;
    if (st.st_size != ATHTTP_RECORD_SIZE) {
        ATHTTP_LOG(TL_WARNING, "[%s] ID: %d file of %lld bytes replaced", __func__, id,
                   (long long)st.st_size);
        athttp_utils_fs_delete_config(id);
        return 0;
    }
    uint8_t rec[ATHTTP_RECORD_SIZE];
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return -1;
    int r = ovra_fs_read(fd, rec, sizeof rec);
    ovra_fs_close(fd);
    if (r != int(sizeof rec)) return -1;
    memset(out, 0, sizeof *out);
    _text(out->server, sizeof out->server, rec + _off_server, _len_server);
    out->port = _get16(rec + _off_port);
    out->auth_type = _get16(rec + _off_auth);
    _text(out->user, sizeof out->user, rec + _off_user, _len_user);
    const uint8_t *field = rec + _off_password;
    int rc = 1;
    if (memcmp(field, _sealed_marker, _marker_len) == 0) {
        char name[TZ_SEALED_NAME_MAX + 1];
        _text(name, sizeof name, field + _marker_len, ATHTTP_PASSWORD_FIELD - _marker_len);
        size_t n = 0;
        if (tz_sealed_get(name, out->password, IPHTTP_PASSWORD_MAX, &n) != 0 || n > IPHTTP_PASSWORD_MAX) {
            ATHTTP_LOG(TL_ERROR, "[%s] ID: %d sealed password not readable", __func__, id);
            n = 0;
        }
        out->password[n] = '\0';
    } else {
        // Earlier firmware kept the password in clear.
        _text(out->password, sizeof out->password, field, ATHTTP_PASSWORD_FIELD);
        if (out->password[0]) rc = 2;
    }
    out->tls = _get16(rec + _off_tls);
    out->timeout_s = _get16(rec + _off_timeout);
    out->cid = rec[_off_cid];
    out->packet_size = _get16(rec + _off_packet);
    memset(rec, 0, sizeof rec);
    return rc;
}

int athttp_utils_fs_delete_config(int id) {
    char path[80];
    if (!athttp_utils_generate_path(id, path, sizeof path)) return 0;
    char name[TZ_SEALED_NAME_MAX + 1];
    _seal_name(id, name, sizeof name);
    tz_sealed_remove(name);
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return 1;
    return ovra_fs_unlink(path) == 0 ? 1 : 0;
}

int athttp_remove_config(void) {
    int ok = 1;
    for (int id = 0; id < IPHTTP_PROFILES; id++) {
        if (athttp_utils_fs_delete_config(id) != 1) {
            ATHTTP_LOG(TL_ERROR, "[%s] ID: %d delete failed", __func__, id);
            ok = 0;
        }
    }
    return ok;
}

}  // extern "C"
