// Buffered streams of the file API: libc streams whose I/O goes through the
// file API descriptors, so large files and path rules hold for streams too.
#include <stdio.h>

#include <cstdint>

#include "ovra/ovra_fs.h"
#include "runtime/fs/fs_internal.h"

namespace {

int _fd_of(void *cookie) {
    return (int)(intptr_t)cookie;
}

ssize_t _cookie_read(void *cookie, char *buf, size_t size) {
    return ovra_fs_read(_fd_of(cookie), buf, size);
}

ssize_t _cookie_write(void *cookie, const char *buf, size_t size) {
    int n = ovra_fs_write(_fd_of(cookie), buf, size);
    return n < 0 ? 0 : n;  // 0 marks the stream's error
}

int _cookie_seek(void *cookie, off64_t *pos, int whence) {
    int64_t r = ovra_fs_lseek(_fd_of(cookie), *pos, whence);
    if (r < 0) return -1;
    *pos = r;
    return 0;
}

int _cookie_close(void *cookie) {
    return ovra_fs_close(_fd_of(cookie));
}

constexpr cookie_io_functions_t _cookie_io = {_cookie_read, _cookie_write, _cookie_seek, _cookie_close};

FILE *_f(OVRA_FS_FILE *f) {
    return reinterpret_cast<FILE *>(f);
}

}  // namespace

extern "C" {

OVRA_FS_FILE *ovra_fs_fopen(const char *path, const char *mode) {
    if (mode == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL), nullptr;
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = OVRA_FS_O_RDONLY;
            break;
        case 'w':
            flags = OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC;
            break;
        case 'a':
            flags = OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_APPEND;
            break;
        default:
            return _ovra_fs_fail(OVRA_FS_EINVAL), nullptr;
    }
    for (const char *m = mode + 1; *m; ++m) {
        if (*m == '+')
            flags = (flags & ~OVRA_FS_O_ACCMODE) | OVRA_FS_O_RDWR;
        else if (*m != 'b')
            return _ovra_fs_fail(OVRA_FS_EINVAL), nullptr;
    }
    int fd = ovra_fs_open(path, flags, 0660);
    if (fd < 0) return nullptr;
    FILE *f = fopencookie((void *)(intptr_t)fd, mode, _cookie_io);
    if (f == nullptr) {
        ovra_fs_close(fd);
        return _ovra_fs_fail(OVRA_FS_ENOMEM), nullptr;
    }
    return reinterpret_cast<OVRA_FS_FILE *>(f);
}

int ovra_fs_fclose(OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), EOF;
    return fclose(_f(f));
}

char *ovra_fs_fgets(char *buf, int n, OVRA_FS_FILE *f) {
    if (f == nullptr || buf == nullptr || n <= 0) return _ovra_fs_fail(OVRA_FS_EINVAL), nullptr;
    return fgets(buf, n, _f(f));
}

int ovra_fs_fputs(const char *s, OVRA_FS_FILE *f) {
    if (f == nullptr || s == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL), EOF;
    return fputs(s, _f(f));
}

int ovra_fs_fputc(int c, OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), EOF;
    return fputc(c, _f(f));
}

int ovra_fs_fgetc(OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), EOF;
    return fgetc(_f(f));
}

int ovra_fs_fprintf(OVRA_FS_FILE *f, const char *format, ...) {
    if (f == nullptr || format == nullptr) return _ovra_fs_fail(OVRA_FS_EINVAL), -1;
    va_list ap;
    va_start(ap, format);
    int r = vfprintf(_f(f), format, ap);
    va_end(ap);
    return r;
}

size_t ovra_fs_fwrite(const void *buf, size_t size, size_t count, OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), 0;
    return fwrite(buf, size, count, _f(f));
}

size_t ovra_fs_fread(void *buf, size_t size, size_t count, OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), 0;
    return fread(buf, size, count, _f(f));
}

int ovra_fs_fseek(OVRA_FS_FILE *f, long offset, int whence) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), -1;
    if (whence != OVRA_FS_SEEK_SET && whence != OVRA_FS_SEEK_CUR && whence != OVRA_FS_SEEK_END)
        return _ovra_fs_fail(OVRA_FS_EINVAL), -1;
    return fseek(_f(f), offset, whence);
}

long ovra_fs_ftell(OVRA_FS_FILE *f) {
    if (f == nullptr) return _ovra_fs_fail(OVRA_FS_EBADF), -1;
    return ftell(_f(f));
}

int ovra_fs_remove(const char *path) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return -1;
    if ((st.st_mode & OVRA_FS_S_IFMT) == OVRA_FS_S_IFDIR) return ovra_fs_rmdir(path);
    return ovra_fs_unlink(path);
}

}  // extern "C"
