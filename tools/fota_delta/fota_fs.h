#pragma once
// Generator of file-system deltas: one record that turns the tree OLDDIR
// into NEWDIR (deletes, folders, copies and moves, per-file journal deltas
// of new, copy and patch extents, inserts stored or LZMA, links and mode
// attributes), and the per-file journal delta on its own. The encodings are
// those of fota/installer/README.md.

#include <functional>
#include <string>
#include <vector>

#include "tools/fota_delta/fota_delta.h"

namespace fota_delta {

struct fs_options {
    bool stored = false;  // file data and journal input stored, not LZMA
    bool crc32c = false;  // file CRCs are CRC-32C
    uint32_t unit = 4096;
    // Names (relative, as in the trees) whose entries are optional.
    std::vector<std::string> optional;
    uint32_t critical_update = 0, critical_insert = 0;
    // Rewrites every name and link text as it goes into the delta (tests of
    // what the installer refuses).
    std::function<std::string(const std::string &)> rename;
};

struct fs_delta {
    bytes record;  // the file-system record
    bytes chain;   // the record and a one-name partition table
    uint32_t ram;  // RAM the installer needs for it
    uint32_t diffs, copies, inserts;
};
fs_delta make_fs_delta(const std::string &old_dir, const std::string &new_dir, const fs_options &opt = {});

// The per-file delta of one file (16-byte record, scouts, journal input).
struct file_delta {
    bytes data;
    uint32_t extents;
    uint32_t buffers;  // units the in-place run keeps in its work file
    uint32_t ram;      // RAM the installer uses for it
};
file_delta make_file_delta(const bytes &old_file, const bytes &new_file, const fs_options &opt = {});

uint32_t crc32c(const uint8_t *data, size_t n, uint32_t previous = 0);
// Long number of the file-system tables: v << 1 | sign in a u32, or
// 0xFFFFFFFF and the u64.
void put_long(bytes &out, int64_t v);

}  // namespace fota_delta
