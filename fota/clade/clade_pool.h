#pragma once
// The block codec's memory on the module: "FOTA_POOL" regions of the
// simulated DDR bank at 0x80000000 + an offset, the byte pool "MyPoolClade"
// over one of them, and the codec's allocation hooks over that pool (one
// block may come from the system heap when the pool is short). One codec run
// at a time. Owner: fota/clade. Callers: the block-codec agents, the tests.

#include <cstddef>
#include <cstdint>

#include "fota/clade/clade_codec.h"

struct kernel_mem_region;

// The areas' cap: area 2 is cut to it less the image area size.
constexpr uint32_t CLADE_AREA_CAP = 0x1240000;

// Creates and maps a "FOTA_POOL" region of size bytes at 0x80000000 + phys:
// 0; -1 NULL address, -2 size 0, -3 NULL handle or region refused (past the
// simulated bank), -4 not created, -5 not mapped.
int clade_area_alloc(kernel_mem_region **handle, uint32_t reserved, uint32_t phys, uint32_t size,
                     void **address);
void clade_area_free(kernel_mem_region *handle);
// Area 2's size for an image area and a second area from an entry header.
uint32_t clade_second_area_size(uint32_t image_area, uint32_t second_area);

// "MyPoolClade" over [address, address + size): 0; -1 attributes refused
// (the attribute record is released), -2 pool not created.
int clade_pool_init(void *address, uint32_t size);
void clade_pool_deinit();
// The codec's memory hooks over the pool.
void *fota_codec_pool_alloc(size_t size);
void fota_codec_pool_free(void *block);
const clade_alloc &clade_pool_alloc();
