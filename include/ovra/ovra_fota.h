/*
 * Writing a download into the update partition, block by block: the FTP and
 * HTTP update downloads call these; the update agent owns the partition.
 *
 * A write context starts zero-filled (its offset may be preset to a block
 * boundary to resume). Data collects in a block buffer of the partition's
 * block size (0xFF-filled); a full block is written when more data follows,
 * and the last block, full or not, by ovra_fota_ftp_write_last_block, which
 * also releases the buffer.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pointer at full width; the other fields as the module keeps them. */
typedef struct {
    uint8_t *block;  /* block buffer, NULL before the first write */
    uint32_t fill;   /* bytes in the block buffer */
    uint32_t space;  /* bytes left in the block */
    uint32_t offset; /* partition offset of the block */
} ovra_fota_write_ctx;

/* action 0: block count, 1: partition size in bytes, 2: block size, 3: all
 * three (block size, block count, size). 1 success, -1 NULL out argument,
 * another action or no partition. */
int ovra_fota_ftp_partition_info_get(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2);
/* 0; -1 NULL context or data or length 0; -21 no buffer; -22 unlock failed;
 * -23 write failed or the partition is full. */
int ovra_fota_ftp_write_partition(ovra_fota_write_ctx *ctx, const void *data, uint32_t length);
/* 0 written (or nothing buffered); -1 NULL context; -24 unlock failed; -25
 * write failed. The block buffer is released either way. */
int ovra_fota_ftp_write_last_block(ovra_fota_write_ctx *ctx);

/* The restart record of an FTP update download ("/nv/item_files/zavel/
 * fota_ftp_restart"): 1 and the stored offset when the record is valid, 0
 * otherwise (also for a NULL argument). */
int ovra_fota_ftp_restart_get(uint32_t *offset);
/* action 0: start a record (empty file), 1: store the offset, 2: remove the
 * record. 1 on success, 0 otherwise. */
int ovra_fota_ftp_restart_set(uint32_t offset, uint32_t action);

#ifdef __cplusplus
}
#endif
