// Directories of the host file system: create, remove and list them.
#include "platform/efs/efs.h"
#include "platform/efs/efs_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

using namespace efs_impl;

// Each path call resolves its path to an open parent directory and a last name, then works on that
// name relative to the parent's descriptor. Creating and removing stop with EFS_EIO once
// _frozen_fail answers true, while listing goes on. A listing runs from efs_opendir through
// repeated efs_readdir calls to efs_closedir, which frees the handle.
struct efs_dir {
    DIR *d;
    struct efs_dirent ent;
};

extern "C" {

int efs_mkdir(const char *path, int mode) {
    Resolved r;
    if (!_resolve(path, r)) return -1;
    if (r.name == ".") return _fail(EFS_EEXIST);
    if (_frozen_fail()) return _fail(EFS_EIO);
    // Owner rwx whatever the caller names: a directory must stay enterable.
    return ::mkdirat(r.dir.fd, r.name.c_str(), (mode_t)((mode & 0777) | 0700)) == 0 ? 0 : _fail_errno();
}

int efs_rmdir(const char *path) {
    Resolved r;
    if (!_resolve(path, r)) return -1;
    if (r.name == ".") return _fail(EFS_EBUSY);
    if (_frozen_fail()) return _fail(EFS_EIO);
    int rc = ::unlinkat(r.dir.fd, r.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : _fail_errno();
    _changed();
    return rc;
}

EFSDIR *efs_opendir(const char *path) {
    Resolved r;
    if (!_resolve(path, r)) return nullptr;
    Fd fd(_open_dir_at(r.dir.fd, r.name.c_str()));
    if (fd.fd < 0) return _fail_errno(), nullptr;
    auto *d = new (std::nothrow) efs_dir{};
    if (d == nullptr) return _fail(EFS_ENOMEM), nullptr;
    d->d = ::fdopendir(fd.fd);
    if (d->d == nullptr) {
        _fail_errno();
        delete d;
        return nullptr;
    }
    // The DIR owns the descriptor from here and closedir closes it; without the release, Fd's
    // destructor would close it on return.
    fd.release();
    return d;
}

struct efs_dirent *efs_readdir(EFSDIR *dir) {
    if (dir == nullptr) return _fail(EFS_EBADF), nullptr;
    // readdir answers null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    struct dirent *e = ::readdir(dir->d);
    if (e == nullptr) {
        if (errno) _fail_errno();
        return nullptr;
    }
    // The entry lives in the handle, so the next efs_readdir on the same handle overwrites the
    // name returned before.
    snprintf(dir->ent.d_name, sizeof dir->ent.d_name, "%s", e->d_name);
    return &dir->ent;
}

int efs_closedir(EFSDIR *dir) {
    if (dir == nullptr) return _fail(EFS_EBADF);
    int r = ::closedir(dir->d);
    delete dir;
    return r == 0 ? 0 : _fail_errno();
}

}  // extern "C"
