/*
 * The boot-time update's print: a line below the boot verbose level goes to
 * every AT instance as "[OTA] " + text while the AT parser runs; the level
 * FOTA_BOOT_LOG goes to the serial programming log port (UART2) when the boot
 * verbose level is also FOTA_BOOT_LOG. Every line is also traced (TC_FOTA), so
 * the walk can be read in the diagnostic log. Callers: fota/boot.
 */
#pragma once

#include <stdint.h>

#define FOTA_BOOT_LOG 0x5A51u

// 1 printed (or sent to the log port), 0 not printed.
int fota_boot_urc_printf(uint16_t level, uint32_t unused, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
