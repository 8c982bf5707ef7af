// File helpers of the SIM family: the "/firmware/" state files are small and
// always replaced whole, owner-only (they may hold personalisation results).
#include <string.h>

#include "net/sim/sim_internal.h"
#include "ovra/ovra_fs.h"
#include "platform/efs/efs.h"

bool sim_file_exists(const char *path) {
    OVRA_FS_STAT st;
    return ovra_fs_stat(path, &st) == 0 && (st.st_mode & OVRA_FS_S_IFMT) == OVRA_FS_S_IFREG;
}

bool sim_dir_exists(const char *path) {
    OVRA_FS_STAT st;
    return ovra_fs_stat(path, &st) == 0 && (st.st_mode & OVRA_FS_S_IFMT) == OVRA_FS_S_IFDIR;
}

long sim_file_size(const char *path) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0 || (st.st_mode & OVRA_FS_S_IFMT) != OVRA_FS_S_IFREG) return -1;
    return static_cast<long>(st.st_size);
}

int sim_file_read(const char *path, void *buf, size_t max) {
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < max) {
        int n = ovra_fs_read(fd, static_cast<uint8_t *>(buf) + got, max - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ovra_fs_close(fd);
    return static_cast<int>(got);
}

bool sim_file_write(const char *path, const void *data, size_t len) {
    ovra_fs_mkdir("/firmware", 0700);
    return efs_replace(path, data, len, 0600) == 0;
}

bool sim_file_remove(const char *path) {
    if (!sim_file_exists(path)) return true;
    return ovra_fs_unlink(path) == 0;
}

void sim_hex(const uint8_t *data, size_t len, char *out) {
    static const char d[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = d[data[i] >> 4];
        out[2 * i + 1] = d[data[i] & 15];
    }
    out[2 * len] = '\0';
}
