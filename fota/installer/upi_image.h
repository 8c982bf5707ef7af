#pragma once
// In-place update of one flash image from an image delta record: geometry
// checks, the scout and update passes over the record's sections, the section
// map (fragments, control runs, sector order, sector signatures, decoding
// snapshots), the backup plan, the apply walk, flash access with the "DILT"
// marker in the backup buffers, and the resume state found from sector
// signatures after a power cut. Part of the pure engine: port table only.

#include <cstdint>

#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_plan.h"

constexpr uint32_t UPI_ERR_NULL_FUNC = 0x8000002Bu;
constexpr uint32_t UPI_ERR_BACKUP_ALIGN = 0x8000002Cu;
constexpr uint32_t UPI_ERR_START_ALIGN = 0x8000002Du;
constexpr uint32_t UPI_ERR_BAD_OPERATION = 0x8000012Du;
constexpr uint32_t UPI_ERR_COMPRESSION = 0x8000012Eu;
constexpr uint32_t UPI_ERR_NUM_BUFFERS = 0x80000130u;
constexpr uint32_t UPI_ERR_SECTOR_SIZE = 0x80000131u;
constexpr uint32_t UPI_ERR_IFS_COMPRESSED = 0x80000133u;
constexpr uint32_t UPI_ERR_NO_CACHE = 0x80000137u;
constexpr uint32_t UPI_ERR_FRAGMENTS = 0x8000013Au;
constexpr uint32_t UPI_ERR_NO_DILT = 0x80000140u;
constexpr uint32_t UPI_ERR_BACKUP_SPACE = 0x80010015u;

// flags bits of an image record
constexpr uint32_t F_DILT = 0x80;
constexpr uint32_t F_SECTIONS = 0x40;
// Instant fail-safe: no literal runs inside fragments, so a written sector
// gives back its source bytes, and a sector lost mid-write is rebuilt from
// the parity kept in the backup buffers.
constexpr uint32_t F_NO_LITERAL_RUNS = 0x20000000u;
constexpr uint32_t DILT_MAGIC = 0x544C4944u;  // "DILT"

// Bytes of the image header: the record header and four words (old size, new
// size, old signature, new signature); every section header has the same form.
constexpr uint32_t UPI_IMAGE_HEADER_SIZE = 116;

// Applies the image record at the engine's delta position to the image at
// rom_start_address. operation: 0 update, 1 verify source, 2 dry run, 3 update
// without resume detection, 6 and 101 verify (6: the target image). reuse 0
// sets up the context and an arena over ram itself.
uint32_t upi_image_update(void *user, uint32_t rom_start_address, uint8_t *ram, uint32_t ram_size,
                          const uint32_t *backup_table, uint32_t backup_count, uint32_t operation,
                          uint32_t reuse);

// Operation 5 runs as an update that keeps a snapshot of every section once
// it is done: the engine context, the state the section started from (0
// afresh, else where a cut had left it) and, for a compressed section, its
// type and chunk counts. The table lives in the run's arena
// (the caller's RAM) from the run's start; a run of another operation
// leaves none.
struct upi_section_snap {
    uint32_t section;
    uint32_t state;
    uint32_t compression;
    uint32_t old_chunks, new_chunks;
    vcmG_t context;
};
const upi_section_snap *upi_section_snapshots(uint32_t *count);

// The record driver's image applier: runs upi_image_update on the entry's
// partition with the device data's backups, inside the driver's arena.
uint32_t upi_image_run(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *header,
                       uint32_t operation);

// CRC-32 of the image bytes [address, address + length) held in buf, leaving
// out the excluded ranges (by their old or new offsets), chained onto previous.
uint32_t upi_crc_excluding(const upi_exclude *ex, uint32_t count, const uint8_t *buf, uint32_t address,
                           uint32_t length, bool new_layout, uint32_t previous);
