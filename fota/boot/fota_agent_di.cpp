// Delta agent (type 2): the 12-byte parameter block (installer RAM, block
// size, backup blocks) in front of the delta, the backup area at the end of
// partition 4, and one run of the installer engine through the firmware's port.
#include <string.h>

#include "fota/agent/fota_pkg_layout.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/installer/fota_di_port.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/installer/upi_port.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _max_backups = 20;

void _print(int level, const char *text) {
    fota_boot_urc_printf(uint16_t(level), 0, "%s", text);
}

}  // namespace

int fota_agent_di(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent rb");
    if (!entry || !*entry) return -1;
    const fota_payload in = fota_entry_payload(*entry);
    uint8_t param[FOTA_DI_PARAM_BLOCK];
    if (!in.read(0, param, sizeof param)) return -1;
    const uint32_t ram_size = fota_le32(param), block = fota_le32(param + 4), backups = fota_le32(param + 8);
    if (backups > _max_backups) return -2;
    uint8_t head[fota_pkg::kHeaderSize];
    uint32_t base = 0;
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, head, sizeof head) ||
        !ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &base))
        return -3;
    const uint64_t package_end = uint64_t(base) + fota_pkg::body_end(fota_pkg::decode_header(head));
    if (fota_di_backup_place(2, backups, package_end) != 0) return -3;
    uint32_t target_block = 0, target_size = 0;
    if (!ovra_fota_base_partition_info_get(fota_entry_u16(*entry, 16), &target_block, &target_size) ||
        target_block != block)
        return -4;
    uint32_t table[_max_backups] = {};
    for (uint32_t i = 0; i < backups; i++) table[i] = i * block;
    fota_pool pool;
    if (!fota_pool_take(pool, ram_size)) return -5;
    static const upi_partition_entry partition = {nullptr, 0, nullptr, nullptr, nullptr, PT_FOTA};
    upi_device_data dd{};
    dd.mode = 0;
    dd.pRAM = pool.data;
    dd.ui32RamSize = ram_size;
    dd.backup_count = backups;
    dd.backup_table = table;
    dd.partition_count = 1;
    dd.partitions = &partition;
    dd.separate_target = 1;
    dd.user = *entry;
    // Image records apply in place; file-system records have no applier on
    // this system.
    static const upi_appliers appliers = {upi_image_run, nullptr};
    fota_di_set_print(_print);
    upi_set_port(fota_di_port());
    upi_set_appliers(&appliers);
    const uint32_t rc = upi_update(&dd);
    fota_di_set_print(nullptr);
    fota_pool_release(pool);
    if (rc != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "installer result 0x%08X", rc);
        return -6;
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}
