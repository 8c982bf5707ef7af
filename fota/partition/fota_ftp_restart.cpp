// Restart record of an FTP update download: where an interrupted download
// into the update partition resumes.
#include <string.h>

#include "ovra/ovra_fota.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr const char *_path = "/nv/item_files/zavel/fota_ftp_restart";
constexpr uint32_t _tag = 0x464F5441u;  // "ATOF" in memory order
constexpr uint32_t _state_progress = 1;

struct Record {
    uint32_t tag;
    uint32_t state;
    uint32_t offset;
    uint32_t sum;
    uint32_t tag_check;
};
static_assert(sizeof(Record) == 20);

uint32_t _sum(const Record &r) {
    uint8_t bytes[8];
    memcpy(bytes, &r.state, 4);
    memcpy(bytes + 4, &r.offset, 4);
    uint32_t s = 0;
    for (uint8_t b : bytes) s += b;
    return s;
}

void _dirs() {
    ovra_fs_mkdir("/nv", 0770);
    ovra_fs_mkdir("/nv/item_files", 0770);
    ovra_fs_mkdir("/nv/item_files/zavel", 0770);
}

int _write(const void *data, size_t n) {
    _dirs();
    return efs_replace(_path, data, n, 0660) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int ovra_fota_ftp_restart_get(uint32_t *offset) {
    if (!offset) return 0;
    int fd = ovra_fs_open(_path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return 0;
    Record r{};
    int n = ovra_fs_read(fd, &r, sizeof r);
    ovra_fs_close(fd);
    if (n != int(sizeof r) || r.tag != _tag || r.tag_check != ~_tag || r.state != _state_progress ||
        r.sum != _sum(r))
        return 0;
    *offset = r.offset;
    return 1;
}

int ovra_fota_ftp_restart_set(uint32_t offset, uint32_t action) {
    switch (action) {
        case 0:
            return _write(nullptr, 0);
        case 1: {
            Record r{_tag, _state_progress, offset, 0, ~_tag};
            r.sum = _sum(r);
            return _write(&r, sizeof r);
        }
        case 2:
            return ovra_fs_unlink(_path) == 0 || ovra_fs_get_errno_value() == OVRA_FS_ENOENT ? 1 : 0;
        default:
            OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] Error unknown action", __func__);
            return 0;
    }
}

}  // extern "C"
