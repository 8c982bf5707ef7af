// The update state record: codec, two-copy write, reader with repair.
#include "fota/agent/fota_state.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "fota/agent/fota_events.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/flash/flash.h"

namespace fota_state {

uint16_t u16(const Record &r, uint32_t off) {
    return uint16_t(r[off] | r[off + 1] << 8);
}
uint32_t u32(const Record &r, uint32_t off) {
    return uint32_t(r[off]) | uint32_t(r[off + 1]) << 8 | uint32_t(r[off + 2]) << 16 |
           uint32_t(r[off + 3]) << 24;
}
void put16(Record &r, uint32_t off, uint16_t v) {
    r[off] = uint8_t(v);
    r[off + 1] = uint8_t(v >> 8);
}
void put32(Record &r, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) r[off + i] = uint8_t(v >> (8 * i));
}

bool valid(const Record &r) {
    return u32(r, kMagic) == kMagicValue && u16(r, kCheck) == uint16_t(~u16(r, kState));
}

void apply_defaults(Record &r) {
    uint8_t backup[4];
    memcpy(backup, r.data() + kBackup, 4);
    r.fill(0xFF);
    put16(r, kState, 0xFFFF);
    put16(r, kCheck, 0x0000);
    put16(r, kVerbose, 0);
    put16(r, kSpeed, 3);
    put16(r, kFs, 0);
    put16(r, kSkip, 0x3322);
    for (int i = 0; i < 4; i++) put32(r, kCopies + 4 * i, 0);
    memcpy(r.data() + kBackup, backup, 4);
    put16(r, kSuppress, 0xAFF3);
    put32(r, kMagic, kMagicValue);
}

void set_state(Record &r, uint16_t state) {
    put16(r, kState, state);
    put16(r, kCheck, uint16_t(~state));
    put16(r, kItems, 0xFFFF);
    put16(r, kFs, 0);
    put16(r, kSpare, 0xFFFF);
    put16(r, kCodec, 0xFFFF);
    put16(r, kEntryCheck, 0xFFFF);
    memset(r.data() + kReserved, 0xFF, kReservedLen);
}

}  // namespace fota_state

namespace {

ovra_os_mtx _state_mtx = nullptr;
std::once_flag _state_once;

// Byte offset of the second copy, 0 when the partition has one block only.
uint32_t _second_copy() {
    uint32_t block = 0, size = 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_STATE, &block, &size)) return 0;
    return size / 2 >= block ? block : 0;
}

int _write_copy(uint32_t offset, const fota_state::Record &r) {
    if (!ovra_fota_base_partition_block_unlock(FOTA_INDEX_STATE, offset)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -1);
        return -1;
    }
    if (!ovra_fota_base_partition_data_write(FOTA_INDEX_STATE, offset, r.data(), uint32_t(r.size()))) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2);
        return -2;
    }
    return 0;
}

}  // namespace

void fota_state_mutex_init(void) {
    std::call_once(_state_once, [] {
        ovra_os_attr a = nullptr;
        if (ovra_os_mtx_setAttrItem(&a, 3, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 4, OVRA_V(0),
                                    OVRA_V("MtxFotaState"), OVRA_V(1)) != 0)
            return;
        if (ovra_os_mtx_init(&_state_mtx, &a) != 0) {
            ovra_os_mtx_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            _state_mtx = nullptr;
        }
    });
}

void fota_state_lock(void) {
    fota_state_mutex_init();
    if (_state_mtx) ovra_os_mtx_get(_state_mtx, OVRA_OS_WAIT_FOREVER);
}

void fota_state_unlock(void) {
    if (_state_mtx) ovra_os_mtx_put(_state_mtx);
}

int fota_state_write(const fota_state::Record &r) {
    if (uint32_t second = _second_copy(); second != 0) {
        if (int rc = _write_copy(second, r); rc != 0) return rc;
    }
    return _write_copy(0, r);
}

bool fota_state_read(fota_state::Record &r) {
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_STATE, 0, r.data(), uint32_t(r.size()))) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 0);
        return false;
    }
    if (fota_state::valid(r)) return true;
    fota_state::Record copy{};
    const uint32_t second = _second_copy();
    if (second != 0 &&
        ovra_fota_base_partition_data_read(FOTA_INDEX_STATE, second, copy.data(), uint32_t(copy.size())) &&
        fota_state::valid(copy)) {
        // The cut fell inside the first copy's rewrite: the second is the newest.
        OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "state record restored from its second copy");
        _write_copy(0, copy);
        r = copy;
        return true;
    }
    fota_state::apply_defaults(r);
    return true;
}

extern "C" int ovra_fota_state_get(uint8_t record[OVRA_FOTA_STATE_RECORD_SIZE]) {
    if (!record) return 0;
    fota_state_lock();
    fota_state::Record r{};
    bool ok = fota_state_read(r);
    fota_state_unlock();
    if (ok) memcpy(record, r.data(), r.size());
    return ok ? 1 : 0;
}

extern "C" int ovra_fota_is_updating(void) {
    uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
    if (!ovra_fota_state_get(r)) return 0;
    return uint16_t(r[0] | r[1] << 8) <= 0xF000 ? 1 : 0;
}

// The early check reads the flash directly: the update agent does not exist
// yet.
namespace {

std::mutex _boot_check_mtx;

bool _boot_read(flash_partition *p, const flash_geometry &g, uint32_t block, fota_state::Record &r,
                std::vector<uint8_t> &pages) {
    const uint32_t page = g.page_kb * 1024;
    const uint32_t count = uint32_t((r.size() + page - 1) / page);
    pages.assign(size_t(count) * page, 0);
    if (flash_read_pages(p, block * (g.block_kb / g.page_kb), count, pages.data()) != 0) return false;
    memcpy(r.data(), pages.data(), r.size());
    return true;
}

// One attempt: 1 done, 0 retry.
int _boot_attempt() {
    flash_partition *p = nullptr;
    if (flash_open("0:T_FOTA_STAT", &p) != 0) return 0;
    flash_geometry g{};
    int done = 0;
    std::vector<uint8_t> pages;
    fota_state::Record r{}, copy{};
    if (flash_get_info(p, &g) == 0 && g.page_kb != 0 && g.block_kb != 0 && g.block_kb % g.page_kb == 0 &&
        _boot_read(p, g, 0, r, pages)) {
        done = 1;
        if (!fota_state::valid(r) && g.block_count >= 2) {
            std::vector<uint8_t> second;
            if (!_boot_read(p, g, 1, copy, second))
                done = 0;
            else if (fota_state::valid(copy)) {
                r = copy;
                if (flash_erase_blocks(p, 0, 1) == 0)
                    flash_write_pages(p, 0, uint32_t(second.size() / (g.page_kb * 1024)), second.data());
            }
        }
    }
    flash_close(p);
    if (done && fota_state::valid(r) && fota_state::u16(r, fota_state::kState) <= 0xF000)
        fota_boot_urc_enable();
    return done;
}

}  // namespace

extern "C" int ovra_fota_state_boot_check(void) {
    std::lock_guard lk(_boot_check_mtx);
    for (int attempt = 0; attempt < 10; attempt++)
        if (_boot_attempt()) break;
    return 0;
}

int fota_state_field_get(uint32_t offset, uint16_t *out) {
    uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
    if (!out || ovra_fota_state_get(r) != 1) return 0;
    *out = uint16_t(r[offset] | r[offset + 1] << 8);
    return 1;
}

int fota_state_field_set(uint32_t offset, uint16_t value) {
    return fota_state_edit([&](fota_state::Record &r) {
               fota_state::put16(r, offset, value);
               return 0;
           }) == 1
               ? 1
               : 0;
}

extern "C" int ovra_fota_state_get_copy_phase(uint16_t *phase) {
    return fota_state_field_get(fota_state::kCodec, phase);
}
extern "C" int ovra_fota_state_set_copy_phase(uint16_t phase) {
    return fota_state_field_set(fota_state::kCodec, phase);
}
extern "C" int ovra_fota_state_get_resume_index(uint16_t *index) {
    return fota_state_field_get(fota_state::kFs, index);
}
extern "C" int ovra_fota_state_set_resume_index(uint16_t index) {
    return fota_state_field_set(fota_state::kFs, index);
}
