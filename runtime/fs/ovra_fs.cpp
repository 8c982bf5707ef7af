// File API descriptors, directories and the large-file layer over the platform file system.
#include "ovra/ovra_fs.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "runtime/fs/fs_internal.h"

namespace {

constexpr int64_t _sector_size = OVRA_FS_LARGE_SECTOR_SIZE;
constexpr const char *_lf_marker = ".lfs";
constexpr const char *_lf_temp_suffix = ".~lf";

thread_local int _fs_err = 0;

struct Entry {
    bool used = false;
    bool large = false;
    int efd = -1;      // plain file: the platform descriptor
    std::string path;  // normalized
    int flags = 0;
    int64_t pos = 0;  // large file: the position
};

// One lock for the table and every large-file operation: sector files of one
// large file must not be reshaped under a reader.
std::mutex _fs_mtx;
std::array<Entry, OVRA_FS_MAX_DESCRIPTORS> _files;

int _from_efs() {
    return _ovra_fs_fail(efs_errno());
}

bool _readable(const Entry &e) {
    return (e.flags & OVRA_FS_O_ACCMODE) != OVRA_FS_O_WRONLY;
}
bool _writable(const Entry &e) {
    return (e.flags & OVRA_FS_O_ACCMODE) != OVRA_FS_O_RDONLY;
}

std::string _join(const std::string &dir, const char *name) {
    return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

std::string _sector_path(const std::string &p, int64_t k) {
    char name[24];
    snprintf(name, sizeof name, "%04lld", (long long)k);
    return _join(p, name);
}

// Sector number of a sector file name ("0000".."9999..."), or -1.
int64_t _sector_index(const char *name) {
    size_t n = strlen(name);
    if (n < 4 || n > 12) return -1;
    int64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        k = k * 10 + (name[i] - '0');
    }
    return k;
}

bool _is_large(const std::string &p) {
    struct efs_stat st;
    if (efs_stat(p.c_str(), &st) != 0 || (st.st_mode & EFS_S_IFMT) != EFS_S_IFDIR) return false;
    return efs_stat(_join(p, _lf_marker).c_str(), &st) == 0 && (st.st_mode & EFS_S_IFMT) == EFS_S_IFREG;
}

// Size of a large file, -1 on failure.
int64_t _lf_size(const std::string &p) {
    EFSDIR *d = efs_opendir(p.c_str());
    if (d == nullptr) return _from_efs();
    int64_t size = 0;
    while (struct efs_dirent *e = efs_readdir(d)) {
        int64_t k = _sector_index(e->d_name);
        struct efs_stat st;
        if (k < 0 || efs_stat(_join(p, e->d_name).c_str(), &st) != 0) continue;
        size = std::max(size, k * _sector_size + std::min<int64_t>(st.st_size, _sector_size));
    }
    efs_closedir(d);
    return size;
}

// Removes the sectors from FIRST on, then the marker and directory when ALL.
int _lf_remove_sectors(const std::string &p, int64_t first, bool all) {
    EFSDIR *d = efs_opendir(p.c_str());
    if (d == nullptr) return _from_efs();
    std::vector<std::string> doomed;
    while (struct efs_dirent *e = efs_readdir(d)) {
        int64_t k = _sector_index(e->d_name);
        if ((k >= 0 && k >= first) || (all && strcmp(e->d_name, _lf_marker) == 0))
            doomed.push_back(e->d_name);
    }
    efs_closedir(d);
    for (const auto &name : doomed)
        if (efs_unlink(_join(p, name.c_str()).c_str()) != 0) return _from_efs();
    if (all && efs_rmdir(p.c_str()) != 0) return _from_efs();
    return 0;
}

int _lf_truncate(const std::string &p, int64_t length) {
    if (length < 0) return _ovra_fs_fail(OVRA_FS_EINVAL);
    if (length == 0) return _lf_remove_sectors(p, 0, false);
    int64_t last = (length - 1) / _sector_size;
    if (_lf_remove_sectors(p, last + 1, false) != 0) return -1;
    std::string s = _sector_path(p, last);
    int fd = efs_open(s.c_str(), EFS_O_WRONLY | EFS_O_CREAT, 0660);
    if (fd < 0) return _from_efs();
    int r = efs_ftruncate(fd, length - last * _sector_size);
    efs_close(fd);
    return r == 0 ? 0 : _from_efs();
}

// Writes all of BUF at OFF of a platform descriptor.
bool _write_all(int fd, const char *buf, size_t count) {
    while (count > 0) {
        long n = efs_write(fd, buf, count);
        if (n <= 0) {
            if (n == 0)
                _ovra_fs_fail(OVRA_FS_ENOSPC);
            else
                _from_efs();
            return false;
        }
        buf += n;
        count -= (size_t)n;
    }
    return true;
}

int _lf_read(Entry &e, char *buf, size_t count) {
    int64_t size = _lf_size(e.path);
    if (size < 0) return -1;
    size_t got = 0;
    while (got < count && e.pos < size) {
        int64_t k = e.pos / _sector_size, off = e.pos % _sector_size;
        size_t chunk = (size_t)std::min<int64_t>({(int64_t)(count - got), _sector_size - off, size - e.pos});
        char *dst = buf + got;
        size_t filled = 0;
        int fd = efs_open(_sector_path(e.path, k).c_str(), EFS_O_RDONLY, 0);
        if (fd < 0 && efs_errno() != EFS_ENOENT) return _from_efs();
        if (fd >= 0) {
            if (efs_lseek(fd, off, EFS_SEEK_SET) < 0) {
                efs_close(fd);
                return _from_efs();
            }
            while (filled < chunk) {
                long n = efs_read(fd, dst + filled, chunk - filled);
                if (n < 0) {
                    efs_close(fd);
                    return _from_efs();
                }
                if (n == 0) break;
                filled += (size_t)n;
            }
            efs_close(fd);
        }
        memset(dst + filled, 0, chunk - filled);  // a hole inside the file
        got += chunk;
        e.pos += (int64_t)chunk;
    }
    return (int)got;
}

int _lf_write(Entry &e, const char *buf, size_t count) {
    if (e.flags & OVRA_FS_O_APPEND) {
        e.pos = _lf_size(e.path);
        if (e.pos < 0) return -1;
    }
    size_t done = 0;
    while (done < count) {
        int64_t k = e.pos / _sector_size, off = e.pos % _sector_size;
        size_t chunk = (size_t)std::min<int64_t>((int64_t)(count - done), _sector_size - off);
        int fd = efs_open(_sector_path(e.path, k).c_str(), EFS_O_WRONLY | EFS_O_CREAT, 0660);
        if (fd < 0) return _from_efs();
        bool ok = efs_lseek(fd, off, EFS_SEEK_SET) >= 0 || (_from_efs(), false);
        ok = ok && _write_all(fd, buf + done, chunk);
        efs_close(fd);
        if (!ok) {
            OVRA_TRACE(TC_FS, TL_ERROR, "large file write failed: %s sector %lld err %d", e.path.c_str(),
                       (long long)k, _fs_err);
            return -1;
        }
        done += chunk;
        e.pos += (int64_t)chunk;
    }
    return (int)count;
}

// Turns the plain file of E into a large file; every descriptor open on it follows.
bool _lf_convert(Entry &e) {
    const std::string &p = e.path;
    std::string tmp = p + _lf_temp_suffix, first = _sector_path(p, 0), marker = _join(p, _lf_marker);
    bool ok = false;
    if (efs_rename(p.c_str(), tmp.c_str()) == 0) {
        if (efs_mkdir(p.c_str(), 0770) == 0) {
            if (efs_rename(tmp.c_str(), first.c_str()) == 0) {
                int fd = efs_open(marker.c_str(), EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC, 0660);
                if (fd >= 0) {
                    char text[32];
                    int n = snprintf(text, sizeof text, "sector %lld\n", (long long)_sector_size);
                    ok = _write_all(fd, text, (size_t)n);
                    ok = efs_close(fd) == 0 && ok;
                    if (!ok) efs_unlink(marker.c_str());
                }
                if (!ok) efs_rename(first.c_str(), tmp.c_str());
            }
            if (!ok) efs_rmdir(p.c_str());
        }
        if (!ok) efs_rename(tmp.c_str(), p.c_str());
    }
    if (!ok) {
        int err = efs_errno();
        OVRA_TRACE(TC_FS, TL_ERROR, "large file conversion failed: %s err %d", p.c_str(), err);
        _ovra_fs_fail(err ? err : OVRA_FS_EIO);
        return false;
    }
    for (Entry &o : _files) {
        if (!o.used || o.large || o.path != p) continue;
        int64_t pos = efs_lseek(o.efd, 0, EFS_SEEK_CUR);
        efs_close(o.efd);
        o.efd = -1;
        o.large = true;
        o.pos = pos < 0 ? 0 : pos;
    }
    return true;
}

Entry *_entry(int fd) {
    if (fd <= 0 || fd >= OVRA_FS_MAX_DESCRIPTORS || !_files[fd].used)
        return _ovra_fs_fail(OVRA_FS_EBADF), nullptr;
    return &_files[fd];
}

void _copy_stat(const struct efs_stat &s, OVRA_FS_STAT *st) {
    st->st_dev = s.st_dev;
    st->st_ino = s.st_ino;
    st->st_mode = s.st_mode;
    st->st_nlink = s.st_nlink;
    st->st_size = s.st_size;
    st->st_blksize = s.st_blksize;
    st->st_blocks = s.st_blocks;
    st->st_atime_sec = s.st_atime_sec;
    st->st_mtime_sec = s.st_mtime_sec;
    st->st_ctime_sec = s.st_ctime_sec;
}

int _stat_norm(const std::string &p, OVRA_FS_STAT *st) {
    struct efs_stat s;
    if (efs_stat(p.c_str(), &s) != 0) return _from_efs();
    _copy_stat(s, st);
    if (_is_large(p)) {
        int64_t size = _lf_size(p);
        if (size < 0) return -1;
        st->st_mode = OVRA_FS_S_IFREG | (s.st_mode & 0666);
        st->st_nlink = 1;
        st->st_size = size;
        st->st_blocks = (uint64_t)(size + 511) / 512;
    }
    return 0;
}

// Normalizes PATH or sets the error; false on failure.
bool _norm(const char *path, std::string &out) {
    if (path == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL), false;
    if (*path == '\0') return _ovra_fs_fail(OVRA_FS_ENOENT), false;
    int err = _ovra_fs_normalize(path, out);
    return err == 0 || (_ovra_fs_fail(err), false);
}

}  // namespace

int _ovra_fs_fail(int err) {
    _fs_err = err;
    return -1;
}

struct ovra_fs_dir {
    EFSDIR *d;
    OVRA_FS_DIRENT ent;
};

extern "C" {

int ovra_fs_get_errno_value(void) {
    return _fs_err;
}

int ovra_fs_open(const char *path, int flags, int mode) {
    std::string p;
    if (!_norm(path, p)) return -1;
    if ((flags & OVRA_FS_O_ACCMODE) == OVRA_FS_O_ACCMODE) return _ovra_fs_fail(OVRA_FS_EINVAL);
    std::lock_guard<std::mutex> g(_fs_mtx);
    int slot = 1;
    while (slot < OVRA_FS_MAX_DESCRIPTORS && _files[slot].used) ++slot;
    if (slot == OVRA_FS_MAX_DESCRIPTORS) return _ovra_fs_fail(OVRA_FS_EMFILE);
    Entry e;
    e.path = p;
    e.flags = flags;
    if (_is_large(p)) {
        if ((flags & OVRA_FS_O_CREAT) && (flags & OVRA_FS_O_EXCL)) return _ovra_fs_fail(OVRA_FS_EEXIST);
        if ((flags & OVRA_FS_O_TRUNC) && (flags & OVRA_FS_O_ACCMODE) != OVRA_FS_O_RDONLY) {
            // Emptied: back to a plain file.
            if (_lf_remove_sectors(p, 0, true) != 0) return -1;
            flags |= OVRA_FS_O_CREAT;
        } else {
            e.large = true;
        }
    }
    if (!e.large) {
        e.efd = efs_open(p.c_str(), flags, mode);
        if (e.efd < 0) return _from_efs();
    }
    e.used = true;
    _files[slot] = std::move(e);
    return slot;
}

int ovra_fs_close(int fd) {
    std::lock_guard<std::mutex> g(_fs_mtx);
    Entry *e = _entry(fd);
    if (e == nullptr) return -1;
    int r = 0;
    if (!e->large && efs_close(e->efd) != 0) r = _from_efs();
    *e = Entry{};
    return r;
}

int ovra_fs_read(int fd, void *buf, size_t count) {
    std::lock_guard<std::mutex> g(_fs_mtx);
    Entry *e = _entry(fd);
    if (e == nullptr) return -1;
    if (!_readable(*e)) return _ovra_fs_fail(OVRA_FS_EBADF);
    if (buf == nullptr && count > 0) return _ovra_fs_fail(OVRA_FS_EINVAL);
    count = std::min<size_t>(count, INT_MAX);
    if (e->large) return _lf_read(*e, static_cast<char *>(buf), count);
    size_t got = 0;
    while (got < count) {
        long n = efs_read(e->efd, static_cast<char *>(buf) + got, count - got);
        if (n < 0) return _from_efs();
        if (n == 0) break;
        got += (size_t)n;
    }
    return (int)got;
}

int ovra_fs_write(int fd, const void *buf, size_t count) {
    std::lock_guard<std::mutex> g(_fs_mtx);
    Entry *e = _entry(fd);
    if (e == nullptr) return -1;
    if (!_writable(*e)) return _ovra_fs_fail(OVRA_FS_EBADF);
    if (buf == nullptr && count > 0) return _ovra_fs_fail(OVRA_FS_EINVAL);
    if (count > INT_MAX) return _ovra_fs_fail(OVRA_FS_EFBIG);
    if (count == 0) return 0;
    const char *data = static_cast<const char *>(buf);
    if (!e->large) {
        struct efs_stat st;
        if (efs_fstat(e->efd, &st) != 0) return _from_efs();
        int64_t pos = (e->flags & OVRA_FS_O_APPEND) ? st.st_size : efs_lseek(e->efd, 0, EFS_SEEK_CUR);
        if (pos < 0) return _from_efs();
        bool grows_past = pos + (int64_t)count > _sector_size && st.st_size <= _sector_size;
        if (!grows_past) return _write_all(e->efd, data, count) ? (int)count : -1;
        if (!_lf_convert(*e)) return -1;
    }
    return _lf_write(*e, data, count);
}

int64_t ovra_fs_lseek(int fd, int64_t offset, int whence) {
    std::lock_guard<std::mutex> g(_fs_mtx);
    Entry *e = _entry(fd);
    if (e == nullptr) return -1;
    if (!e->large) {
        int64_t r = efs_lseek(e->efd, offset, whence);
        return r < 0 ? _from_efs() : r;
    }
    int64_t base;
    switch (whence) {
        case OVRA_FS_SEEK_SET:
            base = 0;
            break;
        case OVRA_FS_SEEK_CUR:
            base = e->pos;
            break;
        case OVRA_FS_SEEK_END:
            base = _lf_size(e->path);
            if (base < 0) return -1;
            break;
        default:
            return _ovra_fs_fail(OVRA_FS_EINVAL);
    }
    if (base + offset < 0) return _ovra_fs_fail(OVRA_FS_EINVAL);
    e->pos = base + offset;
    return e->pos;
}

int ovra_fs_stat(const char *path, OVRA_FS_STAT *st) {
    std::string p;
    if (!_norm(path, p)) return -1;
    if (st == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL);
    std::lock_guard<std::mutex> g(_fs_mtx);
    return _stat_norm(p, st);
}

int ovra_fs_fstat(int fd, OVRA_FS_STAT *st) {
    std::lock_guard<std::mutex> g(_fs_mtx);
    Entry *e = _entry(fd);
    if (e == nullptr) return -1;
    if (st == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL);
    if (e->large) return _stat_norm(e->path, st);
    struct efs_stat s;
    if (efs_fstat(e->efd, &s) != 0) return _from_efs();
    _copy_stat(s, st);
    return 0;
}

int ovra_fs_truncate(const char *path, int64_t length) {
    std::string p;
    if (!_norm(path, p)) return -1;
    std::lock_guard<std::mutex> g(_fs_mtx);
    if (_is_large(p)) return _lf_truncate(p, length);
    return efs_truncate(p.c_str(), length) == 0 ? 0 : _from_efs();
}

int ovra_fs_unlink(const char *path) {
    std::string p;
    if (!_norm(path, p)) return -1;
    std::lock_guard<std::mutex> g(_fs_mtx);
    if (_is_large(p)) return _lf_remove_sectors(p, 0, true);
    return efs_unlink(p.c_str()) == 0 ? 0 : _from_efs();
}

int ovra_fs_rename(const char *old_path, const char *new_path) {
    std::string a, b;
    if (!_norm(old_path, a) || !_norm(new_path, b)) return -1;
    std::lock_guard<std::mutex> g(_fs_mtx);
    if (a != b) {
        // A rename replaces its target, also across the plain/large forms.
        struct efs_stat st;
        bool src_exists = efs_stat(a.c_str(), &st) == 0;
        if (src_exists && _is_large(b) && _lf_remove_sectors(b, 0, true) != 0) return -1;
        if (src_exists && _is_large(a) && efs_stat(b.c_str(), &st) == 0 &&
            (st.st_mode & EFS_S_IFMT) == EFS_S_IFREG && efs_unlink(b.c_str()) != 0)
            return _from_efs();
    }
    if (efs_rename(a.c_str(), b.c_str()) != 0) return _from_efs();
    for (Entry &e : _files)
        if (e.used && e.path == a) e.path = b;
    return 0;
}

int ovra_fs_mkdir(const char *path, int mode) {
    std::string p;
    if (!_norm(path, p)) return -1;
    return efs_mkdir(p.c_str(), mode) == 0 ? 0 : _from_efs();
}

int ovra_fs_rmdir(const char *path) {
    std::string p;
    if (!_norm(path, p)) return -1;
    std::lock_guard<std::mutex> g(_fs_mtx);
    if (_is_large(p)) return _ovra_fs_fail(OVRA_FS_ENOTDIR);
    return efs_rmdir(p.c_str()) == 0 ? 0 : _from_efs();
}

OVRA_FS_DIR *ovra_fs_opendir(const char *path) {
    std::string p;
    if (!_norm(path, p)) return nullptr;
    std::lock_guard<std::mutex> g(_fs_mtx);
    if (_is_large(p)) return _ovra_fs_fail(OVRA_FS_ENOTDIR), nullptr;
    EFSDIR *d = efs_opendir(p.c_str());
    if (d == nullptr) return _from_efs(), nullptr;
    auto *dir = new (std::nothrow) ovra_fs_dir{d, {}};
    if (dir == nullptr) {
        efs_closedir(d);
        return _ovra_fs_fail(OVRA_FS_ENOMEM), nullptr;
    }
    return dir;
}

OVRA_FS_DIRENT *ovra_fs_readdir(OVRA_FS_DIR *dir) {
    if (dir == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), nullptr;
    struct efs_dirent *e = efs_readdir(dir->d);
    if (e == nullptr) return nullptr;
    snprintf(dir->ent.d_name, sizeof dir->ent.d_name, "%s", e->d_name);
    return &dir->ent;
}

int ovra_fs_closedir(OVRA_FS_DIR *dir) {
    if (dir == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF);
    int r = efs_closedir(dir->d);
    delete dir;
    return r == 0 ? 0 : _from_efs();
}

int ovra_fs_statvfs(const char *path, OVRA_FS_STATVFS *st) {
    std::string p;
    if (!_norm(path, p)) return -1;
    if (st == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL);
    struct efs_statvfs v;
    if (efs_statvfs(p.c_str(), &v) != 0) return _from_efs();
    st->f_bsize = v.f_bsize;
    st->f_blocks = v.f_blocks;
    st->f_bfree = v.f_bfree;
    st->f_bavail = v.f_bavail;
    st->f_files = v.f_files;
    st->f_ffree = v.f_ffree;
    st->f_namemax = v.f_namemax;
    return 0;
}

}  // extern "C"
