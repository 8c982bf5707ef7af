// MQTT network glue over the BSD socket layer; see mqttnet.h.
#include "clients/mqtt/mqttnet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ovra/ovra_dns.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"

namespace {

// Connects, reads, writes and closes a TCP or UDP socket for an MQTT or MQTT-SN client. An init
// call allocates a socket context and puts it in the net record together with the functions that
// work on it, and both protocols share the same read, write, peek, wait and disconnect. Connect
// resolves the host, makes the socket and clears the stop flag; reads and waits then run in short
// select slices, checking that flag between them. Disconnect closes the socket but keeps the
// context, so a connect may follow; only deinit frees it.
constexpr int _ok = 0;
constexpr int _bad = -1;
constexpr int _timeout = -7;
constexpr int _network = -8;
constexpr int _memory = -9;
// Upper bound on one select, and so on how long a quiet wait takes to notice the stop flag.
constexpr int32_t _slice_ms = 200;
// With the pause below, a write that keeps being refused sleeps for 200 x 300 ms = 60 s in total
// before it gives up, besides any time spent inside send.
constexpr int _write_retries = 200;
constexpr uint32_t _retry_pause_ms = 300;
constexpr size_t _resolver_buf = 512;

#define _log(level, ...) OVRA_TRACE(TC_NET, (level), __VA_ARGS__)

MqttSocketCtx *_ctx(void *c) {
    return static_cast<MqttSocketCtx *>(c);
}

int _init(MqttNetRecord *net, void *owner, bool sn) {
    if (!net) return _bad;
    void *mem = ovra_os_calloc(sizeof(MqttSocketCtx));
    if (!mem) return _memory;
    // The context is built in place in memory from the OS heap, so ClientNet_DeInit has to run the
    // destructor by hand before freeing it.
    auto *s = new (mem) MqttSocketCtx{};
    s->socket = -1;
    // -1 stands for "no send time-out known to be set", which makes NetWrite set the option for
    // any other value.
    s->send_timeout = -1;
    s->cid = net->cid;
    s->pdp_handle = net->pdp_handle;
    // The receive window, scale and socket callback are taken over for plain MQTT only; _connect
    // uses them only on its TCP path.
    if (!sn) {
        s->window = net->window;
        s->scale = net->scale;
        // A null callback in the record leaves the context's own initial value in place.
        if (net->config_cb) s->config_cb = net->config_cb;
    }
    s->owner = owner;
    net->kit.context = s;
    net->kit.connect = sn ? SN_NetConnect : NetConnect;
    net->kit.read = NetRead;
    net->kit.write = NetWrite;
    net->kit.disconnect = NetDisconnect;
    net->kit.peek = NetPeek;
    net->kit.wait = NetWaitReadable;
    return _ok;
}

int32_t _so_error(int32_t s) {
    int32_t e = 0;
    int32_t len = sizeof e;
    ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_ERROR, &e, &len);
    return e;
}

// One lookup of host for the family; fills the peer address.
bool _resolve(MqttSocketCtx *s, const char *host, uint16_t port, int32_t family, char *work, int32_t *error,
              const char *tag) {
    uint8_t addr[16] = {};
    // A numeric address is used as it stands and costs no DNS lookup.
    bool numeric = ovra_socket_bsd_inet_pton(family, host, addr) == 1;
    if (!numeric) {
        ovra_hostent entry{};
        ovra_hostent *result = nullptr;
        int rc = ovra_socket_bsd_get_host_by_name_2_r_cid(host, family, &entry, work, _resolver_buf, &result,
                                                          error, s->cid);
        if (rc != 0 || !result || result->h_addrtype != family || !result->h_addr_list ||
            !result->h_addr_list[0])
            return false;
        // The lookup's result lives in the caller's work buffer, which is freed after resolving,
        // so the address is copied out here.
        memcpy(addr, result->h_addr_list[0], family == OVRA_AF_INET ? 4 : 16);
    }
    // The peer is laid out as a raw socket address: family in byte 1, port in bytes 2 and 3 in
    // network order, then the IPv4 address at 4 or the IPv6 address at 8. Port 1883 (0x075B) is
    // stored as 07 5B. _connect passes these bytes on as 16 or 28 bytes, so the offsets must not
    // move.
    memset(s->peer, 0, sizeof s->peer);
    s->peer[1] = static_cast<uint8_t>(family);
    uint16_t np = ovra_socket_htons(port);
    memcpy(s->peer + 2, &np, 2);
    if (family == OVRA_AF_INET) {
        memcpy(s->peer + 4, addr, 4);
        _log(TL_LOG, "%s IPV4 resolution success", tag);
    } else {
        memcpy(s->peer + 8, addr, 16);
        _log(TL_LOG, "%s IPV6 resolution success", tag);
    }
    return true;
}

bool _resolve_for_context(MqttSocketCtx *s, const char *host, uint16_t port, char *work, int32_t *error,
                          const char *tag) {
    if (!s->pdp_handle) {
        _log(TL_LOG, "PDP handle is NULL. Initiating IPV4 connection");
        return _resolve(s, host, port, OVRA_AF_INET, work, error, tag);
    }
    uint8_t ip[16] = {};
    // Only a family for which the PDP context has an address of its own is tried, IPv6 first. A
    // failed IPv6 lookup falls through to IPv4, but a failed connect later does not.
    if (ovra_pdp_get_my_ip(s->pdp_handle, s->cid, OVRA_PDP_IPV6, ip) == 1) {
        _log(TL_LOG, "Handle id IPV6");
        if (_resolve(s, host, port, OVRA_AF_INET6, work, error, tag)) return true;
    }
    if (ovra_pdp_get_my_ip(s->pdp_handle, s->cid, OVRA_PDP_IPV4, ip) == 1) {
        _log(TL_LOG, "Handle id IPV4");
        return _resolve(s, host, port, OVRA_AF_INET, work, error, tag);
    }
    return false;
}

// Can be called repeatedly: the socket becomes -1 and state 0, so the next connect resolves and
// makes a socket afresh.
void _close(MqttSocketCtx *s) {
    if (s->socket >= 0) ovra_socket_bsd_close(s->socket);
    s->socket = -1;
    s->state = 0;
}

int _connect(void *context, const char *host, uint16_t port, int32_t timeout_ms, bool sn) {
    MqttSocketCtx *s = _ctx(context);
    if (!s) return _bad;
    if (!host) return _network;
    const char *tag = sn ? "SN_NetConnect" : "NetConnect";
    // NetWake may have left the flag set on the last connection; without this reset the new
    // connection's reads and waits would end at once.
    s->stop = 0;
    // State 0 means there is no socket yet, 1 that one was made. In state 1 the resolving is
    // skipped, and the stored peer and socket are used again.
    if (s->state == 0) {
        _log(TL_LOG, "%s: Host %s, Port %u, Timeout %d ms, pdp = %d", tag, host, port, timeout_ms, s->cid);
        memset(s->peer, 0, sizeof s->peer);
        char *work = static_cast<char *>(ovra_os_malloc(_resolver_buf));
        if (!work) return _network;
        int32_t error = 0;
        bool ok = false;
        // TCP gets three rounds and MQTT-SN one; a round can hold two lookups, one for each
        // address family.
        for (int attempt = 0; attempt < (sn ? 1 : 3) && !ok; attempt++)
            ok = _resolve_for_context(s, host, port, work, &error, tag);
        ovra_os_free(work);
        if (!ok) {
            _log(TL_ERROR, "%s: address not resolve: %d", tag, error);
            return _network;
        }
        s->socket = ovra_socket_bsd_socket(s->peer[1], sn ? OVRA_SOCK_DGRAM : OVRA_SOCK_STREAM, sn ? 17 : 6);
        if (s->socket < 0) {
            _log(TL_ERROR, "%s: invalid socket", tag);
            s->socket = -1;
            return _network;
        }
        s->state = 1;
        s->send_timeout = -1;
    } else if (s->state != 1) {
        return _network;
    }
    const bool v6 = s->peer[1] == OVRA_AF_INET6;
    int32_t one = 1;
    int rc = 0;
    if (!sn) {
        ovra_socket_bsd_set_sock_opt(s->socket, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, sizeof one);
        int32_t t = timeout_ms;
        // Remembered only if the socket accepted it, so that NetWrite tries again after a refusal.
        s->send_timeout =
            ovra_socket_bsd_set_sock_opt(s->socket, OVRA_SOL_SOCKET, OVRA_SO_SNDTIMEO, &t, sizeof t) == 0
                ? t
                : -1;
        // A socket callback takes the place of the window settings; it is called further down,
        // once the socket is tied to its PDP context and before the connect.
        if (!s->config_cb && s->window) {
            ovra_socket_bsd_set_sock_opt(s->socket, OVRA_SOL_SOCKET, OVRA_SO_RCVBUF, &s->window,
                                         sizeof s->window);
            _log(TL_LOG, "wolf scale :%d", s->scale);
            ovra_socket_bsd_set_sock_opt(s->socket, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &s->scale,
                                         sizeof s->scale);
        }
    }
    if (ovra_socket_set_cid(s->socket, s->cid) < 0) {
        _log(TL_ERROR, "Socket Error - ovra_socket_set_cid");
        rc = -1;
    }
    if (rc == 0 && !sn && s->config_cb) s->config_cb(s->socket, s->pdp_handle, s->cid, v6 ? 1 : 0);
    if (rc == 0) {
        rc = ovra_socket_bsd_connect(s->socket, reinterpret_cast<const ovra_sockaddr *>(s->peer),
                                     v6 ? 28 : 16);
        if (rc != 0) {
            // The socket's error has to be fetched before _close gives the descriptor up.
            int32_t e = _so_error(s->socket);
            if (sn)
                _log(TL_ERROR, "SN_NetConnect Failed: Rc=%d, so_error=%d", rc, e);
            else
                _log(TL_ERROR, "NetConnect: Rc=%d, SoErr=%d", rc, e);
        }
    }
    if (rc != 0) {
        _close(s);
        return _network;
    }
    _log(TL_LOG, "Socket Connected");
    return _ok;
}

// Gathers up to length bytes until the time-out, which covers the whole call and not each recv. If
// 4 of 10 bytes arrive in time the result is 4; if none do, it is _timeout. A peek returns after
// its first successful recv.
int _read(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms, int32_t flags) {
    MqttSocketCtx *s = _ctx(context);
    if (!s || !buf || length < 1 || s->socket < 0) return _bad;
    uint64_t start = 0;
    ovra_os_time_ms_get(&start);
    int32_t got = 0;
    bool failed = false;
    bool closed = false;
    if (!(flags & OVRA_MSG_PEEK) && !s->stop) {
        // Bytes already there (the reader waited for them, or the rest of a
        // packet) are taken without a select; only a miss goes on to wait.
        int r = ovra_socket_bsd_recv(s->socket, buf, length, flags | OVRA_MSG_DONTWAIT);
        // A negative result is not treated as an error here: the loop below waits and reads again,
        // and a lasting error shows up there.
        if (r > 0) got = r;
        closed = r == 0;
    }
    while (got < length && !closed) {
        if (s->stop) return got ? got : _network;  // the connection is being closed
        const NetWait w = NetWaitSlice(s, start, timeout_ms);
        if (w == NetWait::timed_out) break;
        // Nothing arrived in this slice; going round again checks the stop flag and the time left.
        if (w == NetWait::quiet) continue;
        if (w == NetWait::failed) {
            failed = true;
            break;
        }
        int r = ovra_socket_bsd_recv(s->socket, buf + got, length - got, flags);
        if (r == 0) {
            closed = true;  // the peer ended the stream
            break;
        }
        if (r < 0) {
            failed = true;
            break;
        }
        got += r;
        if (flags & OVRA_MSG_PEEK) break;  // peeked bytes stay queued: one look is all
    }
    if (closed) {
        _log(TL_LOG, "NetRead: connection closed by peer");
        return _network;
    }
    if (failed) {
        int32_t e = _so_error(s->socket);
        if (e == 0 && got == 0) return 0;
        _log(TL_ERROR, "NetRead: Error %d", e);
        return _network;
    }
    return got ? got : _timeout;
}

// One select on the socket of at most slice_ms (0: a look).
NetWait _poll(const MqttSocketCtx *s, int32_t slice) {
    ovra_fd_set rd, ex;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_zero(&ex);
    ovra_socket_bsd_fd_set(s->socket, &rd);
    ovra_socket_bsd_fd_set(s->socket, &ex);
    // The slice is split into seconds and microseconds: 200 ms becomes 0 s and 200000 us.
    ovra_timeval tv{slice / 1000, (slice % 1000) * 1000};
    int n = ovra_socket_bsd_select(s->socket + 1, &rd, nullptr, &ex, &tv);
    if (n == 0) return NetWait::quiet;
    // An exception on the socket counts as a failure even when data is readable too.
    if (n < 0 || ovra_socket_bsd_fd_isset(s->socket, &ex)) return NetWait::failed;
    return NetWait::readable;
}

}  // namespace

NetWait NetWaitSlice(const MqttSocketCtx *s, uint64_t start, int32_t timeout_ms) {
    uint64_t now = 0;
    ovra_os_time_ms_get(&now);
    // The time left is counted from the caller's start, so repeated slices add up to one time-out.
    // With 500 ms allowed and 450 gone, the next select waits 50 ms, not 200. A time-out of 0 ends
    // here without looking at the socket.
    int64_t left = static_cast<int64_t>(timeout_ms) - static_cast<int64_t>(now - start);
    if (left <= 0) return NetWait::timed_out;
    return _poll(s, static_cast<int32_t>(std::min<int64_t>(left, _slice_ms)));
}

int ClientNet_Init(MqttNetRecord *net, void *owner) {
    return _init(net, owner, false);
}

int SN_ClientNet_Init(MqttNetRecord *net, void *owner) {
    int rc = _init(net, owner, true);
    if (rc == _ok) _log(TL_LOG, "sockCtx->pdp_cid = %d", net->cid);
    return rc;
}

int ClientNet_DeInit(MqttNetRecord *net) {
    if (!net) return _bad;
    // The record is reset as a whole afterwards, function pointers and cid included, so it must be
    // filled in again before another init.
    if (auto *s = _ctx(net->kit.context)) {
        _close(s);
        s->~MqttSocketCtx();
        ovra_os_free(s);
    }
    *net = MqttNetRecord{};
    return _ok;
}

int NetConnect(void *context, const char *host, uint16_t port, int32_t timeout_ms) {
    return _connect(context, host, port, timeout_ms, false);
}

int SN_NetConnect(void *context, const char *host, uint16_t port, int32_t timeout_ms) {
    return _connect(context, host, port, timeout_ms, true);
}

int NetRead(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms) {
    return _read(context, buf, length, timeout_ms, 0);
}

int NetPeek(void *context, uint8_t *buf, int32_t length, int32_t timeout_ms) {
    return _read(context, buf, length, timeout_ms, OVRA_MSG_PEEK);
}

int NetWrite(void *context, const uint8_t *buf, int32_t length, int32_t timeout_ms) {
    MqttSocketCtx *s = _ctx(context);
    if (!s || !buf || length < 1 || s->socket < 0) return _bad;
    if (s->send_timeout != timeout_ms) {  // the socket keeps it: set once per value
        int32_t t = timeout_ms;
        if (ovra_socket_bsd_set_sock_opt(s->socket, OVRA_SOL_SOCKET, OVRA_SO_SNDTIMEO, &t, sizeof t) == 0)
            s->send_timeout = timeout_ms;
    }
    int32_t sent = 0;
    int rc = 0;
    int retries = 0;
    // The retry count covers the whole call and is not reset when some bytes go out.
    while (sent < length && retries < _write_retries) {
        rc = ovra_socket_bsd_send(s->socket, buf + sent, length - sent, 0);
        if (rc > 0) {
            sent += rc;
            continue;
        }
        if (rc == 0) break;
        int32_t e = ovra_socket_errno(s->socket);
        if (e == 0) {
            _log(TL_WARNING, "Socket Error is zero");
        } else if (e == 16 || e == OVRA_SOCK_ENOBUFS || e == OVRA_SOCK_EWOULDBLOCK) {
            _log(TL_WARNING, "Write failed count: %d, error: %d", retries, e);
        } else {
            _log(TL_ERROR, "NetWrite: Error %d", e);
            return _network;
        }
        // Looked at only after a refused send, so a wake does not cut short a write that is still
        // making progress.
        if (s->stop) return _network;
        retries++;
        ovra_os_taskSleep(ovra_os_ms2ticks(_retry_pause_ms));
    }
    // A partly sent buffer is not reported as a byte count: the result is the full length, or the
    // last send's result, which is then 0 or negative.
    return sent == length ? length : rc;
}

int NetWaitReadable(void *context, int32_t timeout_ms) {
    MqttSocketCtx *s = _ctx(context);
    if (!s || s->socket < 0) return _bad;
    uint64_t start = 0;
    ovra_os_time_ms_get(&start);
    for (;;) {
        if (s->stop) return _network;
        // A time-out of 0 asks for one immediate look, which NetWaitSlice would refuse as already
        // timed out, so _poll is called directly.
        switch (timeout_ms == 0 ? _poll(s, 0) : NetWaitSlice(s, start, timeout_ms)) {
            case NetWait::timed_out:
                return _timeout;
            case NetWait::quiet:
                if (timeout_ms == 0) return _timeout;
                continue;
            default:
                return 1;  // readable, or failed: the read that follows tells which
        }
    }
}

int NetDisconnect(void *context) {
    MqttSocketCtx *s = _ctx(context);
    if (!s) return _bad;
    _close(s);
    return _ok;
}

// Only raises the flag and leaves the socket open; a waiting reader sees it when its current slice
// ends, and closing remains the job of NetDisconnect or ClientNet_DeInit.
void NetWake(void *context) {
    if (MqttSocketCtx *s = _ctx(context)) s->stop = 1;
}
