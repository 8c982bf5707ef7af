/*
 * #SETHEXSTR: the hex-string mode of the instance (0 or 2), kept in the
 * profile parameter "hHEXset" and handed to the parser configuration. At start
 * the stored value of every instance 0..4 is applied.
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every step succeeded (any failure stops the sequence), else 0. */
int app_init_sethexstr(OVRA_ATP_HANDLE handle);
/* Applies the stored "hHEXset" of instances 0..4; the result of the last one. */
int atsethexstr_init(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
