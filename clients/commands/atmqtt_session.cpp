// State behind the #MQ commands: instances, PDP binding, TLS preparation,
// the message store with its indications, the #MQPUBSEXT transfer.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "clients/commands/atmq_store.h"
#include "clients/commands/atmqtt.h"
#include "clients/commands/atmqtt_tls.h"
#include "net/pdp/atpdp_utils.h"
#include "net/commands/atsocket.h"
#include "ovra/ovra_trace.h"
#include "platform/atcodec/cme_codes.h"
#include "runtime/os/os_named.h"

namespace {

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

constexpr uint32_t _ev_data = 0x1, _ev_host_end = 0x2, _ev_error = 0x4, _ev_timeout = 0x8;
constexpr uint32_t _pubsext_gap_ms = 10000;
constexpr uint16_t _cme_pubsext = cme_value(cme_code::mqtt_pubsext),
                   _cme_pubsext_timeout = cme_value(cme_code::mqtt_timeout);
constexpr uint16_t _publish_id = 10;

AtMqttContext *_slots[MQTT_AT_MAX_INSTANCES];
// Guards the slot table against an instance going while a receive task looks
// its client up; a context itself goes only after its client's tasks ended.
std::mutex _slots_lock;

// The instance (1..2) of a client and its context, 0 when none owns it.
int _owner_of(OVRA_MQTT_HANDLE client, AtMqttContext **out) {
    std::lock_guard g(_slots_lock);
    for (int i = 0; i < MQTT_AT_MAX_INSTANCES; i++)
        if (_slots[i] && _slots[i]->client == client) {
            if (out) *out = _slots[i];
            return i + 1;
        }
    return 0;
}
AtmqStore<AtMqttStoredMessage, MQTT_AT_MSGQ_SLOTS> _store;

OVRA_ATP_HANDLE _atp(void) {
    OVRA_ATP_HANDLE h = nullptr;
    ovra_atp_get_atp_handle(&h);
    return h;
}

void _ring_zero(void) {
    ovra_atp_unsolicited_broadcast(_atp(), "#MQRING: 0", 0);
}

void _sgact_owner(uint8_t cid) {
    _log(TL_LOG, "#MQ: context %d went down", cid);
}

void atmqtt_pdpinit_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *) {
    if (event == OVRA_PDP_EV_ACTIVE) {
        if (atpdp_utils_sgact_lock(cid, 1, _sgact_owner) != 1)
            _log(TL_ERROR, "[%s] #SGACT LOCK ERROR", __func__);
    } else if (event == OVRA_PDP_EV_DEACTIVATED) {
        if (atpdp_utils_sgact_lock(cid, 0, _sgact_owner) != 1)
            _log(TL_ERROR, "[%s] #SGACT UNLOCK ERROR", __func__);
    }
}

void mqtt_at_URC_msg(OVRA_MQTT_HANDLE client, const char *topic, uint32_t topic_length,
                     uint32_t payload_length, int id) {
    int instance = _owner_of(client, nullptr);
    if (id < 1 || !topic || !instance) return _ring_zero();
    size_t n = topic_length + 100;
    auto *buf = static_cast<char *>(ovra_os_malloc(n));
    if (!buf) return _ring_zero();
    snprintf(buf, n, "#MQRING: %d,%u,%.*s,%lu", instance, static_cast<unsigned>(id),
             static_cast<int>(topic_length), topic, static_cast<unsigned long>(payload_length));
    ovra_atp_unsolicited_broadcast(_atp(), buf, 0);
    ovra_os_free(buf);
}

void mqtt_at_disconnectUrc(AtMqttContext *context) {
    int instance = mqtt_at_instanceOf(context);
    if (instance < 1) return;
    if (context->tlsEnabled) atssl_utils_release_sec_data(context);
    char buf[256];
    snprintf(buf, sizeof buf, "#MQCONN: %d,DISCONNECT", instance);
    ovra_atp_unsolicited_broadcast(_atp(), buf, 0);
}

char *_copy_bytes(const void *p, size_t n) {
    auto *c = static_cast<char *>(ovra_os_malloc(n + 1));
    if (!c) return nullptr;
    if (n) memcpy(c, p, n);
    c[n] = '\0';
    return c;
}

}  // namespace

// ---- instances ----

int mqtt_at_getMaxInstances(void) {
    return MQTT_AT_MAX_INSTANCES;
}

int mqtt_at_getClientHandle(int instance, AtMqttContext **out) {
    if (instance < 1 || instance > MQTT_AT_MAX_INSTANCES || !out) return 0;
    *out = _slots[instance - 1];
    return 1;
}

int mqtt_at_clientIsAvailable(int instance) {
    return instance >= 1 && instance <= MQTT_AT_MAX_INSTANCES && !_slots[instance - 1];
}

int mqtt_at_clientInit(int instance) {
    if (instance < 1 || instance > MQTT_AT_MAX_INSTANCES) return 0;
    auto *c = static_cast<AtMqttContext *>(ovra_os_calloc(sizeof(AtMqttContext)));
    if (!c) return 0;
    if (ovra_mqtt_init(&c->client, mqtt_at_eventCb, c) != 0) {
        if (c->client) ovra_mqtt_deinit(c->client);
        ovra_os_free(c);
        return 0;
    }
    std::lock_guard g(_slots_lock);
    _slots[instance - 1] = c;
    return 1;
}

int mqtt_at_clientDeinit(int instance) {
    if (instance < 1 || instance > MQTT_AT_MAX_INSTANCES) return 0;
    AtMqttContext *c = _slots[instance - 1];
    if (!c) return -1;
    if (ovra_mqtt_deinit(c->client) != 0) return 0;
    mqtt_at_MsgQClearInstance(instance);
    if (c->host) ovra_os_free(c->host);
    {
        std::lock_guard g(_slots_lock);
        _slots[instance - 1] = nullptr;
    }
    if (c->fragBuffer) ovra_os_free(c->fragBuffer);
    ovra_os_free(c);
    return 1;
}

int mqtt_at_countEnabled(void) {
    int n = 0;
    for (auto *s : _slots) n += s != nullptr;
    return n;
}

int mqtt_at_instanceOf(const AtMqttContext *context) {
    for (int i = 0; i < MQTT_AT_MAX_INSTANCES; i++)
        if (context && _slots[i] == context) return i + 1;
    return -1;
}

// ---- PDP binding ----

int atmqtt_pdp_bind(AtMqttContext *c, uint32_t cid) {
    if (!c->pdp) {
        if (ovra_pdp_init(&c->pdp, atmqtt_pdpinit_cb, nullptr) != 1) {
            c->pdp = nullptr;
            return cme_value(cme_code::not_supported);
        }
        uint8_t *status = nullptr;
        if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, static_cast<uint8_t>(cid), &status) != 1) {
            atmqtt_pdp_release(c);
            return cme_value(cme_code::not_supported);
        }
        if (!status || *status != 1) {
            atmqtt_pdp_release(c);
            return cme_value(cme_code::context_not_opened);
        }
        uint8_t type = 0;
        if (ovra_pdp_type_get(c->pdp, static_cast<uint8_t>(cid), &type) != 1) {
            atmqtt_pdp_release(c);
            return cme_value(cme_code::not_supported);
        }
        if (type == 0)
            c->ipType = 0;
        else if (type == 2)
            c->ipType = 1;
        else if (type == 3)
            c->ipType = 2;
        else {
            atmqtt_pdp_release(c);
            return cme_value(cme_code::not_supported);
        }
        if (ovra_pdp_activate(c->pdp, static_cast<uint8_t>(cid), nullptr, nullptr, nullptr, c->ipType) != 1) {
            atmqtt_pdp_release(c);
            return cme_value(cme_code::not_supported);
        }
        c->cid = cid;
    }
    int32_t v = static_cast<int32_t>(cid);
    if (ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_CID, &v) != 0 ||
        ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_PDP_HANDLE, c->pdp) != 0) {
        atmqtt_pdp_release(c);
        return cme_value(cme_code::not_allowed);
    }
    return 0;
}

int atmqtt_pdp_release(AtMqttContext *c) {
    if (!c->pdp) return 1;
    int ok = 1;
    if (ovra_pdp_deactivate(c->pdp, static_cast<uint8_t>(c->cid)) != 1) {
        _log(TL_ERROR, "#MQ: PDP deactivation failed");
        ok = 0;
    }
    if (ovra_pdp_deinit(c->pdp) != 1) {
        _log(TL_ERROR, "#MQ: PDP deinit failed");
        ok = 0;
    }
    c->pdp = nullptr;
    return ok;
}

// ---- TLS and connect ----

void atssl_utils_release_sec_data(AtMqttContext *c) {
    if (!c) return;
    // The handles are cleared as they are freed: a second release frees nothing twice.
    if (c->sslConfig || c->sslContext) atmqtt_tls_delete_config(c->sslConfig, c->sslContext);
    c->sslConfig = nullptr;
    c->sslContext = nullptr;
}

int atmqtt_connect(AtMqttContext *c, const char *client_id, const char *user, const char *password) {
    constexpr int config_fail = cme_value(cme_code::mqtt_config);
    int cme = 0;
    if (c->tlsEnabled) {
        if (atmqtt_tls_do_config(c->host, &c->sslConfig, &c->sslContext) != 1)
            cme = cme_value(cme_code::mqtt_ssl_config);
        else if (ovra_mqtt_conf(c->client, 3, OVRA_MQTT_OPT_TLS, c->sslConfig, c->sslContext) != 0)
            cme = config_fail;
    }
    if (!cme && ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_CLIENT_ID, client_id) != 0) cme = config_fail;
    if (!cme && user && *user && ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_USERNAME, user) != 0)
        cme = config_fail;
    if (!cme && password && *password && ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_PASSWORD, password) != 0)
        cme = config_fail;
    if (!cme && ovra_mqtt_conf(c->client, 1, OVRA_MQTT_OPT_SOCK_CONFIG_CB,
                               reinterpret_cast<ovra_mqtt_sock_config_cb>(atsocket_connect_helper)) != 0)
        cme = config_fail;
    if (!cme) {
        int r = ovra_mqtt_set_generic_msg_cb(c->client, 0, 0, mqtt_topic_cb, c);
        if (r != 0) _log(TL_ERROR, "Generic Message callback not set :%d", r);
        r = ovra_mqtt_connect(c->client, c->host, c->port);
        if (r >= -55 && r <= -51)
            cme = cme_value(cme_code::mqtt_protocol_version) + (-51 - r);
        else if (r != 0)
            cme = cme_value(cme_code::mqtt_connect);
    }
    if (cme && c->tlsEnabled) atssl_utils_release_sec_data(c);
    return cme;
}

// ---- message store ----

int atmqtt_init_msgq(void) {
    return _store.init("mqtt_QSem");
}

int mqtt_at_MsgQ_FindSlotAndSetItem(int instance, char *topic, uint32_t topic_length, uint8_t *payload,
                                    uint32_t payload_length) {
    if (instance < 1 || !topic || !topic_length || !payload || !payload_length) return -1;
    decltype(_store)::Hold h(_store);
    if (!h.ok) return -1;
    for (int i = 0; i < MQTT_AT_MSGQ_SLOTS; i++) {
        AtMqttStoredMessage &m = _store.slots()[i];
        if (m.state != 1) continue;
        m = AtMqttStoredMessage{
            0, static_cast<int8_t>(instance), static_cast<uint8_t>(i + 1), topic, payload, payload_length};
        return i + 1;
    }
    return -1;
}

AtMqttStoredMessage *mqtt_at_MsgQGetItem(int id) {
    return _store.get(id);
}

int mqtt_at_MsgQFreeMsg(AtMqttStoredMessage *slot) {
    return _store.free(slot);
}

void mqtt_at_MsgQClearInstance(int instance) {
    _store.clear_instance(instance);
}

int mqtt_at_MsgQCount(int instance) {
    return _store.count(instance);
}

// ---- callbacks ----

void mqtt_topic_cb(OVRA_MQTT_HANDLE client, void *, const char *topic, uint16_t topic_length,
                   const uint8_t *payload, uint32_t payload_length, uint8_t more) {
    if (!topic || !payload) return;
    ovra_os_taskSleep(ovra_os_ms2ticks(10));
    AtMqttContext *c = nullptr;
    int instance = _owner_of(client, &c);
    char *t = nullptr;
    uint8_t *p = nullptr;
    bool failed = false;
    uint8_t fresh = 0;
    if (!c || ovra_mqtt_get_new_msg_status(client, &fresh) != 0) {
        failed = true;
    } else {
        if (fresh) {
            if (c->fragLength || c->fragBuffer) {
                if (c->fragBuffer) ovra_os_free(c->fragBuffer);
                c->fragBuffer = nullptr;
                c->fragLength = 0;
            }
            c->fragDropped = 0;
        }
        if (c->fragDropped) {
            // The rest of a message already reported lost.
            if (more != 1) c->fragDropped = 0;
            return;
        }
        if (c->fragLength == 0 && more != 1) {
            t = _copy_bytes(topic, topic_length);
            p = reinterpret_cast<uint8_t *>(_copy_bytes(payload, payload_length));
            int id =
                t && p ? mqtt_at_MsgQ_FindSlotAndSetItem(instance, t, topic_length, p, payload_length) : -1;
            if (id < 1)
                failed = true;
            else
                return mqtt_at_URC_msg(client, t, topic_length, payload_length, id);
        } else if (uint64_t{c->fragLength} + payload_length > MQTT_AT_FRAG_MAX) {
            // The broker does not decide how much memory a message takes.
            if (c->fragBuffer) ovra_os_free(c->fragBuffer);
            c->fragBuffer = nullptr;
            c->fragLength = 0;
            c->fragDropped = more == 1;
            failed = true;
        } else {
            auto *grown = static_cast<uint8_t *>(ovra_os_malloc(c->fragLength + payload_length + 1));
            if (!grown) {
                if (c->fragBuffer) ovra_os_free(c->fragBuffer);
                c->fragBuffer = nullptr;
                c->fragLength = 0;
                c->fragDropped = more == 1;
                failed = true;
            } else {
                if (c->fragLength) memcpy(grown, c->fragBuffer, c->fragLength);
                memcpy(grown + c->fragLength, payload, payload_length);
                if (c->fragBuffer) ovra_os_free(c->fragBuffer);
                c->fragBuffer = grown;
                c->fragLength += payload_length;
                if (more == 1) return;
                c->fragBuffer[c->fragLength] = 0;
                t = _copy_bytes(topic, topic_length);
                uint32_t len = c->fragLength;
                int id =
                    t ? mqtt_at_MsgQ_FindSlotAndSetItem(instance, t, topic_length, c->fragBuffer, len) : -1;
                if (id >= 1) {
                    c->fragBuffer = nullptr;  // the slot owns it now
                    c->fragLength = 0;
                    return mqtt_at_URC_msg(client, t, topic_length, len, id);
                }
                p = c->fragBuffer;
                c->fragBuffer = nullptr;
                c->fragLength = 0;
                failed = true;
            }
        }
    }
    if (!failed) return;
    if (t) ovra_os_free(t);
    if (p) ovra_os_free(p);
    if (c) {
        if (c->fragBuffer) ovra_os_free(c->fragBuffer);
        c->fragBuffer = nullptr;
        c->fragLength = 0;
    }
    if (instance) _ring_zero();
}

void mqtt_at_eventCb(void *, uint32_t event, uint16_t, void *, void *context) {
    // Only a lost connection is a disconnect; a message here is one that no
    // generic callback took, and it must not free a live connection's TLS data.
    if (event == OVRA_MQTT_EV_DISCONNECTED) mqtt_at_disconnectUrc(static_cast<AtMqttContext *>(context));
}

// ---- #MQPUBSEXT ----

namespace {

struct _pubsext {
    OVRA_ATP_HANDLE handle;
    uint16_t at_instance;
    uint8_t ended_by_host;
    uint8_t done;
    int16_t error;
    AtMqttPubsextRequest *request;
    ovra_os_ev events;
    ovra_os_tmr timer;
    ovra_os_task task;
    uint32_t received;
    std::atomic<bool> finished;
};

_pubsext *_sync[OVRA_ATP_INSTANCES];

void atmqtt_timerCallBack(ovra_os_tmr timer, void *events) {
    ovra_os_tmr_stop(timer);
    ovra_os_ev_set(static_cast<ovra_os_ev>(events), _ev_timeout, OVRA_OS_EV_OR);
}

void _free_request(AtMqttPubsextRequest *r) {
    if (!r) return;
    if (r->topic) ovra_os_free(r->topic);
    if (r->data) ovra_os_free(r->data);
    ovra_os_free(r);
}

// Frees the record of an AT instance; the task is deleted here only once it
// has finished (a task cannot delete itself).
int atmqtt_utils_deinit_sync(uint16_t at_instance) {
    if (at_instance >= OVRA_ATP_INSTANCES || !_sync[at_instance]) return -1;
    _pubsext *s = _sync[at_instance];
    int ok = 1;
    _free_request(s->request);
    if (s->timer) {
        ovra_os_tmr_stop(s->timer);
        if (ovra_os_tmr_deinit(s->timer) != 0) ok = 0;
    }
    if (s->events && ovra_os_ev_deinit(s->events) != 0) ok = 0;
    if (s->task && ovra_os_utils_task_delete(s->task) != 0) ok = 0;
    s->~_pubsext();
    ovra_os_free(s);
    _sync[at_instance] = nullptr;
    return ok;
}

void atmqtt_pubsext_taskEntryFn(void *arg) {
    auto at_instance = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg));
    _pubsext *s = _sync[at_instance];
    if (!s) return;
    AtMqttPubsextRequest *r = s->request;
    if (!s->events || !s->timer || !r || !r->data || ovra_os_tmr_start(s->timer) != 0) {
        s->done = 1;
        s->error = _cme_pubsext;
    }
    while (!s->done) {
        if (s->received >= r->length) {  // all there (a length of 0 at once)
            AtMqttContext *c = nullptr;
            if (!mqtt_at_getClientHandle(r->instance, &c) || !c ||
                ovra_mqtt_publish(c->client, r->qos, r->retain, _publish_id, r->topic, r->data, r->length) !=
                    0) {
                s->done = 1;
                s->error = _cme_pubsext;
            }
            break;
        }
        uint32_t bits = 0;
        if (ovra_os_ev_get(s->events, _ev_data | _ev_host_end | _ev_error | _ev_timeout, OVRA_OS_EV_OR_CLEAR,
                           &bits, OVRA_OS_WAIT_FOREVER) != 0)
            continue;
        if (bits & _ev_host_end) {
            s->ended_by_host = 1;
            s->done = 1;
            break;
        }
        if (bits & _ev_error) {
            s->done = 1;
            s->error = _cme_pubsext;
            break;
        }
        // Bytes that came with the expiry still count.
        for (;;) {
            uint32_t want = r->length - s->received;
            if (!want) break;
            int n = ovra_atp_rx(s->handle, s->at_instance, r->data + s->received, static_cast<int>(want));
            if (n <= 0) break;
            s->received += static_cast<uint32_t>(n);
        }
        if (s->received >= r->length) continue;
        if (bits & _ev_timeout) {
            s->done = 1;
            s->error = _cme_pubsext_timeout;
            break;
        }
        if (ovra_os_tmr_start(s->timer) != 0) {  // the limit is on the gap between pieces
            s->done = 1;
            s->error = _cme_pubsext;
        }
    }
    ovra_os_tmr_stop(s->timer);
    ovra_atp_change_input_mode(s->handle, s->at_instance, OVRA_ATP_MODE_COMMAND);
    if (!s->done || s->ended_by_host)
        ovra_atp_release(s->handle, s->at_instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
    else
        ovra_atp_release(s->handle, s->at_instance, OVRA_ATP_CME_ERROR, static_cast<uint16_t>(s->error),
                         nullptr);
    s->finished = true;
}

}  // namespace

int atmqtt_pubsext_start(OVRA_ATP_HANDLE handle, uint16_t at_instance, AtMqttPubsextRequest *request) {
    if (!handle || at_instance >= OVRA_ATP_INSTANCES) return 0;
    if (_sync[at_instance]) {
        // The last transfer gave its result just before its task ended: let it end.
        _pubsext *old = _sync[at_instance];
        for (int i = 0; i < 200; i++) {
            uint32_t state = 0;
            if (old->finished && old->task && ovra_os_taskGetItem(old->task, 10, &state, sizeof state) == 0 &&
                (state == 1 || state == 2))
                break;
            ovra_os_taskSleep(1);
        }
        if (!old->finished) return 0;
        atmqtt_utils_deinit_sync(at_instance);
    }
    void *mem = ovra_os_calloc(sizeof(_pubsext));
    if (!mem) return 0;
    auto *s = new (mem) _pubsext{};
    s->handle = handle;
    s->at_instance = at_instance;
    s->request = request;
    _sync[at_instance] = s;
    s->events = ovra_os_utils_ev_create("ATMQTT_Event");
    if (s->events)
        os_tmr_create(&s->timer, {{OVRA_OS_ATTR_NAME, "ATMQTT_Timer"},
                                  {OVRA_OS_TMR_ATTR_CALLBACK, atmqtt_timerCallBack},
                                  {OVRA_OS_TMR_ATTR_ARGUMENT, s->events},
                                  {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(_pubsext_gap_ms)},
                                  {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
    if (s->events && s->timer) {
        // Data mode first: the task may take bytes at once.
        if (ovra_atp_change_input_mode(handle, at_instance, OVRA_ATP_MODE_ONLINE) != 1) {
            s->request = nullptr;
            atmqtt_utils_deinit_sync(at_instance);
            return 0;
        }
        ovra_atp_tx(handle, at_instance, "\r\n>>>", 5);
        if (os_task_create(&s->task,
                           {{OVRA_OS_ATTR_NAME, "ATMQTT_Task"},
                            {OVRA_OS_TASK_ATTR_STACK_SIZE, 4096},
                            {OVRA_OS_TASK_ATTR_PRIORITY, 232},
                            {OVRA_OS_TASK_ATTR_PREEMPTION, 232},
                            {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                           atmqtt_pubsext_taskEntryFn,
                           reinterpret_cast<void *>(static_cast<uintptr_t>(at_instance))) == OVRA_OS_SUCCESS)
            return 1;
        ovra_atp_change_input_mode(handle, at_instance, OVRA_ATP_MODE_COMMAND);
    }
    s->request = nullptr;  // the caller frees it
    atmqtt_utils_deinit_sync(at_instance);
    return 0;
}

void atMQPUBSEXTDelegation(OVRA_ATP_HANDLE handle, uint16_t at_instance, uint8_t kind, uint16_t,
                           void *value) {
    if (!handle || at_instance >= OVRA_ATP_INSTANCES || !_sync[at_instance] || _sync[at_instance]->finished) {
        if (value && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
        return;
    }
    _pubsext *s = _sync[at_instance];
    if (kind == OVRA_ATP_DATA_RX) {
        if (value) ovra_os_free(value);
        ovra_os_ev_set(s->events, _ev_data, OVRA_OS_EV_OR);
    } else if (kind == OVRA_ATP_DATA_ESCAPE || kind == OVRA_ATP_DATA_CLOSED) {
        ovra_os_ev_set(s->events, _ev_host_end, OVRA_OS_EV_OR);
    }
}
