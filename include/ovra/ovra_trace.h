/*
 * Trace service: the one log call of the firmware. Lines go to the diagnostic
 * log, never to an AT port unless a serial trace port is configured.
 *
 * Every module calls ovra_trace_emit; #TRACE switches the classes. A line is
 * "[" + class name + "] " + the formatted text, sent as a diagnostic message of
 * subsystem OVRA_TRACE_SSID with the mask of its level (Fatal 0x10, Error 8,
 * Warning 4, Log 2, Debug 1); levels outside 1..5 are dropped. Texts longer than
 * OVRA_TRACE_TEXT_MAX are cut.
 *
 * Function names: a format that begins with "%s" or "[%s]" takes the calling
 * function's name as its first argument; callers pass __func__ there. A NULL
 * name is printed as "?".
 *
 * Serial trace port: with a port set, each line also starts with
 * "%s/%s [%s %d] " (class name without "TC_", level name, file base name, line)
 * and is handed to the port writer; without a writer the port line is the text
 * of the diagnostic message instead.
 *
 * The classes start enabled, so lines written before ovra_trace_init are kept.
 * Init enables all classes again and waits the start delay of "/trace_delay"
 * (up to two digits, seconds); later calls do nothing. All calls are
 * thread-safe.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TC_GENERIC = 0,
    TC_SOCKET,
    TC_CLOCK,
    TC_PDP,
    TC_GNSS,
    TC_M2M_USER,
    TC_FOTA,
    TC_FS,
    TC_QMI,
    TC_SMS,
    TC_INFO,
    TC_LWM2M,
    TC_NET,
    TC_SIM,
    TC_SPI,
    TC_USB,
    TC_NV,
    TC_RTC,
    TC_UART,
    TC_POWER,
    TC_FTPC,
    TC_ATI,
    TC_BACKUP,
    TC_NIPD,
    TC_SYS,
    TC_PSM,
    TC_SSL,
    TC_TM,
    TC_MAX /* 28 */
} ovra_trace_class;

typedef enum {
    TL_FATAL = 1,
    TL_ERROR = 2,
    TL_WARNING = 3,
    TL_LOG = 4,
    TL_DEBUG = 5,
} ovra_trace_level;

#define OVRA_TRACE_SSID 65
#define OVRA_TRACE_TEXT_MAX 1024

/* -1 for a class above 27, 1 when the class is disabled, 0 when written. */
int ovra_trace_emit(const char *file, int line, int trace_class, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int ovra_trace_vemit(const char *file, int line, int trace_class, int level, const char *format,
                     va_list args);
void ovra_trace_init(void);
/* 1 once ovra_trace_init has run (the trace handle is set), else 0. */
int ovra_trace_is_initialised(void);
/* 1, or -1 for a class outside 0..27. */
int ovra_trace_enable(int trace_class);
int ovra_trace_disable(int trace_class);
/* 1 for 0 (all off) or 1 (all on), -1 for any other value. */
int ovra_trace_enable_all(int value);
/* 1 enabled, 0 disabled, -1 for a class outside 0..27. */
int ovra_trace_is_enabled(int trace_class);
/* "TC_GENERIC" .. "TC_TM", NULL outside 0..27. */
const char *ovra_trace_class_name(int trace_class);
/* Serial trace port: "/dev/USB0", "/dev/USB1", "/dev/tty0", or NULL for none.
 * 0 when set, -1 for any other name (the setting is kept). */
int ovra_trace_set_port(const char *port);
/* Receives every port line (without line end) while a port is set; installed by
 * the serial layer. NULL removes it. Runs on the tracing task. */
typedef void (*ovra_trace_port_writer)(const char *port, const char *line, size_t length);
void ovra_trace_set_port_writer(ovra_trace_port_writer writer);
/* Start delay in seconds read from "/trace_delay", 0 when absent or not a number. */
int ovra_trace_start_delay(void);

/* Shorthand for the calling file and line. */
#define OVRA_TRACE(cls, lvl, ...) ovra_trace_emit(__FILE__, __LINE__, (cls), (lvl), __VA_ARGS__)

#ifdef __cplusplus
}
#endif
