#pragma once

// MQTT-SN 1.2 packet codec: one encoder and one decoder over a single packet
// record, for both directions (client packets and the gateway's answers),
// so that the kit and test gateways share one description of the wire.
// Pure functions over caller buffers: no allocation, no state, no I/O.
//
// A packet is one datagram. The decoder takes the datagram whole and drops
// it (malformed) when its length field disagrees with its size, when a
// field reaches past it or when its type is unknown. Gateway discovery
// packets (ADVERTISE, SEARCHGW, GWINFO) decode as not_found.
//
// Callers: the client kit (mqttsn_client), tests, the decoder fuzz target.

#include <cstddef>
#include <cstdint>

#include "platform/mqtt/mqtt_codec.h"

enum MqttSnType : uint8_t {
    MQTTSN_ADVERTISE = 0x00,
    MQTTSN_SEARCHGW = 0x01,
    MQTTSN_GWINFO = 0x02,
    MQTTSN_CONNECT = 0x04,
    MQTTSN_CONNACK = 0x05,
    MQTTSN_WILLTOPICREQ = 0x06,
    MQTTSN_WILLTOPIC = 0x07,
    MQTTSN_WILLMSGREQ = 0x08,
    MQTTSN_WILLMSG = 0x09,
    MQTTSN_REGISTER = 0x0A,
    MQTTSN_REGACK = 0x0B,
    MQTTSN_PUBLISH = 0x0C,
    MQTTSN_PUBACK = 0x0D,
    MQTTSN_PUBCOMP = 0x0E,
    MQTTSN_PUBREC = 0x0F,
    MQTTSN_PUBREL = 0x10,
    MQTTSN_SUBSCRIBE = 0x12,
    MQTTSN_SUBACK = 0x13,
    MQTTSN_UNSUBSCRIBE = 0x14,
    MQTTSN_UNSUBACK = 0x15,
    MQTTSN_PINGREQ = 0x16,
    MQTTSN_PINGRESP = 0x17,
    MQTTSN_DISCONNECT = 0x18,
    MQTTSN_WILLTOPICUPD = 0x1A,
    MQTTSN_WILLTOPICRESP = 0x1B,
    MQTTSN_WILLMSGUPD = 0x1C,
    MQTTSN_WILLMSGRESP = 0x1D,
};

// Topic id types of the flags byte.
enum MqttSnTopicType : uint8_t {
    MQTTSN_TOPIC_NORMAL = 0,
    MQTTSN_TOPIC_PREDEFINED = 1,
    MQTTSN_TOPIC_SHORT = 2,
};

// QoS as the API counts it: 0, 1, 2, and 3 for QoS -1 (same bits on the wire).
constexpr uint8_t MQTTSN_QOS_M1 = 3;

// The flags byte, unpacked.
struct MqttSnFlags {
    uint8_t dup, qos, retain, will, clean_session, topic_type;
};
uint8_t mqttsn_flags_pack(const MqttSnFlags &f);
MqttSnFlags mqttsn_flags_unpack(uint8_t b);

// One packet. Which members a type uses:
//   CONNECT       flags (will, clean_session), duration, client_id
//   CONNACK, WILLTOPICRESP, WILLMSGRESP   return_code
//   WILLTOPIC, WILLTOPICUPD  flags (qos, retain), text = will topic (empty = delete)
//   WILLMSG, WILLMSGUPD      data = will message
//   REGISTER      topic_id, msg_id, text = topic name
//   REGACK, PUBACK topic_id, msg_id, return_code
//   PUBLISH       flags, topic_id (short name: its two characters, first in
//                 the high byte), msg_id, data = payload
//   PUBREC, PUBREL, PUBCOMP, UNSUBACK  msg_id
//   SUBSCRIBE, UNSUBSCRIBE  flags, msg_id, text = topic name (normal type) or
//                 topic_id (predefined, short)
//   SUBACK        flags (qos), topic_id, msg_id, return_code
//   PINGREQ       text = client id (may be empty)
//   DISCONNECT    has_duration, duration
// Texts are not NUL-terminated: pointer and length (decoded ones point into
// the datagram).
struct MqttSnPacket {
    uint8_t type;
    MqttSnFlags flags;
    uint16_t duration;
    uint8_t has_duration;
    uint16_t topic_id;
    uint16_t msg_id;
    uint8_t return_code;
    const uint8_t *text;
    uint16_t text_length;
    const uint8_t *data;
    uint32_t data_length;
    // CONNECT only: the client id (text is free for it too, but keep apart).
    const uint8_t *client_id;
    uint16_t client_id_length;
};

// Bytes of the length field for a packet of `total` bytes: 1 below 256, else 3.
constexpr size_t mqttsn_length_field(size_t total) {
    return total < 256 ? 1 : 3;
}
// Size of the encoded packet (0 for an unknown type).
size_t mqttsn_encoded_size(const MqttSnPacket &p);
// Bytes written, or out_of_buffer / bad_arg (negative). A packet above 65535
// bytes is bad_arg.
int mqttsn_encode(uint8_t *buf, size_t size, const MqttSnPacket &p);

// Total length announced by the first bytes of a datagram; *header = bytes
// of the length field. cont: fewer bytes than the length field needs;
// malformed: a length of 0, or a 3-byte form whose length is below 4.
MqttRc mqttsn_decode_length(const uint8_t *in, size_t n, uint32_t *total, uint8_t *header);

// Decodes one whole datagram. ok, or malformed (length field not equal to
// `size`, truncated field, unknown type), or `not_found` for the discovery
// packets the client ignores.
MqttRc mqttsn_decode(const uint8_t *in, size_t size, MqttSnPacket *out);
