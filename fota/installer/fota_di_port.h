#pragma once
// The firmware's port of the delta installer (the engine's upi_port table):
// traces through the boot print, block services on the entry's target
// partition and on the backup area of partition 4, the delta read from the
// package area (partition 3), no file support (every file call fails with
// 0x80000000 and a handle of -1), and the "FOTA_POOL" memory region that holds
// the engine's RAM for one installation. Used by the delta install agent
// during the boot-time update; one installation at a time.

#include <cstdarg>
#include <cstdint>

#include "fota/installer/upi_port.h"

struct kernel_mem_region;

// The boot print the traces go to: level 1 installer traces, 2 block lines.
// NULL restores the default, the diagnostic trace.
using fota_di_print_fn = void (*)(int level, const char *text);
void fota_di_set_print(fota_di_print_fn print);

// Entry fields the port reads (offsets in the 256-byte package entry).
constexpr uint32_t FOTA_DI_ENTRY_PARTITION = 16;
constexpr uint32_t FOTA_DI_ENTRY_DATA_LENGTH = 218;
constexpr uint32_t FOTA_DI_ENTRY_DATA_OFFSET = 222;
constexpr uint32_t FOTA_DI_PARAM_BLOCK = 12;      // RAM size, block size, backup count before the delta
constexpr uint32_t FOTA_DI_MAX_POOL = 0x4000000;  // the region service's limit

const upi_port *fota_di_port();

// Places n backup blocks at the end of partition 4 (at its start for agent
// types 8, 10 and 13). package_end is the first scrub byte after the package;
// backups that would reach into it fail. 0, -1 geometry unreadable, -3 overlap.
int fota_di_backup_place(uint16_t agent_type, uint32_t n, uint64_t package_end);
uint32_t fota_di_backup_base();

// The engine's RAM: 0; -1 size 0, -2 NULL handle, -3 not created, -4 not
// mapped, -5 no address (or above the limit).
int fota_di_pool_alloc(kernel_mem_region **handle, uint32_t size, void **address);
void fota_di_pool_free(kernel_mem_region *handle);
