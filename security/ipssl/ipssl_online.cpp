// The online relay of the SSL socket service: the host's bytes from the AT
// port into the TLS connection in blocks, the connection's bytes to the port,
// the escape that suspends the session, the idle time-out and the end of the
// session.
#include <string.h>

#include <atomic>
#include <new>

#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "runtime/os/os_named.h"
#include "security/ipssl/ipssl_internal.h"

namespace ipssl_svc {
namespace {

uint64_t _idle_deadline(const Conn &c) {
    return c.idle_ms ? _now_ms() + c.idle_ms : 0;
}

enum : uint8_t { _wake_none = 0, _wake_data = 1, _wake_room = 2 };
void _wake_on(int8_t id, uint8_t what);

}  // namespace

// Online mode begins (connect or resume): receive and transmit kicks run,
// and the peer's first bytes wake the relay.
void _online_start(Conn &c) {
    c.rx_kick_at = _now_ms() + 100;
    c.rx_probe = true;
    c.tx_kick_at = _now_ms() + 100;
    c.idle_at = _idle_deadline(c);
    c.last_seen = 0;
    // Each write is a whole record of pkt_size: with Nagle the record's last
    // segment waits for the peer's acknowledgement of the one before, which
    // a peer that waits for the whole record delays.
    int32_t on = 1;
    if (c.sock >= 0 && ovra_socket_bsd_set_sock_opt(c.sock, OVRA_IPPROTO_TCP, OVRA_TCP_NODELAY, &on, 4) != 0)
        IPSSL_LOG(TL_ERROR, "[%s] TCP_NODELAY set failed", __func__);
    _wake_on(int8_t(&c - _conns), _wake_data);
}

// Ends an online session: the socket goes (abortive with linger), the record
// returns to enabled and the AT side hears NO CARRIER.
void _force_closure_online(int8_t id, bool linger) {
    Conn &c = _conns[id];
    IPSSL_LOG(TL_LOG, "[ipssl_forceClosureOnline] connId %d state %d", id, c.sub.load());
    if (c.sub == 0) {
        c.state = 1;
        return;
    }
    c.state = 5;
    c.sub = 0;
    if (linger && c.sock >= 0) {
        struct {
            int32_t on, secs;
        } l{1, 0};
        if (ovra_socket_bsd_set_sock_opt(c.sock, OVRA_SOL_SOCKET, OVRA_SO_LINGER, &l, sizeof l) != 0)
            IPSSL_LOG(TL_ERROR, "[%s] LINGER set failed", __func__);
    }
    _close_socket(c);
    c.closure_type = 0;
    c.state = 1;
    IPSSL_LOG(TL_LOG, "[%s] connId = %d SslLastClosure = %d, NoCarrierMode = %d", __func__, id,
              c.last_closure, c.nocarrier);
    if (_nocarrier_hook) _nocarrier_hook(c.at, c.inst, uint8_t(id), c.nocarrier, c.last_closure);
}

bool _online(const Conn &c) {
    return (c.state == 3 || c.state == 5) && (c.sub == 1 || c.sub == 2);
}

// ---- the waker ----
// The task never sleeps on a clock for the relay: when a connection's socket
// has nothing or its port has no room, the connection's waker waits for that
// and hands the connection back with an internal message. The waits are
// sliced only so that a waker that is switched off notices it.

namespace {

struct Waker {
    std::atomic<uint8_t> mode{_wake_none};
    std::atomic<int32_t> sock{-1};
    std::atomic<OVRA_ATP_HANDLE> at{nullptr};
    std::atomic<uint16_t> inst{0};
    ovra_os_sem sem = nullptr;
    int8_t id = 0;
};

// Made on first use and kept for the program's life (its task never ends).
Waker *_wakers[IPSSL_CONNS];

bool _readable(int32_t sock, int ms) {
    ovra_fd_set rd;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_set(sock, &rd);
    ovra_timeval tv{0, ms * 1000};
    // A failed select counts as readable: the read then meets the failure.
    return ovra_socket_bsd_select(1, &rd, nullptr, nullptr, &tv) != 0;
}

void _waker_task(void *arg) {
    auto *w = static_cast<Waker *>(arg);
    // A port that signals no room (an application instance) is looked at
    // each tick.
    const uint32_t room_slice = 1;
    for (;;) {
        uint8_t m = w->mode.load(std::memory_order_acquire);
        if (m == _wake_none) {
            ovra_os_sem_get(w->sem, OVRA_OS_WAIT_FOREVER);
            continue;
        }
        bool ready = m == _wake_data ? _readable(w->sock.load(), 100)
                                     : ovra_atp_tx_room_wait(w->at.load(), w->inst.load(), room_slice) != 0;
        if (!ready || !w->mode.compare_exchange_strong(m, _wake_none)) continue;
        ipssl_request *req = ipssl_request_new(uint16_t(_online_wake_msg), w->id);
        // Without the message the receive kick still comes.
        if (req && !_send(req, 0)) _free_request(req);
    }
}

Waker *_waker(int8_t id) {
    if (_wakers[id]) return _wakers[id];
    auto *w = new (std::nothrow) Waker;
    if (!w) return nullptr;
    w->id = id;
    w->sem = os_sem_create_named("IPSSLWake", 0);
    ovra_os_task task = nullptr;
    if (!w->sem || os_task_create(&task,
                                  {{OVRA_OS_ATTR_NAME, "IPSSLWake"},
                                   {OVRA_OS_TASK_ATTR_STACK_SIZE, 8192},
                                   {OVRA_OS_TASK_ATTR_PRIORITY, 231},
                                   {OVRA_OS_TASK_ATTR_PREEMPTION, 231},
                                   {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                  _waker_task, w) != OVRA_OS_SUCCESS) {
        if (w->sem) ovra_os_sem_deinit(w->sem);
        delete w;
        return nullptr;
    }
    _wakers[id] = w;
    return w;
}

void _wake_on(int8_t id, uint8_t what) {
    const Conn &c = _conns[id];
    Waker *w = _waker(id);
    if (!w) return;  // the receive kick brings the task back
    w->sock = c.sock;
    w->at = c.at;
    w->inst = c.inst;
    if (w->mode.exchange(what, std::memory_order_acq_rel) == _wake_none) ovra_os_sem_put(w->sem);
}

}  // namespace

void _wake_off(int8_t id) {
    if (id >= 0 && id < IPSSL_CONNS && _wakers[id]) _wakers[id]->mode = _wake_none;
}

void _online_wake(int8_t id) {
    const Conn &c = _conns[id];
    if (_online(c) && c.ssl) _online_receive(id, false);
}

namespace {

// Blocks of a pass before the task looks at its queue again.
constexpr int _pass_blocks = 64;

// All of a block read from the connection to the port (which had room for
// it, unless other output took that room): waits for room as the port frees
// it, 2 s at most, as before.
void _port_put(const Conn &c, const uint8_t *buf, int n) {
    int done = 0;
    for (int waits = 0; done < n && waits < 200;) {
        int t = ovra_atp_tx(c.at, c.inst, buf + done, n - done);
        if (t > 0) {
            done += t;
            continue;
        }
        waits++;
        if (ovra_atp_tx_room_wait(c.at, c.inst, ovra_os_ms2ticks(10)) < 0) break;
    }
}

}  // namespace

// Host bytes of the port into the TLS connection, in blocks of pkt_size: a
// block goes when full or on flush (transmit time-out, escape). A pass reads
// what the port holds, so the host's next bytes raise a new data event and
// with it the next send; it sends every full block there is.
void _online_send(int8_t id, bool flush) {
    Conn &c = _conns[id];
    if (!_online(c) || !c.ssl) return;
    uint64_t now = _now_ms();
    for (int block = 0; block < _pass_blocks; block++) {
        int32_t waiting = ovra_atp_rx(c.at, c.inst, nullptr, -1);
        if (waiting < 0) waiting = 0;
        if (waiting != c.last_seen) {
            c.last_seen = waiting;
            c.idle_at = _idle_deadline(c);
        }
        if (waiting == 0 && c.pend_len == 0) {
            if (c.state == 5) {
                _force_closure_online(id, false);
                return;
            }
            c.tx_kick_at = now + 100;
            return;
        }
        if (!c.pend) c.pend = static_cast<uint8_t *>(ovra_os_malloc(c.pkt_size));
        if (!c.pend) {
            c.tx_kick_at = now + 500;
            return;
        }
        int32_t room = int32_t(c.pkt_size - c.pend_len);
        int32_t take = waiting < room ? waiting : room;
        if (take > 0) {
            int got = ovra_atp_rx(c.at, c.inst, c.pend + c.pend_len, take);
            if (got > 0) c.pend_len = uint16_t(c.pend_len + got);
        }
        if (c.pend_len < c.pkt_size && !flush) {
            // The rest of the block comes with the host's next bytes, or the
            // transmit time-out sends what there is. With equalizeTx no data
            // event posts a send, so the kick looks again.
            if (!c.tx_timeout_at) c.tx_timeout_at = now + c.txTo_ms;
            c.tx_kick_at = c.equalizeTx ? now + (c.txTo_ms ? c.txTo_ms : 50) : now + 100;
            return;
        }
        // A write waits for room in the socket within the connection's time-out.
        _sock_timeout(c, int32_t(c.timeout * 100));
        int w = c.pend_len ? atssl_utils_write(c.ssl, c.pend, c.pend_len) : 0;
        if (w < 0) {
            int32_t err = ovra_socket_errno(c.sock);
            IPSSL_LOG(TL_ERROR, "[%s] errno %d", __func__, err);
            if (err == 34 || err == 35 || err == 24 || w == -13) {
                c.tx_kick_at = now + 1000;
                return;
            }
            c.last_closure = _closure_cause(err, w);
            _force_closure_online(id, false);
            return;
        }
        if (w > 0) {
            c.written += uint32_t(w);
            c.out_flag = 1;
        }
        uint16_t sent = w > 0 && w < c.pend_len ? uint16_t(w) : c.pend_len;
        memmove(c.pend, c.pend + sent, c.pend_len - sent);
        c.pend_len = uint16_t(c.pend_len - sent);
        c.tx_timeout_at = 0;
        c.last_seen = 0;
    }
    c.tx_kick_at = now;  // more blocks wait: on after the queue's next message
}

// TLS data of an online connection to the port, pkt_size bytes (or the
// port's room) per read, for as long as the connection has data and the port
// room; then the waker waits for whichever is missing. A closed peer or
// socket ends the session once the port has nothing more to give. The
// receive kick that follows an idle pass reads once without looking first:
// the TLS layer may hold the peer's closing alert with the socket quiet.
void _online_receive(int8_t id, bool probe) {
    Conn &c = _conns[id];
    uint64_t now = _now_ms();
    if (c.state == 3) {
        auto *buf = static_cast<uint8_t *>(ovra_os_malloc(c.pkt_size));
        if (!buf) {
            c.state = 5;
            c.rx_kick_at = now + 500;
            return;
        }
        _sock_timeout(c, 10);
        int block = 0;
        for (; block < _pass_blocks; block++) {
            int space = ovra_atp_tx(c.at, c.inst, nullptr, -1);
            if (space <= 0) {
                if (space == 0) _wake_on(id, _wake_room);
                break;
            }
            if (!(probe && block == 0) && atssl_utils_get_pending_bytes(c.ssl) <= 0 &&
                !_readable(c.sock, 0)) {
                _wake_on(id, _wake_data);
                break;
            }
            uint32_t n = space < int(c.pkt_size) ? uint32_t(space) : c.pkt_size;
            int r = atssl_utils_read(c.ssl, buf, int32_t(n));
            int32_t err = r < 0 ? ovra_socket_errno(c.sock) : 0;
            if (r > 0) {
                c.received += uint32_t(r);
                c.idle_at = _idle_deadline(c);
                _port_put(c, buf, r);
                continue;
            }
            if (r == 0 || (err != 34 && err != 35 && err != 0 && r != -13)) {
                c.last_closure = r == 0 ? 5 : _closure_cause(err, r);
                c.state = 5;
            } else {
                _wake_on(id, _wake_data);  // a record not whole yet
            }
            break;
        }
        ovra_os_free(buf);
        if (c.state == 3) {
            // A full pass goes on after the queue's next message; else the
            // waker brings the task back, and the kick in 400 ms if it cannot.
            c.rx_probe = block != _pass_blocks;
            c.rx_kick_at = c.rx_probe ? now + 400 : now;
            return;
        }
    }
    if (c.state == 5) {
        _wake_off(id);
        if (ovra_atp_rx(c.at, c.inst, nullptr, -1) <= 0) {
            _force_closure_online(id, false);
            return;
        }
        c.rx_kick_at = now + 100;
        return;
    }
    c.rx_kick_at = now + 50;
}

void _on_suspend(ipssl_request *req) {
    for (int8_t i = 0; i < IPSSL_CONNS; i++) {
        Conn &c = _conns[i];
        // The escape of one port suspends only that port's connection.
        if (c.at != req->at_handle || c.inst != req->at_instance || !(c.sub == 1 || c.sub == 2)) continue;
        _online_send(i, true);
        if (c.sub == 0) return;
        c.sub = 2;
        if (ovra_atp_rx(c.at, c.inst, nullptr, -1) <= 0 && c.pend_len == 0) {
            c.tx_kick_at = c.tx_timeout_at = c.idle_at = 0;
            c.rx_kick_at = _now_ms() + 500;
            c.sub = 3;
            _wake_off(i);
            if (c.pend) ovra_os_free(c.pend);
            c.pend = nullptr;
            c.ring_sent = 0;
            ovra_atp_release(c.at, c.inst, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
        } else if (req->value == 0) {
            ipssl_request *again = ipssl_request_new(IPSSL_SSLSUSPEND_IND, req->conn_id);
            if (again) {
                again->at_handle = req->at_handle;
                again->at_instance = req->at_instance;
                again->value = 1;
                if (!_send(again, 0)) {
                    IPSSL_LOG(TL_ERROR, "[%s] err 5", __func__);
                    _free_request(again);
                }
            }
        } else {
            // Host bytes keep coming: drop them and suspend anyway.
            uint8_t drain[64];
            while (ovra_atp_rx(c.at, c.inst, drain, sizeof drain) > 0) {
            }
            c.sub = 3;
            _wake_off(i);
            c.tx_kick_at = c.tx_timeout_at = c.idle_at = 0;
            c.rx_kick_at = _now_ms() + 500;
            ovra_atp_release(c.at, c.inst, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
        }
        return;
    }
}

void _idle_event(int8_t id) {
    Conn &c = _conns[id];
    c.idle_at = 0;
    if ((c.state == 3 || c.state == 5) && _online(c)) {
        c.last_closure = 2;
        _force_closure_online(id, true);
    }
}

}  // namespace ipssl_svc
