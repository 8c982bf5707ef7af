// Update package builder.
#include "tools/fota_pkg/fota_pkg.h"

#include <mbedtls/sha256.h>

#include <cstdio>

namespace fota_pkg_tool {

fota_pkg::Digest sha256(const uint8_t *data, size_t length) {
    fota_pkg::Digest d{};
    mbedtls_sha256_ret(data, length, d.data(), 0);
    return d;
}

std::string hex(const fota_pkg::Digest &d) {
    std::string s;
    char b[3];
    for (uint8_t v : d) {
        snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

void seal(std::vector<uint8_t> &package) {
    fota_pkg::Header h = fota_pkg::decode_header(package.data());
    const uint64_t end = fota_pkg::body_end(h);
    if (end > package.size()) return;
    h.digest = sha256(package.data() + fota_pkg::kBodyOffset, size_t(end - fota_pkg::kBodyOffset));
    fota_pkg::encode_header(h, package.data());
}

std::vector<uint8_t> build(const std::vector<Entry> &entries) {
    const size_t table_end = fota_pkg::kHeaderSize + fota_pkg::kEntrySize * entries.size();
    std::vector<uint8_t> out(table_end, 0);
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        fota_pkg::Entry f;
        f.partition = e.partition;
        f.agent_type = e.agent_type;
        f.check_source = e.check_source ? 1 : 0;
        f.check_target = e.check_target ? 1 : 0;
        f.install = e.install;
        f.count_items = e.count_items;
        f.source_size = uint32_t(e.source.size());
        f.target_size = uint32_t(e.target.size());
        f.source_sha = sha256(e.source.data(), e.source.size());
        f.target_sha = sha256(e.target.data(), e.target.size());
        f.payload_offset = uint32_t(out.size());
        f.payload_length = uint32_t(e.payload.size());
        out.insert(out.end(), e.payload.begin(), e.payload.end());
        fota_pkg::encode_entry(f, out.data() + fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i);
    }
    fota_pkg::Header h;
    h.tag_ok = true;
    h.body_length = uint32_t(out.size() - fota_pkg::kBodyOffset);
    h.entries = uint16_t(entries.size());
    fota_pkg::encode_header(h, out.data());
    seal(out);
    return out;
}

}  // namespace fota_pkg_tool
