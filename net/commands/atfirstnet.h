/*
 * #FIRSTNET (module "atfirstnet"): switches the modem's FirstNet mode on ATT
 * modules; elsewhere the command is hidden and answers +CME ERROR: 100.
 *
 * Owns: the customization read at start-up and the module's FirstNet support
 * handle. Callers: the AT module start-up list (app_init_FIRSTNET).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

int app_init_FIRSTNET(OVRA_ATP_HANDLE handle);
/* Opens the module's support handle: 1, or 0 when it is open already or the
 * service refused. */
int firstnet_sim_support_init(uint32_t value);

#ifdef __cplusplus
}
#endif
