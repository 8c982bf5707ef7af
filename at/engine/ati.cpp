// Application AT instances: command and answer buffers behind the parser's
// application ports (port ids 5..10), plugged into the port routing.
#include <cstring>
#include <mutex>

#include "at/engine/atp_core.h"
#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "ovra/ovra_ati.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint8_t _ati_ports = 6;
constexpr uint32_t _ati_magic = 0x41544949;  // "ATII"

struct Ring {
    uint8_t data[OVRA_ATI_BUFFER_SIZE];
    size_t rd = 0, count = 0;
    size_t room() const { return sizeof(data) - count; }
    size_t put(const uint8_t *p, size_t n) {
        size_t k = 0;
        for (; k < n && count < sizeof(data); ++k, ++count) data[(rd + count) % sizeof(data)] = p[k];
        return k;
    }
    size_t take(uint8_t *out, size_t n) {
        size_t k = 0;
        for (; k < n && count > 0; ++k, --count, rd = (rd + 1) % sizeof(data)) out[k] = data[rd];
        return k;
    }
};

}  // namespace

struct ovra_ati_s {
    uint16_t id; /* first field: the instance id of the application list */
    uint32_t magic;
    uint8_t at_instance;
    uint8_t index;
    ovra_ati_cb callback;
    void *user_data;
    Ring commands; /* written by the application, read by the parser */
    Ring answers;  /* written by the parser, read by the application */
};

namespace {

std::mutex _lock;
ovra_ati_s *_ctx[_ati_ports];

ovra_ati_s *_valid(OVRA_ATI_HANDLE h) {
    return (h && h->magic == _ati_magic) ? h : nullptr;
}

int _op_write(uint8_t index, const void *data, uint16_t len) {
    ovra_ati_cb cb = nullptr;
    ovra_ati_s *c;
    size_t waiting;
    size_t taken;
    {
        std::lock_guard<std::mutex> g(_lock);
        c = index < _ati_ports ? _ctx[index] : nullptr;
        if (!c) return static_cast<int>(len);  // nobody listens: the output is dropped
        taken = c->answers.put(static_cast<const uint8_t *>(data), len);
        waiting = c->answers.count;
        cb = c->callback;
    }
    if (cb && taken) cb(c, OVRA_ATI_EV_ANSWER, static_cast<uint32_t>(waiting), nullptr, c->user_data);
    return static_cast<int>(taken);
}

int _op_read(uint8_t index, void *out, uint16_t len) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = index < _ati_ports ? _ctx[index] : nullptr;
    if (!c) return 0;
    return static_cast<int>(c->commands.take(static_cast<uint8_t *>(out), len));
}

int _op_rx_count(uint8_t index) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = index < _ati_ports ? _ctx[index] : nullptr;
    return c ? static_cast<int>(c->commands.count) : 0;
}

int _op_tx_queued(uint8_t index) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = index < _ati_ports ? _ctx[index] : nullptr;
    return c ? static_cast<int>(c->answers.count) : 0;
}

int _op_tx_space(uint8_t index) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = index < _ati_ports ? _ctx[index] : nullptr;
    return c ? static_cast<int>(c->answers.room()) : OVRA_ATI_BUFFER_SIZE;
}

const AtPipeOps _ops = {.write = _op_write,
                        .read = _op_read,
                        .rx_ready = _op_rx_count,
                        .tx_queued = _op_tx_queued,
                        .tx_room = _op_tx_space,
                        .control = nullptr,
                        .active = nullptr,
                        .tx_idle = nullptr,
                        .flush_rx = nullptr,
                        .attach = nullptr,
                        .room_arm = nullptr,
                        .room_wait = nullptr};

}  // namespace

void ati_install_port_ops() {
    atp_routing_set_ati_ops(&_ops);
}

void ati_answer_complete(uint8_t ati_index) {
    ovra_ati_cb cb = nullptr;
    ovra_ati_s *c;
    {
        std::lock_guard<std::mutex> g(_lock);
        c = ati_index < _ati_ports ? _ctx[ati_index] : nullptr;
        if (!c) return;
        cb = c->callback;
    }
    if (cb) cb(c, OVRA_ATI_EV_COMPLETE, 0, nullptr, c->user_data);
}

extern "C" {

int ovra_ati_init(OVRA_ATI_HANDLE *handle, uint32_t at_instance, ovra_ati_cb callback, void *user_data) {
    if (!handle) return 0;
    if (!callback) {
        OVRA_TRACE(TC_ATI, TL_ERROR, "%s: callback function not set", __func__);
        return 0;
    }
    auto *c = static_cast<ovra_ati_s *>(ovra_os_calloc(sizeof(ovra_ati_s)));
    if (!c) return 0;
    new (c) ovra_ati_s{};
    std::lock_guard<std::mutex> g(_lock);
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        if (at_instance != OVRA_ATI_ANY_INSTANCE && at_instance != i) continue;
        AtpInstance *in = atp_instance(i);
        uint8_t index;
        if (!in || !tal_port_is_ati(in->port_id, &index) || index >= _ati_ports || _ctx[index]) continue;
        c->id = i;
        c->magic = _ati_magic;
        c->at_instance = static_cast<uint8_t>(i);
        c->index = index;
        c->callback = callback;
        c->user_data = user_data;
        _ctx[index] = c;
        *handle = c;
        return 1;
    }
    OVRA_TRACE(TC_ATI, TL_ERROR, "%s: atInstance %d is not available in current PORTCFG", __func__,
               static_cast<int>(at_instance));
    ovra_os_free(c);
    return 0;
}

int ovra_ati_deinit(OVRA_ATI_HANDLE handle) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = _valid(handle);
    if (!c || _ctx[c->index] != c) return 0;
    _ctx[c->index] = nullptr;
    c->magic = 0;
    ovra_os_free(c);
    return 1;
}

int ovra_ati_write(OVRA_ATI_HANDLE handle, const void *bytes, uint32_t length) {
    uint16_t at_port;
    {
        std::lock_guard<std::mutex> g(_lock);
        ovra_ati_s *c = _valid(handle);
        if (!c || !bytes || length == 0 || c->commands.room() < length) return 0;
        c->commands.put(static_cast<const uint8_t *>(bytes), length);
        at_port = static_cast<uint16_t>(c->at_instance + 1);
    }
    ovra_atp_data_indication(static_cast<uint8_t>(at_port), HW_ASC_EV_RX,
                             static_cast<int16_t>(length & 0x7FFF));
    return 1;
}

int ovra_ati_send_cmd(OVRA_ATI_HANDLE handle, const char *command) {
    if (!_valid(handle) || !command) return 0;
    size_t n = std::strlen(command);
    AtpSettings *s = atp_settings(handle->at_instance);
    const char s3 = static_cast<char>(s ? s->s3 : 13);
    if (n > 0 && command[n - 1] == s3) return ovra_ati_write(handle, command, static_cast<uint32_t>(n));
    char *buf = static_cast<char *>(ovra_os_malloc(n + 1));
    if (!buf) return 0;
    std::memcpy(buf, command, n);
    buf[n] = s3;
    int r = ovra_ati_write(handle, buf, static_cast<uint32_t>(n + 1));
    ovra_os_free(buf);
    return r;
}

int ovra_ati_read_answer(OVRA_ATI_HANDLE handle, void *buffer, uint32_t size) {
    std::lock_guard<std::mutex> g(_lock);
    ovra_ati_s *c = _valid(handle);
    if (!c || !buffer) return -1;
    return static_cast<int>(c->answers.take(static_cast<uint8_t *>(buffer), size));
}

int ovra_ati_get_at_instance(OVRA_ATI_HANDLE handle) {
    ovra_ati_s *c = _valid(handle);
    return c ? c->at_instance : -1;
}

}  // extern "C"
