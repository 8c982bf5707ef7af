/*
 * Update partitions and block access: the update code addresses flash by a
 * partition index (0..35), mapped here to a raw partition name, and reads,
 * writes and erases through these calls, which hide the geometry. Index 3 is
 * the package area inside "scrub" (offset translated); 19 and 20 are memory
 * windows of the simulated memory, not flash.
 *
 * Owns the scrub layout (computed once per boot), the bounce buffer taken
 * from the memory region "OEM_POOL" and its mutex "MtxFota". Callers: the
 * update agent, the package check, the state record, the AT partition-write
 * commands of the update, the tests.
 *
 * Every call returns 1 or 0; a failure logs "Error %d" with its step code.
 */
#pragma once

#include <stdint.h>

#define FOTA_INDEX_STATE 0
#define FOTA_INDEX_PACKAGE 3
#define FOTA_INDEX_ITEMS 5
#define FOTA_PACKAGE_BASE_MIN 0x680000u
#define FOTA_BOUNCE_MAX 0x9000u
#define FOTA_TRANSFER_CHUNK 0x8000u

int ovra_fota_base_partition_name(uint16_t index, const char **name);
int ovra_fota_base_partition_data_read(uint16_t index, uint32_t offset, void *destination, uint32_t length);
/* Whole pages land in the destination: it holds the start's in-page offset
 * plus length, rounded up to pages. chunk is a multiple of the page size. */
int ovra_fota_base_partition_data_read_chunked(uint16_t index, uint32_t offset, void *destination,
                                               uint32_t length, uint32_t chunk);
int ovra_fota_base_partition_data_write(uint16_t index, uint32_t offset, const void *source, uint32_t length);
int ovra_fota_base_partition_block_unlock(uint16_t index, uint32_t offset);
int ovra_fota_base_partition_block_write(uint16_t index, uint32_t offset, const void *source);
int ovra_fota_base_partition_block_read(uint16_t index, uint32_t offset, void *destination);
/* Sizes in bytes. For index 3 the size is the package area's: "scrub" less
 * the package base. */
int ovra_fota_base_partition_info_get(uint16_t index, uint32_t *block_size, uint32_t *partition_size);
int ovra_fota_base_partition_info_get_extended(uint16_t index, uint32_t *block_size, uint32_t *partition_size,
                                               uint32_t *chunk);
int ovra_fota_base_scrub_offset_get(uint16_t area, uint32_t *offset);
int fota_base_mutex_reset(void);
int fota_base_malloc(uint32_t size, void **out);

/* The bounce buffer: at most FOTA_BOUNCE_MAX bytes, one holder at a time
 * (MtxFota held until the release). */
int fota_base_bounce_take(uint32_t size, uint8_t **out);
void fota_base_bounce_release(uint8_t **buffer);

/* Tests: forget the scrub layout (a new geometry takes effect). */
void fota_base_layout_reset(void);
