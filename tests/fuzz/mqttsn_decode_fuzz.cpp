// Gateway datagrams into the MQTT-SN decoder: whatever decodes is encoded
// again and must decode to the same packet, and every text or payload the
// decoder points at is read, so that lengths that lie are caught. Then the
// same bytes, cut into datagrams (each led by a size byte), through the
// client kit's reader with a small receive buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/mqtt/mqttsn_client.h"
#include "platform/mqtt/mqttsn_codec.h"

namespace {
volatile uint8_t _sink;

// Datagrams in place: [size][bytes]...
struct _link {
    const uint8_t *data;
    size_t size, pos;
    bool next(size_t *at, size_t *n) const {
        if (pos >= size) return false;
        *n = data[pos];
        *at = pos + 1;
        if (*at + *n > size) *n = size - *at;
        return true;
    }
};
int _peek(void *ctx, uint8_t *buf, int32_t n, int32_t) {
    auto *l = static_cast<_link *>(ctx);
    size_t at, k;
    if (!l->next(&at, &k)) return -8;
    if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
    memcpy(buf, l->data + at, k);
    return static_cast<int>(k);
}
int _read(void *ctx, uint8_t *buf, int32_t n, int32_t t) {
    auto *l = static_cast<_link *>(ctx);
    size_t at, k;
    if (!l->next(&at, &k)) return -8;
    int r = _peek(ctx, buf, n, t);
    l->pos = at + k;
    return r;
}
int _write(void *, const uint8_t *, int32_t n, int32_t) {
    return n;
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
void *_alloc(uint32_t n) {
    return malloc(n);
}
void _free(void *p) {
    free(p);
}
constexpr MqttSnAlloc _mem = {_alloc, _free};
int _on_message(MqttSnClient *, MqttSnMessage *m, uint8_t, uint8_t) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < m->buffer_length; i++) x ^= m->buffer[i];
    _sink = x;
    return 0;
}

void _through_kit(const uint8_t *data, size_t size) {
    _link l{data, size, 0};
    MqttNet net{&l, nullptr, _read, _write, nullptr, _peek, nullptr};
    uint8_t tx[32], rx[32];
    MqttSnClient c{};
    if (MqttSnClient_Init(&c, &net, _on_message, tx, sizeof tx, rx, sizeof rx, 1000, &_sems, &_mem) != 0)
        return;
    for (int i = 0; i < 64 && l.pos < l.size; i++)
        if (MqttSnClient_WaitMessage(&c, 1000) == -8) break;
    MqttSnClient_DeInit(&c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    _through_kit(data, size);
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
