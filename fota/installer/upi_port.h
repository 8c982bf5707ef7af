#pragma once
// The delta installer's porting layer as the engine sees it: one table of
// functions that the caller installs before a run (the firmware's port in
// system/, or a test port). The engine never reaches flash, files or the
// console by any other road. Every call returns 0 or 0x80000000 unless noted.

#include <cstdarg>
#include <cstdint>

struct upi_port {
    // Trace line (printf format); the engine adds nothing around it.
    uint32_t (*trace)(void *user, const char *fmt, va_list ap);
    // Delta bytes at a 64-bit offset of the entry's delta.
    uint32_t (*get_delta)(void *user, uint8_t *buf, uint64_t offset, uint32_t size);
    // Block size of the target, or 0x80000000.
    uint32_t (*get_block_size)(void *user);
    uint32_t (*read_block)(void *user, uint8_t *buf, uint32_t offset, uint32_t size);
    uint32_t (*write_block)(void *user, uint32_t offset, const uint8_t *data);
    uint32_t (*read_backup_block)(void *user, uint8_t *buf, uint32_t offset, uint32_t size);
    uint32_t (*write_backup_block)(void *user, uint32_t offset, const uint8_t *data);
    // Percentage 0..100.
    void (*progress)(void *user, uint32_t percent);
    // 1 when the watchdog was served.
    uint32_t (*keep_alive)(void *user);
    // Flags: 0 read, 1 write, 2 backup file. A failed open stores -1.
    uint32_t (*open_file)(void *user, const char *path, uint32_t flags, int64_t *handle);
    uint32_t (*read_file)(void *user, int64_t handle, uint64_t position, uint8_t *buf, uint32_t size);
    uint32_t (*write_file)(void *user, int64_t handle, uint64_t position, const uint8_t *buf, uint32_t size);
    uint32_t (*close_file)(void *user, int64_t handle);
    uint32_t (*delete_file)(void *user, const char *path);
    uint32_t (*delete_folder)(void *user, const char *path);
    // Parallel file-update processes the port offers; 0 = none.
    uint32_t (*get_max_num_process)(void *user);
    // File-system services of file-system deltas; a port without file
    // support leaves them NULL, and the engine takes that as 0x80000000.
    uint32_t (*move_file)(void *user, const char *from, const char *to);
    uint32_t (*copy_file)(void *user, const char *from, const char *to);
    uint32_t (*create_folder)(void *user, const char *path);
    uint32_t (*link)(void *user, const char *link, const char *reference);
    uint32_t (*unlink)(void *user, const char *path);
    // The attribute item (one byte, then a NUL-terminated text) as the delta
    // carries it; `size` counts both and the NUL.
    uint32_t (*set_file_attributes)(void *user, const char *path, const uint8_t *item, uint32_t size);
    uint32_t (*get_free_space)(void *user, const char *path, uint64_t *size);
    uint32_t (*resize_file)(void *user, int64_t handle, uint64_t size);
    uint32_t (*get_file_size)(void *user, int64_t handle, uint64_t *size);
    uint32_t (*sync_file)(void *user, int64_t handle);
    uint32_t (*sync_all)(void *user, const char *path);
    // Starts the program with argv (argc texts); *handle 0 or -1 = failure.
    uint32_t (*run_process)(void *user, int argc, const char *const *argv, int64_t *handle);
    // Waits for one of the handles to end: *done its handle, *result its exit
    // value.
    uint32_t (*wait_for_process)(void *user, const int64_t *handles, uint32_t count, int64_t *done,
                                 uint32_t *result);
    // RAM the processes may use between them, in bytes.
    uint64_t (*process_ram)(void *user);
};

// Installs the port for the following runs; NULL restores the default port,
// which fails every call (and keeps quiet).
void upi_set_port(const upi_port *port);
const upi_port *upi_get_port();
