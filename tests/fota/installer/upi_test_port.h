#pragma once
// A port for the delta installer engine in tests and the fuzz target: the
// delta, the target and the backup area are buffers; file operations work on
// real files inside one temporary folder and refuse any path outside it.
// Every call is counted and every trace line kept.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fota/installer/upi_engine.h"

struct upi_test_port {
    std::vector<uint8_t> delta;
    std::vector<uint8_t> target;
    std::vector<uint8_t> backup;
    uint32_t block_size = 0x10000;
    std::string folder;  // "" = no file support
    std::string trace;
    std::vector<uint32_t> progress;
    bool keep_alive_ok = true;
    uint32_t block_writes = 0;
    // When set, the block write with this number (counting from 1, target and
    // backup alike) fails without writing: a power cut at that write.
    uint32_t fail_write = 0;
    // With tear, the failing write leaves its block half written and half
    // zeroed, as a cut in the middle of programming would.
    bool tear = false;
    uint32_t backup_writes = 0;  // of block_writes, those into the backup area
    uint32_t file_writes = 0;
    uint32_t refused_paths = 0;
    std::map<int64_t, int> files;
    int64_t next_handle = 1;
    // File-system changes (writes, truncations, moves, copies, deletes,
    // folders, links, attributes), counted from 1; with fail_change set, that
    // change and every later one fail: a power cut there.
    uint32_t changes = 0;
    uint32_t fail_change = 0;
    // Free space reported; -1 asks statvfs of the folder.
    int64_t free_space = -1;
    uint32_t syncs = 0;
    // What DI_GetMaxNumProcess reports.
    uint32_t max_processes = 0;
    // DI_RunProcess starts this program with the folder, a file holding the
    // delta and the engine's vector; "" = no processes.
    std::string process_program;
    uint64_t process_ram = 1ull << 34;
    uint32_t processes_started = 0;

    // Installs this port into the engine; the destructor takes it out.
    void install();
    ~upi_test_port();
    // Makes a fresh temporary folder for the file operations.
    void make_folder();
    bool file_exists(const std::string &rel) const;
    std::vector<uint8_t> file(const std::string &rel) const;
    void put_file(const std::string &rel, const std::vector<uint8_t> &data) const;
    // The folder's tree below rel: one line per entry with its kind, mode,
    // size and CRC (files) or target (links), sorted by name.
    std::string tree(const std::string &rel) const;
};
