/*
 * #BCCHLOCK (module atbcchlock) and the line formatters of the #MBNMCFG
 * commands. The module owns one network handle and the last lock it read or
 * set; its handler runs on the shared "AtpTask%d". Callers: the AT module
 * start-up list (app_init_atbcchlock), the #MBNMCFG handlers (atmbn_*).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_pdc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the command group, starts the module (its network handle) and
 * registers #BCCHLOCK whatever the start gave; 1 when every step succeeded. */
int app_init_atbcchlock(OVRA_ATP_HANDLE handle);

/* One "#MBNMCFGLIST: ..." line of entry number index into buffer (always
 * terminated, cut to size). */
void atmbn_build_cfg_list(const OVRA_PDC_MBN_ENTRY *entry, int index, size_t size, char *buffer);
/* One "#MBNMCFG: index,active,pending,name" line; the buffer must hold the
 * name plus 40 characters. Nothing is written for a NULL entry or buffer. */
void atmbn_format_entry(int index, const OVRA_PDC_MBN_ENTRY *entry, char *buffer);

#ifdef __cplusplus
}
#endif
