/*
 * Trace service: the one log call of the firmware. Lines go to the diagnostic
 * log, never to an AT port unless a serial trace port is configured.
 */
#pragma once

#include <stdarg.h>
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

/* -1 for a class above 27, 1 when the class is disabled, 0 when written. */
int ovra_trace_emit(const char *file, int line, int trace_class, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int ovra_trace_vemit(const char *file, int line, int trace_class, int level, const char *format,
                     va_list args);
void ovra_trace_init(void);
int ovra_trace_enable(int trace_class);
int ovra_trace_disable(int trace_class);
int ovra_trace_enable_all(int value);
int ovra_trace_is_enabled(int trace_class);
const char *ovra_trace_class_name(int trace_class);
/* Serial trace port: "/dev/USB0", "/dev/USB1", "/dev/tty0", or NULL for none. */
int ovra_trace_set_port(const char *port);

/* Shorthand for the calling file and line. */
#define OVRA_TRACE(cls, lvl, ...) ovra_trace_emit(__FILE__, __LINE__, (cls), (lvl), __VA_ARGS__)

#ifdef __cplusplus
}
#endif
