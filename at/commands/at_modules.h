/*
 * Start-up of the firmware's AT modules: at_basic_modules_init runs every
 * module's registration once, in a fixed order (create the command group,
 * register the profile parameters, apply their stored values, register the
 * commands). Called by the start-up task with the parser's main handle after
 * the AT parser instances are configured and before the parser starts.
 *
 * The modules of this folder: atbase (E, S2, S12), atamp (&K, &C, &D), atplus
 * (+IFC, +IPR), athash (#BSRCFG, #SKIPESC, #DTR, #E2ESC, #ATDELAY), attrace
 * (#TRACE), atclac (+CLAC). Their handlers run on the shared "AtpTask%d".
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the list ran (module failures are only logged), -1 for a NULL
 * handle. Runs the list once; later calls return 1 at once. */
int at_basic_modules_init(OVRA_ATP_HANDLE handle);
/* The same with the parser's main handle, for the start-up step table. */
int at_basic_modules_startup(void);

/* Each 1 when every step succeeded, else 0. */
int app_init_atbase(OVRA_ATP_HANDLE handle);
int app_init_atamp(OVRA_ATP_HANDLE handle);
int app_init_atplus(OVRA_ATP_HANDLE handle);
/* part 0 also registers #BSRCFG; above 1 counts as 1. */
int app_init_athash(OVRA_ATP_HANDLE handle, uint8_t part);
int app_init_TRACE(OVRA_ATP_HANDLE handle);
int atclac_init(OVRA_ATP_HANDLE handle);

/* The +CLAC list file. */
#define ATCLAC_FILE "./clac.txt"
/* Rewrites the list file from the registry when the registry changed since
 * the last write or the file is missing; 1 when the file is current. */
int atclac_update_file(void);

#ifdef __cplusplus
}
#endif
