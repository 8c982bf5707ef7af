// MQTT client API: handles, options, connect/disconnect with the receive
// task, keep-alive through the shared ping task, message delivery.
#include "ovra/ovra_mqtt.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

#include "clients/mqtt/mqtt_family.h"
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

struct _config : MqttCommonConfig {
    char *username, *password;
    uint32_t tls;
    void *ssl_config, *ssl_context;
    uint32_t will;
    uint8_t will_qos, will_retain;
    char *will_topic, *will_message;
    uint8_t protocol;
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
    uint8_t ping_failures;
    ovra_os_sem conn_sem;
    char *topic_copy;
    uint16_t topic_len;
    ovra_mqtt_generic_msg_cb generic_cb;
    void *generic_arg;
    OVRA_MQTT_MSG_EVENT msg_event;
    uint8_t new_msg;
    ovra_os_tmr keepalive_timer;
    // "MQTT_Async": runs between a connect and the end of the connection.
    MqttRxTask rx;
    // Operations running on the connection; a disconnect waits for them
    // before it frees the socket context they use.
    std::atomic<int> busy;
};

namespace {

void _ping(void *handle);

MqttFamily _family{"MQTT_Ping", "mqtt_ping_done", _ping, {}, {}, nullptr, nullptr, nullptr, {}};

bool _valid(OVRA_MQTT_HANDLE h) {
    return h && mqtt_family_has(&_family, h);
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
    mqtt_text_free(p);
}

// ---- keep-alive timer ----
void ovra_mqtt_timer_cb(ovra_os_tmr timer, void *arg) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(arg);
    if (!timer || !h) {
        _log(TL_ERROR, "[%s] NULL Pointer exception", __func__);
        return;
    }
    ovra_os_tmr_stop(timer);
    _log(TL_LOG, "Keep-alive timeout, sending ping");
    mqtt_family_post(&_family, h);
}

// Runs after every packet the kit writes: traffic pushes the ping back.
int ovra_mqtt_write_cb(void *arg, int) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(arg);
    if (!h) {
        _log(TL_ERROR, "NULL pointer error");
        return OVRA_MQTT_ERR_CALLBACK;
    }
    if (h->status == OVRA_MQTT_STATUS_CONNECTED) {
        if (h->keepalive_timer && !mqtt_timer_start(h->keepalive_timer))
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
    while (!h->rx.stop) {
        int rc = ovra_mqtt_wait_message(h);
        if (h->rx.stop) break;
        // A server DISCONNECT ends the connection as surely as a broken socket.
        if (rc == OVRA_MQTT_ERR_NETWORK || rc == OVRA_MQTT_ERR_SERVER_DISCONNECT) {
            h->rx.running = false;
            _connection_lost(h, OVRA_MQTT_STATUS_NET_LOST, rc);
            break;
        }
    }
    MqttClient_SetReceiver(&h->client, 0);
    mqtt_rx_finished(&h->rx);
}

// The keep-alive ping of a connected handle, on "MQTT_Ping".
void _ping(void *handle) {
    auto *h = static_cast<OVRA_MQTT_HANDLE>(handle);
    int r;
    {
        _op op(h);
        if (!op.ok) return;
        r = MqttClient_Ping(&h->client);
    }
    if (r == 0) {
        _log(TL_LOG, "MQTT inside ping_Task ping");
        h->ping_failures = 0;
        return;
    }
    _log(TL_ERROR, "MQTT Ping Keep Alive Error: %s (%d)", MqttClient_ReturnCodeToString(r), r);
    if (h->ping_failures++ == 0) _connection_lost(h, OVRA_MQTT_STATUS_PING_LOST, r);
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
    _disconnect(h, ovra_os_taskCurrent() == h->rx.task);
}

// Asks the receive task to leave and waits until it has (not from itself).
void _stop_async(OVRA_MQTT_HANDLE h) {
    mqtt_rx_stop(&h->rx, h->net.kit.context, _stop_wait_ms);
}

void _free_will(OVRA_MQTT_HANDLE h) {
    if (h->will_rec) ovra_os_free(h->will_rec);
    h->will_rec = nullptr;
}

void _free_handle(OVRA_MQTT_HANDLE h) {
    if (h->tx_buf) ovra_os_free(h->tx_buf);
    if (h->rx_buf) ovra_os_free(h->rx_buf);
    if (h->conn_sem) ovra_os_sem_deinit(h->conn_sem);
    mqtt_rx_delete(&h->rx);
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

int32_t _conf_will(_config &c, va_list ap) {
    auto *en = va_arg(ap, int32_t *);
    if (!en) return OVRA_MQTT_ERR_MEMORY;
    if (*en < 0) return OVRA_MQTT_ERR_ARG;
    if (*en == 0) {
        c.will = 0;
        return OVRA_MQTT_OK;
    }
    auto *qos = va_arg(ap, int32_t *);
    auto *retain = va_arg(ap, int32_t *);
    auto *topic = va_arg(ap, const char *);
    auto *msg = va_arg(ap, const char *);
    if (!qos || !retain) return OVRA_MQTT_ERR_MEMORY;
    if (*qos < 0 || *retain < 0 || !topic || !msg) return OVRA_MQTT_ERR_ARG;
    char *t = _dup(topic);
    char *m = _dup(msg);
    if (!t || !m) {
        _free_str(&t);
        _free_str(&m);
        return OVRA_MQTT_ERR_MEMORY;
    }
    _free_str(&c.will_topic);
    _free_str(&c.will_message);
    c.will_topic = t;
    c.will_message = m;
    c.will_qos = static_cast<uint8_t>(*qos);
    c.will_retain = static_cast<uint8_t>(*retain);
    c.will = 1;
    return OVRA_MQTT_OK;
}

// The options only MQTT takes; the others are in the shared table.
int32_t _conf(OVRA_MQTT_HANDLE h, uint8_t option, va_list ap) {
    _config &c = h->config;
    int32_t rc = OVRA_MQTT_ERR_ARG;
    if (mqtt_common_option(&c, MqttFamilyId::mqtt, option, ap, &rc)) return rc;
    auto set_text = [](char **slot, const char *v) -> int32_t {
        if (!v) return OVRA_MQTT_ERR_ARG;
        char *copy = _dup(v);
        if (!copy) return OVRA_MQTT_ERR_MEMORY;
        _free_str(slot);
        *slot = copy;
        return OVRA_MQTT_OK;
    };
    switch (option) {
        case OVRA_MQTT_OPT_TLS: {
            void *cfg = va_arg(ap, void *);
            void *ctx = va_arg(ap, void *);
            if (!cfg || !ctx) return OVRA_MQTT_ERR_ARG;
            c.ssl_config = cfg;
            c.ssl_context = ctx;
            c.tls = 1;
            return OVRA_MQTT_OK;
        }
        case OVRA_MQTT_OPT_PROTOCOL: {
            auto *v = va_arg(ap, int32_t *);
            if (!v) return OVRA_MQTT_ERR_MEMORY;
            if (*v != 4 && *v != 5) return OVRA_MQTT_ERR_ARG;
            c.protocol = static_cast<uint8_t>(*v);
            return OVRA_MQTT_OK;
        }
        case OVRA_MQTT_OPT_WILL:
            return _conf_will(c, ap);
        case OVRA_MQTT_OPT_USERNAME:
            return set_text(&c.username, va_arg(ap, const char *));
        case OVRA_MQTT_OPT_PASSWORD:
            return set_text(&c.password, va_arg(ap, const char *));
        case OVRA_MQTT_OPT_NONE:
            return OVRA_MQTT_OK;
        case OVRA_MQTT_OPT_GET_WILL: {
            auto *en = va_arg(ap, uint8_t *);
            if (!en) return OVRA_MQTT_ERR_ARG;
            *en = static_cast<uint8_t>(c.will);
            if (!c.will) return OVRA_MQTT_OK;
            auto *qos = va_arg(ap, uint8_t *);
            auto *retain = va_arg(ap, uint8_t *);
            auto **topic = va_arg(ap, const char **);
            auto **msg = va_arg(ap, const char **);
            if (qos) *qos = c.will_qos;
            if (retain) *retain = c.will_retain;
            if (topic) *topic = c.will_topic;
            if (msg) *msg = c.will_message;
            return OVRA_MQTT_OK;
        }
        case OVRA_MQTT_OPT_TCP_WINDOW: {
            uint32_t v = va_arg(ap, uint32_t);
            if (v < 536 || v > 65535) return OVRA_MQTT_ERR_ARG;
            c.window = v;
            return OVRA_MQTT_OK;
        }
        case OVRA_MQTT_OPT_TCP_SCALE: {
            uint32_t v = va_arg(ap, uint32_t);
            if (v > 8) return OVRA_MQTT_ERR_ARG;
            c.scale = v;
            return OVRA_MQTT_OK;
        }
        case OVRA_MQTT_OPT_SOCK_CONFIG_CB: {
            auto cb = va_arg(ap, ovra_mqtt_sock_config_cb);
            if (!cb) {
                _log(TL_ERROR, "[%s] Config callback NULL value", __func__);
                return OVRA_MQTT_ERR_ARG;
            }
            c.sock_cb = cb;
            return OVRA_MQTT_OK;
        }
        default:
            return OVRA_MQTT_ERR_ARG;
    }
}

// The result of a CONNACK that refuses (codes 1..4, and any other).
int32_t _refusal(uint8_t code) {
    switch (code) {
        case 1:
            return OVRA_MQTT_ERR_REFUSED_PROTOCOL;
        case 2:
            return OVRA_MQTT_ERR_REFUSED_ID;
        case 3:
            return OVRA_MQTT_ERR_REFUSED_SERVER;
        case 4:
            return OVRA_MQTT_ERR_REFUSED_CREDENTIALS;
        default:
            return OVRA_MQTT_ERR_REFUSED_OTHER;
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
    if (!out) return OVRA_MQTT_ERR_ARG;
    void *mem = ovra_os_calloc(sizeof(ovra_mqtt_handle_s));
    if (!mem) {
        _log(TL_ERROR, "MQTT Malloc Failed ");
        return OVRA_MQTT_ERR_MEMORY;
    }
    auto *h = new (mem) ovra_mqtt_handle_s{};
    mqtt_config_defaults(&h->config);
    h->config.protocol = 4;
    uint8_t cid = 0;
    if (ovra_pdp_default_cid_get(nullptr, &cid) == 1)
        h->config.cid = cid;
    else
        _log(TL_WARNING, "ovra_pdp_default_cid_get ERROR");
    if (cb) h->user_cb = cb;
    h->user_data = user_data;
    h->client.ctx = h;

    int32_t rc = OVRA_MQTT_OK;
    h->conn_sem = os_sem_create_named("mqtt_conn_sem", 1);
    if (!h->conn_sem) {
        _log(TL_ERROR, "MQTT sem init failed");
        rc = OVRA_MQTT_ERR_SEM;
    }
    if (rc == OVRA_MQTT_OK) {
        h->tx_buf = static_cast<uint8_t *>(ovra_os_malloc(_buf_size));
        h->rx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
        if (!h->tx_buf || !h->rx_buf) rc = OVRA_MQTT_ERR_MEMORY;
    }
    if (rc == OVRA_MQTT_OK && *out) rc = OVRA_MQTT_ERR_ARG;
    if (rc == OVRA_MQTT_OK &&
        !mqtt_rx_create(&h->rx, "MQTT_Async", "mqtt_async_done", ovra_mqtt_async_task, h)) {
        _log(TL_ERROR, "MQTT Unable to create MQTT async task");
        rc = h->rx.done ? OVRA_MQTT_ERR_TASK : OVRA_MQTT_ERR_SEM;
    }
    if (rc == OVRA_MQTT_OK) {
        MqttFamilyRc f = mqtt_family_join(&_family, h);
        if (f == MqttFamilyRc::ok) {
            *out = h;
            return OVRA_MQTT_OK;
        }
        rc = f == MqttFamilyRc::task ? OVRA_MQTT_ERR_TASK : OVRA_MQTT_ERR_QUEUE;
    }
    _free_handle(h);
    return rc;
}

int32_t ovra_mqtt_deinit(OVRA_MQTT_HANDLE h) {
    if (!_valid(h)) {
        _log(TL_ERROR, "ovra_mqtt_deinit bad argument");
        return OVRA_MQTT_ERR_ARG;
    }
    if (h->status != OVRA_MQTT_STATUS_IDLE) ovra_mqtt_disconnect(h);
    _stop_async(h);
    mqtt_family_leave(&_family, h);
    MqttClient_DeInit(&h->client);
    ClientNet_DeInit(&h->net);
    _free_handle(h);
    return OVRA_MQTT_OK;
}

int32_t ovra_mqtt_conf(OVRA_MQTT_HANDLE h, uint8_t, uint8_t option, ...) {
    if (!h) return OVRA_MQTT_ERR_ARG;
    va_list ap;
    va_start(ap, option);
    int32_t rc = _conf(h, option, ap);
    va_end(ap);
    return rc;
}

int32_t ovra_mqtt_connect(OVRA_MQTT_HANDLE h, const char *host, uint16_t port) {
    if (!h || !host) return OVRA_MQTT_ERR_ARG;
    if (h->status == OVRA_MQTT_STATUS_CONNECTED) {
        _log(TL_ERROR, "MQTT Client already connected");
        return OVRA_MQTT_ERR_ARG;
    }
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return OVRA_MQTT_ERR_SEM;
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
                rc = OVRA_MQTT_ERR_MEMORY;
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
        MqttClient_SetReceiver(&h->client, 1);  // before it runs: a first answer leaves messages to it
        if (!mqtt_rx_start(&h->rx)) {
            MqttClient_SetReceiver(&h->client, 0);
            MqttClient_Disconnect(&h->client);
            rc = OVRA_MQTT_ERR_TASK;
        } else {
            h->ping_failures = 0;
            h->keepalive_timer = mqtt_timer_create("ovra_mqtt_timer", ovra_mqtt_timer_cb, h, c.keepalive);
            bool armed = false;
            if (!h->keepalive_timer)
                _log(TL_ERROR, "ovra_mqtt_create_timer fail");
            else if (!(armed = mqtt_timer_start(h->keepalive_timer)))
                _log(TL_ERROR, "ovra_mqtt_start_timer fail");
            if (armed) {
                ovra_os_sem_put(h->conn_sem);
                return OVRA_MQTT_OK;
            }
            rc = OVRA_MQTT_ERR_SEM;
            h->status = OVRA_MQTT_STATUS_DISCONNECTING;
            _stop_async(h);
            MqttClient_Disconnect(&h->client);
            if (h->keepalive_timer) mqtt_timer_delete(h->keepalive_timer);
            h->keepalive_timer = nullptr;
        }
    } else if (rc == 0) {
        rc = _refusal(ack.code);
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
    if (!h) return OVRA_MQTT_ERR_ARG;
    return _disconnect(h, ovra_os_taskCurrent() == h->rx.task);
}

namespace {

int32_t _disconnect(OVRA_MQTT_HANDLE h, bool on_receive_task) {
    if (h->status == OVRA_MQTT_STATUS_IDLE) {
        _log(TL_ERROR, "Client status: %d. Could not process disconnect", h->status.load());
        return OVRA_MQTT_ERR_ARG;
    }
    if (on_receive_task) {
        // A disconnect already under way waits for this task to leave: give
        // way to it (it reports the loss) instead of waiting for its semaphore.
        while (ovra_os_sem_get(h->conn_sem, ovra_os_ms2ticks(50)) != 0)
            if (h->rx.stop) return OVRA_MQTT_ERR_ARG;
    } else if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) {
        return OVRA_MQTT_ERR_SEM;
    }
    uint8_t prev = h->status.exchange(OVRA_MQTT_STATUS_DISCONNECTING);
    if (prev == OVRA_MQTT_STATUS_IDLE) {  // another disconnect finished meanwhile
        h->status = OVRA_MQTT_STATUS_IDLE;
        ovra_os_sem_put(h->conn_sem);
        return OVRA_MQTT_ERR_ARG;
    }
    if (h->keepalive_timer) {
        mqtt_timer_stop(h->keepalive_timer);
        mqtt_timer_delete(h->keepalive_timer);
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
    if (!h) return OVRA_MQTT_ERR_ARG;
    _op op(h);
    if (!op.ok) {
        _log(TL_ERROR, "Unexpected MQTT client status : %d", h->status.load());
        return OVRA_MQTT_ERR_ARG;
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
    if (!h || count < 1 || !topics) return OVRA_MQTT_ERR_ARG;
    _op op(h);
    if (!op.ok) return OVRA_MQTT_ERR_ARG;
    auto *t = static_cast<MqttTopic *>(ovra_os_calloc(sizeof(MqttTopic) * static_cast<size_t>(count)));
    if (!t) {
        _log(TL_ERROR, "MQTT Memmory allocation failed");
        return OVRA_MQTT_ERR_MEMORY;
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
    if (!h) return OVRA_MQTT_ERR_ARG;
    _op op(h);
    if (!op.ok) return OVRA_MQTT_ERR_ARG;
    int rc = MqttClient_Ping(&h->client);
    if (rc != 0) _log(TL_ERROR, "MQTT Ping repnse not received : %d", rc);
    return static_cast<int8_t>(rc);
}

int32_t ovra_mqtt_getClientStatus(OVRA_MQTT_HANDLE h, uint8_t *status) {
    if (!h || !status || !_valid(h)) return OVRA_MQTT_ERR_ARG;
    *status = h->status;
    return OVRA_MQTT_OK;
}

int32_t ovra_mqtt_set_connected_flag(OVRA_MQTT_HANDLE h, uint8_t value) {
    if (!h) return OVRA_MQTT_ERR_ARG;
    h->status = value;
    return OVRA_MQTT_OK;
}

int32_t ovra_mqtt_set_generic_msg_cb(OVRA_MQTT_HANDLE h, uint8_t, uint8_t, ovra_mqtt_generic_msg_cb cb,
                                     void *argument) {
    if (!h) {
        _log(TL_ERROR, "Invalid client handle");
        return OVRA_MQTT_ERR_ARG;
    }
    h->generic_cb = cb;
    h->generic_arg = argument;
    return OVRA_MQTT_OK;
}

int32_t ovra_mqtt_get_new_msg_status(OVRA_MQTT_HANDLE h, uint8_t *flag) {
    if (!h || !flag) return OVRA_MQTT_ERR_ARG;
    *flag = h->new_msg;
    return OVRA_MQTT_OK;
}

int32_t ovra_mqtt_wait_message(OVRA_MQTT_HANDLE h) {
    if (!h) return OVRA_MQTT_ERR_ARG;
    int rc = MqttClient_WaitMessage(&h->client, _wait_ms);
    // A read ended by a disconnect under way is not what ended the connection.
    if (rc != 0 && rc != OVRA_MQTT_ERR_TIMEOUT && !h->rx.stop) {
        _log(TL_LOG, "MQTT Message Wait: %s (%d)", MqttClient_ReturnCodeToString(rc), rc);
        h->last_error = rc;
        if (rc != OVRA_MQTT_ERR_NETWORK && rc != OVRA_MQTT_ERR_SERVER_DISCONNECT)
            ovra_os_taskSleep(ovra_os_ms2ticks(_error_pause_ms));
    }
    return static_cast<int8_t>(rc);
}

int32_t ovra_mqtt_release(OVRA_MQTT_HANDLE h) {
    if (!h) return 11;
    return ovra_mqtt_deinit(h) == 0 ? 0 : 16;
}
