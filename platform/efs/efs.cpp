// Host flash file system: confined path resolution over a root directory fd.
#include "platform/efs/efs.h"
#include "platform/efs/efs_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace efs_impl {

// Linux errno -> firmware error value; anything unlisted becomes EFS_EIO.
constexpr std::array<std::pair<int, int>, 21> _errno_table{{
    {EPERM, EFS_EPERM},
    {ENOENT, EFS_ENOENT},
    {EIO, EFS_EIO},
    {EBADF, EFS_EBADF},
    {ENOMEM, EFS_ENOMEM},
    {EACCES, EFS_EACCES},
    {EBUSY, EFS_EBUSY},
    {EEXIST, EFS_EEXIST},
    {EXDEV, EFS_EXDEV},
    {ENODEV, EFS_ENODEV},
    {ENOTDIR, EFS_ENOTDIR},
    {EISDIR, EFS_EISDIR},
    {EINVAL, EFS_EINVAL},
    {EMFILE, EFS_EMFILE},
    {ENFILE, EFS_EMFILE},
    {EFBIG, EFS_EFBIG},
    {ENOSPC, EFS_ENOSPC},
    {ESPIPE, EFS_ESPIPE},
    {ENAMETOOLONG, EFS_ENAMETOOLONG},
    {ENOTEMPTY, EFS_ENOTEMPTY},
    {ELOOP, EFS_ELOOP},
}};

// Only _fail writes this here, and a call that succeeds does not clear it, so the value means
// something only right after a call has failed.
thread_local int _efs_err = 0;

std::mutex _efs_mtx;  // guards the root and the descriptor table
std::string _efs_root_path;
int _efs_root_fd = -1;
// The index is the firmware descriptor and the value is the Linux one, with -1 for a free slot.
// The table is filled by hand because zeroed slots would read as Linux descriptor 0. Slot 0 is not
// handed out.
std::array<int, EFS_MAX_DESCRIPTORS> _efs_fds = [] {
    std::array<int, EFS_MAX_DESCRIPTORS> a{};
    a.fill(-1);
    return a;
}();

// Returns -1 so that a caller can record the error and leave in one statement. Functions returning
// bool use the comma form, which drops the -1 and yields false.
int _fail(int err) {
    _efs_err = err;
    return -1;
}

int _fail_linux(int e) {
    for (auto [lin, fw] : _errno_table)
        if (lin == e) return _fail(fw);
    return _fail(EFS_EIO);
}

// To be called before anything else can touch errno. In a return statement it runs before the
// caller's locals are destroyed, so their cleanup cannot alter the error reported.
int _fail_errno() {
    return _fail_linux(errno);
}

// Test faults: one armed step at a time. After a cut nothing changes on disk
// until the root is set again, as if the process had died there.
enum class Hit { none, fail, cut };
std::mutex _fault_mtx;
// -1 means disarmed. It is atomic so that the common case, no fault armed, costs _fault one load
// and no lock.
std::atomic<int> _fault_step{-1};
int _fault_left = 0;
bool _fault_cut = false;
bool _fault_scoped = false;  // only the steps of the thread that armed it count
std::thread::id _fault_thread;
std::atomic<bool> _frozen{false};

// Counts down the matching steps and strikes once. With _fault_left at 2, the first two matching
// steps pass (2 to 1, 1 to 0) and the third finds 0 and strikes.
Hit _fault(int step) {
    if (_fault_step.load() != step) return Hit::none;
    std::lock_guard<std::mutex> g(_fault_mtx);
    // Leaves before the countdown, so steps of other threads do not use up the count of the thread
    // that armed the fault.
    if (_fault_scoped && std::this_thread::get_id() != _fault_thread) return Hit::none;
    // The step is tested again under the lock, since another thread may have struck or armed a
    // different fault since the first test. The count drops only when the step still matches.
    if (_fault_step.load() != step || _fault_left-- > 0) return Hit::none;
    _fault_step.store(-1);
    if (!_fault_cut) return Hit::fail;
    _frozen.store(true);
    return Hit::cut;
}

std::atomic<uint64_t> _change_count{0};

// Callers also bump after an operation that failed: a needless bump only makes a reader look at
// its file again, while a missed one would let it trust stale content.
void _changed() {
    _change_count.fetch_add(1);
}

// Sets errno as well as the result because _replace_at reports through errno. The efs_ callers set
// EFS_EIO themselves.
bool _frozen_fail() {
    if (!_frozen.load()) return false;
    errno = EIO;
    return true;
}

// Writes half of a cut write, as a kill in the middle of it would leave.
void _write_half(int fd, const void *buf, size_t count) {
    // A cut write of 0 or 1 bytes leaves nothing behind; one of 7 bytes leaves the first 3.
    if (count / 2 == 0) return;
    ssize_t n = ::write(fd, buf, count / 2);
    (void)n;
}

// Opens directory NAME under DIR; a symbolic link there fails with ELOOP.
int _open_dir_at(int dir, const char *name) {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Linux answers ENOTDIR both for a plain file and for a symbolic link when O_DIRECTORY and
    // O_NOFOLLOW are combined, so a second look at the entry tells them apart. ENOTDIR is then set
    // again because fstatat may have overwritten errno.
    if (fd < 0 && errno == ENOTDIR) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

// Splits and normalizes PATH into components; false (error set) when it
// would leave the root or is not a usable path.
bool _components(const char *path, std::vector<std::string_view> &out) {
    if (path == nullptr) return _fail(EFS_EINVAL), false;
    std::string_view p(path);
    if (p.empty()) return _fail(EFS_ENOENT), false;
    // The limit counts the terminating zero, so the longest path accepted has 1023 bytes.
    if (p.size() >= EFS_PATH_MAX) return _fail(EFS_ENAMETOOLONG), false;
    // The views put in out point into path itself, so path must outlive them.
    int err = efs_split_path(p, out);
    if (err != 0) return _fail(err), false;
    // Runs after normalizing, so only names that remain are measured: an overlong name taken back
    // by a following ".." does not fail.
    for (std::string_view c : out)
        if (c.size() > EFS_NAME_MAX) return _fail(EFS_ENAMETOOLONG), false;
    return true;
}

// Turns a path into an open parent directory and a last name, for use with the *at system calls.
// For "nv/a/x" it opens nv, then a, and leaves "x" in r.name without checking that it exists.
// Since ".." was folded by name beforehand, "nv/a/../x" opens only nv and works even if a is
// missing.
bool _resolve(const char *path, Resolved &r) {
    std::vector<std::string_view> comps;
    if (!_components(path, comps)) return false;
    int root;
    {
        // The root is duplicated under the lock, so efs_set_root may close the old root while this
        // walk goes on with its own descriptor.
        std::lock_guard<std::mutex> g(_efs_mtx);
        if (_efs_root_fd < 0) return _fail(EFS_ENODEV), false;
        root = ::fcntl(_efs_root_fd, F_DUPFD_CLOEXEC, 0);
    }
    if (root < 0) return _fail_errno(), false;
    Fd cur(root);
    // Written as k + 1 < size because size() - 1 would wrap around for an empty list, which is
    // what "/" gives.
    for (size_t k = 0; k + 1 < comps.size(); ++k) {
        // A component view has no terminating zero, so it is copied into a string before being
        // passed to the system call.
        std::string c(comps[k]);
        int next = _open_dir_at(cur.fd, c.c_str());
        if (next < 0) return _fail_errno(), false;
        ::close(cur.release());
        cur.fd = next;
    }
    // The root itself becomes ".". No path component can produce that name, since splitting drops
    // ".", so callers can compare with "." to recognize the root.
    r.name = comps.empty() ? std::string(".") : std::string(comps.back());
    r.dir.fd = cur.release();
    return true;
}

// Flags are translated one by one, so the firmware values need not match those of Linux. Flags not
// listed here are ignored, and the access value 3 gives -1, which _open_linux turns into
// EFS_EINVAL.
int _linux_flags(int flags) {
    int f = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    switch (flags & EFS_O_ACCMODE) {
        case EFS_O_RDONLY:
            f |= O_RDONLY;
            break;
        case EFS_O_WRONLY:
            f |= O_WRONLY;
            break;
        case EFS_O_RDWR:
            f |= O_RDWR;
            break;
        default:
            return -1;
    }
    if (flags & EFS_O_CREAT) f |= O_CREAT;
    if (flags & EFS_O_EXCL) f |= O_EXCL;
    if (flags & EFS_O_TRUNC) f |= O_TRUNC;
    if (flags & EFS_O_APPEND) f |= O_APPEND;
    return f;
}

// Opens a regular file under the root; the Linux fd or -1.
int _open_linux(const char *path, int flags, int mode) {
    int lf = _linux_flags(flags);
    if (lf < 0) return _fail(EFS_EINVAL);
    // EFS_O_RDONLY is 0, so the comparison fails as soon as write access, creation or truncation
    // is asked for. Plain reads still work after a cut.
    if ((flags & (EFS_O_ACCMODE | EFS_O_CREAT | EFS_O_TRUNC)) != EFS_O_RDONLY && _frozen_fail())
        return _fail(EFS_EIO);
    Resolved r;
    if (!_resolve(path, r)) return -1;
    // Owner read and write are forced and bits above 0777 dropped: a mode of 0444 is passed as
    // 0644. The process umask still applies when a file is created.
    Fd fd(::openat(r.dir.fd, r.name.c_str(), lf, (mode_t)((mode & 0777) | 0600)));
    if (fd.fd < 0) return _fail_errno();
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) return _fail_errno();
    // Linux lets a directory be opened for reading, so that case has to be caught after the open.
    if (S_ISDIR(st.st_mode)) return _fail(EFS_EISDIR);
    if ((flags & EFS_O_ACCMODE) != EFS_O_RDONLY || (flags & EFS_O_TRUNC)) _changed();
    return fd.release();
}

// Gives -1 for 0, for numbers out of range and for free slots alike; callers report each of them
// as EFS_EBADF.
int _linux_fd(int fd) {
    std::lock_guard<std::mutex> g(_efs_mtx);
    if (fd <= 0 || fd >= EFS_MAX_DESCRIPTORS) return -1;
    return _efs_fds[fd];
}

void _fill_stat(const struct stat &s, struct efs_stat *st) {
    *st = {};
    st->st_dev = (uint32_t)s.st_dev;
    st->st_ino = s.st_ino;
    // Pipes, sockets and devices have no firmware type here and get type bits of 0.
    uint32_t type = S_ISDIR(s.st_mode)   ? EFS_S_IFDIR
                    : S_ISREG(s.st_mode) ? EFS_S_IFREG
                    : S_ISLNK(s.st_mode) ? EFS_S_IFLNK
                                         : 0;
    // The mask keeps the permission, set-id and sticky bits and drops the Linux type bits, which
    // the firmware type replaces.
    st->st_mode = type | (s.st_mode & 07777);
    st->st_nlink = (uint32_t)s.st_nlink;
    st->st_size = s.st_size;
    st->st_blksize = (uint32_t)s.st_blksize;
    st->st_blocks = (uint64_t)s.st_blocks;
    st->st_atime_sec = s.st_atim.tv_sec;
    st->st_mtime_sec = s.st_mtim.tv_sec;
    st->st_ctime_sec = s.st_ctim.tv_sec;
    st->st_mtime_nsec = s.st_mtim.tv_nsec;
    st->st_ctime_nsec = s.st_ctim.tv_nsec;
}

// Creates each prefix in turn: "/a/b" gives an empty prefix, which is skipped, then "/a", then
// "/a/b". EEXIST is accepted even if a plain file has the name; efs_set_root notices that when it
// opens the result as a directory.
bool _mkdir_p(const std::string &dir) {
    std::string acc;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        acc = dir.substr(0, j);
        i = j + 1;
        if (acc.empty()) continue;
        if (::mkdir(acc.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool _temp_name(const char *name) {
    size_t n = strlen(name), k = strlen(EFS_TEMP_SUFFIX);
    // The comparison is strict, so a file named exactly like the suffix, with nothing before it,
    // is not taken as temporary.
    return n > k && strcmp(name + n - k, EFS_TEMP_SUFFIX) == 0;
}

// Removes NAME under DIR, a folder with all it holds.
void _remove_tree_at(int dir, const char *name) {
    // Failing to open as a directory is the normal case for a file or a link, which is then
    // unlinked as it is. O_NOFOLLOW makes a link to a folder go without touching the folder behind
    // it.
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *d = ::fdopendir(fd)) {
            // Names are collected first because removing entries while readdir is still running
            // may upset the listing. Failures are ignored; what cannot be removed stays.
            std::vector<std::string> names;
            while (struct dirent *e = ::readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            for (const std::string &n : names) _remove_tree_at(::dirfd(d), n.c_str());
            ::closedir(d);
        } else {
            ::close(fd);
        }
        ::unlinkat(dir, name, AT_REMOVEDIR);
        return;
    }
    ::unlinkat(dir, name, 0);
}

// Removes the temporary files (and large-file folders) under DIR; -1 with
// errno set when DIR cannot be read.
int _remove_temps_at(int dir, bool recursive) {
    // closedir also closes the descriptor under the stream, so a duplicate is used and dir stays
    // open for the caller. The two share one read position, hence the rewind before reading.
    int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return -1;
    }
    ::rewinddir(d);
    std::vector<std::string> temps, folders;
    while (struct dirent *e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Tested before the folder case, so a temporary folder is removed whole instead of being
        // searched. Its removal does not depend on recursive.
        if (_temp_name(e->d_name))
            temps.emplace_back(e->d_name);
        else if (recursive && S_ISDIR(st.st_mode))
            folders.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string &n : temps) _remove_tree_at(dir, n.c_str());
    for (const std::string &n : folders) {
        // Folders that cannot be opened are skipped and results from below are dropped; only a
        // failure on the starting directory gives -1.
        Fd sub(_open_dir_at(dir, n.c_str()));
        if (sub.fd >= 0) _remove_temps_at(sub.fd, true);
    }
    return 0;
}

}  // namespace efs_impl

using namespace efs_impl;

extern "C" {

int efs_set_root(const char *dir) {
    if (dir == nullptr || *dir == '\0') return _fail(EFS_EINVAL);
    std::string d(dir);
    if (!_mkdir_p(d)) return _fail_errno();
    // O_NOFOLLOW is left out here: the root may itself be reached through a link, and links are
    // refused only beneath it.
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return _fail_errno();
    // A boot: what a kill left half done goes, and files may change again.
    _remove_temps_at(fd, true);
    // Comes after the cleanup, so the leftovers of a cut are gone before changes through this
    // interface are allowed again.
    _frozen.store(false);
    std::lock_guard<std::mutex> g(_efs_mtx);
    // Descriptors already in the table are kept and go on referring to files under the previous
    // root.
    if (_efs_root_fd >= 0) ::close(_efs_root_fd);
    _efs_root_fd = fd;
    _efs_root_path = d;
    _changed();
    return 0;
}

int efs_host_remove_temps(const char *host_dir, int recursive) {
    if (host_dir == nullptr || *host_dir == '\0') {
        errno = EINVAL;
        return -1;
    }
    Fd d(::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) return -1;
    return _remove_temps_at(d.fd, recursive != 0);
}

void efs_ctl_fail_after(int step, int before, int cut) {
    std::lock_guard<std::mutex> g(_fault_mtx);
    _fault_left = before;
    _fault_cut = cut != 0;
    _fault_scoped = false;
    // Stored last, once the count and mode are in place, because this store is what arms the
    // fault. Any fault still waiting is replaced.
    _fault_step.store(before < 0 ? -1 : step);
}

void efs_ctl_fail_after_here(int step, int before) {
    std::lock_guard<std::mutex> g(_fault_mtx);
    _fault_left = before;
    _fault_cut = false;
    _fault_scoped = true;
    _fault_thread = std::this_thread::get_id();
    _fault_step.store(before < 0 ? -1 : step);
}

int efs_ctl_fault_armed(void) {
    return _fault_step.load() >= 0 ? 1 : 0;
}

const char *efs_root(void) {
    std::lock_guard<std::mutex> g(_efs_mtx);
    return _efs_root_path.c_str();
}

int efs_errno(void) {
    return _efs_err;
}

// Searches the errno table backwards and takes the first match, so EFS_EMFILE gets the text of
// EMFILE, not that of ENFILE.
const char *efs_strerror(int err) {
    for (auto [lin, fw] : _errno_table)
        if (fw == err) return ::strerror(lin);
    return err == 0 ? "Success" : "Unknown error";
}

int efs_open(const char *path, int flags, int mode) {
    int lfd = _open_linux(path, flags, mode);
    if (lfd < 0) return -1;
    std::lock_guard<std::mutex> g(_efs_mtx);
    // Takes the lowest free number, so a closed descriptor number is soon used again. Slots 1 to
    // 255 give room for 255 open files.
    for (int i = 1; i < EFS_MAX_DESCRIPTORS; ++i) {
        if (_efs_fds[i] < 0) {
            _efs_fds[i] = lfd;
            return i;
        }
    }
    ::close(lfd);
    return _fail(EFS_EMFILE);
}

int efs_close(int fd) {
    int lfd;
    {
        std::lock_guard<std::mutex> g(_efs_mtx);
        if (fd <= 0 || fd >= EFS_MAX_DESCRIPTORS || _efs_fds[fd] < 0) return _fail(EFS_EBADF);
        lfd = _efs_fds[fd];
        // The slot is freed under the lock before the Linux close, so of two calls closing the
        // same number only one gets the Linux descriptor and the other finds EFS_EBADF.
        _efs_fds[fd] = -1;
    }
    int rc = ::close(lfd) == 0 ? 0 : _fail_errno();
    _changed();
    return rc;
}

long efs_read(int fd, void *buf, size_t count) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    if (buf == nullptr && count) return _fail(EFS_EINVAL);
    ssize_t n;
    // Only an interrupted call is repeated. A short count goes back to the caller as it is, and 0
    // means the end of the file.
    do n = ::read(lfd, buf, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? _fail_errno() : (long)n;
}

long efs_write(int fd, const void *buf, size_t count) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    if (buf == nullptr && count) return _fail(EFS_EINVAL);
    // Checked before _fault, so writes refused after a cut do not use up a newly armed count.
    if (_frozen_fail()) return _fail(EFS_EIO);
    Hit hit = _fault(EFS_STEP_WRITE);
    if (hit == Hit::cut) _write_half(lfd, buf, count);
    if (hit != Hit::none) return _fail(EFS_EIO);
    ssize_t n;
    do n = ::write(lfd, buf, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? _fail_errno() : (long)n;
}

int64_t efs_lseek(int fd, int64_t offset, int whence) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    int w = whence == EFS_SEEK_SET   ? SEEK_SET
            : whence == EFS_SEEK_CUR ? SEEK_CUR
            : whence == EFS_SEEK_END ? SEEK_END
                                     : -1;
    if (w < 0) return _fail(EFS_EINVAL);
    off_t r = ::lseek(lfd, (off_t)offset, w);
    return r < 0 ? _fail_errno() : (int64_t)r;
}

int efs_fstat(int fd, struct efs_stat *st) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    if (st == nullptr) return _fail(EFS_EINVAL);
    struct stat s;
    if (::fstat(lfd, &s) != 0) return _fail_errno();
    _fill_stat(s, st);
    return 0;
}

int efs_ftruncate(int fd, int64_t length) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    if (length < 0) return _fail(EFS_EINVAL);
    if (_frozen_fail()) return _fail(EFS_EIO);
    int rc = ::ftruncate(lfd, (off_t)length) == 0 ? 0 : _fail_errno();
    _changed();
    return rc;
}

int efs_stat(const char *path, struct efs_stat *st) {
    if (st == nullptr) return _fail(EFS_EINVAL);
    Resolved r;
    if (!_resolve(path, r)) return -1;
    struct stat s;
    if (::fstatat(r.dir.fd, r.name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return _fail_errno();
    _fill_stat(s, st);
    return 0;
}

int efs_truncate(const char *path, int64_t length) {
    if (length < 0) return _fail(EFS_EINVAL);
    // Asking for write access lets the open do the rest of the work: it refuses directories, fails
    // after a cut and bumps the change count.
    Fd fd(_open_linux(path, EFS_O_WRONLY, 0));
    if (fd.fd < 0) return -1;
    return ::ftruncate(fd.fd, (off_t)length) == 0 ? 0 : _fail_errno();
}

int efs_statvfs(const char *path, struct efs_statvfs *st) {
    if (st == nullptr) return _fail(EFS_EINVAL);
    Resolved r;
    if (!_resolve(path, r)) return -1;
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe.
    Fd fd(::openat(r.dir.fd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) return _fail_errno();
    struct statvfs v;
    if (::fstatvfs(fd.fd, &v) != 0) return _fail_errno();
    *st = {};
    // statvfs counts its blocks in units of f_frsize, so that is the size to multiply f_blocks by;
    // f_bsize stands in when it is 0.
    st->f_bsize = v.f_frsize ? v.f_frsize : v.f_bsize;
    st->f_blocks = v.f_blocks;
    st->f_bfree = v.f_bfree;
    st->f_bavail = v.f_bavail;
    st->f_files = v.f_files;
    st->f_ffree = v.f_ffree;
    st->f_namemax = v.f_namemax;
    return 0;
}

int efs_unlink(const char *path) {
    Resolved r;
    if (!_resolve(path, r)) return -1;
    if (r.name == ".") return _fail(EFS_EISDIR);
    if (_frozen_fail()) return _fail(EFS_EIO);
    int rc = ::unlinkat(r.dir.fd, r.name.c_str(), 0) == 0 ? 0 : _fail_errno();
    _changed();
    return rc;
}

int efs_rename(const char *old_path, const char *new_path) {
    Resolved a, b;
    if (!_resolve(old_path, a) || !_resolve(new_path, b)) return -1;
    if (a.name == "." || b.name == ".") return _fail(EFS_EBUSY);
    // A failure and a cut look the same here: a rename has no halfway state, so the old name
    // simply stays.
    if (_frozen_fail() || _fault(EFS_STEP_RENAME) != Hit::none) return _fail(EFS_EIO);
    int rc = ::renameat(a.dir.fd, a.name.c_str(), b.dir.fd, b.name.c_str()) == 0 ? 0 : _fail_errno();
    _changed();
    return rc;
}

namespace {

// One replacement at a time: two writers of the same file would share its
// temporary name.
std::mutex _replace_mtx;

// True when the file already holds exactly these bytes: most rewrites (the
// settings written again at every start) change nothing, and each would cost
// an fsync.
bool _holds(int dir, const std::string &name, const void *data, size_t len, mode_t mode) {
    // A false result only means that the file gets rewritten, so a missing file, a link or a read
    // error needs no report of its own.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    Fd f(fd);
    struct stat st;
    // Size and permissions are compared before any content is read. A file with equal bytes but
    // other permissions counts as different, so the new mode takes effect.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != len ||
        (st.st_mode & 0777) != (mode & 0777))
        return false;
    std::vector<char> have(len);
    size_t off = 0;
    while (off < len) {
        ssize_t n = ::read(f.fd, have.data() + off, len - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    // With len 0 the data pointer may be null, so memcmp is not called then.
    return len == 0 || memcmp(have.data(), data, len) == 0;
}

std::atomic<bool> _durable{true};

// Writes data to NAME + EFS_TEMP_SUFFIX under DIR, flushes it and renames it
// over NAME. -1 with errno set; the temporary file is removed then.
int _replace_at(int dir, const std::string &name, const void *data, size_t len, mode_t mode) {
    std::lock_guard<std::mutex> g(_replace_mtx);
    // Comes before the frozen check and the fault steps: replacing a file with identical content
    // succeeds even after a cut and uses up no armed step.
    if (_holds(dir, name, data, len, mode)) return 0;
    if (_frozen_fail()) return -1;
    std::string tmp = name + EFS_TEMP_SUFFIX;
    // O_TRUNC lets a temporary file left by an earlier cut be reused.
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // A cut step leaves the temporary file as the kill would.
    auto cut = [&] {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EIO;
        return -1;
    };
    const char *p = static_cast<const char *>(data);
    size_t off = 0;
    bool ok = true;
    while (ok && off < len) {
        // Each pass of the loop counts as one write step, so empty data has none and a write
        // continued after a short count has several. A cut on the first pass with 10 bytes leaves
        // 5 in the temporary file and the target untouched.
        Hit hit = _fault(EFS_STEP_WRITE);
        if (hit == Hit::cut) {
            _write_half(fd, p + off, len - off);
            return cut();
        }
        if (hit == Hit::fail) {
            errno = EIO;
            ok = false;
            break;
        }
        ssize_t n = ::write(fd, p + off, len - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0) errno = EIO;
            ok = false;
        } else {
            off += static_cast<size_t>(n);
        }
    }
    // Later steps are consulted only while everything before succeeded, so a failed replacement
    // does not use up armed flush or rename steps.
    Hit hit = ok ? _fault(EFS_STEP_FSYNC) : Hit::none;
    if (hit == Hit::cut) return cut();
    if (hit == Hit::fail) errno = EIO;
    ok = ok && hit == Hit::none && (!_durable.load() || ::fsync(fd) == 0);
    // Kept now because the close and the unlink below may overwrite errno. A close error is
    // recorded only if nothing failed earlier, so the first cause is the one reported.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    hit = ok ? _fault(EFS_STEP_RENAME) : Hit::none;
    // The descriptor is already closed at this point, so the cut helper, which closes it, cannot
    // be used.
    if (hit == Hit::cut) {
        errno = EIO;
        return -1;
    }
    if (hit == Hit::fail) {
        ok = false;
        saved = EIO;
    }
    if (ok && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    _changed();
    if (!ok) {
        ::unlinkat(dir, tmp.c_str(), 0);
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace

int efs_replace(const char *path, const void *data, size_t len, int mode) {
    if (data == nullptr && len != 0) return _fail(EFS_EINVAL);
    Resolved r;
    if (!_resolve(path, r)) return -1;
    if (r.name == ".") return _fail(EFS_EISDIR);
    struct stat st;
    // Catches a folder before a temporary file is written for it. A missing file passes, as a
    // replacement may create it.
    if (::fstatat(r.dir.fd, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return _fail(EFS_EISDIR);
    if (_replace_at(r.dir.fd, r.name, data, len, (mode_t)((mode & 0777) | 0600)) != 0) return _fail_errno();
    return 0;
}

uint64_t efs_change_count(void) {
    return _change_count.load();
}

int efs_fsync(int fd) {
    int lfd = _linux_fd(fd);
    if (lfd < 0) return _fail(EFS_EBADF);
    if (_frozen_fail()) return _fail(EFS_EIO);
    // The condition covers both parts: when not durable the flush is skipped and the result is 0,
    // otherwise fdatasync decides.
    return !_durable.load() || ::fdatasync(lfd) == 0 ? 0 : _fail_errno();
}

void efs_set_durable(int durable) {
    _durable.store(durable != 0);
}

int efs_host_replace(const char *host_path, const void *data, size_t len, int mode) {
    if (host_path == nullptr || *host_path == '\0' || (data == nullptr && len != 0)) {
        errno = EINVAL;
        return -1;
    }
    std::string path(host_path);
    size_t slash = path.rfind('/');
    // Splits at the last slash: "a/b" gives "a" and "b", "/x" gives "/" and "x", and "x" gives "."
    // and "x". A path ending in a slash leaves an empty name and fails with EISDIR.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) return -1;
    return _replace_at(d.fd, name, data, len, (mode_t)mode);
}

int efs_sync(void) {
    std::lock_guard<std::mutex> g(_efs_mtx);
    if (_efs_root_fd < 0) return _fail(EFS_ENODEV);
    // syncfs flushes the whole file system that holds the root, not just the tree. The lock is
    // held meanwhile, so the root cannot be swapped, and calls that need the root or the table
    // wait.
    return ::syncfs(_efs_root_fd) == 0 ? 0 : _fail_errno();
}

}  // extern "C"

// Works on text alone and touches no disk: "nv//a/./../x" pushes nv and a, drops a at "..", and
// ends as nv, x. The caller passes an empty out, because ".." takes back whatever is last in it.
// After an error out may hold part of the path.
int efs_split_path(std::string_view p, std::vector<std::string_view> &out) {
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view c = p.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (out.empty()) return EFS_EACCES;
            out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return 0;
}
