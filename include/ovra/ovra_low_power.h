/*
 * Low-power API: handles of the tasks and modules that take part in the
 * module's power saving, the functionality level of the modem, and the query
 * of the functionality lines of the UART devices (ovra_cfun_get).
 *
 * Callers: the AT parser's start-up, the multiplexer's power-saving control
 * (HWPWSSet), the PDP statistics task, the PSM ring indication. Implemented in
 * runtime/hw/. The host has no sleep: the suspension point returns at once.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_low_power_s *OVRA_LOW_POWER_HANDLE;

/* 1 with a new handle in *handle; 0 for a NULL pointer or no memory. */
int32_t ovra_low_power_init(OVRA_LOW_POWER_HANDLE *handle);
/* 1 when the handle was known and is freed; 0 otherwise. */
int32_t ovra_low_power_deinit(OVRA_LOW_POWER_HANDLE handle);
/* Sets the modem's functionality level (0..5, as +CFUN). 1 done; 0 for an
 * unknown handle, a level above 5 or a refusal by the modem. */
int32_t ovra_low_power_set_cfun(OVRA_LOW_POWER_HANDLE handle, uint8_t level);
/* The calling task's suspension point: 1 when passed; *time_lapse_ms (may be
 * NULL) receives the time spent suspended. 0 for an unknown handle. */
int32_t ovra_low_power_task_suspend(OVRA_LOW_POWER_HANDLE handle, uint32_t *time_lapse_ms);
/* Functionality line of the UART devices for selector 0 or 5: 1 with *out set
 * (0 when the last line read is high, 1 otherwise); 0 for a NULL handle (any
 * caller's handle: it is only checked for NULL) or
 * out pointer, another selector, a device list of 0 or more than 3 entries,
 * no line read, or a failed last read. */
int32_t ovra_cfun_get(void *handle, uint32_t selector, uint8_t *out);

#ifdef __cplusplus
}
#endif
