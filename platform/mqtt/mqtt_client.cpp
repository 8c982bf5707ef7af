// MQTT client kit: request/response matching over caller-given network and
// lock functions; see mqtt_client.h.
#include "platform/mqtt/mqtt_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// A request and the answer it waits for.
struct _pending : MqttWaiter {
    MqttConnAck connack;
    MqttAck ack;
    MqttSubAck suback;
};

_pending _expect(uint8_t type, uint16_t packet_id) {
    _pending p{};
    p.type = type;
    p.id = packet_id;
    p.match_id = true;
    return p;
}

int _rc(MqttRc rc) {
    return mqtt_rc(rc);
}

// ---- transport ----
int _raw_read(MqttClient *c, uint8_t *buf, int32_t n, int32_t timeout) {
    if (c->tls_on) return c->tls->read(c, buf, n, timeout);
    return c->net->read(c->net->context, buf, n, timeout);
}

// Exactly n bytes. A time-out before the first byte is a time-out; a stop
// inside a packet leaves the stream unusable, so it is a network error.
int _read_exact(MqttClient *c, uint8_t *buf, int32_t n, int32_t first_timeout) {
    int32_t got = 0;
    while (got < n) {
        int r = _raw_read(c, buf + got, n - got, got ? c->core.cmd_timeout_ms : first_timeout);
        if (r == _rc(MqttRc::timeout) && got == 0) return r;
        if (r <= 0) return r == 0 || r == _rc(MqttRc::timeout) ? _rc(MqttRc::network) : r;
        got += r;
    }
    return got;
}

// Reads and drops n bytes (the rest of a packet not wanted or not fitting).
int _drain(MqttClient *c, uint32_t n) {
    while (n) {
        int32_t k = static_cast<int32_t>(std::min<uint32_t>(n, static_cast<uint32_t>(c->rx_size)));
        int r = _read_exact(c, c->rx_buf, k, c->core.cmd_timeout_ms);
        if (r < 0) return r == _rc(MqttRc::timeout) ? _rc(MqttRc::network) : r;
        n -= static_cast<uint32_t>(r);
    }
    return 0;
}

int _write_all(MqttClient *c, const uint8_t *buf, int32_t n) {
    int32_t sent = 0;
    while (sent < n) {
        int r = c->tls_on ? c->tls->write(c, buf + sent, n - sent, c->core.cmd_timeout_ms)
                          : c->net->write(c->net->context, buf + sent, n - sent, c->core.cmd_timeout_ms);
        if (r <= 0) return r < 0 ? r : _rc(MqttRc::network);
        sent += r;
    }
    return sent;
}

// One packet: the header that `encode` writes into tx_buf, then the payload.
// Small packets go out in one write, large payloads straight from the caller.
template <class Encode>
int _write_packet(MqttClient *c, Encode encode, const uint8_t *payload, uint32_t payload_length) {
    int rc = mqtt_core_send(&c->core, [&](bool *written) {
        int hl = encode(c->tx_buf, static_cast<size_t>(c->tx_size));
        if (hl < 0) {
            *written = false;  // nothing went out: the hook does not run
            return hl;
        }
        if (payload_length &&
            static_cast<uint64_t>(hl) + payload_length <= static_cast<uint64_t>(c->tx_size)) {
            memcpy(c->tx_buf + hl, payload, payload_length);
            return _write_all(c, c->tx_buf, hl + static_cast<int32_t>(payload_length));
        }
        int r = _write_all(c, c->tx_buf, hl);
        for (uint32_t pos = 0; r >= 0 && pos < payload_length;) {
            int32_t k = static_cast<int32_t>(std::min<uint32_t>(payload_length - pos, c->tx_size));
            int w = _write_all(c, payload + pos, k);
            if (w < 0)
                r = w;
            else
                pos += static_cast<uint32_t>(w), r += w;
        }
        return r;
    });
    return rc < 0 ? rc : 0;
}

int _write_ack(MqttClient *c, uint8_t type, uint16_t id) {
    return _write_packet(
        c, [&](uint8_t *b, size_t n) { return mqtt_encode_ack(b, n, type, id); }, nullptr, 0);
}

// Hands an answer to the request waiting for it; false when none waits.
template <class Fill>
bool _complete(MqttClient *c, uint8_t type, uint16_t id, Fill fill) {
    return mqtt_core_complete(&c->core, type, id, [&](MqttWaiter *w) { fill(static_cast<_pending *>(w)); });
}

// ---- reading ----
int _handle_publish(MqttClient *c, const MqttFixedHeader &h) {
    uint32_t avail = std::min<uint32_t>(h.remaining, static_cast<uint32_t>(c->rx_size));
    int r = avail ? _read_exact(c, c->rx_buf, static_cast<int32_t>(avail), c->core.cmd_timeout_ms) : 0;
    if (r < 0) return r;
    MqttPublishRx p{};
    MqttRc rc = mqtt_decode_publish(h.flags, c->rx_buf, avail, h.remaining, c->protocol_level, &p);
    if (rc != MqttRc::ok) {
        // The header does not fit the buffer, or the packet is inconsistent:
        // drop it whole so that the stream stays in step.
        int d = _drain(c, h.remaining - avail);
        if (d < 0) return d;
        return _rc(rc == MqttRc::cont ? MqttRc::out_of_buffer : rc);
    }
    MqttMessage m{};
    m.qos = p.qos;
    m.retain = p.retain;
    m.dup = p.dup;
    m.packet_id = p.packet_id;
    m.topic = p.topic;
    m.topic_length = p.topic_length;
    m.total_length = p.payload_length;
    m.buffer = c->rx_buf + p.header_length;
    m.buffer_length = avail - p.header_length;
    uint32_t left = p.payload_length - m.buffer_length;
    int cb = c->msg_cb ? c->msg_cb(c, &m, 1, left == 0) : 0;
    while (left) {
        uint32_t k = std::min<uint32_t>(left, static_cast<uint32_t>(c->rx_size));
        r = _read_exact(c, c->rx_buf, static_cast<int32_t>(k), c->core.cmd_timeout_ms);
        if (r < 0) return r;
        m.buffer_pos += m.buffer_length;
        m.topic = nullptr;
        m.buffer = c->rx_buf;
        m.buffer_length = k;
        left -= k;
        if (cb == 0 && c->msg_cb) cb = c->msg_cb(c, &m, 0, left == 0);
    }
    if (p.qos == 1)
        r = _write_ack(c, MQTT_PUBACK, p.packet_id);
    else if (p.qos == 2)
        r = _write_ack(c, MQTT_PUBREC, p.packet_id);
    else
        r = 0;
    if (r < 0) return r;
    return cb ? _rc(MqttRc::callback) : 0;
}

// Packets a client receives as the answer to a request of its own.
bool _is_answer(uint8_t type) {
    switch (type) {
        case MQTT_CONNACK:
        case MQTT_PUBACK:
        case MQTT_PUBREC:
        case MQTT_PUBCOMP:
        case MQTT_SUBACK:
        case MQTT_UNSUBACK:
        case MQTT_PINGRESP:
            return true;
        default:
            return false;
    }
}

// Whether the receive task waits outside the receive lock (see
// MqttClient_WaitMessage).
bool _rx_waits_unlocked(const MqttClient *c) {
    return !c->tls_on && c->net->wait && c->net->peek;
}

// For a waiter reading for itself: 0 when it may read the next packet,
// timeout when none came, or mqtt_left_to_receiver when it is no answer and
// a receive task waits to handle it.
int _own_turn(MqttClient *c, int32_t timeout) {
    if (!_rx_waits_unlocked(c) || std::atomic_ref<int32_t>(c->rx_task).load() == 0) return 0;
    uint8_t first = 0;
    int r = c->net->peek(c->net->context, &first, 1, timeout);
    if (r == _rc(MqttRc::timeout)) return r;
    if (r != 1 || _is_answer(static_cast<uint8_t>(first >> 4))) return 0;  // not 1: the read tells why
    c->core.sem->unlock(&c->rx_kick);
    return mqtt_left_to_receiver;
}

// One packet; `own` is the request of the reading waiter (NULL for the
// receive task). Needs lock_recv.
int _read_packet(MqttClient *c, int32_t first_timeout, const MqttWaiter *own) {
    if (own) {
        int t = _own_turn(c, first_timeout);
        if (t != 0) return t;
    }
    uint8_t hb[MQTT_FIXED_HEADER_MAX];
    int r = _read_exact(c, hb, 2, first_timeout);
    if (r < 0) return r;
    size_t n = 2;
    while ((hb[n - 1] & 0x80) && n < MQTT_FIXED_HEADER_MAX) {
        r = _read_exact(c, hb + n, 1, c->core.cmd_timeout_ms);
        if (r < 0) return r;
        n++;
    }
    MqttFixedHeader h{};
    MqttRc rc = mqtt_decode_fixed_header(hb, n, &h);
    if (rc == MqttRc::cont) rc = MqttRc::malformed;
    if (rc != MqttRc::ok) return _rc(rc);
    if (h.type == MQTT_PUBLISH) return _handle_publish(c, h);

    // Every other packet a client receives is small; what does not fit is dropped.
    uint32_t avail = std::min<uint32_t>(h.remaining, static_cast<uint32_t>(c->rx_size));
    if (avail) {
        r = _read_exact(c, c->rx_buf, static_cast<int32_t>(avail), c->core.cmd_timeout_ms);
        if (r < 0) return r;
    }
    if (avail < h.remaining) {
        r = _drain(c, h.remaining - avail);
        if (r < 0) return r;
    }
    const uint8_t *body = c->rx_buf;
    const uint8_t level = c->protocol_level;
    uint16_t id = 0;
    bool handed = false;
    switch (h.type) {
        case MQTT_CONNACK: {
            MqttConnAck a{};
            if ((rc = mqtt_decode_connack(body, avail, level, &a)) != MqttRc::ok) return _rc(rc);
            handed = _complete(c, h.type, 0, [&](_pending *p) { p->connack = a; });
            break;
        }
        case MQTT_PUBACK:
        case MQTT_PUBREC:
        case MQTT_PUBCOMP:
        case MQTT_UNSUBACK: {
            MqttAck a{};
            if ((rc = mqtt_decode_ack(body, avail, h.type, level, &a)) != MqttRc::ok) return _rc(rc);
            id = a.packet_id;
            handed = _complete(c, h.type, id, [&](_pending *p) { p->ack = a; });
            break;
        }
        case MQTT_PUBREL: {
            MqttAck a{};
            if ((rc = mqtt_decode_ack(body, avail, h.type, level, &a)) != MqttRc::ok) return _rc(rc);
            return _write_ack(c, MQTT_PUBCOMP, a.packet_id);
        }
        case MQTT_SUBACK: {
            MqttSubAck a{};
            if ((rc = mqtt_decode_suback(body, avail, level, &a)) != MqttRc::ok) return _rc(rc);
            id = a.packet_id;
            handed = _complete(c, h.type, id, [&](_pending *p) { p->suback = a; });
            break;
        }
        case MQTT_PINGRESP:
            if (h.remaining) return _rc(MqttRc::malformed);
            handed = _complete(c, h.type, 0, [](_pending *) {});
            break;
        case MQTT_DISCONNECT:
            return _rc(MqttRc::server_disconnect);
        default:
            return _rc(MqttRc::packet_type);
    }
    if (handed || !own) return 0;  // an answer nobody waits for is late: dropped
    if (own->type == MQTT_CONNACK) return _rc(MqttRc::packet_type);  // nothing else may come first
    if (own->type == h.type && own->id != id) return _rc(MqttRc::packet_id);
    return 0;
}

// Registers the request, writes its packet and waits for the answer.
template <class Encode>
int _exchange(MqttClient *c, _pending *p, Encode encode, const uint8_t *payload, uint32_t length) {
    std::atomic_ref<int32_t> running(c->exchanges);
    running++;
    int rc = mqtt_core_exchange(
        &c->core, p, [&] { return _write_packet(c, encode, payload, length); },
        [&](const MqttWaiter *own, int32_t slice) { return _read_packet(c, slice, own); });
    std::atomic_ref<uint64_t>(c->exchange_end_ms).store(c->core.sem->now_ms());
    running--;
    return rc;
}

bool _usable(const MqttClient *c) {
    return c && c->ready && c->net;
}

}  // namespace

int MqttClient_Init(MqttClient *client, MqttNet *net, MqttMsgCb msg_cb, uint8_t *tx_buf, int32_t tx_size,
                    uint8_t *rx_buf, int32_t rx_size, int32_t cmd_timeout_ms, const MqttSemOps *sem) {
    if (!client || !net || !tx_buf || !rx_buf || tx_size < 16 || rx_size < 16 || !sem)
        return _rc(MqttRc::bad_arg);
    int rc = mqtt_client_setup(client, net, tx_buf, tx_size, rx_buf, rx_size, cmd_timeout_ms, sem);
    if (rc == 0 && sem->init(&client->rx_kick) != 0) {
        mqtt_client_end(client);
        rc = _rc(MqttRc::system);
    }
    client->msg_cb = msg_cb;
    client->protocol_level = 4;
    return rc;
}

void MqttClient_DeInit(MqttClient *client) {
    if (client && client->ready && client->rx_kick) client->core.sem->free(&client->rx_kick);
    mqtt_client_end(client);
}

int MqttClient_SetDisconnectCallback(MqttClient *client, MqttDisconnectCb cb, void *ctx) {
    if (!client) return _rc(MqttRc::bad_arg);
    client->disconnect_cb = cb;
    client->disconnect_ctx = ctx;
    return 0;
}

int MqttClient_SetWriteHook(MqttClient *client, MqttWriteHook hook, void *argument) {
    return mqtt_client_set_write_hook(client, hook, argument);
}

int MqttClient_NetConnect(MqttClient *client, const char *host, uint16_t port, int32_t timeout_ms,
                          int use_tls) {
    if (!_usable(client) || !host || !client->net->connect) return _rc(MqttRc::bad_arg);
    int rc = client->net->connect(client->net->context, host, port, timeout_ms);
    if (rc != 0) return rc;
    if (!use_tls) return 0;
    if (!client->ssl_config || !client->ssl_context || !client->tls || !client->tls->connect)
        rc = _rc(MqttRc::tls_connect);
    else
        rc = client->tls->connect(client, client->net->context);
    if (rc != 0) {
        client->net->disconnect(client->net->context);
        return rc;
    }
    client->tls_on = 1;
    return 0;
}

int MqttClient_NetDisconnect(MqttClient *client) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    int rc = 0;
    if (client->tls_on) {
        client->tls_on = 0;
        if (client->tls->shutdown) rc = client->tls->shutdown(client);
    }
    int d = client->net->disconnect ? client->net->disconnect(client->net->context) : 0;
    return rc ? rc : d;
}

int MqttClient_Connect(MqttClient *client, const MqttConnect *connect, MqttConnAck *ack) {
    if (!_usable(client) || !connect) return _rc(MqttRc::bad_arg);
    client->protocol_level = connect->protocol_level;
    _pending p = _expect(MQTT_CONNACK, 0);
    int rc = _exchange(
        client, &p, [&](uint8_t *b, size_t n) { return mqtt_encode_connect(b, n, *connect); }, nullptr, 0);
    if (rc == 0 && ack) *ack = p.connack;
    return rc;
}

int MqttClient_Publish(MqttClient *client, const MqttPublishHeader *header, const uint8_t *payload) {
    if (!_usable(client) || !header || (header->payload_length && !payload)) return _rc(MqttRc::bad_arg);
    if (header->qos > 2 || (header->qos && header->packet_id == 0)) return _rc(MqttRc::bad_arg);
    MqttPublishHeader h = *header;
    h.protocol_level = client->protocol_level;
    auto encode = [&](uint8_t *b, size_t n) { return mqtt_encode_publish_header(b, n, h); };
    if (h.qos == 0) return _write_packet(client, encode, payload, h.payload_length);
    _pending p = _expect(h.qos == 1 ? MQTT_PUBACK : MQTT_PUBREC, h.packet_id);
    int rc = _exchange(client, &p, encode, payload, h.payload_length);
    if (rc != 0 || h.qos == 1) return rc;
    _pending comp = _expect(MQTT_PUBCOMP, h.packet_id);
    return _exchange(
        client, &comp, [&](uint8_t *b, size_t n) { return mqtt_encode_ack(b, n, MQTT_PUBREL, h.packet_id); },
        nullptr, 0);
}

int MqttClient_Subscribe(MqttClient *client, uint16_t packet_id, const MqttTopic *topics, int count,
                         uint8_t *first_code) {
    if (!_usable(client) || !topics || count < 1 || packet_id == 0) return _rc(MqttRc::bad_arg);
    _pending p = _expect(MQTT_SUBACK, packet_id);
    const uint8_t level = client->protocol_level;
    int rc = _exchange(
        client, &p,
        [&](uint8_t *b, size_t n) { return mqtt_encode_subscribe(b, n, level, packet_id, topics, count); },
        nullptr, 0);
    if (rc == 0 && first_code) *first_code = p.suback.first_code;
    return rc;
}

int MqttClient_Unsubscribe(MqttClient *client, uint16_t packet_id, const MqttTopic *topics, int count) {
    if (!_usable(client) || !topics || count < 1 || packet_id == 0) return _rc(MqttRc::bad_arg);
    _pending p = _expect(MQTT_UNSUBACK, packet_id);
    const uint8_t level = client->protocol_level;
    return _exchange(
        client, &p,
        [&](uint8_t *b, size_t n) { return mqtt_encode_unsubscribe(b, n, level, packet_id, topics, count); },
        nullptr, 0);
}

int MqttClient_Ping(MqttClient *client) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    _pending p = _expect(MQTT_PINGRESP, 0);
    return _exchange(
        client, &p, [](uint8_t *b, size_t n) { return mqtt_encode_empty(b, n, MQTT_PINGREQ); }, nullptr, 0);
}

int MqttClient_Disconnect(MqttClient *client) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    return _write_packet(
        client, [](uint8_t *b, size_t n) { return mqtt_encode_empty(b, n, MQTT_DISCONNECT); }, nullptr, 0);
}

namespace {

constexpr uint64_t _rx_quiet_ms = 10;  // after the last exchange, before the socket is watched again

bool _exchanging(MqttClient *c) {
    if (std::atomic_ref<int32_t>(c->exchanges).load() > 0) return true;
    const uint64_t end = std::atomic_ref<uint64_t>(c->exchange_end_ms).load();
    return end && c->core.sem->now_ms() - end < _rx_quiet_ms;
}

int _wait_message(MqttClient *c, int32_t timeout_ms) {
    MqttCore &k = c->core;
    if (_rx_waits_unlocked(c)) {
        void *net = c->net->context;
        int r = c->net->wait(net, 0);
        if (r == _rc(MqttRc::timeout)) {
            if (_exchanging(c)) {
                // Waiters read their answers and wake this task for anything else.
                k.sem->lock_timer(&c->rx_kick, std::min<int32_t>(timeout_ms, _rx_quiet_ms));
                r = c->net->wait(net, 0);
            } else {
                r = c->net->wait(net, timeout_ms);
            }
        }
        if (r != 1) return r;
    }
    if (k.sem->lock_timer(&k.lock_recv, timeout_ms) != 0) return _rc(MqttRc::timeout);
    // A waiter may have read what woke this wait while the lock was free.
    int rc = _rx_waits_unlocked(c) ? c->net->wait(c->net->context, 0) : 1;
    if (rc == 1) rc = _read_packet(c, timeout_ms, nullptr);
    k.sem->unlock(&k.lock_recv);
    return rc;
}

}  // namespace

void MqttClient_SetReceiver(MqttClient *client, int on) {
    if (client) std::atomic_ref<int32_t>(client->rx_task).store(on ? 1 : 0);
}

int MqttClient_WaitMessage(MqttClient *client, int32_t timeout_ms) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    return _wait_message(client, timeout_ms);
}

const char *MqttClient_ReturnCodeToString(int rc) {
    return mqtt_rc_text(rc);
}
