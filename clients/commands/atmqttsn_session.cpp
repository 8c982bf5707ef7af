// State behind the #MQSN commands: the two instances, the message store and
// the client callback with its indications.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "clients/commands/atmq_store.h"
#include "clients/commands/atmqttsn.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

constexpr size_t _urc_size = 256;
constexpr size_t _ring_extra = 100;

AtMqttsnContext *_slots[MQTTSN_AT_MAX_INSTANCES];
// Guards the slot table against an instance going while a receive task looks
// its client up; a context itself goes only after its client's tasks ended.
std::mutex _slots_lock;

AtmqStore<AtMqttsnStoredMessage, MQTTSN_AT_MSGQ_SLOTS> _msgs;

// The instance (1..2) whose context holds the client, 0 when none.
int _owner_of(const void *client, AtMqttsnContext **out) {
    std::lock_guard g(_slots_lock);
    for (int i = 0; i < MQTTSN_AT_MAX_INSTANCES; i++)
        if (client && _slots[i] && _slots[i]->client == client) {
            if (out) *out = _slots[i];
            return i + 1;
        }
    return 0;
}

int _instance_of(const AtMqttsnContext *context) {
    std::lock_guard g(_slots_lock);
    for (int i = 0; i < MQTTSN_AT_MAX_INSTANCES; i++)
        if (context && _slots[i] == context) return i + 1;
    return -1;
}

OVRA_ATP_HANDLE _atp(void) {
    OVRA_ATP_HANDLE h = nullptr;
    ovra_atp_get_atp_handle(&h);
    return h;
}

// A lost message is told as a full store is.
void _ring_lost(void) {
    ovra_atp_unsolicited_broadcast(_atp(), "#MQRING: 0", 0);
}

void *_copy(const void *p, size_t n) {
    auto *c = static_cast<uint8_t *>(ovra_os_malloc(n + 1));
    if (!c) return nullptr;
    if (n) memcpy(c, p, n);
    c[n] = 0;
    return c;
}

enum class _fill : uint8_t { stored, full, failed };

// The lowest free slot, filled with copies; under one hold of the store.
_fill _store(int instance, uint8_t topic_type, const char *topic, uint16_t topic_length,
             const uint8_t *payload, uint32_t payload_length, int *id) {
    if (!topic_length || !payload_length) return _fill::failed;
    decltype(_msgs)::Hold h(_msgs);
    if (!h.ok) return _fill::failed;
    for (int i = 0; i < MQTTSN_AT_MSGQ_SLOTS; i++) {
        AtMqttsnStoredMessage &m = _msgs.slots()[i];
        if (m.state != 1) continue;
        auto *t = static_cast<char *>(_copy(topic, topic_length));
        auto *p = static_cast<uint8_t *>(_copy(payload, payload_length));
        if (!t || !p) {
            if (t) ovra_os_free(t);
            if (p) ovra_os_free(p);
            return _fill::failed;
        }
        m = AtMqttsnStoredMessage{
            0, static_cast<int8_t>(instance), static_cast<uint8_t>(i + 1), topic_type, t, p, payload_length};
        *id = i + 1;
        return _fill::stored;
    }
    return _fill::full;
}

void _reset_frag(AtMqttsnContext *c) {
    if (c->fragBuffer) ovra_os_free(c->fragBuffer);
    c->fragBuffer = nullptr;
    c->fragLength = 0;
}

}  // namespace

// ---- instances ----

int mqttsn_at_getClientHandle(int instance, AtMqttsnContext **out) {
    if (instance < 1 || instance > MQTTSN_AT_MAX_INSTANCES || !out) return 0;
    std::lock_guard g(_slots_lock);
    *out = _slots[instance - 1];
    return 1;
}

int mqttsn_at_clientIsAvailable(int instance) {
    if (instance < 1 || instance > MQTTSN_AT_MAX_INSTANCES) return 0;
    std::lock_guard g(_slots_lock);
    return !_slots[instance - 1];
}

int mqttsn_at_clientInit(int instance) {
    if (instance < 1 || instance > MQTTSN_AT_MAX_INSTANCES) return 0;
    auto *c = static_cast<AtMqttsnContext *>(ovra_os_calloc(sizeof(AtMqttsnContext)));
    if (!c) return 0;
    if (ovra_mqttsn_init(&c->client, ovra_mqttsn_ind_cb, c) != 0) {
        if (c->client) ovra_mqttsn_deinit(c->client);
        ovra_os_free(c);
        return 0;
    }
    std::lock_guard g(_slots_lock);
    _slots[instance - 1] = c;
    return 1;
}

int mqttsn_at_clientDeinit(int instance) {
    if (instance < 1 || instance > MQTTSN_AT_MAX_INSTANCES) return -1;
    AtMqttsnContext *c = nullptr;
    mqttsn_at_getClientHandle(instance, &c);
    if (!c || ovra_mqttsn_deinit(c->client) != 0) return -1;
    _msgs.clear_instance(instance);
    {
        std::lock_guard g(_slots_lock);
        _slots[instance - 1] = nullptr;
    }
    if (c->host) ovra_os_free(c->host);
    _reset_frag(c);
    ovra_os_free(c);
    return 1;
}

int mqttsn_at_countEnabled(void) {
    std::lock_guard g(_slots_lock);
    int n = 0;
    for (auto *s : _slots) n += s != nullptr;
    return n;
}

// ---- message store ----

int atmqttsn_init_msgq(void) {
    return _msgs.init("mqttsn_QSem");
}

AtMqttsnStoredMessage *mqttsn_at_MsgQGetItem(int id) {
    return _msgs.get(id);
}

int mqttsn_at_MsgQFreeMsg(AtMqttsnStoredMessage *slot) {
    return _msgs.free(slot);
}

int mqttsn_at_MsgQCount(int instance) {
    return _msgs.count(instance);
}

// ---- the client callback ----

void ovra_mqttsn_ind_cb(void *client, uint32_t event, uint16_t, void *data, void *context) {
    auto *c = static_cast<AtMqttsnContext *>(context);
    if (event == OVRA_MQTTSN_EV_DISCONNECTED)
        mqttsn_at_disconnectUrc(client, c);
    else if (event == OVRA_MQTTSN_EV_MESSAGE)
        mqttsn_at_msgInd(client, static_cast<const OVRA_MQTTSN_MSG_EVENT *>(data), c);
    else
        _log(TL_LOG, "#MQSN: event %lu ignored", static_cast<unsigned long>(event));
}

void mqttsn_at_disconnectUrc(void *, AtMqttsnContext *context) {
    auto *buf = static_cast<char *>(ovra_os_malloc(_urc_size));
    if (!buf) {
        _log(TL_ERROR, "#MQSN: no buffer for the disconnect indication");
        return;
    }
    int instance = _instance_of(context);
    if (instance > 0) {
        // The client is back in status 0: its socket is gone with the connection.
        context->socketOpen = 0;
        context->sleepDuration = 0;
    }
    snprintf(buf, _urc_size, "#MQSNCONN: %d,DISCONNECT", instance);
    ovra_atp_unsolicited_broadcast(_atp(), buf, 0);
    ovra_os_free(buf);
}

void mqttsn_at_msgInd(void *client, const OVRA_MQTTSN_MSG_EVENT *e, AtMqttsnContext *c) {
    if (!client || !e || !c || !e->topic) return;
    ovra_os_taskSleep(ovra_os_ms2ticks(10));
    if (!e->payload) return;
    if (c->fragLength == 0 && e->more != 1)
        return mqttsn_at_ringMsg(client, e->topic_type, e->topic, e->topic_len, e->payload, e->payload_len);
    auto *grown = static_cast<uint8_t *>(ovra_os_malloc(size_t{c->fragLength} + e->payload_len + 1));
    if (!grown) {
        _reset_frag(c);
        _log(TL_ERROR, "#MQSN: no memory for a message in pieces");
        if (_owner_of(client, nullptr)) _ring_lost();
        return;
    }
    if (c->fragLength) memcpy(grown, c->fragBuffer, c->fragLength);
    if (e->payload_len) memcpy(grown + c->fragLength, e->payload, e->payload_len);
    if (c->fragBuffer) ovra_os_free(c->fragBuffer);
    c->fragBuffer = grown;
    c->fragLength += e->payload_len;
    c->fragBuffer[c->fragLength] = 0;
    if (e->more == 1) return;
    mqttsn_at_ringMsg(client, e->topic_type, e->topic, e->topic_len, c->fragBuffer, c->fragLength);
    _reset_frag(c);
}

void mqttsn_at_ringMsg(void *client, uint8_t topic_type, const char *topic, uint16_t topic_length,
                       const uint8_t *payload, uint32_t payload_length) {
    int instance = _owner_of(client, nullptr);
    if (!instance) return;
    size_t n = size_t{topic_length} + _ring_extra;
    auto *buf = static_cast<char *>(ovra_os_malloc(n));
    int id = 0;
    _fill f =
        buf ? _store(instance, topic_type, topic, topic_length, payload, payload_length, &id) : _fill::failed;
    if (f != _fill::stored) {
        if (buf) ovra_os_free(buf);
        // A full store, a failed allocation or an empty message: the message
        // is lost, and the host is told.
        _log(TL_ERROR, "#MQSN: message lost (%s)", f == _fill::full ? "store full" : "not stored");
        return _ring_lost();
    }
    snprintf(buf, n, "#MQSNRING: %d,%u,%d,%.*s,%u", instance, static_cast<unsigned>(id), topic_type,
             static_cast<int>(topic_length), topic, static_cast<unsigned>(payload_length));
    ovra_atp_unsolicited_broadcast(_atp(), buf, 0);
    ovra_os_free(buf);
}
