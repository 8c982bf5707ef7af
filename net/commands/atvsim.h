/*
 * The virtual-SIM AT commands: #VSIMSTAT, #VSIMVER, #VSIMDORMANT (hidden) on
 * the shared module tasks, and #VSIMSETPROF, which the firmware intercepts
 * and paces between two passes of the start-up task's main loop before it
 * leaves the command to the modem.
 *
 * Callers: the AT module start-up list (atvsim_init and
 * atvsim_register_setprof), the main loop (reattach_cmd_vsimsetprof).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

int atvsim_init(OVRA_ATP_HANDLE handle, void *user_data, uint16_t type_flags);
int atvsim_register_setprof(OVRA_ATP_HANDLE handle, void *user_data, uint16_t type_flags);
/* end 0 starts the interception, end 1 ends it. */
int reattach_cmd_vsimsetprof(OVRA_ATP_HANDLE handle, uint8_t end);

#ifdef __cplusplus
}
#endif
