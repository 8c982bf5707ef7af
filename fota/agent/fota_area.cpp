// Area maintenance: idle test, area erase, items check and restore,
// package-area clean-up, block fill.
#include "fota/agent/fota_area.h"

#include <string.h>

#include <memory>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_pkg_layout.h"
#include "fota/agent/fota_state.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _step = FOTA_TRANSFER_CHUNK, _buffer_size = 0x8800;

struct OsBuffer {
    uint8_t *p = nullptr;
    explicit OsBuffer(size_t n) : p(static_cast<uint8_t *>(ovra_os_malloc(n))) {}
    ~OsBuffer() { ovra_os_free(p); }
    OsBuffer(const OsBuffer &) = delete;
    OsBuffer &operator=(const OsBuffer &) = delete;
};

int _log(const char *text) {
    OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", text);
    return 0;
}

}  // namespace

extern "C" int ovra_fota_state_is_idle(void) {
    uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
    if (!ovra_fota_state_get(r)) return 0;
    return uint16_t(r[0] | r[1] << 8) == OVRA_FOTA_STATE_IDLE ? 1 : 0;
}

int fota_area_block_fill(uint8_t index, uint32_t offset) {
    uint32_t block = 0, size = 0;
    int code = 0;
    if (!ovra_fota_base_partition_info_get(index, &block, &size))
        code = -4;
    else if (block == 0)
        code = -5;
    else if (offset % block != 0)
        code = -6;
    if (code) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", code);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2);
        return 0;
    }
    OsBuffer ones(block);
    if (!ones.p) code = -7;
    if (!code) {
        memset(ones.p, 0xFF, block);
        if (!ovra_fota_base_partition_block_write(index, offset, ones.p))
            code = index == 19 || index == 20 ? -8 : -9;
    }
    if (code) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", code);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2);
        return 0;
    }
    return 1;
}

extern "C" int ovra_fota_area_erase(OVRA_FOTA_HANDLE handle, uint8_t index) {
    if (!fota_handle_known(handle)) {
        ovra_fota_at_printf(FOTA_PRINT_ERROR, 0, "#OTAUP: error %d", 18);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 18);
        return 0;
    }
    if (handle->shared->busy) return fota_fail(handle, 22);
    uint32_t block = 0, size = 0, base = 0;
    if (!ovra_fota_base_partition_info_get(index, &block, &size) ||
        !ovra_fota_base_scrub_offset_get(index, &base)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -1);
        return 0;
    }
    // Offsets of index 3 are package-area offsets; the others start at 0.
    if (index == FOTA_INDEX_PACKAGE) base = 0;
    for (uint64_t i = 0; i < size; i += block) {
        if (!fota_area_block_fill(index, uint32_t(base + i))) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2);
            return 0;
        }
    }
    handle->shared->last_result = 1;
    return 1;
}

int fota_items_backup_place(uint32_t *offset, uint32_t *blocks) {
    uint32_t b4 = 0, s4 = 0, b5 = 0, s5 = 0, base = 0;
    if (!ovra_fota_base_partition_info_get(4, &b4, &s4) || !ovra_fota_base_partition_info_get(5, &b5, &s5) ||
        !ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &base) || b4 == 0)
        return -1;
    if (b5 == 0) return -2;
    const uint32_t n = (FOTA_ITEMS_IMAGE_SIZE + b5 - 1) / b5;
    if (n == 0) return -2;
    const uint64_t need = uint64_t(n) * b4;
    if (need > s4) return -3;
    const uint32_t at = uint32_t(s4 - need);
    // Partition 4 is the whole of "scrub": the backup must lie above the package.
    uint8_t head[fota_pkg::kHeaderSize];
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, head, sizeof head)) return -1;
    const fota_pkg::Header h = fota_pkg::decode_header(head);
    if (uint64_t(base) + fota_pkg::body_end(h) > at) return -3;
    if (offset) *offset = at;
    if (blocks) *blocks = n;
    return 0;
}

int fota_items_backup_match(void) {
    uint32_t b5 = 0, s5 = 0, c5 = 0, b4 = 0, s4 = 0, c4 = 0, backup = 0;
    if (!ovra_fota_base_partition_info_get_extended(FOTA_INDEX_ITEMS, &b5, &s5, &c5) ||
        !ovra_fota_base_partition_info_get_extended(4, &b4, &s4, &c4))
        return _log("ovra_fota_base_partition_info_get_extended error");
    if (!ovra_fota_state_get_backup_offset(&backup)) return _log("ovra_fota_state_get_backup_offset error");
    if (backup == 0xFFFFFFFFu || backup % b5 != 0) return 1;
    OsBuffer from(_buffer_size), to(_buffer_size);
    if (!from.p) return _log("Malloc FromDataBuffer error");
    if (!to.p) return _log("Malloc ToDataBuffer error");
    uint64_t differ = 0;
    for (uint32_t at = 0; at < b5; at += _step) {
        if (!ovra_fota_base_partition_data_read(FOTA_INDEX_ITEMS, at, from.p, _step) ||
            !ovra_fota_base_partition_data_read(4, backup + at, to.p, _step))
            return _log("ovra_fota_base_partition_data_read error");
        for (uint32_t i = 0; i < _step; i++) differ += from.p[i] != to.p[i];
        if (differ > 1) return 0;
    }
    return 1;
}

int fota_items_restore(void) {
    uint32_t b4 = 0, s4 = 0, c4 = 0, b5 = 0, s5 = 0, c5 = 0;
    if (!ovra_fota_base_partition_info_get_extended(4, &b4, &s4, &c4) ||
        !ovra_fota_base_partition_info_get_extended(FOTA_INDEX_ITEMS, &b5, &s5, &c5))
        return _log("ovra_fota_base_partition_info_get_extended error");
    const uint32_t n = (FOTA_ITEMS_IMAGE_SIZE + b5 - 1) / b5;
    if (uint64_t(n) * b4 > s4) return _log("ovra_fota_base_partition_info_get_extended error");
    const uint32_t source = s4 - n * b4;
    OsBuffer buf(_buffer_size);
    if (!buf.p) return _log("Malloc DataBuffer error");
    if (!ovra_fota_base_partition_data_read(4, source, buf.p, _step))
        return _log("ovra_fota_base_partition_data_read error");
    bool uniform = true;
    for (uint32_t i = 1; i < _step && uniform; i++) uniform = buf.p[i] == buf.p[0];
    if (uniform) return 0;
    if (!ovra_fota_base_partition_block_unlock(FOTA_INDEX_ITEMS, 0))
        return _log("ovra_fota_base_partition_block_unlock error");
    for (uint32_t at = 0; at < b5; at += _step) {
        if (at && !ovra_fota_base_partition_data_read(4, source + at, buf.p, _step))
            return _log("ovra_fota_base_partition_data_read error");
        if (!ovra_fota_base_partition_data_write(FOTA_INDEX_ITEMS, at, buf.p, _step))
            return _log("ovra_fota_base_partition_data_write error");
    }
    return 1;
}

int fota_package_area_cleanup(void) {
    uint32_t block = 0, size = 0, base = 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_PACKAGE, &block, &size)) return 0;
    if (!ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &base)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 0);
        return 0;
    }
    for (uint32_t i = 0; i < 3; i++)
        if (!fota_area_block_fill(FOTA_INDEX_PACKAGE, i * block)) return 0;
    fota_package_area_written();
    return 1;
}
