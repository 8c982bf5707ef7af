// Stand-in for the operator items' backup area.
#include "security/backup_items/ico_backup_items.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "ovra/ovra_trace.h"

namespace {

std::mutex _mtx;
std::vector<uint8_t> _image;
bool _present = false;

uint32_t _rd32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

int ico_backup_items_read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t *first) {
    if (!buffer || !count || !first) return ICO_BACKUP_INVALID;
    std::lock_guard lk(_mtx);
    if (!_present) {
        OVRA_TRACE(TC_BACKUP, TL_LOG, "%s", "operator items backup area not readable");
        return ICO_BACKUP_UNREADABLE;
    }
    const uint32_t n = uint32_t(_image.size() < size ? _image.size() : size);
    memcpy(buffer, _image.data(), n);
    // Walk the items; each must lie inside what was read.
    uint32_t at = 0, items = 0;
    while (at + 16 <= n) {
        uint64_t len = _rd32(buffer + at + 4);
        uint64_t next = uint64_t(_rd32(buffer + at)) + len + _rd32(buffer + at + 8);
        if (len > n - at - 16 || next < 16 + len || next > n - at) return ICO_BACKUP_INVALID;
        at += uint32_t(next);
        items++;
    }
    if (at != n) return ICO_BACKUP_INVALID;
    *count = items;
    *first = 0;
    return 0;
}

void ico_backup_items_set_image(const uint8_t *image, size_t length) {
    std::lock_guard lk(_mtx);
    _present = image != nullptr;
    _image.assign(image, image ? image + length : image);
}
