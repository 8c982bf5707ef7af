// Configuration-items agents: a slot written from the entry (type 3) and the
// erasure of slots (type 5), both resumable through the items progress field
// and both working on a RAM copy of the items image, with a backup of the
// image in the last blocks of partition 4 while they run.
#include <string.h>

#include <algorithm>

#include "fota/agent/fota_area.h"
#include "fota/agent/fota_records.h"
#include "fota/agent/fota_state.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint16_t _slot_ids[] = {0x2100, 0x2110, 0x2120, 0x2140, 0x2150};
constexpr uint32_t _slot_max = 0x77F4, _kind1_at = 0x3E0, _slots_at = 0x400;

struct Items {
    uint32_t block = 0, blocks = 0, backup = 0;
};

// Geometry of partition 5 and the backup's place: 0, -1 geometry, -2 no
// blocks, -3 placement.
int _items_setup(Items &it) {
    uint32_t size = 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_ITEMS, &it.block, &size)) return -1;
    const int placed = fota_items_backup_place(&it.backup, &it.blocks);
    if (placed == -1 || placed == -2) return placed;
    if (placed != 0) return -3;
    return it.blocks == 0 ? -2 : 0;
}

// Every block of partition 4 under the backup, through step (erase or fill).
bool _backup_each_block(const Items &it, int (*step)(uint16_t index, uint32_t offset)) {
    uint32_t b4 = 0, s4 = 0;
    if (!ovra_fota_base_partition_info_get(4, &b4, &s4) || b4 == 0) return false;
    const uint64_t bytes = uint64_t(it.blocks) * it.block;
    for (uint64_t e = 0; e < bytes; e += b4)
        if (!step(4, uint32_t(it.backup + e))) return false;
    return true;
}

// Partition 5's image into the backup, in 32 KB steps.
bool _backup_copy(const Items &it) {
    if (!_backup_each_block(it, ovra_fota_base_partition_block_unlock)) return false;
    fota_pool pool;
    if (!fota_pool_take(pool, FOTA_TRANSFER_CHUNK)) return false;
    const uint64_t bytes = uint64_t(it.blocks) * it.block;
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes; at += FOTA_TRANSFER_CHUNK) {
        const uint32_t n = uint32_t(std::min<uint64_t>(FOTA_TRANSFER_CHUNK, bytes - at));
        ok = ovra_fota_base_partition_data_read(FOTA_INDEX_ITEMS, uint32_t(at), pool.data, n) &&
             ovra_fota_base_partition_data_write(4, uint32_t(it.backup + at), pool.data, n);
    }
    fota_pool_release(pool);
    return ok;
}

bool _backup_clear(const Items &it) {
    return _backup_each_block(
        it, [](uint16_t index, uint32_t offset) { return fota_area_block_fill(uint8_t(index), offset); });
}

// Reads the image (from the backup or from partition 5) into image.
bool _image_read(const Items &it, uint16_t from, uint32_t base, uint8_t *image) {
    const uint64_t bytes = uint64_t(it.blocks) * it.block;
    for (uint64_t at = 0; at < bytes; at += FOTA_TRANSFER_CHUNK)
        if (!ovra_fota_base_partition_data_read(
                from, uint32_t(base + at), image + at,
                uint32_t(std::min<uint64_t>(FOTA_TRANSFER_CHUNK, bytes - at))))
            return false;
    return true;
}

bool _image_write(const Items &it, const uint8_t *image) {
    for (uint32_t i = 0; i < it.blocks; i++)
        if (!ovra_fota_base_partition_block_write(FOTA_INDEX_ITEMS, i * it.block,
                                                  image + size_t(i) * it.block))
            return false;
    return true;
}

// Phase 2 of type 3: the entry's data into its slot.
bool _merge(const Items &it, const uint8_t *entry) {
    const fota_payload in = fota_entry_payload(entry);
    const uint16_t slot = fota_entry_u16(entry, 16);
    // The data fits one block and the slot, checked before anything is read.
    if (in.length > it.block || in.length > _slot_max || slot > 4) return false;
    fota_pool pool;
    if (!fota_pool_take(pool, (it.blocks + 1) * it.block)) return false;
    uint8_t *image = pool.data, *data = pool.data + size_t(it.blocks) * it.block;
    bool ok = _image_read(it, 4, it.backup, image) && in.read(0, data, in.length);
    uint8_t *slots = image + _slots_at, *k1 = image + _kind1_at;
    const uint32_t length = in.length, mark = 0xC5C5BEEF;
    ok = ok && fota_record_set_field(slots, 3, uint16_t(_slot_ids[slot] + 1), &length) == 0 &&
         fota_record_set_field(slots, 3, uint16_t(_slot_ids[slot] + 3), data) == 0 &&
         fota_record_set_field(slots, 3, _slot_ids[slot], &mark) == 0;
    uint8_t *f2 = nullptr, *f3 = nullptr;
    ok = ok && fota_record_get_field(k1, 1, 0x1002, &f2) == 0 &&
         fota_record_get_field(k1, 1, 0x1003, &f3) == 0;
    if (ok && *f2 == *f3) {
        const uint8_t v = *f3 == 4 ? 3 : 4;
        ok = fota_record_set_field(k1, 1, 0x1003, &v) == 0;
    }
    ok = ok && _image_write(it, image);
    fota_pool_release(pool);
    return ok;
}

// Slots first..4 of partition 5 rewritten as erased.
bool _erase_slots(const Items &it, int first) {
    if (first == 5) return true;
    if (first < 0 || first > 5) return false;
    fota_pool pool;
    if (!fota_pool_take(pool, it.blocks * it.block)) return false;
    uint8_t *image = pool.data, *slots = image + _slots_at;
    bool ok = _image_read(it, FOTA_INDEX_ITEMS, 0, image);
    uint8_t *f = nullptr;
    if (ok && (fota_record_get_field(image, 0, 0, &f) != 0 || fota_record_get_field(image, 0, 1, &f) != 0)) {
        const uint16_t mark = 0xFEDC;
        const uint8_t version = 11;
        ok = fota_record_set_field(image, 0, 0, &mark) == 0 &&
             fota_record_set_field(image, 0, 1, &version) == 0;
    }
    if (ok && (fota_record_get_field(slots, 2, 0x2000, &f) != 0 ||
               fota_record_get_field(slots, 2, 0x2001, &f) != 0)) {
        const uint32_t mark = 0xBACCBEEF, one = 1;
        ok = fota_record_set_field(slots, 2, 0x2000, &mark) == 0 &&
             fota_record_set_field(slots, 2, 0x2001, &one) == 0;
    }
    const uint32_t zero = 0;
    for (int k = first; ok && k < 5; k++) {
        ok = fota_record_set_field(slots, 5, _slot_ids[k], &zero) == 0 &&
             fota_record_set_field(slots, 5, uint16_t(_slot_ids[k] + 1), &zero) == 0;
        if (ok) memset(slots + 8 + k * 0x7800 + 12, 0, _slot_max);
    }
    ok = ok && _image_write(it, image);
    fota_pool_release(pool);
    return ok;
}

bool _progress(uint16_t value) {
    return fota_state_field_set(fota_state::kItems, value) == 1;
}

}  // namespace

int fota_agent_xqcn(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent cust");
    uint16_t progress = 0;
    if (!fota_state_field_get(fota_state::kItems, &progress)) return -1;
    if (!entry || !*entry || fota_entry_payload(*entry).length == 0) return -2;
    Items it;
    if (const int rc = _items_setup(it)) return rc == -1 ? -3 : rc == -2 ? -4 : -5;
    for (;;) {
        uint16_t next = 0;
        switch (progress) {
            case 0xFFFF:
                FOTA_AGENT_PRINT(1, "%s", "Phase 1");
                if (!_backup_copy(it)) return -6;
                next = 0x0000;
                break;
            case 0x0000:
                FOTA_AGENT_PRINT(1, "%s", "Phase 2");
                if (!_merge(it, *entry)) return -7;
                next = 0x1000;
                break;
            case 0x1000:
                FOTA_AGENT_PRINT(1, "%s", "Phase 3");
                if (!_backup_clear(it)) return -8;
                next = 0x2000;
                break;
            case 0x2000:
                FOTA_AGENT_PRINT(1, "%s", "Phase 4");
                if (!ovra_fota_backup_offset_set(&it.backup)) return -11;
                FOTA_AGENT_PRINT(0, "%s", "Done");
                return 0;
            default:
                return -9;
        }
        if (!_progress(next)) return -10;
        progress = next;
    }
}

int fota_agent_special_cases(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent special cases");
    if (!entry || !*entry) return -1;
    if (fota_entry_u16(*entry, FOTA_ENTRY_DISABLE) != 0) {
        FOTA_AGENT_PRINT(0, "%s", "Done");
        return 0;
    }
    const int first = int16_t(fota_entry_u16(*entry, FOTA_ENTRY_FIRST_SLOT));
    FOTA_AGENT_PRINT(0, "Erasing CNV elements from ( %d )...", first);
    uint16_t progress = 0;
    Items it;
    int rc = _items_setup(it);
    rc = rc == -1 ? -2 : rc == -2 ? -3 : rc == -3 ? -4 : 0;
    if (!rc && !fota_state_field_get(fota_state::kItems, &progress)) rc = -8;
    while (!rc && progress != 0x2000) {
        uint16_t next = 0;
        if (progress == 0xFFFF)
            rc = _backup_copy(it) ? 0 : -5, next = 0x1500;
        else if (progress == 0x1500)
            rc = _erase_slots(it, first) ? 0 : -6, next = 0x1000;
        else if (progress == 0x1000)
            rc = _backup_clear(it) ? 0 : -7, next = 0x2000;
        else
            rc = -8;
        if (!rc && !_progress(next)) rc = -9;
        progress = next;
    }
    if (rc < 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", rc);
        return -1;
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}
