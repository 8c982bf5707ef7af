#include "platform/efs/efs_kept_file.h"

int EfsKeptFile::get(const char *path, int flags, int mode, struct efs_stat *st) {
    // A replacement renames another inode over the name: the kept one is left
    // with no link, as it is after a removal.
    if (fd_ > 0 && (root_ != efs_root() || efs_fstat(fd_, st) != 0 || st->st_nlink == 0)) close();
    if (fd_ > 0) return fd_;
    int fd = efs_open(path, flags, mode);
    if (fd <= 0) return -1;
    if (efs_fstat(fd, st) != 0) {
        efs_close(fd);
        return -1;
    }
    fd_ = fd;
    root_ = efs_root();
    return fd_;
}

void EfsKeptFile::close() {
    if (fd_ > 0) efs_close(fd_);
    fd_ = -1;
    root_.clear();
}
