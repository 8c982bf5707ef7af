#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>
#include <string_view>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"
#include "runtime/trace/trace_delay.h"

namespace {

constexpr std::array<const char *, TC_MAX> _class_names = {
    "TC_GENERIC", "TC_SOCKET", "TC_CLOCK", "TC_PDP",  "TC_GNSS",  "TC_M2M_USER", "TC_FOTA",
    "TC_FS",      "TC_QMI",    "TC_SMS",   "TC_INFO", "TC_LWM2M", "TC_NET",      "TC_SIM",
    "TC_SPI",     "TC_USB",    "TC_NV",    "TC_RTC",  "TC_UART",  "TC_POWER",    "TC_FTPC",
    "TC_ATI",     "TC_BACKUP", "TC_NIPD",  "TC_SYS",  "TC_PSM",   "TC_SSL",      "TC_TM",
};

struct LevelInfo {
    const char *name;
    uint32_t mask;
};
constexpr std::array<LevelInfo, 5> _levels = {{
    {"Fatal", 0x10},
    {"Error", 8},
    {"Warning", 4},
    {"Log", 2},
    {"Debug", 1},
}};

constexpr std::array<const char *, 3> _ports = {"/dev/USB0", "/dev/USB1", "/dev/tty0"};

/* One byte per class; zero means enabled so that the service logs before init. */
constinit std::atomic<uint8_t> _class_off[TC_MAX] = {};
constinit std::atomic<int> _port{-1};
constinit std::atomic<ovra_trace_port_writer> _port_writer{nullptr};
constinit std::atomic<bool> _initialised{false};

bool _valid_class(int trace_class) {
    return trace_class >= 0 && trace_class < TC_MAX;
}

const char *_base_name(const char *file) {
    if (file == nullptr) return "?";
    const char *slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

size_t _clamp(int n, size_t cap) {
    if (n < 0) return 0;
    return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

/* The caller's text; a leading "%s" or "[%s]" is the calling function's name. */
size_t _format_body(char *out, size_t cap, const char *format, va_list args) {
    if (cap == 0) return 0;
    out[0] = '\0';
    if (format == nullptr) return 0;
    std::string_view fmt(format);
    size_t len = 0;
    va_list ap;
    va_copy(ap, args);
    bool bracket = fmt.starts_with("[%s]");
    if (bracket || fmt.starts_with("%s")) {
        const char *name = va_arg(ap, const char *);
        if (name == nullptr) name = "?";
        len = _clamp(snprintf(out, cap, bracket ? "[%s]" : "%s", name), cap);
        format += bracket ? 4 : 2;
    }
    len += _clamp(vsnprintf(out + len, cap - len, format, ap), cap - len);
    va_end(ap);
    return len;
}

}  // namespace

int ovra_trace_vemit(const char *file, int line, int trace_class, int level, const char *format,
                     va_list args) {
    if (!_valid_class(trace_class)) return -1;
    if (_class_off[trace_class].load(std::memory_order_relaxed) != 0) return 1;
    if (level < TL_FATAL || level > TL_DEBUG) return 0;

    /* Buffers per thread: task stacks are small, and a writer that traces
     * again must not overwrite the line it is being handed. */
    thread_local int depth = 0;
    thread_local char text[OVRA_TRACE_TEXT_MAX];
    thread_local char port_line[OVRA_TRACE_TEXT_MAX];
    if (depth > 0) return 0;
    depth++;

    const LevelInfo &lvl = _levels[static_cast<size_t>(level - 1)];
    const char *cls = _class_names[static_cast<size_t>(trace_class)];
    size_t len = _clamp(snprintf(text, sizeof text, "[%s] ", cls), sizeof text);
    _format_body(text + len, sizeof text - len, format, args);

    int port = _port.load();
    if (port < 0) {
        diag_msg(OVRA_TRACE_SSID, lvl.mask, text);
    } else {
        int n = snprintf(port_line, sizeof port_line, "%s/%s [%s %d] %s", cls + 3, lvl.name, _base_name(file),
                         line, text);
        size_t plen = _clamp(n, sizeof port_line);
        ovra_trace_port_writer writer = _port_writer.load();
        if (writer != nullptr) {
            diag_msg(OVRA_TRACE_SSID, lvl.mask, text);
            writer(_ports[static_cast<size_t>(port)], port_line, plen);
        } else {
            diag_msg(OVRA_TRACE_SSID, lvl.mask, port_line);
        }
    }
    depth--;
    return 0;
}

int ovra_trace_emit(const char *file, int line, int trace_class, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int r = ovra_trace_vemit(file, line, trace_class, level, format, args);
    va_end(args);
    return r;
}

void ovra_trace_init(void) {
    bool expected = false;
    if (!_initialised.compare_exchange_strong(expected, true)) return;
    for (auto &off : _class_off) off.store(0);
    int delay = ovra_trace_start_delay();
    if (delay > 0) ovra_os_taskSleep(ovra_os_ms2ticks(static_cast<uint32_t>(delay) * 1000u));
}

int ovra_trace_is_initialised(void) {
    return _initialised.load() ? 1 : 0;
}

int ovra_trace_enable(int trace_class) {
    if (!_valid_class(trace_class)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Invalid argument for ovra_trace_enable");
        return -1;
    }
    _class_off[trace_class].store(0);
    return 1;
}

int ovra_trace_disable(int trace_class) {
    if (!_valid_class(trace_class)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Invalig argument for ovra_trace_disable");
        return -1;
    }
    _class_off[trace_class].store(1);
    return 1;
}

int ovra_trace_enable_all(int value) {
    if (value != 0 && value != 1) return -1;
    for (auto &off : _class_off) off.store(value == 1 ? 0 : 1);
    return 1;
}

int ovra_trace_is_enabled(int trace_class) {
    if (!_valid_class(trace_class)) return -1;
    return _class_off[trace_class].load() == 0 ? 1 : 0;
}

const char *ovra_trace_class_name(int trace_class) {
    return _valid_class(trace_class) ? _class_names[static_cast<size_t>(trace_class)] : nullptr;
}

int ovra_trace_set_port(const char *port) {
    if (port == nullptr) {
        _port.store(-1);
        return 0;
    }
    for (size_t i = 0; i < _ports.size(); i++) {
        if (strcmp(port, _ports[i]) == 0) {
            _port.store(static_cast<int>(i));
            return 0;
        }
    }
    return -1;
}

void ovra_trace_set_port_writer(ovra_trace_port_writer writer) {
    _port_writer.store(writer);
}

int ovra_trace_start_delay(void) {
    return trace_delay_parse(trace_delay_file_read());
}
