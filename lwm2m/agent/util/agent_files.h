#pragma once

// The agent's whole-file helpers over the flash file system: existence and
// type checks, path split, directories, whole-file reads and writes of
// generic data buffers, copy, directory scans and removers. Every rewrite of
// a file goes through the platform's replace, so a cut leaves the old content
// or the new one; a short read keeps only the bytes read.
//
// Owner: lwm2m/agent/util. Callers: the LwM2M agent.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/core/model/lwm2m_list.h"

#define ZAVEL_LWM2M_PATH_MAX 112
#define ZAVEL_LWM2M_DIR_MAX 31
#define ZAVEL_LWM2M_NAME_MAX 79

struct zavel_lwm2m_dir_split {
    char dir[ZAVEL_LWM2M_DIR_MAX + 1];
    char name[ZAVEL_LWM2M_NAME_MAX + 1];
};

// One entry of a scan list: a file name or a full path.
struct zavel_lwm2m_scan_node {
    Lwm2mList link;
    char text[ZAVEL_LWM2M_PATH_MAX + 1];
};

// 0 when the path names an existing entry, -1 otherwise.
int file_size_get(const char *path);
int zavel_lwm2m_utils_files_is_regular_file(const char *path);
int zavel_lwm2m_utils_files_is_directory(const char *path);
// Size of a regular file, -1 otherwise.
int64_t zavel_lwm2m_utils_files_get_size(const char *path);
int zavel_lwm2m_utils_files_get_dir(const char *path, zavel_lwm2m_dir_split *out);
// Makes every directory of a path of at most 31 characters (final "/").
int zavel_lwm2m_utils_files_make_dirs(const char *path);
int zavel_lwm2m_utils_files_create(const char *path);
// 0 once the file is gone; "." and ".." are refused.
int zavel_lwm2m_utils_files_remove(const char *path);
// Replaces the file with the buffer's bytes, or appends them (append 1).
int zavel_lwm2m_utils_files_setContentOnFileAsValue(const char *path, const zavel_lwm2m_generic_data *data,
                                                    int append);
int zavel_lwm2m_utils_files_getContentFromFileAsValue(const char *path, zavel_lwm2m_generic_data *data);
int zavel_lwm2m_utils_files_copy(const char *source, const char *destination);
// The directory's files (not its subdirectories) as names (names_only 1) or
// full paths; NULL when the directory cannot be read.
Lwm2mList *zavel_lwm2m_utils_files_scan_dir(const char *dir, int names_only);
void zavel_lwm2m_utils_files_deleteScanInfo(Lwm2mList *list);
// Removes the directory's files, and the directory itself with keep_dir 0.
int zavel_lwm2m_utils_files_removeDirFromEfs(const char *dir, int keep_dir);
// Removes the whole tree below dir and dir itself; a link is removed as a
// link, never followed. 0, or -1 when something stayed.
int zavel_lwm2m_utils_files_remove_tree(const char *dir);
