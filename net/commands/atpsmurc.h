/*
 * #PSMURC: per AT instance, whether the power-saving timer report
 * "#PSMURC: <active>,<periodic>" (or "#PSMURC: - , -" when the modem gave
 * them not both) is sent when the modem reports power saving. Kept in the
 * profile parameter "hPSMURCset"; the report comes from a PSM handle of this
 * module, opened at start ("#PSMURC" is registered only when it opened).
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when "#PSMURC" is registered, 0 otherwise. */
int app_init_atpsmurc(OVRA_ATP_HANDLE handle);
/* Opens the module's PSM handle: 1, or 0. */
int atpsmurc_init(void);

#ifdef __cplusplus
}
#endif
