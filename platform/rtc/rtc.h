/*
 * Host stand-in for the real-time clock "/dev/rtc0".
 *
 * The clock is the host's wall clock plus an offset in milliseconds. Setting
 * the clock only changes the offset, which is kept in one small file (the
 * store) so that a set time survives a reboot of the module. The store is
 * <root>/rtc_offset, beside the flash file system (--root/efs/), so the
 * customer's files never see it: found from the file system's root once
 * efs_set_root has run, or named with rtc_init. Before either, the offset
 * lives in memory only.
 *
 * Time is counted in seconds since 1970-01-01 00:00:00 of whatever zone the
 * caller sets (the clock itself has no zone). It runs in real time, not in
 * kernel time, so --time-scale does not change it. The calendar accepts the
 * years 1970 to 2105 (what 32 bits of seconds can hold).
 *
 * Callers: the runtime's RTC API (ovra_rtc_*). Thread-safe.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtc_calendar {
    uint16_t year;   /* 1970..2105 */
    uint16_t month;  /* 1..12 */
    uint16_t day;    /* 1..31 */
    uint16_t hour;   /* 0..23 */
    uint16_t minute; /* 0..59 */
    uint16_t second; /* 0..59 */
} rtc_calendar;

/* Names the directory that holds the store and loads the stored offset
 * (a missing or damaged store means offset 0). NULL keeps the offset in memory
 * only and resets it. 0 on success, -1 when the path is too long. */
int rtc_init(const char *state_dir);

/* Current time. 0 on success, -1 for a NULL output or a time outside the range. */
int rtc_get_seconds(uint32_t *seconds, uint32_t *milliseconds);
int rtc_get_calendar(rtc_calendar *out);

/* Set the clock (the milliseconds restart at 0). 0 on success; -1 for a NULL
 * or invalid calendar, or when the store cannot be written (the clock is then
 * unchanged). */
int rtc_set_seconds(uint32_t seconds);
int rtc_set_calendar(const rtc_calendar *cal);

/* Calendar <-> seconds helpers (no zone). to_seconds: -1 for an invalid date. */
int64_t rtc_calendar_to_seconds(const rtc_calendar *cal);
void rtc_seconds_to_calendar(uint32_t seconds, rtc_calendar *out);

#ifdef __cplusplus
}
#endif
