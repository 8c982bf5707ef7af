#pragma once
// File-system deltas: one record deletes, copies, patches and installs files,
// folders and links below a root through the port's file services. Owns the
// update state (tables, the three path buffers, the flags file in memory and
// the open handles); a file is patched by the relocation journal of
// upi_journal.h. Single-threaded like the rest of the engine.

#include <cstdint>

#include "fota/installer/upi_engine.h"

constexpr uint32_t UPI_ERR_NO_SPACE = 0x80000144u;
constexpr uint32_t UPI_ERR_BGU = 0x8000012Du;
constexpr uint32_t UPI_ERR_PORT_RAM = 0x80000024u;
constexpr uint32_t UPI_ERR_FOUND = 0x8000000Eu;
constexpr uint32_t UPI_ERR_NOT_FOUND = 0x80010098u;
constexpr uint32_t UPI_ERR_FEW_BUFFERS = 0x80010015u;

constexpr uint32_t RT_STORED = 0x4000;  // file data stored, not LZMA
constexpr uint32_t RT_CRC32C = 0x8000;  // file CRCs are CRC-32C
constexpr uint32_t F_TRACE_FILES = 0x200000;
constexpr uint32_t UPI_PATH_MAX = 1024;
constexpr const char *UPI_ASIDE = ".RB~$";

// Header words of a file-system record past the common prefix.
enum upi_fs_word : uint32_t {
    FS_DIC_SZ = 12,
    FS_COMPRESS_SZ,
    FS_ALLOC_EXT,  // min_alloc_ram_use | ext_info_sz << 16
    FS_NUM_COPY,
    FS_NUM_DIFF,
    FS_NUM_INSERT,
    FS_NUM_DELETE,
    FS_NUM_DEL_DIRS,
    FS_NUM_DIRS,
    FS_NUM_DEL_LINK,
    FS_NUM_LINK,
    FS_NUM_CRITICAL_UPDATE,
    FS_NUM_CRITICAL_INSERT,
};

constexpr uint64_t FS_SKIPPED = 0x3FFFFFFFFFFFFFFFull;  // size word of a dropped entry
constexpr uint64_t FS_SAME_NAME = 1, FS_OPTIONAL = 2;

struct fs_file_entry {
    int64_t size_change;
    uint64_t size_flags;  // target size << 2 | flags
    uint64_t delta_pos;   // of the file delta, from the record start (diff only)
    const char *attr;
    const char *target;
    const char *source;
    uint32_t src_crc, tgt_crc;
    uint32_t work;
};

struct fs_install_entry {
    uint64_t size_flags;
    uint64_t delta_pos;
    uint64_t data_len;  // bytes of its data in the delta
    const char *attr;
    const char *name;
    uint32_t crc;
    uint32_t work;
};

struct fs_flags_record {
    uint32_t delta_sig, crc, verify_source, bgu_state, num_updated, num_optional_diff, num_optional_insert;
};

struct fs_path {
    char buf[UPI_PATH_MAX];
    uint32_t tail;
};

struct fs_state {
    uint32_t h[UPI_HEADER_WORDS];
    uint32_t op;
    bool in_place, recovery, under_way, separate_roots, parallel, stop;
    fs_file_entry *files;        // num_diff diff entries, then num_copy copies
    fs_install_entry *installs;  // inserts, then directories, then links
    const char **link_targets;
    const char *del_names;  // links, files, then folders to delete
    fs_path tgt, src, tmp;
    uint64_t free_space;
    fs_flags_record flags;
    uint16_t *opt_index;  // dropped entries, at most 65535
    uint32_t opt_cap;
    int64_t h_src, h_tgt, h_work;
    uint64_t pos;  // delta position from the record start
};
extern fs_state upi_fs;

inline uint32_t fs_count(uint32_t w) {
    return upi_fs.h[w];
}
inline uint64_t fs_size(uint64_t size_flags) {
    return size_flags >> 2;
}
inline bool fs_skipped(uint64_t size_flags) {
    return size_flags == FS_SKIPPED;
}

// The applier of upi_appliers: one file-system record.
uint32_t upi_fs_apply(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *header,
                      uint32_t operation);
uint32_t upi_fs_update(void *user, const char *source_root, const char *target_root, const char *temp_path,
                       uint32_t operation);

// Path buffers: root copied once with a '/' tail; name written after it.
// 0, or 0x80000002 for a path that does not fit.
uint32_t fs_path_root(fs_path *p, const char *root);
uint32_t fs_path_set(fs_path *p, const char *name, const char *suffix = "");
// A name the delta may use: relative, no "." or ".." part, below 1024 bytes.
bool fs_name_ok(const char *name);
// A link target that stays inside the target root from the link's folder.
bool fs_link_ok(const char *link, const char *reference, const char *target_root);

// Port calls (a missing service is 0x80000000), traced with flags 0x200000.
uint32_t fs_open(const char *path, uint32_t mode, int64_t *handle);
uint32_t fs_close(int64_t *handle);
uint32_t fs_read(int64_t handle, uint64_t pos, uint8_t *buf, uint32_t n);
uint32_t fs_write(int64_t handle, uint64_t pos, const uint8_t *buf, uint32_t n);
uint32_t fs_sync(int64_t handle);
uint32_t fs_file_size(int64_t handle, uint64_t *size);
uint32_t fs_resize(int64_t handle, uint64_t size);
bool fs_exists(const char *path);
uint32_t fs_delete(const char *path);
uint32_t fs_move(const char *from, const char *to, bool recovery);
uint32_t fs_copy(const char *from, const char *to);
uint32_t fs_mkdir(const char *path);
uint32_t fs_rmdir(const char *path);
uint32_t fs_link(const char *link, const char *reference);
uint32_t fs_unlink(const char *path);
uint32_t fs_set_attributes(const char *path, const char *attr);
uint32_t fs_free_space(const char *path, uint64_t *size);
uint32_t fs_sync_all(const char *path);
// Creates every missing parent folder of the path below its root.
uint32_t fs_make_parents(const fs_path *p);
// Reads delta bytes at a position from the record start.
uint32_t fs_delta(uint8_t *buf, uint64_t pos, uint32_t n);

// Flags file (the temporary path, its '/' taken off, and "/backup") and
// source check.
uint32_t fs_flags_path(fs_path *p);
uint32_t upi_fs_write_flags(const uint16_t *index);
uint32_t upi_fs_read_flags(bool *valid);
uint32_t upi_fs_check_sources(uint32_t *start, bool *valid);

// One file: patch, install, verify, clean-up.
uint32_t upi_fs_update_file(const fs_file_entry *e, bool keep_source);
uint32_t upi_fs_install_file(const fs_install_entry *e, bool check_space);
// 1 when the file has that size and CRC, else 0.
uint32_t upi_fs_verify_file(const char *path, uint64_t size, uint32_t crc);
uint32_t upi_fs_cleanup_file(const fs_file_entry *e);
// Work-file name of a file delta: temp path + the position's digits, least
// significant first.
uint32_t fs_work_name(fs_path *p, uint64_t delta_pos);

// Parallel processes. Work state of an entry: bits 0-1 the state, bit 2 in
// place, bits 24-31 the low byte of the process's result.
enum : uint32_t { FS_NONE, FS_PROGRESS, FS_DONE_SUCCESS, FS_DONE_FAILURE, FS_IN_PLACE = 4 };
enum : uint32_t { FS_CALLER_INIT, FS_CALLER_USER, FS_CALLER_RECOVERY };
uint32_t upi_fs_check_max_processes(uint32_t *count, uint32_t operation);
// Clears the process table: `ram` is what the processes may use, `allowed`
// how many may run.
void upi_fs_processes_reset(uint64_t ram, uint32_t allowed);
// Brings entry `index` (diffs, copies, then inserts) to done, or starts its
// process. 0 or a result code.
uint32_t upi_fs_process_file(uint32_t index, uint32_t caller);
// Waits until no process runs: the first failure.
uint32_t upi_fs_wait_all();
uint32_t upi_fs_max_used();
// The process entry: argv[0] "build_file" and the 16 texts of the vector,
// with the RAM the process has for its file.
uint32_t upi_fs_build_file(void *user, int argc, const char *const *argv, uint8_t *ram, uint32_t ram_size);
// Number conversion of the argument vector.
void upi_fs_i64_text(int64_t v, char *out, uint32_t base);
int64_t upi_fs_text_i64(const char *text);
