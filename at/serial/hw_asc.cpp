// Serial-port layer: port records, receive and transmit rings, "HW_ASC_Main".
#include "at/serial/hw_asc.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "at/serial/at_pipe.h"
#include "at/serial/serial_result.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/serial/serial.h"
#include "runtime/os/os_named.h"

namespace {

// AT bit-rate codes 2..19 and the framework's codes.
constexpr std::array<uint8_t, 18> _at_to_sio = {6,  7,  8,  9,  10, 11, 13, 14, 15,
                                                17, 18, 19, 20, 34, 35, 37, 39, 41};
constexpr sio_port_id _sio_ids[HW_ASC_PORT_COUNT + 1] = {0, SIO_PORT_UART_MAIN, SIO_PORT_UART_AUX,
                                                         SIO_PORT_USB_MDM, SIO_PORT_USB_MDM2};

// Event bits of the task.
constexpr uint32_t _ev_rx = 0x1;         // << (port - 1)
constexpr uint32_t _ev_tx = 0x10;        // << (port - 1)
constexpr uint32_t _ev_tx_done = 0x100;  // << (port - 1)
constexpr uint32_t _ev_dtr = 0x1000;     // << (port - 1)
constexpr uint32_t _ev_stop = 0x80000000u;
constexpr uint8_t _tx_blocks_max = 4;  // transmit blocks with the driver at once

struct _port_side {
    std::mutex rx_lock;
    std::mutex tx_lock;
    std::mutex flow_lock;  // orders the driver's flow requests; taken before rx_lock
    std::string overflow;  // received bytes the ring had no room for (item receive)
    bool flow_off = false;
    bool rx_full = false;  // byte receive: the driver holds bytes until a read makes room
    bool pushing = false;  // a thread hands blocks to the driver (tx_lock)
    uint8_t dtr = 1;
    std::array<uint8_t, HW_ASC_RX_RING_SIZE> rx_buf{};
    std::array<uint8_t, HW_ASC_TX_RING_SIZE> tx_buf{};
};

std::array<HW_ASC_PortCtx, HW_ASC_PORT_COUNT + 1> _ctx{};  // slot 0 unused
std::array<_port_side, HW_ASC_PORT_COUNT + 1> _side;
std::mutex _init_lock;
ovra_os_ev _ev = nullptr;
ovra_os_ev _room_ev = nullptr;  // bit port - 1: tx ring room freed; own group, the task clears all of _ev
ovra_os_task _task = nullptr;
std::array<std::atomic<bool>, HW_ASC_PORT_COUNT + 1> _room_events{};  // HW_ASC_EV_TX_ROOM wanted
std::atomic<bool> _running{false};
std::atomic<bool> _stopped{false};

void _log_bad_port(int line, int port) {
    ovra_trace_emit(__FILE__, line, TC_UART, TL_ERROR, "Invalid input port %d", port);
}

void _signal(uint32_t bits) {
    if (_ev) ovra_os_ev_set(_ev, bits, OVRA_OS_EV_OR);
}

uint16_t _ring_count(const HW_ASC_Ring &r) {
    return static_cast<uint16_t>((r.wr - r.rd) & r.mask);
}
uint16_t _ring_room(const HW_ASC_Ring &r) {
    return static_cast<uint16_t>(r.mask - _ring_count(r));
}

size_t _ring_put(HW_ASC_Ring &r, const uint8_t *data, size_t len) {
    size_t n = 0;
    size_t room = _ring_room(r);
    while (n < len && n < room) {
        size_t wr = r.wr;
        size_t chunk = std::min<size_t>({len - n, room - n, static_cast<size_t>(r.mask) + 1 - wr});
        memcpy(r.buf + wr, data + n, chunk);
        r.wr = static_cast<uint16_t>((wr + chunk) & r.mask);
        n += chunk;
    }
    return n;
}

size_t _ring_get(HW_ASC_Ring &r, uint8_t *out, size_t len) {
    size_t n = 0;
    size_t count = _ring_count(r);
    while (n < len && n < count) {
        size_t rd = r.rd;
        size_t chunk = std::min<size_t>({len - n, count - n, static_cast<size_t>(r.mask) + 1 - rd});
        if (out) memcpy(out + n, r.buf + rd, chunk);
        r.rd = static_cast<uint16_t>((rd + chunk) & r.mask);
        n += chunk;
    }
    return n;
}

HW_ASC_PortCtx *_open_ctx(uint8_t port, int line) {
    HW_ASC_PortCtx *c = HW_ASC_GetPortCtx(port, 1);
    if (!c) _log_bad_port(line, port);
    return c;
}

// Tells the driver the current flow state. The stop (driver thread) and the
// resume (reader) race; each request sends the state as it is when its turn
// comes, so the last one sent is always the current one.
void _apply_flow(uint8_t port) {
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    std::lock_guard<std::mutex> f(s.flow_lock);
    bool off;
    {
        std::lock_guard<std::mutex> g(s.rx_lock);
        off = s.flow_off;
    }
    sio_ioctl(c.stream, off ? SIO_IOCTL_INBOUND_FLOW_DISABLE : SIO_IOCTL_INBOUND_FLOW_ENABLE, nullptr);
}

// Driver thread: received bytes into the ring; what does not fit waits in the
// overflow and the driver is asked to stop reading until there is room.
void _rx_fn(sio_item *packet, void *user) {
    uint8_t port = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user));
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    bool stop_flow = false;
    {
        std::lock_guard<std::mutex> g(s.rx_lock);
        for (sio_item *it = packet; it; it = it->next) {
            if (!it->used) continue;
            if (c.rx_char_enable && memchr(it->data, c.rx_char, it->used)) c.rx_char_seen = 1;
            size_t n = s.overflow.empty() ? _ring_put(c.rx, it->data, it->used) : 0;
            if (n < it->used) s.overflow.append(reinterpret_cast<char *>(it->data) + n, it->used - n);
        }
        if (!s.overflow.empty() && !s.flow_off) {
            s.flow_off = true;
            stop_flow = true;
        }
    }
    sio_packet_free(&packet);
    if (stop_flow) _apply_flow(port);
    _signal(_ev_rx << (port - 1));
}

void _report(uint8_t port, uint8_t event, int16_t data);

// Driver thread, byte receive: straight into the ring and reported from here,
// without items and without a round through the task. What does not fit stays
// with the driver until a read makes room.
size_t _rx_bytes(const uint8_t *data, size_t len, void *user) {
    uint8_t port = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user));
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    size_t n;
    size_t waiting;
    bool rx_char = false;
    {
        std::lock_guard<std::mutex> g(s.rx_lock);
        n = s.overflow.empty() ? _ring_put(c.rx, data, len) : 0;
        if (n < len) s.rx_full = true;
        if (c.rx_char_enable && n && memchr(data, c.rx_char, n)) rx_char = true;
        waiting = _ring_count(c.rx) + s.overflow.size();
    }
    if (waiting) _report(port, HW_ASC_EV_RX, static_cast<int16_t>(std::min<size_t>(waiting, 0x7FFF)));
    if (rx_char) _report(port, HW_ASC_EV_RX_CHAR, 0);
    return n;
}

// A read made room: the driver offers what it held back.
void _rx_room(uint8_t port) {
    _port_side &s = _side[port];
    {
        std::lock_guard<std::mutex> g(s.rx_lock);
        if (!s.rx_full) return;
        s.rx_full = false;
    }
    sio_ioctl(_ctx[port].stream, SIO_IOCTL_INBOUND_FLOW_ENABLE, nullptr);
}

void _dtr_fn(void *user, int level) {
    uint8_t port = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user));
    _side[port].dtr = level ? 1 : 0;
    _signal(_ev_dtr << (port - 1));
}

void _push_tx(uint8_t port);

// The driver took the block: the next one may go at once, whoever pushes it.
void _tx_done(void *user) {
    uint8_t port = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user));
    {
        std::lock_guard<std::mutex> g(_side[port].tx_lock);
        if (_ctx[port].tx_outstanding) _ctx[port].tx_outstanding--;
    }
    // What waits in the ring goes to the driver now, without a round through
    // the task (which reports the empty ring and the room).
    _push_tx(port);
    // A writer that asked for room hears of it at once (the multiplexer only
    // posts to its own queue); the empty ring goes through the task.
    if (_room_events[port]) {
        int room;
        {
            std::lock_guard<std::mutex> g(_side[port].tx_lock);
            room = _ring_room(_ctx[port].tx);
        }
        if (room > 0) _report(port, HW_ASC_EV_TX_ROOM, static_cast<int16_t>(std::min(room, 0x7FFF)));
    }
    _signal(_ev_tx_done << (port - 1));
}

// Moves held-back bytes into the ring after a read made room.
void _refill_from_overflow(uint8_t port) {
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    bool resume = false;
    {
        std::lock_guard<std::mutex> g(s.rx_lock);
        if (s.overflow.empty()) return;
        size_t n = _ring_put(c.rx, reinterpret_cast<const uint8_t *>(s.overflow.data()), s.overflow.size());
        s.overflow.erase(0, n);
        if (s.overflow.empty() && s.flow_off) {
            s.flow_off = false;
            resume = true;
        }
    }
    if (resume) _apply_flow(port);
}

void _report(uint8_t port, uint8_t event, int16_t data) {
    HW_ASC_PortCtx &c = _ctx[port];
    HW_ASC_EventCb cb = c.event_cb;
    if (cb) cb(port, event, data, c.event_user);
}

// Takes the next block of the transmit ring for the driver (tx_lock held);
// NULL when there is none, no room with the driver, or no memory (the bytes
// then stay in the ring for the next kick).
sio_item *_take_block(HW_ASC_PortCtx &c) {
    if (c.tx_outstanding >= _tx_blocks_max || !(c.flags & 1)) return nullptr;
    size_t count = _ring_count(c.tx);
    if (!count) return nullptr;
    // Two pieces at most: up to the end of the buffer, then from its start.
    size_t rd = c.tx.rd;
    size_t first = std::min<size_t>(count, static_cast<size_t>(c.tx.mask) + 1 - rd);
    sio_item *pkt = sio_packet_from_bytes(DSM_DS_LARGE_ITEM_POOL, c.tx.buf + rd, first);
    if (pkt && count > first) {
        sio_item *tail = pkt;
        while (tail->next) tail = tail->next;
        tail->next = sio_packet_from_bytes(DSM_DS_LARGE_ITEM_POOL, c.tx.buf, count - first);
        if (!tail->next) sio_packet_free(&pkt);
    }
    if (!pkt) return nullptr;
    c.tx.rd = static_cast<uint16_t>((rd + count) & c.tx.mask);
    c.tx_outstanding++;
    return pkt;
}

// Hands the transmit ring to the driver; up to _tx_blocks_max blocks are with
// it at once, so the ring refills while the endpoint still writes the earlier
// ones. One thread at a time hands blocks over, so that they reach the driver
// in ring order; a push meanwhile (a writer, a completion inside the flush
// call) leaves the new bytes to that thread.
void _push_tx(uint8_t port) {
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    {
        std::lock_guard<std::mutex> g(s.tx_lock);
        if (s.pushing) return;  // that thread looks at the ring again before it stops
        s.pushing = true;
    }
    for (;;) {
        sio_item *pkt;
        {
            std::lock_guard<std::mutex> g(s.tx_lock);
            pkt = _take_block(c);
            if (!pkt) {
                s.pushing = false;
                return;
            }
        }
        sio_transmit(c.stream, pkt);
        sio_flush_tx(c.stream, _tx_done, reinterpret_cast<void *>(static_cast<uintptr_t>(port)));
        // After the hand-over: a task stopped inside this OS call loses no block.
        if (_room_ev) ovra_os_ev_set(_room_ev, 1u << (port - 1), OVRA_OS_EV_OR);
    }
}

void _main(void *) {
    while (true) {
        uint32_t bits = 0;
        if (ovra_os_ev_get(_ev, 0xFFFFFFFFu, OVRA_OS_EV_OR_CLEAR, &bits, OVRA_OS_WAIT_FOREVER) !=
            OVRA_OS_SUCCESS)
            continue;
        if (bits & _ev_stop) break;
        for (uint8_t port = 1; port <= HW_ASC_PORT_COUNT; port++) {
            HW_ASC_PortCtx &c = _ctx[port];
            uint32_t sh = port - 1;
            if (bits & (_ev_tx_done << sh)) {
                bool empty;
                {
                    std::lock_guard<std::mutex> g(_side[port].tx_lock);
                    empty = _ring_count(c.tx) == 0 && !c.tx_outstanding;
                }
                if (empty) _report(port, HW_ASC_EV_TX_EMPTY, 0);
            }
            if (bits & ((_ev_tx | _ev_tx_done) << sh)) _push_tx(port);
            if (bits & (_ev_dtr << sh)) _report(port, HW_ASC_EV_DTR, _side[port].dtr);
            if (bits & (_ev_rx << sh)) {
                int n = HW_ASC_RxCount(port);
                if (n > 0) _report(port, HW_ASC_EV_RX, static_cast<int16_t>(std::min(n, 0x7FFF)));
                if (c.rx_char_enable && c.rx_char_seen) {
                    c.rx_char_seen = 0;
                    _report(port, HW_ASC_EV_RX_CHAR, 0);
                }
            }
        }
    }
    _stopped = true;
}

void _open_port(uint8_t port) {
    HW_ASC_PortCtx &c = _ctx[port];
    _port_side &s = _side[port];
    c.rx = {s.rx_buf.data(), static_cast<uint16_t>(HW_ASC_RX_RING_SIZE - 1), 0, 0};
    c.tx = {s.tx_buf.data(), static_cast<uint16_t>(HW_ASC_TX_RING_SIZE - 1), 0, 0};
    c.stream = SIO_NO_STREAM_ID;
    c.sio_port = _sio_ids[port];
    c.bitrate = 11;
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.stream_mode = 0;
    rec.rx_bitrate = rec.tx_bitrate = SIO_BITRATE_115200;
    rec.port_id = c.sio_port;
    rec.rx_fn = _rx_fn;
    rec.rx_bytes = _rx_bytes;
    rec.rx_user = reinterpret_cast<void *>(static_cast<uintptr_t>(port));
    c.stream = sio_open(&rec);
    if (c.stream == SIO_NO_STREAM_ID) {
        ovra_trace_emit(__FILE__, __LINE__, TC_UART, TL_ERROR, "HW_ASC port %d: open failed", port);
        return;
    }
    sio_dtr_event ev{_dtr_fn, rec.rx_user};
    sio_ioctl(c.stream, SIO_IOCTL_ENABLE_DTR_EVENT, &ev);
    if (port <= 2)
        serial_uart_control(port, SERIAL_UART_GET_DEV_HANDLE, &c.dev_handle);
    else
        serial_usb_control(port, SERIAL_USB_GET_DEV_HANDLE, &c.dev_handle);
    c.flags |= 1;
}

SerialResult _lines(uint8_t port, uint32_t on, uint32_t off, uint16_t level) {
    sio_ioctl(_ctx[port].stream, level ? on : off, nullptr);
    return SerialResult::Ok;
}

// ---- the pipe of the physical AT ports (index = port 1..4) ----

int _pipe_tx_queued(uint8_t port) {
    return HW_ASC_TxCount(port);
}

// Serial-layer events of an attached port go to its AT port.
int _pipe_event(uint8_t, uint8_t event, int16_t data, void *user) {
    return VSD_PortEvent(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user)), event, data);
}

void _pipe_attach(uint8_t port, uint8_t at_port, uint32_t *link_data) {
    if (!at_port) {
        HW_ASC_SetEventCb(port, nullptr, nullptr);
        return;
    }
    HW_ASC_PortCtx *c = HW_ASC_GetPortCtx(port, 0);
    if (c && link_data) *link_data = static_cast<uint32_t>(c->stream);
    HW_ASC_SetEventCb(port, _pipe_event, reinterpret_cast<void *>(static_cast<uintptr_t>(at_port)));
}

}  // namespace

extern "C" {

int HW_ASC_Init(void) {
    std::lock_guard<std::mutex> g(_init_lock);
    if (_running) return 1;
    serial_drivers_init();
    if (!_ev && os_ev_create(&_ev, {{OVRA_OS_ATTR_NAME, "HW_ASC_Ev"}}) != OVRA_OS_SUCCESS) return 0;
    // Without the room event writers fall back to sleeping.
    if (!_room_ev) os_ev_create(&_room_ev, {{OVRA_OS_ATTR_NAME, "HW_ASC_Room"}});
    for (uint8_t port = 1; port <= HW_ASC_PORT_COUNT; port++)
        if (!(_ctx[port].flags & 1)) _open_port(port);
    _stopped = false;
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "HW_ASC_Main"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 8192},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 220}},
                       _main, nullptr) != OVRA_OS_SUCCESS) {
        ovra_trace_emit(__FILE__, __LINE__, TC_UART, TL_ERROR, "HW_ASC_Main: task creation failed");
        return 0;
    }
    _running = true;
    return 1;
}

void HW_ASC_Deinit(void) {
    std::lock_guard<std::mutex> g(_init_lock);
    if (!_running) return;
    _signal(_ev_stop);
    for (int i = 0; i < 500 && !_stopped; i++) ovra_os_taskSleep(1);
    _running = false;
    for (uint8_t port = 1; port <= HW_ASC_PORT_COUNT; port++) {
        HW_ASC_PortCtx &c = _ctx[port];
        if (c.flags & 1) sio_close(c.stream, nullptr, nullptr);
        c.flags = 0;
        c.stream = SIO_NO_STREAM_ID;
        c.tx_outstanding = 0;
        _side[port].pushing = false;
        c.event_cb = nullptr;
        c.rx.rd = c.rx.wr = c.tx.rd = c.tx.wr = 0;
        _side[port].overflow.clear();
        _side[port].flow_off = false;
        _side[port].rx_full = false;
    }
    // Waiting writers retry now and see the port closed.
    if (_room_ev) ovra_os_ev_set(_room_ev, (1u << HW_ASC_PORT_COUNT) - 1, OVRA_OS_EV_OR);
}

HW_ASC_PortCtx *HW_ASC_GetPortCtx(uint8_t port, uint8_t check_open) {
    if (port < 1 || port > HW_ASC_PORT_COUNT) return nullptr;
    HW_ASC_PortCtx *c = &_ctx[port];
    if (check_open == 1 && !(c->flags & 1)) return nullptr;
    return c;
}

uint32_t HW_ASC_GetDevHandle(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return 0;
    uint32_t h = 0;
    int rc = port <= 2 ? serial_uart_control(port, SERIAL_UART_GET_DEV_HANDLE, &h)
                       : serial_usb_control(port, SERIAL_USB_GET_DEV_HANDLE, &h);
    if (rc == -1) {
        ovra_trace_emit(__FILE__, __LINE__, TC_UART, TL_ERROR, "HW_ASC_GetDevHandle [%d] Failed!", port);
        return 0;
    }
    return h;
}

int HW_ASC_SetRxCharEvent(uint8_t port, uint8_t enable, uint8_t character) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return -1;
    c->rx_char_enable = enable;
    c->rx_char = character;
    c->rx_char_seen = 0;
    return 0;
}

int HW_ASC_TxIdle(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return 0;
    return _ring_count(c->tx) == 0 && !c->tx_outstanding;
}

int16_t HW_ASC_TxCount(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return -1;
    if (c->tx_hold) return 0;
    return static_cast<int16_t>(_ring_count(c->tx));
}

int HW_ASC_SetEventCb(uint8_t port, HW_ASC_EventCb cb, void *user) {
    HW_ASC_PortCtx *c = HW_ASC_GetPortCtx(port, 0);
    if (!c) return -1;
    c->event_user = user;
    c->event_cb = cb;
    return 0;
}

int HW_ASC_Write(uint8_t port, const void *data, uint16_t len) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c || (!data && len)) return -1;
    if (c->tx_hold) return 0;
    size_t n;
    {
        std::lock_guard<std::mutex> g(_side[port].tx_lock);
        n = _ring_put(c->tx, static_cast<const uint8_t *>(data), len);
    }
    // Straight to the driver when it is idle; else the completion pushes it.
    if (n) _push_tx(port);
    return static_cast<int>(n);
}

int HW_ASC_QueueWrite_OnLineMode(uint8_t port, const void *data, uint16_t len, uint32_t timeout_ms) {
    const auto *p = static_cast<const uint8_t *>(data);
    int done = 0;
    uint64_t start = 0, now = 0;
    ovra_os_time_ms_get(&start);
    while (done < len) {
        HW_ASC_TxRoomArm(port);
        int n = HW_ASC_Write(port, p + done, static_cast<uint16_t>(len - done));
        if (n < 0) return done ? done : -1;
        done += n;
        if (done >= len) break;
        ovra_os_time_ms_get(&now);
        if (now - start >= timeout_ms) break;
        HW_ASC_TxRoomWait(port, 1);
    }
    return done;
}

void HW_ASC_TxRoomArm(uint8_t port) {
    if (_room_ev && port >= 1 && port <= HW_ASC_PORT_COUNT) ovra_os_ev_clear(_room_ev, 1u << (port - 1));
}

void HW_ASC_TxRoomWait(uint8_t port, uint32_t ticks) {
    if (!_room_ev || port < 1 || port > HW_ASC_PORT_COUNT) {
        ovra_os_taskSleep(ticks);
        return;
    }
    uint32_t bits = 0;
    // No clear on wake: every writer waiting on the port retries. A failed
    // wait still takes its time, so callers counting ticks cannot spin.
    ovra_os_result rc = ovra_os_ev_get(_room_ev, 1u << (port - 1), OVRA_OS_EV_OR, &bits, ticks);
    if (rc != OVRA_OS_SUCCESS && rc != OVRA_OS_NO_EVENTS) ovra_os_taskSleep(ticks);
}

int HW_ASC_TxSpace(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return -1;
    return c->tx_hold ? 0 : _ring_room(c->tx);
}

int HW_ASC_SetTxRoomEvent(uint8_t port, uint8_t enable) {
    if (port < 1 || port > HW_ASC_PORT_COUNT) return -1;
    _room_events[port] = enable != 0;
    return 0;
}

void HW_ASC_TxKick(uint8_t port) {
    if (port >= 1 && port <= HW_ASC_PORT_COUNT) _signal(_ev_tx << (port - 1));
}

int HW_ASC_Read(uint8_t port, void *out, uint16_t len) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c || (!out && len)) return -1;
    size_t n;
    {
        std::lock_guard<std::mutex> g(_side[port].rx_lock);
        n = _ring_get(c->rx, static_cast<uint8_t *>(out), len);
    }
    _refill_from_overflow(port);
    if (n) _rx_room(port);
    return static_cast<int>(n);
}

int HW_ASC_RxCount(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(_side[port].rx_lock);
    return static_cast<int>(_ring_count(c->rx) + _side[port].overflow.size());
}

int HW_ASC_FlushRx(uint8_t port) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return -1;
    size_t n = 0;
    while (true) {
        size_t got;
        {
            std::lock_guard<std::mutex> g(_side[port].rx_lock);
            got = _ring_get(c->rx, nullptr, 0xFFFF);
        }
        n += got;
        _refill_from_overflow(port);
        if (got) _rx_room(port);
        if (!got) break;
    }
    return static_cast<int>(n);
}

static SerialResult _control(uint8_t port, uint32_t request, uint16_t arg, void *param) {
    HW_ASC_PortCtx *c = _open_ctx(port, __LINE__);
    if (!c) return SerialResult::NotOpen;
    switch (request) {
        case HW_ASC_IOCTL_SET_BITRATE: {
            uint32_t code = HW_ASC_BitrateToSio(static_cast<uint8_t>(arg));
            if (!code) return SerialResult::BadArgument;
            sio_ioctl(c->stream, SIO_IOCTL_CHANGE_BITRATE, &code);
            c->bitrate = static_cast<uint8_t>(arg);
            return SerialResult::Ok;
        }
        case HW_ASC_IOCTL_GET_BITRATE:
            if (!param) return SerialResult::BadArgument;
            *static_cast<uint8_t *>(param) = c->bitrate;
            return SerialResult::Ok;
        case HW_ASC_IOCTL_SET_FLOW: {
            if (arg != 0 && arg != 2) return SerialResult::BadArgument;
            uint32_t v[2] = {arg, arg};
            sio_ioctl(c->stream, SIO_IOCTL_SET_FLOW_CTL, v);
            c->flow = static_cast<uint8_t>(arg);
            return SerialResult::Ok;
        }
        case HW_ASC_IOCTL_GET_FLOW:
            if (!param) return SerialResult::BadArgument;
            *static_cast<uint8_t *>(param) = c->flow;
            return SerialResult::Ok;
        case HW_ASC_IOCTL_GET_DTR: {
            if (!param) return SerialResult::BadArgument;
            uint8_t v = 0;
            uint8_t *pv = &v;
            sio_ioctl(c->stream, SIO_IOCTL_DTE_READY_ASSERTED, &pv);
            *static_cast<uint8_t *>(param) = v;
            return SerialResult::Ok;
        }
        case HW_ASC_IOCTL_SET_DSR:
            return _lines(port, SIO_IOCTL_DSR_ASSERT, SIO_IOCTL_DSR_DEASSERT, arg);
        case HW_ASC_IOCTL_SET_DCD:
            return _lines(port, SIO_IOCTL_CD_ASSERT, SIO_IOCTL_CD_DEASSERT, arg);
        case HW_ASC_IOCTL_SET_RI:
            return _lines(port, SIO_IOCTL_RI_ASSERT, SIO_IOCTL_RI_DEASSERT, arg);
        case HW_ASC_IOCTL_DTR_MODES:
            if (!param) return SerialResult::BadArgument;
            *static_cast<uint8_t *>(param) = 0x7;
            return SerialResult::Ok;
        case HW_ASC_IOCTL_DTR_MODE_CUR:
            if (!param) return SerialResult::BadArgument;
            *static_cast<uint8_t *>(param) = c->dtr_mode;
            return SerialResult::Ok;
        case HW_ASC_IOCTL_DTR_MODE_SET:
            if (arg > 2) return SerialResult::BadArgument;
            c->dtr_mode = static_cast<uint8_t>(arg);
            return SerialResult::Ok;
        case HW_ASC_IOCTL_DTR_MODE_DEFAULT:
            if (!param) return SerialResult::BadArgument;
            *static_cast<uint8_t *>(param) = 0;
            return SerialResult::Ok;
        default:
            return SerialResult::BadArgument;
    }
}

int HW_ASC_Ioctl(uint8_t port, uint32_t request, uint16_t arg, void *param) {
    return serial_result_code(_control(port, request, arg, param));
}

uint32_t HW_ASC_BitrateToSio(uint8_t code) {
    if (code < 2 || code > 19) return 0;
    return _at_to_sio[code - 2];
}

uint32_t HW_ASC_BitrateBps(uint8_t code) {
    return sio_bitrate_bps(HW_ASC_BitrateToSio(code));
}

int HW_ASC_BitrateSupported(uint8_t uart, uint8_t code) {
    return uart <= 1 && HW_ASC_BitrateToSio(code) != 0;
}

}  // extern "C"

extern "C" const AtPipeOps *hw_asc_pipe(void) {
    static const AtPipeOps pipe = {HW_ASC_Write,   HW_ASC_Read,  HW_ASC_RxCount,   _pipe_tx_queued,
                                   HW_ASC_TxSpace, HW_ASC_Ioctl, nullptr,          HW_ASC_TxIdle,
                                   HW_ASC_FlushRx, _pipe_attach, HW_ASC_TxRoomArm, HW_ASC_TxRoomWait};
    return &pipe;
}
