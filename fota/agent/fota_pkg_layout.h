/*
 * Layout of an update package: the 480-byte header and the 256-byte entries
 * that follow it, as explicit little-endian codecs, and the bounds that make
 * the body digest cover everything the installer reads: the body runs from
 * 0x1BE for L bytes, fits the package area, and holds the entry table and
 * every payload. Pure: the package check, the package tool and the fuzz
 * target share it.
 */
#pragma once

#include <stdint.h>

#include <array>

namespace fota_pkg {

constexpr uint32_t kHeaderSize = 0x1E0, kEntrySize = 0x100;
constexpr uint32_t kTagOffset = 0x24, kDigestOffset = 0xBE, kBodyOffset = 0x1BE, kCountOffset = 0x1C2;
constexpr uint32_t kMaxEntries = 0xF000;
constexpr uint32_t kItemsHashOffset = 1044;  // type-3 entries hash "ico" from here
constexpr const char kTag[] = "UPD_PKG";

using Digest = std::array<uint8_t, 32>;

struct Header {
    bool tag_ok = false;
    Digest digest{};
    uint32_t body_length = 0;  // L, from kBodyOffset
    uint16_t entries = 0;      // N
};

struct Entry {
    uint16_t partition = 0;
    uint32_t source_size = 0, target_size = 0;
    Digest source_sha{}, target_sha{};
    uint32_t payload_length = 0, payload_offset = 0;
    uint16_t agent_type = 0, check_source = 0, check_target = 0, install = 0, reboot_after = 0,
             count_items = 0, apps_marker = 0, skip_marker = 0, verify_source = 0;
};

Header decode_header(const uint8_t *bytes);  // kHeaderSize bytes
Entry decode_entry(const uint8_t *bytes);    // kEntrySize bytes
// Writes the fields read above; other bytes stay as they are.
void encode_header(const Header &h, uint8_t *bytes);
void encode_entry(const Entry &e, uint8_t *bytes);

// End (exclusive) of the body: kBodyOffset + L, in 64 bits.
inline uint64_t body_end(const Header &h) {
    return uint64_t(kBodyOffset) + h.body_length;
}
// L and N fit an area of area_size bytes and the body covers the entry table.
bool header_sound(const Header &h, uint64_t area_size);
// The entry's payload lies inside the body.
bool entry_sound(const Entry &e, const Header &h);

}  // namespace fota_pkg
