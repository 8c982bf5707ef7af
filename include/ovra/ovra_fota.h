/*
 * The update agent API: handles with an event callback, the update state
 * record, the package area and its check, the start of an update that the
 * boot-time procedure installs; and the writer of downloads into the package
 * area that the FTP and HTTP update downloads call.
 *
 * Operations take the handle first and return 1 or 0; a failure is stored as
 * the shared context's last result and printed as "#OTAUP: error %d" to the
 * AT instance that a synchronous check installed (dropped otherwise). One
 * download or check runs at a time (busy: error 22).
 *
 * Download writer: a write context starts zero-filled (its offset may be
 * preset to a chunk boundary to resume). Data collects in a chunk buffer
 * (0xFF-filled); a full chunk is written when more data follows, the block
 * that it starts erased first; the last chunk, full or not, by
 * ovra_fota_ftp_write_last_block, which also releases the buffer. Every
 * write into the package area clears "package checked".
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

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

/* Package area geometry: action 0 block size, 1 area size, 2 the write chunk
 * ("sub block"), each into value0; 3 all three (block, area, chunk). 1
 * success, -1 NULL out argument or another action, 0 no geometry. */
int ovra_fota_ftp_partition_info_get(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2);
/* 0; -1 NULL context or data or length 0; -21 no buffer; -22 unlock failed;
 * -23 write failed or the area is full. */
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

/* ---- the update agent ---- */
typedef struct ovra_fota_handle_s *OVRA_FOTA_HANDLE;
/* (handle, event, payload size, payload, user data). Events: 0 HTTP(S)
 * download finished, 1 FTP download finished (8 bytes: u8 result, 3 zero
 * bytes, u32 0), 2 asynchronous check finished (1 byte: 0 passed, 1 failed). */
typedef void (*ovra_fota_cb)(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t size, void *payload,
                             void *user_data);

#define OVRA_FOTA_STATE_RECORD_SIZE 248
#define OVRA_FOTA_STATE_IDLE 0xFFFFu
#define OVRA_FOTA_STATE_VERSIONS 0xFF00u

int ovra_fota_init(OVRA_FOTA_HANDLE *handle, ovra_fota_cb callback, void *user_data);
int ovra_fota_deinit(OVRA_FOTA_HANDLE handle);
int ovra_fota_reset(OVRA_FOTA_HANDLE handle);
/* State 0 (update requested) once a package check passed; the caller reboots. */
int ovra_fota_start(OVRA_FOTA_HANDLE handle);
int ovra_fota_result_get(OVRA_FOTA_HANDLE handle, uint8_t *result);
int ovra_fota_config_set(OVRA_FOTA_HANDLE handle, uint16_t verbose, uint16_t speed);
int ovra_fota_trace_params_get(OVRA_FOTA_HANDLE handle, uint16_t *verbose, uint16_t *speed);
int ovra_fota_state_read(OVRA_FOTA_HANDLE handle, uint16_t *state);
int ovra_fota_state_set(OVRA_FOTA_HANDLE handle, uint16_t state);
int ovra_fota_state_set_param(OVRA_FOTA_HANDLE handle, uint16_t state, uint16_t apps_marker);
int ovra_fota_state_set_retry(OVRA_FOTA_HANDLE handle, uint16_t state, uint32_t attempts);
int ovra_fota_state_idle_set(OVRA_FOTA_HANDLE handle);
int ovra_fota_state_erase(OVRA_FOTA_HANDLE handle);
int ovra_fota_field10_get(OVRA_FOTA_HANDLE handle, uint16_t *value);
int ovra_fota_field10_set(OVRA_FOTA_HANDLE handle, uint16_t value);
int ovra_fota_field24_get(OVRA_FOTA_HANDLE handle, uint16_t *value);
int ovra_fota_field24_set(OVRA_FOTA_HANDLE handle, uint16_t value);
int ovra_fota_suppress_urc_get(OVRA_FOTA_HANDLE handle, uint16_t *value);
int ovra_fota_state_get_backup_offset(uint32_t *offset);
int ovra_fota_backup_offset_set(const uint32_t *offset);
int ovra_fota_state_set_offset_partitions(OVRA_FOTA_HANDLE handle, uint32_t apps, uint32_t tz, uint32_t rpm,
                                          uint32_t tz_devcfg);
int ovra_fota_update_package_info_get(OVRA_FOTA_HANDLE handle, uint32_t *block_size, uint32_t *area_size);
/* Erases the block at offset of the package area and programs it from source
 * (one block). */
int ovra_fota_update_package_write(OVRA_FOTA_HANDLE handle, uint32_t offset, const void *source);
/* Checks the package with answers to that AT instance at the verbose level
 * (1 partition lines, 2 and more digests; errors always). action 0 source,
 * 1 target, other: the header only. */
int ovra_fota_update_package_check_setup(OVRA_FOTA_HANDLE handle, OVRA_ATP_HANDLE atp, uint16_t instance,
                                         uint8_t action, uint16_t verbose);
int ovra_fota_update_package_check(OVRA_FOTA_HANDLE handle, uint8_t action);
/* 1 started, 0 refused, -1 invalid arguments. The result comes as event 2. */
int ovra_fota_update_package_check_async(OVRA_FOTA_HANDLE handle, uint8_t action, void *user_data);
/* Starts a download of a registered type (0 HTTP(S), 2 FTP). */
int ovra_fota_get_delta(OVRA_FOTA_HANDLE handle, uint32_t type, void *request);
int ovra_fota_download_path_set(OVRA_FOTA_HANDLE handle, const char *path);
int ovra_fota_printfInit(uint16_t speed, uint16_t verbose);
/* 1 when the stored state is at or below 0xF000 (an update pending or running). */
int ovra_fota_is_updating(void);
/* 1 when the record reads and its state is idle (0xFFFF); 0 otherwise, also
 * when it cannot be read. */
int ovra_fota_state_is_idle(void);
/* Fills every block of the update area of that partition index with 0xFF:
 * 1 erased, 0 failed (18 unknown handle, 22 busy). */
int ovra_fota_area_erase(OVRA_FOTA_HANDLE handle, uint8_t index);
/* The record at offset 0 of "t_fota_stat": 1 read (the defaults when it is not
 * valid), 0 unreadable. */
int ovra_fota_state_get(uint8_t record[OVRA_FOTA_STATE_RECORD_SIZE]);
/* The boot-time partition copy's phase (record offset 0x12) and the entry the
 * install agents resume from (offset 0x0C): 1 or 0 (NULL, unreadable,
 * unwritable). */
int ovra_fota_state_get_copy_phase(uint16_t *phase);
int ovra_fota_state_set_copy_phase(uint16_t phase);
int ovra_fota_state_get_resume_index(uint16_t *index);
int ovra_fota_state_set_resume_index(uint16_t index);
/* The early check at power-up: a pending update turns the boot URC on; a lost
 * first copy is restored from the second. Always 0. */
int ovra_fota_state_boot_check(void);

/* A download kind's starter: runs the download for the agent's record and
 * calls ovra_fota_download_done when it ends. 1 started. */
typedef int (*ovra_fota_download_starter)(OVRA_FOTA_HANDLE handle, void *request);
int ovra_fota_download_register(uint32_t type, ovra_fota_download_starter starter);
/* Ends a download: clears busy, then calls the handle's callback with the
 * event (0 HTTP, 1 FTP) and the result. */
void ovra_fota_download_done(OVRA_FOTA_HANDLE handle, uint32_t event, uint8_t result);

#ifdef __cplusplus
}
#endif
