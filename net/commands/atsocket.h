/*
 * #TCPMAXWIN: the AT face of the TCP tuning in net/socket/tcp_tuning.h.
 *
 * Callers: the AT module start-up list (app_init_atsocket).
 */
#pragma once

#include <stdint.h>

#include "net/socket/tcp_tuning.h"
#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* options bit 0: the window-scale parameter of #TCPMAXWIN is offered. */
int app_init_atsocket(OVRA_ATP_HANDLE handle, uint32_t options);

#ifdef __cplusplus
}
#endif
