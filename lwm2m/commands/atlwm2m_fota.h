#pragma once

// The #LWM2M update commands (#LWM2MFOTACFG, #LWM2MFOTAACK, #LWM2MFOTASTATE,
// #FOTAURC) and the #LWM2M URCs: the sink the LwM2M core's event callback
// sends its ring, end and information texts to, and the monitor and
// notify-acknowledgement URCs.
//
// The commands run on the #LWM2M module's synchronous exchange; the module's
// indication hook is this file's (monitor and notify-acknowledgement URCs).
// Owns: the marker "config/extUrcEn" (written). Callers: system/ (module
// rows, the core's URC hook), tests.

#include <stdint.h>

#include "ovra/ovra_atp.h"

int app_init_LWM2MFOTA(OVRA_ATP_HANDLE handle);

// kind 1 "#LWM2MRING: \"text\"", 2 "#LWM2MEND: text", 4 "#LWM2MINFO:
// \"GEN\",text" to every AT instance: 1 broadcast, 0 refused, -1 a NULL or
// over 63-character text or another kind.
int atlwm2m_send_broadcast_ind(int kind, const char *text);
// "#LWM2MMON: UPD,\"/o/i/r/ri\"".
int atlwm2m_send_monitor_urc(uint16_t object, uint16_t instance, uint16_t resource,
                             uint16_t resource_instance);
// "#LWM2MNFYACK: agent,ssid,\"/o/i[/r]\",\"ACK\"|\"NACK\"" (resource 65535
// leaves the resource out).
int atlwm2m_send_nfyack_urc(uint16_t agent, uint16_t short_server_id, uint16_t object, uint16_t instance,
                            uint16_t resource, bool acknowledged);
