#pragma once

// The agent's log and debug URCs: every LwM2M line goes to the trace with a
// five-character tag naming the calling task's agent ("--VZW"); short debug
// texts and "LWM2M-<carrier>:\"<text>\"" go to every AT port as URCs. Also the
// debug hex dump and the Base64 encoder of the JSON serializer.
//
// The calling task's details come from a view that the per-task contexts
// install; until then every task is untagged and has no customization.
//
// Owner: lwm2m/agent/util. Callers: the LwM2M agent, system/subsystem_parts.cpp.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"

// What the log asks about the calling task. Entries left NULL answer "none".
struct Lwm2mLogTaskView {
    // Agent id of the calling task's context, -1 before the agents' common
    // initialisation, for foreign threads and for tasks without a context.
    int (*agent)(void);
    // The AT parser handle of the calling task's context, NULL for none.
    OVRA_ATP_HANDLE (*atp_handle)(void);
    // Customization mode of the calling task (3 the maker's agent), -1 none.
    int (*customization_mode)(void);
    // The URC switch of the agents' common details.
    int (*urc_switch)(void);
};
void zavel_lwm2m_utils_log_set_task_view(const Lwm2mLogTaskView *view);

// Same arguments as ovra_trace_emit; the result means nothing.
int zavel_lwm2m_utils_log(const char *file, int line, int trace_class, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int zavel_lwm2m_utils_vlog(const char *file, int line, int trace_class, int level, const char *format,
                           va_list args);
// The same for the core's services table (no result).
void zavel_lwm2m_utils_log_service(const char *file, int line, int trace_class, int level, const char *format,
                                   va_list args);

#define ZAVEL_LOG(level, ...) zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_LWM2M, (level), __VA_ARGS__)

// "lwm2mDebugSem", created on first use; NULL when that failed.
ovra_os_sem zavel_lwm2m_utils_debug_get_sem(void);
// 1 for the maker's agent with the URC switch set, else 0.
int zavel_lwm2m_utils_debug_is_urc_enabled(void);
// Writes text to every AT instance when forced or enabled: 0, else -1.
int zavel_lwm2m_utils_debug_urc(const char *text, int forced);
// "LWM2M-<carrier>:\"<text>\"" through the debug URC: 0, -1, or -2 for an
// agent of 5 or more or a NULL text. A failed write is logged, still 0.
int zavel_lwm2m_utils_agent_urc(int agent, const char *text, int forced);
// Up to 300 bytes as upper-case hex pairs to the debug log.
void zavel_lwm2m_utils_debug_hex(const uint8_t *bytes, size_t count);
// Standard Base64 with '=' padding into output (cleared first, not
// terminated): characters written, -1 for NULL arguments or an output below
// (len + 2) * 4 / 3.
int zavel_lwm2m_main_base64_encode(char *output, size_t output_size, const uint8_t *input, size_t len);
