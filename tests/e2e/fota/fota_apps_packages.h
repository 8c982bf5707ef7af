#pragma once
// Packages for "apps" in the delta install tests: a raw entry with an image,
// a type-2 entry with an image delta record and its parameter block, and an
// install walked to its end.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fota/fota_install_fixture.h"
#include "tools/fota_delta/fota_delta.h"

namespace fota_e2e {

inline std::vector<uint8_t> raw_apps_package(const Bytes &image) {
    fota_pkg_tool::Entry e;
    e.partition = 1;  // "apps"
    e.payload = image;
    return fota_pkg_tool::build({e});
}

// The delta entry: ram_size, block size and backup count, then the record and the name table.
inline std::vector<uint8_t> delta_apps_package(const fota_delta::image_delta &d, uint32_t buffers) {
    fota_pkg_tool::Entry e;
    e.partition = 1;
    e.agent_type = 2;
    for (uint32_t v : {d.ram_size, kBlock, buffers})
        for (int i = 0; i < 4; i++) e.payload.push_back(uint8_t(v >> (8 * i)));
    e.payload.insert(e.payload.end(), d.record.begin(), d.record.end());
    const fota_delta::bytes t = fota_delta::name_table({"apps"});
    e.payload.insert(e.payload.end(), t.begin(), t.end());
    return fota_pkg_tool::build({e});
}

// Starts a package and walks its lives to the end; the lives taken.
inline int install(const Root &root, const std::vector<uint8_t> &pkg, std::string *out) {
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    write_and_start(root.path, pkg);
    return walk(root.path, out);
}

}  // namespace fota_e2e
