/*
 * #FWAUTOSIM: reads and sets the modem's automatic SIM selection through the
 * automatic SIM selection API (the modem keeps the setting).
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when "#FWAUTOSIM" is registered, 0 otherwise. */
int app_init_FWAUTOSIM(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
