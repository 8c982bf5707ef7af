#pragma once

// MQTT 3.1.1 (level 4) and MQTT 5 (level 5) packet codec: encoders for every
// packet a client sends (and the few a test broker answers with), decoders
// for every packet a client receives. Pure functions over caller buffers: no
// allocation, no state, no I/O. MQTT 5 packets are sent with empty property
// blocks; received properties are checked for length and skipped.
//
// Callers: the client kit (mqtt_client), test peers, the decoder fuzz target.

#include <cstddef>
#include <cstdint>

// Results of the kit; the numbers are the ones the MQTT API passes on.
enum class MqttRc : int {
    ok = 0,
    bad_arg = -1,
    out_of_buffer = -2,
    malformed = -3,
    packet_type = -4,
    packet_id = -5,
    tls_connect = -6,
    timeout = -7,
    network = -8,
    memory = -9,
    state = -10,
    property = -11,
    server_property = -12,
    callback = -13,
    system = -14,
    not_found = -15,
    server_disconnect = -16,
    cont = -101,
    wake = -102,
    publish_continue = -103,
};
constexpr int mqtt_rc(MqttRc rc) {
    return static_cast<int>(rc);
}
// Text of a kit result ("Unknown" for a number outside the list).
const char *mqtt_rc_text(int rc);

enum MqttPacketType : uint8_t {
    MQTT_CONNECT = 1,
    MQTT_CONNACK = 2,
    MQTT_PUBLISH = 3,
    MQTT_PUBACK = 4,
    MQTT_PUBREC = 5,
    MQTT_PUBREL = 6,
    MQTT_PUBCOMP = 7,
    MQTT_SUBSCRIBE = 8,
    MQTT_SUBACK = 9,
    MQTT_UNSUBSCRIBE = 10,
    MQTT_UNSUBACK = 11,
    MQTT_PINGREQ = 12,
    MQTT_PINGRESP = 13,
    MQTT_DISCONNECT = 14,
    MQTT_AUTH = 15,
};

constexpr uint32_t MQTT_REMAINING_MAX = 268435455u;
constexpr size_t MQTT_FIXED_HEADER_MAX = 5;

// Variable byte integer: bytes written (1..4), or -1 for a value above the maximum.
int mqtt_encode_varint(uint32_t value, uint8_t *out);
// 0 with *value and *used; cont: more bytes needed; malformed: a fifth byte.
MqttRc mqtt_decode_varint(const uint8_t *in, size_t length, uint32_t *value, size_t *used);

struct MqttFixedHeader {
    uint8_t type;
    uint8_t flags;
    uint32_t remaining;
    uint8_t length;  // bytes of the fixed header
};
// cont: more bytes needed; malformed: bad remaining length; packet_type:
// type 0, or reserved flags wrong for the type.
MqttRc mqtt_decode_fixed_header(const uint8_t *in, size_t length, MqttFixedHeader *out);

struct MqttWill {
    uint8_t qos;
    uint8_t retain;
    const char *topic;
    const uint8_t *message;
    uint16_t message_length;
};

struct MqttConnect {
    uint8_t protocol_level;  // 4 or 5
    uint8_t clean_session;
    uint16_t keep_alive;
    const char *client_id;  // NULL = ""
    const char *username;   // NULL = none
    const char *password;   // NULL = none
    const MqttWill *will;   // NULL = none
};

struct MqttPublishHeader {
    uint8_t protocol_level;
    uint8_t qos;
    uint8_t retain;
    uint8_t dup;
    uint16_t packet_id;  // used for QoS 1 and 2
    const char *topic;
    uint32_t payload_length;
};

struct MqttTopic {
    const char *filter;
    uint8_t qos;
};

// A topic a PUBLISH may name: not empty, no wildcard. A broker closes the
// connection on anything else, so the encoders refuse it before it is sent.
bool mqtt_topic_name_valid(const char *topic, size_t length);
// A SUBSCRIBE/UNSUBSCRIBE filter: not empty, '+' a whole level, '#' a whole
// last level.
bool mqtt_topic_filter_valid(const char *filter, size_t length);

// Encoders: bytes written, or out_of_buffer / bad_arg (negative); a topic
// or filter the checks above refuse is bad_arg.
int mqtt_encode_connect(uint8_t *buf, size_t size, const MqttConnect &c);
// The fixed and variable header of a PUBLISH; the payload follows it on the wire.
int mqtt_encode_publish_header(uint8_t *buf, size_t size, const MqttPublishHeader &p);
// PUBACK, PUBREC, PUBREL, PUBCOMP (v5: reason 0 is left out, as the standard allows).
int mqtt_encode_ack(uint8_t *buf, size_t size, uint8_t type, uint16_t packet_id);
int mqtt_encode_subscribe(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id,
                          const MqttTopic *topics, int count);
int mqtt_encode_unsubscribe(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id,
                            const MqttTopic *topics, int count);
// PINGREQ, PINGRESP, DISCONNECT (normal disconnection).
int mqtt_encode_empty(uint8_t *buf, size_t size, uint8_t type);
// Broker side, for test peers.
int mqtt_encode_connack(uint8_t *buf, size_t size, uint8_t level, uint8_t session_present, uint8_t code);
int mqtt_encode_suback(uint8_t *buf, size_t size, uint8_t level, uint16_t packet_id, const uint8_t *codes,
                       int count);
int mqtt_encode_disconnect_reason(uint8_t *buf, size_t size, uint8_t level, uint8_t reason);

// ---- decoders of packet bodies (the bytes after the fixed header) ----
struct MqttConnAck {
    uint8_t session_present;
    uint8_t code;
};
MqttRc mqtt_decode_connack(const uint8_t *body, uint32_t length, uint8_t level, MqttConnAck *out);

struct MqttAck {
    uint16_t packet_id;
    uint8_t reason;  // 0 when absent
};
// PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK (v3 UNSUBACK has no reasons).
MqttRc mqtt_decode_ack(const uint8_t *body, uint32_t length, uint8_t type, uint8_t level, MqttAck *out);

struct MqttSubAck {
    uint16_t packet_id;
    uint8_t first_code;  // return code of the first topic
    uint32_t count;
};
MqttRc mqtt_decode_suback(const uint8_t *body, uint32_t length, uint8_t level, MqttSubAck *out);

// The variable header of a received PUBLISH from the first `available` bytes
// of a body of `remaining` bytes: cont when the header reaches past
// `available` (while it still fits the body), malformed when it cannot fit.
struct MqttPublishRx {
    uint8_t qos, retain, dup;
    uint16_t packet_id;
    const uint8_t *topic;
    uint16_t topic_length;
    uint32_t header_length;   // bytes of the variable header
    uint32_t payload_length;  // remaining - header_length
};
MqttRc mqtt_decode_publish(uint8_t flags, const uint8_t *body, uint32_t available, uint32_t remaining,
                           uint8_t level, MqttPublishRx *out);

// Server DISCONNECT (v5: reason byte and properties may follow).
MqttRc mqtt_decode_disconnect(const uint8_t *body, uint32_t length, uint8_t level, uint8_t *reason);

// One whole packet in a buffer, of any type a client can receive; for tests
// and the fuzz target. *used = bytes of the packet.
struct MqttDecoded {
    MqttFixedHeader header;
    MqttConnAck connack;
    MqttAck ack;
    MqttSubAck suback;
    MqttPublishRx publish;
    uint8_t reason;
};
MqttRc mqtt_decode_packet(const uint8_t *in, size_t length, uint8_t level, MqttDecoded *out, size_t *used);
