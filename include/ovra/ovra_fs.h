/*
 * File API of the firmware: descriptors, directories, streams and the
 * large-file layer over the flash file system. Used by every subsystem and,
 * through the customer-application file family and the #M2M file commands,
 * by applications and the AT user.
 *
 * Paths: "nv/x" and "/nv/x" name the same file (there is no per-task current
 * directory: a relative path starts at "/"); nothing outside the file system
 * can be reached (no ".." above "/", no symbolic links).
 *
 * Results: -1 (or NULL) on failure with the reason in
 * ovra_fs_get_errno_value(), kept per task. A write either writes every byte
 * or fails: a short write is reported as -1. Reads return fewer bytes only at
 * the end of the file (0 there).
 *
 * Access checks: these calls trust their caller (the firmware's own modules
 * keep their data under protected areas such as "/nv"). Entry points that
 * take a path from outside (the customer-application file family, the #M2M
 * file commands) call ovra_fs_path_access_allowed() first and fail when it
 * refuses.
 *
 * Large files: a file that grows past OVRA_FS_LARGE_SECTOR_SIZE bytes is kept
 * as a directory of the same name holding the marker file ".lfs" and sector
 * files "0000", "0001", ... of OVRA_FS_LARGE_SECTOR_SIZE bytes each (sector k
 * holds bytes k*S .. k*S+S-1; a missing sector or a short one inside the
 * file reads as zeros). The file's size is the end of its highest sector.
 * stat, open, read, write, lseek, truncate, rename and unlink treat it as
 * one regular file; opening it with OVRA_FS_O_TRUNC turns it back into a
 * plain file.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define OVRA_FS_O_RDONLY 0x0
#define OVRA_FS_O_WRONLY 0x1
#define OVRA_FS_O_RDWR 0x2
#define OVRA_FS_O_ACCMODE 0x3
#define OVRA_FS_O_CREAT 0x40
#define OVRA_FS_O_EXCL 0x80
#define OVRA_FS_O_NOCTTY 0x100
#define OVRA_FS_O_TRUNC 0x200
#define OVRA_FS_O_APPEND 0x400

#define OVRA_FS_SEEK_SET 0
#define OVRA_FS_SEEK_CUR 1
#define OVRA_FS_SEEK_END 2

/* Type bits of st_mode. */
#define OVRA_FS_S_IFMT 0xF000
#define OVRA_FS_S_IFDIR 0x4000
#define OVRA_FS_S_IFREG 0x8000
#define OVRA_FS_S_IFLNK 0xA000

/* Error values of ovra_fs_get_errno_value(). */
#define OVRA_FS_EPERM 1
#define OVRA_FS_ENOENT 2
#define OVRA_FS_EIO 5
#define OVRA_FS_EBADF 9
#define OVRA_FS_ENOMEM 12
#define OVRA_FS_EACCES 13 /* also: a path that would leave the file system */
#define OVRA_FS_EBUSY 16
#define OVRA_FS_EEXIST 17
#define OVRA_FS_EXDEV 18
#define OVRA_FS_ENODEV 19 /* the file system is not mounted */
#define OVRA_FS_ENOTDIR 20
#define OVRA_FS_EISDIR 21
#define OVRA_FS_EINVAL 22
#define OVRA_FS_EMFILE 24
#define OVRA_FS_EFBIG 27
#define OVRA_FS_ENOSPC 28
#define OVRA_FS_ESPIPE 29
#define OVRA_FS_ENAMETOOLONG 36
#define OVRA_FS_ENOTEMPTY 39
#define OVRA_FS_ELOOP 40 /* a symbolic link on the path */

#define OVRA_FS_LARGE_SECTOR_SIZE 0x100000
#define OVRA_FS_MAX_DESCRIPTORS 128

typedef struct {
    uint32_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode; /* type bits above | permission bits */
    uint32_t st_nlink;
    int64_t st_size; /* for a large file, the size of the whole file */
    uint32_t st_blksize;
    uint64_t st_blocks;
    int64_t st_atime_sec;
    int64_t st_mtime_sec;
    int64_t st_ctime_sec;
} OVRA_FS_STAT;

typedef struct {
    uint64_t f_bsize; /* bytes per block */
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_namemax;
} OVRA_FS_STATVFS;

typedef struct {
    char d_name[256];
} OVRA_FS_DIRENT;

typedef struct ovra_fs_dir OVRA_FS_DIR;
typedef struct ovra_fs_file OVRA_FS_FILE;

/* mode is used when the file is created (0660 is the usual one). */
int ovra_fs_open(const char *path, int flags, int mode);
int ovra_fs_close(int fd);
int ovra_fs_read(int fd, void *buf, size_t count);
int ovra_fs_write(int fd, const void *buf, size_t count);
int64_t ovra_fs_lseek(int fd, int64_t offset, int whence);
int ovra_fs_stat(const char *path, OVRA_FS_STAT *st);
int ovra_fs_fstat(int fd, OVRA_FS_STAT *st);
int ovra_fs_truncate(const char *path, int64_t length);
/* Removes a file; for a large file its sectors, marker and directory. */
int ovra_fs_unlink(const char *path);
int ovra_fs_rename(const char *old_path, const char *new_path);
int ovra_fs_mkdir(const char *path, int mode);
int ovra_fs_rmdir(const char *path);
OVRA_FS_DIR *ovra_fs_opendir(const char *path);
/* Next entry ("." and ".." included), NULL at the end. */
OVRA_FS_DIRENT *ovra_fs_readdir(OVRA_FS_DIR *dir);
int ovra_fs_closedir(OVRA_FS_DIR *dir);
int ovra_fs_statvfs(const char *path, OVRA_FS_STATVFS *st);
/* The calling task's last file error (17: exists already). */
int ovra_fs_get_errno_value(void);

/* Buffered streams over the calls above (large files included).
 * mode "r", "r+", "w", "w+", "a", "a+", each optionally with "b". */
OVRA_FS_FILE *ovra_fs_fopen(const char *path, const char *mode);
int ovra_fs_fclose(OVRA_FS_FILE *f);
/* At most n - 1 characters, up to and including a newline; NULL at the end. */
char *ovra_fs_fgets(char *buf, int n, OVRA_FS_FILE *f);
int ovra_fs_fputs(const char *s, OVRA_FS_FILE *f);
int ovra_fs_fputc(int c, OVRA_FS_FILE *f);
int ovra_fs_fgetc(OVRA_FS_FILE *f);
int ovra_fs_fprintf(OVRA_FS_FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
size_t ovra_fs_fwrite(const void *buf, size_t size, size_t count, OVRA_FS_FILE *f);
size_t ovra_fs_fread(void *buf, size_t size, size_t count, OVRA_FS_FILE *f);
int ovra_fs_fseek(OVRA_FS_FILE *f, long offset, int whence);
long ovra_fs_ftell(OVRA_FS_FILE *f);
int ovra_fs_remove(const char *path);

/* "/" + path with ".", ".." and repeated "/" resolved, in a block from
 * ovra_os_malloc that the caller frees; NULL for NULL, for a ".." above "/"
 * or without memory. */
char *ovra_fs_normalize_path(const char *path);

/* 1 when the path lies under a protected area, else 0 (NULL or "" give 0).
 * Areas, tested in this order: "/SDA", "/.efs_private", "/firmware", "/safe",
 * "/datatx", "/efs_public", "/nv", "/ril", "/lwm2m", "/SimOs". A path matches
 * when it begins with the area and the next character ends it or is "/"; a
 * path without a leading "/" is compared without it. "/lwm2m" matches only a
 * path that also contains "conp" (no boundary test). "/SDA", "/firmware" and
 * "/SimOs" are protected only while the secure-data mode is not 0, or when
 * the mode cannot be read (also when no query is registered). */
int ovra_fs_is_protected_path(const char *path);

/* 1 when a file operation may act on the path, else 0. NULL or "" give 0; the
 * path is normalized ("/" in front of a relative one); an unprotected path is
 * allowed; a protected one only when it contains "/SimOs" and the caller's
 * path text lies between 0x5F000001 and 0x5FEFFFFF (the memory of the
 * module that owns that area; never the case on the host build). */
int ovra_fs_path_access_allowed(const char *path);
/* Same rule, for the callers that use this name. */
int ovra_fs_path_allowed(const char *path);

/* The secure-data mode query of the security subsystem: stores the mode and
 * returns 0, or returns nonzero when the mode cannot be read. NULL removes it. */
typedef int (*ovra_fs_secure_mode_query)(int *mode);
void ovra_fs_set_secure_mode_query(ovra_fs_secure_mode_query query);

#ifdef __cplusplus
}
#endif
