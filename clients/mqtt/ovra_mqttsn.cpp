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

#include "clients/mqtt/mqtt_family.h"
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

struct _config : MqttCommonConfig {
    OVRA_MQTTSN_WILL will;  // topic and message are owned copies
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
    uint8_t ping_failures;
    uint16_t packet_id;
    ovra_os_sem packet_id_sem;
    ovra_os_sem conn_sem;
    OVRA_MQTTSN_MSG_EVENT msg_event;
    char *topic_buf;
    uint16_t sleep_duration;
    ovra_os_tmr keepalive_timer;
    MqttRxTask rx;  // "MQTTSN_Async"
    bool net_ready;
};

namespace {

void _ping(void *handle);

MqttFamily _family{"MQTTSN_Ping", "mqttsn_ping_done", _ping, {}, {}, nullptr, nullptr, nullptr, {}};

bool _valid(OVRA_MQTTSN_HANDLE h) {
    return h && mqtt_family_has(&_family, h);
}

char *_dup(const char *t, size_t n) {
    return mqtt_text_copy(t, n);
}
void _free_str(const char **p) {
    char *text = const_cast<char *>(*p);
    mqtt_text_free(&text);
    *p = nullptr;
}
void _free_str(char **p) {
    mqtt_text_free(p);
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
    int rc = OVRA_MQTTSN_ERR_TIMEOUT;
    for (int i = 0; i < _attempts && rc == OVRA_MQTTSN_ERR_TIMEOUT; i++) rc = f(i);
    return rc;
}

// ---- keep-alive timer ----
void ovra_mqttsn_timer_cb(ovra_os_tmr timer, void *arg);

int ovra_mqttsn_stop_timer(OVRA_MQTTSN_HANDLE h) {
    return mqtt_timer_stop(h->keepalive_timer) ? 1 : 0;
}
int ovra_mqttsn_start_timer(OVRA_MQTTSN_HANDLE h) {
    return mqtt_timer_start(h->keepalive_timer) ? 1 : 0;
}
int ovra_mqttsn_set_timer_period(OVRA_MQTTSN_HANDLE h, uint32_t seconds) {
    return mqtt_timer_set_period(h->keepalive_timer, seconds) ? 1 : 0;
}

// ---- the receive task ----
bool _start_async(OVRA_MQTTSN_HANDLE h) {
    return mqtt_rx_start(&h->rx);
}

// Its reads wait in slices, so it sees the request within one.
void _stop_async(OVRA_MQTTSN_HANDLE h) {
    mqtt_rx_stop(&h->rx, nullptr, _stop_wait_ms + h->config.timeout_ms);
}

int32_t _disconnect(OVRA_MQTTSN_HANDLE h);

void _post_ping(OVRA_MQTTSN_HANDLE h) {
    mqtt_family_post(&_family, h);
}

void ovra_mqttsn_async_task(void *arg) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(arg);
    uint64_t quiet_since = 0;
    ovra_os_time_ms_get(&quiet_since);
    while (!h->rx.stop) {
        int rc = MqttSnClient_WaitMessage(&h->client, _slice_ms);
        if (h->rx.stop) break;
        uint64_t now = 0;
        ovra_os_time_ms_get(&now);
        if (rc == OVRA_MQTTSN_ERR_TIMEOUT) {
            if (now - quiet_since >= _idle_ping_ms) {
                quiet_since = now;
                _post_ping(h);
            }
            continue;
        }
        quiet_since = now;
        if (rc == 0) continue;
        // The gateway's DISCONNECT that answers a sleep is no loss.
        if (rc == OVRA_MQTTSN_ERR_SERVER_DISCONNECT && h->status == OVRA_MQTTSN_STATUS_ASLEEP) continue;
        if (rc == OVRA_MQTTSN_ERR_NETWORK || rc == OVRA_MQTTSN_ERR_SERVER_DISCONNECT) {
            int32_t expected = OVRA_MQTTSN_STATUS_CONNECTED;
            h->last_error = rc;
            if (h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_NET_LOST) ||
                (expected = OVRA_MQTTSN_STATUS_ASLEEP,
                 h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_NET_LOST))) {
                mqtt_rx_finished(&h->rx);
                _disconnect(h);
                return;
            }
            break;
        }
        _log(TL_LOG, "MQTT-SN Message Wait: %s (%d)", mqtt_rc_text(rc), rc);
        h->last_error = rc;
        ovra_os_taskSleep(ovra_os_ms2ticks(_error_pause_ms));
    }
    mqtt_rx_finished(&h->rx);
}

// ---- kit callbacks ----
int ovra_mqttsn_write_cb(void *arg, int) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(arg);
    if (!h) {
        _log(TL_ERROR, "NULL pointer error");
        return OVRA_MQTTSN_ERR_CALLBACK;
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
            return OVRA_MQTTSN_ERR_MEMORY;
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

// ---- the keep-alive ping, on "MQTTSN_Ping" ----
void _ping(void *handle) {
    auto *h = static_cast<OVRA_MQTTSN_HANDLE>(handle);
    int32_t s = h->status;
    int rc;
    if (s == OVRA_MQTTSN_STATUS_ASLEEP) {
        // Awake for one ping with the client id: the gateway sends what it held.
        if (!_start_async(h)) {
            _log(TL_ERROR, "[%s] MQTT-SN async task restart failed", __func__);
            return;
        }
        rc = _retried([&](int) {
            return MqttSnClient_Ping(&h->client, h->config.client_id ? h->config.client_id : "");
        });
        _stop_async(h);
        if (h->status == OVRA_MQTTSN_STATUS_ASLEEP) ovra_mqttsn_start_timer(h);
    } else if (s == OVRA_MQTTSN_STATUS_CONNECTED) {
        rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, nullptr); });
    } else {
        return;
    }
    if (rc == 0) {
        h->ping_failures = 0;
        return;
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
    if (h->keepalive_timer) mqtt_timer_delete(h->keepalive_timer);
    mqtt_rx_delete(&h->rx);
    _free_str(&h->config.client_id);
    _free_will(h->config);
    h->~ovra_mqttsn_handle_s();
    ovra_os_free(h);
}

uint16_t _next_id(OVRA_MQTTSN_HANDLE h, int32_t *rc) {
    if (ovra_os_sem_get(h->packet_id_sem, OVRA_OS_WAIT_FOREVER) != 0) {
        _log(TL_ERROR, "MQTT-SN packet id sem get failed");
        *rc = OVRA_MQTTSN_ERR_SEM;
        return 0;
    }
    if (h->packet_id == 65535) h->packet_id = 0;
    uint16_t id = ++h->packet_id;
    if (ovra_os_sem_put(h->packet_id_sem) != 0) {
        _log(TL_ERROR, "MQTT-SN packet id put failed");
        *rc = OVRA_MQTTSN_ERR_SEM;
        return 0;
    }
    *rc = OVRA_MQTTSN_OK;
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
        return OVRA_MQTTSN_ERR_ARG;
    }
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return OVRA_MQTTSN_ERR_SEM;
    s = h->status.exchange(OVRA_MQTTSN_STATUS_DISCONNECTING);
    if (s == OVRA_MQTTSN_STATUS_IDLE || s == OVRA_MQTTSN_STATUS_DISCONNECTING) {
        h->status = s;
        ovra_os_sem_put(h->conn_sem);
        return OVRA_MQTTSN_ERR_ARG;
    }
    int32_t rc = OVRA_MQTTSN_OK;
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

// The options only MQTT-SN takes; the others are in the shared table.
int32_t _conf(OVRA_MQTTSN_HANDLE h, uint8_t option, va_list ap) {
    _config &c = h->config;
    int32_t rc = OVRA_MQTTSN_ERR_ARG;
    if (mqtt_common_option(&c, MqttFamilyId::mqttsn, option, ap, &rc)) return rc;
    switch (option) {
        case OVRA_MQTTSN_OPT_WILL: {
            auto *w = va_arg(ap, const OVRA_MQTTSN_WILL *);
            if (!w) return OVRA_MQTTSN_ERR_MEMORY;
            if (w->qos > 2) return OVRA_MQTTSN_ERR_ARG;
            if (!w->will_flag) {
                _free_will(c);
                return OVRA_MQTTSN_OK;
            }
            if (!w->topic) return OVRA_MQTTSN_ERR_ARG;
            char *topic = _dup(w->topic, strlen(w->topic));
            char *msg = w->message_len && w->message ? _dup(w->message, w->message_len) : nullptr;
            if (!topic || (w->message_len && w->message && !msg)) {
                _free_str(&topic);
                _free_str(&msg);
                return OVRA_MQTTSN_ERR_MEMORY;
            }
            _free_will(c);
            c.will = *w;
            c.will.topic = topic;
            c.will.message = msg;
            if (!msg) c.will.message_len = 0;
            return OVRA_MQTTSN_OK;
        }
        case OVRA_MQTTSN_OPT_GET_WILL: {
            auto **v = va_arg(ap, OVRA_MQTTSN_WILL **);
            if (v) *v = &c.will;
            return OVRA_MQTTSN_OK;
        }
        default:  // TLS among them
            return OVRA_MQTTSN_ERR_ARG;
    }
}

bool _in(OVRA_MQTTSN_HANDLE h, int32_t status) {
    return h && h->status == status;
}

}  // namespace

int32_t ovra_mqttsn_init(OVRA_MQTTSN_HANDLE *out, ovra_api_callback cb, void *user_data) {
    if (!out || *out) return OVRA_MQTTSN_ERR_ARG;
    void *mem = ovra_os_calloc(sizeof(ovra_mqttsn_handle_s));
    if (!mem) return OVRA_MQTTSN_ERR_MEMORY;
    auto *h = new (mem) ovra_mqttsn_handle_s{};
    mqtt_config_defaults(&h->config);
    if (cb) h->user_cb = cb;
    h->user_data = user_data;
    int32_t rc = OVRA_MQTTSN_OK;
    h->topic_buf = static_cast<char *>(ovra_os_calloc(16));
    h->tx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
    h->rx_buf = static_cast<uint8_t *>(ovra_os_calloc(_buf_size));
    if (!h->topic_buf || !h->tx_buf || !h->rx_buf) rc = OVRA_MQTTSN_ERR_MEMORY;
    if (rc == OVRA_MQTTSN_OK) {
        h->packet_id_sem = os_sem_create_named("mqttsn_packetid_sem", 1);
        h->conn_sem = os_sem_create_named("mqttsn_conn_sem", 1);
        if (!h->packet_id_sem || !h->conn_sem) rc = OVRA_MQTTSN_ERR_SEM;
    }
    if (rc == OVRA_MQTTSN_OK &&
        !mqtt_rx_create(&h->rx, "MQTTSN_Async", "mqttsn_async_done", ovra_mqttsn_async_task, h))
        rc = h->rx.done ? OVRA_MQTTSN_ERR_TASK : OVRA_MQTTSN_ERR_SEM;
    if (rc == OVRA_MQTTSN_OK) {
        h->keepalive_timer =
            mqtt_timer_create("ovra_mqttsn_timer", ovra_mqttsn_timer_cb, h, h->config.keepalive);
        if (!h->keepalive_timer) rc = OVRA_MQTTSN_ERR_TIMER;
    }
    if (rc == OVRA_MQTTSN_OK) {
        h->client.ctx = h;
        MqttFamilyRc f = mqtt_family_join(&_family, h);
        if (f == MqttFamilyRc::ok) {
            *out = h;
            return OVRA_MQTTSN_OK;
        }
        rc = f == MqttFamilyRc::queue_attr ? OVRA_MQTTSN_ERR_MEMORY
             : f == MqttFamilyRc::queue    ? OVRA_MQTTSN_ERR_NO_WILL
                                           : OVRA_MQTTSN_ERR_TASK;
    }
    _free_handle(h);
    return rc;
}

int32_t ovra_mqttsn_deinit(OVRA_MQTTSN_HANDLE h) {
    if (!_valid(h)) return OVRA_MQTTSN_ERR_ARG;
    if (h->status != OVRA_MQTTSN_STATUS_IDLE) {
        _log(TL_ERROR, "MQTT-SN invalid status: %d", int(h->status));
        return OVRA_MQTTSN_ERR_ARG;
    }
    mqtt_family_leave(&_family, h);
    _free_handle(h);
    return OVRA_MQTTSN_OK;
}

int32_t ovra_mqttsn_conf(OVRA_MQTTSN_HANDLE h, uint8_t, uint8_t option, ...) {
    if (!h) {
        _log(TL_ERROR, "MQTT-SN invalid handle");
        return OVRA_MQTTSN_ERR_ARG;
    }
    va_list ap;
    va_start(ap, option);
    int32_t rc = _conf(h, option, ap);
    va_end(ap);
    return rc;
}

int32_t ovra_mqttsn_socket(OVRA_MQTTSN_HANDLE h, const char *host, uint16_t port) {
    if (!_in(h, OVRA_MQTTSN_STATUS_IDLE) || !host) return OVRA_MQTTSN_ERR_ARG;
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
    return OVRA_MQTTSN_OK;
}

int32_t ovra_mqttsn_connect(OVRA_MQTTSN_HANDLE h, uint8_t *return_code) {
    if (return_code) *return_code = 0;
    if (!h) return OVRA_MQTTSN_ERR_ARG;
    const int32_t from = h->status;
    if (from != OVRA_MQTTSN_STATUS_SOCKET && from != OVRA_MQTTSN_STATUS_ASLEEP) return OVRA_MQTTSN_ERR_ARG;
    if (ovra_os_sem_get(h->conn_sem, OVRA_OS_WAIT_FOREVER) != 0) return OVRA_MQTTSN_ERR_SEM;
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
            rc = OVRA_MQTTSN_ERR_TIMER;
        } else if (!_start_async(h)) {
            ovra_mqttsn_stop_timer(h);
            MqttSnClient_Disconnect(&h->client, nullptr);
            h->status = from;
            rc = OVRA_MQTTSN_ERR_TASK;
        } else {
            h->ping_failures = 0;
            h->sleep_duration = 0;
        }
    }
    ovra_os_sem_put(h->conn_sem);
    return rc;
}

int32_t ovra_mqttsn_disconnect(OVRA_MQTTSN_HANDLE h) {
    if (!h) return OVRA_MQTTSN_ERR_ARG;
    return _disconnect(h);
}

int32_t ovra_mqttsn_register(OVRA_MQTTSN_HANDLE h, const char *topic, uint16_t *topic_id,
                             uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || !topic || !topic_id) return OVRA_MQTTSN_ERR_ARG;
    int32_t rc = OVRA_MQTTSN_OK;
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
    if (!h || !p.payload || p.qos < 0 || p.qos > 3 || p.topic_type < 0 || p.topic_type > 2)
        return OVRA_MQTTSN_ERR_ARG;
    const int32_t s = h->status;
    if (!(s == OVRA_MQTTSN_STATUS_CONNECTED ||
          (s == OVRA_MQTTSN_STATUS_SOCKET && p.qos == OVRA_MQTTSN_QOS_M1)))
        return OVRA_MQTTSN_ERR_ARG;
    if (p.qos == OVRA_MQTTSN_QOS_M1 && p.topic_type == OVRA_MQTTSN_TOPIC_NORMAL) {
        _log(TL_ERROR, "MQTT-SN Normal topic type not allowed with QoS -1");
        return OVRA_MQTTSN_ERR_ARG;
    }
    MqttSnPacket out{};
    out.type = MQTTSN_PUBLISH;
    out.flags.qos = static_cast<uint8_t>(p.qos);
    out.flags.retain = p.retain;
    out.flags.topic_type = static_cast<uint8_t>(p.topic_type);
    if (p.topic_type == OVRA_MQTTSN_TOPIC_SHORT) {
        if (!p.short_topic || !p.short_topic[0] || !p.short_topic[1]) return OVRA_MQTTSN_ERR_ARG;
        out.topic_id = static_cast<uint16_t>((uint8_t(p.short_topic[0]) << 8) | uint8_t(p.short_topic[1]));
    } else {
        out.topic_id = p.topic_id;
    }
    int32_t rc = OVRA_MQTTSN_OK;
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

namespace {

// A SUBSCRIBE or UNSUBSCRIBE with its topic (a name, two characters of a
// short name, or a predefined id) and a new message id; 0 or the failure.
int32_t _topic_packet(OVRA_MQTTSN_HANDLE h, uint8_t type, uint16_t topic_type, const char *topic,
                      uint16_t predefined_id, MqttSnPacket *out) {
    out->type = type;
    out->flags.topic_type = static_cast<uint8_t>(topic_type);
    if (topic_type == OVRA_MQTTSN_TOPIC_NORMAL) {
        if (!topic || !*topic) return OVRA_MQTTSN_ERR_ARG;
        out->text = reinterpret_cast<const uint8_t *>(topic);
        out->text_length = static_cast<uint16_t>(strlen(topic));
    } else if (topic_type == OVRA_MQTTSN_TOPIC_SHORT) {
        if (!topic || !topic[0] || !topic[1]) return OVRA_MQTTSN_ERR_ARG;
        out->topic_id = static_cast<uint16_t>((uint8_t(topic[0]) << 8) | uint8_t(topic[1]));
    } else {
        out->topic_id = predefined_id;
    }
    int32_t rc = OVRA_MQTTSN_OK;
    out->msg_id = _next_id(h, &rc);
    return rc;
}

}  // namespace

int32_t ovra_mqttsn_subscribe(OVRA_MQTTSN_HANDLE h, int32_t qos, int32_t topic_type, const char *topic,
                              uint16_t predefined_id, uint16_t *topic_id, uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || topic_type < 0 || topic_type > 2 || qos < 0 || qos > 3)
        return OVRA_MQTTSN_ERR_ARG;
    MqttSnPacket out{};
    out.flags.qos = static_cast<uint8_t>(qos);
    int32_t rc =
        _topic_packet(h, MQTTSN_SUBSCRIBE, static_cast<uint16_t>(topic_type), topic, predefined_id, &out);
    if (rc != OVRA_MQTTSN_OK) return rc;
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
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED) || topic_type > 2) return OVRA_MQTTSN_ERR_ARG;
    MqttSnPacket out{};
    int32_t rc = _topic_packet(h, MQTTSN_UNSUBSCRIBE, topic_type, topic, predefined_id, &out);
    if (rc != OVRA_MQTTSN_OK) return rc;
    rc = _retried([&](int attempt) {
        out.flags.dup = attempt > 0;
        return MqttSnClient_Unsubscribe(&h->client, &out);
    });
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Unsubscribe Failure : %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_ping(OVRA_MQTTSN_HANDLE h) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return OVRA_MQTTSN_ERR_ARG;
    int32_t rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, nullptr); });
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Ping repnse not received: %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_sleep(OVRA_MQTTSN_HANDLE h, uint16_t duration) {
    int32_t expected = OVRA_MQTTSN_STATUS_CONNECTED;
    if (!h || !h->status.compare_exchange_strong(expected, OVRA_MQTTSN_STATUS_ASLEEP))
        return OVRA_MQTTSN_ERR_ARG;
    int32_t rc = _retried([&](int) { return MqttSnClient_Disconnect(&h->client, &duration); });
    if (rc == 0 || rc == OVRA_MQTTSN_ERR_SERVER_DISCONNECT) {
        h->sleep_duration = duration;
        _stop_async(h);
        if (!ovra_mqttsn_set_timer_period(h, duration) || !ovra_mqttsn_start_timer(h))
            _log(TL_ERROR, "ovra_mqttsn_start_timer fail");
        rc = OVRA_MQTTSN_OK;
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
        return OVRA_MQTTSN_ERR_ARG;
    }
    std::lock_guard work(_family.work);  // not at the same time as a keep-alive wake
    if (!_start_async(h)) return OVRA_MQTTSN_ERR_TASK;
    const char *id = h->config.client_id ? h->config.client_id : "";
    int32_t rc = _retried([&](int) { return MqttSnClient_Ping(&h->client, id); });
    _stop_async(h);
    if (rc != 0) _log(TL_ERROR, "MQTT-SN Ping repnse not received: %s ( %d )", mqtt_rc_text(rc), rc);
    return rc;
}

int32_t ovra_mqttsn_will_topic_update(OVRA_MQTTSN_HANDLE h, const OVRA_MQTTSN_WILL *will,
                                      uint8_t *return_code) {
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return OVRA_MQTTSN_ERR_ARG;
    _config &c = h->config;
    if (!c.will.will_flag) {
        _log(TL_ERROR, "MQTT-SN will is not already set. Returning error");
        return OVRA_MQTTSN_ERR_NO_WILL;
    }
    if (will && (!will->topic || will->qos > 2)) return OVRA_MQTTSN_ERR_ARG;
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
            if (!topic) return OVRA_MQTTSN_ERR_MEMORY;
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
    if (!_in(h, OVRA_MQTTSN_STATUS_CONNECTED)) return OVRA_MQTTSN_ERR_ARG;
    _config &c = h->config;
    if (!message || !c.will.will_flag) return OVRA_MQTTSN_ERR_NO_WILL;
    uint8_t code = 0;
    int32_t rc = _retried([&](int) {
        return MqttSnClient_WillMsgUpdate(&h->client, reinterpret_cast<const uint8_t *>(message), length,
                                          &code);
    });
    if (rc == 0 && code == 0) {
        char *copy = _dup(message, length);
        if (!copy) return OVRA_MQTTSN_ERR_MEMORY;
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
        return OVRA_MQTTSN_ERR_ARG;
    }
    if (!_valid(h)) {
        _log(TL_ERROR, "ovra_mqttsn_getClientStatus bad handle\n");
        return OVRA_MQTTSN_ERR_ARG;
    }
    *status = h->status;
    return OVRA_MQTTSN_OK;
}

uint32_t ovra_mqttsn_release(OVRA_MQTTSN_HANDLE h) {
    if (!h) return 11;
    return ovra_mqttsn_deinit(h) == 0 ? 0 : 11;
}
