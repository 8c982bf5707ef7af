/*
 * #SYSHALT: halts the module. The command answers OK at once; 800 ms later
 * the halt timer opens the main UART "/dev/tty0" and asks the power API to
 * halt (ovra_start_syshalt). The power API raises event 0 on this module's
 * power handle first, and the module drops the main UART's flow control and
 * its CTS, DSR, RI and DCD lines. A second #SYSHALT while one is pending
 * answers OK and changes nothing.
 *
 * Caller: the AT module start-up list (once, with the parser's AT handle).
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATSYSHALT_DELAY_MS 800u

/* 1 when "#SYSHALT" is registered, 0 otherwise. */
int app_init_atsyshalt(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
