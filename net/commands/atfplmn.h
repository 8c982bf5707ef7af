/*
 * #FPLMN (the network AT module "atnet"): reads or clears the SIM's
 * forbidden-PLMN file now, or clears it every 1..60 minutes. The setting and
 * the period survive restarts in "/NET/FPLMN_enable" and "/NET/FPLMN_period";
 * the start-up recreates the clearing timer "FPLMN_Timer".
 *
 * Owns: the two settings files, the timer, the command's task group.
 * Callers: the AT module start-up list (app_init_FPLMN).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the settings and starts the clearing when enabled: 1, or 0 when the
 * settings cannot be read (clearing then stays off). */
int atnet_init(void);
/* atnet_init, then the command on its own task group: 1 when registered. */
int app_init_FPLMN(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
