#pragma once

// GNSS stored settings: configuration items in NV items and "/GNSS/TBFcfg",
// the cell-positioning enable, XTRA enable, power-optimisation mode, the XTRA
// duration and URC flag in the location stack's files, XTRA injection and
// engine reset. Writes go to storage; reads come from the cache in the shared
// record, which the loads below fill once at start-up (the GNSS AT module
// calls them). Every operation holds the module mutex.

#include <stdint.h>

#include "ovra/ovra_gnss.h"

extern "C" {

// Storage read of configuration item 0..3 in the interface's coding.
int _ovra_gnss_conf_load(OVRA_GNSS_HANDLE handle, uint8_t item, void *value);
// Cache write of an item (item 2 as its mask).
int _ovra_gnss_conf_cache_set(OVRA_GNSS_HANDLE handle, uint8_t item, const void *value);
// XTRA enable, duration and URC flag from storage into the cache.
int _ovra_gnss_load_assistance(OVRA_GNSS_HANDLE handle);
// Items 0..3 and the power-optimisation mode into the cache, then the
// assistance fields: the whole start-up load. 1 when everything was read.
int _ovra_gnss_load_settings(OVRA_GNSS_HANDLE handle);
int _ovra_gnss_read_xtra_duration(OVRA_GNSS_HANDLE handle, uint32_t *hours);
int _ovra_gnss_read_xtra_urc(OVRA_GNSS_HANDLE handle, uint8_t *flag);

// Start-up step: "/GNSS/TBFcfg" ("1") and the location stack's files when
// missing. 1 when they exist afterwards.
int ovra_gnss_files_init(void);
}
