#include "lwm2m/agent/util/agent_files.h"

#include <string.h>

#include <string>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

int entry_type(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    struct efs_stat st;
    memset(&st, 0, sizeof st);
    if (efs_stat(path, &st) != 0) return -1;
    return static_cast<int>(st.st_mode & EFS_S_IFMT);
}

bool path_ok(const char *path) {
    return path != nullptr && path[0] != '\0' && strlen(path) <= ZAVEL_LWM2M_PATH_MAX;
}

// Path of an entry of dir: dir, a "/" when it has none, the name.
std::string join(const char *dir, const char *name) {
    std::string p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + name;
}

}  // namespace

int file_size_get(const char *path) {
    return entry_type(path) < 0 ? -1 : 0;
}

int zavel_lwm2m_utils_files_is_regular_file(const char *path) {
    return entry_type(path) == EFS_S_IFREG ? 0 : -1;
}

int zavel_lwm2m_utils_files_is_directory(const char *path) {
    return entry_type(path) == EFS_S_IFDIR ? 0 : -1;
}

int64_t zavel_lwm2m_utils_files_get_size(const char *path) {
    if (zavel_lwm2m_utils_files_is_regular_file(path) != 0) return -1;
    EFS_FILE *f = efs_fopen(path, "r");
    if (f == nullptr) return -1;
    long size = efs_fseek(f, 0, EFS_SEEK_END) == 0 ? efs_ftell(f) : -1;
    efs_fclose(f);
    return size;
}

int zavel_lwm2m_utils_files_get_dir(const char *path, zavel_lwm2m_dir_split *out) {
    if (out == nullptr) return -1;
    memset(out, 0, sizeof *out);
    if (!path_ok(path)) return -1;
    const char *slash = strrchr(path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    size_t name_len = strlen(path) - dir_len;
    if (dir_len > ZAVEL_LWM2M_DIR_MAX || name_len > ZAVEL_LWM2M_NAME_MAX) return -1;
    memcpy(out->dir, path, dir_len);
    memcpy(out->name, path + dir_len, name_len);
    return 0;
}

int zavel_lwm2m_utils_files_make_dirs(const char *path) {
    if (path == nullptr || path[0] == '\0' || strlen(path) > ZAVEL_LWM2M_DIR_MAX) return -1;
    char prefix[ZAVEL_LWM2M_DIR_MAX + 1];
    for (size_t i = 1; path[i]; i++) {
        if (path[i] != '/') continue;
        memcpy(prefix, path, i + 1);
        prefix[i + 1] = '\0';
        if (zavel_lwm2m_utils_files_is_directory(prefix) == 0) continue;
        if (efs_mkdir(prefix, 0666) != 0) return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_files_create(const char *path) {
    if (!path_ok(path)) return -1;
    zavel_lwm2m_dir_split split;
    if (zavel_lwm2m_utils_files_get_dir(path, &split) == 0 && split.dir[0])
        zavel_lwm2m_utils_files_make_dirs(split.dir);
    if (file_size_get(path) == 0) return 0;
    int fd = efs_open(path, EFS_O_WRONLY | EFS_O_CREAT, 0666);
    if (fd < 0) {
        ZAVEL_LOG(TL_ERROR, "Error!!! File not created!!!");
        return -1;
    }
    efs_close(fd);
    return 0;
}

int zavel_lwm2m_utils_files_remove(const char *path) {
    if (path == nullptr || path[0] == '\0' || strcmp(path, ".") == 0 || strcmp(path, "..") == 0) return -1;
    if (file_size_get(path) == 0) efs_unlink(path);
    return file_size_get(path) == 0 ? -1 : 0;
}

int zavel_lwm2m_utils_files_setContentOnFileAsValue(const char *path, const zavel_lwm2m_generic_data *data,
                                                    int append) {
    if (!path_ok(path) || data == nullptr) return -2;
    int rc = 0;
    zavel_lwm2m_dir_split split;
    if (zavel_lwm2m_utils_files_get_dir(path, &split) == 0 && split.dir[0])
        zavel_lwm2m_utils_files_make_dirs(split.dir);
    if (append == 1) {
        EFS_FILE *f = efs_fopen(path, "a+");
        if (f == nullptr) {
            ZAVEL_LOG(TL_ERROR, "WRONG FILE ACCESS");
            rc = -1;
        } else {
            if (data->size > 0 && efs_fwrite(data->bytes, 1, data->size, f) != data->size) {
                ZAVEL_LOG(TL_ERROR, "Write failed");
                rc = -1;
            }
            if (efs_fclose(f) != 0) ZAVEL_LOG(TL_WARNING, "Close failed - file %s", path);
        }
    } else if (efs_replace(path, data->size ? data->bytes : reinterpret_cast<const uint8_t *>(""), data->size,
                           0666) != 0) {
        // The old file stays as it was.
        ZAVEL_LOG(TL_ERROR, "Write failed");
        rc = -1;
    }
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "setContentOnFileAsValue fails");
    return rc;
}

int zavel_lwm2m_utils_files_getContentFromFileAsValue(const char *path, zavel_lwm2m_generic_data *data) {
    if (path == nullptr || data == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Failed retrieving value from file. INVALID ARGS");
        return -2;
    }
    int64_t size = zavel_lwm2m_utils_files_get_size(path);
    int rc = 0;
    if (size == 0) {
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
        return 0;
    }
    EFS_FILE *f = size > 0 ? efs_fopen(path, "r") : nullptr;
    if (f == nullptr ||
        zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, data, static_cast<size_t>(size)) != 0) {
        rc = -1;
    } else {
        // One byte more than expected tells a file that grew meanwhile.
        uint8_t extra;
        size_t got = efs_fread(data->bytes, 1, data->size, f);
        if (got == 0) {
            rc = -1;
        } else if (got == data->size && efs_fread(&extra, 1, 1, f) == 1) {
            ZAVEL_LOG(TL_ERROR, "Memory corruption, overwritten read buffer");
            rc = -1;
        } else if (got < data->size) {
            ZAVEL_LOG(TL_WARNING, "Read less data than expected");
            // The buffer holds only the bytes read.
            zavel_lwm2m_generic_data part{};
            rc = zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &part, data->bytes, got, 0);
            zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
            *data = part;
        }
    }
    if (f && efs_fclose(f) != 0) ZAVEL_LOG(TL_ERROR, "Failed closing file %s.", path);
    if (rc != 0) {
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
        ZAVEL_LOG(TL_ERROR, "Failed retrieving value from %s.", path);
    }
    return rc;
}

int zavel_lwm2m_utils_files_copy(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr || strcmp(source, destination) == 0) {
        ZAVEL_LOG(TL_ERROR, "File copy failed: err code %d", -2);
        return -2;
    }
    int rc = zavel_lwm2m_utils_files_is_regular_file(source);
    EFS_FILE *in = rc == 0 ? efs_fopen(source, "r") : nullptr;
    if (in == nullptr) rc = -1;
    // Read in buffer-sized chunks, then land the copy whole or not at all.
    std::string content;
    zavel_lwm2m_generic_data chunk{};
    if (rc == 0 &&
        zavel_lwm2m_utils_generic_data_resize(__FILE__, __LINE__, &chunk, ZAVEL_LWM2M_GENERIC_DATA_MAX) != 0)
        rc = -1;
    while (rc == 0) {
        size_t got = efs_fread(chunk.bytes, 1, chunk.size, in);
        content.append(reinterpret_cast<const char *>(chunk.bytes), got);
        if (got < chunk.size) {
            if (efs_ferror(in)) rc = -1;
            break;
        }
    }
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &chunk);
    if (in) efs_fclose(in);
    if (rc == 0 && efs_replace(destination, content.data(), content.size(), 0666) != 0) rc = -1;
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "File copy failed: err code %d", rc);
    return rc;
}

Lwm2mList *zavel_lwm2m_utils_files_scan_dir(const char *dir, int names_only) {
    if (zavel_lwm2m_utils_files_is_directory(dir) != 0) return nullptr;
    EFSDIR *d = efs_opendir(dir);
    if (d == nullptr) return nullptr;
    Lwm2mList *list = Lwm2mList_New();
    while (list) {
        efs_dirent *e = efs_readdir(d);
        if (e == nullptr) break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string full = join(dir, e->d_name);
        if (entry_type(full.c_str()) == EFS_S_IFDIR) continue;
        const char *text = names_only == 1 ? e->d_name : full.c_str();
        size_t len = strlen(text);
        if (len > ZAVEL_LWM2M_PATH_MAX) continue;  // no helper could open it
        auto *node = static_cast<zavel_lwm2m_scan_node *>(ovra_os_calloc(sizeof(zavel_lwm2m_scan_node)));
        if (node == nullptr) break;
        memcpy(node->text, text, len + 1);
        Lwm2mList_Append(list, &node->link);
    }
    efs_closedir(d);
    return list;
}

void zavel_lwm2m_utils_files_deleteScanInfo(Lwm2mList *list) {
    if (list == nullptr) return;
    while (!Lwm2mList_IsEmpty(list)) {
        Lwm2mList *node = list->next;
        Lwm2mList_Remove(node);
        ovra_os_free(node);
    }
    ovra_os_free(list);
}

int zavel_lwm2m_utils_files_removeDirFromEfs(const char *dir, int keep_dir) {
    if (dir == nullptr || dir[0] == '\0') {
        ZAVEL_LOG(TL_ERROR, "%s@%d: not valid input parameter", __func__, __LINE__);
        return -1;
    }
    ZAVEL_LOG(TL_WARNING, "%s@%d: Removing directory: %s", __func__, __LINE__, dir);
    Lwm2mList *list = zavel_lwm2m_utils_files_scan_dir(dir, 0);
    int failed = 0;
    if (list == nullptr) {
        ZAVEL_LOG(TL_WARNING, "%s@%d: impossible to retrieve file list. Possibly dir non exists", __func__,
                  __LINE__);
    } else {
        for (Lwm2mList *n = list->next; n != list; n = n->next) {
            const char *p = Lwm2mList_As<zavel_lwm2m_scan_node>(n)->text;
            if (zavel_lwm2m_utils_files_remove(p) != 0) {
                failed++;
                ZAVEL_LOG(TL_ERROR, "%s@%d: Can't remove file \"%s\"", __func__, __LINE__, p);
            }
        }
        zavel_lwm2m_utils_files_deleteScanInfo(list);
    }
    int rc = keep_dir == 0 ? (efs_rmdir(dir) == 0 ? 0 : -1) : (failed == 0 ? 0 : -1);
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s@%d: Can't remove directory \"%s\"", __func__, __LINE__, dir);
    return rc;
}

int zavel_lwm2m_utils_files_remove_tree(const char *dir) {
    int type = entry_type(dir);
    if (type < 0) return 0;
    if (type != EFS_S_IFDIR) return efs_unlink(dir) == 0 ? 0 : -1;
    int rc = 0;
    EFSDIR *d = efs_opendir(dir);
    if (d == nullptr) return -1;
    std::string base = dir;
    for (efs_dirent *e = efs_readdir(d); e; e = efs_readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (zavel_lwm2m_utils_files_remove_tree(join(base.c_str(), e->d_name).c_str()) != 0) rc = -1;
    }
    efs_closedir(d);
    if (efs_rmdir(dir) != 0) rc = -1;
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "Can't remove directory \"%s\"", dir);
    return rc;
}
