// UART and USB drivers of the host: each physical AT port is bound to an
// endpoint (stdio, pty, tcp, none, mem) served by one I/O thread
// (serial_io.cpp; the endpoints in serial_endpoint.cpp). Here: the driver
// operations, binding and the in-memory ports' calls.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_port_internal.h"

namespace serial_impl {

// Never destroyed: a program that returns from main without closing its
// endpoints still has I/O threads on these records.
std::array<_port, 4> &_ports = *new std::array<_port, 4>();
std::once_flag _init_once;

_port *_port_by_idx(int idx) {
    if (idx < 1 || idx > 4) return nullptr;
    return &_ports[idx - 1];
}

_port *_port_by_sio(sio_port_id id) {
    for (auto &p : _ports)
        if (p.sio == id) return &p;
    return nullptr;
}

// ---- driver operations ----

int _drv_open(sio_open_rec *rec) {
    _port *p = _port_by_sio(rec->port_id);
    if (!p) return 1;
    std::lock_guard<std::mutex> g(p->m);
    if (p->open) return 1;
    p->open = true;
    p->stream = rec->stream_id;
    p->rx_fn = rec->rx_fn;
    p->rx_bytes = rec->rx_bytes;
    p->rx_user = rec->rx_user;
    p->rx_held.clear();
    p->rx_retry = false;
    p->rx_queue = rec->rx_queue;
    p->pool = rec->stream_mode == 2 ? DSM_DS_LARGE_ITEM_POOL : DSM_DS_SMALL_ITEM_POOL;
    if (rec->open_param && rec->open_param->pool && rec->open_param->pool <= SIO_POOL_COUNT)
        p->pool = static_cast<int>(rec->open_param->pool - 1);
    p->inbound_flow = true;
    if (rec->rx_bitrate && sio_bitrate_bps(rec->rx_bitrate)) {
        p->bitrate = rec->rx_bitrate;
        _apply_termios(*p);
    }
    _wake(*p);
    return 0;
}

// A device linked to the port forwards its own DTR event to it: it is kept
// beside the opener's instead of replacing it. The same function and user
// registered again count once (lock held).
void _dtr_event_add(_port &p, const sio_dtr_event &ev) {
    if (!ev.fn) return;
    sio_dtr_event *free_slot = nullptr;
    for (auto &e : p.dtr_ev) {
        if (e.fn == ev.fn && e.user == ev.user) return;
        if (!e.fn && !free_slot) free_slot = &e;
    }
    if (free_slot)
        *free_slot = ev;
    else
        diag_printf("serial %s: no room for another DTR event", p.name);
}

// With a parameter only that event goes; without, all of them.
void _dtr_event_remove(_port &p, const sio_dtr_event *ev) {
    for (auto &e : p.dtr_ev)
        if (!ev || (e.fn == ev->fn && e.user == ev->user)) e = {};
}

void _drv_close(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    _port *p = _port_by_sio(port);
    if (p) {
        std::lock_guard<std::mutex> g(p->m);
        p->open = false;
        p->rx_fn = nullptr;
        p->rx_bytes = nullptr;
        p->rx_queue = nullptr;
        p->rx_held.clear();
        _dtr_event_remove(*p, nullptr);
        p->stream = SIO_NO_STREAM_ID;
    }
    if (done) done(user);
}

void _answer_byte(void *param, uint8_t value) {
    if (!param) return;
    auto *out = *static_cast<uint8_t **>(param);
    if (out) *out = value;
}

void _drv_ioctl(sio_stream_id, sio_port_id port, uint32_t cmd, void *param) {
    _port *p = _port_by_sio(port);
    if (!p) return;
    std::unique_lock<std::mutex> lk(p->m);
    switch (cmd) {
        case SIO_IOCTL_CD_ASSERT:
            p->dcd = true;
            break;
        case SIO_IOCTL_CD_DEASSERT:
            p->dcd = false;
            break;
        case SIO_IOCTL_RI_ASSERT:
            p->ri = true;
            break;
        case SIO_IOCTL_RI_DEASSERT:
            p->ri = false;
            break;
        case SIO_IOCTL_DSR_ASSERT:
            p->dsr = true;
            break;
        case SIO_IOCTL_DSR_DEASSERT:
            p->dsr = false;
            break;
        case SIO_IOCTL_GET_CURRENT_RTS:
            if (param) *static_cast<uint8_t *>(param) = 1;
            break;
        case SIO_IOCTL_ENABLE_DTR_EVENT:
            if (param) _dtr_event_add(*p, *static_cast<sio_dtr_event *>(param));
            break;
        case SIO_IOCTL_DISABLE_DTR_EVENT:
            _dtr_event_remove(*p, static_cast<sio_dtr_event *>(param));
            break;
        case SIO_IOCTL_INBOUND_FLOW_ENABLE:
            p->inbound_flow = true;
            p->rx_retry = true;
            _wake(*p);
            break;
        case SIO_IOCTL_INBOUND_FLOW_DISABLE:
            p->inbound_flow = false;
            break;
        case SIO_IOCTL_DTE_READY_ASSERTED:
            _answer_byte(param, p->dtr ? 1 : 0);
            break;
        case SIO_IOCTL_IS_READY:
            _answer_byte(param, 1);
            break;
        case SIO_IOCTL_CHANGE_BITRATE:
            if (param && sio_bitrate_bps(*static_cast<uint32_t *>(param))) {
                p->bitrate = *static_cast<uint32_t *>(param);
                _apply_termios(*p);
            }
            break;
        case SIO_IOCTL_GET_BITRATE:
            if (param) *static_cast<uint32_t *>(param) = p->bitrate;
            break;
        case SIO_IOCTL_SET_FLOW_CTL:
            if (param) {
                auto *v = static_cast<uint32_t *>(param);
                p->flow_tx = v[0];
                p->flow_rx = v[1];
                _apply_termios(*p);
            }
            break;
        case SIO_IOCTL_GET_FLOW_CTL:
            if (param) {
                auto *v = static_cast<uint32_t *>(param);
                v[0] = p->flow_tx;
                v[1] = p->flow_rx;
            }
            break;
        default:
            break;
    }
}

void _drv_transmit(sio_stream_id, sio_port_id port, sio_item *packet) {
    _port *p = _port_by_sio(port);
    if (!p) {
        sio_packet_free(&packet);
        return;
    }
    bool direct = false;
    {
        std::lock_guard<std::mutex> g(p->m);
        size_t before = p->out.size();
        for (sio_item *it = packet; it; it = it->next)
            p->out.append(reinterpret_cast<char *>(it->data), it->used);
        if (p->kind == _kind::Tcp && p->out.size() > before) {
            p->last_out = _steady::now();
            if (p->out.back() == '\n') p->awaiting = false;
            // Nothing queued before: the bytes go out on this thread, without a
            // hop through the I/O thread (an echo and its answer are two of them).
            if (before == 0 && p->client_fd >= 0 && p->io.joinable()) {
                ssize_t w = send(p->client_fd, p->out.data(), p->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) _out_consume(*p, static_cast<size_t>(w));
                direct = p->out.empty();
            }
        }
        // The same for a pty (its master does not block): what does not fit
        // waits for the I/O thread.
        if (p->kind == _kind::Pty && before == 0 && p->pty_master >= 0 && p->io.joinable() &&
            !p->out.empty()) {
            ssize_t w = write(p->pty_master, p->out.data(), p->out.size());
            if (w > 0) _out_consume(*p, static_cast<size_t>(w));
            direct = p->out.empty();
        }
        // An in-memory endpoint takes the bytes at once: no hop through the I/O thread.
        if (p->kind == _kind::Mem && p->io.joinable() && p->mem_out.size() < _mem_out_limit) {
            _mem_put_out(*p);
            direct = true;
        }
        // Flushes still waiting are completed by the I/O thread.
        if (!p->flush_waiters.empty()) direct = false;
    }
    sio_packet_free(&packet);
    if (!direct) _wake(*p);
}

void _drv_flush_tx(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    _port *p = _port_by_sio(port);
    if (!p) {
        if (done) done(user);
        return;
    }
    std::unique_lock<std::mutex> lk(p->m);
    bool serviced = p->io.joinable();
    if (!serviced) _out_drop(*p);  // an unbound port is "none"
    // Earlier flushes still waiting complete first: flushes finish in order.
    if (p->flush_waiters.empty() && (p->out.empty() || !serviced)) {
        lk.unlock();
        if (done) done(user);
        return;
    }
    p->flush_waiters.push_back({p->out_gone + p->out.size(), done, user});
    lk.unlock();
    _wake(*p);
}

const sio_driver_ops _uart_usb_ops = {_drv_open,     _drv_close,    _drv_ioctl,
                                      _drv_transmit, _drv_flush_tx, nullptr};

void _init_ports() {
    static const sio_port_id ids[4] = {SIO_PORT_UART_MAIN, SIO_PORT_UART_AUX, SIO_PORT_USB_MDM,
                                       SIO_PORT_USB_MDM2};
    static const char *names[4] = {"uart1", "uart2", "usb0", "usb1"};
    for (int i = 0; i < 4; i++) {
        _ports[i].idx = i + 1;
        _ports[i].sio = ids[i];
        _ports[i].name = names[i];
        sio_register_driver(ids[i], 0, 1, &_uart_usb_ops);
    }
}

// An answer often follows within microseconds: a short spin before the
// reader sleeps saves the two context switches of a sleep and its wake-up.
void _mem_spin(_port &p, std::unique_lock<std::mutex> &lk) {
    static const bool multi_cpu = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!multi_cpu) return;
    const uint64_t seen = p.mem_out_puts.load(std::memory_order_acquire);
    lk.unlock();
    const auto until = _steady::now() + _mem_spin_time;
    for (int i = 0;; i++) {
        if (p.mem_out_puts.load(std::memory_order_acquire) != seen) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 63 && _steady::now() > until) break;
    }
    lk.lock();
}

}  // namespace serial_impl

using namespace serial_impl;

extern "C" {

void serial_drivers_init(void) {
    std::call_once(_init_once, _init_ports);
}

int serial_endpoint_bind(int port, const char *ep_spec) {
    serial_drivers_init();
    _port *p = _port_by_idx(port);
    if (!p || !ep_spec) return -1;
    std::string_view spec(ep_spec);
    {
        std::lock_guard<std::mutex> g(p->m);
        p->error = "bad endpoint";
    }
    _kind kind;
    std::string arg;
    if (spec == "none") {
        kind = _kind::None;
    } else if (spec == "stdio") {
        kind = _kind::Stdio;
    } else if (spec == "mem") {
        kind = _kind::Mem;
    } else if (spec == "pty" || spec.starts_with("pty:")) {
        kind = _kind::Pty;
        if (spec.size() > 4) arg = std::string(spec.substr(4));
    } else if (spec.starts_with("tcp:") && spec.size() > 4) {
        kind = _kind::Tcp;
        arg = std::string(spec.substr(4));
    } else {
        return -1;
    }
    _close_endpoint(*p);
    std::lock_guard<std::mutex> g(p->m);
    int rc = 0;
    switch (kind) {
        case _kind::Pty:
            rc = _open_pty(*p, arg);
            break;
        case _kind::Tcp:
            rc = _open_tcp(*p, arg);
            break;
        case _kind::Stdio:
            p->in_fd = STDIN_FILENO;
            p->out_fd = STDOUT_FILENO;
            p->escape = false;
            if (isatty(STDIN_FILENO) && !_stdio_saved && tcgetattr(STDIN_FILENO, &_stdio_termios) == 0) {
                // Raw, so Ctrl-C and friends reach the firmware: say how to leave first.
                fprintf(stderr, "%s: this terminal (Ctrl-] then q quits)\n", p->name);
                struct termios t = _stdio_termios;
                cfmakeraw(&t);
                _stdio_saved = 1;
                tcsetattr(STDIN_FILENO, TCSANOW, &t);
                static bool registered = false;
                if (!registered) {
                    atexit(_restore_stdio);
                    _catch_fatal_signals();
                    registered = true;
                }
            }
            p->ep_name = "stdio";
            break;
        default:
            break;
    }
    if (rc != 0) return rc;
    if (pipe2(p->wake, O_NONBLOCK | O_CLOEXEC) != 0) return _sys_fail(*p, "");
    p->kind = kind;
    p->mem_in.clear();
    p->mem_out.clear();
    p->io = std::thread(_io_loop, p);
    _apply_termios(*p);
    if (kind == _kind::Pty || kind == _kind::Tcp) _print_line(std::string(p->name) + ": " + p->ep_name);
    p->error.clear();
    return 0;
}

const char *serial_endpoint_error(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return "no such port";
    std::lock_guard<std::mutex> g(p->m);
    return p->error.c_str();
}

void serial_set_quit_hook(void (*fn)(void)) {
    _quit_hook = fn;
}

void serial_endpoints_close(void) {
    for (auto &p : _ports) _close_endpoint(p);
}

const char *serial_endpoint_name(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return "";
    std::lock_guard<std::mutex> g(p->m);
    // Stable storage: the string lives in the port record until a rebind.
    return p->ep_name.c_str();
}

uint32_t serial_lines_get(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return 0;
    std::lock_guard<std::mutex> g(p->m);
    return (p->dtr ? SERIAL_LINE_DTR : 0) | (p->dcd ? SERIAL_LINE_DCD : 0) | (p->ri ? SERIAL_LINE_RI : 0) |
           (p->dsr ? SERIAL_LINE_DSR : 0);
}

int serial_mem_port_write(int port, const void *data, size_t len) {
    _port *p = _port_by_idx(port);
    if (!p || (!data && len)) return -1;
    std::unique_lock<std::mutex> lk(p->m);
    if (p->kind != _kind::Mem) return -1;
    p->mem_in.append(static_cast<const char *>(data), len);
    // Straight to the opener on this thread; what it cannot take yet (or what
    // another thread is still handing over) is left to the I/O thread.
    if (p->io.joinable()) _mem_drain(*p, lk);
    bool left = !p->mem_in.empty();
    lk.unlock();
    if (left) _wake(*p);
    return static_cast<int>(len);
}

int serial_mem_port_read(int port, void *out, size_t size, int timeout_ms) {
    _port *p = _port_by_idx(port);
    if (!p || (!out && size)) return -1;
    std::unique_lock<std::mutex> lk(p->m);
    if (p->kind != _kind::Mem) return -1;
    if (p->mem_out.empty() && timeout_ms > 0) _mem_spin(*p, lk);
    if (p->mem_out.empty() && timeout_ms > 0)
        p->mem_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !p->mem_out.empty(); });
    size_t n = std::min(size, p->mem_out.size());
    memcpy(out, p->mem_out.data(), n);
    p->mem_out.consume(n);
    bool more = !p->out.empty();
    lk.unlock();
    if (more) _wake(*p);  // output held back by the limit can move on
    return static_cast<int>(n);
}

int serial_mem_port_set_dtr(int port, int level) {
    _port *p = _port_by_idx(port);
    if (!p) return -1;
    std::array<sio_dtr_event, _dtr_slots> evs;
    bool changed;
    {
        std::lock_guard<std::mutex> g(p->m);
        changed = p->dtr != (level != 0);
        p->dtr = level != 0;
        evs = p->dtr_ev;
    }
    if (changed)
        for (auto &ev : evs)
            if (ev.fn) ev.fn(ev.user, level != 0);
    return 0;
}

int serial_uart_control(int port, uint32_t request, void *arg) {
    if (port < 1 || port > 2 || request != SERIAL_UART_GET_DEV_HANDLE || !arg) return -1;
    serial_drivers_init();
    *static_cast<uint32_t *>(arg) = 0x5500u | static_cast<uint32_t>(port);
    return 0;
}

int serial_usb_control(int port, uint32_t request, void *arg) {
    if (port < 3 || port > 4 || request != SERIAL_USB_GET_DEV_HANDLE || !arg) return -1;
    serial_drivers_init();
    *static_cast<uint32_t *>(arg) = 0x6600u | static_cast<uint32_t>(port);
    return 0;
}

}  // extern "C"
