/*
 * Flash file system of the host build: a directory tree under --root/efs/.
 *
 * Owns the root directory (set once at boot with efs_set_root, created when
 * missing), a table of open descriptors and the per-thread error value. Called
 * by the file API (runtime/fs) and by the few modules that use the platform's
 * descriptors, directories and buffered streams directly.
 *
 * Paths: every path is taken relative to the root, so "nv/x" and "/nv/x" are
 * the same file. "." and ".." and repeated "/" are resolved by name; a ".."
 * above the root is refused (EFS_EACCES). Symbolic links are never followed
 * (EFS_ELOOP), so nothing outside the root can be reached.
 *
 * Failures return -1 (or NULL) and leave the reason in efs_errno(), per
 * thread. Error numbers and open flags are the firmware's own (below).
 * Directories are always created with owner rwx and files with owner rw on
 * top of the mode the caller names, so the tree stays usable on Linux.
 * Opening a directory as a file is refused with EFS_EISDIR.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define EFS_O_RDONLY 0x0
#define EFS_O_WRONLY 0x1
#define EFS_O_RDWR 0x2
#define EFS_O_ACCMODE 0x3
#define EFS_O_CREAT 0x40
#define EFS_O_EXCL 0x80
#define EFS_O_NOCTTY 0x100
#define EFS_O_TRUNC 0x200
#define EFS_O_APPEND 0x400

#define EFS_SEEK_SET 0
#define EFS_SEEK_CUR 1
#define EFS_SEEK_END 2

/* Type bits of st_mode. */
#define EFS_S_IFMT 0xF000
#define EFS_S_IFDIR 0x4000
#define EFS_S_IFREG 0x8000
#define EFS_S_IFLNK 0xA000

/* Error values. */
#define EFS_EPERM 1
#define EFS_ENOENT 2
#define EFS_EIO 5
#define EFS_EBADF 9
#define EFS_ENOMEM 12
#define EFS_EACCES 13
#define EFS_EBUSY 16
#define EFS_EEXIST 17
#define EFS_EXDEV 18
#define EFS_ENODEV 19
#define EFS_ENOTDIR 20
#define EFS_EISDIR 21
#define EFS_EINVAL 22
#define EFS_EMFILE 24
#define EFS_EFBIG 27
#define EFS_ENOSPC 28
#define EFS_ESPIPE 29
#define EFS_ENAMETOOLONG 36
#define EFS_ENOTEMPTY 39
#define EFS_ELOOP 40

#define EFS_PATH_MAX 1024
#define EFS_NAME_MAX 255
#define EFS_MAX_DESCRIPTORS 256

struct efs_stat {
    uint32_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode; /* type bits above | permission bits */
    uint32_t st_nlink;
    int64_t st_size;
    uint32_t st_blksize;
    uint64_t st_blocks;
    int64_t st_atime_sec;
    int64_t st_mtime_sec;
    int64_t st_ctime_sec;
    int64_t st_mtime_nsec; /* the nanoseconds of the two times above */
    int64_t st_ctime_nsec;
};

struct efs_statvfs {
    uint64_t f_bsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_namemax;
};

struct efs_dirent {
    char d_name[EFS_NAME_MAX + 1];
};

typedef struct efs_dir EFSDIR;
typedef struct efs_file EFS_FILE;

/* Makes DIR (and its parents) when missing and uses it as the root, removing
 * the temporary files a kill left in it (see EFS_TEMP_SUFFIX); 0 or -1. */
int efs_set_root(const char *dir);
/* The root in use, "" before efs_set_root. */
const char *efs_root(void);
/* The calling thread's last error value. */
int efs_errno(void);
/* A short text for an error value (never NULL). */
const char *efs_strerror(int err);

/* Descriptors: small numbers from 1, or -1. mode matters only with EFS_O_CREAT. */
int efs_open(const char *path, int flags, int mode);
int efs_close(int fd);
long efs_read(int fd, void *buf, size_t count);
long efs_write(int fd, const void *buf, size_t count);
int64_t efs_lseek(int fd, int64_t offset, int whence);
int efs_fstat(int fd, struct efs_stat *st);
int efs_ftruncate(int fd, int64_t length);
/* Goes up after every call that may have removed, renamed, replaced or
 * truncated a file, opened one for writing or closed one (a new root too):
 * while it stays the same, every file still holds what its kept descriptor
 * last saw, save what is written through a descriptor opened before. Changes
 * made to the tree from outside the firmware do not count. */
uint64_t efs_change_count(void);
/* Flushes what was written through fd to disk before a caller relies on it
 * (skipped, as a replacement's flush is, while not durable). 0 or -1. */
int efs_fsync(int fd);
/* stat does not follow a symbolic link: it reports the link itself. */
int efs_stat(const char *path, struct efs_stat *st);
int efs_truncate(const char *path, int64_t length);
int efs_statvfs(const char *path, struct efs_statvfs *st);
int efs_unlink(const char *path);
int efs_rename(const char *old_path, const char *new_path);
/* Flushes the whole tree to disk. */
int efs_sync(void);

/* Suffix of temporary files: "<name>" EFS_TEMP_SUFFIX is written beside
 * "<name>" and renamed over it when complete. Only a kill or a crash leaves
 * one behind; efs_set_root removes them (files or folders) from the tree. */
#define EFS_TEMP_SUFFIX ".~tmp"

/* Replaces the file at path with len bytes of data: they go to "<path>" EFS_TEMP_SUFFIX
 * in the same directory, are flushed to disk and renamed over the old file, so a
 * reader, a crash or a kill sees the old content or the new one, never an empty
 * or half file. mode as for efs_open. 0, or -1 with the error value set (the
 * old file is then untouched). For every state file the firmware rewrites. */
int efs_replace(const char *path, const void *data, size_t len, int mode);
/* The same for a host path outside the root (the simulated modem's and the
 * clock's stores under --root); mode is taken as it stands. 0, or -1 with
 * errno set. */
int efs_host_replace(const char *host_path, const void *data, size_t len, int mode);
/* Removes the temporary files a kill left in host_dir (and in its folders
 * when recursive): the stores efs_host_replace writes. 0, or -1 with errno set. */
int efs_host_remove_temps(const char *host_dir, int recursive);
/* 0: replacements skip the flush to disk (a rename over still leaves the old
 * or the new content after a kill; only a host crash can lose the new one).
 * For in-process test boots on throw-away roots; 1 (flush) by default. */
void efs_set_durable(int durable);

int efs_mkdir(const char *path, int mode);
int efs_rmdir(const char *path);
EFSDIR *efs_opendir(const char *path);
/* Next entry ("." and ".." included), NULL at the end; valid until the next call. */
struct efs_dirent *efs_readdir(EFSDIR *dir);
int efs_closedir(EFSDIR *dir);

/* Buffered streams; mode "r", "r+", "w", "w+", "a", "a+", each optionally with "b". */
EFS_FILE *efs_fopen(const char *path, const char *mode);
int efs_fclose(EFS_FILE *f);
size_t efs_fread(void *buf, size_t size, size_t count, EFS_FILE *f);
size_t efs_fwrite(const void *buf, size_t size, size_t count, EFS_FILE *f);
/* Reads at most n - 1 characters, up to and including a newline. */
char *efs_fgets(char *buf, int n, EFS_FILE *f);
int efs_fputs(const char *s, EFS_FILE *f);
int efs_fputc(int c, EFS_FILE *f);
int efs_fgetc(EFS_FILE *f);
int efs_fprintf(EFS_FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
int efs_vfprintf(EFS_FILE *f, const char *format, va_list args);
int efs_fseek(EFS_FILE *f, long offset, int whence);
long efs_ftell(EFS_FILE *f);
int efs_fflush(EFS_FILE *f);
int efs_feof(EFS_FILE *f);
int efs_ferror(EFS_FILE *f);

/* ---- controls for tests ---- */
#define EFS_STEP_WRITE 0  /* a write to a file (efs_write, a replacement's data) */
#define EFS_STEP_FSYNC 1  /* a replacement's flush */
#define EFS_STEP_RENAME 2 /* efs_rename, a replacement's rename */
/* The step of that kind after `before` more of them fails with EFS_EIO (-1
 * disarms). With cut 1 the process is taken as killed there instead: a write
 * lands half, a replacement leaves its temporary file, and from then on no
 * file changes at all (every change fails with EFS_EIO) until efs_set_root
 * runs again, as the next boot does. */
void efs_ctl_fail_after(int step, int before, int cut);
/* As efs_ctl_fail_after without a cut, counting only the steps of the
 * calling thread: the other tasks of a running firmware change files too. */
void efs_ctl_fail_after_here(int step, int before);
/* 1 while the armed fault has not struck yet. */
int efs_ctl_fault_armed(void);

/* The platform stream library's standard output. The module gives it no
 * destination: bytes written to it are counted and dropped. Never closed. */
EFS_FILE *efs_stdout(void);
/* Bytes written to efs_stdout() so far (tests). */
uint64_t efs_stdout_bytes(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string_view>
#include <vector>

/* The components of PATH in order: empty ones and "." dropped, ".." taking
 * the one before it back. 0, or EFS_EACCES when ".." would climb above the
 * root. Relative and absolute spellings give the same components. */
int efs_split_path(std::string_view path, std::vector<std::string_view> &out);
#endif
