// MQTT-SN client API: handles, options, the UDP socket, connect/disconnect
// with the receive task, retried exchanges, sleep and awake, keep-alive
// through the shared ping task, message delivery.
#include "ovra/ovra_mqttsn.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "clients/mqtt/mqttnet.h"
#include "clients/mqtt/ovra_mqttsn.h"
#include "clients/mqtt/wm_sem.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "platform/mqtt/mqttsn_client.h"
#include "runtime/os/os_named.h"

namespace {

constexpr int32_t _buf_size = 1024;
constexpr int _attempts = 5;
constexpr int32_t _slice_ms = 500;           // the receive task re-checks its stop this often
constexpr uint64_t _idle_ping_ms = 3600000;  // an hour without a packet asks for a ping
constexpr uint32_t _stop_wait_ms = 5000;
constexpr uint32_t _error_pause_ms = 100;

#define _log(level, ...) OVRA_TRACE(TC_NET, (level), __VA_ARGS__)

struct _config {
    char *client_id;
    OVRA_MQTTSN_WILL will;  // topic and message are owned copies
    uint8_t cid;
    OVRA_PDP_HANDLE pdp;
    uint32_t timeout_ms;
    uint16_t keepalive;
    uint8_t clean;
};

}  // namespace

struct ovra_mqttsn_handle_s {
    MqttSnClient client;
    MqttNetRecord net;
    _config config;
    uint8_t *tx_buf, *rx_buf;
    ovra_api_callback user_cb;
    void *user_data;
    std::atomic<int32_t> status;
    int32_t last_error;
    ovra_os_task async_task;
    uint8_t ping_failures;
    uint16_t packet_id;
    ovra_os_sem packet_id_sem;
    ovra_os_sem conn_sem;
    OVRA_MQTTSN_MSG_EVENT msg_event;
    char *topic_buf;
    uint16_t sleep_duration;
    ovra_os_tmr keepalive_timer;
    ovra_os_sem async_done;
    std::atomic<bool> async_running;
    std::atomic<bool> async_stop;
    bool net_ready;
};

namespace {

std::mutex _family_lock;
std::vector<OVRA_MQTTSN_HANDLE> _handles;
ovra_os_q _ping_queue;
ovra_os_task _ping_task;
ovra_os_sem _ping_done;
std::mutex _ping_work;  // held by the ping task while it works on a handle

struct _ping_msg {
    uint32_t words[4];  // a 64-bit handle spans words 0 and 1; word 2 = 1 asks the task to leave
};
static_assert(sizeof(_ping_msg) == 16, "ping message of four 32-bit words");

_ping_msg _msg_for(OVRA_MQTTSN_HANDLE h, uint32_t leave) {
    _ping_msg m{};
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    memcpy(m.words, &v, sizeof v);
    m.words[2] = leave;
    return m;
}
OVRA_MQTTSN_HANDLE _handle_of(const _ping_msg &m) {
    uintptr_t v = 0;
    memcpy(&v, m.words, sizeof v);
    return reinterpret_cast<OVRA_MQTTSN_HANDLE>(v);
}

bool _listed(OVRA_MQTTSN_HANDLE h) {
    for (auto *x : _handles)
        if (x == h) return true;
    return false;
}
bool _valid(OVRA_MQTTSN_HANDLE h) {
    std::lock_guard lk(_family_lock);
    return h && _listed(h);
}

char *_dup(const char *t, size_t n) {
    auto *copy = static_cast<char *>(ovra_os_malloc(n + 1));
    if (copy) {
        memcpy(copy, t, n);
        copy[n] = 0;
    }
    return copy;
}
void _free_str(const char **p) {
    if (*p) ovra_os_free(const_cast<char *>(*p));
    *p = nullptr;
}
void _free_str(char **p) {
    if (*p) ovra_os_free(*p);
    *p = nullptr;
}

void *_kit_alloc(uint32_t n) {
    return ovra_os_malloc(n);
}
void _kit_free(void *p) {
    ovra_os_free(p);
}
constexpr MqttSnAlloc _kit_mem = {_kit_alloc, _kit_free};

// Repeats an exchange while it times out, at most five attempts in all.
template <class F>
int _retried(F f) {
    int rc = -7;
    for (int i = 0; i < _attempts && rc == -7; i++) rc = f(i);
    return rc;
}

// ---- keep-alive timer ----
void ovra_mqttsn_timer_cb(ovra_os_tmr timer, void *arg);

int ovra_mqttsn_create_timer(OVRA_MQTTSN_HANDLE h) {
    ovra_os_attr a = nullptr;
    uint32_t ms = static_cast<uint32_t>(h->config.keepalive) * 1000u;
    if (ovra_os_tmr_setAttrItem(&a, 6, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 4, 5, 6, 9, OVRA_V(0),
                                OVRA_V("ovra_mqttsn_timer"), OVRA_V(ovra_mqttsn_timer_cb), OVRA_V(h),
                                OVRA_V(ovra_os_ms2ticks(ms)), OVRA_V(0)) != 0)
        return 0;
    if (ovra_os_tmr_init(&h->keepalive_timer, &a) != 0) {
        ovra_os_tmr_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        h->keepalive_timer = nullptr;
        return 0;
    }
    return 1;
}
int ovra_mqttsn_stop_timer(OVRA_MQTTSN_HANDLE h) {
    if (!h->keepalive_timer) return 0;
    return ovra_os_tmr_stop(h->keepalive_timer) == 0 ? 1 : 0;
}
int ovra_mqttsn_start_timer(OVRA_MQTTSN_HANDLE h) {
    if (!ovra_mqttsn_stop_timer(h)) return 0;
    return ovra_os_tmr_start(h->keepalive_timer) == 0 ? 1 : 0;
}
int ovra_mqttsn_set_timer_period(OVRA_MQTTSN_HANDLE h, uint32_t seconds) {
    if (!ovra_mqttsn_stop_timer(h)) return 0;
    ovra_os_result rc = ovra_os_tmr_setItem(h->keepalive_timer, 6, ovra_os_ms2ticks(seconds * 1000u));
    if (rc != 0) {
        _log(TL_ERROR, "[%s] ovra_os_tmr_setItem error %d", __func__, rc);
        return 0;
    }
    return 1;
}
int ovra_mqttsn_delete_timer(OVRA_MQTTSN_HANDLE h) {
    if (!h->keepalive_timer) return 0;
    ovra_os_result rc = ovra_os_tmr_deinit(h->keepalive_timer);
    h->keepalive_timer = nullptr;
    return rc == 0 ? 1 : 0;
}

// ---- the receive task ----
uint32_t _task_state(OVRA_MQTTSN_HANDLE h) {
    uint32_t state = 0;
    ovra_os_taskGetItem(h->async_task, 10, &state, sizeof state);
    return state;
}

// Starts the receive task: resumed when it never ran, restarted when it has finished.
bool _start_async(OVRA_MQTTSN_HANDLE h) {
    if (h->async_running) return true;
    h->async_stop = false;
    while (ovra_os_sem_get(h->async_done, OVRA_OS_NO_WAIT) == 0) {
    }
    uint32_t s = _task_state(h);
    // The task posts async_done just before it returns: until it has, it
    // counts as running and can be neither restarted nor resumed.
    for (int i = 0; i < 200 && s != 1 && s != 2 && s != 3; ++i) {
        ovra_os_taskSleep(1);
        s = _task_state(h);
    }
    ovra_os_result rc;
    if (s == 1 || s == 2)
        rc = ovra_os_taskRestart(h->async_task);
    else if (s == 3)
        rc = ovra_os_taskResume(h->async_task);
    else
        return false;
    if (rc != 0) return false;
    h->async_running = true;
    return true;
}

// Asks the receive task to leave and waits until it has; its reads wait in
// slices, so it sees the request within one (never from the task itself).
void _stop_async(OVRA_MQTTSN_HANDLE h) {
    if (!h->async_task || ovra_os_taskCurrent() == h->async_task) return;
    if (!h->async_running) return;
    h->async_stop = true;
    if (ovra_os_sem_get(h->async_done, ovra_os_ms2ticks(_stop_wait_ms + h->config.timeout_ms)) != 0)
        _log(TL_ERROR, "MQTTSN_Async did not stop in time");
}

int32_t _disconnect(OVRA_MQTTSN_HANDLE h);

void _post_ping(OVRA_MQTTSN_HANDLE h) {
    _ping_msg m = _msg_for(h, 0);
    if (!_ping_queue || ovra_os_q_tx(_ping_queue, &m, OVRA_OS_NO_WAIT, 0) != 0)
        _log(TL_ERROR, "MQTT-SN ping  ovra_os_q_tx fail");
}

void ovra_mqttsn_async_task(void *arg) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(arg);
    uint64_t quiet_since = 0;
    ovra_os_time_ms_get(&quiet_since);
    while (!h->async_stop) {
        int rc = MqttSnClient_WaitMessage(&h->client, _slice_ms);
        if (h->async_stop) break;
        uint64_t now = 0;
        ovra_os_time_ms_get(&now);
        if (rc == -7) {
            if (now - quiet_since >= _idle_ping_ms) {
                quiet_since = now;
                _post_ping(h);
            }
            continue;
        }
        quiet_since = now;
        if (rc == 0) continue;
        // The gateway's DISCONNECT that answers a sleep is no loss.
        if (rc == -16 && h->status == OVRA_MQTTSN_STATUS_ASLEEP) continue;
        if (rc == -8 || rc == -16) {
            int32_t expected = OVRA_MQTTSN_STATUS_CONNECTED;
            h->last_error = rc;
            if (h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_NET_LOST) ||
                (expected = OVRA_MQTTSN_STATUS_ASLEEP,
                 h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_NET_LOST))) {
                h->async_running = false;
                ovra_os_sem_put(h->async_done);
                _disconnect(h);
                return;
            }
            break;
        }
        _log(TL_LOG, "MQTT-SN Message Wait: %s (%d)", mqtt_rc_text(rc), rc);
        h->last_error = rc;
        ovra_os_taskSleep(ovra_os_ms2ticks(_error_pause_ms));
    }
    h->async_running = false;
    ovra_os_sem_put(h->async_done);
}

// ---- kit callbacks ----
int ovra_mqttsn_write_cb(void *arg, int) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(arg);
    if (!h) {
        _log(TL_ERROR, "NULL pointer error");
        return -13;
    }
    int32_t s = h->status;
    if (s == OVRA_MQTTSN_STATUS_CONNECTED) {
        if (h->keepalive_timer) ovra_mqttsn_start_timer(h);
    } else if (s != OVRA_MQTTSN_STATUS_ASLEEP) {
        _log(TL_DEBUG, "client is not connected");
    }
    return 0;
}

int ovra_mqttsn_message_cb(MqttSnClient *client, MqttSnMessage *m, uint8_t msg_new, uint8_t msg_done) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(client->ctx);
    if (!h) return 0;
    h->msg_event = OVRA_MQTTSN_MSG_EVENT{};
    if (msg_new) {
        memset(h->topic_buf, 0, 16);
        int n = m->topic_type == MQTTSN_TOPIC_SHORT
                    ? snprintf(h->topic_buf, 16, "%c%c", char(m->topic_id >> 8), char(m->topic_id & 0xFF))
                    : snprintf(h->topic_buf, 16, "%d", int(m->topic_id));
        if (n < 0 || n > 15) {
            _log(TL_ERROR, "MQTT-SN Error in topic buffer");
            return -9;
        }
    }
    h->msg_event.topic_type = m->topic_type;
    h->msg_event.topic = h->topic_buf;
    h->msg_event.topic_len = static_cast<uint16_t>(strnlen(h->topic_buf, 16));
    h->msg_event.payload = m->buffer;
    h->msg_event.payload_len = m->buffer_length;
    h->msg_event.more = msg_done ? 0 : 1;
    if (h->user_cb)
        h->user_cb(h, OVRA_MQTTSN_EV_MESSAGE, sizeof(OVRA_MQTTSN_MSG_EVENT), &h->msg_event, h->user_data);
    return 0;
}

void ovra_mqttsn_timer_cb(ovra_os_tmr timer, void *arg) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(arg);
    if (!timer || !h) return;
    ovra_os_tmr_stop(timer);
    _log(TL_LOG, "Keep-alive timeout, sending ping\n");
    _post_ping(h);
}

// ---- the ping task ----
void ovra_mqttsn_ping_task(void *) {
    const ovra_os_q queue = _ping_queue;
    const ovra_os_sem done = _ping_done;
    for (;;) {
        _ping_msg m{};
        if (ovra_os_q_rx(queue, &m, OVRA_OS_WAIT_FOREVER) != 0) {
            _log(TL_ERROR, " MQTT-SN Ping ovra_os_q_rx fail");
            break;
        }
        if (m.words[2] == 1) break;
        OVRA_MQTTSN_HANDLE h = _handle_of(m);
        if (!h) {
            _log(TL_ERROR, "Client handle NULL");
            continue;
        }
        std::lock_guard work(_ping_work);
        if (!_valid(h)) continue;
        int32_t s = h->status;
        int rc;
        if (s == OVRA_MQTTSN_STATUS_ASLEEP) {
            // Awake for one ping with the client id: the gateway sends what it held.
            if (!_start_async(h)) {
                _log(TL_ERROR, "[%s] MQTT-SN async task restart failed", __func__);
                continue;
            }
            rc = _retried([&](int) {
                return MqttSnClient_Ping(&h->client, h->config.client_id ? h->config.client_id : "");
            });
            _stop_async(h);
            if (h->status == OVRA_MQTTSN_STATUS_ASLEEP) ovra_mqttsn_start_timer(h);
        } else if (s == OVRA_MQTTSN_STATUS_CONNECTED) {
            rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, nullptr); });
        } else {
            continue;
        }
        if (rc == 0) {
            h->ping_failures = 0;
            continue;
        }
        _log(TL_ERROR, "MQTT-SN Ping Keep Alive Error: %s (%d)", mqtt_rc_text(rc), rc);
        if (h->ping_failures++ == 0) {
            int32_t expected = s;
            if (h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_PING_LOST)) {
                h->last_error = rc;
                _disconnect(h);
            }
        } else {
            _log(TL_ERROR, "MQTT-SN client not connected: %d", int(h->status));
        }
    }
    ovra_os_sem_put(done);
}

void _free_will(_config &c) {
    _free_str(&c.will.topic);
    _free_str(&c.will.message);
    c.will = OVRA_MQTTSN_WILL{};
}

void _free_handle(OVRA_MQTTSN_HANDLE h) {
    if (h->tx_buf) ovra_os_free(h->tx_buf);
    if (h->rx_buf) ovra_os_free(h->rx_buf);
    if (h->topic_buf) ovra_os_free(h->topic_buf);
    if (h->conn_sem) ovra_os_sem_deinit(h->conn_sem);
    if (h->packet_id_sem) ovra_os_sem_deinit(h->packet_id_sem);
    if (h->async_done) ovra_os_sem_deinit(h->async_done);
    if (h->keepalive_timer) ovra_mqttsn_delete_timer(h);
    if (h->async_task) ovra_os_utils_task_delete(h->async_task);
    _free_str(&h->config.client_id);
    _free_will(h->config);
    h->~ovra_mqttsn_handle_s();
    ovra_os_free(h);
}

// The family's ping task and queue go with the last handle.
void _end_family_if_empty(std::unique_lock<std::mutex> &lk) {
    if (!_handles.empty()) return;
    ovra_os_task task = _ping_task;
    ovra_os_q queue = _ping_queue;
    ovra_os_sem done = _ping_done;
    _ping_task = nullptr;
    lk.unlock();
    if (task) {
        _ping_msg quit = _msg_for(nullptr, 1);
        if (queue && ovra_os_q_tx(queue, &quit, OVRA_OS_WAIT_FOREVER, 0) == 0 && done)
            ovra_os_sem_get(done, ovra_os_ms2ticks(_stop_wait_ms));
        ovra_os_utils_task_delete(task);
    }
    lk.lock();
    if (_handles.empty() && !_ping_task) {
        if (_ping_queue) ovra_os_q_deinit(_ping_queue);
        if (_ping_done) ovra_os_sem_deinit(_ping_done);
        _ping_queue = nullptr;
        _ping_done = nullptr;
    }
}

uint16_t _next_id(OVRA_MQTTSN_HANDLE h, int32_t *rc) {
    if (ovra_os_sem_get(h->packet_id_sem, OVRA_OS_WAIT_FOREVER) != 0) {
        _log(TL_ERROR, "MQTT-SN packet id sem get failed");
        *rc = -14;
        return 0;
    }
    if (h->packet_id == 65535) h->packet_id = 0;
    uint16_t id = ++h->packet_id;
    if (ovra_os_sem_put(h->packet_id_sem) != 0) {
        _log(TL_ERROR, "MQTT-SN packet id put failed");
        *rc = -14;
        return 0;
    }
    *rc = 0;
    return id;
}

void _close_net(OVRA_MQTTSN_HANDLE h, int32_t *close_rc) {
    if (!h->net_ready) return;
    int32_t r = MqttSnClient_NetDisconnect(&h->client);
    if (r != 0) _log(TL_ERROR, "MQTT-SN Net Disconnect Failed : %d", r);
    if (close_rc) *close_rc = r;
    MqttSnClient_DeInit(&h->client);
    ClientNet_DeInit(&h->net);
    h->net_ready = false;
}

int32_t _disconnect(OVRA_MQTTSN_HANDLE h) {
    int32_t s = h->status;
    if (s == OVRA_MQTTSN_STATUS_IDLE || s == OVRA_MQTTSN_STATUS_DISCONNECTING) {
        _log(TL_ERROR, "Client status: %d. Could not process disconnect", int(s));
        return -1;
    }
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return -14;
    s = h->status.exchange(OVRA_MQTTSN_STATUS_DISCONNECTING);
    if (s == OVRA_MQTTSN_STATUS_IDLE || s == OVRA_MQTTSN_STATUS_DISCONNECTING) {
        h->status = s;
        ovra_os_sem_put(h->conn_sem);
        return -1;
    }
    int32_t rc = 0;
    if (s == OVRA_MQTTSN_STATUS_SOCKET) {
        _close_net(h, &rc);
        h->status = OVRA_MQTTSN_STATUS_IDLE;
        ovra_os_sem_put(h->conn_sem);
        return rc;
    }
    ovra_mqttsn_stop_timer(h);
    _stop_async(h);
    if (s != OVRA_MQTTSN_STATUS_NET_LOST) {
        int r = MqttSnClient_Disconnect(&h->client, nullptr);
        if (r != 0) _log(TL_ERROR, "MQTT-SN Client Disconnect Failed : %d\n", r);
    }
    NetWake(h->net.kit.context);
    _close_net(h, &rc);
    int32_t error = h->last_error;
    h->last_error = 0;
    h->sleep_duration = 0;
    h->status = OVRA_MQTTSN_STATUS_IDLE;
    ovra_os_sem_put(h->conn_sem);
    // The loss is told once the handle is back in status 0.
    if ((s == OVRA_MQTTSN_STATUS_NET_LOST || s == OVRA_MQTTSN_STATUS_PING_LOST) && h->user_cb) {
        _log(TL_LOG, "Calling Client Disconnect callback: %d", error);
        h->user_cb(h, OVRA_MQTTSN_EV_DISCONNECTED, sizeof error, &error, h->user_data);
    }
    return rc;
}

int32_t _conf(OVRA_MQTTSN_HANDLE h, uint8_t option, va_list ap) {
    _config &c = h->config;
    switch (option) {
        case OVRA_MQTTSN_OPT_CLIENT_ID: {
            const char *v = va_arg(ap, const char *);
            if (!v) return -1;
            char *copy = _dup(v, strlen(v));
            if (!copy) return -9;
            _free_str(&c.client_id);
            c.client_id = copy;
            return 0;
        }
        case OVRA_MQTTSN_OPT_TIMEOUT: {
            auto *v = va_arg(ap, uint32_t *);
            if (!v) return -9;
            if (*v == 0) return -1;
            c.timeout_ms = *v;
            return 0;
        }
        case OVRA_MQTTSN_OPT_TLS:
            return -1;
        case OVRA_MQTTSN_OPT_KEEPALIVE: {
            auto *v = va_arg(ap, uint16_t *);
            if (!v || *v == 0) return -1;
            c.keepalive = *v;
            return 0;
        }
        case OVRA_MQTTSN_OPT_CLEAN_SESSION: {
            auto *v = va_arg(ap, int32_t *);
            if (!v) return -9;
            if (*v != 0 && *v != 1) return -1;
            c.clean = static_cast<uint8_t>(*v);
            return 0;
        }
        case OVRA_MQTTSN_OPT_WILL: {
            auto *w = va_arg(ap, const OVRA_MQTTSN_WILL *);
            if (!w) return -9;
            if (w->qos > 2) return -1;
            if (!w->will_flag) {
                _free_will(c);
                return 0;
            }
            if (!w->topic) return -1;
            char *topic = _dup(w->topic, strlen(w->topic));
            char *msg = w->message_len && w->message ? _dup(w->message, w->message_len) : nullptr;
            if (!topic || (w->message_len && w->message && !msg)) {
                _free_str(&topic);
                _free_str(&msg);
                return -9;
            }
            _free_will(c);
            c.will = *w;
            c.will.topic = topic;
            c.will.message = msg;
            if (!msg) c.will.message_len = 0;
            return 0;
        }
        case OVRA_MQTTSN_OPT_CID: {
            auto *v = va_arg(ap, int32_t *);
            if (!v || *v < 0 || *v > 255) return -1;
            c.cid = static_cast<uint8_t>(*v);
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_CLIENT_ID: {
            auto **v = va_arg(ap, const char **);
            if (!v || *v) return -1;
            *v = c.client_id;
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_TIMEOUT: {
            auto *v = va_arg(ap, uint32_t *);
            if (!v) return -1;
            *v = c.timeout_ms;
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_KEEPALIVE: {
            auto *v = va_arg(ap, uint16_t *);
            if (!v) return -1;
            *v = c.keepalive;
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_CLEAN_SESSION: {
            auto *v = va_arg(ap, uint8_t *);
            if (!v) return -1;
            *v = c.clean;
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_WILL: {
            auto **v = va_arg(ap, OVRA_MQTTSN_WILL **);
            if (v) *v = &c.will;
            return 0;
        }
        case OVRA_MQTTSN_OPT_GET_CID: {
            auto *v = va_arg(ap, uint8_t *);
            if (!v) return -1;
            *v = c.cid;
            return 0;
        }
        case OVRA_MQTTSN_OPT_PDP_HANDLE: {
            auto v = va_arg(ap, OVRA_PDP_HANDLE);
            if (!v) {
                _log(TL_ERROR, "pdp handle is NULL");
                return -1;
            }
            c.pdp = v;
            _log(TL_LOG, "pdp handle set");
            return 0;
        }
        default:
            return -1;
    }
}

bool _in(OVRA_MQTTSN_HANDLE h, int32_t status) {
    return h && h->status == status;
}

}  // namespace

int32_t ovra_mqttsn_init(OVRA_MQTTSN_HANDLE *out, ovra_api_callback cb, void *user_data) {
    if (!out || *out) return -1;
    void *mem = ovra_os_calloc(sizeof(ovra_mqttsn_handle_s));
    if (!mem) return -9;
    auto *h = new (mem) ovra_mqttsn_handle_s{};
    h->config.timeout_ms = 10000;
    h->config.keepalive = 20;
    h->config.clean = 1;
    if (cb) h->user_cb = cb;
    h->user_data = user_data;
    int32_t rc = 0;
    h->topic_buf = static_cast<char *>(ovra_os_calloc(16));
    h->tx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
    h->rx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
    if (!h->topic_buf || !h->tx_buf || !h->rx_buf) rc = -9;
    if (rc == 0) {
        h->packet_id_sem = os_sem_create_named("mqttsn_packetid_sem", 1);
        h->conn_sem = os_sem_create_named("mqttsn_conn_sem", 1);
        h->async_done = os_sem_create_named("mqttsn_async_done", 0);
        if (!h->packet_id_sem || !h->conn_sem || !h->async_done) rc = -14;
    }
    if (rc == 0) {
        h->async_task = os_task_create_named("MQTTSN_Async", 6144, 250, false, ovra_mqttsn_async_task, h);
        if (!h->async_task) rc = -16;
    }
    if (rc == 0 && !ovra_mqttsn_create_timer(h)) rc = -18;
    std::unique_lock lk(_family_lock);
    if (rc == 0 && !_ping_queue) {
        ovra_os_attr a = nullptr;
        if (ovra_os_q_setAttrItem(&a, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 4, 6, OVRA_V(0),
                                  OVRA_V("ping_queue"), OVRA_V(sizeof(_ping_msg) / sizeof(uint32_t)),
                                  OVRA_V(4 * sizeof(_ping_msg))) != 0)
            rc = -9;
        else if (ovra_os_q_init(&_ping_queue, &a) != 0) {
            ovra_os_q_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            _ping_queue = nullptr;
            rc = -100;
        }
    }
    if (rc == 0 && !_ping_task) {
        if (!_ping_done) _ping_done = os_sem_create_named("mqttsn_ping_done", 0);
        _ping_task =
            _ping_done ? os_task_create_named("MQTTSN_Ping", 6144, 249, true, ovra_mqttsn_ping_task, nullptr)
                       : nullptr;
        if (!_ping_task) rc = -16;
    }
    if (rc == 0) {
        h->client.ctx = h;
        _handles.push_back(h);
        *out = h;
        return 0;
    }
    _end_family_if_empty(lk);
    lk.unlock();
    _free_handle(h);
    return rc;
}

int32_t ovra_mqttsn_deinit(OVRA_MQTTSN_HANDLE h) {
    if (!_valid(h)) return -1;
    if (h->status != OVRA_MQTTSN_STATUS_IDLE) {
        _log(TL_ERROR, "MQTT-SN invalid status: %d", int(h->status));
        return -1;
    }
    {
        std::lock_guard work(_ping_work);  // the ping task is done with it
        std::lock_guard lk(_family_lock);
        for (auto it = _handles.begin(); it != _handles.end(); ++it)
            if (*it == h) {
                _handles.erase(it);
                break;
            }
    }
    {
        std::unique_lock lk(_family_lock);
        _end_family_if_empty(lk);
    }
    _free_handle(h);
    return 0;
}

int32_t ovra_mqttsn_conf(OVRA_MQTTSN_HANDLE h, uint8_t, uint8_t option, ...) {
    if (!h) {
        _log(TL_ERROR, "MQTT-SN invalid handle");
        return -1;
    }
    va_list ap;
    va_start(ap, option);
    int32_t rc = _conf(h, option, ap);
    va_end(ap);
    return rc;
}

int32_t ovra_mqttsn_socket(OVRA_MQTTSN_HANDLE h, const char *host, uint16_t port) {
    if (!_in(h, OVRA_MQTTSN_STATUS_IDLE) || !host) return -1;
    h->net = MqttNetRecord{};
    h->net.cid = h->config.cid;
    h->net.pdp_handle = h->config.pdp;
    int32_t rc = SN_ClientNet_Init(&h->net, h);
    if (rc != 0) {
        _log(TL_ERROR, "MQTT-SN SN_ClientNet_Init failed: %d", rc);
        return rc;
    }
    h->client.ctx = h;
    rc = MqttSnClient_Init(&h->client, &h->net.kit, ovra_mqttsn_message_cb, h->tx_buf, _buf_size, h->rx_buf,
                           _buf_size, static_cast<int32_t>(h->config.timeout_ms), mqtt_sem_ops(), &_kit_mem);
    if (rc != 0) {
        _log(TL_ERROR, "MQTT-SN Client Init failed : %d", rc);
        ClientNet_DeInit(&h->net);
        return rc;
    }
    rc = MqttSnClient_NetConnect(&h->client, host, port, static_cast<int32_t>(h->config.timeout_ms));
    if (rc != 0) {
        _log(TL_ERROR, "MQTT-SN Net Connect Failed : %d", rc);
        MqttSnClient_DeInit(&h->client);
        ClientNet_DeInit(&h->net);
        return rc;
    }
    h->net_ready = true;
    h->status = OVRA_MQTTSN_STATUS_SOCKET;
    return 0;
}

int32_t ovra_mqttsn_connect(OVRA_MQTTSN_HANDLE h, uint8_t *return_code) {
    if (return_code) *return_code = 0;
    if (!h) return -1;
    const int32_t from = h->status;
    if (from != OVRA_MQTTSN_STATUS_SOCKET && from != OVRA_MQTTSN_STATUS_ASLEEP) return -1;
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return -14;
    const _config &c = h->config;
    const bool waking = from == OVRA_MQTTSN_STATUS_ASLEEP;
    MqttSnPacket conn{};
    conn.type = MQTTSN_CONNECT;
    conn.duration = c.keepalive;
    if (c.client_id) {
        conn.client_id = reinterpret_cast<const uint8_t *>(c.client_id);
        conn.client_id_length = static_cast<uint16_t>(strlen(c.client_id));
    }
    MqttSnPacket wt{}, wm{};
    if (!waking) {
        conn.flags.clean_session = c.clean;
        if (c.will.will_flag) {
            conn.flags.will = 1;
            wt.type = MQTTSN_WILLTOPIC;
            wt.flags.qos = static_cast<uint8_t>(c.will.qos);
            wt.flags.retain = c.will.retain;
            wt.text = reinterpret_cast<const uint8_t *>(c.will.topic);
            wt.text_length = static_cast<uint16_t>(strlen(c.will.topic));
            wm.type = MQTTSN_WILLMSG;
            wm.data = reinterpret_cast<const uint8_t *>(c.will.message);
            wm.data_length = c.will.message ? c.will.message_len : 0;
        }
    }
    MqttSnClient_SetWriteHook(&h->client, ovra_mqttsn_write_cb, h);
    if (waking) _stop_async(h);  // a ping may have left it running
    uint8_t code = 0;
    int32_t rc = _retried([&](int) { return MqttSnClient_Connect(&h->client, &conn, &wt, &wm, &code); });
    if (rc == 0) {
        if (return_code) *return_code = code;
        h->status = OVRA_MQTTSN_STATUS_CONNECTED;
        if (!ovra_mqttsn_set_timer_period(h, c.keepalive) || !ovra_mqttsn_start_timer(h)) {
            _log(TL_ERROR, "ovra_mqttsn_start_timer fail");
            MqttSnClient_Disconnect(&h->client, nullptr);
            h->status = from;
            rc = -18;
        } else if (!_start_async(h)) {
            ovra_mqttsn_stop_timer(h);
            MqttSnClient_Disconnect(&h->client, nullptr);
            h->status = from;
            rc = -16;
        } else {
            h->ping_failures = 0;
            h->sleep_duration = 0;
        }
    }
    ovra_os_sem_put(h->conn_sem);
    return rc;
}

int32_t ovra_mqttsn_disconnect(OVRA_MQTTSN_HANDLE h) {
    if (!h) return -1;
    return _disconnect(h);
}

int32_t ovra_mqttsn_register(OVRA_MQTTSN_HANDLE h, const char *topic, uint16_t *topic_id,
                             uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || !topic || !topic_id) return -1;
    int32_t rc = 0;
    uint16_t id = _next_id(h, &rc);
    if (rc != 0) return rc;
    uint16_t tid = 0;
    uint8_t code = 0;
    rc = _retried([&](int) { return MqttSnClient_Register(&h->client, id, topic, &tid, &code); });
    if (rc == 0 && code == 0) {
        *topic_id = tid;
    } else {
        if (return_code) *return_code = code;
        _log(TL_ERROR, " MQTT-SN Register Failed ");
    }
    return rc;
}

int32_t ovra_mqttsn_publish(OVRA_MQTTSN_HANDLE h, OVRA_MQTTSN_PUBLISH p, uint8_t *return_code) {
    if (!h || !p.payload || p.qos < 0 || p.qos > 3 || p.topic_type < 0 || p.topic_type > 2) return -1;
    const int32_t s = h->status;
    if (!(s == OVRA_MQTTSN_STATUS_CONNECTED ||
          (s == OVRA_MQTTSN_STATUS_SOCKET && p.qos == OVRA_MQTTSN_QOS_M1)))
        return -1;
    if (p.qos == OVRA_MQTTSN_QOS_M1 && p.topic_type == OVRA_MQTTSN_TOPIC_NORMAL) {
        _log(TL_ERROR, "MQTT-SN Normal topic type not allowed with QoS -1");
        return -1;
    }
    MqttSnPacket out{};
    out.type = MQTTSN_PUBLISH;
    out.flags.qos = static_cast<uint8_t>(p.qos);
    out.flags.retain = p.retain;
    out.flags.topic_type = static_cast<uint8_t>(p.topic_type);
    if (p.topic_type == OVRA_MQTTSN_TOPIC_SHORT) {
        if (!p.short_topic || !p.short_topic[0] || !p.short_topic[1]) return -1;
        out.topic_id = static_cast<uint16_t>((uint8_t(p.short_topic[0]) << 8) | uint8_t(p.short_topic[1]));
    } else {
        out.topic_id = p.topic_id;
    }
    int32_t rc = 0;
    if (p.qos == 1 || p.qos == 2) {
        out.msg_id = _next_id(h, &rc);
        if (rc != 0) return rc;
    }
    out.data = reinterpret_cast<const uint8_t *>(p.payload);
    out.data_length = static_cast<uint32_t>(strlen(p.payload));
    uint8_t code = 0;
    rc = _retried([&](int attempt) {
        out.flags.dup = attempt > 0 && (p.qos == 1 || p.qos == 2);
        return MqttSnClient_Publish(&h->client, &out, &code);
    });
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Publish Failed : ( %d )", rc);
    if (return_code) *return_code = code;
    return rc;
}

int32_t ovra_mqttsn_subscribe(OVRA_MQTTSN_HANDLE h, int32_t qos, int32_t topic_type, const char *topic,
                              uint16_t predefined_id, uint16_t *topic_id, uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || topic_type < 0 || topic_type > 2 || qos < 0 || qos > 3)
        return -1;
    MqttSnPacket out{};
    out.type = MQTTSN_SUBSCRIBE;
    out.flags.qos = static_cast<uint8_t>(qos);
    out.flags.topic_type = static_cast<uint8_t>(topic_type);
    if (topic_type == OVRA_MQTTSN_TOPIC_NORMAL) {
        if (!topic || !*topic) return -1;
        out.text = reinterpret_cast<const uint8_t *>(topic);
        out.text_length = static_cast<uint16_t>(strlen(topic));
    } else if (topic_type == OVRA_MQTTSN_TOPIC_SHORT) {
        if (!topic || !topic[0] || !topic[1]) return -1;
        out.topic_id = static_cast<uint16_t>((uint8_t(topic[0]) << 8) | uint8_t(topic[1]));
    } else {
        out.topic_id = predefined_id;
    }
    int32_t rc = 0;
    out.msg_id = _next_id(h, &rc);
    if (rc != 0) return rc;
    uint16_t tid = 0;
    uint8_t code = 0;
    rc = _retried([&](int attempt) {
        out.flags.dup = attempt > 0;
        return MqttSnClient_Subscribe(&h->client, &out, &tid, &code);
    });
    if (rc == 0 && code == 0 && topic_type == OVRA_MQTTSN_TOPIC_NORMAL && topic_id) *topic_id = tid;
    if (return_code) *return_code = code;
    return rc;
}

int32_t ovra_mqttsn_unsubscribe(OVRA_MQTTSN_HANDLE h, uint16_t topic_type, const char *topic,
                                uint16_t predefined_id) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || topic_type > 2) return -1;
    MqttSnPacket out{};
    out.type = MQTTSN_UNSUBSCRIBE;
    out.flags.topic_type = static_cast<uint8_t>(topic_type);
    if (topic_type == OVRA_MQTTSN_TOPIC_NORMAL) {
        if (!topic || !*topic) return -1;
        out.text = reinterpret_cast<const uint8_t *>(topic);
        out.text_length = static_cast<uint16_t>(strlen(topic));
    } else if (topic_type == OVRA_MQTTSN_TOPIC_SHORT) {
        if (!topic || !topic[0] || !topic[1]) return -1;
        out.topic_id = static_cast<uint16_t>((uint8_t(topic[0]) << 8) | uint8_t(topic[1]));
    } else {
        out.topic_id = predefined_id;
    }
    int32_t rc = 0;
    out.msg_id = _next_id(h, &rc);
    if (rc != 0) return rc;
    rc = _retried([&](int attempt) {
        out.flags.dup = attempt > 0;
        return MqttSnClient_Unsubscribe(&h->client, &out);
    });
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Unsubscribe Failure : %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_ping(OVRA_MQTTSN_HANDLE h) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return -1;
    int32_t rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, nullptr); });
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Ping repnse not received: %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_sleep(OVRA_MQTTSN_HANDLE h, uint16_t duration) {
    int32_t expected = OVRA_MQTTSN_STATUS_CONNECTED;
    if (!h || !h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_ASLEEP)) return -1;
    int32_t rc = _retried([&](int) { return MqttSnClient_Disconnect(&h->client, &duration); });
    if (rc == 0 || rc == -16) {
        h->sleep_duration = duration;
        _stop_async(h);
        if (!ovra_mqttsn_set_timer_period(h, duration) || !ovra_mqttsn_start_timer(h))
            _log(TL_ERROR, "ovra_mqttsn_start_timer fail");
        rc = 0;
    } else {
        _log(TL_ERROR, "MQTT-SN enter sleep not successful: %s ( %d )", mqtt_rc_text(rc), rc);
        h->status = OVRA_MQTTSN_STATUS_CONNECTED;
    }
    _log(TL_LOG, "MQTT-SN enter exit: ( %d )", rc);
    return rc;
}

int32_t ovra_mqttsn_awake(OVRA_MQTTSN_HANDLE h) {
    if (!_in(h, OVRA_MQTTSN_STATUS_ASLEEP)) {
        if (h) _log(TL_ERROR, "MQTT-SN invalid status: %d", int(h->status));
        return -1;
    }
    std::lock_guard work(_ping_work);  // not at the same time as a keep-alive wake
    if (!_start_async(h)) return -16;
    const char *id = h->config.client_id ? h->config.client_id : "";
    int32_t rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, id); });
    _stop_async(h);
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Ping repnse not received: %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_will_topic_update(OVRA_MQTTSN_HANDLE h, const OVRA_MQTTSN_WILL *will,
                                      uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return -1;
    _config &c = h->config;
    if (!c.will.will_flag) {
        _log(TL_ERROR, "MQTT-SN will is not already set. Returning error");
        return -100;
    }
    if (will && (!will->topic || will->qos > 2)) return -1;
    uint8_t code = 0;
    int32_t rc = _retried([&](int) {
        return will ? MqttSnClient_WillTopicUpdate(&h->client, will->topic, uint8_t(will->qos), will->retain,
                                                   &code)
                    : MqttSnClient_WillTopicUpdate(&h->client, nullptr, 0, 0, &code);
    });
    if (rc == 0 && code == 0) {
        if (!will) {
            _free_will(c);
        } else {
            char *topic = _dup(will->topic, strlen(will->topic));
            if (!topic) return -9;
            _free_str(&c.will.topic);
            c.will.topic = topic;
            c.will.qos = will->qos;
            c.will.retain = will->retain;
        }
    }
    if (return_code) *return_code = code;
    return rc;
}

int32_t ovra_mqttsn_will_msg_update(OVRA_MQTTSN_HANDLE h, const char *message, uint16_t length,
                                    uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return -1;
    _config &c = h->config;
    if (!message || !c.will.will_flag) return -100;
    uint8_t code = 0;
    int32_t rc = _retried([&](int) {
        return MqttSnClient_WillMsgUpdate(&h->client, reinterpret_cast<const uint8_t *>(message), length,
                                          &code);
    });
    if (rc == 0 && code == 0) {
        char *copy = _dup(message, length);
        if (!copy) return -9;
        _free_str(&c.will.message);
        c.will.message = copy;
        c.will.message_len = length;
    }
    if (return_code) *return_code = code;
    return rc;
}

int32_t ovra_mqttsn_getClientStatus(OVRA_MQTTSN_HANDLE h, int32_t *status) {
    if (!h || !status) {
        _log(TL_ERROR, "Status or handle is NULL\n");
        return -1;
    }
    if (!_valid(h)) {
        _log(TL_ERROR, "ovra_mqttsn_getClientStatus bad handle\n");
        return -1;
    }
    *status = h->status;
    return 0;
}

uint32_t ovra_mqttsn_release(OVRA_MQTTSN_HANDLE h) {
    if (!h) return 11;
    return ovra_mqttsn_deinit(h) == 0 ? 0 : 11;
}
