// Update package builder.
#include "tools/fota_pkg/fota_pkg.h"

#include <lzo/lzo1x.h>
#include <mbedtls/sha256.h>

#include <algorithm>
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

namespace {

void _put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

void _put32_at(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> lzo_payload(const std::vector<uint8_t> &image, uint32_t block) {
    static const char magic[] = "CompressorX";
    std::vector<uint8_t> out(magic, magic + sizeof magic);
    out.resize(16, 0);
    if (lzo_init() != LZO_E_OK || block == 0) return {};
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    for (size_t at = 0; at < image.size(); at += block) {
        const size_t n = std::min<size_t>(block, image.size() - at);
        std::vector<uint8_t> packed(n + n / 16 + 64 + 3);
        lzo_uint packed_len = 0;
        lzo1x_1_compress(image.data() + at, n, packed.data(), &packed_len, work.data());
        _put32(out, uint32_t(n));
        _put32(out, uint32_t(packed_len));
        out.insert(out.end(), packed.begin(), packed.begin() + long(packed_len));
    }
    _put32(out, 0);
    _put32(out, 0);
    return out;
}

std::vector<uint8_t> fs_payload(const std::vector<FileItem> &items) {
    std::vector<uint8_t> out;
    _put32(out, uint32_t(items.size()));
    for (const FileItem &it : items) {
        uint8_t h[86] = {};
        h[0x40] = uint8_t(it.kind);
        h[0x41] = uint8_t(it.kind >> 8);
        h[0x42] = uint8_t(it.operation);
        h[0x43] = uint8_t(it.operation >> 8);
        const uint32_t path_len = it.path.empty() ? 0 : uint32_t(it.path.size() + 1);
        const uint32_t name_len = it.name.empty() ? 0 : uint32_t(it.name.size() + 1);
        _put32_at(h + 0x4A, uint32_t(it.content.size()));
        _put32_at(h + 0x4E, path_len);
        _put32_at(h + 0x52, name_len);
        out.insert(out.end(), h, h + sizeof h);
        if (path_len) out.insert(out.end(), it.path.c_str(), it.path.c_str() + path_len);
        if (name_len) out.insert(out.end(), it.name.c_str(), it.name.c_str() + name_len);
        out.insert(out.end(), it.content.begin(), it.content.end());
    }
    return out;
}

std::vector<uint8_t> items_image() {
    std::vector<uint8_t> ico(0x40200, 0xFF);
    const uint8_t k0[] = {0xDC, 0xFE, 3, 0x10, 0, 0, 0};                 // mark, version 3, length
    const uint8_t k1[] = {0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 2, 2, 0};  // mark, id, modes
    const uint8_t slots[] = {0xEF, 0xBE, 0xCC, 0xBA, 1, 0, 0, 0};        // mark, id
    std::copy(std::begin(k0), std::end(k0), ico.begin());
    std::copy(std::begin(k1), std::end(k1), ico.begin() + 0x3E0);
    std::copy(std::begin(slots), std::end(slots), ico.begin() + 0x400);
    return ico;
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
        f.reboot_after = e.reboot_after;
        f.apps_marker = e.apps_marker;
        f.skip_marker = e.skip_marker;
        f.verify_source = e.verify_source;
        f.source_size = uint32_t(e.source.size());
        f.target_size = uint32_t(e.target.size());
        f.source_sha = sha256(e.source.data(), e.source.size());
        f.target_sha = sha256(e.target.data(), e.target.size());
        f.payload_offset = uint32_t(out.size());
        f.payload_length = uint32_t(e.payload.size());
        out.insert(out.end(), e.payload.begin(), e.payload.end());
        uint8_t *raw = out.data() + fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i;
        fota_pkg::encode_entry(f, raw);
        raw[0xF0] = uint8_t(e.first_slot);
        raw[0xF1] = uint8_t(uint16_t(e.first_slot) >> 8);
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
