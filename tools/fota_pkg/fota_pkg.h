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
    uint16_t install = 1, count_items = 0;
    std::vector<uint8_t> source;   // what the partition holds before: its size and digest
    std::vector<uint8_t> target;   // what it holds after
    std::vector<uint8_t> payload;  // placed after the entry table
};

std::vector<uint8_t> build(const std::vector<Entry> &entries);
// Recomputes the body digest of a package (after an edit).
void seal(std::vector<uint8_t> &package);
fota_pkg::Digest sha256(const uint8_t *data, size_t length);
std::string hex(const fota_pkg::Digest &d);

}  // namespace fota_pkg_tool
