// Start-up check of the backed-up operator items.
#include "security/secure_store/secure_ms_backup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

// The update agent's backup area (its stand-in until the agent lands).
secure_ms_backup_reader _reader = nullptr;  // the update agent installs its reader

constexpr const char *_items[] = {"/SDA/oe_perso_data.ini", "/SDA/TSD/1", "/SDA/TSD/2", "/SDA/TSD/3",
                                  "/SDA/TSD/4"};

uint32_t _get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct _item {
    const char *name;
    const uint8_t *data;
    uint32_t length;
};

// The TSD folder holds no record the backup does not list.
bool _tsd_agrees(uint32_t records) {
    OVRA_FS_DIR *d = ovra_fs_opendir("/SDA/TSD");
    if (!d) return true;
    bool ok = true;
    while (OVRA_FS_DIRENT *e = ovra_fs_readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char *end = nullptr;
        long n = strtol(e->d_name, &end, 10);
        if (*end || n < 1 || n > long(records)) ok = false;
    }
    ovra_fs_closedir(d);
    return ok;
}

bool _same(const _item &it) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(it.name, &st) != 0 || st.st_size != int64_t(it.length)) return false;
    int fd = ovra_fs_open(it.name, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return false;
    uint8_t buf[512];
    uint32_t at = 0;
    bool same = true;
    while (same && at < it.length) {
        uint32_t want = it.length - at < sizeof buf ? it.length - at : uint32_t(sizeof buf);
        int n = ovra_fs_read(fd, buf, want);
        same = n == int(want) && memcmp(buf, it.data + at, want) == 0;
        at += want;
    }
    ovra_fs_close(fd);
    return same;
}

bool _rewrite(const _item &it) {
    return efs_replace(it.name, it.data, it.length, 0660) == 0;
}

}  // namespace

void secure_ms_set_backup_reader(secure_ms_backup_reader reader) {
    _reader = reader;
}

int secure_ms_backup_check(void) {
    if (!_reader) return 1;
    auto *buf = static_cast<uint8_t *>(ovra_os_malloc(SECURE_MS_BACKUP_SIZE));
    if (!buf) return 1;
    uint32_t count = 0, offset = 0;
    int rc = _reader(buf, SECURE_MS_BACKUP_SIZE, &count, &offset);
    int result = 1;
    _item items[5] = {};
    if (rc < 0) goto done;  // nothing to compare against
    if (count < 4 || count > 5 || !_tsd_agrees(count - 1)) {
        result = 0;
        goto done;
    }
    for (uint32_t i = 0; i < count; i++) {
        // Every field is bounded by the buffer before it is used.
        if (offset > SECURE_MS_BACKUP_SIZE - 16) {
            result = 0;
            goto done;
        }
        const uint8_t *p = buf + offset;
        uint64_t head = _get32(p), len = _get32(p + 4), name_len = _get32(p + 8);
        uint64_t next = uint64_t(offset) + head + len + name_len;
        if (head != 16 || name_len == 0 || next > SECURE_MS_BACKUP_SIZE) {
            result = 0;
            goto done;
        }
        const char *name = reinterpret_cast<const char *>(p + 16 + len);
        if (name[name_len - 1] != '\0' || strcmp(name, _items[i]) != 0) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "secure_ms_init: backup item %u is not %s", unsigned(i),
                       _items[i]);
            result = 0;
            goto done;
        }
        items[i] = _item{_items[i], p + 16, uint32_t(len)};
        offset = uint32_t(next);
    }
    {
        bool all_same = true;
        for (uint32_t i = 0; i < count; i++) all_same = all_same && _same(items[i]);
        if (!all_same) {
            OVRA_TRACE(TC_GENERIC, TL_LOG, "secure_ms_init: operator items restored from the backup");
            ovra_fs_mkdir("/SDA", 0700);
            ovra_fs_mkdir("/SDA/TSD", 0700);
            for (uint32_t i = 0; i < count && result; i++)
                if (!_rewrite(items[i]) || !_same(items[i])) result = 0;
        }
    }
done:
    memset(buf, 0, SECURE_MS_BACKUP_SIZE);
    ovra_os_free(buf);
    return result;
}
