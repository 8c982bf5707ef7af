// Package header and entry codecs.
#include "fota/agent/fota_pkg_layout.h"

#include <string.h>

namespace fota_pkg {
namespace {

uint16_t _u16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t _u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void _p16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void _p32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Offsets of the 16-bit entry flags, in the order of Entry's fields.
constexpr uint32_t _flag_offsets[] = {0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE, 0xF2, 0xF4};

}  // namespace

Header decode_header(const uint8_t *b) {
    Header h;
    h.tag_ok = memcmp(b + kTagOffset, kTag, sizeof kTag) == 0;
    memcpy(h.digest.data(), b + kDigestOffset, 32);
    h.body_length = _u32(b + kBodyOffset);
    h.entries = _u16(b + kCountOffset);
    return h;
}

void encode_header(const Header &h, uint8_t *b) {
    if (h.tag_ok) memcpy(b + kTagOffset, kTag, sizeof kTag);
    memcpy(b + kDigestOffset, h.digest.data(), 32);
    _p32(b + kBodyOffset, h.body_length);
    _p16(b + kCountOffset, h.entries);
}

Entry decode_entry(const uint8_t *b) {
    Entry e;
    e.partition = _u16(b + 0x10);
    e.source_size = _u32(b + 0x12);
    e.target_size = _u32(b + 0x16);
    memcpy(e.source_sha.data(), b + 0x1A, 32);
    memcpy(e.target_sha.data(), b + 0x3A, 32);
    e.payload_length = _u32(b + 0xDA);
    e.payload_offset = _u32(b + 0xDE);
    uint16_t *flags[] = {&e.agent_type,  &e.check_source, &e.check_target, &e.install,      &e.reboot_after,
                         &e.count_items, &e.apps_marker,  &e.skip_marker,  &e.verify_source};
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++) *flags[i] = _u16(b + _flag_offsets[i]);
    return e;
}

void encode_entry(const Entry &e, uint8_t *b) {
    _p16(b + 0x10, e.partition);
    _p32(b + 0x12, e.source_size);
    _p32(b + 0x16, e.target_size);
    memcpy(b + 0x1A, e.source_sha.data(), 32);
    memcpy(b + 0x3A, e.target_sha.data(), 32);
    _p32(b + 0xDA, e.payload_length);
    _p32(b + 0xDE, e.payload_offset);
    const uint16_t flags[] = {e.agent_type,  e.check_source, e.check_target, e.install,      e.reboot_after,
                              e.count_items, e.apps_marker,  e.skip_marker,  e.verify_source};
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++) _p16(b + _flag_offsets[i], flags[i]);
}

bool header_sound(const Header &h, uint64_t area_size) {
    if (area_size < kHeaderSize || h.entries > kMaxEntries) return false;
    const uint64_t table_end = uint64_t(kHeaderSize) + uint64_t(kEntrySize) * h.entries;
    return body_end(h) <= area_size && table_end <= body_end(h);
}

bool entry_sound(const Entry &e, const Header &h) {
    return e.payload_offset >= kBodyOffset && uint64_t(e.payload_offset) + e.payload_length <= body_end(h);
}

}  // namespace fota_pkg
