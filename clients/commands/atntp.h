/*
 * #NTP and #NTPCFG: the AT user's NTP time. #NTPCFG keeps the context and
 * the authentication in "/settings/sntp/ntp.cfg"; #NTP asks a server through
 * the NTP client API, prints the local time and may set the real-time clock.
 *
 * Owns: the module "NTP_AT" (its easy-AT task); the context record and the
 * settings file are clients/ntp/ntp_at_common. Callers: the AT module list (app_init_NTP_AT).
 */
#pragma once

#include <stdint.h>

#include "clients/ntp/ntp_at_common.h"
#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the commands, writes the defaults and loads the settings; 1 done. */
int app_init_NTP_AT(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
