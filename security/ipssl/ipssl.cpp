// The SSL socket service: the task, its queue, the connection records, the
// closures and the command-mode handlers (the connect path is in
// ipssl_connect.cpp, the online relay in ipssl_online.cpp). Deadlines of the
// receive kick are kept per connection and the task wakes for the nearest one.
#include "security/ipssl/ipssl.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "net/pdp/atpdp_utils.h"
#include "net/socket/tcp_tuning.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/ipssl/ipssl_internal.h"
#include "runtime/os/os_named.h"

// Shared by the command waiting in ipssl_call and the service task. Each holds one reference, so
// either may finish first; the last one out frees the semaphore and data nobody took.
struct ipssl_answer {
    ovra_os_sem sem;
    std::atomic<int> refs;
    ipssl_reply reply;
};

namespace ipssl_svc {

struct Message {
    uintptr_t id;
    ipssl_request *payload;
};

constexpr uint32_t _queue_depth = 50;
constexpr uint16_t _ring_cap = 1300;
constexpr uint16_t _stash_cap = 1500;

Conn _conns[IPSSL_CONNS];
// Enable flag per connection, kept apart from the state so that ipssl_get_enable_state can read it
// from other tasks.
std::atomic<uint8_t> _enable[IPSSL_CONNS];
ovra_os_q _queue;
ovra_os_task _task;
ipssl_nocarrier_hook _nocarrier_hook;
ipssl_ring_hook _ring_hook;

uint64_t _now_ms() {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

void _unref(ipssl_answer *a) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (a->refs.fetch_sub(1) != 1) return;
    if (a->reply.data) ovra_os_free(a->reply.data);
    ovra_os_sem_deinit(a->sem);
    delete a;
}

// Answers the request once; data passes to the waiting command.
void _answer(ipssl_request *req, res result, uint8_t *data, uint16_t length) {
    IPSSL_LOG(TL_LOG, "[%s] connId %d, result %d, data len %d", __func__, req->conn_id, int(result), length);
    ipssl_answer *a = req->answer;
    // Requests sent with ipssl_post or _post_close have no waiter, and an answered one has none
    // left. The data was handed over with the call, so it is freed here.
    if (!a) {
        if (data) ovra_os_free(data);
        return;
    }
    // Detached first, so that _free_request does not answer a second time.
    req->answer = nullptr;
    // The reply must be complete before the semaphore is put, because the waiter copies it as soon
    // as it wakes. The service's own reference keeps the record alive through the put.
    a->reply = ipssl_reply{req->conn_id, uint8_t(result), length, data};
    ovra_os_sem_put(a->sem);
    _unref(a);
}

void _free_request(ipssl_request *req) {
    if (!req) return;
    // A handler that returned without answering ends here, so the waiting command gets a failure
    // instead of running into its time-out.
    if (req->answer) _answer(req, res::failed);
    if (req->host) ovra_os_free(req->host);
    if (req->data) ovra_os_free(req->data);
    ovra_os_free(req);
}

bool _send(ipssl_request *req, uint32_t wait_ticks, bool front) {
    // The service may free the request as soon as it is queued.
    const uint16_t id = req->msg_id;
    const int8_t conn = req->conn_id;
    Message m{id, req};
    // Marked before the post: the task may take the request at once.
    const bool online_send =
        id == IPSSL_SSLENC_REQ && req->length == IPSSL_ONLINE_SEND && conn >= 0 && conn < IPSSL_CONNS;
    if (online_send) _conns[conn].send_queued = 1;
    if (!_queue || ovra_os_q_tx(_queue, &m, wait_ticks, front ? 1 : 0) != OVRA_OS_SUCCESS) {
        IPSSL_LOG(TL_ERROR, "IPE ovra_os_q_tx err %d", 0);
        // Nothing was queued, so the mark goes back; otherwise ipssl_is_send_queued would report a
        // request that does not exist. The caller still owns the request after a false return.
        if (online_send) _conns[conn].send_queued = 0;
        return false;
    }
    return true;
}

void _config_params(int8_t id) {
    Conn &c = _conns[id];
    void *out = nullptr;
    // Profiles count from 1, so connection 0 reads profile 1. When the lookup fails the connection
    // keeps the values it has, such as the defaults from _conn_reset.
    if (atssl_utils_get_var(0, uint8_t(id + 1), &out) != 1 || !out) {
        IPSSL_LOG(TL_ERROR, "[%s] ERROR geting AT SSL Storage pointer", __func__);
        return;
    }
    const auto *p = static_cast<const atssl_profile *>(out);
    c.defTo = p->defTo;
    c.pkt_size = p->pkt_size ? p->pkt_size : 300;
    c.ring_mode = p->SSLSRingMode;
    c.nocarrier = p->NoCarrierMode;
    c.cid = p->CID;
    c.connTo = p->connTo;
    // The profile holds seconds here and tenths of a second for txTo: maxTo 90 becomes 90000 ms,
    // txTo 50 becomes 5000 ms.
    c.idle_ms = uint32_t(p->maxTo) * 1000;
    c.txTo_ms = uint16_t(p->txTo * 100);
    c.equalizeTx = p->equalizeTx;
}

// Disabling changes only the state and the enable flag; the other fields get their defaults on the
// next enable. The stored CA certificate is not touched either way.
void _conn_reset(int8_t id, uint8_t enable) {
    Conn &c = _conns[id];
    if (enable) {
        c.sub = 0;
        c.sock = -1;
        c.ssl = nullptr;
        c.conn_mode = 1;
        c.closure_type = 0;
        c.ring_sent = c.last_closure = 0;
        c.written = c.received = c.pending = 0;
        c.out_flag = 0;
        c.rx_kick_at = 0;
        c.defTo = 100;
        c.pkt_size = 300;
        c.ring_mode = 0;
        c.nocarrier = 0;
        c.cid = 1;
        c.connTo = 0;
    }
    c.state = enable ? 1 : 0;
    _enable[id] = enable;
}

bool _command_mode(const Conn &c) {
    return c.sub == 3;
}

void _sock_timeout(Conn &c, int32_t ms) {
    if (c.sock < 0) return;
    // The relay switches between its read and write time-outs per pass.
    if (c.to_sock == c.sock && c.to_ms == ms) return;
    c.to_sock = c.sock;
    c.to_ms = ms;
    // 2500 ms becomes 2 s and 500000 us. Zero or less becomes 1 ms, because a zero time-out on a
    // BSD socket means waiting without limit.
    ovra_timeval tv = ms > 0 ? ovra_timeval{ms / 1000, (ms % 1000) * 1000} : ovra_timeval{0, 1000};
    if (ovra_socket_bsd_set_sock_opt(c.sock, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, sizeof tv) != 0)
        IPSSL_LOG(TL_ERROR, "[%s] SO_RCVTIMEO error", __func__);
    ovra_socket_bsd_set_sock_opt(c.sock, OVRA_SOL_SOCKET, OVRA_SO_SNDTIMEO, &tv, sizeof tv);
}

void _owner_cb(uint8_t cid);

// Releases only what this connection holds and clears each mark, so a second call does nothing.
void _pdp_release(Conn &c) {
    if (c.cid_locked) {
        if (atpdp_utils_sgact_lock(c.cid, 0, _owner_cb) != 1)
            IPSSL_LOG(TL_ERROR, "[%s] #SGACT UNLOCK ERROR", __func__);
        c.cid_locked = false;
    }
    if (c.pdp) {
        ovra_pdp_deinit(c.pdp);
        c.pdp = nullptr;
    }
}

// Frees what belongs to the open connection, with the SSL shutdown while the socket still exists.
// State and sub are left to the caller, which must set them back to 1 and 0.
void _close_socket(Conn &c) {
    if (c.ssl) {
        int r = atssl_utils_shutdown(c.ssl);
        IPSSL_LOG(TL_LOG, "[%s] atssl_utils_shutdown returned: %d", __func__, r);
        c.ssl = nullptr;
    }
    _wake_off(int8_t(&c - _conns));
    if (c.sock >= 0) ovra_socket_bsd_close(c.sock);
    c.sock = -1;
    // A later socket may get the same number; with the old cache _sock_timeout would then take its
    // time-outs as already set.
    c.to_sock = c.to_ms = -1;
    // Zero means no deadline; one left here would make the task loop work on a closed connection.
    c.rx_kick_at = c.tx_kick_at = c.tx_timeout_at = c.idle_at = 0;
    if (c.pend) ovra_os_free(c.pend);
    c.pend = nullptr;
    c.pend_len = 0;
    c.last_seen = 0;
    c.stash_len = 0;
    if (c.stash) ovra_os_free(c.stash);
    c.stash = nullptr;
    _pdp_release(c);
}

// Closes and answers in one go for a handler that finds the peer gone. The connection stays
// enabled (state 1) and, unlike in _on_close, the no-carrier hook is not called.
void _handle_closure(ipssl_request *req, res result) {
    Conn &c = _conns[req->conn_id];
    _close_socket(c);
    c.state = 1;
    c.sub = 0;
    c.closure_type = 0;
    _answer(req, result);
}

// A closure the socket side noticed: the command-mode connection goes, the
// AT side hears of it with the next command.
void _post_close(int8_t id, uint8_t reason) {
    ipssl_request *r = ipssl_request_new(IPSSL_SSLCLOSE_REQ, id);
    if (!r) {
        IPSSL_LOG(TL_ERROR, "[%s] userData alloc fail", __func__);
        return;
    }
    // _on_close copies this field back into the connection, so the current value must travel with
    // the request.
    r->closure_type = _conns[id].closure_type;
    r->reason = reason;
    // No waiting: the PDP callbacks come through here too and must not block on a full queue.
    if (!_send(r, 0)) {
        IPSSL_LOG(TL_ERROR, "[%s] err", __func__);
        _free_request(r);
    }
}

// #SGACT or the modem took the context down.
void _owner_cb(uint8_t cid) {
    // States 0 and 1 have no connection to take down. Several connections may share one context,
    // so the search does not stop at the first match.
    for (int8_t i = 0; i < IPSSL_CONNS; i++)
        if (_conns[i].state >= 2 && _conns[i].cid == cid) _post_close(i, 4);
}

void _pdp_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *user) {
    // The user pointer carries the connection number itself, not an address. The cid is compared
    // as well, since the connection may have moved to another context.
    auto id = int8_t(reinterpret_cast<uintptr_t>(user));
    if (event == OVRA_PDP_EV_DEACTIVATED && id >= 0 && id < IPSSL_CONNS && _conns[id].cid == cid)
        _post_close(id, 4);
}

// The tests run in order, so a result of -54 wins over err 0: (0, -54) gives 4, (0, 0) gives 5 and
// (42, -1) gives 1.
uint8_t _closure_cause(int32_t err, int result) {
    if (err == 13 || result == -54) return 4;
    if (err == 16 || err == 26 || err == 0) return 5;
    return 1;
}

// ---- handlers ----

void _on_enable(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    res r = res::ok;
    // Asking for the value already set succeeds without a reset, so a repeated enable does not
    // disturb an open connection. Disabling needs state 1; with a connection in progress or open
    // the answer is busy.
    if (req->value == _enable[id]) {
        r = res::ok;
    } else if (req->value == 1) {
        if (c.state != 0)
            r = res::in_use;
        else
            _conn_reset(id, 1);
    } else if (c.state == 0) {
        r = res::failed;
    } else if (c.state == 1) {
        _conn_reset(id, 0);
    } else {
        r = res::busy;
    }
    _answer(req, r);
}

void _on_secdata(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    IPSSL_LOG(TL_LOG, "[%s] CA Cert size %d", __func__, req->length);
    // The old certificate goes before the new one is allocated, so after a memory failure the
    // connection has none and ca_present is 0.
    if (c.ram_ca.data) ovra_os_free(c.ram_ca.data);
    c.ram_ca = atssl_ram_ca{};
    c.ca_present = 0;
    // The extra zeroed byte ends the copy like a string. The copy belongs to the connection until
    // the next certificate replaces it.
    auto *copy = static_cast<uint8_t *>(ovra_os_calloc(size_t(req->length) + 1));
    if (!copy) {
        IPSSL_LOG(TL_ERROR, "[%s] malloc error", __func__);
        _answer(req, res::no_memory);
        return;
    }
    if (req->data) memcpy(copy, req->data, req->length);
    c.ram_ca = atssl_ram_ca{&c.ca_present, copy, req->length};
    c.ca_present = 1;
    _answer(req, res::ok);
}

void _read_pending(Conn &c) {
    int p = atssl_utils_get_pending_bytes(c.ssl);
    // A negative result would become a huge count as unsigned, so it is stored as 0.
    c.pending = p > 0 ? uint32_t(p) : 0;
}

void _ring(Conn &c, int8_t id, uint8_t *data, uint16_t length, uint16_t mode) {
    // The data is given away by the caller: to the hook, or freed here when none is set. In that
    // case ring_sent stays as it was.
    if (!_ring_hook) {
        if (data) ovra_os_free(data);
        return;
    }
    ipssl_ring r{data, c.at, c.inst, uint8_t(id), length, mode};
    _ring_hook(&r);
    // Holds back further mode 1 notices until _on_decrypt clears it.
    c.ring_sent = 1;
}

// Takes up to max bytes from the front of the stash into out.
uint32_t _stash_take(Conn &c, uint8_t *out, uint32_t max) {
    uint32_t n = c.stash_len < max ? c.stash_len : max;
    if (!n) return 0;
    memcpy(out, c.stash, n);
    // The rest moves to the front, and the ranges may overlap: taking 100 of 1500 bytes shifts
    // 1400 down by 100. The caller must have room for max bytes.
    memmove(c.stash, c.stash + n, c.stash_len - n);
    c.stash_len = uint16_t(c.stash_len - n);
    return n;
}

void _on_decrypt(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    uint8_t st = c.state;
    const bool from_at = req->value == 1;
    if (st == 0) return _answer(req, res::not_enabled);
    if (st == 1 || st == 2 || st == 4) return _answer(req, res::not_usable);
    if (st > 5) return _answer(req, res::busy);
    if (!_command_mode(c)) return _answer(req, res::not_usable);
    // Left unanswered on purpose of the flow: _free_request then reports a failure to any waiter.
    if (!from_at) return;
    // In mode 2 the received bytes are delivered with the ring itself, so there is nothing to
    // fetch by command.
    if (c.ring_mode == 2) return _answer(req, res::failed);
    // Counted in tenths of a second: the default of 100 waits 10 s.
    c.timeout = req->timeout ? req->timeout : c.defTo;
    if (st == 5) return _answer(req, res::not_usable);
    // A null buffer with -1 asks for the free space on the AT side. No more than that is read, so
    // the answer fits; with no space the command succeeds empty and the data stays where it is.
    int space = ovra_atp_tx(c.at, c.inst, nullptr, -1);
    if (space < 0) return _answer(req, res::failed);
    if (space == 0) {
        IPSSL_LOG(TL_LOG, "[%s] no space", __func__);
        return _answer(req, res::ok);
    }
    uint32_t want = req->length < uint32_t(space) ? req->length : uint32_t(space);
    auto *buf = static_cast<uint8_t *>(ovra_os_calloc(want + 1));
    if (!buf) return _answer(req, res::failed);
    // The stash holds bytes that _rx_kick read earlier, so they must come out before anything
    // still in the session. With stashed bytes the long read below is skipped.
    uint32_t total = _stash_take(c, buf, want);
    if (total == 0) {
        _sock_timeout(c, int32_t(c.timeout * 100));
        int r = atssl_utils_read(c.ssl, buf, int32_t(want));
        // Fetched before the next _sock_timeout, whose socket calls may change the error.
        int32_t err = r < 0 ? ovra_socket_errno(c.sock) : 0;
        _sock_timeout(c, int32_t(c.timeout * 100));
        // A failed read with one of these codes counts as nothing received in time: the answer is
        // ok without data and the connection stays open. A result of 0 goes on to the closure
        // below.
        if (r < 0 && (err == 35 || err == 34 || err == 0 || r == -13)) {
            ovra_os_free(buf);
            IPSSL_LOG(TL_LOG, "[%s] no data read", __func__);
            return _answer(req, res::ok);
        }
        if (r <= 0) {
            ovra_os_free(buf);
            c.last_closure = r == 0 ? 5 : _closure_cause(err, r);
            _handle_closure(req, res::closed);
            return;
        }
        c.received += uint32_t(r);
        total = uint32_t(r);
    }
    // Collects what is already there with a 10 ms time-out, instead of waiting the full command
    // time again. An error here only ends the loop, and the bytes read so far are still delivered.
    _sock_timeout(c, 10);
    while (total < want) {
        int more = atssl_utils_read(c.ssl, buf + total, int32_t(want - total));
        if (more <= 0) break;
        c.received += uint32_t(more);
        total += uint32_t(more);
    }
    _sock_timeout(c, int32_t(c.timeout * 100));
    IPSSL_LOG(TL_LOG, "[%s] received %d bytes, total received %d", __func__, int(total),
              int(c.received.load()));
    // The host has read, so the next data may be announced again; this must come before the _ring
    // call below.
    c.ring_sent = 0;
    // buf belongs to the answer from here on and must not be touched.
    _answer(req, res::ok, buf, uint16_t(total));
    _read_pending(c);
    if (c.ring_mode == 1 && c.pending.load()) _ring(c, id, nullptr, uint16_t(c.pending.load()), 1);
    // Polling resumes 100 ms later, which also restarts it if an earlier kick had stopped.
    c.rx_kick_at = _now_ms() + 100;
}

void _on_close(ipssl_request *req) {
    int8_t id = req->conn_id;
    Conn &c = _conns[id];
    c.closure_type = req->closure_type;
    switch (c.state.load()) {
        case 1:
            _answer(req, res::failed);
            return;
        case 2:
        case 3: {
            // Worked out before sub is cleared below. A command-mode connection (sub 3) closes
            // without the hook unless the request carries online_close.
            const bool notify = c.sub == 1 || c.sub == 2 || req->online_close;
            _close_socket(c);
            // Back to enabled and unconnected before the hook and the answer, so that whoever
            // reacts to them finds the connection ready for a new connect.
            c.state = 1;
            c.sub = 0;
            c.closure_type = 0;
            if (notify && _nocarrier_hook) {
                IPSSL_LOG(TL_LOG, "[%s] SslConnId = %d, LastClosure = %d, NoCarrierMode= %d", __func__, id,
                          c.last_closure, c.nocarrier);
                _nocarrier_hook(c.at, c.inst, uint8_t(id), c.nocarrier, c.last_closure);
            }
            _answer(req, res::closed);
            return;
        }
        case 5:
            _answer(req, res::failed);
            return;
        // Also taken for states 0 and 4, not only for those above 5.
        default:
            _answer(req, res::busy);
    }
}

// Command-mode polling for "SSLSRING": what arrives is read into the stash,
// so the URC counts bytes the host can read.
void _rx_kick(int8_t id) {
    Conn &c = _conns[id];
    // Cleared first, so each early return stops the polling until someone sets a new deadline.
    c.rx_kick_at = 0;
    if (_online(c) && c.ssl) return _online_receive(id, c.rx_probe);
    if (c.state != 3 || !_command_mode(c) || !c.ssl) return;
    bool closed = false;
    // A full stash stops the reading; further data waits in the session and the socket until the
    // host or a mode 2 ring makes room.
    if (c.stash_len < _stash_cap) {
        if (!c.stash) c.stash = static_cast<uint8_t *>(ovra_os_malloc(_stash_cap));
        if (c.stash) {
            _sock_timeout(c, 10);
            uint8_t one = 0;
            // The peek must leave the byte in the socket: it is part of an encrypted record that
            // atssl_utils_read needs whole.
            int peek = ovra_socket_bsd_recv(c.sock, &one, 1, 2);
            int32_t err = peek < 0 ? ovra_socket_errno(c.sock) : 0;
            // The socket can be empty while the session still holds decrypted bytes of an earlier
            // record, so both are asked.
            if (peek > 0 || atssl_utils_get_pending_bytes(c.ssl) > 0) {
                int r = atssl_utils_read(c.ssl, c.stash + c.stash_len, int32_t(_stash_cap - c.stash_len));
                if (r > 0) {
                    c.stash_len = uint16_t(c.stash_len + r);
                    c.received += uint32_t(r);
                } else if (r == 0) {
                    closed = true;
                    err = 0;
                }
            } else if (peek == 0 || (err != 35 && err != 34 && err != 0)) {
                closed = true;
            }
            // An orderly end has err 0 and gives cause 5; otherwise the error of the peek decides.
            if (closed) c.last_closure = _closure_cause(err, 0);
            _sock_timeout(c, int32_t(c.timeout * 100));
        }
    }
    _read_pending(c);
    // What the host can still read is both parts: 40 bytes in the session and 200 in the stash
    // make 240.
    c.pending += c.stash_len;
    // A closure waits until the host has taken everything, so the last bytes before the peer's
    // close are not lost. Until then the polling goes on.
    if (closed && c.pending == 0) {
        _post_close(id, 4);
        return;
    }
    uint64_t next = _now_ms() + 100;
    if (c.ring_mode == 1) {
        if (!c.ring_sent && c.pending.load()) _ring(c, id, nullptr, uint16_t(c.pending.load()), 1);
    } else if (c.ring_mode == 2 && c.stash_len) {
        int space = ovra_atp_tx(c.at, c.inst, nullptr, -1);
        uint32_t n = c.stash_len < _ring_cap ? c.stash_len : _ring_cap;
        // The ring needs more than 20 bytes beyond the data: 200 bytes go out only with at least
        // 221 free. Otherwise they stay in the stash for the next kick.
        if (space > int(n) + 20) {
            auto *buf = static_cast<uint8_t *>(ovra_os_malloc(n + 1));
            if (buf) {
                // Taken only once the buffer exists, so a failed allocation loses no data.
                _stash_take(c, buf, n);
                c.pending = c.pending.load() >= n ? c.pending.load() - n : 0;
                _ring(c, id, buf, uint16_t(n), 2);
                // More than one ring's worth was stashed: of 1500 bytes 1300 go now, and the other
                // 200 on the next pass without the 100 ms pause.
                if (c.stash_len) next = _now_ms();
            }
        }
    }
    c.rx_kick_at = next;
}

void _handle(const Message &m) {
    ipssl_request *req = m.payload;
    if (!req) {
        IPSSL_LOG(TL_ERROR, "[%s] NULL pMsg", __func__);
        return;
    }
    // The handlers index _conns with this number unchecked, so a bad one must stop here;
    // _free_request answers it as failed.
    if (req->conn_id < 0 || req->conn_id >= IPSSL_CONNS) {
        _free_request(req);
        return;
    }
    switch (m.id) {
        case IPSSL_SSLEN_REQ:
            _on_enable(req);
            break;
        case IPSSL_SSLCON_REQ:
            _on_connect(req);
            break;
        case IPSSL_SSLENC_REQ:
            _on_encrypt(req);
            break;
        case IPSSL_SSLDEC_REQ:
            _on_decrypt(req);
            break;
        case IPSSL_SSLCLOSE_REQ:
            _on_close(req);
            break;
        case IPSSL_SSLSUSPEND_IND:
            _on_suspend(req);
            break;
        case IPSSL_SSLSECDATA_REQ:
            _on_secdata(req);
            break;
        case _online_wake_msg:
            _online_wake(req->conn_id);
            break;
        default:
            break;
    }
    // Runs after every handler and for unknown ids, so a handler must neither free the request nor
    // keep a pointer to it.
    _free_request(req);
}

void _task_entry(void *) {
    for (;;) {
        uint64_t now = _now_ms(), next = 0;
        for (int8_t i = 0; i < IPSSL_CONNS; i++) {
            Conn &c = _conns[i];
            if (c.idle_at && c.idle_at <= now) _idle_event(i);
            if (c.tx_timeout_at && c.tx_timeout_at <= now) {
                // Cleared before the call, because sending may set a new deadline that must
                // survive.
                c.tx_timeout_at = 0;
                _online_send(i, true);
            }
            if (c.tx_kick_at && c.tx_kick_at <= now) {
                c.tx_kick_at = 0;
                _online_send(i, false);
            }
            if (c.rx_kick_at && c.rx_kick_at <= now) _rx_kick(i);
            // Read again for each connection, since the work above can block for a while and the
            // next checks need the current time.
            now = _now_ms();
            // Keeps the nearest deadline of all connections; zeros mean unset and are skipped.
            for (uint64_t d : {c.rx_kick_at, c.tx_kick_at, c.tx_timeout_at, c.idle_at})
                if (d && (!next || d < next)) next = d;
        }
        uint32_t wait = OVRA_OS_WAIT_FOREVER;
        // A deadline 40 ms away waits 40 ms worth of ticks, and one already past only looks into
        // the queue. With no deadline the task sleeps until a message comes.
        if (next) {
            uint64_t ms = next > now ? next - now : 0;
            wait = ms ? ovra_os_ms2ticks(uint32_t(ms)) : 0;
        }
        Message m{};
        // A time-out is the normal way to reach a deadline: the loop starts over and the checks at
        // its top do the work.
        if (ovra_os_q_rx(_queue, &m, wait) != OVRA_OS_SUCCESS) continue;
        IPSSL_LOG(TL_LOG, "[%s] MsgId: %d", __func__, int(m.id));
        _handle(m);
        IPSSL_LOG(TL_LOG, "[%s] MsgId: %d end", __func__, int(m.id));
    }
}

}  // namespace ipssl_svc

using namespace ipssl_svc;

void ipssl_set_at_hooks(ipssl_nocarrier_hook nocarrier, ipssl_ring_hook ring) {
    _nocarrier_hook = nocarrier;
    _ring_hook = ring;
}

int atssl_createTask(void) {
    static std::mutex once;
    // Two first callers at once would otherwise each create a queue and a task. Later calls find
    // the task and return 1.
    std::lock_guard g(once);
    if (_task) return 1;
    if (!_queue) {
        ovra_os_attr a = nullptr;
        // The message size is given in 4-byte words, the queue size in bytes: with 4-byte pointers
        // a message is 2 words and the 50 entries take 400 bytes.
        if (os_attr_build(ovra_os_q_setAttrItem, &a,
                          {{OVRA_OS_ATTR_NAME, "Myqueue1"},
                           {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(Message) / 4},
                           {OVRA_OS_Q_ATTR_SIZE, sizeof(Message) * _queue_depth}}) != OVRA_OS_SUCCESS) {
            IPSSL_LOG(TL_ERROR, "[%s] Cannot create attr item for queue %d!", __func__, 0);
            return 0;
        }
        if (ovra_os_q_init(&_queue, &a) != OVRA_OS_SUCCESS) {
            if (a) ovra_os_q_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            IPSSL_LOG(TL_ERROR, "[%s] Cannot init queue for task %d!", __func__, 0);
            _queue = nullptr;
            return 0;
        }
    }
    // The queue must exist by now, because the task starts by itself and reads from it at once.
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "IPSSLTask"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 32768},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 231},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 231},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _task_entry, nullptr) != OVRA_OS_SUCCESS) {
        // Undone so that a later call starts again from nothing.
        ovra_os_q_deinit(_queue);
        _queue = nullptr;
        return 0;
    }
    return 1;
}

// The record starts zeroed, so _free_request can take it at any stage, with host, data and answer
// still null.
ipssl_request *ipssl_request_new(uint16_t msg_id, int8_t conn_id) {
    auto *r = static_cast<ipssl_request *>(ovra_os_calloc(sizeof(ipssl_request)));
    if (!r) return nullptr;
    r->msg_id = msg_id;
    r->conn_id = conn_id;
    return r;
}

// Takes over the request in every case: after a return of 0 it is already freed and the caller
// must not touch it.
int ipssl_post(ipssl_request *req, uint32_t wait_ms) {
    if (!req) return 0;
    if (_send(req, wait_ms ? ovra_os_ms2ticks(wait_ms) : 0)) return 1;
    _free_request(req);
    return 0;
}

// Returns 1 with a reply, 0 when nothing was sent and -1 on a time-out; the request is consumed in
// all three. *reply is written only on 1, and its data then belongs to the caller.
int ipssl_call(ipssl_request *req, uint32_t wait_ms, ipssl_reply *reply) {
    if (!req) return 0;
    auto *a = new (std::nothrow) ipssl_answer{};
    if (a) a->sem = os_sem_create_named("NPTSem", 0);
    if (!a || !a->sem) {
        delete a;
        _free_request(req);
        return 0;
    }
    // Both references are counted before the send, since the task may answer and drop its own at
    // once.
    a->refs = 2;
    req->answer = a;
    if (!_send(req, 0)) {
        // Detached so that _free_request does not answer and drop a reference; the count is then
        // set to 1 for the single release here.
        req->answer = nullptr;
        _free_request(req);
        a->refs = 1;
        _unref(a);
        return 0;
    }
    if (ovra_os_sem_get(a->sem, ovra_os_ms2ticks(wait_ms)) != OVRA_OS_SUCCESS) {
        IPSSL_LOG(TL_ERROR, "[%s] no answer in %u ms", __func__, unsigned(wait_ms));
        _unref(a);  // a late answer is dropped by the service side
        return -1;
    }
    *reply = a->reply;
    // The data now belongs to the caller; left in place, the last _unref would free it.
    a->reply.data = nullptr;
    _unref(a);
    return 1;
}

int ipssl_utils_get_info(uint8_t item, int8_t conn_id, void *out, uint32_t size) {
    if (conn_id < 0 || conn_id >= IPSSL_CONNS) {
        IPSSL_LOG(TL_ERROR, "[%s] ERROR", __func__);
        return -1;
    }
    if (!out) {
        IPSSL_LOG(TL_ERROR, "[%s] ERROR out pointer NULL", __func__);
        return -1;
    }
    const Conn &c = _conns[conn_id];
    uint32_t v32 = 0;
    uint8_t v8 = 0;
    // Items 0 to 2 are 4-byte counters, 3 to 5 single bytes. A size too small for the item gives
    // -1 and an unknown item 0, both without writing to out.
    bool wide = true;
    switch (item) {
        case 0:
            v32 = c.written;
            break;
        case 1:
            v32 = c.received;
            break;
        case 2:
            v32 = c.pending;
            break;
        case 3:
            v8 = c.out_flag;
            wide = false;
            break;
        case 4:
            v8 = c.state;
            wide = false;
            break;
        case 5:
            v8 = c.sub;
            wide = false;
            break;
        default:
            IPSSL_LOG(TL_ERROR, "[%s] ERROR wrong variable %d", __func__, item);
            return 0;
    }
    if (wide && size >= 4)
        memcpy(out, &v32, 4);
    else if (!wide && size >= 1)
        memcpy(out, &v8, 1);
    else
        return -1;
    return 1;
}

uint8_t ipssl_get_enable_state(int8_t conn_id) {
    // A number out of range reads as 0, the same as a disabled connection.
    return conn_id >= 0 && conn_id < IPSSL_CONNS ? _enable[conn_id].load() : 0;
}

int ipssl_is_send_queued(int8_t conn_id) {
    uint32_t n = 0;
    if (conn_id < 0 || conn_id >= IPSSL_CONNS) return 0;
    if (!_queue || ovra_os_q_count(_queue, &n) != OVRA_OS_SUCCESS) return 0;
    // Only a request still waiting makes another one needless: once the task
    // has taken it, the host's next bytes need a request of their own.
    return n < 10 && _conns[conn_id].send_queued.load() ? 1 : 0;
}
