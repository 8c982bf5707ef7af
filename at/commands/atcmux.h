/*
 * +CMUX: starts the GSM 07.10 multiplexer (cmux.h) on the port of the AT
 * instance that gives the command. Registers "+CMUX" in the shared AT module
 * task group and the profile parameter "cmuxena".
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when "+CMUX" is registered, 0 otherwise. */
int atcmux_init(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
