/*
 * #NIPDCFG, #NIPDCONN, #NIPDSEND, #NIPDRECV and the URC #NIPDSRING (module
 * "atnipd"): one non-IP data context for the AT user, its configuration and
 * a receive queue in RAM. The commands are offered only when NV item 90000
 * allows it (a value of 4 or more, or an item that cannot be read).
 *
 * Owns: the module record (configuration, queue, totals), guarded by one
 * lock shared by the AT task and the data-service thread. Callers: the AT
 * module start-up list (app_init_NIPD).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the module started (its commands registered or not, as the NV item
 * says), 0 when its AT task cannot be made. */
int app_init_NIPD(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
