#pragma once

// Builds update packages: the header with its tag, the body digest over
// everything from the length field on, one entry per partition with its
// digests, and the payloads after the entry table.

#include <stdint.h>

#include <string>
#include <vector>

#include "fota/agent/fota_pkg_layout.h"

namespace fota_pkg_tool {

struct Entry {
    uint16_t partition = 0;
    uint16_t agent_type = 0;
    bool check_source = false, check_target = false;
    uint16_t install = 1, count_items = 0;  // count_items: the disable flag of a type-5 entry
    uint16_t reboot_after = 0, apps_marker = 0, skip_marker = 0, verify_source = 0;
    int16_t first_slot = 0;        // type 5: the first slot to erase
    std::vector<uint8_t> source;   // what the partition holds before: its size and digest
    std::vector<uint8_t> target;   // what it holds after
    std::vector<uint8_t> payload;  // placed after the entry table
};

// Agent payloads.
// Type 1: "CompressorX" header, one LZO1X chunk per block (the last may be
// short), the closing record of two zero lengths.
std::vector<uint8_t> lzo_payload(const std::vector<uint8_t> &image, uint32_t block);
// Type 4: the item count, then each item's 86-byte header, path, name and
// content. Paths and names are written NUL-terminated.
struct FileItem {
    uint16_t kind = 1;       // 1 file with content, other: directory only
    uint16_t operation = 1;  // 0 delete, other create
    std::string path, name;  // path ends with '/'
    std::vector<uint8_t> content;
};
std::vector<uint8_t> fs_payload(const std::vector<FileItem> &items);

// A configuration-items image ("ico", 0x40200 bytes) with valid headers of
// its three records and every slot empty, to install items entries into.
std::vector<uint8_t> items_image();

std::vector<uint8_t> build(const std::vector<Entry> &entries);
// Recomputes the body digest of a package (after an edit).
void seal(std::vector<uint8_t> &package);
fota_pkg::Digest sha256(const uint8_t *data, size_t length);
std::string hex(const fota_pkg::Digest &d);

}  // namespace fota_pkg_tool
