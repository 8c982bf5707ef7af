// #GTP, #GTPEN, #GTPENA and their service tasks.
#include "net/commands/atgtp.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "at/easyat/easy_at_utils.h"
#include "ovra/ovra_gnss.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

void _gtp(at_cmd &cmd);
void _gtpen(at_cmd &cmd);
void _gtpena(at_cmd &cmd);

constexpr at_kit_row _rows[] = {
    {"#GTP", 1, _gtp},
    {"#GTPENA", 1, _gtpena},
    {"#GTPEN", 1, _gtpen},
};

constexpr int _entries = 32;
constexpr uint32_t _wait_ms = 210000;
constexpr const char *_default_text =
    "Accuracy: 0.00\r\nLatitude: 0.00\r\nLongitude: 0.00\r\nAltitude: 0.00\r\n";
constexpr const char *_timeout_text = "#GTP: 0.000000, 0.000000, 0.00, 0.00\r\n";

struct _entry {
    ovra_os_task task = nullptr;
    ovra_os_q queue = nullptr;
    gtp_service_cb cb = nullptr;
    bool in_use = false;
    char name[64] = {};
};

struct _state {
    std::mutex lock;  // the table and the result text
    _entry table[_entries];
    bool ready = false;
    OVRA_ATP_HANDLE at = nullptr;
    std::atomic<bool> busy{false};
    OVRA_GNSS_HANDLE gnss = nullptr;
    ovra_os_sem reg_sem = nullptr;
    bool location_zero = false;
    char result[128] = {};
    EasyAtContext *ctx = nullptr;
};
_state _s;

#define GTP_LOG(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

void _set_result(const char *text) {
    std::lock_guard lk(_s.lock);
    snprintf(_s.result, sizeof _s.result, "%s", text);
}

void _service_task(void *arg) {
    auto *e = static_cast<_entry *>(arg);
    for (;;) {
        uint32_t msg[3] = {};
        if (ovra_os_q_rx(e->queue, msg, OVRA_OS_WAIT_FOREVER) != 0) {
            ovra_os_taskSleep(1);
            continue;
        }
        if (e->cb) e->cb(msg[0], msg[1], msg[2]);
    }
}

// Fix or error of the single shot (GNSS service thread).
void _gnss_cb(void *, uint32_t event, uint16_t size, void *data, void *) {
    if (event != OVRA_GNSS_EV_POSITION || size != sizeof(OVRA_GNSS_GTP_FIX)) return;
    if (!data) {
        _set_result("error");
    } else {
        OVRA_GNSS_GTP_FIX fix;
        memcpy(&fix, data, sizeof fix);
        if (fix.error == 10 || fix.error == 14) {
            _set_result("error");
        } else {
            char text[128];
            snprintf(text, sizeof text, "#GTP: %.6f, %.6f, %.2f, %.2f\r\n", fix.latitude, fix.longitude,
                     fix.altitude, double(fix.values[0]));
            if (fix.latitude == 0.0) _s.location_zero = true;
            GTP_LOG(TL_LOG, "GTP - GTPTEST ovra_gnss_test_singleShot_cb Acc:%f Lat:%f Lon:%f Alt:%f",
                    fix.fourth, fix.latitude, fix.longitude, fix.altitude);
            _set_result(text);
        }
    }
    if (_s.reg_sem) ovra_os_sem_put(_s.reg_sem);
}

// The request: 0 when it ended with a result text, -1 not queued, -2 no
// answer in time.
int _request() {
    _set_result(_default_text);
    if (!_s.gnss || !_s.reg_sem) return -1;
    while (ovra_os_sem_get(_s.reg_sem, 0) == 0) {
    }  // a late answer of an earlier request
    if (ovra_gnss_GTP(_s.gnss) != 1) return -1;
    if (ovra_os_sem_get(_s.reg_sem, ovra_os_ms2ticks(_wait_ms)) != 0) {
        _set_result(_timeout_text);
        return -2;
    }
    return 0;
}

int _get_enable() {
    uint8_t st = 0;
    int r = _s.gnss ? ovra_gnss_GetGTPstatus(_s.gnss, &st) : -1;
    if (r != 1) {
        GTP_LOG(TL_ERROR, "GTP - ovra_gnss_GTP Fail");
        return r < 0 ? r : -1;
    }
    GTP_LOG(TL_LOG, "GTP - status : %d", int(st));
    return st ? 1 : 0;
}

struct _functions {
    int (*request)();
    int (*set_enable)(uint8_t);
    int (*get_enable)();
};
_functions _fn{};

int _set_enable(uint8_t v) {
    if (!_s.gnss) return -1;
    int r = ovra_gnss_SetGTPstatus(_s.gnss, v);
    return r == 1 ? 1 : (r < 0 ? r : -1);
}

int _async_end() {
    int idx = gtp_service_find("ASYNC_GTP");
    if (idx < 0) return -21;
    gtp_service_delete(idx + 1);
    _s.busy = false;
    return 1;
}

void _async_cb(uint32_t instance, uint32_t, uint32_t) {
    at_gtp_callback(uint16_t(instance));
}

void _gtp(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t i = cmd.instance();
    AtpInputParams *p = nullptr;
    if (!h || !(p = cmd.params())) {
        GTP_LOG(TL_ERROR, "GTP - atpHandle is NULL");
        return;
    }
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.error();
    bool idle = false;
    if (!_s.busy.compare_exchange_strong(idle, true)) return cmd.cme(cme_code::not_allowed);
    _s.at = h;
    int n = gtp_create_task_with_queue("ASYNC_GTP", 4096, 2, 10, _async_cb);
    if (n < 0) {
        _s.busy = false;
        return cmd.error();
    }
    if (ovra_service_msg_post(n, i, 0, 0) != 1) {
        gtp_service_delete(n);
        _s.busy = false;
        return cmd.cme(cme_code::not_allowed);
    }
    cmd.ok();
}

bool _u8(const char *s, uint8_t *out) {
    if (!s || !*s || strlen(s) > 3) return false;
    unsigned v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + unsigned(*s - '0');
    }
    if (v > 255) return false;
    *out = uint8_t(v);
    return true;
}

void _gtpen_common(at_cmd &cmd, const char *name) {
    OVRA_ATP_HANDLE h = cmd.handle();
    AtpInputParams *p = nullptr;
    if (!h || !(p = cmd.params())) {
        GTP_LOG(TL_ERROR, "GTP - atpHandle is NULL");
        return;
    }
    char text[48];
    switch (p->type) {
        case OVRA_ATP_READ: {
            int r = _fn.get_enable ? _fn.get_enable() : -1;
            if (r == -1) return cmd.error();
            if (r == -2) return cmd.cme(cme_code::gtp_not_supported);
            snprintf(text, sizeof text, "%s: %d", name, r == 0 ? 0 : 1);
            cmd.line(text);
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "%s: (0-1)", name);
            cmd.line(text);
            return cmd.ok();
        case OVRA_ATP_SET: {
            uint8_t v = 0;
            if (p->item_count < 1 || !_u8(p->items[0], &v)) {
                GTP_LOG(TL_ERROR, "Not a valid number");
                return cmd.cme(cme_code::not_allowed);
            }
            int r = _fn.set_enable ? _fn.set_enable(v) : -1;
            if (r == -1) return cmd.error();
            if (r == -2) return cmd.cme(cme_code::gtp_not_supported);
            OVRA_POWER_HANDLE power = nullptr;
            if (ovra_power_init(&power, nullptr, nullptr) != 1) {
                GTP_LOG(TL_ERROR, "gtp ovra_power_init ERROR");
                return cmd.cme(cme_code::gtp_reboot_failed);
            }
            cmd.ok();
            ovra_os_taskSleep(ovra_os_ms2ticks(1000));
            if (ovra_power_reboot(power) != 1) GTP_LOG(TL_ERROR, "gtp ovra_power_reboot ERROR");
            if (ovra_power_deinit(power) != 1) GTP_LOG(TL_ERROR, "gtp ovra_power_deinit ERROR");
            return;
        }
        default:
            return cmd.error();
    }
}
void _gtpen(at_cmd &cmd) {
    _gtpen_common(cmd, "#GTPEN");
}
void _gtpena(at_cmd &cmd) {
    _gtpen_common(cmd, "#GTPENA");
}

int _gtp_start(uint8_t mode) {
    if (mode == 1) return _async_end() == 1 ? 0 : -1;
    GTP_LOG(TL_LOG, "GTP - Starting!");
    if (!_s.gnss && ovra_gnss_init(&_s.gnss, _gnss_cb, nullptr) != 1) {
        _s.gnss = nullptr;
        GTP_LOG(TL_ERROR, "GTP - ovra_gnss_init Fail");
        return -1;
    }
    if (!_s.reg_sem) {
        if (os_sem_create(&_s.reg_sem, {{OVRA_OS_ATTR_NAME, "regSem"},
                                        {OVRA_OS_SEM_ATTR_KIND, 0},
                                        {OVRA_OS_SEM_ATTR_INITIAL, 0}}) != OVRA_OS_SUCCESS) {
            if (ovra_gnss_deinit(_s.gnss) != 1) GTP_LOG(TL_ERROR, "GTP - ovra_gnss_deinit Fail");
            _s.gnss = nullptr;
            return -1;
        }
    }
    _fn = _functions{_request, _set_enable, _get_enable};
    return 0;
}

void _gtp_service(uint32_t, uint32_t mode, uint32_t) {
    _gtp_start(uint8_t(mode));
}

}  // namespace

extern "C" int gtp_create_task_with_queue(const char *name, uint32_t stack_size, uint32_t priority,
                                          uint32_t queue_length, gtp_service_cb callback) {
    std::lock_guard lk(_s.lock);
    if (!_s.ready) return -1;
    if (priority < 1 || priority > 32) return -2;
    if (stack_size < 1024 || stack_size > 32768) return -3;
    if (queue_length < 1 || queue_length > 100) return -4;
    int k = 0;
    while (k < _entries && _s.table[k].in_use) ++k;
    if (k == _entries) return -5;
    _entry &e = _s.table[k];
    e = _entry{};
    e.in_use = true;
    e.cb = callback;
    if (name)
        snprintf(e.name, sizeof e.name, "%s", name);
    else
        snprintf(e.name, sizeof e.name, "Task%d", k + 1);
    ovra_os_attr qa = nullptr;
    if (ovra_os_q_setAttrItem(&qa, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS,
                              OVRA_OS_Q_ATTR_SIZE, OVRA_V(0), OVRA_V("Myqueue1"), OVRA_V(3),
                              OVRA_V(queue_length * 12)) != 0) {
        e = _entry{};
        return -7;
    }
    if (ovra_os_q_init(&e.queue, &qa) != 0) {
        e = _entry{};
        return -8;
    }
    ovra_os_attr ta = nullptr;
    if (ovra_os_taskSetAttrItem(&ta, 6, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_TASK_ATTR_STACK_SIZE,
                                OVRA_OS_TASK_ATTR_PRIORITY, OVRA_OS_TASK_ATTR_PREEMPTION,
                                OVRA_OS_TASK_ATTR_AUTO_START, OVRA_V(0), OVRA_V(e.name), OVRA_V(stack_size),
                                OVRA_V(priority + 200), OVRA_V(priority + 200), OVRA_V(1)) != 0) {
        ovra_os_q_deinit(e.queue);
        e = _entry{};
        return -9;
    }
    if (ovra_os_taskCreate(&e.task, &ta, _service_task, &e) != 0 || !e.task) {
        ovra_os_taskSetAttrItem(&ta, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        ovra_os_q_deinit(e.queue);
        e = _entry{};
        return -10;
    }
    return k + 1;
}

extern "C" int ovra_service_msg_post(int entry, uint32_t first, uint32_t second, uint32_t third) {
    std::lock_guard lk(_s.lock);
    if (!_s.ready) return -1;
    if (entry < 1 || entry > _entries) return -20;
    _entry &e = _s.table[entry - 1];
    if (!e.in_use) return -21;
    uint32_t msg[3] = {first, second, third};
    return ovra_os_q_tx(e.queue, msg, 0, 0) == 0 ? 1 : -22;
}

extern "C" int gtp_service_find(const char *name) {
    std::lock_guard lk(_s.lock);
    if (!name) return -1;
    for (int k = 0; k < _entries; ++k)
        if (_s.table[k].in_use && strcmp(_s.table[k].name, name) == 0) return k;
    return -1;
}

extern "C" int gtp_service_delete(int entry) {
    std::lock_guard lk(_s.lock);
    if (!_s.ready) return -1;
    if (entry < 1 || entry > _entries) return -20;
    _entry &e = _s.table[entry - 1];
    if (!e.in_use) return -21;
    int r = ovra_os_taskTerminate(e.task);
    if (r == 0) r = ovra_os_taskDelete(e.task);
    if (r != 0) return r;
    r = ovra_os_q_deinit(e.queue);
    if (r != 0) return r;
    e = _entry{};
    return 0;
}

extern "C" int at_gtp_callback(uint16_t instance) {
    int result = _fn.request ? _fn.request() : -1;
    char text[128];
    {
        std::lock_guard lk(_s.lock);
        snprintf(text, sizeof text, "%s", _s.result);
    }
    const char *answer = text;
    if (result < 0)
        answer = strncmp(text, "#GTP: 0.000000", 14) == 0 ? "#GTP: TIMEOUT" : "#GTP: GTP_DISABLED";
    else if (strcmp(text, "error") == 0)
        answer = "#GTP: ERROR";
    char line[128];
    snprintf(line, sizeof line, "%s", answer);
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
    int w = ovra_atp_msgout(_s.at, instance, line);
    if (w == 1)
        GTP_LOG(TL_LOG, "GTP - Message sent out to parser!");
    else
        GTP_LOG(TL_ERROR, "GTP - Cannot send message out! error: %d", w);
    _s.at = nullptr;
    int service = gtp_service_find("GTPService");
    if (service >= 0) return ovra_service_msg_post(service + 1, 0, 1, 0) == 1 ? 1 : -22;
    return result < 0 ? -22 : 1;
}

extern "C" int atgtp_service_start(OVRA_ATP_HANDLE) {
    {
        std::lock_guard lk(_s.lock);
        for (auto &e : _s.table) e = _entry{};
        _s.ready = true;
    }
    GTP_LOG(TL_LOG, "GTP - Starting. This is build: %s %s.", __DATE__, __TIME__);
    // Handle and function table before the commands can be typed.
    if (_gtp_start(0) != 0) return 0;
    int n = gtp_create_task_with_queue("GTPService", 32768, 2, 10, _gtp_service);
    GTP_LOG(TL_LOG, "GTP - Task ID: %d.", n);
    if (n < 0) {
        GTP_LOG(TL_ERROR, "GTP - cannot create task!");
        return 0;
    }
    _s.ctx = at_kit_module_init("GTP", _rows);
    return _s.ctx ? 1 : 0;
}
