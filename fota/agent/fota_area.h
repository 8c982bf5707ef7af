/*
 * Maintenance of the flash areas around an update: the idle test, the erase
 * of a whole area, the comparison and restore of the configuration-items
 * partition (index 5) against its backup in partition 4, the clean-up of the
 * package header and the fill of one erase block with 0xFF.
 * Owner: fota/agent. Callers: the boot-time update, the install agents, the
 * LwM2M start-up and the shutdown code.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_fota.h"

// The size of the items image at the start of partition 5.
constexpr uint32_t FOTA_ITEMS_IMAGE_SIZE = 0x40200;

// ovra_fota_state_is_idle and ovra_fota_area_erase are in ovra/ovra_fota.h.

// 1 when partition 5 needs no restore; 0 when it must be restored or a step failed.
int fota_items_backup_match(void);
// Copies the backup into the first block of partition 5: 1 restored, 0 failed.
int fota_items_restore(void);
// Fills the first three blocks of the package area: 1 cleared, 0 failed.
int fota_package_area_cleanup(void);
// One erase and one program of a whole block of 0xFF at offset: 1, 0 failed.
int fota_area_block_fill(uint8_t index, uint32_t offset);

// Where the items backup lies: the last ceil(image / block) blocks of
// partition 4, which must stay clear of the package in "scrub" (its header and
// body). 0 with the offset and block count; -1 geometry, -2 no blocks, -3 it
// would overlap the package.
int fota_items_backup_place(uint32_t *offset, uint32_t *blocks);
