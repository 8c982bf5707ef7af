// Streams over the host file system's files, and a stdout that counts and
// drops what it is given.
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

namespace {

// Sets the error value after a libc stream call that failed.
template <typename T>
T _stream_result(T result, bool failed) {
    // The callers clear errno before the libc call. A short read at the end of the file counts as
    // failed here but leaves errno at 0, so the error value is not touched.
    if (failed && errno != 0) _fail_errno();
    return result;
}

}  // namespace

extern "C" {

// Turns the mode string into open flags, opens the descriptor through _open_linux and wraps it in
// a libc stream. An EFS_FILE is thus a FILE under another type, which LOCAL_F casts back.
EFS_FILE *efs_fopen(const char *path, const char *mode) {
    if (mode == nullptr) return _fail(EFS_EINVAL), nullptr;
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = EFS_O_RDONLY;
            break;
        case 'w':
            flags = EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC;
            break;
        case 'a':
            flags = EFS_O_WRONLY | EFS_O_CREAT | EFS_O_APPEND;
            break;
        default:
            return _fail(EFS_EINVAL), nullptr;
    }
    // '+' swaps only the access mode and keeps the rest: "w+" still creates and truncates, but
    // opens for reading and writing. 'b' has no effect, and other letters are refused with
    // EFS_EINVAL.
    for (const char *m = mode + 1; *m; ++m) {
        if (*m == '+')
            flags = (flags & ~EFS_O_ACCMODE) | EFS_O_RDWR;
        else if (*m != 'b')
            return _fail(EFS_EINVAL), nullptr;
    }
    Fd fd(_open_linux(path, flags, 0666));
    if (fd.fd < 0) return nullptr;
    FILE *f = ::fdopen(fd.fd, mode);
    if (f == nullptr) return _fail_errno(), nullptr;
    // The stream owns the descriptor now. On the fdopen failure above, Fd still held it and closed
    // it.
    fd.release();
    return reinterpret_cast<EFS_FILE *>(f);
}

#define LOCAL_F(f) reinterpret_cast<FILE *>(f)

int efs_fclose(EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), EOF;
    errno = 0;
    int r = ::fclose(LOCAL_F(f));
    // fclose writes out what stdio still buffered, so the file's content may change at this point
    // and not just at the earlier writes.
    _changed();
    return _stream_result(r, r != 0);
}

size_t efs_fread(void *buf, size_t size, size_t count, EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), 0;
    errno = 0;
    size_t n = ::fread(buf, size, count, LOCAL_F(f));
    return _stream_result(n, n < count);
}

size_t efs_fwrite(const void *buf, size_t size, size_t count, EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), 0;
    // Checked before stdio takes the bytes, so a refused write leaves nothing in the buffer for a
    // later flush to carry to disk.
    if (_frozen_fail()) return _fail(EFS_EIO), 0;
    errno = 0;
    size_t n = ::fwrite(buf, size, count, LOCAL_F(f));
    return _stream_result(n, n < count);
}

char *efs_fgets(char *buf, int n, EFS_FILE *f) {
    if (f == nullptr || buf == nullptr || n <= 0) return _fail(EFS_EINVAL), nullptr;
    errno = 0;
    char *r = ::fgets(buf, n, LOCAL_F(f));
    // Null at the end of the file leaves errno at 0 and so sets no error; efs_feof tells the end
    // from a failure.
    return _stream_result(r, r == nullptr);
}

int efs_fputs(const char *s, EFS_FILE *f) {
    if (f == nullptr || s == nullptr) return _fail(EFS_EINVAL), EOF;
    if (_frozen_fail()) return _fail(EFS_EIO), EOF;
    errno = 0;
    int r = ::fputs(s, LOCAL_F(f));
    return _stream_result(r, r == EOF);
}

int efs_fputc(int c, EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), EOF;
    if (_frozen_fail()) return _fail(EFS_EIO), EOF;
    errno = 0;
    int r = ::fputc(c, LOCAL_F(f));
    return _stream_result(r, r == EOF);
}

int efs_fgetc(EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), EOF;
    errno = 0;
    int r = ::fgetc(LOCAL_F(f));
    return _stream_result(r, r == EOF);
}

int efs_vfprintf(EFS_FILE *f, const char *format, va_list args) {
    // Covers efs_fprintf too, which forwards its arguments here without checks of its own.
    if (f == nullptr || format == nullptr) return _fail(EFS_EINVAL), -1;
    if (_frozen_fail()) return _fail(EFS_EIO), -1;
    errno = 0;
    int r = ::vfprintf(LOCAL_F(f), format, args);
    return _stream_result(r, r < 0);
}

int efs_fprintf(EFS_FILE *f, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = efs_vfprintf(f, format, ap);
    va_end(ap);
    return r;
}

int efs_fseek(EFS_FILE *f, long offset, int whence) {
    if (f == nullptr) return _fail(EFS_EBADF), -1;
    // Maps the EFS constants to libc's by name, so their values need not agree. An unknown whence
    // becomes -1, which is refused before fseek sees it.
    int w = whence == EFS_SEEK_SET   ? SEEK_SET
            : whence == EFS_SEEK_CUR ? SEEK_CUR
            : whence == EFS_SEEK_END ? SEEK_END
                                     : -1;
    if (w < 0) return _fail(EFS_EINVAL), -1;
    errno = 0;
    int r = ::fseek(LOCAL_F(f), offset, w);
    return _stream_result(r, r != 0);
}

long efs_ftell(EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), -1;
    errno = 0;
    long r = ::ftell(LOCAL_F(f));
    return _stream_result(r, r < 0);
}

int efs_fflush(EFS_FILE *f) {
    if (f == nullptr) return _fail(EFS_EBADF), EOF;
    errno = 0;
    int r = ::fflush(LOCAL_F(f));
    return _stream_result(r, r != 0);
}

namespace {
std::atomic<uint64_t> _stdout_bytes{0};
// Reports all n bytes as written, so stdio sees neither a short write nor an error. It runs when
// stdio empties its buffer, so the count moves then and not at each print.
ssize_t _stdout_drop(void *, const char *, size_t n) {
    _stdout_bytes += n;
    return ssize_t(n);
}
}  // namespace

EFS_FILE *efs_stdout(void) {
    // Made once, on the first call, and shared by later callers. Only the write hook is set: the
    // stream has no source to read and no position to seek.
    static FILE *f = [] {
        cookie_io_functions_t io{nullptr, _stdout_drop, nullptr, nullptr};
        return fopencookie(nullptr, "w", io);
    }();
    return reinterpret_cast<EFS_FILE *>(f);
}

uint64_t efs_stdout_bytes(void) {
    return _stdout_bytes.load();
}

int efs_feof(EFS_FILE *f) {
    // A null stream is not at its end but does count as failed in efs_ferror, so a caller that
    // checks both takes it for an error.
    return f ? ::feof(LOCAL_F(f)) : 0;
}
int efs_ferror(EFS_FILE *f) {
    return f ? ::ferror(LOCAL_F(f)) : 1;
}

}  // extern "C"
