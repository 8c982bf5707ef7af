// GSM 07.10 multiplexer: the channel rings and the ports the channels carry,
// and the start and close of the multiplexer. What the frames mean is the
// protocol machine's (cmux_engine.h); this file carries out its actions, the
// task and the frame output are in cmux_task.cpp.
#include "at/cmux/cmux.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "at/cmux/cmux_engine.h"
#include "at/cmux/cmux_frame.h"
#include "at/cmux/cmux_internal.h"
#include "at/engine/atp_routing.h"
#include "at/modem/extatp.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace cmux_impl {

channel _ch[CMUX_CHANNEL_COUNT];
CmuxEngine _engine;                     // under _ch_mtx
size_t _rx_queued[CMUX_CHANNEL_COUNT];  // bytes waiting after the last delivery (under _ch_mtx)
std::atomic<uint8_t> _state{CMUX_STATE_OFF};
std::atomic<uint8_t> _phys{0};
std::atomic<uint16_t> _n1{CMUX_N1_DEFAULT};
uint8_t _flow = 0;
uint8_t _saved_bitrate = 0;
bool _bitrate_saved = false;
uint8_t _saved_rx_char_enable = 0;
uint8_t _saved_rx_char = 0;
std::atomic<bool> _closing{false};  // a close was asked: read nothing more
ovra_os_ev _room_ev = nullptr;      // bit DLCI: its output ring freed room (or closed)
std::mutex _ch_mtx;                 // the channel table, the receive rings and the protocol machine
std::mutex _tx_mtx;                 // the output rings (after _ch_mtx when both are taken)
std::mutex _start_lock;

// ---- low power ----

int _lp_init(void **handle) {
    if (handle) *handle = nullptr;
    return 1;
}
int _lp_set_cfun(void *, uint8_t level) {
    return qmi_at_set_cfun_level(level) ? 1 : 0;
}
void _lp_deinit(void *) {}
const CmuxLowPowerOps _lp_default = {_lp_init, _lp_set_cfun, _lp_deinit};
std::atomic<const CmuxLowPowerOps *> _lp_ops{&_lp_default};

bool _channel_ok(uint8_t dlci) {
    return dlci >= 1 && dlci <= CMUX_DLCI_MAX;
}

// ---- channels ----

void _deliver_event(const channel &c, uint8_t event, int16_t data) {
    if (c.event_cb && c.at_port) c.event_cb(c.at_port, event, data);
}

// The host speaks the multiplexer: the AT ports of DLCIs 2..4 leave their
// own ports (DLCI 1's was moved at the start).
void _take_ports() {
    for (uint8_t d = 2; d <= CMUX_DLCI_MAX; d++)
        if (_ch[d].at_port) VSD_Reattach(_ch[d].at_port, 0);
    _arm_phys();
}

void _opened(uint8_t dlci) {
    channel &c = _ch[dlci];
    {
        guard g(_ch_mtx);
        c.rx.clear();
        {
            guard t(_tx_mtx);
            c.tx.clear();
        }
        c.resume_posted = false;
        c.open = true;
    }
    if (dlci == 0) return;
    VSD_Reattach(c.at_port, static_cast<uint8_t>(10 + dlci));
    c.event_cb = VSD_PortEvent;
    _arm_phys();
    LOCAL_LOG(TL_LOG, "CMUX: DLCI %d open on AT port %d", dlci, c.at_port);
}

void _closed(uint8_t dlci) {
    if (dlci >= CMUX_CHANNEL_COUNT) return;
    channel &c = _ch[dlci];
    if (dlci != 0 && c.event_cb) _deliver_event(c, CMUX_EV_CLOSED, 0);
    bool detach;
    {
        guard g(_ch_mtx);
        detach = c.open && dlci != 0 && c.at_port;
        c.open = false;
        c.rx.clear();
        {
            guard t(_tx_mtx);
            c.tx.clear();
        }
    }
    if (detach) VSD_Reattach(c.at_port, 0);
}

void _on_resume(uint8_t dlci) {
    if (!_channel_ok(dlci)) return;
    channel &c = _ch[dlci];
    small_actions a;
    {
        guard g(_ch_mtx);
        c.resume_posted = false;
        if (c.open) cmux_engine_rx_room(_engine, dlci, c.rx.room(), a);
    }
    _apply(a);
}

// While the task splits a block read from the port, each DLCI hears of its
// data once for the block instead of once per frame: its reader then takes
// many frames' bytes per wake. Anything else the frames cause goes after the
// data events, as before. Task thread only.
thread_local bool _rx_batching = false;
uint32_t _rx_pending = 0;  // DLCIs with data not told yet

void _rx_batch(bool on) {
    _rx_batching = on;
}

void _rx_flush() {
    const uint32_t pending = _rx_pending;
    _rx_pending = 0;
    for (uint8_t d = 1; d <= CMUX_DLCI_MAX; d++)
        if (pending & (1u << d)) _deliver_event(_ch[d], HW_ASC_EV_RX, static_cast<int16_t>(_rx_queued[d]));
}

// Carries out the protocol machine's actions in their order.
void _apply(CmuxActions &a) {
    for (size_t i = 0; i < a.count; i++) {
        const CmuxAction &x = a.list[i];
        if (_rx_batching && x.kind == CmuxActionKind::Deliver) {
            if (x.len) _rx_pending |= 1u << x.dlci;
            continue;
        }
        if (_rx_batching && _rx_pending) _rx_flush();
        switch (x.kind) {
            case CmuxActionKind::Send:
                _send_frame(x.data, x.len);
                break;
            case CmuxActionKind::TakePorts:
                _state = CMUX_STATE_OPEN;
                _take_ports();
                break;
            case CmuxActionKind::Opened:
                _opened(x.dlci);
                break;
            case CmuxActionKind::Closed:
                _closed(x.dlci);
                break;
            case CmuxActionKind::Deliver:  // already in the ring: the channel hears of it
                if (x.len)
                    _deliver_event(_ch[x.dlci], HW_ASC_EV_RX, static_cast<int16_t>(_rx_queued[x.dlci]));
                break;
            case CmuxActionKind::HostSignals:
                _deliver_event(_ch[x.dlci], HW_ASC_EV_DTR, (x.value & CMUX_V24_RTC) ? 1 : 0);
                break;
            case CmuxActionKind::TxResume:
                _post_once(_tx_posted, CMUX_QMSG_TX);
                break;
            case CmuxActionKind::PowerSave:
                HWPWSSet(x.value);
                break;
            case CmuxActionKind::CloseMux:
                _closing = true;
                _post(CMUX_QMSG_CLOSE, 0);
                break;
        }
    }
    if (a.overflow)
        LOCAL_LOG(TL_WARNING, "CMUX: answers of a control frame beyond %d dropped", static_cast<int>(a.max));
    a.clear();
}

// ---- routing calls of port ids 11..14 ----

int _op_write(uint8_t dlci, const void *data, uint16_t len) {
    return CMUX_UserDataSend(dlci, data, len, 0);
}
int _op_read(uint8_t dlci, void *out, uint16_t len) {
    return CMUX_ChannelRead(dlci, out, len);
}
int _op_rx_count(uint8_t dlci) {
    return CMUX_QueuePeek(dlci);
}
int _op_tx_queued(uint8_t dlci) {
    return CMUX_TxQueued(dlci);
}
int _op_tx_space(uint8_t dlci) {
    return CMUX_TxSpace(dlci);
}
int _op_ioctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param) {
    return CMUX_ChannelIoctl(dlci, request, arg, param);
}
int _op_active(void) {
    return _state != CMUX_STATE_OFF ? 1 : 0;
}
void _op_room_arm(uint8_t dlci) {
    if (_room_ev && _channel_ok(dlci)) ovra_os_ev_clear(_room_ev, 1u << dlci);
}
void _op_room_wait(uint8_t dlci, uint32_t ticks) {
    if (!_room_ev || !_channel_ok(dlci)) {
        ovra_os_taskSleep(ticks);
        return;
    }
    uint32_t bits = 0;
    // No clear on wake: every writer waiting on the channel retries. A failed
    // wait still takes its time, so callers counting ticks cannot spin.
    ovra_os_result rc = ovra_os_ev_get(_room_ev, 1u << dlci, OVRA_OS_EV_OR, &bits, ticks);
    if (rc != OVRA_OS_SUCCESS && rc != OVRA_OS_NO_EVENTS) ovra_os_taskSleep(ticks);
}
const AtPipeOps _ops = {.write = _op_write,
                        .read = _op_read,
                        .rx_ready = _op_rx_count,
                        .tx_queued = _op_tx_queued,
                        .tx_room = _op_tx_space,
                        .control = _op_ioctl,
                        .active = _op_active,
                        .tx_idle = nullptr,
                        .flush_rx = nullptr,
                        .attach = nullptr,
                        .room_arm = _op_room_arm,
                        .room_wait = _op_room_wait};

}  // namespace cmux_impl

using namespace cmux_impl;

extern "C" {

int CMUX_SetN1(uint16_t n1) {
    if (n1 < 1 || n1 > CMUX_N1_MAX) return 0;
    _n1 = n1;
    return 1;
}

uint16_t CMUX_GetN1(void) {
    return _n1;
}
uint8_t CMUX_GetState(void) {
    return _state;
}
uint8_t CMUX_GetPhysicalPort(void) {
    return _state != CMUX_STATE_OFF ? _phys.load() : 0;
}

int CMUX_Start(uint8_t at_port, uint8_t flow) {
    std::lock_guard<std::mutex> lock(_start_lock);
    if (_state != CMUX_STATE_OFF) return 2;
    VsdAtPort *e = VSD_GetAtPort(at_port);
    uint8_t idx;
    if (!e || !(tal_port_is_uart(e->port_id, &idx) || tal_port_is_usb(e->port_id, &idx))) {
        LOCAL_LOG(TL_ERROR, "CMUX: AT port %d is on no UART or USB port", at_port);
        return 0;
    }
    if (!_ensure_task()) return 0;
    const uint8_t phys = e->port_id;
    // DLCI 1 carries the AT port that asked; 2..4 the other AT ports 1..4.
    uint8_t ports[CMUX_DLCI_MAX + 1] = {0, at_port, 0, 0, 0};
    for (uint8_t p = 1, d = 2; p <= 4 && d <= CMUX_DLCI_MAX; p++)
        if (p != at_port) ports[d++] = p;
    {
        guard g(_ch_mtx);
        bool configured[CMUX_CHANNEL_COUNT] = {};
        for (uint8_t d = 0; d < CMUX_CHANNEL_COUNT; d++) {
            channel &c = _ch[d];
            c.open = false;
            c.rx.clear();
            {
                guard t(_tx_mtx);
                c.tx.clear();
            }
            c.resume_posted = false;
            c.event_cb = nullptr;
            c.at_port = d <= CMUX_DLCI_MAX ? ports[d] : 0;
            VsdAtPort *ap = c.at_port ? VSD_GetAtPort(c.at_port) : nullptr;
            c.saved_port_id = ap ? ap->port_id : 0;
            configured[d] = c.at_port != 0;
        }
        cmux_engine_init(_engine, configured);
    }
    _phys = phys;
    _flow = flow;
    _bitrate_saved = HW_ASC_Ioctl(phys, HW_ASC_IOCTL_GET_BITRATE, 0, &_saved_bitrate) == 0;
    if (HW_ASC_PortCtx *pc = HW_ASC_GetPortCtx(phys, 0)) {
        _saved_rx_char_enable = pc->rx_char_enable;
        _saved_rx_char = pc->rx_char;
    }
    HW_ASC_SetRxCharEvent(phys, 0, 13);
    HW_ASC_SetTxRoomEvent(phys, 1);
    cmux_splitter_init(&_splitter, _frame_buf, sizeof _frame_buf, _n1);
    _closing = false;
    atp_routing_set_cmux_ops(&_ops);
    _state = CMUX_STATE_STARTED;
    // The asking AT port moves to DLCI 1 at once: its output stays plain text
    // until the first SABM, and the host's frames no longer reach its parser.
    VSD_Reattach(at_port, 11);
    _ch[1].event_cb = VSD_PortEvent;
    _arm_phys();
    LOCAL_LOG(TL_LOG, "CMUX: started on port %d, N1 %d, flow %d", phys, static_cast<int>(_n1), flow);
    // Bytes that came with the command line are the host's first frames.
    if (HW_ASC_RxCount(phys) > 0) _post_once(_rx_posted, CMUX_QMSG_RX);
    return 1;
}

int CMUX_RequestClose(void) {
    if (_state == CMUX_STATE_OFF) return 0;
    return _post(CMUX_QMSG_CLOSE, 0) ? 1 : 0;
}

int CMUX_QueuePeek(uint8_t dlci) {
    if (dlci >= CMUX_CHANNEL_COUNT) return 0;
    guard g(_ch_mtx);
    return static_cast<int>(_ch[dlci].rx.count);
}

int CMUX_UserDataSend(uint8_t dlci, const void *data, uint16_t len, uint8_t) {
    if (!_channel_ok(dlci) || (!data && len)) return -1;
    const uint8_t st = _state;
    if (st == CMUX_STATE_OFF) return -1;
    if (st == CMUX_STATE_STARTED) {
        if (dlci != 1) return -1;
        guard out(_out_mtx);
        return HW_ASC_Write(_phys, data, len);  // the answer to +CMUX, before any frame
    }
    channel &c = _ch[dlci];
    size_t put;
    {
        guard t(_tx_mtx);
        if (!c.open) return -1;
        put = c.tx.put(static_cast<const uint8_t *>(data), len);
    }
    _drain();
    return static_cast<int>(put);
}

int CMUX_ChannelRead(uint8_t dlci, void *out, uint16_t len) {
    if (!_channel_ok(dlci) || !out) return 0;
    channel &c = _ch[dlci];
    size_t n;
    bool resume;
    {
        guard g(_ch_mtx);
        n = c.rx.get(static_cast<uint8_t *>(out), len);
        resume = _engine.ch[dlci].rx_paused && c.rx.room() >= CMUX_RX_RESUME_ROOM;
    }
    if (resume && !c.resume_posted.exchange(true) && !_post(CMUX_QMSG_RESUME, dlci)) c.resume_posted = false;
    if (n && _wait_dlci == dlci &&
        static_cast<size_t>(CMUX_RX_QUEUE_SIZE - CMUX_QueuePeek(dlci)) >= _wait_room)
        _post_once(_rx_posted, CMUX_QMSG_RX);  // the held input fits now
    return static_cast<int>(n);
}

int CMUX_TxQueued(uint8_t dlci) {
    if (dlci >= CMUX_CHANNEL_COUNT) return -1;
    guard t(_tx_mtx);
    return _ch[dlci].open ? static_cast<int>(_ch[dlci].tx.count) : 0;
}

int CMUX_TxSpace(uint8_t dlci) {
    if (!_channel_ok(dlci)) return 0;
    if (_state == CMUX_STATE_STARTED && dlci == 1) return HW_ASC_TxSpace(_phys);
    guard t(_tx_mtx);
    return _ch[dlci].open ? static_cast<int>(_ch[dlci].tx.room()) : 0;
}

int CMUX_ChannelIoctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param) {
    if (!_channel_ok(dlci) || _state == CMUX_STATE_OFF) return -1;
    uint8_t bit = 0;
    switch (request) {
        case HW_ASC_IOCTL_SET_DCD:
            bit = CMUX_V24_DV;
            break;
        case HW_ASC_IOCTL_SET_RI:
            bit = CMUX_V24_IC;
            break;
        case HW_ASC_IOCTL_SET_DSR:
            bit = CMUX_V24_RTC;
            break;
        case HW_ASC_IOCTL_GET_DTR:
            if (!param) return -1;
            {
                guard g(_ch_mtx);
                *static_cast<uint8_t *>(param) = (_engine.ch[dlci].host_v24 & CMUX_V24_RTC) ? 1 : 0;
            }
            return 0;
        case HW_ASC_IOCTL_GET_BITRATE:
        case HW_ASC_IOCTL_GET_FLOW:
        case HW_ASC_IOCTL_DTR_MODES:
        case HW_ASC_IOCTL_DTR_MODE_CUR:
        case HW_ASC_IOCTL_DTR_MODE_DEFAULT:
            return HW_ASC_Ioctl(_phys, request, arg, param);
        case HW_ASC_IOCTL_SET_BITRATE:
        case HW_ASC_IOCTL_SET_FLOW:
        case HW_ASC_IOCTL_DTR_MODE_SET:
            return 0;  // the physical line belongs to the multiplexer
        default:
            return -1;
    }
    small_actions a;
    {
        guard g(_ch_mtx);
        cmux_engine_set_signal(_engine, dlci, bit, arg != 0, a);
    }
    if (a.count) {
        _drain_now();  // the signal change follows the data written before it
        _apply(a);
    }
    return 0;
}

void HWPWSSet(uint8_t level) {
    const CmuxLowPowerOps *ops = _lp_ops;
    void *handle = nullptr;
    if (!ops || !ops->init || ops->init(&handle) != 1) {
        LOCAL_LOG(TL_ERROR, "[%s]: ovra_low_power_init failed", "HWPWSSet");
        return;
    }
    if (!ops->set_cfun || ops->set_cfun(handle, level) != 1)
        LOCAL_LOG(TL_ERROR, "[%s]: error setting CFUN level %d", "HWPWSSet", level);
    if (ops->deinit) ops->deinit(handle);
}

void cmux_set_low_power_ops(const CmuxLowPowerOps *ops) {
    _lp_ops = ops ? ops : &_lp_default;
}

}  // extern "C"
