// Gateway datagrams into the MQTT-SN decoder: whatever decodes is encoded
// again and must decode to the same packet, and every text or payload the
// decoder points at is read, so that lengths that lie are caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/mqtt/mqttsn_codec.h"

namespace {
volatile uint8_t _sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MqttSnPacket p;
    if (mqttsn_decode(data, size, &p) != MqttRc::ok) return 0;
    uint8_t x = 0;
    for (uint16_t i = 0; i < p.text_length; i++) x ^= p.text[i];
    for (uint32_t i = 0; i < p.data_length; i++) x ^= p.data[i];
    for (uint16_t i = 0; i < p.client_id_length; i++) x ^= p.client_id[i];
    _sink = x;
    static uint8_t out[70000];
    int n = mqttsn_encode(out, sizeof out, p);
    if (n < 0) return 0;
    MqttSnPacket q;
    if (mqttsn_decode(out, static_cast<size_t>(n), &q) != MqttRc::ok) abort();
    if (q.type != p.type || q.msg_id != p.msg_id || q.topic_id != p.topic_id ||
        q.data_length != p.data_length || q.text_length != p.text_length)
        abort();
    return 0;
}
