/*
 * Real-time clock API over the device "/dev/rtc0".
 *
 * ovra_rtc_open gives a small descriptor; ovra_rtc_ioctl reads and sets the
 * clock through it. Setting the time or the zone also stores the time zone
 * (NV item 0xB1B) and the daylight-saving value (NV item 0xC3BC) through the
 * NV service and waits for its confirmation; the NV service plugs itself in
 * with ovra_rtc_set_nv_ops. Until it has, those writes fail: the clock is set
 * but the call reports 0 (ioctl -1).
 *
 * The zone and daylight-saving value that a read (request 0) reports are the
 * ones last confirmed through this API since start-up (0 before).
 *
 * Callers: #NTP / SNTP, sockets (connect time-outs), the LwM2M agent and its
 * objects, customer applications. Implemented in runtime/rtc/.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_RTC_DEVICE "/dev/rtc0"

/* ioctl requests */
#define OVRA_RTC_IOCTL_GET_TIME 0     /* argument: ovra_rtc_time out */
#define OVRA_RTC_IOCTL_SET_TIME 1     /* argument: ovra_rtc_time in (ovra_rtc_set_time) */
#define OVRA_RTC_IOCTL_GET_SECONDS 4  /* argument: ovra_rtc_seconds out */
#define OVRA_RTC_IOCTL_GET_SECONDS7 7 /* same as 4 */
#define OVRA_RTC_IOCTL_GET_SECONDS8 8 /* same as 4 */
#define OVRA_RTC_IOCTL_SET_TIMEZONE 9 /* argument: ovra_rtc_time in (ovra_rtc_set_timezone) */

/* The time record, 12 bytes: second, minute, hour, day, month at bytes 0..4,
 * year at 6, time zone in quarter hours at 8, daylight-saving value at 10. */
typedef struct __attribute__((packed)) ovra_rtc_time {
    uint8_t second; /* 0..59 */
    uint8_t minute; /* 0..59 */
    uint8_t hour;   /* 0..23 */
    uint8_t day;    /* 1..31 */
    uint8_t month;  /* 1..12 */
    uint8_t reserved5;
    uint16_t year;    /* 1970..2105 */
    int16_t timezone; /* quarter hours */
    uint8_t dst;      /* 0, 1 or 2 are stored; other values are not */
    uint8_t reserved11;
} ovra_rtc_time;

/* Request 4: the clock in seconds since 1970-01-01 and the milliseconds. */
typedef struct ovra_rtc_seconds {
    uint32_t seconds;
    uint32_t milliseconds;
} ovra_rtc_seconds;

typedef struct ovra_rtc_handle_s ovra_rtc_handle;

/* A descriptor (1 or more), -1 for another device than "/dev/rtc0" or no resources. */
int ovra_rtc_open(const char *device, int flags);
/* 0 when closed, -1 for an unknown descriptor. */
int ovra_rtc_close(int descriptor);
/* 0 on success, -1 for an unknown descriptor or request, a NULL argument or a failure. */
int ovra_rtc_ioctl(int descriptor, int request, void *argument);

/* The handle record behind a descriptor, or NULL. */
ovra_rtc_handle *ovra_rtc_handle_get(int descriptor);
/* 1 set and stored, 0 failure (see the module comment). */
int ovra_rtc_set_time(ovra_rtc_handle *handle, const ovra_rtc_time *time);
/* 1 done, -1 NULL record, 0 failure. Moves the clock by the record's zone. */
int ovra_rtc_set_timezone(ovra_rtc_handle *handle, const ovra_rtc_time *time);
/* Releases the handle's NV handle and event group and frees it; NULL is ignored. */
void ovra_rtc_handle_free(ovra_rtc_handle *handle);

/* 1 for a valid calendar time (fields of the record), 0 otherwise. */
int ovra_rtc_time_check(const ovra_rtc_time *time);
/* 1 for a Gregorian leap year, else 0. */
int ovra_is_leap_year(uint32_t year);

/* NV service hooks used for the zone and daylight-saving items. */
typedef void (*ovra_rtc_nv_cb)(void *nv, uint32_t event, uint16_t size, void *data, void *user_data);
typedef struct ovra_rtc_nv_ops {
    /* 1 with a new NV handle; the callback gets the write completions:
     * event 1, size 8, data {uint32 item id, uint32 result 1 success / 0 failure}. */
    int (*init)(void **nv, ovra_rtc_nv_cb callback, void *user_data);
    int (*deinit)(void *nv);
    /* The item's size in bytes, 0 when not allowed. */
    uint32_t (*item_lookup)(void *nv, uint32_t item);
    /* 1 when the write was sent. */
    int (*write_req)(void *nv, uint32_t item, uint32_t size, const void *data);
} ovra_rtc_nv_ops;
/* The record must stay valid; NULL removes the hooks. Handles opened before keep no NV handle. */
void ovra_rtc_set_nv_ops(const ovra_rtc_nv_ops *ops);

#ifdef __cplusplus
}
#endif
