#pragma once

// The agent's OS helpers: millisecond clocks (the kernel's monotonic clock
// for intervals, the RTC for time of day), the shared "/dev/rtc0" descriptor
// with its reference count, event groups, and the power-saving service
// turned into blocking calls of the calling task. Every wait for a service
// answer is bounded: a lost answer gives -1 instead of stopping the agent.
//
// Results: 0 success, -1 a failed service call or wait, -2 a NULL argument.
//
// Owner: lwm2m/agent/os (the RTC descriptor). Callers: the agent task, the
// state machine, the connection helpers, tests.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rtc.h"

#define LWM2M_SIGNAL_MASK_SYS 0x4u
#define LWM2M_SIGNAL_MASK_PSM 0x10u

// Kernel time (monotonic, scaled by --time-scale): for intervals.
int zavel_lwm2m_utils_os_get_time_ms(uint64_t *out);
// Time of day from the RTC: seconds * 1000 + milliseconds.
int zavel_lwm2m_utils_os_get_timestamp_ms(uint64_t *out);
// RTC request 7 (flag non-zero) or 4: seconds and milliseconds (may be NULL).
int zavel_lwm2m_utils_os_get_rtc_time(uint64_t *seconds, uint64_t *milliseconds, int flag);
int zavel_lwm2m_utils_os_get_time_record(ovra_rtc_time *out);
// Kernel time since start (a value of zavel_lwm2m_utils_os_get_time_ms).
int zavel_lwm2m_utils_os_get_elapsed_ms(uint64_t start, uint64_t *out);
uint64_t zavel_lwm2m_utils_os_ms_to_seconds(uint64_t milliseconds);

// Reference-counted "/dev/rtc0": 0, or -1 (also an unregister below zero).
int zavel_lwm2m_utils_os_rtc_register(void);
int zavel_lwm2m_utils_os_rtc_unregister(void);
// The shared descriptor, -1 while closed.
int zavel_lwm2m_utils_os_rtc_descriptor(void);

int zavel_lwm2m_utils_os_ev_init(ovra_os_ev *out);
int zavel_lwm2m_utils_os_ev_deinit(ovra_os_ev event);
// Waits without limit for any bit of mask: 0 and the bits, -1, -2.
int zavel_lwm2m_utils_os_wait_event(ovra_os_ev event, uint32_t mask, uint32_t *bits);
// The same within ms of kernel time: -1 when nothing came.
int zavel_lwm2m_utils_os_wait_event_for(ovra_os_ev event, uint32_t mask, uint32_t *bits, uint32_t ms);

// The bound of a wait for a service answer, in kernel milliseconds.
#define LWM2M_SERVICE_WAIT_MS 10000u

// Power saving of the calling task (handles in its context slots 15 and 16).
int zavel_lwm2m_utils_psm_init(void);
int zavel_lwm2m_utils_psm_deinit(void);
int zavel_lwm2m_utils_psm_get_active_timer(uint32_t *out);
int zavel_lwm2m_utils_psm_get_periodic_timer(uint32_t *out);
int zavel_lwm2m_utils_psm_get_psm_enabled(uint32_t *out);
int zavel_lwm2m_utils_psm_set_active_timer(uint32_t value);
int zavel_lwm2m_utils_psm_set_periodic_timer(uint32_t value);
int zavel_lwm2m_utils_psm_set_psm_enabled(uint32_t value);

// The module's power-on reason: flag 0 the RTC alarm (bit 2), flag 1 a
// software restart (bit 6), flag 2 the power key (bit 0), flag 3 any other
// hardware cause (bits 1, 3, 4, 5). 1, or -1 for NULL.
int zavel_lwm2m_utils_decode_pon_reason(uint8_t flags[4]);
// 0 and 1 in *flag when the RTC alarm powered the module on (a wake-up from
// PSM), else 0; -2 for NULL.
int zavel_lwm2m_utils_get_pon_reason_rtc(uint8_t *flag);

// Two upper-case hex digits per byte, no terminator.
void zavel_lwm2m_utils_bytes_to_hex(char *text, const uint8_t *bytes, size_t count);
