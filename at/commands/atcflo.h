/*
 * #CFLO: flow control of the instance's port (0 off, 1 RTS/CTS), kept in the
 * profile parameter "hCFLOset". At start the stored value is applied to AT
 * instances 0..2; "#CFLO" is registered only when that succeeded.
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when "#CFLO" is registered, 0 otherwise. */
int app_init_atcflo(OVRA_ATP_HANDLE handle);
/* Applies the stored "hCFLOset" to instances 0..2: 1, or 0 at the first failure. */
int atcflo_init(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
