// MQTT client API: handles, options, connect/disconnect with the receive
// task, keep-alive through the shared ping task, message delivery.
#include "ovra/ovra_mqtt.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "clients/mqtt/mqttnet.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "clients/mqtt/wm_sem.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr int32_t _buf_size = 1024;
constexpr int32_t _wait_ms = 1000;
constexpr uint32_t _error_pause_ms = 100;
constexpr uint32_t _stop_wait_ms = 5000;  // a reader notices a stop within one 200 ms slice

#define _log(level, ...) OVRA_TRACE(TC_NET, (level), __VA_ARGS__)

struct _config {
    char *username, *password, *client_id;
    uint32_t tls;
    void *ssl_config, *ssl_context;
    uint32_t will;
    uint8_t will_qos, will_retain;
    char *will_topic, *will_message;
    uint8_t cid;
    OVRA_PDP_HANDLE pdp;
    uint8_t protocol;
    uint32_t timeout_ms;
    uint16_t keepalive;
    uint8_t clean;
    uint32_t window, scale;
    ovra_mqtt_sock_config_cb sock_cb;
};

}  // namespace

struct ovra_mqtt_handle_s {
    MqttClient client;
    MqttNetRecord net;
    _config config;
    uint8_t *tx_buf, *rx_buf;
    void *user_data;
    ovra_api_callback user_cb;
    MqttWill *will_rec;
    std::atomic<uint8_t> status;
    int32_t last_error;
    ovra_os_task async_task;
    uint8_t ping_failures;
    ovra_os_sem conn_sem;
    char *topic_copy;
    uint16_t topic_len;
    ovra_mqtt_generic_msg_cb generic_cb;
    void *generic_arg;
    OVRA_MQTT_MSG_EVENT msg_event;
    uint8_t new_msg;
    ovra_os_tmr keepalive_timer;
    // The receive task runs between a connect and the end of the connection;
    // a stop asks it to leave, async_done tells that it has.
    ovra_os_sem async_done;
    std::atomic<bool> async_running;
    std::atomic<bool> async_stop;
    // Operations running on the connection; a disconnect waits for them
    // before it frees the socket context they use.
    std::atomic<int> busy;
};

namespace {

// ---- family state ----
std::mutex _family_lock;
std::vector<OVRA_MQTT_HANDLE> _handles;
ovra_os_q _ping_queue;
ovra_os_task _ping_task;
ovra_os_sem _ping_done;
// Held by the ping task while it works on a handle, so that deinit never
// frees one under it.
std::mutex _ping_work;

// The family's shared objects, taken out of the family state when the last
// handle goes (under _family_lock), and ended afterwards without the lock, so
// that a ping task still finishing its work can take what it needs.
struct _family_objects {
    ovra_os_task task;
    ovra_os_q queue;
    ovra_os_sem done;
};

struct _ping_msg {
    uintptr_t words[4];  // words[0] handle, words[1] 1 = leave
};
static_assert(sizeof(_ping_msg) == 32, "ping message of four words (pointer width)");

bool _listed(OVRA_MQTT_HANDLE h) {
    for (auto *x : _handles)
        if (x == h) return true;
    return false;
}

bool _valid(OVRA_MQTT_HANDLE h) {
    std::lock_guard lk(_family_lock);
    return h && _listed(h);
}

char *_dup(const char *t) {
    return ovra_mqtt_setBrokerAddress(t);
}

// An operation on a connected handle: counted while it runs; refused once
// the handle has left the connected status.
struct _op {
    OVRA_MQTT_HANDLE h;
    bool ok;
    explicit _op(OVRA_MQTT_HANDLE handle) : h(handle) {
        h->busy++;
        ok = h->status == OVRA_MQTT_STATUS_CONNECTED;
    }
    ~_op() { h->busy--; }
};

// Waits (bounded) until no operation uses the connection any more.
void _wait_idle(OVRA_MQTT_HANDLE h) {
    uint64_t start = 0, now = 0;
    ovra_os_time_ms_get(&start);
    const uint64_t limit = uint64_t{h->config.timeout_ms} + _stop_wait_ms;
    while (h->busy > 0) {
        ovra_os_time_ms_get(&now);
        if (now - start > limit) {
            _log(TL_ERROR, "MQTT operations still running at disconnect");
            break;
        }
        ovra_os_taskSleep(1);
    }
}

void _free_str(char **p) {
    if (*p) ovra_os_free(*p);
    *p = nullptr;
}

// ---- keep-alive timer ----
void ovra_mqtt_timer_cb(ovra_os_tmr timer, void *arg);

ovra_os_tmr ovra_mqtt_create_timer(OVRA_MQTT_HANDLE h) {
    ovra_os_attr a = nullptr;
    ovra_os_tmr t = nullptr;
    uint32_t ms = static_cast<uint32_t>(h->config.keepalive) * 1000u;
    if (ovra_os_tmr_setAttrItem(&a, 6, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 4, 5, 6, 9, OVRA_V(0),
                                OVRA_V("ovra_mqtt_timer"), OVRA_V(ovra_mqtt_timer_cb), OVRA_V(h),
                                OVRA_V(ovra_os_ms2ticks(ms)), OVRA_V(0)) != 0)
        return nullptr;
    if (ovra_os_tmr_init(&t, &a) != 0) {
        ovra_os_tmr_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    return t;
}

int ovra_mqtt_stop_timer(ovra_os_tmr t) {
    ovra_os_result rc = ovra_os_tmr_stop(t);
    if (rc != 0) {
        _log(TL_ERROR, "[%s] ovra_os_tmr_stop error %d", __func__, rc);
        return 0;
    }
    return 1;
}

int ovra_mqtt_start_timer(ovra_os_tmr t) {
    if (!ovra_mqtt_stop_timer(t)) return 0;
    ovra_os_result rc = ovra_os_tmr_start(t);
    if (rc != 0) {
        _log(TL_ERROR, "[%s] ovra_os_tmr_start error %d", __func__, rc);
        return 0;
    }
    return 1;
}

int ovra_mqtt_delete_timer(ovra_os_tmr t) {
    ovra_os_result rc = ovra_os_tmr_deinit(t);
    if (rc != 0) {
        _log(TL_ERROR, "[%s] ovra_os_tmr_deinit error %d", __func__, rc);
        return 0;
    }
    return 1;
}

void ovra_mqtt_timer_cb(ovra_os_tmr timer, void *arg) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(arg);
    if (!timer || !h) {
        _log(TL_ERROR, "[%s] NULL Pointer exception", __func__);
        return;
    }
    ovra_os_tmr_stop(timer);
    _log(TL_LOG, "Keep-alive timeout, sending ping");
    _ping_msg m{{reinterpret_cast<uintptr_t>(h), 0, 0, 0}};
    ovra_os_result rc = ovra_os_q_tx(_ping_queue, &m, OVRA_OS_NO_WAIT, 0);
    if (rc != 0) _log(TL_ERROR, "ovra_os_q_tx fail: %d", rc);
}

// Runs after every packet the kit writes: traffic pushes the ping back.
int ovra_mqtt_write_cb(void *arg, int) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(arg);
    if (!h) {
        _log(TL_ERROR, "NULL pointer error");
        return -13;
    }
    if (h->status == OVRA_MQTT_STATUS_CONNECTED) {
        if (h->keepalive_timer && !ovra_mqtt_start_timer(h->keepalive_timer))
            _log(TL_ERROR, "ovra_mqtt_start_timer fail");
    } else {
        _log(TL_DEBUG, "client is not connected");
    }
    return 0;
}

// ---- message delivery (on "MQTT_Async", or a task reading for its own answer) ----
int ovra_mqtt_message_cb(MqttClient *client, MqttMessage *m, uint8_t msg_new, uint8_t msg_done) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(client->ctx);
    if (!h) return 0;
    if (msg_new) {
        _free_str(&h->topic_copy);
        h->topic_copy = static_cast<char *>(ovra_os_calloc(static_cast<size_t>(m->topic_length) + 1));
        if (!h->topic_copy) {
            _log(TL_ERROR, "MQTT Msg Cb: Malloc failed");
            return 0;
        }
        memcpy(h->topic_copy, m->topic, m->topic_length);
        h->topic_len = m->topic_length;
        h->new_msg = 1;
    }
    if (!h->topic_copy) return 0;  // a message whose start could not be kept
    const uint8_t more = msg_done ? 0 : 1;
    if (h->generic_cb) {
        h->generic_cb(h, h->generic_arg, h->topic_copy, h->topic_len, m->buffer, m->buffer_length, more);
    } else if (h->user_cb) {
        h->msg_event = OVRA_MQTT_MSG_EVENT{h->topic_copy, h->topic_len, m->buffer, m->buffer_length, more};
        h->user_cb(h, OVRA_MQTT_EV_MESSAGE, sizeof(OVRA_MQTT_MSG_EVENT), &h->msg_event, h->user_data);
    } else {
        _log(TL_WARNING, "No message cb is registered");
        _free_str(&h->topic_copy);
    }
    h->new_msg = 0;
    return 0;
}

// ---- tasks ----
void _connection_lost(OVRA_MQTT_HANDLE h, uint8_t new_status, int32_t error);
int32_t _disconnect(OVRA_MQTT_HANDLE h, bool on_receive_task);

void ovra_mqtt_async_task(void *arg) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(arg);
    _log(TL_LOG, "MQTT Task entry function");
    while (!h->async_stop) {
        int rc = ovra_mqtt_wait_message(h);
        if (h->async_stop) break;
        // A server DISCONNECT ends the connection as surely as a broken socket.
        if (rc == OVRA_MQTT_ERR_NETWORK || rc == -16) {
            h->async_running = false;
            _connection_lost(h, OVRA_MQTT_STATUS_NET_LOST, rc);
            break;
        }
    }
    h->async_running = false;
    ovra_os_sem_put(h->async_done);
}

void ping_Task(void *arg) {
    auto *own = static_cast<_family_objects *>(arg);
    const ovra_os_q queue = own->queue;
    const ovra_os_sem done = own->done;
    ovra_os_free(own);
    for (;;) {
        _ping_msg m{};
        ovra_os_result rc = ovra_os_q_rx(queue, &m, OVRA_OS_WAIT_FOREVER);
        if (rc != 0) {
            _log(TL_ERROR, "Ping_Task ovra_os_q_rx fail: %d", rc);
            break;
        }
        if (m.words[1] == 1) break;
        auto *h = reinterpret_cast<OVRA_MQTT_HANDLE>(m.words[0]);
        std::lock_guard work(_ping_work);
        if (!_valid(h)) continue;
        int r;
        {
            _op op(h);
            if (!op.ok) continue;
            r = MqttClient_Ping(&h->client);
        }
        if (r == 0) {
            _log(TL_LOG, "MQTT inside ping_Task ping");
            h->ping_failures = 0;
            continue;
        }
        _log(TL_ERROR, "MQTT Ping Keep Alive Error: %s (%d)", MqttClient_ReturnCodeToString(r), r);
        if (h->ping_failures++ == 0) _connection_lost(h, OVRA_MQTT_STATUS_PING_LOST, r);
    }
    ovra_os_sem_put(done);
}

// The first task to see the loss moves the status from connected and runs
// the disconnect; a disconnect already under way reports it instead.
void _connection_lost(OVRA_MQTT_HANDLE h, uint8_t new_status, int32_t error) {
    int32_t keep = h->last_error;
    h->last_error = error;  // read only by the disconnect that sees the lost status
    uint8_t expected = OVRA_MQTT_STATUS_CONNECTED;
    if (!h->status.compare_exchange_strong(expected, new_status)) {
        h->last_error = keep;
        return;
    }
    _disconnect(h, ovra_os_taskCurrent() == h->async_task);
}

// Asks the receive task to leave and waits until it has (not from itself).
void _stop_async(OVRA_MQTT_HANDLE h) {
    if (!h->async_task || ovra_os_taskCurrent() == h->async_task) return;
    uint32_t state = 0;
    ovra_os_taskGetItem(h->async_task, 10, &state, sizeof state);
    if (state == 1 || state == 2 || state == 3) return;  // finished, or never started
    h->async_stop = true;
    NetWake(h->net.kit.context);
    if (ovra_os_sem_get(h->async_done, ovra_os_ms2ticks(_stop_wait_ms)) != 0)
        _log(TL_ERROR, "MQTT_Async did not stop in time");
}

void _free_will(OVRA_MQTT_HANDLE h) {
    if (h->will_rec) ovra_os_free(h->will_rec);
    h->will_rec = nullptr;
}

_family_objects _detach_family_if_empty() {
    if (!_handles.empty()) return {};
    _family_objects f{_ping_task, _ping_queue, _ping_done};
    _ping_task = nullptr;
    _ping_queue = nullptr;
    _ping_done = nullptr;
    return f;
}

void _end_family(const _family_objects &f) {
    if (f.task) {
        _ping_msg quit{{0, 1, 0, 0}};
        if (f.queue && ovra_os_q_tx(f.queue, &quit, OVRA_OS_WAIT_FOREVER, 0) == 0 && f.done)
            ovra_os_sem_get(f.done, ovra_os_ms2ticks(_stop_wait_ms));
        ovra_os_result rc = ovra_os_utils_task_delete(f.task);
        if (rc != 0) _log(TL_ERROR, "Task delete failed : %d", rc);
    }
    if (f.queue) ovra_os_q_deinit(f.queue);
    if (f.done) ovra_os_sem_deinit(f.done);
}

void _free_handle(OVRA_MQTT_HANDLE h) {
    if (h->tx_buf) ovra_os_free(h->tx_buf);
    if (h->rx_buf) ovra_os_free(h->rx_buf);
    if (h->conn_sem) ovra_os_sem_deinit(h->conn_sem);
    if (h->async_done) ovra_os_sem_deinit(h->async_done);
    _free_str(&h->config.username);
    _free_str(&h->config.password);
    _free_str(&h->config.client_id);
    _free_str(&h->config.will_topic);
    _free_str(&h->config.will_message);
    _free_str(&h->topic_copy);
    _free_will(h);
    h->~ovra_mqtt_handle_s();
    ovra_os_free(h);
}

int32_t _conf(OVRA_MQTT_HANDLE h, uint8_t option, va_list ap) {
    _config &c = h->config;
    auto set_text = [](char **slot, const char *v) -> int32_t {
        if (!v) return -1;
        char *copy = _dup(v);
        if (!copy) return -9;
        _free_str(slot);
        *slot = copy;
        return 0;
    };
    switch (option) {
        case OVRA_MQTT_OPT_CLIENT_ID:
            return set_text(&c.client_id, va_arg(ap, const char *));
        case OVRA_MQTT_OPT_TIMEOUT: {
            auto *v = va_arg(ap, uint32_t *);
            if (!v) return -9;
            if (*v == 0) return -1;
            c.timeout_ms = *v;
            return 0;
        }
        case OVRA_MQTT_OPT_TLS: {
            void *cfg = va_arg(ap, void *);
            void *ctx = va_arg(ap, void *);
            if (!cfg || !ctx) return -1;
            c.ssl_config = cfg;
            c.ssl_context = ctx;
            c.tls = 1;
            return 0;
        }
        case OVRA_MQTT_OPT_KEEPALIVE: {
            auto *v = va_arg(ap, uint16_t *);
            if (!v || *v == 0) return -1;
            c.keepalive = *v;
            return 0;
        }
        case OVRA_MQTT_OPT_CLEAN_SESSION: {
            auto *v = va_arg(ap, int32_t *);
            if (!v) return -9;
            if (*v != 0 && *v != 1) return -1;
            c.clean = static_cast<uint8_t>(*v);
            return 0;
        }
        case OVRA_MQTT_OPT_PROTOCOL: {
            auto *v = va_arg(ap, int32_t *);
            if (!v) return -9;
            if (*v != 4 && *v != 5) return -1;
            c.protocol = static_cast<uint8_t>(*v);
            return 0;
        }
        case OVRA_MQTT_OPT_WILL: {
            auto *en = va_arg(ap, int32_t *);
            if (!en) return -9;
            if (*en < 0) return -1;
            if (*en == 0) {
                c.will = 0;
                return 0;
            }
            auto *qos = va_arg(ap, int32_t *);
            auto *retain = va_arg(ap, int32_t *);
            auto *topic = va_arg(ap, const char *);
            auto *msg = va_arg(ap, const char *);
            if (!qos || !retain) return -9;
            if (*qos < 0 || *retain < 0 || !topic || !msg) return -1;
            char *t = _dup(topic);
            char *m = _dup(msg);
            if (!t || !m) {
                _free_str(&t);
                _free_str(&m);
                return -9;
            }
            _free_str(&c.will_topic);
            _free_str(&c.will_message);
            c.will_topic = t;
            c.will_message = m;
            c.will_qos = static_cast<uint8_t>(*qos);
            c.will_retain = static_cast<uint8_t>(*retain);
            c.will = 1;
            return 0;
        }
        case OVRA_MQTT_OPT_USERNAME:
            return set_text(&c.username, va_arg(ap, const char *));
        case OVRA_MQTT_OPT_PASSWORD:
            return set_text(&c.password, va_arg(ap, const char *));
        case OVRA_MQTT_OPT_CID: {
            auto *v = va_arg(ap, int32_t *);
            if (!v || *v < 0) return -1;
            c.cid = static_cast<uint8_t>(*v);
            return 0;
        }
        case OVRA_MQTT_OPT_GET_CLIENT_ID: {
            auto **v = va_arg(ap, const char **);
            if (!v || *v) return -1;
            *v = c.client_id;
            return 0;
        }
        case OVRA_MQTT_OPT_GET_TIMEOUT: {
            auto *v = va_arg(ap, uint32_t *);
            if (!v) return -1;
            *v = c.timeout_ms;
            return 0;
        }
        case OVRA_MQTT_OPT_GET_KEEPALIVE: {
            auto *v = va_arg(ap, uint16_t *);
            if (!v) return -1;
            *v = c.keepalive;
            return 0;
        }
        case OVRA_MQTT_OPT_GET_CLEAN: {
            auto *v = va_arg(ap, uint8_t *);
            if (!v) return -1;
            *v = c.clean;
            return 0;
        }
        case OVRA_MQTT_OPT_NONE:
            return 0;
        case OVRA_MQTT_OPT_GET_WILL: {
            auto *en = va_arg(ap, uint8_t *);
            if (!en) return -1;
            *en = static_cast<uint8_t>(c.will);
            if (!c.will) return 0;
            auto *qos = va_arg(ap, uint8_t *);
            auto *retain = va_arg(ap, uint8_t *);
            auto **topic = va_arg(ap, const char **);
            auto **msg = va_arg(ap, const char **);
            if (qos) *qos = c.will_qos;
            if (retain) *retain = c.will_retain;
            if (topic) *topic = c.will_topic;
            if (msg) *msg = c.will_message;
            return 0;
        }
        case OVRA_MQTT_OPT_GET_CID: {
            auto *v = va_arg(ap, uint8_t *);
            if (!v) return -1;
            *v = c.cid;
            return 0;
        }
        case OVRA_MQTT_OPT_PDP_HANDLE: {
            auto pdp = va_arg(ap, OVRA_PDP_HANDLE);
            if (!pdp) return -1;
            c.pdp = pdp;
            return 0;
        }
        case OVRA_MQTT_OPT_TCP_WINDOW: {
            uint32_t v = va_arg(ap, uint32_t);
            if (v < 536 || v > 65535) return -1;
            c.window = v;
            return 0;
        }
        case OVRA_MQTT_OPT_TCP_SCALE: {
            uint32_t v = va_arg(ap, uint32_t);
            if (v > 8) return -1;
            c.scale = v;
            return 0;
        }
        case OVRA_MQTT_OPT_SOCK_CONFIG_CB: {
            auto cb = va_arg(ap, ovra_mqtt_sock_config_cb);
            if (!cb) {
                _log(TL_ERROR, "[%s] Config callback NULL value", __func__);
                return -1;
            }
            c.sock_cb = cb;
            return 0;
        }
        default:
            return -1;
    }
}

// The connection after CONNECT failed or was refused: close and forget.
void _teardown_connect(OVRA_MQTT_HANDLE h, bool net_open) {
    if (net_open) {
        _free_will(h);
        MqttClient_NetDisconnect(&h->client);
    }
    h->status = OVRA_MQTT_STATUS_IDLE;
    MqttClient_DeInit(&h->client);
    ClientNet_DeInit(&h->net);
}

}  // namespace

char *ovra_mqtt_setBrokerAddress(const char *text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    auto *copy = static_cast<char *>(ovra_os_malloc(n + 1));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

int32_t ovra_mqtt_init(OVRA_MQTT_HANDLE *out, ovra_api_callback cb, void *user_data) {
    if (!out) return -1;
    void *mem = ovra_os_calloc(sizeof(ovra_mqtt_handle_s));
    if (!mem) {
        _log(TL_ERROR, "MQTT Malloc Failed ");
        return -9;
    }
    auto *h = new (mem) ovra_mqtt_handle_s{};
    h->config.timeout_ms = 10000;
    h->config.keepalive = 20;
    h->config.clean = 1;
    h->config.protocol = 4;
    uint8_t cid = 0;
    if (ovra_pdp_default_cid_get(nullptr, &cid) == 1)
        h->config.cid = cid;
    else
        _log(TL_WARNING, "ovra_pdp_default_cid_get ERROR");
    if (cb) h->user_cb = cb;
    h->user_data = user_data;
    h->client.ctx = h;

    int32_t rc = 0;
    std::unique_lock lk(_family_lock);
    bool made_queue = false;
    h->conn_sem = os_sem_create_named("mqtt_conn_sem", 1);
    h->async_done = os_sem_create_named("mqtt_async_done", 0);
    if (!h->conn_sem || !h->async_done) {
        _log(TL_ERROR, "MQTT sem init failed");
        rc = -14;
    }
    if (rc == 0 && !_ping_queue) {
        ovra_os_attr a = nullptr;
        ovra_os_result r = ovra_os_q_setAttrItem(
            &a, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 4, 6, OVRA_V(0), OVRA_V("ping_queue"),
            OVRA_V(sizeof(_ping_msg) / sizeof(uint32_t)), OVRA_V(4 * sizeof(_ping_msg)));
        if (r != 0)
            _log(TL_ERROR, "ovra_os_q_setAttrItem fail: %d", r);
        else if ((r = ovra_os_q_init(&_ping_queue, &a)) != 0) {
            _log(TL_ERROR, "ovra_os_q_init fail: %d", r);
            ovra_os_q_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            _ping_queue = nullptr;
        }
        if (r != 0)
            rc = -17;
        else
            made_queue = true;
    }
    if (rc == 0) {
        h->tx_buf = static_cast<uint8_t *>(ovra_os_malloc(_buf_size));
        h->rx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
        if (!h->tx_buf || !h->rx_buf) rc = -9;
    }
    if (rc == 0 && *out) rc = -1;
    if (rc == 0) {
        h->async_task = os_task_create_named("MQTT_Async", 6144, 250, false, ovra_mqtt_async_task, h);
        if (!h->async_task) {
            _log(TL_ERROR, "MQTT Unable to create MQTT async task");
            rc = -16;
        }
    }
    if (rc == 0 && !_ping_task) {
        if (!_ping_done) _ping_done = os_sem_create_named("mqtt_ping_done", 0);
        auto *own = static_cast<_family_objects *>(ovra_os_calloc(sizeof(_family_objects)));
        if (own) *own = _family_objects{nullptr, _ping_queue, _ping_done};
        _ping_task =
            _ping_done && own ? os_task_create_named("MQTT_Ping", 6144, 249, true, ping_Task, own) : nullptr;
        if (!_ping_task && own) ovra_os_free(own);
        if (!_ping_task) {
            _log(TL_ERROR, "MQTT Unable to create MQTT_Ping task. ");
            rc = -16;
        }
    }
    if (rc == 0) {
        _handles.push_back(h);
        *out = h;
        return 0;
    }
    if (h->async_task) ovra_os_utils_task_delete(h->async_task);
    (void)made_queue;
    _family_objects f = _detach_family_if_empty();
    lk.unlock();
    _end_family(f);
    _free_handle(h);
    return rc;
}

int32_t ovra_mqtt_deinit(OVRA_MQTT_HANDLE h) {
    if (!_valid(h)) {
        _log(TL_ERROR, "ovra_mqtt_deinit bad argument");
        return -1;
    }
    if (h->status != OVRA_MQTT_STATUS_IDLE) ovra_mqtt_disconnect(h);
    _stop_async(h);
    _family_objects f{};
    {
        std::lock_guard work(_ping_work);  // the ping task is done with it
        std::lock_guard lk(_family_lock);
        for (auto it = _handles.begin(); it != _handles.end(); ++it)
            if (*it == h) {
                _handles.erase(it);
                break;
            }
        f = _detach_family_if_empty();
    }
    _end_family(f);
    if (h->async_task) {
        ovra_os_result rc = ovra_os_utils_task_delete(h->async_task);
        if (rc != 0) _log(TL_ERROR, "Task destroy failed : %d", rc);
    }
    MqttClient_DeInit(&h->client);
    ClientNet_DeInit(&h->net);
    _free_handle(h);
    return 0;
}

int32_t ovra_mqtt_conf(OVRA_MQTT_HANDLE h, uint8_t, uint8_t option, ...) {
    if (!h) return -1;
    va_list ap;
    va_start(ap, option);
    int32_t rc = _conf(h, option, ap);
    va_end(ap);
    return rc;
}

int32_t ovra_mqtt_connect(OVRA_MQTT_HANDLE h, const char *host, uint16_t port) {
    if (!h || !host) return -1;
    if (h->status == OVRA_MQTT_STATUS_CONNECTED) {
        _log(TL_ERROR, "MQTT Client already connected");
        return -1;
    }
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return -14;
    const _config &c = h->config;
    h->net = MqttNetRecord{};
    h->net.cid = c.cid;
    h->net.pdp_handle = c.pdp;
    if (c.sock_cb)
        h->net.config_cb = reinterpret_cast<mqtt_sock_config_cb>(c.sock_cb);
    else
        h->net.window = c.window, h->net.scale = c.scale;
    int32_t rc = ClientNet_Init(&h->net, h);
    bool net_open = false;
    if (rc != 0) {
        _log(TL_ERROR, "MQTT Net Init Failed : %d", rc);
    } else if ((rc = MqttClient_Init(&h->client, &h->net.kit, ovra_mqtt_message_cb, h->tx_buf, _buf_size,
                                     h->rx_buf, _buf_size, static_cast<int32_t>(c.timeout_ms),
                                     mqtt_sem_ops())) != 0) {
        _log(TL_ERROR, "MQTT Client Init failed : %d", rc);
    } else {
        h->client.ctx = h;
        MqttClient_SetDisconnectCallback(&h->client, nullptr, nullptr);
        MqttClient_SetWriteHook(&h->client, ovra_mqtt_write_cb, h);
        if (c.tls) {
            h->client.ssl_config = c.ssl_config;
            h->client.ssl_context = c.ssl_context;
            h->client.tls = mqtt_tls_transport();
        }
        rc = MqttClient_NetConnect(&h->client, host, port, static_cast<int32_t>(c.timeout_ms), c.tls ? 1 : 0);
        if (rc != 0)
            _log(TL_ERROR, "MQTT Net Connect Failed : %d", rc);
        else
            net_open = true;
    }
    MqttConnAck ack{};
    if (rc == 0) {
        MqttConnect req{};
        req.protocol_level = c.protocol;
        req.clean_session = c.clean;
        req.keep_alive = c.keepalive;
        req.client_id = c.client_id;
        req.username = c.username;
        req.password = c.password;
        if (c.will) {
            _free_will(h);
            h->will_rec = static_cast<MqttWill *>(ovra_os_calloc(sizeof(MqttWill)));
            if (!h->will_rec) {
                _log(TL_ERROR, "MQTT Malloc Failed ");
                rc = -9;
            } else {
                h->will_rec->qos = c.will_qos;
                h->will_rec->retain = c.will_retain;
                h->will_rec->topic = c.will_topic;
                h->will_rec->message = reinterpret_cast<const uint8_t *>(c.will_message);
                h->will_rec->message_length = static_cast<uint16_t>(strlen(c.will_message));
                req.will = h->will_rec;
            }
        }
        if (rc == 0) rc = static_cast<int8_t>(MqttClient_Connect(&h->client, &req, &ack));
    }
    if (rc == 0 && ack.code == 0) {
        h->status = OVRA_MQTT_STATUS_CONNECTED;
        h->async_stop = false;
        while (ovra_os_sem_get(h->async_done, OVRA_OS_NO_WAIT) == 0) {
        }
        uint32_t state = 0;
        ovra_os_taskGetItem(h->async_task, 10, &state, sizeof state);
        ovra_os_result tr = (state == 1 || state == 2) ? ovra_os_taskRestart(h->async_task)
                                                       : ovra_os_taskResume(h->async_task);
        if (tr != 0) {
            MqttClient_Disconnect(&h->client);
            rc = -16;
        } else {
            h->async_running = true;
            h->ping_failures = 0;
            h->keepalive_timer = ovra_mqtt_create_timer(h);
            bool armed = false;
            if (!h->keepalive_timer)
                _log(TL_ERROR, "ovra_mqtt_create_timer fail");
            else if (!(armed = ovra_mqtt_start_timer(h->keepalive_timer)))
                _log(TL_ERROR, "ovra_mqtt_start_timer fail");
            if (armed) {
                ovra_os_sem_put(h->conn_sem);
                return 0;
            }
            rc = -14;
            h->status = OVRA_MQTT_STATUS_DISCONNECTING;
            _stop_async(h);
            MqttClient_Disconnect(&h->client);
            if (h->keepalive_timer) ovra_mqtt_delete_timer(h->keepalive_timer);
            h->keepalive_timer = nullptr;
        }
    } else if (rc == 0) {
        rc = ack.code == 1 ? -51 : ack.code == 2 ? -52 : ack.code == 3 ? -53 : ack.code == 4 ? -54 : -55;
        _log(TL_ERROR, "MQTT Connect Failed : %d", rc);
    } else {
        _log(TL_ERROR, "MQTT Connect Failed : %d", rc);
    }
    _teardown_connect(h, net_open);
    ovra_os_sem_put(h->conn_sem);
    _log(TL_DEBUG, "MQTT conn sem put");
    return rc;
}

int32_t ovra_mqtt_disconnect(OVRA_MQTT_HANDLE h) {
    if (!h) return -1;
    return _disconnect(h, ovra_os_taskCurrent() == h->async_task);
}

namespace {

int32_t _disconnect(OVRA_MQTT_HANDLE h, bool on_receive_task) {
    if (h->status == OVRA_MQTT_STATUS_IDLE) {
        _log(TL_ERROR, "Client status: %d. Could not process disconnect", h->status.load());
        return -1;
    }
    if (on_receive_task) {
        // A disconnect already under way waits for this task to leave: give
        // way to it (it reports the loss) instead of waiting for its semaphore.
        while (ovra_os_sem_get(h->conn_sem, ovra_os_ms2ticks(50)) != 0)
            if (h->async_stop) return -1;
    } else if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) {
        return -14;
    }
    uint8_t prev = h->status.exchange(OVRA_MQTT_STATUS_DISCONNECTING);
    if (prev == OVRA_MQTT_STATUS_IDLE) {  // another disconnect finished meanwhile
        h->status = OVRA_MQTT_STATUS_IDLE;
        ovra_os_sem_put(h->conn_sem);
        return -1;
    }
    if (h->keepalive_timer) {
        ovra_mqtt_stop_timer(h->keepalive_timer);
        ovra_mqtt_delete_timer(h->keepalive_timer);
        h->keepalive_timer = nullptr;
    }
    // The receive task leaves before the socket goes, so that nothing reads a
    // freed context and no message callback runs after this returns.
    _stop_async(h);
    if (prev != OVRA_MQTT_STATUS_NET_LOST) {
        int r = MqttClient_Disconnect(&h->client);
        if (r != 0) _log(TL_ERROR, "MQTT Client Disconnect Failed : %d", r);
    }
    NetWake(h->net.kit.context);  // operations still waiting give up now
    _wait_idle(h);
    int32_t rc = MqttClient_NetDisconnect(&h->client);
    if (rc != 0) _log(TL_ERROR, "MQTT Net Disconnect Failed : %d", rc);
    MqttClient_DeInit(&h->client);
    ClientNet_DeInit(&h->net);
    int32_t error = h->last_error;
    h->status = OVRA_MQTT_STATUS_IDLE;
    h->last_error = 0;
    if ((prev == OVRA_MQTT_STATUS_NET_LOST || prev == OVRA_MQTT_STATUS_PING_LOST) && h->user_cb)
        h->user_cb(h, OVRA_MQTT_EV_DISCONNECTED, sizeof error, &error, h->user_data);
    ovra_os_sem_put(h->conn_sem);
    _log(TL_LOG, "mqtt disconnect exit");
    return rc;
}

}  // namespace

int32_t ovra_mqtt_publish(OVRA_MQTT_HANDLE h, uint8_t qos, uint8_t retain, uint16_t packet_id,
                          const char *topic, const uint8_t *payload, uint32_t payload_len) {
    if (!h) return -1;
    _op op(h);
    if (!op.ok) {
        _log(TL_ERROR, "Unexpected MQTT client status : %d", h->status.load());
        return -1;
    }
    MqttPublishHeader p{};
    p.qos = qos;
    p.retain = retain;
    p.packet_id = packet_id;
    p.topic = topic;
    p.payload_length = payload_len;
    return static_cast<int8_t>(MqttClient_Publish(&h->client, &p, payload));
}

namespace {
int32_t _topics(OVRA_MQTT_HANDLE h, uint16_t id, int32_t count, const OVRA_MQTT_TOPIC *topics, bool sub) {
    if (!h || count < 1 || !topics) return -1;
    _op op(h);
    if (!op.ok) return -1;
    auto *t = static_cast<MqttTopic *>(ovra_os_calloc(sizeof(MqttTopic) * static_cast<size_t>(count)));
    if (!t) {
        _log(TL_ERROR, "MQTT Memmory allocation failed");
        return -9;
    }
    for (int32_t i = 0; i < count; i++) t[i] = MqttTopic{topics[i].topic, topics[i].qos};
    int rc = sub ? MqttClient_Subscribe(&h->client, id, t, count, nullptr)
                 : MqttClient_Unsubscribe(&h->client, id, t, count);
    if (rc != 0) _log(TL_ERROR, sub ? "MQTT Subscribe Failure : %d" : "MQTT Unsubscribe Failure : %d", rc);
    ovra_os_free(t);
    return static_cast<int8_t>(rc);
}
}  // namespace

int32_t ovra_mqtt_subscribe(OVRA_MQTT_HANDLE h, uint16_t id, int32_t count, const OVRA_MQTT_TOPIC *topics) {
    return _topics(h, id, count, topics, true);
}

int32_t ovra_mqtt_unsubscribe(OVRA_MQTT_HANDLE h, uint16_t id, int32_t count, const OVRA_MQTT_TOPIC *topics) {
    return _topics(h, id, count, topics, false);
}

int32_t ovra_mqtt_ping(OVRA_MQTT_HANDLE h) {
    if (!h) return -1;
    _op op(h);
    if (!op.ok) return -1;
    int rc = MqttClient_Ping(&h->client);
    if (rc != 0) _log(TL_ERROR, "MQTT Ping repnse not received : %d", rc);
    return static_cast<int8_t>(rc);
}

int32_t ovra_mqtt_getClientStatus(OVRA_MQTT_HANDLE h, uint8_t *status) {
    if (!h || !status || !_valid(h)) return -1;
    *status = h->status;
    return 0;
}

int32_t ovra_mqtt_set_connected_flag(OVRA_MQTT_HANDLE h, uint8_t value) {
    if (!h) return -1;
    h->status = value;
    return 0;
}

int32_t ovra_mqtt_set_generic_msg_cb(OVRA_MQTT_HANDLE h, uint8_t, uint8_t, ovra_mqtt_generic_msg_cb cb,
                                     void *argument) {
    if (!h) {
        _log(TL_ERROR, "Invalid client handle");
        return -1;
    }
    h->generic_cb = cb;
    h->generic_arg = argument;
    return 0;
}

int32_t ovra_mqtt_get_new_msg_status(OVRA_MQTT_HANDLE h, uint8_t *flag) {
    if (!h || !flag) return -1;
    *flag = h->new_msg;
    return 0;
}

int32_t ovra_mqtt_wait_message(OVRA_MQTT_HANDLE h) {
    if (!h) return -1;
    int rc = MqttClient_WaitMessage(&h->client, _wait_ms);
    // A read ended by a disconnect under way is not what ended the connection.
    if (rc != 0 && rc != OVRA_MQTT_ERR_TIMEOUT && !h->async_stop) {
        _log(TL_LOG, "MQTT Message Wait: %s (%d)", MqttClient_ReturnCodeToString(rc), rc);
        h->last_error = rc;
        if (rc != OVRA_MQTT_ERR_NETWORK && rc != -16) ovra_os_taskSleep(ovra_os_ms2ticks(_error_pause_ms));
    }
    return static_cast<int8_t>(rc);
}

int32_t ovra_mqtt_release(OVRA_MQTT_HANDLE h) {
    if (!h) return 11;
    return ovra_mqtt_deinit(h) == 0 ? 0 : 16;
}
