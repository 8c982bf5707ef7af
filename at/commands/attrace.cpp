// Module attrace: #TRACE switches the trace classes on and off and reports
// what was last set through it.
#include <array>
#include <cstdio>
#include <cstring>

#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

void _trace_handler(at_cmd &cmd);

constexpr uint16_t _type_flags = 3;
constexpr at_kit_row _commands[] = {{"#TRACE", _type_flags, _trace_handler}};
constexpr size_t _class_count = 27; /* TC_GENERIC .. TC_SSL */
constexpr size_t _text = 15;        /* name and state texts, terminator included */
constexpr size_t _max_parts = 2 * _class_count;

/* Class names in trace-class order. */
constexpr std::array<const char *, _class_count> _class_names = {
    "generic",  "socket", "clock", "pdp", "gnss",   "m2m_user", "fota", "fs",  "qmi",
    "sms",      "info",   "lwm2m", "net", "sim",    "spi",      "usb",  "nv",  "rtc",
    "m2m_uart", "power",  "ftpc",  "ati", "backup", "nipd",     "sys",  "psm", "ssl"};
static_assert(_class_count == TC_TM, "one entry per class below TC_TM");

/* State texts as last set through #TRACE; kept in memory only. */
char _states[_class_count][_text] = {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1",
                                     "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"};
ovra_os_mtx _states_mtx = nullptr;

#define LOCAL_LOG(...) ovra_trace_emit("attrace", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

int _class_of(const char *name) {
    for (size_t i = 0; i < _class_count; ++i)
        if (std::strcmp(_class_names[i], name) == 0) return static_cast<int>(i);
    return -1;
}

void _lock() {
    if (_states_mtx) ovra_os_mtx_get(_states_mtx, OVRA_OS_WAIT_FOREVER);
}
void _unlock() {
    if (_states_mtx) ovra_os_mtx_put(_states_mtx);
}

// #TRACE=,"<class>=<0|1>,...": everything is checked before anything is
// switched, so a bad list changes nothing.
bool _set_list(const char *quoted, char (*parts)[_text]) {
    size_t len = std::strlen(quoted);
    const char *text = quoted;
    if (len >= 2 && quoted[0] == '"' && quoted[len - 1] == '"') {
        ++text;
        len -= 2;
    }
    size_t count = 0, items = 1, cur = 0;
    for (size_t i = 0; i <= len; ++i) {
        const char c = i < len ? text[i] : ',';
        if (c == ',' || c == '=') {
            if (count >= _max_parts) return false;
            parts[count++][cur] = '\0';
            cur = 0;
            if (c == ',' && i < len && ++items > _class_count) return false;
            continue;
        }
        if (cur >= _text - 1) return false; /* a part of 15 characters or more */
        if (count >= _max_parts) return false;
        parts[count][cur++] = c;
    }
    if (count % 2) {
        LOCAL_LOG("Wrong parameters for TraceClass");
        return false;
    }
    for (size_t i = 0; i < count; i += 2) {
        if (_class_of(parts[i]) < 0) return false;
        if (std::strcmp(parts[i + 1], "0") != 0 && std::strcmp(parts[i + 1], "1") != 0) {
            LOCAL_LOG("Not supported value for TraceClass");
            return false;
        }
    }
    _lock();
    for (size_t i = 0; i < count; i += 2) {
        const int cls = _class_of(parts[i]);
        std::strcpy(_states[cls], parts[i + 1]);
        if (parts[i + 1][0] == '1')
            ovra_trace_enable(cls);
        else
            ovra_trace_disable(cls);
    }
    _unlock();
    return true;
}

bool _set(const AtpInputParams *p) {
    if (p->item_count < 1 || p->item_count > 2) return false;
    const char *mode = p->items[0];
    if (std::strlen(mode) > 1) return false;
    const char *list = p->item_count == 2 ? p->items[1] : "";
    auto *parts = static_cast<char(*)[_text]>(ovra_os_calloc(_max_parts * _text));
    if (!parts) {
        LOCAL_LOG("TRACECallback traceToActivateOnlyArray is NULL");
        return false;
    }
    bool ok = false;
    if (*mode) {
        // A single character: leading zeros leave "0" as 0.
        if (!*list && (mode[0] == '0' || mode[0] == '1')) {
            const int on = mode[0] - '0';
            ovra_trace_enable_all(on);
            _lock();
            for (auto &s : _states) std::strcpy(s, on ? "1" : "0");
            _unlock();
            ok = true;
        }
    } else if (*list) {
        ok = _set_list(list, parts);
    }
    ovra_os_free(parts);
    return ok;
}

void _trace_handler(at_cmd &cmd) {
    AtpInputParams *p = cmd.params();
    if (!p) {
        LOCAL_LOG("TRACECallback  atpParam is NULL");
        cmd.cme(cme_code::unknown);
        return;
    }
    switch (p->type) {
        case OVRA_ATP_SET:
            if (_set(p))
                cmd.ok();
            else
                cmd.error();
            return;
        case OVRA_ATP_READ: {
            char line[200];
            size_t n = 0;
            _lock();
            for (size_t i = 0; i < _class_count && n < sizeof(line); ++i)
                n += static_cast<size_t>(std::snprintf(line + n, sizeof(line) - n, "%s%s=%s", i ? "," : "",
                                                       _class_names[i], _states[i]));
            _unlock();
            if (n >= sizeof(line) || !cmd.info("#TRACE: \"%s\"", line)) {
                cmd.error();
                return;
            }
            cmd.ok();
            return;
        }
        case OVRA_ATP_TEST:
            cmd.ok();
            return;
        default:
            cmd.error();
            return;
    }
}

}  // namespace

extern "C" int app_init_TRACE(OVRA_ATP_HANDLE handle) {
    ovra_trace_emit("attrace", __LINE__, TC_GENERIC, TL_LOG, "app_init_TRACE");
    if (!_states_mtx) {
        os_mtx_create(&_states_mtx, {{OVRA_OS_ATTR_NAME, "TRACE_AT"}});
    }
    int ok = at_kit_register(handle, _commands) == 1;
    if (!ok) LOCAL_LOG("%s: atptask_register ERROR", __func__);
    if (!ovra_trace_is_initialised()) ovra_trace_init();
    return ok ? 1 : 0;
}
