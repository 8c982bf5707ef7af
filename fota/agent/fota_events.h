/*
 * Update event reports: the "#OTAEV: " events broadcast to every AT instance,
 * the extended-event switch (the regular file "config/extUrcEn") and the
 * boot URC flag. Callers: the agent, the package check, the downloads.
 */
#pragma once

#include <stdint.h>

// 1 sent, 0 not sent (not forced and the switch off, or no AT parser).
int fota_urc_event_send(uint32_t event, const uint32_t *code, uint8_t force);
// 1 with *on 1 or 0; -1 for a NULL pointer.
int fota_ext_urc_enabled(uint8_t *on);
void fota_boot_urc_enable(void);
int fota_boot_urc_enabled(void);
