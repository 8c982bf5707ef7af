// Serial ports opened as files: hand-over, handle records, transfers.
#include "at/hwapi/hw_serial.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_trace.h"
#include "platform/serial/serial.h"
#include "runtime/os/os_named.h"

namespace hw_serial {
namespace {

struct _path {
    std::string_view path;
    Kind kind;
    uint16_t number;
    uint8_t port;
};
constexpr std::array<_path, 4> _paths = {{
    {"/dev/tty0", Kind::Uart, 0, 1},
    {"/dev/tty1", Kind::Uart, 1, 2},
    {"/dev/USB0", Kind::Usb, 0, 3},
    {"/dev/USB1", Kind::Usb, 1, 4},
}};
constexpr sio_port_id _sio_ids[HW_ASC_PORT_COUNT + 1] = {0, SIO_PORT_UART_MAIN, SIO_PORT_UART_AUX,
                                                         SIO_PORT_USB_MDM, SIO_PORT_USB_MDM2};
constexpr uint8_t _state_open = 2;
constexpr uint8_t _state_closing = 3;
constexpr uint32_t _chunk = 4096;

// What the opener of one physical port needs beside its handle record.
struct _side {
    Handle *h = nullptr;
    int users = 0;  // calls and callbacks using h; the last one frees a closed handle
    bool closed = false;
    uint32_t gen = 0;  // opens of the port, to drop completions of an earlier open
    // Borrowed from the AT engine's serial-port layer.
    bool borrowed = false;
    std::vector<uint8_t> at_ports;
    // Opened directly.
    sio_stream_id stream = SIO_NO_STREAM_ID;
    uint16_t rd = 0, wr = 0;  // ring in h->rx_buf
    std::string overflow;     // received bytes the ring had no room for
    bool flow_off = false;
    // Write in progress.
    uint32_t tx_pending = 0;
    bool tx_queued = false;
    uint32_t tx_done = 0;
    uint8_t line_state = 0;
};

std::mutex _m;
std::condition_variable _idle;
std::array<_side, HW_ASC_PORT_COUNT + 1> _sides;  // slot 0 unused
OVRA_LIST_HANDLE _lists[2] = {nullptr, nullptr};
OVRA_LIST_CALLBACKS _list_cbs = {handle_compare, reinterpret_cast<ovra_list_free_fn>(handle_free)};
int32_t _next_fd = 0x100;

int _tc(Kind k) {
    return k == Kind::Uart ? TC_UART : TC_USB;
}

uint16_t _ring_count(const _side &s) {
    return static_cast<uint16_t>((s.wr - s.rd) & (RX_BUF_SIZE - 1));
}

// Takes a reference on the open handle of fd; NULL when there is none.
_side *_acquire_fd(Kind kind, int32_t fd) {
    if (fd == -1 || fd == 0) return nullptr;
    std::lock_guard g(_m);
    for (size_t p = 1; p <= HW_ASC_PORT_COUNT; p++) {
        _side &s = _sides[p];
        if (s.h && !s.closed && s.h->kind == kind && s.h->fd == fd && s.h->state == _state_open) {
            s.users++;
            return &s;
        }
    }
    return nullptr;
}

_side *_acquire_port(uint8_t port, uint32_t gen, bool check_gen) {
    if (port < 1 || port > HW_ASC_PORT_COUNT) return nullptr;
    std::lock_guard g(_m);
    _side &s = _sides[port];
    if (!s.h || s.closed || (check_gen && s.gen != gen)) return nullptr;
    s.users++;
    return &s;
}

void _release(_side *s) {
    Handle *to_free = nullptr;
    {
        std::lock_guard g(_m);
        if (--s->users == 0 && s->closed) {
            to_free = s->h;
            s->h = nullptr;
            s->closed = false;
        }
    }
    _idle.notify_all();
    if (to_free) {
        ev_delete(&to_free->ev);
        handle_free(to_free);
    }
}

struct _ref {
    _side *s;
    explicit _ref(_side *side) : s(side) {}
    ~_ref() {
        if (s) _release(s);
    }
    _ref(const _ref &) = delete;
    _ref &operator=(const _ref &) = delete;
};

void *_user_of(uint8_t port, uint32_t gen) {
    return reinterpret_cast<void *>(uintptr_t(gen) << 8 | port);
}
uint8_t _port_of(void *user) {
    return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(user) & 0xFF);
}
uint32_t _gen_of(void *user) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user) >> 8);
}

void _notify(Handle *h, uint32_t event, uint16_t size, void *data) {
    ovra_uart_cb cb = h->cfg.callback;
    if (cb) cb(h->fd, event, size, data, h->cfg.user_data);
}

// A write finished: stores its count once and wakes the writer.
void _complete_tx(_side &s) {
    Handle *h = s.h;
    uint32_t n;
    {
        std::lock_guard g(_m);
        if (!s.tx_pending || !s.tx_queued) return;
        n = s.tx_pending;
        s.tx_pending = 0;
        s.tx_queued = false;
        s.tx_done = n;
    }
    ovra_os_ev_set(h->ev, EV_TX_DONE, OVRA_OS_EV_OR);
    _notify(h, OVRA_UART_EV_TX_DONE, static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)), nullptr);
}

uint32_t _rx_waiting(_side &s) {
    if (s.borrowed) return static_cast<uint32_t>(std::max(0, HW_ASC_RxCount(s.h->port)));
    std::lock_guard g(_m);
    return _ring_count(s) + static_cast<uint32_t>(s.overflow.size());
}

void _rx_arrived(_side &s) {
    ovra_os_ev_set(s.h->ev, EV_RX, OVRA_OS_EV_OR);
    uint32_t n = _rx_waiting(s);
    if (n) _notify(s.h, OVRA_UART_EV_RX, static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)), nullptr);
}

void _line_event(_side &s, uint8_t state) {
    s.line_state = state;
    // Line changes are reported for UART 0 only.
    if (s.h->kind == Kind::Uart && s.h->number == 0) _notify(s.h, OVRA_UART_EV_LINE, 1, &s.line_state);
}

// ---- borrowed port: events of the AT engine's serial-port layer ----
int _hw_event(uint8_t port, uint8_t event, int16_t data, void *user) {
    _ref ref(_acquire_port(port, _gen_of(user), true));
    if (!ref.s) return 0;
    switch (event) {
        case HW_ASC_EV_RX:
            _rx_arrived(*ref.s);
            break;
        case HW_ASC_EV_TX_EMPTY:
            _complete_tx(*ref.s);
            break;
        case HW_ASC_EV_DTR:
            _line_event(*ref.s, data ? 1 : 0);
            break;
        default:
            break;
    }
    return 0;
}

// ---- directly opened port: framework callbacks ----
void _sio_rx(sio_item *packet, void *user) {
    _ref ref(_acquire_port(_port_of(user), _gen_of(user), true));
    if (!ref.s) {
        sio_packet_free(&packet);
        return;
    }
    _side &s = *ref.s;
    bool stop = false;
    {
        std::lock_guard g(_m);
        for (sio_item *it = packet; it; it = it->next) {
            for (uint16_t i = 0; i < it->used; i++) {
                uint16_t next = static_cast<uint16_t>((s.wr + 1) & (RX_BUF_SIZE - 1));
                if (!s.overflow.empty() || next == s.rd) {
                    s.overflow.push_back(static_cast<char>(it->data[i]));
                } else {
                    s.h->rx_buf[s.wr] = it->data[i];
                    s.wr = next;
                }
            }
        }
        if (!s.overflow.empty() && !s.flow_off) stop = s.flow_off = true;
    }
    sio_packet_free(&packet);
    // Nothing is dropped: the driver keeps further bytes until a read makes room.
    if (stop) sio_ioctl(s.stream, SIO_IOCTL_INBOUND_FLOW_DISABLE, nullptr);
    _rx_arrived(s);
}

void _sio_dtr(void *user, int level) {
    _ref ref(_acquire_port(_port_of(user), _gen_of(user), true));
    if (ref.s) _line_event(*ref.s, level ? 1 : 0);
}

void _sio_flushed(void *user) {
    _ref ref(_acquire_port(_port_of(user), _gen_of(user), true));
    if (ref.s) _complete_tx(*ref.s);
}

uint32_t _direct_read(_side &s, uint8_t *out, uint32_t count) {
    uint32_t n = 0;
    bool resume = false;
    {
        std::lock_guard g(_m);
        while (n < count && s.rd != s.wr) {
            out[n++] = s.h->rx_buf[s.rd];
            s.rd = static_cast<uint16_t>((s.rd + 1) & (RX_BUF_SIZE - 1));
        }
        size_t moved = 0;
        while (moved < s.overflow.size()) {
            uint16_t next = static_cast<uint16_t>((s.wr + 1) & (RX_BUF_SIZE - 1));
            if (next == s.rd) break;
            s.h->rx_buf[s.wr] = static_cast<uint8_t>(s.overflow[moved++]);
            s.wr = next;
        }
        s.overflow.erase(0, moved);
        if (s.overflow.empty() && s.flow_off) {
            s.flow_off = false;
            resume = true;
        }
    }
    if (resume) sio_ioctl(s.stream, SIO_IOCTL_INBOUND_FLOW_ENABLE, nullptr);
    return n;
}

// ---- hand-over ----
bool _take_port(_side &s, uint8_t port) {
    s.at_ports.clear();
    s.rd = s.wr = 0;
    s.overflow.clear();
    s.flow_off = false;
    if (HW_ASC_GetPortCtx(port, 1)) {
        for (uint8_t at = 1; at <= VSD_AT_PORT_COUNT; at++) {
            VsdAtPort *e = VSD_GetAtPort(at);
            if (e && e->port_id == port) {
                VSD_Reattach(at, 0);
                s.at_ports.push_back(at);
            }
        }
        HW_ASC_FlushRx(port);  // what was typed for the AT engine is not the opener's
        HW_ASC_SetEventCb(port, _hw_event, _user_of(port, s.gen));
        s.borrowed = true;
        return true;
    }
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.rx_bitrate = rec.tx_bitrate = SIO_BITRATE_115200;
    rec.port_id = _sio_ids[port];
    rec.rx_fn = _sio_rx;
    rec.rx_user = _user_of(port, s.gen);
    s.stream = sio_open(&rec);
    if (s.stream == SIO_NO_STREAM_ID) return false;
    sio_dtr_event dtr{_sio_dtr, rec.rx_user};
    sio_ioctl(s.stream, SIO_IOCTL_ENABLE_DTR_EVENT, &dtr);
    s.borrowed = false;
    return true;
}

void _give_back(_side &s, uint8_t port) {
    if (s.borrowed) {
        HW_ASC_SetEventCb(port, nullptr, nullptr);
        HW_ASC_FlushRx(port);
        for (uint8_t at : s.at_ports) VSD_Reattach(at, port);
        s.at_ports.clear();
        s.borrowed = false;
    } else if (s.stream != SIO_NO_STREAM_ID) {
        sio_close(s.stream, nullptr, nullptr);
        s.stream = SIO_NO_STREAM_ID;
    }
}

uint32_t _sio_code(uint32_t bps) {
    for (uint32_t code = 0; code < 64; code++)
        if (sio_bitrate_bps(code) == bps) return code;
    return 0;
}

uint8_t _at_code(uint32_t bps) {
    for (uint8_t code = 2; code <= 19; code++)
        if (HW_ASC_BitrateBps(code) == bps) return code;
    return 0;
}

bool _set_flow(_side &s, bool on) {
    if (s.borrowed) return HW_ASC_Ioctl(s.h->port, HW_ASC_IOCTL_SET_FLOW, on ? 2 : 0, nullptr) == 0;
    uint32_t v[2] = {on ? uint32_t(SIO_FCTL_HW) : uint32_t(SIO_FCTL_OFF),
                     on ? uint32_t(SIO_FCTL_HW) : uint32_t(SIO_FCTL_OFF)};
    sio_ioctl(s.stream, SIO_IOCTL_SET_FLOW_CTL, v);
    return true;
}

bool _set_line(_side &s, uint32_t request, bool level) {
    if (s.borrowed) {
        uint32_t r = request == OVRA_UART_IOCTL_DSR   ? HW_ASC_IOCTL_SET_DSR
                     : request == OVRA_UART_IOCTL_DCD ? HW_ASC_IOCTL_SET_DCD
                                                      : HW_ASC_IOCTL_SET_RI;
        return HW_ASC_Ioctl(s.h->port, r, level ? 1 : 0, nullptr) == 0;
    }
    uint32_t cmd = request == OVRA_UART_IOCTL_DSR   ? (level ? SIO_IOCTL_DSR_ASSERT : SIO_IOCTL_DSR_DEASSERT)
                   : request == OVRA_UART_IOCTL_DCD ? (level ? SIO_IOCTL_CD_ASSERT : SIO_IOCTL_CD_DEASSERT)
                                                    : (level ? SIO_IOCTL_RI_ASSERT : SIO_IOCTL_RI_DEASSERT);
    sio_ioctl(s.stream, cmd, nullptr);
    return true;
}

bool _apply_cfg(_side &s, const OVRA_UART_CFG &cfg) {
    if (cfg.data_bits > OVRA_UART_8_BITS || cfg.parity > OVRA_UART_PARITY_EVEN ||
        cfg.stop_bits < OVRA_UART_STOP_1 || cfg.stop_bits > OVRA_UART_STOP_2)
        return false;
    if (s.borrowed) {
        uint8_t code = _at_code(cfg.baud_rate);
        if (!code || HW_ASC_Ioctl(s.h->port, HW_ASC_IOCTL_SET_BITRATE, code, nullptr) != 0) return false;
    } else {
        uint32_t code = _sio_code(cfg.baud_rate);
        if (!code) return false;
        sio_ioctl(s.stream, SIO_IOCTL_CHANGE_BITRATE, &code);
    }
    return _set_flow(s, cfg.flow_ctrl != 0);
}

void _bad_args(Kind kind, const char *fn, int line) {
    ovra_trace_emit(__FILE__, line, _tc(kind), TL_ERROR, "%s@%d: invalid arguments", fn, line);
}

}  // namespace

// ---- records ----

Handle *handle_alloc(void) {
    auto *h = static_cast<Handle *>(ovra_os_calloc(sizeof(Handle)));
    if (!h) return nullptr;
    h->name = static_cast<char *>(ovra_os_calloc(NAME_SIZE));
    h->rx_buf = static_cast<uint8_t *>(ovra_os_malloc(RX_BUF_SIZE));
    if (!h->name || !h->rx_buf) {
        handle_free(h);
        return nullptr;
    }
    return h;
}

void handle_free(Handle *h) {
    if (!h) return;
    if (h->name) ovra_os_free(h->name);
    if (h->rx_buf) ovra_os_free(h->rx_buf);
    ovra_os_free(h);
}

int handle_compare(const void *a, const void *b) {
    if (!a || !b) return -1;
    uint16_t x = static_cast<const Handle *>(a)->number, y = static_cast<const Handle *>(b)->number;
    return x < y ? -1 : x > y ? 1 : 0;
}

int ev_create(const char *name, ovra_os_ev *group) {
    if (!group || *group) return 0;
    return os_ev_create(group, {{OVRA_OS_ATTR_NAME, name}}) == OVRA_OS_SUCCESS ? 1 : 0;
}

int ev_delete(ovra_os_ev *group) {
    if (!group || !*group) return 1;
    if (ovra_os_ev_deinit(*group) != OVRA_OS_SUCCESS) return 0;
    *group = nullptr;
    return 1;
}

Handle *find(Kind kind, uint16_t number, int16_t *index) {
    if (!index) return nullptr;
    *index = -1;
    std::lock_guard g(_m);
    OVRA_LIST_HANDLE list = _lists[static_cast<int>(kind)];
    if (!list) return nullptr;
    Handle probe{};
    probe.number = number;
    ovra_list_lock(list);
    int i = ovra_FindItemInList(list, &probe);
    Handle *h = i >= 0 ? static_cast<Handle *>(ovra_GetItemFromList(list, i)) : nullptr;
    ovra_list_unlock(list);
    if (h) *index = static_cast<int16_t>(i);
    return h;
}

// ---- operations ----

int32_t open(Kind kind, const char *path, uint32_t flags) {
    const _path *p = nullptr;
    if (path)
        for (const auto &e : _paths)
            if (e.kind == kind && e.path == path) p = &e;
    if (!p) {
        ovra_trace_emit(__FILE__, __LINE__, _tc(kind), TL_ERROR, "%s: unknown device %s", "open",
                        path ? path : "(null)");
        return -1;
    }
    Handle *h = handle_alloc();
    if (!h) return -1;
    h->number = p->number;
    h->port = p->port;
    h->kind = kind;
    h->flags = flags;
    h->cfg = {115200, 0, OVRA_UART_PARITY_NONE, OVRA_UART_STOP_1, OVRA_UART_8_BITS, 0, 0, nullptr, nullptr};
    snprintf(h->name, NAME_SIZE, "%s", p->path.data());
    char ev_name[24];
    snprintf(ev_name, sizeof ev_name, kind == Kind::Uart ? "ovraUartEvt%u" : "ovraUsbEvt%u",
             unsigned(p->number));
    if (!ev_create(ev_name, &h->ev)) {
        handle_free(h);
        return -1;
    }
    _side &s = _sides[p->port];
    {
        std::lock_guard g(_m);
        if (s.h) {
            ovra_trace_emit(__FILE__, __LINE__, _tc(kind), TL_ERROR, "%s: %s is already open", "open",
                            h->name);
            ev_delete(&h->ev);
            handle_free(h);
            return -1;
        }
        h->fd = _next_fd++;
        s.h = h;
        s.users = 1;  // held by this call until the port is ready
        s.gen++;
        s.tx_pending = 0;
        s.tx_queued = false;
        s.tx_done = 0;
    }
    bool ok = _take_port(s, p->port);
    if (ok) {
        std::lock_guard g(_m);
        ok = ovra_AddHandleIntoList(&_lists[static_cast<int>(kind)], &_list_cbs, h) == 1;
        if (!ok) _give_back(s, p->port);
    }
    if (!ok) {
        std::lock_guard g(_m);
        s.h = nullptr;
        s.users = 0;
    }
    if (!ok) {
        ovra_trace_emit(__FILE__, __LINE__, _tc(kind), TL_ERROR, "%s: %s cannot be opened", "open", h->name);
        ev_delete(&h->ev);
        handle_free(h);
        return -1;
    }
    h->state = _state_open;
    int32_t fd = h->fd;
    _release(&s);
    return fd;
}

int32_t close(Kind kind, int32_t fd) {
    _side *s = _acquire_fd(kind, fd);
    if (!s) {
        _bad_args(kind, __func__, __LINE__);
        return -1;
    }
    Handle *h = s->h;
    {
        std::lock_guard g(_m);
        h->state = _state_closing;
        s->closed = true;
        OVRA_LIST_HANDLE list = _lists[static_cast<int>(kind)];
        ovra_list_lock(list);
        for (int i = 0, n = ovra_list_item_count(list); i < n; i++)
            if (ovra_GetItemFromList(list, i) == h) {
                ovra_PullItemFromList(list, i);
                break;
            }
        ovra_list_unlock(list);
    }
    _give_back(*s, h->port);
    ovra_os_ev_set(h->ev, EV_TX_DONE, OVRA_OS_EV_OR);  // a waiting writer gives up
    _release(s);                                       // the last user frees the record
    return 0;
}

int32_t ioctl(Kind kind, int32_t fd, uint32_t request, void *arg) {
    _ref ref(_acquire_fd(kind, fd));
    if (!ref.s) {
        _bad_args(kind, __func__, __LINE__);
        return -1;
    }
    _side &s = *ref.s;
    Handle *h = s.h;
    uintptr_t value = reinterpret_cast<uintptr_t>(arg);
    bool ok = false;
    switch (request) {
        case OVRA_UART_IOCTL_SET_CFG:
            if (arg) {
                OVRA_UART_CFG cfg;
                memcpy(&cfg, arg, sizeof cfg);
                ok = _apply_cfg(s, cfg);
                if (ok) h->cfg = cfg;
            }
            break;
        case OVRA_UART_IOCTL_GET_CFG:
            if (arg) {
                memcpy(arg, &h->cfg, sizeof h->cfg);
                ok = true;
            }
            break;
        case OVRA_UART_IOCTL_FLOW:
            ok = _set_flow(s, value != 0);
            if (ok) h->cfg.flow_ctrl = value ? 1 : 0;
            break;
        case OVRA_UART_IOCTL_CTS:
            ok = true;
            break;  // the host endpoints have no CTS line to drive
        case OVRA_UART_IOCTL_DSR:
        case OVRA_UART_IOCTL_DCD:
        case OVRA_UART_IOCTL_RI:
            ok = _set_line(s, request, value != 0);
            break;
        default:
            break;
    }
    if (!ok) {
        ovra_trace_emit(__FILE__, __LINE__, _tc(kind), TL_ERROR, "%s@%d: request %u refused", __func__,
                        __LINE__, unsigned(request));
        return -1;
    }
    return 1;
}

int32_t read(Kind kind, int32_t fd, void *buf, uint32_t count) {
    if (!buf || count == 0) {
        _bad_args(kind, __func__, __LINE__);
        return -1;
    }
    _ref ref(_acquire_fd(kind, fd));
    if (!ref.s) {
        _bad_args(kind, __func__, __LINE__);
        return -1;
    }
    _side &s = *ref.s;
    auto *out = static_cast<uint8_t *>(buf);
    if (!s.borrowed) return static_cast<int32_t>(_direct_read(s, out, count));
    uint32_t n = 0;
    while (n < count) {
        int got =
            HW_ASC_Read(s.h->port, out + n, static_cast<uint16_t>(std::min<uint32_t>(count - n, 0xFFFF)));
        if (got <= 0) break;
        n += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(n);
}

int32_t write(Kind kind, int32_t fd, const void *buf, uint32_t count) {
    _ref ref(_acquire_fd(kind, fd));
    if (!ref.s || !buf || count == 0 || count > INT32_MAX) {
        _bad_args(kind, __func__, __LINE__);
        return -1;
    }
    _side &s = *ref.s;
    Handle *h = s.h;
    int tc = _tc(kind);
    ovra_trace_emit(__FILE__, __LINE__, tc, TL_DEBUG, "%s@%d: portID %d, nbyte %d", __func__, __LINE__,
                    int(h->number), int(count));
    {
        std::lock_guard g(_m);
        if (s.tx_pending) {
            ovra_trace_emit(__FILE__, __LINE__, tc, TL_ERROR, "%s@%d: a write is already in progress",
                            __func__, __LINE__);
            return -1;
        }
        s.tx_pending = count;
        s.tx_queued = false;
        s.tx_done = 0;
    }
    const bool sync = h->cfg.callback == nullptr;
    if (sync) ovra_os_ev_clear(h->ev, EV_TX_DONE);
    const uint32_t timeout_ms = h->cfg.write_timeout_ms;
    uint64_t start = 0, now = 0;
    ovra_os_time_ms_get(&start);
    auto timed_out = [&] {
        if (!timeout_ms) return false;
        ovra_os_time_ms_get(&now);
        return now - start >= timeout_ms;
    };
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t queued = 0;
    if (s.borrowed) {
        // The layer's transmit ring takes what fits; the rest follows as it drains.
        while (queued < count && h->state == _state_open) {
            int n =
                HW_ASC_Write(h->port, p + queued, static_cast<uint16_t>(std::min(count - queued, _chunk)));
            if (n < 0) break;
            queued += static_cast<uint32_t>(n);
            if (queued < count) {
                if (timed_out()) break;
                ovra_os_taskSleep(1);
            }
        }
    } else {
        while (queued < count) {
            uint32_t len = std::min(count - queued, _chunk);
            sio_item *pkt = sio_packet_from_bytes(DSM_DS_LARGE_ITEM_POOL, p + queued, len);
            if (!pkt) break;
            sio_transmit(s.stream, pkt);
            queued += len;
        }
    }
    if (queued == 0) {
        {
            std::lock_guard g(_m);
            s.tx_pending = 0;
        }
        ovra_trace_emit(__FILE__, __LINE__, tc, TL_ERROR, "%s@%d: UART transmit error %d", __func__, __LINE__,
                        -1);
        return -1;
    }
    {
        std::lock_guard g(_m);
        s.tx_pending = queued;  // what did not fit in the time is not sent
        s.tx_queued = true;
    }
    ovra_trace_emit(__FILE__, __LINE__, tc, TL_DEBUG, "%s@%d: writing %d Bytes", __func__, __LINE__,
                    int(queued));
    if (s.borrowed) {
        if (HW_ASC_TxIdle(h->port)) _complete_tx(s);  // drained before the flag was set
    } else {
        sio_flush_tx(s.stream, _sio_flushed, _user_of(h->port, s.gen));
    }
    if (!sync) return 0;
    uint32_t wait = OVRA_OS_WAIT_FOREVER;
    if (timeout_ms) {
        ovra_os_time_ms_get(&now);
        uint64_t spent = now - start;
        wait = spent >= timeout_ms ? 0 : ovra_os_ms2ticks(static_cast<uint32_t>(timeout_ms - spent));
        if (wait == 0) wait = 1;
    }
    uint32_t bits = 0;
    ovra_os_ev_get(h->ev, EV_TX_DONE, OVRA_OS_EV_OR_CLEAR, &bits, wait);
    std::lock_guard g(_m);
    uint32_t done = s.tx_done;
    if (!done) {
        // Timed out: the bytes may still leave later; this write reports none.
        s.tx_pending = 0;
        s.tx_queued = false;
        ovra_trace_emit(__FILE__, __LINE__, tc, TL_WARNING, "%s@%d: write time-out after %u ms", __func__,
                        __LINE__, unsigned(timeout_ms));
    }
    return static_cast<int32_t>(done);
}

}  // namespace hw_serial
