// Broker bytes into the MQTT decoder, whole (every packet type, both protocol
// levels) and as a stream through the client kit's reader with small
// buffers, so that lengths that lie are caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/mqtt/mqtt_client.h"
#include "platform/mqtt/mqtt_codec.h"

namespace {

volatile uint8_t _sink;

struct _stream {
    const uint8_t *data;
    size_t size, pos;
};

int _read(void *ctx, uint8_t *buf, int32_t n, int32_t) {
    auto *s = static_cast<_stream *>(ctx);
    if (s->pos >= s->size) return -8;
    size_t k = s->size - s->pos;
    if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
    if (k > 7) k = 7;  // short reads, as a socket gives them
    memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}
int _write(void *, const uint8_t *, int32_t n, int32_t) {
    return n;
}
int _disconnect(void *) {
    return 0;
}

int _sem_ok(MqttSem *) {
    return 0;
}
int _sem_timer(MqttSem *, int32_t) {
    return 0;
}
uint64_t _now() {
    return 0;
}
constexpr MqttSemOps _sems = {_sem_ok, _sem_ok, _sem_ok, _sem_timer, _sem_ok, _now};

int _on_message(MqttClient *, MqttMessage *m, uint8_t msg_new, uint8_t) {
    // Touch every byte the kit says it handed over.
    uint8_t x = 0;
    if (msg_new)
        for (uint16_t i = 0; i < m->topic_length; i++) x ^= m->topic[i];
    for (uint32_t i = 0; i < m->buffer_length; i++) x ^= m->buffer[i];
    _sink = x;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (uint8_t level : {uint8_t{4}, uint8_t{5}}) {
        size_t pos = 0;
        while (pos < size) {
            MqttDecoded d;
            size_t used = 0;
            if (mqtt_decode_packet(data + pos, size - pos, level, &d, &used) != MqttRc::ok || used == 0)
                break;
            if (d.header.type == MQTT_PUBLISH) {
                uint8_t x = 0;
                for (uint16_t i = 0; i < d.publish.topic_length; i++) x ^= d.publish.topic[i];
                _sink = x;
            }
            pos += used;
        }
    }
    _stream s{data, size, 0};
    MqttNet net{&s, nullptr, _read, _write, _disconnect, nullptr, nullptr};
    uint8_t tx[64], rx[32];
    MqttClient c{};
    if (MqttClient_Init(&c, &net, _on_message, tx, sizeof tx, rx, sizeof rx, 1000, &_sems) != 0) return 0;
    c.protocol_level = size && (data[0] & 1) ? 5 : 4;
    for (int i = 0; i < 64 && s.pos < s.size; i++) {
        int rc = MqttClient_WaitMessage(&c, 1000);
        if (rc == -8) break;
    }
    MqttClient_DeInit(&c);
    return 0;
}
