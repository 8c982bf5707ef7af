// The option table, receive task, keep-alive timer and handle family that
// MQTT and MQTT-SN share; see mqtt_family.h.
#include "clients/mqtt/mqtt_family.h"

#include <cstring>

#include "clients/mqtt/mqttnet.h"
#include "ovra/ovra_mqtt.h"
#include "ovra/ovra_mqttsn.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

#define _log(level, ...) OVRA_TRACE(TC_NET, (level), __VA_ARGS__)

constexpr uint32_t _stop_wait_ms = 5000;
constexpr uint32_t _stop_slice_ms = 20;

// ---- the options both families take ----
enum class _opt : uint8_t {
    client_id,
    timeout,
    keepalive,
    clean,
    cid,       // stored as a byte
    cid_byte,  // 0..255
    get_client_id,
    get_timeout,
    get_keepalive,
    get_clean,
    get_cid,
    pdp,
};

constexpr uint8_t _none = 0xFF;

struct _row {
    uint8_t option[2];  // the option's number for MQTT and for MQTT-SN (_none: not taken)
    _opt what;
};

constexpr _row _options[] = {
    {{OVRA_MQTT_OPT_CLIENT_ID, OVRA_MQTTSN_OPT_CLIENT_ID}, _opt::client_id},
    {{OVRA_MQTT_OPT_TIMEOUT, OVRA_MQTTSN_OPT_TIMEOUT}, _opt::timeout},
    {{OVRA_MQTT_OPT_KEEPALIVE, OVRA_MQTTSN_OPT_KEEPALIVE}, _opt::keepalive},
    {{OVRA_MQTT_OPT_CLEAN_SESSION, OVRA_MQTTSN_OPT_CLEAN_SESSION}, _opt::clean},
    {{OVRA_MQTT_OPT_CID, _none}, _opt::cid},
    {{_none, OVRA_MQTTSN_OPT_CID}, _opt::cid_byte},
    {{OVRA_MQTT_OPT_GET_CLIENT_ID, OVRA_MQTTSN_OPT_GET_CLIENT_ID}, _opt::get_client_id},
    {{OVRA_MQTT_OPT_GET_TIMEOUT, OVRA_MQTTSN_OPT_GET_TIMEOUT}, _opt::get_timeout},
    {{OVRA_MQTT_OPT_GET_KEEPALIVE, OVRA_MQTTSN_OPT_GET_KEEPALIVE}, _opt::get_keepalive},
    {{OVRA_MQTT_OPT_GET_CLEAN, OVRA_MQTTSN_OPT_GET_CLEAN_SESSION}, _opt::get_clean},
    {{OVRA_MQTT_OPT_GET_CID, OVRA_MQTTSN_OPT_GET_CID}, _opt::get_cid},
    {{OVRA_MQTT_OPT_PDP_HANDLE, OVRA_MQTTSN_OPT_PDP_HANDLE}, _opt::pdp},
};

// Reads a pointer argument and writes through it: a NULL pointer is `null_rc`.
template <class T, class F>
int32_t _with(va_list ap, int32_t null_rc, F f) {
    auto *v = va_arg(ap, T *);
    return v ? f(v) : null_rc;
}

int32_t _apply(MqttCommonConfig *c, _opt what, va_list ap) {
    constexpr int32_t arg = OVRA_MQTT_ERR_ARG, memory = OVRA_MQTT_ERR_MEMORY;
    switch (what) {
        case _opt::client_id: {
            const char *v = va_arg(ap, const char *);
            if (!v) return arg;
            char *copy = mqtt_text_copy(v, strlen(v));
            if (!copy) return memory;
            mqtt_text_free(&c->client_id);
            c->client_id = copy;
            return OVRA_MQTT_OK;
        }
        case _opt::timeout:
            return _with<uint32_t>(ap, memory, [&](uint32_t *v) {
                if (*v == 0) return arg;
                c->timeout_ms = *v;
                return 0;
            });
        case _opt::keepalive:
            return _with<uint16_t>(ap, arg, [&](uint16_t *v) {
                if (*v == 0) return arg;
                c->keepalive = *v;
                return 0;
            });
        case _opt::clean:
            return _with<int32_t>(ap, memory, [&](int32_t *v) {
                if (*v != 0 && *v != 1) return arg;
                c->clean = static_cast<uint8_t>(*v);
                return 0;
            });
        case _opt::cid:
        case _opt::cid_byte:
            return _with<int32_t>(ap, arg, [&](int32_t *v) {
                if (*v < 0 || (what == _opt::cid_byte && *v > 255)) return arg;
                c->cid = static_cast<uint8_t>(*v);
                return 0;
            });
        case _opt::get_client_id:
            return _with<const char *>(ap, arg, [&](const char **v) {
                if (*v) return arg;
                *v = c->client_id;
                return 0;
            });
        case _opt::get_timeout:
            return _with<uint32_t>(ap, arg, [&](uint32_t *v) { return *v = c->timeout_ms, 0; });
        case _opt::get_keepalive:
            return _with<uint16_t>(ap, arg, [&](uint16_t *v) { return *v = c->keepalive, 0; });
        case _opt::get_clean:
            return _with<uint8_t>(ap, arg, [&](uint8_t *v) { return *v = c->clean, 0; });
        case _opt::get_cid:
            return _with<uint8_t>(ap, arg, [&](uint8_t *v) { return *v = c->cid, 0; });
        case _opt::pdp: {
            auto v = va_arg(ap, OVRA_PDP_HANDLE);
            if (!v) {
                _log(TL_ERROR, "pdp handle is NULL");
                return arg;
            }
            c->pdp = v;
            _log(TL_LOG, "pdp handle set");
            return OVRA_MQTT_OK;
        }
    }
    return arg;
}

// ---- the family's ping task ----
struct _ping_msg {
    uintptr_t words[4];  // words[0] handle, words[1] 1 = leave
};
static_assert(sizeof(_ping_msg) == 32, "ping message of four words (pointer width)");

// What the ping task needs: taken from the family when it starts, as the
// family may hand its objects over for ending while the task still works.
struct _task_arg {
    MqttFamily *f;
    ovra_os_q queue;
    ovra_os_sem done;
};

void _ping_task(void *arg) {
    auto *own = static_cast<_task_arg *>(arg);
    MqttFamily *f = own->f;
    const ovra_os_q queue = own->queue;
    const ovra_os_sem done = own->done;
    ovra_os_free(own);
    for (;;) {
        _ping_msg m{};
        ovra_os_result rc = ovra_os_q_rx(queue, &m, OVRA_OS_WAIT_FOREVER);
        if (rc != 0) {
            _log(TL_ERROR, "%s ovra_os_q_rx fail: %d", f->ping_task_name, rc);
            break;
        }
        if (m.words[1] == 1) break;
        void *h = reinterpret_cast<void *>(m.words[0]);
        if (!h) continue;
        std::lock_guard work(f->work);
        if (mqtt_family_has(f, h)) f->ping(h);
    }
    ovra_os_sem_put(done);
}

struct _objects {
    ovra_os_task task;
    ovra_os_q queue;
    ovra_os_sem done;
};

// Takes the family's objects when its last handle has gone (under its lock).
_objects _detach_if_empty(MqttFamily *f) {
    if (!f->handles.empty()) return {};
    _objects o{f->task, f->queue, f->done};
    f->task = nullptr;
    f->queue = nullptr;
    f->done = nullptr;
    return o;
}

// Ends them without the lock, so that a ping task finishing its work can
// still take what it needs.
void _end(const _objects &o) {
    if (o.task) {
        _ping_msg quit{{0, 1, 0, 0}};
        if (o.queue && ovra_os_q_tx(o.queue, &quit, OVRA_OS_WAIT_FOREVER, 0) == 0 && o.done)
            ovra_os_sem_get(o.done, ovra_os_ms2ticks(_stop_wait_ms));
        ovra_os_result rc = ovra_os_utils_task_delete(o.task);
        if (rc != 0) _log(TL_ERROR, "Task delete failed : %d", rc);
    }
    if (o.queue) ovra_os_q_deinit(o.queue);
    if (o.done) ovra_os_sem_deinit(o.done);
}

MqttFamilyRc _make_queue(MqttFamily *f) {
    ovra_os_attr a = nullptr;
    ovra_os_result r = os_attr_build(ovra_os_q_setAttrItem, &a,
                                     {{OVRA_OS_ATTR_NAME, "ping_queue"},
                                      {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(_ping_msg) / sizeof(uint32_t)},
                                      {OVRA_OS_Q_ATTR_SIZE, 4 * sizeof(_ping_msg)}});
    if (r != 0) {
        _log(TL_ERROR, "ovra_os_q_setAttrItem fail: %d", r);
        return MqttFamilyRc::queue_attr;
    }
    if ((r = ovra_os_q_init(&f->queue, &a)) != 0) {
        _log(TL_ERROR, "ovra_os_q_init fail: %d", r);
        ovra_os_q_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        f->queue = nullptr;
        return MqttFamilyRc::queue;
    }
    return MqttFamilyRc::ok;
}

MqttFamilyRc _make_task(MqttFamily *f) {
    if (!f->done) f->done = os_sem_create_named(f->ping_done_name, 0);
    auto *own = static_cast<_task_arg *>(ovra_os_calloc(sizeof(_task_arg)));
    if (own) *own = _task_arg{f, f->queue, f->done};
    f->task =
        f->done && own ? os_task_create_named(f->ping_task_name, 6144, 249, true, _ping_task, own) : nullptr;
    if (f->task) return MqttFamilyRc::ok;
    if (own) ovra_os_free(own);
    _log(TL_ERROR, "Unable to create the %s task", f->ping_task_name);
    return MqttFamilyRc::task;
}

uint32_t _task_state(ovra_os_task t) {
    uint32_t state = 0;
    ovra_os_taskGetItem(t, 10, &state, sizeof state);
    return state;
}

}  // namespace

void mqtt_config_defaults(MqttCommonConfig *c) {
    c->timeout_ms = 10000;
    c->keepalive = 20;
    c->clean = 1;
}

bool mqtt_common_option(MqttCommonConfig *c, MqttFamilyId family, uint8_t option, va_list ap, int32_t *rc) {
    for (const _row &r : _options)
        if (r.option[static_cast<int>(family)] == option) {
            *rc = _apply(c, r.what, ap);
            return true;
        }
    return false;
}

char *mqtt_text_copy(const char *text, size_t length) {
    auto *copy = static_cast<char *>(ovra_os_malloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

void mqtt_text_free(char **text) {
    if (*text) ovra_os_free(*text);
    *text = nullptr;
}

bool mqtt_rx_create(MqttRxTask *rx, const char *task_name, const char *done_name, ovra_os_task_entry entry,
                    void *arg) {
    rx->done = os_sem_create_named(done_name, 0);
    if (!rx->done) return false;
    rx->task = os_task_create_named(task_name, 6144, 250, false, entry, arg);
    return rx->task != nullptr;
}

bool mqtt_rx_start(MqttRxTask *rx) {
    if (rx->running) return true;
    rx->stop = false;
    while (ovra_os_sem_get(rx->done, OVRA_OS_NO_WAIT) == 0) {
    }
    uint32_t s = _task_state(rx->task);
    // The task posts `done` just before it returns: until it has, it counts
    // as running and can be neither restarted nor resumed.
    for (int i = 0; i < 200 && s != 1 && s != 2 && s != 3; ++i) {
        ovra_os_taskSleep(1);
        s = _task_state(rx->task);
    }
    ovra_os_result rc;
    if (s == 1 || s == 2)
        rc = ovra_os_taskRestart(rx->task);
    else if (s == 3)
        rc = ovra_os_taskResume(rx->task);
    else
        return false;
    if (rc != 0) return false;
    rx->running = true;
    return true;
}

void mqtt_rx_stop(MqttRxTask *rx, void *net_context, uint32_t wait_ms) {
    if (!rx->task || ovra_os_taskCurrent() == rx->task) return;
    const uint32_t s = _task_state(rx->task);
    if (s == 1 || s == 2 || s == 3) return;  // finished, or never started
    rx->stop = true;
    if (net_context) NetWake(net_context);
    // Two stoppers (a disconnect and a sleeping client's ping) can wait at
    // once for the task's one `done`: the one that misses it sees the task no
    // longer running instead of waiting out its time.
    uint64_t start = 0, now = 0;
    ovra_os_time_ms_get(&start);
    for (;;) {
        if (ovra_os_sem_get(rx->done, ovra_os_ms2ticks(_stop_slice_ms)) == 0 || !rx->running) return;
        ovra_os_time_ms_get(&now);
        if (now - start >= wait_ms) break;
    }
    _log(TL_ERROR, "the receive task did not stop in time");
}

void mqtt_rx_finished(MqttRxTask *rx) {
    rx->running = false;
    ovra_os_sem_put(rx->done);
}

void mqtt_rx_delete(MqttRxTask *rx) {
    if (rx->task) {
        ovra_os_result rc = ovra_os_utils_task_delete(rx->task);
        if (rc != 0) _log(TL_ERROR, "Task destroy failed : %d", rc);
    }
    if (rx->done) ovra_os_sem_deinit(rx->done);
    rx->task = nullptr;
    rx->done = nullptr;
}

ovra_os_tmr mqtt_timer_create(const char *name, MqttTimerCb cb, void *arg, uint32_t seconds) {
    ovra_os_tmr t = nullptr;
    os_tmr_create(&t, {{OVRA_OS_ATTR_NAME, name},
                       {OVRA_OS_TMR_ATTR_CALLBACK, cb},
                       {OVRA_OS_TMR_ATTR_ARGUMENT, arg},
                       {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(seconds * 1000u)},
                       {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
    return t;
}

bool mqtt_timer_stop(ovra_os_tmr t) {
    if (!t) return false;
    ovra_os_result rc = ovra_os_tmr_stop(t);
    if (rc != 0) _log(TL_ERROR, "ovra_os_tmr_stop error %d", rc);
    return rc == 0;
}

bool mqtt_timer_start(ovra_os_tmr t) {
    if (!mqtt_timer_stop(t)) return false;
    ovra_os_result rc = ovra_os_tmr_start(t);
    if (rc != 0) _log(TL_ERROR, "ovra_os_tmr_start error %d", rc);
    return rc == 0;
}

bool mqtt_timer_set_period(ovra_os_tmr t, uint32_t seconds) {
    if (!mqtt_timer_stop(t)) return false;
    ovra_os_result rc = ovra_os_tmr_setItem(t, 6, ovra_os_ms2ticks(seconds * 1000u));
    if (rc != 0) _log(TL_ERROR, "ovra_os_tmr_setItem error %d", rc);
    return rc == 0;
}

bool mqtt_timer_delete(ovra_os_tmr t) {
    if (!t) return false;
    ovra_os_result rc = ovra_os_tmr_deinit(t);
    if (rc != 0) _log(TL_ERROR, "ovra_os_tmr_deinit error %d", rc);
    return rc == 0;
}

MqttFamilyRc mqtt_family_join(MqttFamily *f, void *handle) {
    std::unique_lock lk(f->lock);
    MqttFamilyRc rc = f->queue ? MqttFamilyRc::ok : _make_queue(f);
    if (rc == MqttFamilyRc::ok && !f->task) rc = _make_task(f);
    if (rc == MqttFamilyRc::ok) {
        f->handles.push_back(handle);
        return rc;
    }
    _objects o = _detach_if_empty(f);
    lk.unlock();
    _end(o);
    return rc;
}

void mqtt_family_leave(MqttFamily *f, void *handle) {
    _objects o{};
    {
        std::lock_guard work(f->work);  // the ping task is done with it
        std::lock_guard lk(f->lock);
        for (auto it = f->handles.begin(); it != f->handles.end(); ++it)
            if (*it == handle) {
                f->handles.erase(it);
                break;
            }
        o = _detach_if_empty(f);
    }
    _end(o);
}

bool mqtt_family_has(MqttFamily *f, void *handle) {
    std::lock_guard lk(f->lock);
    for (void *x : f->handles)
        if (x == handle) return true;
    return false;
}

bool mqtt_family_post(MqttFamily *f, void *handle) {
    _ping_msg m{{reinterpret_cast<uintptr_t>(handle), 0, 0, 0}};
    std::lock_guard lk(f->lock);
    ovra_os_result rc = f->queue ? ovra_os_q_tx(f->queue, &m, OVRA_OS_NO_WAIT, 0) : 1;
    if (rc != 0) _log(TL_ERROR, "%s ovra_os_q_tx fail: %d", f->ping_task_name, rc);
    return rc == 0;
}
