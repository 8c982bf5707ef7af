// MQTT packet encoders and decoders; see mqtt_codec.h.
#include "platform/mqtt/mqtt_codec.h"

#include <cstring>

namespace {

struct _rc_text {
    int rc;
    const char *text;
};
constexpr _rc_text _texts[] = {
    {0, "Success"},
    {-1, "Error (Bad argument)"},
    {-2, "Error (Out of buffer)"},
    {-3, "Error (Malformed remaining length)"},
    {-4, "Error (Packet type mismatch)"},
    {-5, "Error (Packet ID mismatch)"},
    {-6, "Error (TLS connect)"},
    {-7, "Error (Timeout)"},
    {-8, "Error (Network)"},
    {-9, "Error (Memory)"},
    {-10, "Error (State)"},
    {-11, "Error (Property)"},
    {-12, "Error (Server property)"},
    {-13, "Error (Error in callback)"},
    {-14, "Error (System resource failed)"},
    {-15, "Error (Not found)"},
    {-16, "Error (Received disconnect request)"},
    {-101, "Continue"},
    {-102, "Wake"},
    {-103, "Continue calling publish"},
};

// A bounded writer: once it overflows every later put is dropped.
struct _out {
    uint8_t *buf;
    size_t size;
    size_t pos = 0;
    bool over = false;
    void byte(uint8_t b) {
        if (pos < size)
            buf[pos++] = b;
        else
            over = true;
    }
    void u16(uint16_t v) {
        byte(static_cast<uint8_t>(v >> 8));
        byte(static_cast<uint8_t>(v));
    }
    void bytes(const void *p, size_t n) {
        if (n > size - pos || pos > size) {
            over = true;
            return;
        }
        if (n) memcpy(buf + pos, p, n);
        pos += n;
    }
    void str(const char *s) {
        size_t n = s ? strlen(s) : 0;
        if (n > 0xFFFF) {
            over = true;
            return;
        }
        u16(static_cast<uint16_t>(n));
        bytes(s, n);
    }
    void varint(uint32_t v) {
        uint8_t tmp[4];
        int n = mqtt_encode_varint(v, tmp);
        if (n < 0)
            over = true;
        else
            bytes(tmp, static_cast<size_t>(n));
    }
};

size_t _str_size(const char *s) {
    return 2 + (s ? strlen(s) : 0);
}

// Fixed header followed by `body` bytes that the caller writes next.
void _fixed(_out &o, uint8_t first, uint32_t body) {
    o.byte(first);
    o.varint(body);
}

int _done(const _out &o) {
    return o.over ? mqtt_rc(MqttRc::out_of_buffer) : static_cast<int>(o.pos);
}

uint16_t _rd16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Properties at body[*pos]: checks that the block fits `length` and skips it.
MqttRc _skip_props(const uint8_t *body, uint32_t length, uint32_t *pos) {
    if (*pos >= length) return MqttRc::ok;  // absent properties mean none
    uint32_t n = 0;
    size_t used = 0;
    MqttRc rc = mqtt_decode_varint(body + *pos, length - *pos, &n, &used);
    if (rc == MqttRc::cont) return MqttRc::malformed;
    if (rc != MqttRc::ok) return rc;
    if (n > length - *pos - used) return MqttRc::malformed;
    *pos += static_cast<uint32_t>(used) + n;
    return MqttRc::ok;
}

}  // namespace

const char *mqtt_rc_text(int rc) {
    for (const auto &t : _texts)
        if (t.rc == rc) return t.text;
    return "Unknown";
}

int mqtt_encode_varint(uint32_t value, uint8_t *out) {
    if (value > MQTT_REMAINING_MAX) return -1;
    int n = 0;
    do {
        uint8_t b = value % 128;
        value /= 128;
        if (value) b |= 0x80;
        out[n++] = b;
    } while (value);
    return n;
}

MqttRc mqtt_decode_varint(const uint8_t *in, size_t length, uint32_t *value, size_t *used) {
    uint32_t v = 0;
    uint32_t mul = 1;
    for (size_t i = 0; i < 4; i++) {
        if (i >= length) return MqttRc::cont;
        v += (in[i] & 0x7Fu) * mul;
        if (!(in[i] & 0x80)) {
            *value = v;
            *used = i + 1;
            return MqttRc::ok;
        }
        mul *= 128;
    }
    return MqttRc::malformed;
}

MqttRc mqtt_decode_fixed_header(const uint8_t *in, size_t length, MqttFixedHeader *out) {
    if (length < 1) return MqttRc::cont;
    uint8_t type = in[0] >> 4;
    uint8_t flags = in[0] & 0x0F;
    if (type == 0) return MqttRc::packet_type;
    // Types whose flags are fixed by the standard.
    bool fixed_two = type == MQTT_PUBREL || type == MQTT_SUBSCRIBE || type == MQTT_UNSUBSCRIBE;
    if (type != MQTT_PUBLISH && flags != (fixed_two ? 2 : 0)) return MqttRc::packet_type;
    if (type == MQTT_PUBLISH && (flags & 0x06) == 0x06) return MqttRc::malformed;  // QoS 3
    uint32_t rem = 0;
    size_t used = 0;
    MqttRc rc = mqtt_decode_varint(in + 1, length - 1, &rem, &used);
    if (rc != MqttRc::ok) return rc;
    out->type = type;
    out->flags = flags;
    out->remaining = rem;
    out->length = static_cast<uint8_t>(1 + used);
    return MqttRc::ok;
}

int mqtt_encode_connect(uint8_t *buf, size_t size, const MqttConnect &c) {
    if (!buf || (c.protocol_level != 4 && c.protocol_level != 5)) return mqtt_rc(MqttRc::bad_arg);
    const bool v5 = c.protocol_level == 5;
    size_t body = 2 + 4 + 1 + 1 + 2 + (v5 ? 1 : 0) + _str_size(c.client_id);
    if (c.will) {
        if (!c.will->topic || c.will->qos > 2) return mqtt_rc(MqttRc::bad_arg);
        body += (v5 ? 1 : 0) + _str_size(c.will->topic) + 2 + c.will->message_length;
    }
    if (c.username) body += _str_size(c.username);
    if (c.password) body += _str_size(c.password);
    if (body > MQTT_REMAINING_MAX) return mqtt_rc(MqttRc::out_of_buffer);
    uint8_t flags = c.clean_session ? 0x02 : 0;
    if (c.will) flags |= static_cast<uint8_t>(0x04 | (c.will->qos << 3) | (c.will->retain ? 0x20 : 0));
    if (c.password) flags |= 0x40;
    if (c.username) flags |= 0x80;
    _out o{buf, size};
    _fixed(o, MQTT_CONNECT << 4, static_cast<uint32_t>(body));
    o.str("MQTT");
    o.byte(c.protocol_level);
    o.byte(flags);
    o.u16(c.keep_alive);
    if (v5) o.byte(0);  // properties
    o.str(c.client_id ? c.client_id : "");
    if (c.will) {
        if (v5) o.byte(0);  // will properties
        o.str(c.will->topic);
        o.u16(c.will->message_length);
        o.bytes(c.will->message, c.will->message_length);
    }
    if (c.username) o.str(c.username);
    if (c.password) o.str(c.password);
    return _done(o);
}

bool mqtt_topic_name_valid(const char *topic, size_t length) {
    if (!topic || length == 0) return false;
    for (size_t i = 0; i < length; i++)
        if (topic[i] == '+' || topic[i] == '#') return false;
    return true;
}

bool mqtt_topic_filter_valid(const char *filter, size_t length) {
    if (!filter || length == 0) return false;
    for (size_t i = 0; i < length; i++) {
        const char ch = filter[i];
        if (ch != '+' && ch != '#') continue;
        const bool level_start = i == 0 || filter[i - 1] == '/';
        const bool level_end = i + 1 == length || filter[i + 1] == '/';
        if (!level_start || !level_end) return false;
        if (ch == '#' && i + 1 != length) return false;
    }
    return true;
}

int mqtt_encode_publish_header(uint8_t *buf, size_t size, const MqttPublishHeader &p) {
    if (!buf || !p.topic || p.qos > 2) return mqtt_rc(MqttRc::bad_arg);
    size_t tl = strlen(p.topic);
    if (tl > 0xFFFF || !mqtt_topic_name_valid(p.topic, tl)) return mqtt_rc(MqttRc::bad_arg);
    const bool v5 = p.protocol_level == 5;
    uint64_t body = 2 + tl + (p.qos ? 2 : 0) + (v5 ? 1 : 0) + uint64_t{p.payload_length};
    if (body > MQTT_REMAINING_MAX) return mqtt_rc(MqttRc::out_of_buffer);
    uint8_t first =
        static_cast<uint8_t>(MQTT_PUBLISH << 4 | (p.dup ? 0x08 : 0) | p.qos << 1 | (p.retain ? 1 : 0));
    _out o{buf, size};
    _fixed(o, first, static_cast<uint32_t>(body));
    o.str(p.topic);
    if (p.qos) o.u16(p.packet_id);
    if (v5) o.byte(0);
    return _done(o);
}

int mqtt_encode_ack(uint8_t *buf, size_t size, uint8_t type, uint16_t packet_id) {
    if (!buf || type < MQTT_PUBACK || type > MQTT_PUBCOMP) return mqtt_rc(MqttRc::bad_arg);
    _out o{buf, size};
    _fixed(o, static_cast<uint8_t>(type << 4 | (type == MQTT_PUBREL ? 2 : 0)), 2);
    o.u16(packet_id);
    return _done(o);
}

namespace {
int _encode_topics(uint8_t *buf, size_t size, uint8_t type, uint8_t level, uint16_t id, const MqttTopic *t,
                   int count) {
    if (!buf || !t || count < 1) return mqtt_rc(MqttRc::bad_arg);
    const bool sub = type == MQTT_SUBSCRIBE;
    size_t body = 2 + (level == 5 ? 1 : 0);
    for (int i = 0; i < count; i++) {
        if (!t[i].filter || (sub && t[i].qos > 2)) return mqtt_rc(MqttRc::bad_arg);
        if (!mqtt_topic_filter_valid(t[i].filter, strlen(t[i].filter))) return mqtt_rc(MqttRc::bad_arg);
        body += _str_size(t[i].filter) + (sub ? 1 : 0);
    }
    if (body > MQTT_REMAINING_MAX) return mqtt_rc(MqttRc::out_of_buffer);
    _out o{buf, size};
    _fixed(o, static_cast<uint8_t>(type << 4 | 2), static_cast<uint32_t>(body));
    o.u16(id);
    if (level == 5) o.byte(0);
    for (int i = 0; i < count; i++) {
        o.str(t[i].filter);
        if (sub) o.byte(t[i].qos);
    }
    return _done(o);
}
}  // namespace

int mqtt_encode_subscribe(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id,
                          const MqttTopic *topics, int count) {
    return _encode_topics(buf, size, MQTT_SUBSCRIBE, level, packet_id, topics, count);
}

int mqtt_encode_unsubscribe(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id,
                            const MqttTopic *topics, int count) {
    return _encode_topics(buf, size, MQTT_UNSUBSCRIBE, level, packet_id, topics, count);
}

int mqtt_encode_empty(uint8_t *buf, size_t size, uint8_t type) {
    if (!buf || (type != MQTT_PINGREQ && type != MQTT_PINGRESP && type != MQTT_DISCONNECT))
        return mqtt_rc(MqttRc::bad_arg);
    _out o{buf, size};
    _fixed(o, static_cast<uint8_t>(type << 4), 0);
    return _done(o);
}

int mqtt_encode_connack(uint8_t *buf, size_t size, uint8_t level, uint8_t session_present, uint8_t code) {
    if (!buf) return mqtt_rc(MqttRc::bad_arg);
    _out o{buf, size};
    _fixed(o, MQTT_CONNACK << 4, level == 5 ? 3 : 2);
    o.byte(session_present ? 1 : 0);
    o.byte(code);
    if (level == 5) o.byte(0);
    return _done(o);
}

int mqtt_encode_suback(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id, const uint8_t *codes,
                       int count) {
    if (!buf || !codes || count < 1) return mqtt_rc(MqttRc::bad_arg);
    _out o{buf, size};
    _fixed(o, MQTT_SUBACK << 4, static_cast<uint32_t>(2 + (level == 5 ? 1 : 0) + count));
    o.u16(packet_id);
    if (level == 5) o.byte(0);
    o.bytes(codes, static_cast<size_t>(count));
    return _done(o);
}

int mqtt_encode_disconnect_reason(uint8_t *buf, size_t size, uint8_t level, uint8_t reason) {
    if (!buf) return mqtt_rc(MqttRc::bad_arg);
    if (level != 5) return mqtt_encode_empty(buf, size, MQTT_DISCONNECT);
    _out o{buf, size};
    _fixed(o, MQTT_DISCONNECT << 4, 2);
    o.byte(reason);
    o.byte(0);
    return _done(o);
}

MqttRc mqtt_decode_connack(const uint8_t *body, uint32_t length, uint8_t level, MqttConnAck *out) {
    if (length < 2) return MqttRc::malformed;
    if (level != 5 && length != 2) return MqttRc::malformed;
    out->session_present = body[0] & 1;
    out->code = body[1];
    uint32_t pos = 2;
    if (level == 5) return _skip_props(body, length, &pos);
    return MqttRc::ok;
}

MqttRc mqtt_decode_ack(const uint8_t *body, uint32_t length, uint8_t type, uint8_t level, MqttAck *out) {
    if (length < 2) return MqttRc::malformed;
    out->packet_id = _rd16(body);
    out->reason = 0;
    if (out->packet_id == 0) return MqttRc::packet_id;
    if (level != 5) return length == 2 ? MqttRc::ok : MqttRc::malformed;
    uint32_t pos = 2;
    if (type == MQTT_UNSUBACK) {
        MqttRc rc = _skip_props(body, length, &pos);
        if (rc != MqttRc::ok) return rc;
        if (pos < length) out->reason = body[pos];
        return MqttRc::ok;
    }
    if (length > 2) {
        out->reason = body[2];
        pos = 3;
        return _skip_props(body, length, &pos);
    }
    return MqttRc::ok;
}

MqttRc mqtt_decode_suback(const uint8_t *body, uint32_t length, uint8_t level, MqttSubAck *out) {
    if (length < 3) return MqttRc::malformed;
    out->packet_id = _rd16(body);
    if (out->packet_id == 0) return MqttRc::packet_id;
    uint32_t pos = 2;
    if (level == 5) {
        MqttRc rc = _skip_props(body, length, &pos);
        if (rc != MqttRc::ok) return rc;
    }
    if (pos >= length) return MqttRc::malformed;
    out->first_code = body[pos];
    out->count = length - pos;
    return MqttRc::ok;
}

MqttRc mqtt_decode_publish(uint8_t flags, const uint8_t *body, uint32_t available, uint32_t remaining,
                           uint8_t level, MqttPublishRx *out) {
    if (available > remaining) available = remaining;
    out->qos = (flags >> 1) & 3;
    out->retain = flags & 1;
    out->dup = (flags >> 3) & 1;
    if (out->qos > 2) return MqttRc::malformed;
    if (remaining < 2) return MqttRc::malformed;
    if (available < 2) return MqttRc::cont;
    uint32_t tl = _rd16(body);
    uint32_t need = 2 + tl + (out->qos ? 2 : 0);
    if (need > remaining) return MqttRc::malformed;
    if (need > available) return MqttRc::cont;
    out->topic = body + 2;
    out->topic_length = static_cast<uint16_t>(tl);
    out->packet_id = out->qos ? _rd16(body + 2 + tl) : 0;
    if (out->qos && out->packet_id == 0) return MqttRc::packet_id;
    uint32_t pos = need;
    if (level == 5) {
        if (pos >= remaining) return MqttRc::malformed;
        uint32_t n = 0;
        size_t used = 0;
        MqttRc rc = mqtt_decode_varint(body + pos, available - pos, &n, &used);
        if (rc == MqttRc::cont) return available < remaining ? MqttRc::cont : MqttRc::malformed;
        if (rc != MqttRc::ok) return rc;
        if (n > remaining - pos - used) return MqttRc::malformed;
        pos += static_cast<uint32_t>(used) + n;
        if (pos > available) return MqttRc::cont;
    }
    out->header_length = pos;
    out->payload_length = remaining - pos;
    return MqttRc::ok;
}

MqttRc mqtt_decode_disconnect(const uint8_t *body, uint32_t length, uint8_t level, uint8_t *reason) {
    *reason = 0;
    if (level != 5) return length == 0 ? MqttRc::ok : MqttRc::malformed;
    if (length == 0) return MqttRc::ok;
    *reason = body[0];
    uint32_t pos = 1;
    return _skip_props(body, length, &pos);
}

MqttRc mqtt_decode_packet(const uint8_t *in, size_t length, uint8_t level, MqttDecoded *out, size_t *used) {
    *out = MqttDecoded{};
    MqttRc rc = mqtt_decode_fixed_header(in, length, &out->header);
    if (rc != MqttRc::ok) return rc;
    const MqttFixedHeader &h = out->header;
    if (h.remaining > length - h.length) return MqttRc::cont;
    const uint8_t *body = in + h.length;
    *used = h.length + h.remaining;
    switch (h.type) {
        case MQTT_CONNACK:
            return mqtt_decode_connack(body, h.remaining, level, &out->connack);
        case MQTT_PUBLISH:
            return mqtt_decode_publish(h.flags, body, h.remaining, h.remaining, level, &out->publish);
        case MQTT_PUBACK:
        case MQTT_PUBREC:
        case MQTT_PUBREL:
        case MQTT_PUBCOMP:
        case MQTT_UNSUBACK:
            return mqtt_decode_ack(body, h.remaining, h.type, level, &out->ack);
        case MQTT_SUBACK:
            return mqtt_decode_suback(body, h.remaining, level, &out->suback);
        case MQTT_PINGRESP:
            return h.remaining == 0 ? MqttRc::ok : MqttRc::malformed;
        case MQTT_DISCONNECT:
            return mqtt_decode_disconnect(body, h.remaining, level, &out->reason);
        default:
            return MqttRc::packet_type;  // a client never receives the others
    }
}
