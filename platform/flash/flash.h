/*
 * Raw flash partitions of the host build: one file per partition under
 * --root/partitions/ ("<name>.bin"), erased bytes 0xFF. A partition has pages
 * (the transfer unit) and blocks (the erase unit); a write programs pages of
 * an erased block: it ANDs the new bytes into the old ones, as NOR flash does.
 * A file shorter than its partition reads as erased past its end.
 *
 * Geometry: built-in defaults per name (4 KB pages, 128 KB blocks), replaced
 * per name by the lines of "partitions/layout" ("name page_kb block_kb
 * blocks", '#' starts a comment); a bad line is logged and ignored. Names are
 * lower case; "0:T_FOTA_STAT" opens "t_fota_stat". A name that neither the
 * defaults, the layout nor a test defines does not open.
 *
 * Power cuts: with FW_FLASH_CUT=n in the environment, the process kills
 * itself (SIGKILL) halfway through its n-th write-pages or erase call; the
 * variable is dropped when read, so a re-executed program runs whole.
 *
 * Owns the partition files and their geometry. Callers: the update agent's
 * partition layer, the AT partition-write commands, the tests.
 *
 * Results: 0 success, -1 bad argument, bad range or I/O failure, -2 injected
 * fault, -3 (strict mode) a write that needs an erased bit.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The directory that holds the partition files (created when missing); reads
 * its "layout" file. */
int flash_set_root(const char *dir);

typedef struct flash_partition flash_partition;

/* What "get info" fills: the platform's 56-byte record, three fields used. */
typedef struct {
    uint32_t page_kb;     /* transfer unit in KB */
    uint32_t block_kb;    /* erase unit in KB */
    uint32_t block_count; /* blocks in the partition */
    uint32_t reserved[11];
} flash_geometry;

int flash_open(const char *name, flash_partition **out);
int flash_get_info(flash_partition *p, flash_geometry *geometry);
int flash_read_pages(flash_partition *p, uint32_t first_page, uint32_t count, void *buffer);
int flash_write_pages(flash_partition *p, uint32_t first_page, uint32_t count, const void *buffer);
int flash_erase_blocks(flash_partition *p, uint32_t first_block, uint32_t count);
int flash_close(flash_partition *p);

/* ---- controls for tests ---- */
/* Defines the geometry of a partition (0 fields allowed: a bad geometry) and
 * erases it. Kept until flash_ctl_reset. */
int flash_ctl_set_geometry(const char *name, uint32_t page_kb, uint32_t block_kb, uint32_t block_count);
/* Strict mode: a write that would have to turn a 0 bit into 1 fails (-3). */
void flash_ctl_strict(int on);

typedef enum {
    FLASH_OP_ANY = 0,
    FLASH_OP_OPEN,
    FLASH_OP_INFO,
    FLASH_OP_READ,
    FLASH_OP_WRITE,
    FLASH_OP_ERASE,
    FLASH_OP_CLOSE,
} flash_op;
/* The call of `op` after `calls_before` more successful ones fails with -2
 * (-1 disarms). One fault is armed at a time. */
void flash_ctl_fail_after(flash_op op, int calls_before);
/* The same for write-pages calls. */
void flash_ctl_fail_write_after(int writes_before);
/* Drops the tests' geometries, faults and strict mode. */
void flash_ctl_reset(void);

#ifdef __cplusplus
}
#endif
