/*
 * Raw flash partitions of the host build: one file per partition under
 * --root/partitions/, erased bytes 0xFF. A partition has a block size (the
 * erase and write unit) and a block count; an erased block must be unlocked
 * before it is written, as on the module.
 *
 * Owns the partition files and their geometry. Callers: the update agent's
 * partition writer, the tests (geometry and fault injection).
 *
 * Results: 0 success, -1 bad argument or I/O failure, -2 injected fault.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_UPDATE_PARTITION "fota"
#define FLASH_DEFAULT_BLOCK_SIZE 4096u
#define FLASH_DEFAULT_BLOCK_COUNT 8192u /* 32 MiB */

/* The directory that holds the partition files (created when missing). */
int flash_set_root(const char *dir);

typedef struct {
    uint32_t block_size;
    uint32_t block_count;
} flash_info;

/* Geometry of a partition; the file is created erased on first use. */
int flash_partition_info(const char *name, flash_info *info);
/* Unlocks (erases to 0xFF) the block that begins at offset. */
int flash_unlock_block(const char *name, uint32_t offset);
/* Writes data at offset; the range must lie inside the partition. */
int flash_write(const char *name, uint32_t offset, const void *data, uint32_t length);
int flash_read(const char *name, uint32_t offset, void *data, uint32_t length);

/* ---- controls for tests ---- */
/* Sets the geometry and erases the partition. */
int flash_ctl_set_geometry(const char *name, uint32_t block_size, uint32_t block_count);
/* The write after `writes_before` more successful ones fails (-1 disarms). */
void flash_ctl_fail_write_after(int writes_before);

#ifdef __cplusplus
}
#endif
