#include "lwm2m/agent/util/lwm2m_log.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "lwm2m/agent/config/carrier_names.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t log_buffer_size = 4096;
constexpr size_t tag_size = 5;
// Tag, blank, text and the terminator in the last position.
constexpr size_t text_limit = log_buffer_size - tag_size - 2;

Lwm2mLogTaskView task_view{};
std::atomic<ovra_os_sem> debug_sem{nullptr};
char log_buffer[log_buffer_size];

int view_agent() {
    return task_view.agent ? task_view.agent() : -1;
}

void write_tag(char *tag) {
    memset(tag, '-', tag_size);
    int agent = view_agent();
    if (agent < 0) return;
    const char *name = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    size_t n = strlen(name);
    if (n > tag_size) {
        name += n - tag_size;
        n = tag_size;
    }
    memcpy(tag + tag_size - n, name, n);
}

void ignore_atp_event(OVRA_ATP_HANDLE, uint8_t, uint16_t, void *, void *) {}

}  // namespace

void zavel_lwm2m_utils_log_set_task_view(const Lwm2mLogTaskView *view) {
    task_view = view ? *view : Lwm2mLogTaskView{};
}

ovra_os_sem zavel_lwm2m_utils_debug_get_sem(void) {
    ovra_os_sem sem = debug_sem.load();
    if (sem) return sem;
    ovra_os_attr attr = nullptr;
    if (ovra_os_sem_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_SEM_ATTR_KIND,
                                OVRA_OS_SEM_ATTR_INITIAL, OVRA_OS_ATTR_NAME, OVRA_V(0), OVRA_V(1), OVRA_V(1),
                                OVRA_V("lwm2mDebugSem")) != OVRA_OS_SUCCESS)
        return nullptr;
    if (ovra_os_sem_init(&sem, &attr) != OVRA_OS_SUCCESS) {
        ovra_os_sem_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    // Two first callers at once: keep one semaphore, drop the other.
    ovra_os_sem expected = nullptr;
    if (!debug_sem.compare_exchange_strong(expected, sem)) {
        ovra_os_sem_deinit(sem);
        return expected;
    }
    return sem;
}

int zavel_lwm2m_utils_vlog(const char *file, int line, int trace_class, int level, const char *format,
                           va_list args) {
    ovra_os_sem sem = zavel_lwm2m_utils_debug_get_sem();
    if (!sem || ovra_os_sem_get(sem, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS)
        return ovra_trace_vemit(file, line, trace_class, level, format, args);
    write_tag(log_buffer);
    log_buffer[tag_size] = ' ';
    char *text = log_buffer + tag_size + 1;
    int n = vsnprintf(text, text_limit + 1, format ? format : "", args);
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) > text_limit ? text_limit : static_cast<size_t>(n));
    text[len] = '\0';
    if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
    log_buffer[log_buffer_size - 1] = '\0';
    int rc = ovra_trace_emit(file, line, trace_class, level, "%s", log_buffer);
    ovra_os_sem_put(sem);
    return rc;
}

int zavel_lwm2m_utils_log(const char *file, int line, int trace_class, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int rc = zavel_lwm2m_utils_vlog(file, line, trace_class, level, format, args);
    va_end(args);
    return rc;
}

void zavel_lwm2m_utils_log_service(const char *file, int line, int trace_class, int level, const char *format,
                                   va_list args) {
    zavel_lwm2m_utils_vlog(file, line, trace_class, level, format, args);
}

int zavel_lwm2m_utils_debug_is_urc_enabled(void) {
    int mode = task_view.customization_mode ? task_view.customization_mode() : -1;
    if (mode < 0) {
        ZAVEL_LOG(TL_ERROR, "Could not get the Lwm2m agent configuration");
        return 0;
    }
    int on = task_view.urc_switch ? task_view.urc_switch() : 0;
    return mode == 3 && on ? 1 : 0;
}

int zavel_lwm2m_utils_debug_urc(const char *text, int forced) {
    OVRA_ATP_HANDLE handle = task_view.atp_handle ? task_view.atp_handle() : nullptr;
    OVRA_ATP_HANDLE opened = nullptr;
    if (!handle) {
        if (ovra_atp_init(&opened, ignore_atp_event, nullptr) != 1) {
            ZAVEL_LOG(TL_ERROR, "Failed to initialize atp handle");
            return -1;
        }
        handle = opened;
    }
    int rc = -1;
    if (text) {
        if (forced == 1 || zavel_lwm2m_utils_debug_is_urc_enabled() == 1) {
            if (ovra_atp_unsolicited_broadcast(handle, text, 0) == 1) rc = 0;
        } else {
            ZAVEL_LOG(TL_WARNING, "URC are not enabled");
        }
    }
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "URC generation fail with error: (%d)", -1);
    if (opened && ovra_atp_deinit(opened) != 1) {
        ZAVEL_LOG(TL_ERROR, "Failed to de-initialize atp handle");
        return -1;
    }
    return rc;
}

int zavel_lwm2m_utils_agent_urc(int agent, const char *text, int forced) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT || text == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid arguments");
        return -2;
    }
    char urc[320];
    snprintf(urc, sizeof urc, "LWM2M-%s:\"%s\"", zavel_lwm2m_carrier_config_get_carrier_name(agent), text);
    if (zavel_lwm2m_utils_debug_urc(urc, forced) != 0)
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_debug_urc unsuccessful");
    return 0;
}

void zavel_lwm2m_utils_debug_hex(const uint8_t *bytes, size_t count) {
    if (!bytes) return;
    char hex[601];
    if (count > 300) count = 300;
    for (size_t i = 0; i < count; i++) snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
    hex[2 * count] = '\0';
    ZAVEL_LOG(TL_DEBUG, "%s", hex);
}

int zavel_lwm2m_main_base64_encode(char *output, size_t output_size, const uint8_t *input, size_t len) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!output || !input || output_size < (len + 2) * 4 / 3) return -1;
    memset(output, 0, output_size);
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = static_cast<uint32_t>(input[i]) << 16;
        if (i + 1 < len) v |= static_cast<uint32_t>(input[i + 1]) << 8;
        if (i + 2 < len) v |= input[i + 2];
        output[o++] = alphabet[(v >> 18) & 63];
        output[o++] = alphabet[(v >> 12) & 63];
        output[o++] = i + 1 < len ? alphabet[(v >> 6) & 63] : '=';
        output[o++] = i + 2 < len ? alphabet[v & 63] : '=';
    }
    return static_cast<int>(o);
}
