// The pipe table of the AT ports, the calls with their defaults and the
// routing of an AT port's calls to its pipe.
#include "at/serial/at_pipe.h"

#include <array>
#include <atomic>

#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"

namespace {

constexpr AtPipeOps _nothing{};  // a kind whose pipe is not installed takes nothing

std::array<std::atomic<const AtPipeOps *>, AT_PIPE_KINDS> _pipes{};

const AtPipeOps *_pipe(int kind) {
    const AtPipeOps *p = _pipes[kind].load(std::memory_order_acquire);
    if (!p && kind == AT_PIPE_SERIAL) return hw_asc_pipe();
    return p ? p : &_nothing;
}

int _in_range(uint8_t id, uint8_t lo, uint8_t hi, uint8_t *index, uint8_t base) {
    if (id < lo || id > hi) return 0;
    if (index) *index = static_cast<uint8_t>(id - base);
    return 1;
}

}  // namespace

extern "C" {

int tal_port_is_uart(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 1, 2, index, 0);
}
int tal_port_is_usb(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 3, 4, index, 0);
}
int tal_port_is_ati(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 5, 10, index, 5);
}
int tal_port_is_cmux(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 11, 14, index, 10);
}

void at_pipe_install(AtPipeKind kind, const AtPipeOps *ops) {
    if (kind >= 0 && kind < AT_PIPE_KINDS) _pipes[kind].store(ops, std::memory_order_release);
}

const AtPipeOps *at_pipe_installed(AtPipeKind kind) {
    if (kind < 0 || kind >= AT_PIPE_KINDS) return nullptr;
    const AtPipeOps *p = _pipe(kind);
    return p == &_nothing ? nullptr : p;
}

const AtPipeOps *at_pipe_of(uint8_t port_id, uint8_t *index) {
    uint8_t idx = 0;
    const AtPipeOps *p = nullptr;
    if (tal_port_is_uart(port_id, &idx) || tal_port_is_usb(port_id, &idx))
        p = _pipe(AT_PIPE_SERIAL);
    else if (tal_port_is_ati(port_id, &idx))
        p = _pipe(AT_PIPE_ATI);
    else if (tal_port_is_cmux(port_id, &idx))
        p = _pipe(AT_PIPE_MUX);
    if (p && index) *index = idx;
    return p;
}

int at_pipe_write(const AtPipeOps *p, uint8_t index, const void *data, uint16_t len) {
    return p && p->write ? p->write(index, data, len) : 0;
}
int at_pipe_read(const AtPipeOps *p, uint8_t index, void *out, uint16_t len) {
    return p && p->read ? p->read(index, out, len) : 0;
}
int at_pipe_rx_ready(const AtPipeOps *p, uint8_t index) {
    return p && p->rx_ready ? p->rx_ready(index) : 0;
}
int at_pipe_tx_queued(const AtPipeOps *p, uint8_t index) {
    return p && p->tx_queued ? p->tx_queued(index) : 0;
}
int at_pipe_tx_room(const AtPipeOps *p, uint8_t index) {
    return p && p->tx_room ? p->tx_room(index) : 0;
}
int at_pipe_control(const AtPipeOps *p, uint8_t index, uint32_t request, uint16_t arg, void *param) {
    return p && p->control ? p->control(index, request, arg, param) : -4;
}
int at_pipe_active(const AtPipeOps *p) {
    return p && p->active ? p->active() : 0;
}
int at_pipe_tx_idle(const AtPipeOps *p, uint8_t index) {
    return p && p->tx_idle ? p->tx_idle(index) : 1;
}
int at_pipe_flush_rx(const AtPipeOps *p, uint8_t index) {
    if (p && p->flush_rx) return p->flush_rx(index);
    uint8_t buf[256];
    int total = 0;
    for (;;) {
        int n = at_pipe_read(p, index, buf, sizeof buf);
        if (n <= 0) return n < 0 && !total ? n : total;
        total += n;
    }
}
void at_pipe_attach(const AtPipeOps *p, uint8_t index, uint8_t at_port, uint32_t *link_data) {
    if (p && p->attach) p->attach(index, at_port, link_data);
}
void at_pipe_room_arm(const AtPipeOps *p, uint8_t index) {
    if (p && p->room_arm) p->room_arm(index);
}
void at_pipe_room_wait(const AtPipeOps *p, uint8_t index, uint32_t ticks) {
    if (p && p->room_wait)
        p->room_wait(index, ticks);
    else
        ovra_os_taskSleep(ticks);
}

int VSD_Write(uint8_t at_port, const void *data, uint16_t len) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -1;
    if (e->port_id == 0) return -2;
    uint8_t idx;
    const AtPipeOps *pipe = at_pipe_of(e->port_id, &idx);
    return pipe ? at_pipe_write(pipe, idx, data, len) : -3;
}

int CMux_Ioctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param) {
    const AtPipeOps *pipe = at_pipe_installed(AT_PIPE_MUX);
    return pipe && pipe->control ? pipe->control(dlci, request, arg, param) : -1;
}

int VSD_Ioctl(uint8_t at_port, uint32_t request, uint16_t arg, void *param) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -2;
    if (e->port_id == 0) return -3;
    uint8_t idx;
    const AtPipeOps *pipe = at_pipe_of(e->port_id, &idx);
    return pipe ? at_pipe_control(pipe, idx, request, arg, param) : -4;
}

}  // extern "C"
