// The online relay of the SSL socket service: the host's bytes from the AT
// port into the TLS connection in blocks, the connection's bytes to the port,
// the escape that suspends the session, the idle time-out and the end of the
// session.
#include <string.h>

#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "security/ipssl/ipssl_internal.h"

namespace ipssl_svc {
namespace {

uint64_t _idle_deadline(const Conn &c) {
    return c.idle_ms ? _now_ms() + c.idle_ms : 0;
}

}  // namespace

// Online mode begins (connect or resume): receive and transmit kicks run.
void _online_start(Conn &c) {
    c.rx_kick_at = _now_ms() + 100;
    c.tx_kick_at = _now_ms() + 100;
    c.idle_at = _idle_deadline(c);
    c.last_seen = 0;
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

// Host bytes of the port into the TLS connection, in blocks of pkt_size: a
// block goes when full, on flush (transmit time-out, escape) or when the
// pending block is not empty.
void _online_send(int8_t id, bool flush) {
    Conn &c = _conns[id];
    if (!_online(c) || !c.ssl) return;
    uint64_t now = _now_ms();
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
    if (waiting < c.pkt_size && !flush && c.pend_len == 0) {
        if (!c.tx_timeout_at) c.tx_timeout_at = now + c.txTo_ms;
        c.tx_kick_at = now + 50;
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
    c.tx_kick_at = waiting > take || c.pend_len ? now : now + (c.equalizeTx && c.txTo_ms ? c.txTo_ms : 50);
}

// TLS data of an online connection to the port; a closed peer or socket ends
// the session once the port has nothing more to give.
void _online_receive(int8_t id) {
    Conn &c = _conns[id];
    uint64_t now = _now_ms();
    if (c.state == 3) {
        int space = ovra_atp_tx(c.at, c.inst, nullptr, -1);
        if (space > 0) {
            uint32_t n = space < int(c.pkt_size) ? uint32_t(space) : c.pkt_size;
            auto *buf = static_cast<uint8_t *>(ovra_os_malloc(n));
            if (!buf) {
                c.state = 5;
                c.rx_kick_at = now + 500;
                return;
            }
            _sock_timeout(c, 10);
            int r = atssl_utils_read(c.ssl, buf, int32_t(n));
            int32_t err = r < 0 ? ovra_socket_errno(c.sock) : 0;
            if (r > 0) {
                c.received += uint32_t(r);
                c.idle_at = _idle_deadline(c);
                int done = 0;
                for (int tries = 0; done < r && tries < 200; tries++) {
                    int t = ovra_atp_tx(c.at, c.inst, buf + done, r - done);
                    if (t > 0)
                        done += t;
                    else
                        ovra_os_taskSleep(ovra_os_ms2ticks(10));
                }
                ovra_os_free(buf);
                c.rx_kick_at = uint32_t(r) == n ? now : now + 20;
                return;
            }
            ovra_os_free(buf);
            if (r == 0 || (err != 34 && err != 35 && err != 0 && r != -13)) {
                c.last_closure = r == 0 ? 5 : _closure_cause(err, r);
                c.state = 5;
            }
        }
    }
    if (c.state == 5) {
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
