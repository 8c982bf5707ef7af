/*
 * Start-up of the firmware's AT modules: at_modules_run runs every module's
 * registration once, in the order of the list it is given (create the command
 * group, register the profile parameters, apply their stored values, register
 * the commands). The list lives in the composition root (system/), whose
 * start-up step calls it with the parser's main handle after the AT parser
 * instances are configured and before the parser starts.
 *
 * The modules of this folder: atbase (E, S2, S12), atamp (&K, &C, &D), atplus
 * (+IFC, +IPR), athash (#BSRCFG, #SKIPESC, #DTR, #E2ESC, #ATDELAY), attrace
 * (#TRACE), atclac (+CLAC). Their handlers run on the shared "AtpTask%d".
 */
#pragma once

#include <stdint.h>

#include <span>

#include "ovra/ovra_atp.h"

/* One entry of the module list: the registration of an AT command family. */
struct at_module_row {
    const char *name;
    int (*init)(OVRA_ATP_HANDLE handle); /* nullptr: absent from this build */
};

/* 1 when the list ran (module failures are only logged), -1 for a NULL
 * handle. Runs a list once; later calls return 1 at once. */
int at_modules_run(std::span<const at_module_row> modules, OVRA_ATP_HANDLE handle);

extern "C" {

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
}
