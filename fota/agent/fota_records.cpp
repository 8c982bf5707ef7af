// Field tables of the "ico" records.
#include "fota/agent/fota_records.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "fota/partition/fota_base.h"
#include "ovra/ovra_trace.h"

namespace {

uint32_t _u32(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

struct Field {
    uint32_t offset;
    uint32_t size;
};

// Slot record fields (kinds 2, 3, 5): 0 when the id is not one of them.
bool _slot_field(uint16_t id, Field &f) {
    static const uint16_t slots[] = {0x2100, 0x2110, 0x2120, 0x2140, 0x2150};
    if (id == 0x2000 || id == 0x2001) {
        f = {uint32_t(id - 0x2000) * 4, 4};
        return true;
    }
    for (uint32_t k = 0; k < 5; k++) {
        if (id < slots[k] || id > slots[k] + 3) continue;
        const uint32_t base = 8 + k * 0x7800, part = id - slots[k];
        f = part < 3 ? Field{base + 4 * part, 4} : Field{base + 12, 0x77F4};
        return true;
    }
    if (id >= 0x2A00 && id <= 0x2A02) {
        f = {0x3FC00 + uint32_t(id - 0x2A00) * 4, 4};
        return true;
    }
    if (id == 0x2A03) {
        f = {0x3FE00, 0xBFE00};
        return true;
    }
    return false;
}

bool _field(uint8_t kind, uint16_t id, uint8_t version, Field &f) {
    switch (kind) {
        case 0: {
            static const Field k0[] = {{0, 2},   {2, 1},   {3, 4},   {7, 8},  {15, 2}, {17, 2},
                                       {19, 17}, {36, 25}, {61, 32}, {93, 2}, {95, 4}, {99, 8}};
            if (id > 11 || (id == 9 && version >= 3) || (id == 11 && version < 3)) return false;
            f = k0[id];
            return true;
        }
        case 1: {
            static const Field k1[] = {{0, 4}, {4, 4}, {8, 1}, {9, 1}, {10, 1}};
            if (id < 0x1000 || id > 0x1004) return false;
            f = k1[id - 0x1000];
            return true;
        }
        case 2:
        case 3:
        case 5:
            return _slot_field(id, f);
        case 6:
            if (id != 0x2A00 && id != 0x2A01) return false;
            f = {uint32_t(id - 0x2A00) * 4, 4};
            return true;
        case 7:
            if (id < 0x2B00 || id > 0x2B04) return false;
            f = {uint32_t(id - 0x2B00) * 4, 4};
            return true;
        default:
            return false;
    }
}

// Header of a record of the kind: its first two fields valid.
bool _header_ok(uint8_t *record, uint8_t kind) {
    static const uint16_t first[] = {0, 0x1000, 0x2000, 0x2000, 0, 0x2000, 0x2A00, 0x2B00};
    if (kind == 6) return true;
    const uint16_t id = first[kind];
    return ico_field_is_valid(kind, id, record) == 0 &&
           ico_field_is_valid(kind, uint16_t(id + 1), record + (kind == 0 ? 2 : 4)) == 0;
}

}  // namespace

int ico_field_is_valid(uint8_t kind, uint16_t id, const void *value) {
    if (!value) return 1;
    const auto *b = static_cast<const uint8_t *>(value);
    const uint32_t v = (kind == 0 && id <= 2) || (kind == 1 && id >= 0x1002) ? 0 : _u32(value);
    switch (kind) {
        case 0:
            if (id == 0) return uint16_t(b[0] | b[1] << 8) == 0xFEDC ? 0 : 1;
            if (id == 1) return int8_t(b[0]) >= 1 ? 0 : 1;
            if (id == 2) return _u32(value) <= 0x3E0 ? 0 : 1;
            return id <= 11 ? 0 : 1;
        case 1:
            if (id == 0x1000) return v == 0xDEADBEEF ? 0 : 1;
            if (id == 0x1001) return v != 0 && v != 0xFFFFFFFF ? 0 : 1;
            if (id == 0x1002 || id == 0x1003) return b[0] < 5 ? 0 : 1;
            if (id == 0x1004) return b[0] < 2 ? 0 : 1;
            return 1;
        case 2:
        case 3:
        case 5: {
            if (id == 0x2000) return v == 0xBACCBEEF ? 0 : 1;
            if (id == 0x2001) return v != 0 && v != 0xFFFFFFFF ? 0 : 1;
            if (id == 0x2A00) return v == 0xCEF5BEEF ? 0 : 1;
            if (id == 0x2A01) return v <= 0xBFE00 ? 0 : 1;
            if (id == 0x2A02 || id == 0x2A03) return 0;
            for (uint16_t slot : {0x2100, 0x2110, 0x2120, 0x2140, 0x2150}) {
                if (id == slot) return v == 0xC5C5BEEF ? 0 : 1;
                if (id == slot + 1) return v <= 0x77F4 ? 0 : 1;
                if (id == slot + 2 || id == slot + 3) return 0;
            }
            return 1;
        }
        case 7:
            if (id == 0x2B00) return v == 0xA5A5BEEF ? 0 : 1;
            if (id == 0x2B01) return v != 0 && v != 0xFFFFFFFF ? 0 : 1;
            if (id == 0x2B02 || id == 0x2B04) return 0;
            if (id == 0x2B03) return v <= 0x20000 ? 0 : 1;
            return 1;
        default:
            return 1;
    }
}

int fota_record_get_field(uint8_t *record, uint8_t kind, uint16_t id, uint8_t **field) {
    if (!record || !field || kind > 7 || kind == 4) return 1;
    if (!_header_ok(record, kind)) return 2;
    Field f{};
    if (!_field(kind, id, kind == 0 ? record[2] : 0, f)) return 4;
    if ((kind == 2 || kind == 3 || kind == 5) && _u32(record + 4) == 0) return 6;
    *field = record + f.offset;
    return 0;
}

int fota_record_set_field(uint8_t *record, uint8_t kind, uint16_t id, const void *value) {
    if (!record || !value || !(kind <= 3 || kind == 5 || kind == 7)) return 3;
    static const uint16_t first[] = {0, 0x1000, 0x2000, 0x2000, 0, 0x2000, 0, 0x2B00};
    const uint16_t head = first[kind], second = uint16_t(head + 1);
    Field f{};
    if (!_field(kind, id, kind == 0 ? record[2] : 0, f)) return 4;
    if (!_header_ok(record, kind)) {
        if (id == second && ico_field_is_valid(kind, id, value) != 0) return 6;
        if (id != head && id != second) return 2;
    } else if (id == second) {
        if (ico_field_is_valid(kind, id, value) != 0) return 6;
    } else {
        const bool checked =
            (kind == 0 && id == 2) || (kind == 1 && id >= 0x1002) ||
            ((kind == 2 || kind == 3 || kind == 5) && id >= 0x2100 && id < 0x2A00 && (id & 0xF) == 1);
        if (checked && ico_field_is_valid(kind, id, value) != 0) return 5;
    }
    const bool slot_data =
        (kind == 2 || kind == 3 || kind == 5) && id >= 0x2100 && id < 0x2A00 && (id & 0xF) == 3;
    if (slot_data) {
        // The slot's own length field, bounded by the slot.
        const uint32_t length = std::min<uint32_t>(_u32(record + f.offset - 8), 0x77F4);
        memset(record + f.offset, 0xFF, 0x77F4);
        memcpy(record + f.offset, value, length);
    } else {
        memcpy(record + f.offset, value, f.size);
    }
    return 0;
}

int fota_oe_items_record_read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t *first) {
    if (!buffer) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error, src_buf= NULL");
        return -1;
    }
    uint32_t block = 0, part = 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_ITEMS, &block, &part) || size < 512 ||
        uint64_t(0x100000) + size > part) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error, info get");
        return -2;
    }
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_ITEMS, 0x100000, buffer, size)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error, ovra_fota_base_partition_data_read");
        return -3;
    }
    if (ico_field_is_valid(7, 0x2B00, buffer) != 0 || ico_field_is_valid(7, 0x2B01, buffer + 4) != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error, ico_field_is_valid");
        return -4;
    }
    if (!count) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error, items_nbr= NULL");
        return -5;
    }
    *count = _u32(buffer + 8);
    if (first) *first = 512;
    return 0;
}
