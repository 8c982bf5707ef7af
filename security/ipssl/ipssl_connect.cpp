// The connect path of the SSL socket service: the PDP bind, name resolution,
// the TCP connect within connTo, the TLS step on the connected socket, and
// the writes of command mode.
#include <string.h>

#include "net/pdp/atpdp_utils.h"
#include "net/socket/tcp_tuning.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "security/ipssl/ipssl_internal.h"

namespace ipssl_svc {
namespace {

bool _pdp_bind(int8_t id) {
    Conn &c = _conns[id];
    uint8_t *status = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, c.cid, &status) != 1 || !status || *status != 1) {
        IPSSL_LOG(TL_ERROR, "[%s] PDP context is DOWN", __func__);
        return false;
    }
    if (ovra_pdp_init(&c.pdp, _pdp_cb, reinterpret_cast<void *>(uintptr_t(id))) != 1 || !c.pdp) {
        IPSSL_LOG(TL_ERROR, "[%s] Cannot init PDP handle", __func__);
        c.pdp = nullptr;
        return false;
    }
    if (ovra_pdp_activate(c.pdp, c.cid, nullptr, nullptr, nullptr, OVRA_PDP_IPV4) != 1) {
        IPSSL_LOG(TL_ERROR, "[%s] Cannot activate CID: %d", __func__, c.cid);
        _pdp_release(c);
        return false;
    }
    if (atpdp_utils_sgact_lock(c.cid, 1, _owner_cb) == 1)
        c.cid_locked = true;
    else
        IPSSL_LOG(TL_ERROR, "[%s] #SGACT LOCK ERROR", __func__);
    return true;
}

// Non-blocking connect bounded by connTo (100 ms units); true when connected.
bool _connect(Conn &c, const ovra_socket_server_addr &addr, uint32_t *used_ms) {
    const auto *sa = reinterpret_cast<const ovra_sockaddr *>(&addr.addr);
    if (c.connTo == 0) return ovra_socket_bsd_connect(c.sock, sa, 16) == 0;
    int32_t on = 1, off = 0;
    if (ovra_socket_bsd_ioctl(c.sock, OVRA_FIONBIO, &on) != 0)
        return ovra_socket_bsd_connect(c.sock, sa, 16) == 0;
    uint64_t start = _now_ms();
    bool ok = ovra_socket_bsd_connect(c.sock, sa, 16) == 0;
    if (!ok) {
        int32_t err = ovra_socket_errno(c.sock);
        IPSSL_LOG(TL_LOG, "[%s] connect errno %d", __func__, err);
        // 9 is how this socket layer reports a connect still under way.
        if (err == 34 || err == 35 || err == 15 || err == 9) {
            ovra_fd_set wr, ex;
            ovra_socket_bsd_fd_zero(&wr);
            ovra_socket_bsd_fd_zero(&ex);
            ovra_socket_bsd_fd_set(c.sock, &wr);
            ovra_socket_bsd_fd_set(c.sock, &ex);
            uint32_t budget = uint32_t(c.connTo) * 100;
            ovra_timeval tv{int32_t(budget / 1000), int32_t(budget % 1000) * 1000};
            int n = ovra_socket_bsd_select(c.sock + 1, nullptr, &wr, &ex, &tv);
            if (n > 0 && ovra_socket_bsd_fd_isset(c.sock, &wr) && !ovra_socket_bsd_fd_isset(c.sock, &ex)) {
                int32_t soerr = 0, len = 4;
                ok =
                    ovra_socket_bsd_get_sock_opt(c.sock, OVRA_SOL_SOCKET, OVRA_SO_ERROR, &soerr, &len) == 0 &&
                    soerr == 0;
            } else if (n == 0) {
                IPSSL_LOG(TL_ERROR, "[%s] timeout, SSLConnTimeout %d", __func__, c.connTo);
            }
        }
    }
    ovra_socket_bsd_ioctl(c.sock, OVRA_FIONBIO, &off);
    *used_ms = uint32_t(_now_ms() - start);
    return ok;
}

void _open(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    _config_params(id);
    if (!_pdp_bind(id)) {
        IPSSL_LOG(TL_ERROR, "[%s] ipssl_pdpActivate FAIL %d", __func__, 0);
        _answer(req, res::failed);
        return;
    }
    c.state = 2;
    c.closure_type = req->closure_type;
    c.conn_mode = req->conn_mode;
    c.at = req->at_handle;
    c.inst = req->at_instance;
    c.timeout = req->timeout ? req->timeout : c.defTo;
    ovra_socket_server_addr addr{};
    uint8_t selector = 0;
    const char *host = req->host ? req->host : "";
    if (ovra_socket_host_to_sockaddr(host, uint32_t(strlen(host)), c.cid, req->port, &selector, &addr) != 0 ||
        addr.family != OVRA_AF_INET) {
        _handle_closure(req, res::unresolved);
        return;
    }
    c.sock = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, OVRA_IPPROTO_TCP);
    IPSSL_LOG(TL_LOG, "[%s] ovra_socket_bsd_socket %d", __func__, c.sock);
    if (c.sock < 0) {
        _handle_closure(req, res::failed);
        return;
    }
    int32_t one = 1;
    if (ovra_socket_bsd_set_sock_opt(c.sock, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, 4) != 0) {
        _handle_closure(req, res::connect_failed);
        return;
    }
    if (ovra_socket_set_cid(c.sock, c.cid) != 0) {
        _handle_closure(req, res::failed);
        return;
    }
    atsocket_connect_helper(c.sock, c.pdp, c.cid, 0);
    uint32_t used = 0;
    if (!_connect(c, addr, &used)) {
        _handle_closure(req, res::connect_failed);
        return;
    }
    uint32_t budget = 0;
    if (c.connTo) {
        uint32_t total = uint32_t(c.connTo) * 100;
        budget = used < total ? total - used : 1;
    }
    // The handshake stays inside what is left of connTo.
    _sock_timeout(c, budget ? int32_t(budget) : int32_t(c.timeout * 100));
    DoConnParam prm{c.sock, int8_t(id + 1), ATSSL_OWNER_SSL, host, c.ca_present ? &c.ram_ca : nullptr,
                    budget};
    atsslhdl h = nullptr;
    int rc = atssl_utils_do_ssl_conn(&prm, &h);
    if (c.ca_present == 0) c.ram_ca = atssl_ram_ca{};  // consumed by the attempt
    if (rc != 1 || !h) {
        IPSSL_LOG(TL_ERROR, "[%s] calling atssl_utils_do_ssl_conn FAIL returns %d", __func__, rc);
        _handle_closure(req, rc == -54 ? res::tls_fatal : res::connect_failed);
        return;
    }
    c.ssl = h;
    _sock_timeout(c, int32_t(c.timeout * 100));
    c.state = 3;
    c.last_closure = c.ring_sent = 0;
    c.written = c.received = c.pending = 0;
    c.out_flag = 0;
    c.rx_kick_at = _now_ms() + 500;
    if (c.conn_mode == 1) {
        c.sub = 3;
        _answer(req, res::ok);
    } else {
        c.sub = 1;
        _online_start(c);
        _answer(req, res::online);
    }
}

}  // namespace

void _on_connect(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    switch (c.state.load()) {
        case 0:
            c.sub = 0;
            _answer(req, res::not_enabled);
            return;
        case 1:
        case 2:
            c.sub = 0;
            if (req->value == 3)
                _answer(req, res::not_connected);
            else if (req->value != 0)
                _answer(req, res::failed);
            else
                _open(req);
            return;
        case 3:
            if (req->value == 3) {
                c.conn_mode = 0;
                c.sub = 1;
                c.at = req->at_handle;
                c.inst = req->at_instance;
                _online_start(c);
                _answer(req, res::online);
            } else {
                _answer(req, res::already_connected);
            }
            return;
        default:
            c.sub = 0;
            _answer(req, res::busy);
    }
}

void _on_encrypt(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    if (req->length == IPSSL_ONLINE_SEND) c.send_queued = 0;
    uint8_t st = c.state;
    if (st == 0) return _answer(req, res::not_enabled);
    if (st == 1 || st == 2 || st == 4) return _answer(req, res::not_usable);
    if (st > 5) return _answer(req, res::busy);
    if (!_command_mode(c)) {
        if (req->length == IPSSL_ONLINE_SEND || !req->data) _online_send(id, req->flush != 0);
        return;
    }
    if (!req->data || req->length == 0) {
        IPSSL_LOG(TL_ERROR, "[%s] err 1", __func__);
        return _answer(req, res::failed);
    }
    c.timeout = req->timeout ? req->timeout : c.defTo;
    _sock_timeout(c, int32_t(c.timeout * 100));
    if (st == 5) return _answer(req, res::not_usable);
    int32_t done = 0;
    while (done < req->length) {
        int w = atssl_utils_write(c.ssl, req->data + done, int32_t(req->length - done));
        if (w <= 0) break;
        done += w;
    }
    if (done > 0) {
        c.written += uint32_t(done);
        c.out_flag = 1;
    }
    _answer(req, done == req->length ? res::ok : res::write_failed);
}

}  // namespace ipssl_svc
