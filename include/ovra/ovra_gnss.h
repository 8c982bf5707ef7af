/*
 * GNSS family: handles with a callback that get positions (service 0, the
 * modem's location service), NMEA text (service 1, the location client's
 * tracking), single-shot cell fixes ("GTP") and assistance-data events;
 * stored settings, XTRA assistance and engine reset.
 *
 * Results: 1 success, 0 failure, -1 bad argument unless a function says
 * otherwise. Callbacks run on the platform's threads (positions on the QMI
 * callback thread, NMEA, engine status and single shots on the location
 * thread); records passed to them belong to the handle.
 *
 * Callers: customer applications (family 3 of the request manager), the GNSS
 * AT commands, the firmware's own modules.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_gnss_s *OVRA_GNSS_HANDLE;

/* (handle, event, size, data, user context). */
typedef void (*ovra_gnss_callback)(void *handle, uint32_t event, uint16_t size, void *data,
                                   void *user_context);
/* (handle, assistance event 1..4). */
typedef void (*ovra_gnss_events_callback)(OVRA_GNSS_HANDLE handle, uint32_t event);

enum {
    OVRA_GNSS_SERVICE_POSITION = 0,
    OVRA_GNSS_SERVICE_NMEA = 1,
};
enum {
    OVRA_GNSS_EV_POSITION = 0, /* OVRA_GNSS_POSITION (168) or OVRA_GNSS_GTP_FIX (72) */
    OVRA_GNSS_EV_NMEA = 1,     /* NUL-terminated text, size its length */
};
enum {
    OVRA_GNSS_ASSIST_DOWNLOADED = 1,
    OVRA_GNSS_ASSIST_FAILED = 2,
    OVRA_GNSS_ASSIST_THROTTLED = 3,
    OVRA_GNSS_ASSIST_FOURTH = 4,
};

/* 168 bytes; a validity byte ahead of each value. */
typedef struct {
    uint8_t latitude_valid;
    double latitude;
    uint8_t longitude_valid;
    double longitude;
    uint8_t altitude_valid;
    double altitude;
    uint8_t uncertainty_valid;
    double uncertainty;
    uint8_t velocity_valid;
    uint8_t reserved[7];
    uint8_t velocity_kind; /* always 0 */
    double horizontal_speed;
    double vertical_speed;
    uint8_t time_valid;
    uint64_t utc_time;
    uint8_t speed_valid;
    double speed;
    double heading;
    double third_speed; /* always 0 here */
    uint8_t ninth_valid;
    double ninth;
    uint8_t fix_kind; /* 1, 2 or 3 */
    uint16_t fix_source;
} OVRA_GNSS_POSITION;

/* 72 bytes: a cell-based fix, copied from the location client's record. */
typedef struct {
    uint64_t timestamp;
    double latitude;
    double longitude;
    double altitude;
    double fourth;
    float values[6];
    uint8_t error; /* 0 success */
} OVRA_GNSS_GTP_FIX;

#ifdef __cplusplus
static_assert(sizeof(OVRA_GNSS_POSITION) == 168, "position record");
static_assert(offsetof(OVRA_GNSS_POSITION, velocity_kind) == 72 &&
                  offsetof(OVRA_GNSS_POSITION, fix_source) == 162,
              "position record layout");
static_assert(sizeof(OVRA_GNSS_GTP_FIX) == 72, "GTP fix");
#endif

int ovra_gnss_init(OVRA_GNSS_HANDLE *handle, ovra_gnss_callback callback, void *user_context);
int ovra_gnss_deinit(OVRA_GNSS_HANDLE handle);
int ovra_gnss_enable(OVRA_GNSS_HANDLE handle, uint32_t service);
int ovra_gnss_disable(OVRA_GNSS_HANDLE handle, uint32_t service);
int ovra_gnss_start(OVRA_GNSS_HANDLE handle);
int ovra_gnss_stop(OVRA_GNSS_HANDLE handle);
/* 1 when the single-shot request was queued; the fix (or error) comes as event 0, size 72. */
int ovra_gnss_GTP(OVRA_GNSS_HANDLE handle);
int ovra_gnss_SetGTPstatus(OVRA_GNSS_HANDLE handle, uint8_t enable);
int ovra_gnss_GetGTPstatus(OVRA_GNSS_HANDLE handle, uint8_t *status);
int ovra_gnss_set_events_cb(OVRA_GNSS_HANDLE handle, ovra_gnss_events_callback callback);
/* Run state of the shared record: 0 stopped, 1 running, 2 (AT module). */
int ovra_gnss_get_enabled(OVRA_GNSS_HANDLE handle, uint8_t *state);
int ovra_gnss_set_enabled(OVRA_GNSS_HANDLE handle, uint8_t state);

/* Configuration items: 0 (byte 0/1), 1 (32-bit seconds between fixes), 2
 * (byte constellation 0..4; reads 7 for an unknown mask), 3 (byte 0/1).
 * set_conf stores; conf reads the cache filled at the next load. */
int ovra_gnss_set_conf(OVRA_GNSS_HANDLE handle, uint8_t item, const void *value);
int ovra_gnss_conf(OVRA_GNSS_HANDLE handle, uint8_t item, void *value);
/* Device setting (device-information items 57 / 58). */
int ovra_gnss_set_setting(OVRA_GNSS_HANDLE handle, uint32_t value);
int ovra_gnss_get_setting(OVRA_GNSS_HANDLE handle, uint32_t *value);
/* Service 0: XTRA enable (0/1); service 1: nothing, 1. */
int ovra_gnss_set_service(OVRA_GNSS_HANDLE handle, uint8_t service, uint8_t value);
int ovra_gnss_get_service(OVRA_GNSS_HANDLE handle, uint8_t service, uint8_t *start_up_value,
                          uint8_t *stored_value);
/* Power-optimisation mode 0..2. */
int ovra_gnss_set_dpo(OVRA_GNSS_HANDLE handle, const uint8_t *mode);
int ovra_gnss_get_dpo(OVRA_GNSS_HANDLE handle, uint8_t *mode);
/* XTRA file duration in hours: 24, 72 or 168. */
int ovra_gnss_set_xtra_duration(OVRA_GNSS_HANDLE handle, uint32_t hours);
int ovra_gnss_set_xtra_urc(OVRA_GNSS_HANDLE handle, uint8_t flag);
int ovra_gnss_get_xtra_urc(OVRA_GNSS_HANDLE handle, uint8_t *flag);
/* Injects "/GNSS/xtra.bin" in parts of 1024 bytes. */
int ovra_gnss_inject_xtra_file(OVRA_GNSS_HANDLE handle);
/* Engine reset, type 0..3. */
int ovra_gnss_reset(OVRA_GNSS_HANDLE handle, uint8_t type);

/* Family 3 messages: an event of an application's handle, as its task gets it. */
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uint32_t event;
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
    uint16_t data_size;
    void *data;
} ovra_gnss_rm_msg;

/* Family 3 sub ids. */
enum {
    OVRA_GNSS_SUB_INIT = 0,            /* (callback, user context) -> out[0] id */
    OVRA_GNSS_SUB_DEINIT = 1,          /* (id) */
    OVRA_GNSS_SUB_ENABLE = 2,          /* (id, service) */
    OVRA_GNSS_SUB_DISABLE = 3,         /* (id, service) */
    OVRA_GNSS_SUB_START = 4,           /* (id) */
    OVRA_GNSS_SUB_STOP = 5,            /* (id) */
    OVRA_GNSS_SUB_GTP = 6,             /* (id) */
    OVRA_GNSS_SUB_SET_CONF = 7,        /* (id, item, const void *) */
    OVRA_GNSS_SUB_CONF = 8,            /* (id, item, void *) */
    OVRA_GNSS_SUB_SET_GTP_STATUS = 9,  /* (id, enable) */
    OVRA_GNSS_SUB_GET_GTP_STATUS = 10, /* (id, uint8_t *) */
    OVRA_GNSS_SUB_SET_SETTING = 11,    /* (id, value) */
    OVRA_GNSS_SUB_GET_SETTING = 12,    /* (id, uint32_t *) */
    OVRA_GNSS_SUB_COUNT
};

#ifdef __cplusplus
}
#endif
