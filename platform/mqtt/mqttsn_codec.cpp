#include "platform/mqtt/mqttsn_codec.h"

#include <cstring>

namespace {

// Body size (after length and type) of each packet as the encoder writes it;
// SIZE_MAX for a type it does not know.
size_t _body_size(const MqttSnPacket &p) {
    switch (p.type) {
        case MQTTSN_CONNECT:
            return 4 + p.client_id_length;
        case MQTTSN_CONNACK:
        case MQTTSN_WILLTOPICRESP:
        case MQTTSN_WILLMSGRESP:
            return 1;
        case MQTTSN_WILLTOPICREQ:
        case MQTTSN_WILLMSGREQ:
        case MQTTSN_PINGRESP:
            return 0;
        case MQTTSN_WILLTOPIC:
        case MQTTSN_WILLTOPICUPD:
            return p.text_length ? 1 + size_t{p.text_length} : 0;
        case MQTTSN_WILLMSG:
        case MQTTSN_WILLMSGUPD:
            return p.data_length;
        case MQTTSN_REGISTER:
            return 4 + size_t{p.text_length};
        case MQTTSN_REGACK:
        case MQTTSN_PUBACK:
            return 5;
        case MQTTSN_PUBLISH:
            return 5 + size_t{p.data_length};
        case MQTTSN_PUBREC:
        case MQTTSN_PUBREL:
        case MQTTSN_PUBCOMP:
        case MQTTSN_UNSUBACK:
            return 2;
        case MQTTSN_SUBSCRIBE:
        case MQTTSN_UNSUBSCRIBE:
            return 3 + (p.flags.topic_type == MQTTSN_TOPIC_NORMAL ? size_t{p.text_length} : 2);
        case MQTTSN_SUBACK:
            return 6;
        case MQTTSN_PINGREQ:
            return p.text_length;
        case MQTTSN_DISCONNECT:
            return p.has_duration ? 2 : 0;
        default:
            return SIZE_MAX;
    }
}

void _put16(uint8_t *&w, uint16_t v) {
    *w++ = static_cast<uint8_t>(v >> 8);
    *w++ = static_cast<uint8_t>(v);
}
void _put(uint8_t *&w, const uint8_t *src, size_t n) {
    if (n) memcpy(w, src, n);
    w += n;
}
uint16_t _get16(const uint8_t *r) {
    return static_cast<uint16_t>((r[0] << 8) | r[1]);
}

}  // namespace

uint8_t mqttsn_flags_pack(const MqttSnFlags &f) {
    return static_cast<uint8_t>((f.dup ? 0x80 : 0) | ((f.qos & 3) << 5) | (f.retain ? 0x10 : 0) |
                                (f.will ? 0x08 : 0) | (f.clean_session ? 0x04 : 0) | (f.topic_type & 3));
}

MqttSnFlags mqttsn_flags_unpack(uint8_t b) {
    MqttSnFlags f{};
    f.dup = (b >> 7) & 1;
    f.qos = (b >> 5) & 3;
    f.retain = (b >> 4) & 1;
    f.will = (b >> 3) & 1;
    f.clean_session = (b >> 2) & 1;
    f.topic_type = b & 3;
    return f;
}

size_t mqttsn_encoded_size(const MqttSnPacket &p) {
    size_t body = _body_size(p);
    if (body == SIZE_MAX) return 0;
    size_t total = 2 + body;
    if (total >= 256) total += 2;
    return total;
}

int mqttsn_encode(uint8_t *buf, size_t size, const MqttSnPacket &p) {
    size_t total = mqttsn_encoded_size(p);
    if (total == 0 || total > 65535 || !buf) return mqtt_rc(MqttRc::bad_arg);
    if (total > size) return mqtt_rc(MqttRc::out_of_buffer);
    uint8_t *w = buf;
    if (total < 256) {
        *w++ = static_cast<uint8_t>(total);
    } else {
        *w++ = 0x01;
        _put16(w, static_cast<uint16_t>(total));
    }
    *w++ = p.type;
    switch (p.type) {
        case MQTTSN_CONNECT:
            *w++ = mqttsn_flags_pack(p.flags);
            *w++ = 0x01;  // protocol id
            _put16(w, p.duration);
            _put(w, p.client_id, p.client_id_length);
            break;
        case MQTTSN_CONNACK:
        case MQTTSN_WILLTOPICRESP:
        case MQTTSN_WILLMSGRESP:
            *w++ = p.return_code;
            break;
        case MQTTSN_WILLTOPIC:
        case MQTTSN_WILLTOPICUPD:
            if (p.text_length) {
                MqttSnFlags f{};
                f.qos = p.flags.qos;
                f.retain = p.flags.retain;
                *w++ = mqttsn_flags_pack(f);
                _put(w, p.text, p.text_length);
            }
            break;
        case MQTTSN_WILLMSG:
        case MQTTSN_WILLMSGUPD:
            _put(w, p.data, p.data_length);
            break;
        case MQTTSN_REGISTER:
            _put16(w, p.topic_id);
            _put16(w, p.msg_id);
            _put(w, p.text, p.text_length);
            break;
        case MQTTSN_REGACK:
        case MQTTSN_PUBACK:
            _put16(w, p.topic_id);
            _put16(w, p.msg_id);
            *w++ = p.return_code;
            break;
        case MQTTSN_PUBLISH:
            *w++ = mqttsn_flags_pack(p.flags);
            _put16(w, p.topic_id);
            _put16(w, p.msg_id);
            _put(w, p.data, p.data_length);
            break;
        case MQTTSN_PUBREC:
        case MQTTSN_PUBREL:
        case MQTTSN_PUBCOMP:
        case MQTTSN_UNSUBACK:
            _put16(w, p.msg_id);
            break;
        case MQTTSN_SUBSCRIBE:
        case MQTTSN_UNSUBSCRIBE:
            *w++ = mqttsn_flags_pack(p.flags);
            _put16(w, p.msg_id);
            if (p.flags.topic_type == MQTTSN_TOPIC_NORMAL)
                _put(w, p.text, p.text_length);
            else
                _put16(w, p.topic_id);
            break;
        case MQTTSN_SUBACK:
            *w++ = mqttsn_flags_pack(p.flags);
            _put16(w, p.topic_id);
            _put16(w, p.msg_id);
            *w++ = p.return_code;
            break;
        case MQTTSN_PINGREQ:
            _put(w, p.text, p.text_length);
            break;
        case MQTTSN_DISCONNECT:
            if (p.has_duration) _put16(w, p.duration);
            break;
        default:
            break;
    }
    return static_cast<int>(w - buf);
}

MqttRc mqttsn_decode_length(const uint8_t *in, size_t n, uint32_t *total, uint8_t *header) {
    if (n < 1) return MqttRc::cont;
    if (in[0] == 0x01) {
        if (n < 3) return MqttRc::cont;
        uint32_t t = _get16(in + 1);
        if (t < 4) return MqttRc::malformed;
        *total = t;
        *header = 3;
        return MqttRc::ok;
    }
    if (in[0] < 2) return MqttRc::malformed;
    *total = in[0];
    *header = 1;
    return MqttRc::ok;
}

MqttRc mqttsn_decode(const uint8_t *in, size_t size, MqttSnPacket *out) {
    uint32_t total = 0;
    uint8_t hl = 0;
    if (!in || !out) return MqttRc::bad_arg;
    if (mqttsn_decode_length(in, size, &total, &hl) != MqttRc::ok || total != size) return MqttRc::malformed;
    *out = MqttSnPacket{};
    out->type = in[hl];
    const uint8_t *b = in + hl + 1;
    const size_t n = size - hl - 1;  // body bytes
    MqttSnPacket &p = *out;
    switch (p.type) {
        case MQTTSN_ADVERTISE:
        case MQTTSN_SEARCHGW:
        case MQTTSN_GWINFO:
            return MqttRc::not_found;
        case MQTTSN_CONNECT:
            if (n < 4 || b[1] != 0x01) return MqttRc::malformed;
            p.flags = mqttsn_flags_unpack(b[0]);
            p.duration = _get16(b + 2);
            p.client_id = b + 4;
            p.client_id_length = static_cast<uint16_t>(n - 4);
            return MqttRc::ok;
        case MQTTSN_CONNACK:
        case MQTTSN_WILLTOPICRESP:
        case MQTTSN_WILLMSGRESP:
            if (n != 1) return MqttRc::malformed;
            p.return_code = b[0];
            return MqttRc::ok;
        case MQTTSN_WILLTOPICREQ:
        case MQTTSN_WILLMSGREQ:
        case MQTTSN_PINGRESP:
            return n == 0 ? MqttRc::ok : MqttRc::malformed;
        case MQTTSN_WILLTOPIC:
        case MQTTSN_WILLTOPICUPD:
            if (n == 0) return MqttRc::ok;  // no will (delete)
            p.flags = mqttsn_flags_unpack(b[0]);
            p.text = b + 1;
            p.text_length = static_cast<uint16_t>(n - 1);
            return MqttRc::ok;
        case MQTTSN_WILLMSG:
        case MQTTSN_WILLMSGUPD:
            p.data = b;
            p.data_length = static_cast<uint32_t>(n);
            return MqttRc::ok;
        case MQTTSN_REGISTER:
            if (n < 4) return MqttRc::malformed;
            p.topic_id = _get16(b);
            p.msg_id = _get16(b + 2);
            p.text = b + 4;
            p.text_length = static_cast<uint16_t>(n - 4);
            return MqttRc::ok;
        case MQTTSN_REGACK:
        case MQTTSN_PUBACK:
            if (n != 5) return MqttRc::malformed;
            p.topic_id = _get16(b);
            p.msg_id = _get16(b + 2);
            p.return_code = b[4];
            return MqttRc::ok;
        case MQTTSN_PUBLISH:
            if (n < 5) return MqttRc::malformed;
            p.flags = mqttsn_flags_unpack(b[0]);
            p.topic_id = _get16(b + 1);
            p.msg_id = _get16(b + 3);
            p.data = b + 5;
            p.data_length = static_cast<uint32_t>(n - 5);
            return MqttRc::ok;
        case MQTTSN_PUBREC:
        case MQTTSN_PUBREL:
        case MQTTSN_PUBCOMP:
        case MQTTSN_UNSUBACK:
            if (n != 2) return MqttRc::malformed;
            p.msg_id = _get16(b);
            return MqttRc::ok;
        case MQTTSN_SUBSCRIBE:
        case MQTTSN_UNSUBSCRIBE:
            if (n < 3) return MqttRc::malformed;
            p.flags = mqttsn_flags_unpack(b[0]);
            p.msg_id = _get16(b + 1);
            if (p.flags.topic_type == MQTTSN_TOPIC_NORMAL) {
                p.text = b + 3;
                p.text_length = static_cast<uint16_t>(n - 3);
            } else {
                if (n != 5) return MqttRc::malformed;
                p.topic_id = _get16(b + 3);
            }
            return MqttRc::ok;
        case MQTTSN_SUBACK:
            if (n != 6) return MqttRc::malformed;
            p.flags = mqttsn_flags_unpack(b[0]);
            p.topic_id = _get16(b + 1);
            p.msg_id = _get16(b + 3);
            p.return_code = b[5];
            return MqttRc::ok;
        case MQTTSN_PINGREQ:
            p.text = b;
            p.text_length = static_cast<uint16_t>(n);
            return MqttRc::ok;
        case MQTTSN_DISCONNECT:
            if (n == 0) return MqttRc::ok;
            if (n != 2) return MqttRc::malformed;
            p.has_duration = 1;
            p.duration = _get16(b);
            return MqttRc::ok;
        default:
            return MqttRc::malformed;
    }
}
