// "CMUX_Main": the multiplexer's task reads the physical port, splits and
// holds frames, has the protocol machine answer them, and writes whole frames
// out, draining the channels' output rings in turn.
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

size_t _rr = 0;  // round robin of the output drain

ovra_os_task _task = nullptr;
ovra_os_q _queue = nullptr;
std::mutex _out_mtx;  // the physical port's output: whole frames
std::atomic<bool> _rx_posted{false};
std::atomic<bool> _tx_posted{false};

uint8_t _frame_buf[_frame_max];
CmuxSplitter _splitter;
// Actions of received frames (the task's alone): a control frame of N1 bytes
// may hold hundreds of messages, each answered.
CmuxActionBuffer<1024, 16384> _rx_actions;

struct {
    std::atomic<uint32_t> frames_in{0}, bad_fcs{0}, bad_frames{0}, rx_dropped{0}, frames_out{0};
} _stats;

// ---- queue ----

bool _post(uint32_t id, uint32_t arg) {
    if (!_queue) return false;
    uint32_t m[2] = {id, arg};
    return ovra_os_q_tx(_queue, m, OVRA_OS_NO_WAIT, 0) == OVRA_OS_SUCCESS;
}

void _post_once(std::atomic<bool> &flag, uint32_t id) {
    if (!flag.exchange(true) && !_post(id, 0)) flag = false;
}

int _phys_event(uint8_t port, uint8_t event, int16_t, void *) {
    if (port != _phys || _state == CMUX_STATE_OFF) return 0;
    if (event == HW_ASC_EV_RX || event == HW_ASC_EV_RX_CHAR)
        _post_once(_rx_posted, CMUX_QMSG_RX);
    else if (event == HW_ASC_EV_TX_EMPTY || event == HW_ASC_EV_TX_ROOM)
        _post_once(_tx_posted, CMUX_QMSG_TX);  // refill as soon as there is room
    return 0;
}

void _arm_phys() {
    HW_ASC_SetEventCb(_phys, _phys_event, nullptr);
}

// ---- output ----

// Writes a whole frame when the physical queue has room for it (output lock held).
bool _write_now(const uint8_t *frame, size_t size) {
    const uint8_t phys = _phys;
    if (!phys || HW_ASC_TxSpace(phys) < static_cast<int>(size)) return false;
    if (HW_ASC_Write(phys, frame, static_cast<uint16_t>(size)) != static_cast<int>(size)) return false;
    _stats.frames_out++;
    return true;
}

// Writes a whole frame, waiting (up to _send_checks x _send_retry_ms) until
// the physical queue has room for it: woken when the driver takes a block.
void _send_frame(const uint8_t *frame, size_t total) {
    const uint8_t phys = _phys;
    if (!phys) {
        LOCAL_LOG(TL_ERROR, "SendCMuxBuffer: unable to send data");
        return;
    }
    const uint32_t limit = ovra_os_ms2ticks(_send_checks * _send_retry_ms);
    const uint32_t start = ovra_os_ticks_get();
    bool sent = false;
    for (bool first = true;; first = false) {
        HW_ASC_TxRoomArm(phys);
        {
            guard out(_out_mtx);
            sent = _write_now(frame, total);
        }
        const uint32_t spent = ovra_os_ticks_get() - start;
        if (sent || spent >= limit) break;
        if (first) {
            LOCAL_LOG(TL_WARNING, "SendCMuxBuffer: not enough space in output queue, force HW_ASC TX Kick");
            HW_ASC_TxKick(phys);
        }
        HW_ASC_TxRoomWait(phys, std::min(limit - spent, ovra_os_ms2ticks(_send_retry_ms)));
    }
    if (sent)
        LOCAL_LOG(TL_DEBUG, "SendCMuxBuffer: sent [%d] Bytes", static_cast<int>(total));
    else
        LOCAL_LOG(TL_ERROR, "SendCMuxBuffer: unable to send data");
}

// Moves channel output into UIH frames while the physical queue has room,
// one frame per channel in turn so that no DLCI starves the others; the
// frames of one pass go to the port in one write (output lock held).
void _drain_pass() {
    if (_state != CMUX_STATE_OPEN) return;
    const int space = HW_ASC_TxSpace(_phys);
    if (space <= 0) return;  // the port's room event calls again
    uint8_t buf[HW_ASC_TX_RING_SIZE];
    const size_t room = std::min(static_cast<size_t>(space), sizeof buf);
    size_t used = 0;
    uint32_t frames = 0;
    const size_t n1 = _n1;
    bool may[CMUX_DLCI_MAX + 1] = {};
    {
        guard g(_ch_mtx);
        for (uint8_t d = 1; d <= CMUX_DLCI_MAX; d++) may[d] = _ch[d].open && cmux_engine_may_send(_engine, d);
    }
    uint32_t drained = 0;  // DLCIs whose ring freed room
    guard t(_tx_mtx);
    for (bool progress = true, full = false; progress && !full;) {
        progress = false;
        for (int k = 0; k < CMUX_DLCI_MAX; k++) {
            const uint8_t dlci = static_cast<uint8_t>(1 + (_rr + k) % CMUX_DLCI_MAX);
            channel &c = _ch[dlci];
            if (!may[dlci] || !c.tx.count) continue;
            const size_t n = std::min(c.tx.count, n1);
            if (used + n + 7 > room) {
                full = true;
                break;
            }
            uint8_t *f = buf + used;
            f[0] = CMUX_FLAG;
            const size_t hdr =
                cmux_header_encode(f + 1, static_cast<uint8_t>((dlci << 2) | CMUX_EA), CMUX_CTRL_UIH, n);
            c.tx.get(f + 1 + hdr, n);
            drained |= 1u << dlci;
            f[1 + hdr + n] = cmux_fcs(f + 1, hdr);
            f[2 + hdr + n] = CMUX_FLAG;
            used += 3 + hdr + n;
            frames++;
            progress = true;
        }
        _rr = (_rr + 1) % CMUX_DLCI_MAX;
    }
    if (!used) return;
    // The room was counted under the output lock: the write takes it all.
    const int w = HW_ASC_Write(_phys, buf, static_cast<uint16_t>(used));
    if (_room_ev && drained) ovra_os_ev_set(_room_ev, drained, OVRA_OS_EV_OR);
    if (w == static_cast<int>(used))
        _stats.frames_out += frames;
    else
        LOCAL_LOG(TL_ERROR, "CMUX: port took %d of %d bytes of frames", w, static_cast<int>(used));
}

// One thread drains at a time and the channels' writers never queue for it:
// a writer that finds a drain running counts its request and goes, and the
// drainer makes another pass for every request that came in meanwhile.
std::atomic<uint32_t> _drain_requests{0};

void _drain() {
    if (_drain_requests.fetch_add(1) != 0) return;
    for (uint32_t served = 1;;) {
        {
            guard out(_out_mtx);
            _drain_pass();
        }
        const uint32_t left = _drain_requests.fetch_sub(served) - served;
        if (!left) return;
        served = left;
    }
}

void _drain_now() {
    guard out(_out_mtx);
    _drain_pass();
}

// ---- task ----

// One received frame through the protocol machine (channel lock held); its
// data goes into the channels' rings at once, under the same lock.
void _frame_locked(const uint8_t *frame, size_t size, CmuxActions &a) {
    const size_t first = a.count;
    const uint32_t fcs0 = _engine.bad_fcs, bad0 = _engine.bad_frames;
    cmux_engine_frame(_engine, frame, size, a);
    if (_engine.bad_fcs != fcs0) LOCAL_LOG(TL_WARNING, "CMUX: frame with a bad FCS dropped");
    _stats.bad_fcs += _engine.bad_fcs - fcs0;
    _stats.bad_frames += _engine.bad_frames - bad0;
    for (size_t i = first; i < a.count; i++) {
        CmuxAction &x = a.list[i];
        if (x.kind != CmuxActionKind::Deliver) continue;
        channel &c = _ch[x.dlci];
        if (!c.open) {
            _stats.bad_frames++;
            x.len = 0;
            continue;
        }
        const size_t put = c.rx.put(x.data, x.len);
        if (put < x.len) {
            _stats.rx_dropped += static_cast<uint32_t>(x.len - put);
            LOCAL_LOG(TL_WARNING, "CMUX: DLCI %d receive queue full, %d bytes dropped", x.dlci,
                      static_cast<int>(x.len - put));
        }
        x.len = put;
        _rx_queued[x.dlci] = std::min<size_t>(c.rx.count, 0x7FFF);
        cmux_engine_rx_room(_engine, x.dlci, c.rx.room(), a);  // a pause goes out after the data
    }
}

void _handle_frame(const uint8_t *frame, size_t size) {
    {
        guard g(_ch_mtx);
        _frame_locked(frame, size, _rx_actions);
    }
    _apply(_rx_actions);
}

// Input waits rather than being dropped: a data frame for a DLCI whose receive
// queue cannot take it is held, with the bytes read after it, and the
// physical port is not read until the channel's reader makes room (the host
// was asked to pause the DLCI before that; this catches what was already on
// its way). A reader that makes no room for _hold_ms does not hold up the
// other DLCIs longer: its DLCI's input is dropped, as for a host that ignores
// the pause, until its queue has room again.
struct rx_hold {
    uint8_t frame[_frame_max];
    size_t frame_len = 0;
    uint8_t dlci = 0;
    size_t need = 0;     // information bytes of the held frame
    uint32_t since = 0;  // tick the frame was held
    uint8_t rest[4096];
    size_t rest_pos = 0, rest_len = 0;
} _hold;
bool _overflowing[CMUX_CHANNEL_COUNT];  // the task's: input of the DLCI is dropped
std::atomic<uint8_t> _wait_dlci{0};     // DLCI whose room the input waits for
std::atomic<size_t> _wait_room{0};

// True when the frame is data for an open DLCI whose queue lacks the room
// (channel lock held).
bool _lacks_room(const uint8_t *frame, size_t size, uint8_t *dlci, size_t *need) {
    if (size < 4 || frame[1] != CMUX_CTRL_UIH || !(frame[0] & CMUX_CR)) return false;
    const uint8_t d = frame[0] >> 2;
    size_t info = 0;
    if (!_channel_ok(d) || !cmux_length_decode(frame + 2, size - 2, &info) || info == 0) return false;
    const size_t room = _ch[d].rx.room();
    if (room >= CMUX_RX_RESUME_ROOM) _overflowing[d] = false;
    if (!_ch[d].open || room >= info || _overflowing[d]) return false;
    *dlci = d;
    *need = info;
    return true;
}

int _on_frame(void *, const uint8_t *frame, size_t size) {
    uint8_t d;
    size_t need;
    {
        guard g(_ch_mtx);
        if (_lacks_room(frame, size, &d, &need)) {
            memcpy(_hold.frame, frame, size);
            _hold.frame_len = size;
            _hold.dlci = d;
            _hold.need = need;
            _hold.since = ovra_os_ticks_get();
            _wait_room = need;
            _wait_dlci = d;
            return 1;
        }
        _stats.frames_in++;
        _frame_locked(frame, size, _rx_actions);
    }
    _apply(_rx_actions);
    return _closing ? 1 : 0;
}

// Feeds bytes until a frame is held; false then (the rest is kept).
bool _feed(const uint8_t *p, size_t n) {
    const size_t used = cmux_splitter_feed(&_splitter, p, n, _on_frame, nullptr);
    if (!_hold.frame_len) return !_closing;
    _hold.rest_len = n - used;
    _hold.rest_pos = 0;
    memcpy(_hold.rest, p + used, _hold.rest_len);
    return false;
}

// The held frame and the bytes after it, once its DLCI has room.
bool _resume_held() {
    if (_hold.frame_len) {
        {
            guard g(_ch_mtx);
            const bool waits = _ch[_hold.dlci].open && _ch[_hold.dlci].rx.room() < _hold.need;
            if (waits && ovra_os_ticks_get() - _hold.since < ovra_os_ms2ticks(_hold_ms)) return false;
            if (waits) {
                _overflowing[_hold.dlci] = true;
                LOCAL_LOG(TL_WARNING, "CMUX: DLCI %d reads nothing, its input is dropped", _hold.dlci);
            }
        }
        _wait_dlci = 0;
        const size_t size = _hold.frame_len;
        _hold.frame_len = 0;
        _stats.frames_in++;
        _handle_frame(_hold.frame, size);
    }
    if (_hold.rest_pos < _hold.rest_len) {
        uint8_t rest[sizeof _hold.rest];
        const size_t n = _hold.rest_len - _hold.rest_pos;
        memcpy(rest, _hold.rest + _hold.rest_pos, n);
        _hold.rest_pos = _hold.rest_len = 0;
        if (!_feed(rest, n)) return false;
    }
    return true;
}

void _on_rx_batched() {
    const bool resumed = _resume_held();
    _rx_flush();
    if (!resumed) return;
    uint8_t buf[sizeof _hold.rest];
    while (_state != CMUX_STATE_OFF && !_closing) {
        int n = HW_ASC_Read(_phys, buf, sizeof buf);
        if (n <= 0) break;
        const bool more = _feed(buf, static_cast<size_t>(n));
        _rx_flush();
        if (!more) break;
    }
}

void _on_rx() {
    if (_state == CMUX_STATE_OFF || _closing) return;
    _rx_batch(true);
    _on_rx_batched();
    _rx_batch(false);
    _stats.bad_frames += _splitter.dropped;
    _splitter.dropped = 0;
}

void _close() {
    if (_state == CMUX_STATE_OFF) return;
    const uint8_t phys = _phys;
    for (uint8_t d = 1; d <= CMUX_DLCI_MAX; d++)
        if (_ch[d].open) _deliver_event(_ch[d], CMUX_EV_CLOSED, 0);
    {
        guard out(_out_mtx);
        guard g(_ch_mtx);
        for (auto &c : _ch) {
            c.open = false;
            c.rx.clear();
            {
                guard t(_tx_mtx);
                c.tx.clear();
            }
        }
        _state = CMUX_STATE_OFF;
    }
    HW_ASC_SetEventCb(phys, nullptr, nullptr);
    HW_ASC_SetTxRoomEvent(phys, 0);
    // Waiting writers retry now and see the channel closed.
    if (_room_ev) ovra_os_ev_set(_room_ev, 0x1Eu, OVRA_OS_EV_OR);
    for (uint8_t d = 1; d <= CMUX_DLCI_MAX; d++)
        if (_ch[d].at_port) VSD_Reattach(_ch[d].at_port, _ch[d].saved_port_id);
    if (_bitrate_saved) HW_ASC_Ioctl(phys, HW_ASC_IOCTL_SET_BITRATE, _saved_bitrate, nullptr);
    HW_ASC_SetRxCharEvent(phys, _saved_rx_char_enable, _saved_rx_char);
    _closing = false;
    cmux_splitter_reset(&_splitter);
    _hold.frame_len = _hold.rest_pos = _hold.rest_len = 0;
    _wait_dlci = 0;
    for (bool &o : _overflowing) o = false;
    LOCAL_LOG(TL_LOG, "CMUX: closed, port %d back to AT commands", phys);
    // Input that waited on the restored ports goes to their AT instances.
    for (uint8_t d = 1; d <= CMUX_DLCI_MAX; d++) {
        const uint8_t ap = _ch[d].at_port;
        if (!ap) continue;
        int n = VSD_RxCount(ap);
        if (n > 0) VSD_PortEvent(ap, HW_ASC_EV_RX, static_cast<int16_t>(std::min(n, 0x7FFF)));
        _ch[d].at_port = 0;
        _ch[d].event_cb = nullptr;
    }
}

void _main(void *) {
    for (;;) {
        uint32_t m[2] = {};
        // Held input is looked at again when its time is up.
        const uint32_t wait = _hold.frame_len ? ovra_os_ms2ticks(_hold_ms / 4) : OVRA_OS_WAIT_FOREVER;
        if (ovra_os_q_rx(_queue, m, wait) != OVRA_OS_SUCCESS) {
            if (_hold.frame_len) _on_rx();
            continue;
        }
        switch (m[0]) {
            case CMUX_QMSG_RX:
                _rx_posted = false;
                _on_rx();
                break;
            case CMUX_QMSG_TX:
                _tx_posted = false;
                _drain();
                break;
            case CMUX_QMSG_RESUME:
                _on_resume(static_cast<uint8_t>(m[1]));
                break;
            case CMUX_QMSG_CLOSE:
                _close();
                break;
            default:
                break;
        }
    }
}

bool _ensure_task() {
    if (_task) return true;
    // Without the room event writers sleep instead.
    if (!_room_ev) os_ev_create(&_room_ev, {{OVRA_OS_ATTR_NAME, "CMUX_Room"}});
    if (!_queue && os_q_create(&_queue, {{OVRA_OS_ATTR_NAME, "CMUX_Queue"},
                                         {OVRA_OS_Q_ATTR_MSG_WORDS, 2},
                                         {OVRA_OS_Q_ATTR_SIZE, _queue_depth * 8}}) != OVRA_OS_SUCCESS) {
        LOCAL_LOG(TL_ERROR, "CMUX: queue creation failed");
        return false;
    }
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "CMUX_Main"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, _task_stack},
                        {OVRA_OS_TASK_ATTR_PRIORITY, _task_priority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, _task_priority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _main, nullptr) != OVRA_OS_SUCCESS) {
        LOCAL_LOG(TL_ERROR, "CMUX: task creation failed");
        return false;
    }
    return true;
}

}  // namespace cmux_impl

using namespace cmux_impl;

extern "C" {

// ---- frame layer ----

void SendCMuxBuffer(const uint8_t *buffer, int length) {
    if (!buffer || length < 0 || length > static_cast<int>(CMUX_LEN_MAX) || !_phys) {
        LOCAL_LOG(TL_ERROR, "SendCMuxBuffer: unable to send data");
        return;
    }
    const size_t total = static_cast<size_t>(length) + 3;
    auto *frame = static_cast<uint8_t *>(ovra_os_malloc(total));
    if (!frame) {
        LOCAL_LOG(TL_ERROR, "SendCMuxBuffer: unable to send data");
        return;
    }
    frame[0] = CMUX_FLAG;
    memcpy(frame + 1, buffer, static_cast<size_t>(length));
    // UIH frames are checked over address, control and length only.
    size_t checked = static_cast<size_t>(length);
    if (length >= 3 && (buffer[1] & ~CMUX_PF) == CMUX_CTRL_UIH) checked = (buffer[2] & CMUX_EA) ? 3 : 4;
    if (checked > static_cast<size_t>(length)) checked = static_cast<size_t>(length);
    frame[total - 2] = cmux_fcs(buffer, checked);
    frame[total - 1] = CMUX_FLAG;
    _send_frame(frame, total);
    ovra_os_free(frame);
}

void SendUihFrame(uint8_t dlci, const uint8_t *data, uint16_t length) {
    if (!data && length) return;
    auto *buf = static_cast<uint8_t *>(ovra_os_malloc(static_cast<size_t>(length) + 7));
    if (!buf) {
        LOCAL_LOG(TL_ERROR, "SendUihFrame: no memory space");
        return;
    }
    // Whole frames only: a frame that does not fit waits like every other.
    _send_frame(buf, cmux_encode_uih(buf, dlci, data, length));
    ovra_os_free(buf);
}

void CMUX_SendUA(uint8_t dlci) {
    small_actions a;
    cmux_engine_put_frame(a, static_cast<uint8_t>((dlci << 2) | CMUX_CR | CMUX_EA), CMUX_CTRL_UA | CMUX_PF,
                          nullptr, 0);
    _apply(a);
}

void CMUX_SendDM(uint8_t dlci) {
    small_actions a;
    cmux_engine_put_frame(a, static_cast<uint8_t>((dlci << 2) | CMUX_CR | CMUX_EA), CMUX_CTRL_DM | CMUX_PF,
                          nullptr, 0);
    _apply(a);
}

void CMUX_SendMSC(uint8_t channel) {
    if (channel > CMUX_DLCI_MAX) return;
    small_actions a;
    {
        guard g(_ch_mtx);
        cmux_engine_send_msc(_engine, channel, a);
    }
    _apply(a);
}

void CMUX_HandleFrame(const uint8_t *frame, size_t size) {
    if (!frame) return;
    _handle_frame(frame, size);
}

void CMUX_GetStats(CmuxStats *out) {
    if (!out) return;
    out->frames_in = _stats.frames_in;
    out->bad_fcs = _stats.bad_fcs;
    out->bad_frames = _stats.bad_frames;
    out->rx_dropped = _stats.rx_dropped;
    out->frames_out = _stats.frames_out;
}

}  // extern "C"
