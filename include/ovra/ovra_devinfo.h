/*
 * Device-information items of the platform (ids 0..16), each of a fixed size.
 * Implemented in runtime/hw/ over platform/devinfo.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_DEVINFO_ITEM_COUNT 17u

/* A buffer for one item with its size in *size, from ovra_os_malloc (the
 * caller frees it with ovra_os_free); NULL, with nothing stored, for a NULL
 * size pointer, an id of 17 or more or no memory. */
void *ovra_devinfo_buf_alloc(uint32_t item, uint32_t *size);
/* 1 with the item's bytes in buf (size at least the item's); 0 otherwise. */
int32_t ovra_devinfo_get(uint32_t item, void *buf, uint32_t size);

#ifdef __cplusplus
}
#endif
