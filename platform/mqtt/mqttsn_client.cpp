// MQTT-SN client kit: datagram reading and request/response matching; see
// mqttsn_client.h.
#include "platform/mqtt/mqttsn_client.h"

#include <algorithm>
#include <cstring>

namespace {

// A request and the answer it waits for.
struct _pending : MqttWaiter {
    // Filled under lock_client by _complete and read by the caller once _exchange has returned 0;
    // its text, data and client_id are null by then.
    MqttSnPacket answer;
};

int _rc(MqttRc rc) {
    return mqtt_rc(rc);
}

// One packet in one write: in tx_buf when it fits, else in a block.
int _send(MqttSnClient *c, const MqttSnPacket &p) {
    size_t need = mqttsn_encoded_size(p);
    // Refused before mqtt_core_send is entered, so the write hook does not run for such a packet.
    if (need == 0 || need > 65535) return _rc(MqttRc::bad_arg);
    // Encoding happens inside the send lock because all senders share tx_buf.
    return mqtt_core_send(&c->core, [&](bool *written) {
        uint8_t *buf = c->tx_buf;
        bool block = need > static_cast<size_t>(c->tx_size);
        if (block) {
            // Without an allocator, tx_size is the hard limit: a larger packet ends with the
            // memory result and no write.
            buf = c->mem ? static_cast<uint8_t *>(c->mem->alloc(static_cast<uint32_t>(need))) : nullptr;
            if (!buf) {
                *written = false;
                return _rc(MqttRc::memory);
            }
        }
        int rc = mqttsn_encode(buf, need, p);
        if (rc < 0) {
            *written = false;  // nothing went out: the hook does not run
        } else {
            int w = c->net->write(c->net->context, buf, rc, c->core.cmd_timeout_ms);
            // Only a full write counts as success: 24 of 24 bytes gives 0, 20 of 24 gives network,
            // and a negative result passes through. The write hook therefore sees 0 on success,
            // not a byte count.
            rc = w == rc ? 0 : (w < 0 ? w : _rc(MqttRc::network));
        }
        if (block) c->mem->free(buf);
        return rc;
    });
}

// Hands the answer to the request waiting for it; texts and data are not
// kept (they point into the receive buffer).
bool _complete(MqttSnClient *c, const MqttSnPacket &a) {
    return mqtt_core_complete(&c->core, a.type, a.msg_id, [&](MqttWaiter *w) {
        // The cast holds because the waiters of this client's core are registered through
        // _exchange, which takes a _pending.
        auto *p = static_cast<_pending *>(w);
        p->answer = a;
        p->answer.text = nullptr;
        p->answer.data = nullptr;
        p->answer.client_id = nullptr;
    });
}

// Gives the payload to the callback in pieces of at most rx_size bytes, even when the datagram
// sits in a larger block. With rx_size 100 and 250 bytes of data the pieces are 100 at 0, 100 at
// 100 and 50 at 200. The pointers are good only during the call, and a nonzero return stops the
// remaining pieces.
int _deliver(MqttSnClient *c, const MqttSnPacket &p) {
    MqttSnMessage m{};
    m.qos = p.flags.qos;
    m.retain = p.flags.retain;
    m.dup = p.flags.dup;
    m.topic_type = p.flags.topic_type;
    m.topic_id = p.topic_id;
    m.msg_id = p.msg_id;
    m.total_length = p.data_length;
    const uint32_t piece = static_cast<uint32_t>(c->rx_size);
    int cb = 0;
    uint32_t pos = 0;
    // The body runs at least once, so an empty payload still gives one call, of length 0, marked
    // both first and last.
    do {
        uint32_t k = std::min(piece, p.data_length - pos);
        m.buffer_pos = pos;
        m.buffer = p.data + pos;
        m.buffer_length = k;
        pos += k;
        if (c->msg_cb) cb = c->msg_cb(c, &m, m.buffer_pos == 0, pos == p.data_length);
    } while (cb == 0 && pos < p.data_length);
    return cb;
}

// Acts on one decoded packet: messages go to the callback, gateway requests are answered at once,
// and answers go to their waiter. It runs in whichever task holds lock_recv, so the callback runs
// under that lock too.
int _handle(MqttSnClient *c, const MqttSnPacket &p) {
    MqttSnPacket a{};
    switch (p.type) {
        case MQTTSN_PUBLISH: {
            int cb = _deliver(c, p);
            int r = 0;
            if (p.flags.qos == 1) {
                a.type = MQTTSN_PUBACK;
                a.topic_id = p.topic_id;
                a.msg_id = p.msg_id;
                r = _send(c, a);
            } else if (p.flags.qos == 2) {
                a.type = MQTTSN_PUBREC;
                a.msg_id = p.msg_id;
                r = _send(c, a);
            }
            // The acknowledgement is sent whatever the callback returned, and a failed send is
            // reported ahead of the callback's refusal.
            if (r < 0) return r;
            return cb ? _rc(MqttRc::callback) : 0;
        }
        case MQTTSN_PUBREL:
            // No record of message ids is kept, so a repeated PUBREL simply gets another PUBCOMP.
            a.type = MQTTSN_PUBCOMP;
            a.msg_id = p.msg_id;
            return _send(c, a);
        case MQTTSN_REGISTER:
            a.type = MQTTSN_REGACK;
            a.topic_id = p.topic_id;
            a.msg_id = p.msg_id;
            a.return_code = 0;
            return _send(c, a);
        case MQTTSN_PINGREQ:  // a gateway checking on us
            a.type = MQTTSN_PINGRESP;
            return _send(c, a);
        case MQTTSN_WILLTOPICREQ:
            // The will packets are set only while MqttSnClient_Connect runs; at other times the
            // request is ignored.
            if (!c->will_topic) return 0;
            return _send(c, *c->will_topic);
        case MQTTSN_WILLMSGREQ:
            if (!c->will_msg) return 0;
            return _send(c, *c->will_msg);
        case MQTTSN_DISCONNECT:
            // The answer to our own DISCONNECT (sleep), or the gateway ending it.
            if (_complete(c, p)) return 0;
            // _exchange passes this result on, so a request whose own task read the packet ends
            // here instead of running into its time-out.
            return _rc(MqttRc::server_disconnect);
        case MQTTSN_CONNACK:
        case MQTTSN_REGACK:
        case MQTTSN_PUBACK:
        case MQTTSN_PUBREC:
        case MQTTSN_PUBCOMP:
        case MQTTSN_SUBACK:
        case MQTTSN_UNSUBACK:
        case MQTTSN_PINGRESP:
        case MQTTSN_WILLTOPICRESP:
        case MQTTSN_WILLMSGRESP:
            _complete(c, p);  // an answer nobody waits for is late: dropped
            return 0;
        default:
            return 0;  // a client's packet from a gateway: ignored
    }
}

// One datagram. The length field is peeked, then the datagram is read whole
// with room for one byte more, so that one longer than it says is seen.
int _read_datagram(MqttSnClient *c, int32_t timeout) {
    // Three bytes cover the longest MQTT-SN length field: a marker byte and a 16-bit length.
    uint8_t hb[3];
    int r = c->net->peek(c->net->context, hb, 3, timeout);
    if (r <= 0) return r == 0 ? _rc(MqttRc::timeout) : r;
    uint32_t total = 0;
    uint8_t hl = 0;
    uint32_t want = static_cast<uint32_t>(r);  // what to take when the length is bad
    bool bad = mqttsn_decode_length(hb, static_cast<size_t>(r), &total, &hl) != MqttRc::ok;
    uint8_t *buf = c->rx_buf;
    bool block = false;
    if (!bad) {
        // For a length field of 24, 25 bytes are asked for. A datagram of 30 then shows 25, which
        // the decoder can tell from 24; one of the right size shows 24. The extra byte also means
        // that a datagram of exactly rx_size bytes already needs a block.
        want = total + 1;
        if (want > static_cast<uint32_t>(c->rx_size)) {
            block = true;
            buf = c->mem ? static_cast<uint8_t *>(c->mem->alloc(want)) : nullptr;
            if (!buf) {
                // Take the datagram out of the queue all the same, cut to the buffer.
                c->alloc_fails++;
                // Left in the queue, the datagram would be peeked again by each later read and
                // hold up everything behind it.
                r = c->net->peek(c->net->context, c->rx_buf, c->rx_size, c->core.cmd_timeout_ms);
                if (r > 0) r = c->net->read(c->net->context, c->rx_buf, r, c->core.cmd_timeout_ms);
                return r < 0 ? r : _rc(MqttRc::memory);
            }
        }
        // The datagram's real size: the read below must ask for no more, or
        // the glue would go on into the next datagram.
        r = c->net->peek(c->net->context, buf, static_cast<int32_t>(want), c->core.cmd_timeout_ms);
        if (r <= 0) {
            if (block) c->mem->free(buf);
            return r == 0 ? _rc(MqttRc::timeout) : r;
        }
        // From here on want is the size actually seen, not the size hoped for.
        want = static_cast<uint32_t>(r);
    }
    r = c->net->read(c->net->context, buf, static_cast<int32_t>(want), c->core.cmd_timeout_ms);
    int rc = 0;
    if (r < 0) {
        rc = r;
    } else {
        MqttSnPacket p{};
        // The decoded packet points into buf, so _handle has to finish before the block is freed
        // below.
        MqttRc d = mqttsn_decode(buf, static_cast<size_t>(r), &p);
        if (d == MqttRc::ok)
            rc = _handle(c, p);
        else if (d == MqttRc::malformed)
            c->dropped++;  // gateway discovery (not_found) is ignored too
    }
    // Freed last, after the callback and any acknowledgement are done with the data.
    if (block) c->mem->free(buf);
    return rc;
}

// Registers the request, sends its packet and waits for the answer; a
// datagram lost for want of memory or refused by the callback is no reason
// to stop waiting.
int _exchange(MqttSnClient *c, _pending *p, const MqttSnPacket &out) {
    return mqtt_core_exchange(
        &c->core, p, [&] { return _send(c, out); },
        [&](const MqttWaiter *, int32_t slice) {
            int r = _read_datagram(c, slice);
            // A time-out is passed on as it is: mqtt_core_wait takes it as the end of one slice
            // and goes on until its own deadline.
            return r == _rc(MqttRc::memory) || r == _rc(MqttRc::callback) ? 0 : r;
        });
}

// ready is set only after the locks were made, so this check must come before any use of the core.
bool _usable(const MqttSnClient *c) {
    return c && c->ready && c->net;
}

// The topic of a SUBSCRIBE/UNSUBSCRIBE (a filter) or a PUBLISH (a name),
// checked as MQTT checks them: the gateway's broker closes on a bad one.
// Predefined ids and normal topic ids name no text.
bool _topic_ok(const MqttSnPacket &p, bool filter) {
    const char *text = reinterpret_cast<const char *>(p.text);
    size_t length = p.text_length;
    // A short topic is two characters packed into topic_id, high byte first: 0x6162 is "ab".
    char short_name[2] = {char(p.topic_id >> 8), char(p.topic_id & 0xFF)};
    if (p.flags.topic_type == MQTTSN_TOPIC_SHORT) {
        text = short_name;
        // A normal topic is checked only as a filter, since a PUBLISH names it by its registered
        // id and has no text to check.
        length = 2;
    } else if (p.flags.topic_type != MQTTSN_TOPIC_NORMAL || !filter) {
        return true;
    }
    return filter ? mqtt_topic_filter_valid(text, length) : mqtt_topic_name_valid(text, length);
}

// match_id is false for answers that carry no message id, such as CONNACK or PINGRESP; the first
// of that type then completes the request. The remaining fields are set when the request is
// registered.
_pending _expect(uint8_t type, uint16_t msg_id, bool match_id) {
    _pending p{};
    p.type = type;
    p.id = msg_id;
    p.match_id = match_id;
    return p;
}

}  // namespace

int MqttSnClient_Init(MqttSnClient *client, MqttNet *net, MqttSnMsgCb msg_cb, uint8_t *tx_buf,
                      int32_t tx_size, uint8_t *rx_buf, int32_t rx_size, int32_t cmd_timeout_ms,
                      const MqttSemOps *sem, const MqttSnAlloc *mem) {
    // The network's connect and disconnect may be absent, and so may msg_cb and mem; the calls
    // that use them check for that.
    if (!client || !net || !net->read || !net->write || !net->peek || !tx_buf || !rx_buf || tx_size < 16 ||
        rx_size < 16 || !sem)
        return _rc(MqttRc::bad_arg);
    // The setup clears the whole record except ctx, so the callback and allocator must be stored
    // after it. If it fails, ready stays 0 and _usable refuses the client.
    int rc = mqtt_client_setup(client, net, tx_buf, tx_size, rx_buf, rx_size, cmd_timeout_ms, sem);
    client->msg_cb = msg_cb;
    client->mem = mem;
    return rc;
}

void MqttSnClient_DeInit(MqttSnClient *client) {
    mqtt_client_end(client);
}

int MqttSnClient_SetWriteHook(MqttSnClient *client, MqttWriteHook hook, void *argument) {
    return mqtt_client_set_write_hook(client, hook, argument);
}

int MqttSnClient_NetConnect(MqttSnClient *client, const char *host, uint16_t port, int32_t timeout_ms) {
    // The network's connect function is optional, so a null one gives bad_arg here, while a
    // missing disconnect below counts as success.
    if (!_usable(client) || !host || !client->net->connect) return _rc(MqttRc::bad_arg);
    return client->net->connect(client->net->context, host, port, timeout_ms);
}

int MqttSnClient_NetDisconnect(MqttSnClient *client) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    return client->net->disconnect ? client->net->disconnect(client->net->context) : 0;
}

int MqttSnClient_Connect(MqttSnClient *client, const MqttSnPacket *connect, const MqttSnPacket *will_topic,
                         const MqttSnPacket *will_msg, uint8_t *return_code) {
    if (!_usable(client) || !connect || connect->type != MQTTSN_CONNECT) return _rc(MqttRc::bad_arg);
    // With the will flag set the gateway asks for both parts during the handshake, so both must be
    // at hand beforehand.
    if (connect->flags.will && (!will_topic || !will_msg)) return _rc(MqttRc::bad_arg);
    {
        MqttLock l(&client->core, &client->core.lock_client);
        // Stored before CONNECT goes out, because the will requests arrive ahead of CONNACK. The
        // pointers are borrowed: the caller's packets must stay valid until this call returns.
        client->will_topic = connect->flags.will ? will_topic : nullptr;
        client->will_msg = connect->flags.will ? will_msg : nullptr;
    }
    _pending p = _expect(MQTTSN_CONNACK, 0, false);
    int rc = _exchange(client, &p, *connect);
    {
        MqttLock l(&client->core, &client->core.lock_client);
        // Cleared on success and failure alike, as the caller may release its packets after the
        // return.
        client->will_topic = client->will_msg = nullptr;
    }
    // A result of 0 means that a CONNACK came, not that the gateway accepted; that is told by
    // return_code, which is left untouched on failure.
    if (rc == 0 && return_code) *return_code = p.answer.return_code;
    return rc;
}

int MqttSnClient_Register(MqttSnClient *client, uint16_t msg_id, const char *topic, uint16_t *topic_id,
                          uint8_t *return_code) {
    if (!_usable(client) || !topic) return _rc(MqttRc::bad_arg);
    size_t n = strlen(topic);
    // The 65000 limit keeps the length within the 16-bit field and leaves room for the packet's
    // header below the 65535 that _send allows.
    if (n == 0 || n > 65000 || !mqtt_topic_name_valid(topic, n)) return _rc(MqttRc::bad_arg);
    MqttSnPacket out{};
    out.type = MQTTSN_REGISTER;
    out.msg_id = msg_id;
    out.text = reinterpret_cast<const uint8_t *>(topic);
    out.text_length = static_cast<uint16_t>(n);
    // Matching by msg_id lets registrations from several tasks overlap, as long as their ids
    // differ.
    _pending p = _expect(MQTTSN_REGACK, msg_id, true);
    int rc = _exchange(client, &p, out);
    if (rc == 0) {
        if (topic_id) *topic_id = p.answer.topic_id;
        if (return_code) *return_code = p.answer.return_code;
    }
    return rc;
}

int MqttSnClient_Publish(MqttSnClient *client, const MqttSnPacket *publish, uint8_t *return_code) {
    if (!_usable(client) || !publish || publish->type != MQTTSN_PUBLISH ||
        (publish->data_length && !publish->data) || !_topic_ok(*publish, false))
        return _rc(MqttRc::bad_arg);
    const uint8_t qos = publish->flags.qos;
    // An id of 0 is refused where an answer has to be matched by it.
    if ((qos == 1 || qos == 2) && publish->msg_id == 0) return _rc(MqttRc::bad_arg);
    // These two levels get no answer, so the call returns once the packet is written. The id is
    // zeroed in a copy, leaving the caller's packet unchanged.
    if (qos == 0 || qos == MQTTSN_QOS_M1) {
        MqttSnPacket out = *publish;
        out.msg_id = 0;
        return _send(client, out);
    }
    // For QoS 2 this is only the first half: PUBREC must arrive before PUBREL is sent, and a
    // failure here ends the call without it.
    _pending p = _expect(qos == 1 ? MQTTSN_PUBACK : MQTTSN_PUBREC, publish->msg_id, true);
    int rc = _exchange(client, &p, *publish);
    if (rc != 0) return rc;
    if (qos == 1) {
        if (return_code) *return_code = p.answer.return_code;
        return 0;
    }
    MqttSnPacket rel{};
    rel.type = MQTTSN_PUBREL;
    rel.msg_id = publish->msg_id;
    _pending comp = _expect(MQTTSN_PUBCOMP, publish->msg_id, true);
    // A second exchange with a fresh command time-out, so a QoS 2 publish can take up to about
    // twice that time.
    rc = _exchange(client, &comp, rel);
    // PUBCOMP carries no return code, so completion is reported as 0.
    if (rc == 0 && return_code) *return_code = 0;
    return rc;
}

int MqttSnClient_Subscribe(MqttSnClient *client, const MqttSnPacket *subscribe, uint16_t *topic_id,
                           uint8_t *return_code) {
    if (!_usable(client) || !subscribe || subscribe->type != MQTTSN_SUBSCRIBE) return _rc(MqttRc::bad_arg);
    // Checked ahead of _topic_ok, which hands the text pointer on to the filter check.
    if (subscribe->flags.topic_type == MQTTSN_TOPIC_NORMAL && (!subscribe->text || !subscribe->text_length))
        return _rc(MqttRc::bad_arg);
    if (!_topic_ok(*subscribe, true)) return _rc(MqttRc::bad_arg);
    _pending p = _expect(MQTTSN_SUBACK, subscribe->msg_id, true);
    int rc = _exchange(client, &p, *subscribe);
    if (rc == 0) {
        // The id the gateway assigned in SUBACK; both outputs may be null when the caller does not
        // need them.
        if (topic_id) *topic_id = p.answer.topic_id;
        if (return_code) *return_code = p.answer.return_code;
    }
    return rc;
}

int MqttSnClient_Unsubscribe(MqttSnClient *client, const MqttSnPacket *unsubscribe) {
    if (!_usable(client) || !unsubscribe || unsubscribe->type != MQTTSN_UNSUBSCRIBE ||
        !_topic_ok(*unsubscribe, true))
        return _rc(MqttRc::bad_arg);
    _pending p = _expect(MQTTSN_UNSUBACK, unsubscribe->msg_id, true);
    return _exchange(client, &p, *unsubscribe);
}

int MqttSnClient_Ping(MqttSnClient *client, const char *client_id) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    MqttSnPacket out{};
    out.type = MQTTSN_PINGREQ;
    if (client_id) {
        out.text = reinterpret_cast<const uint8_t *>(client_id);
        // A longer client id is cut to its first 250 bytes.
        out.text_length = static_cast<uint16_t>(strnlen(client_id, 250));
    }
    _pending p = _expect(MQTTSN_PINGRESP, 0, false);
    return _exchange(client, &p, out);
}

int MqttSnClient_Disconnect(MqttSnClient *client, const uint16_t *duration) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    MqttSnPacket out{};
    out.type = MQTTSN_DISCONNECT;
    // Without a duration nothing is awaited. A DISCONNECT the gateway sends back then finds no
    // waiter and shows up as server_disconnect in a later read.
    if (!duration) return _send(client, out);
    // A pointer to 0 still counts as a duration, and the call then waits for the gateway's answer.
    out.has_duration = 1;
    out.duration = *duration;
    _pending p = _expect(MQTTSN_DISCONNECT, 0, false);
    return _exchange(client, &p, out);
}

int MqttSnClient_WillTopicUpdate(MqttSnClient *client, const char *topic, uint8_t qos, uint8_t retain,
                                 uint8_t *return_code) {
    if (!_usable(client) || qos > 2) return _rc(MqttRc::bad_arg);
    MqttSnPacket out{};
    out.type = MQTTSN_WILLTOPICUPD;
    // A null or empty topic leaves text and flags zero, the empty update by which MQTT-SN deletes
    // a stored will; qos and retain are then ignored.
    if (topic && *topic) {
        out.flags.qos = qos;
        out.flags.retain = retain;
        out.text = reinterpret_cast<const uint8_t *>(topic);
        out.text_length = static_cast<uint16_t>(strnlen(topic, 65000));
    }
    _pending p = _expect(MQTTSN_WILLTOPICRESP, 0, false);
    int rc = _exchange(client, &p, out);
    if (rc == 0 && return_code) *return_code = p.answer.return_code;
    return rc;
}

int MqttSnClient_WillMsgUpdate(MqttSnClient *client, const uint8_t *msg, uint16_t length,
                               uint8_t *return_code) {
    // A null msg is accepted with length 0, which sends an empty will message.
    if (!_usable(client) || (length && !msg)) return _rc(MqttRc::bad_arg);
    MqttSnPacket out{};
    out.type = MQTTSN_WILLMSGUPD;
    out.data = msg;
    out.data_length = length;
    _pending p = _expect(MQTTSN_WILLMSGRESP, 0, false);
    int rc = _exchange(client, &p, out);
    if (rc == 0 && return_code) *return_code = p.answer.return_code;
    return rc;
}

int MqttSnClient_WaitMessage(MqttSnClient *client, int32_t timeout_ms) {
    if (!_usable(client)) return _rc(MqttRc::bad_arg);
    // lock_recv makes this task the only reader; requests of other tasks meanwhile wait for their
    // signal, which _complete gives from here. The wait for the lock and the read below each get
    // the full timeout_ms.
    if (client->core.sem->lock_timer(&client->core.lock_recv, timeout_ms) != 0) return _rc(MqttRc::timeout);
    // Handles at most one datagram. 0 can also mean an answer for another task or a dropped
    // datagram, so it does not prove that a message was delivered.
    int rc = _read_datagram(client, timeout_ms);
    client->core.sem->unlock(&client->core.lock_recv);
    return rc;
}
