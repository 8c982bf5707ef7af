// The AT port table: the pipe behind each AT port and the VSD_ calls on it.
#include "at/serial/vsd.h"

#include <string.h>

#include <array>

#include "at/serial/at_pipe.h"
#include "at/serial/hw_asc.h"
#include "at/serial/serial_result.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"
#include "platform/diag/diag.h"
#include "platform/serial/smd.h"
#include "runtime/os/os_named.h"

namespace {

std::array<VsdAtPort, VSD_AT_PORT_COUNT + 1> _at_ports{};  // slot 0 unused

bool _at_port_ok(uint8_t at_port) {
    return at_port >= 1 && at_port <= VSD_AT_PORT_COUNT;
}

// The pipe behind an AT port.
struct _route {
    SerialResult result;
    const AtPipeOps *pipe;
    uint8_t index;
};
_route _route_of(uint8_t at_port) {
    if (!_at_port_ok(at_port)) return {SerialResult::BadPort, nullptr, 0};
    uint8_t id = _at_ports[at_port].port_id;
    if (id == 0) return {SerialResult::Unattached, nullptr, 0};
    uint8_t index = 0;
    const AtPipeOps *pipe = at_pipe_of(id, &index);
    if (!pipe) return {SerialResult::NoPipe, nullptr, 0};
    return {SerialResult::Ok, pipe, index};
}

// The virtual serial devices as a pipe: AT text to the modem, its output back.
int _dev_write(uint8_t dev, const void *data, uint16_t len) {
    return m2m_vsd_rx_usr_data(dev, static_cast<const uint8_t *>(data), len);
}
int _dev_read(uint8_t dev, void *out, uint16_t len) {
    return m2m_vsd_tx_usr_data(dev, static_cast<uint8_t *>(out), len);
}
const AtPipeOps _dev_pipe = {
    _dev_write, _dev_read, m2m_vsd_tx_pending, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr};

}  // namespace

extern "C" {

// ---- AT port table ----

VsdAtPort *VSD_GetAtPort(uint8_t at_port) {
    return _at_port_ok(at_port) ? &_at_ports[at_port] : nullptr;
}

int VSD_RegisterEventCb(uint8_t at_port, VSD_EventCb cb) {
    if (!_at_port_ok(at_port)) return -1;
    _at_ports[at_port].cb = cb;
    return 0;
}

int VSD_Reattach(uint8_t at_port, uint8_t port_id) {
    if (!_at_port_ok(at_port)) return -1;
    if (port_id > 14) return -2;
    VsdAtPort &e = _at_ports[at_port];
    _route old = _route_of(at_port);
    if (old.result == SerialResult::Ok) at_pipe_attach(old.pipe, old.index, 0, nullptr);
    e.port_id = port_id;
    e.link_data = 0;
    _route now = _route_of(at_port);
    if (now.result == SerialResult::Ok) at_pipe_attach(now.pipe, now.index, at_port, &e.link_data);
    return 0;
}

int VSD_PortEvent(uint8_t at_port, uint8_t event, int16_t data) {
    if (!_at_port_ok(at_port)) return 0;
    VSD_EventCb cb = _at_ports[at_port].cb;
    return cb ? cb(at_port, event, data) : 0;
}

int VSD_PortEvent1(uint8_t event, int16_t data) {
    return VSD_PortEvent(1, event, data);
}
int VSD_PortEvent2(uint8_t event, int16_t data) {
    return VSD_PortEvent(2, event, data);
}
int VSD_PortEvent3(uint8_t event, int16_t data) {
    return VSD_PortEvent(3, event, data);
}
int VSD_PortEvent4(uint8_t event, int16_t data) {
    return VSD_PortEvent(4, event, data);
}
int VSD_PortEvent5(uint8_t event, int16_t data) {
    return VSD_PortEvent(5, event, data);
}
int VSD_PortEvent6(uint8_t event, int16_t data) {
    return VSD_PortEvent(6, event, data);
}
int VSD_PortEvent7(uint8_t event, int16_t data) {
    return VSD_PortEvent(7, event, data);
}

int VSD_Read(uint8_t at_port, void *out, uint16_t len) {
    _route r = _route_of(at_port);
    return r.result == SerialResult::Ok ? at_pipe_read(r.pipe, r.index, out, len) : -1;
}

int VSD_RxCount(uint8_t at_port) {
    _route r = _route_of(at_port);
    return r.result == SerialResult::Ok ? at_pipe_rx_ready(r.pipe, r.index) : -1;
}

int VSD_FlushRx(uint8_t at_port) {
    _route r = _route_of(at_port);
    return r.result == SerialResult::Ok ? at_pipe_flush_rx(r.pipe, r.index) : -1;
}

int VSD_TxSpace(uint8_t at_port) {
    _route r = _route_of(at_port);
    return r.result == SerialResult::Ok ? at_pipe_tx_room(r.pipe, r.index) : -1;
}

int VSD_TxQueued(uint8_t at_port) {
    _route r = _route_of(at_port);
    switch (r.result) {
        case SerialResult::Ok:
            return at_pipe_tx_queued(r.pipe, r.index);
        case SerialResult::Unattached:
            return -2;
        case SerialResult::NoPipe:
            return -3;
        default:
            return -1;
    }
}

int VSD_TxDrained(uint8_t at_port) {
    _route r = _route_of(at_port);
    return r.result == SerialResult::Ok ? at_pipe_tx_idle(r.pipe, r.index) : 1;
}

int VSD_TxState(uint8_t at_port) {
    return VSD_TxDrained(at_port);
}

int VSD_TxCompletion(uint8_t at_port, const void *data, uint16_t len) {
    return VSD_Write(at_port, data, len);
}

int VSD_SetLines(uint8_t at_port, uint32_t mask, uint32_t value) {
    int rc = 0;
    uint16_t level = value ? 1 : 0;
    if (mask & VSD_LINE_DCD) rc |= VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_DCD, level, nullptr);
    if (mask & VSD_LINE_DSR) rc |= VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_DSR, level, nullptr);
    if (mask & VSD_LINE_RI) rc |= VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_RI, level, nullptr);
    return rc < 0 ? -1 : 0;
}

int VSD_ConfigRead(uint8_t at_port, uint8_t *bitrate, uint8_t *frame, uint8_t *flow) {
    uint8_t b = 0, f = 0;
    if (VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_BITRATE, 0, &b) < 0) return -1;
    if (VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_FLOW, 0, &f) < 0) return -1;
    if (bitrate) *bitrate = b;
    if (frame) *frame = 0;  // 8 data bits, no parity, 1 stop bit: the only frame served
    if (flow) *flow = f;
    return 0;
}

int VSD_ConfigProgram(uint8_t at_port, uint8_t bitrate, uint8_t frame, uint8_t flow, uint8_t bits,
                      uint8_t reserved) {
    (void)frame;
    (void)bits;
    (void)reserved;
    if (VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_BITRATE, bitrate, nullptr) < 0) return -1;
    if ((flow == 0 || flow == 2) && VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_FLOW, flow, nullptr) < 0) return -1;
    return 0;
}

int VSD_IsMainOrMuxPort(uint8_t at_port) {
    if (!_at_port_ok(at_port)) return -1;
    uint8_t id = _at_ports[at_port].port_id;
    if (id == 1) return 1;
    _route r = _route_of(at_port);
    if (r.result == SerialResult::Ok && at_pipe_active(r.pipe) == 1) return 1;
    return id;
}

const AtPipeOps *m2m_vsd_pipe(void) {
    return &_dev_pipe;
}

}  // extern "C"
