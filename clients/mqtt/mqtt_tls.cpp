// TLS transport of the MQTT kit over the SSL API: the secure connection runs
// on the network glue's connected socket, switched to blocking for the
// session. Reads wait in slices like NetRead, so that a connection being
// closed (NetWake) is left at the next slice.
//
// The receive task reads while other tasks write, and the TLS library allows
// one caller at a time on a session: every call on it holds the session's
// lock, which is never held across the wait for data (select) or a pause.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "clients/mqtt/mqttnet.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"
#include "security/ssl/ssl_library.h"

namespace {

constexpr int _tls_connect = mqtt_rc(MqttRc::tls_connect);
constexpr int _timeout = mqtt_rc(MqttRc::timeout);
constexpr int _network = mqtt_rc(MqttRc::network);
constexpr int32_t _slice_ms = 200;
constexpr int _write_retries = 200;
constexpr uint32_t _retry_pause_ms = 300;

#define _log(level, ...) OVRA_TRACE(TC_NET, (level), __VA_ARGS__)

constexpr MqttTlsCalls _library{ovra_ssl_read, ovra_ssl_write, ovra_ssl_get_pending_bytes,
                                ovra_ssl_conn_peer_closed};
std::atomic<const MqttTlsCalls *> _calls{&_library};

// What the client's ssl_conn points to while a session is open.
struct _session {
    sslConnHndl conn;
    std::mutex lock;
};

_session *_sess(MqttClient *c) {
    return static_cast<_session *>(c->ssl_conn);
}

MqttSocketCtx *_sock(MqttClient *c) {
    return c && c->net ? static_cast<MqttSocketCtx *>(c->net->context) : nullptr;
}

int _connect(MqttClient *c, void *net_context) {
    auto *s = static_cast<MqttSocketCtx *>(net_context);
    if (!c->ssl_config || !c->ssl_context) {
        _log(TL_ERROR, "Invalid SSL handles");
        return _tls_connect;
    }
    if (!s || s->socket < 0) return _tls_connect;
    int32_t blocking = 0;
    ovra_socket_bsd_ioctl(s->socket, OVRA_FIONBIO, &blocking);
    int32_t err = 0;
    sslConnHndl conn = ovra_ssl_secure_socket(static_cast<sslConfigHndl>(c->ssl_config),
                                              static_cast<sslContextHndl>(c->ssl_context), s->socket, &err);
    if (!conn) {
        _log(TL_ERROR, "MQTT Secure socket failed : %d", err);
        return _tls_connect;
    }
    int rc = ovra_ssl_connect(conn);
    void *mem = rc == OVRA_SSL_OK ? ovra_os_malloc(sizeof(_session)) : nullptr;
    if (!mem) {
        _log(TL_ERROR, "MQTT SSL con Failure: %d", rc);
        // The SSL API's codes overlap the kit's (and -51..-55, the broker's
        // refusals): a failed handshake is the kit's TLS connect error.
        ovra_ssl_shutdown(conn);
        return _tls_connect;
    }
    c->ssl_conn = new (mem) _session{conn, {}};
    return 0;
}

// Bytes read (> 0), the kit's time-out, or its network error.
int _read(MqttClient *c, uint8_t *buf, int32_t length, int32_t timeout_ms) {
    MqttSocketCtx *s = _sock(c);
    if (!s || !c->ssl_conn || !buf || length < 1 || s->socket < 0) return mqtt_rc(MqttRc::bad_arg);
    uint64_t start = 0;
    ovra_os_time_ms_get(&start);
    _session *ss = _sess(c);
    int32_t got = 0;
    while (got < length) {
        if (s->stop) return got ? got : _network;
        int pending = 0;
        bool closed = false;
        {
            std::lock_guard lk(ss->lock);
            pending = _calls.load()->pending(s->socket, ss->conn);
            // The broker's close notification, perhaps read by that query: the
            // socket may stay quiet, but the stream has ended.
            closed = pending <= 0 && _calls.load()->peer_closed(ss->conn);
        }
        if (closed) return got ? got : _network;
        bool ready = pending > 0;
        if (!ready) {
            const NetWait w = NetWaitSlice(s, start, timeout_ms);
            if (w == NetWait::timed_out) break;
            if (w == NetWait::quiet) continue;
            if (w == NetWait::failed) return got ? got : _network;
        }
        // Readable: a record (or its rest) is there, or the peer closed.
        int32_t want = length - got;
        if (pending > 0) want = std::min<int32_t>(want, pending);
        int r;
        {
            std::lock_guard lk(ss->lock);
            r = _calls.load()->read(ss->conn, buf + got, want);
        }
        if (r > 0) {
            got += r;
            continue;
        }
        if (r == OVRA_SSL_EWOULDBLOCK) continue;
        _log(TL_LOG, "MQTT SSL read ended: %d", r);
        return got ? got : _network;
    }
    return got ? got : _timeout;
}

// Waits (bounded, in slices) until the socket takes data, so that a write
// into a full send buffer does not block with the session's lock held while
// the receive task could be draining the peer.
void _wait_writable(MqttSocketCtx *s, int32_t timeout_ms) {
    uint64_t start = 0, now = 0;
    ovra_os_time_ms_get(&start);
    for (;;) {
        ovra_os_time_ms_get(&now);
        int64_t left = static_cast<int64_t>(timeout_ms) - static_cast<int64_t>(now - start);
        if (s->stop || left <= 0) return;
        int32_t slice = static_cast<int32_t>(std::min<int64_t>(left, _slice_ms));
        ovra_fd_set wr;
        ovra_socket_bsd_fd_zero(&wr);
        ovra_socket_bsd_fd_set(s->socket, &wr);
        ovra_timeval tv{slice / 1000, (slice % 1000) * 1000};
        if (ovra_socket_bsd_select(s->socket + 1, nullptr, &wr, nullptr, &tv) != 0) return;
    }
}

int _write(MqttClient *c, const uint8_t *buf, int32_t length, int32_t timeout_ms) {
    MqttSocketCtx *s = _sock(c);
    if (!s || !c->ssl_conn || !buf || length < 1) return mqtt_rc(MqttRc::bad_arg);
    _session *ss = _sess(c);
    int32_t sent = 0;
    for (int tries = 0; sent < length && tries < _write_retries;) {
        _wait_writable(s, timeout_ms);
        int r;
        {
            std::lock_guard lk(ss->lock);
            r = _calls.load()->write(ss->conn, buf + sent, length - sent);
        }
        if (r > 0) {
            sent += r;
            continue;
        }
        if (r != OVRA_SSL_EWOULDBLOCK || s->stop) {
            _log(TL_ERROR, "MQTT SSL write failed: %d", r);
            return _network;
        }
        tries++;
        ovra_os_taskSleep(ovra_os_ms2ticks(_retry_pause_ms));
    }
    return sent == length ? length : _network;
}

int _shutdown(MqttClient *c) {
    _session *ss = _sess(c);
    c->ssl_conn = nullptr;
    if (!ss) return 0;
    int r;
    {
        std::lock_guard lk(ss->lock);  // a reader or writer still in a call finishes it first
        r = ovra_ssl_shutdown(ss->conn);
    }
    ss->~_session();
    ovra_os_free(ss);
    if (r != OVRA_SSL_OK) {
        _log(TL_ERROR, "SSL shutdown failed: %d", r);
        return _network;
    }
    return 0;
}

constexpr MqttTls _transport{_connect, _read, _write, _shutdown};

}  // namespace

const MqttTls *mqtt_tls_transport(void) {
    return &_transport;
}

const MqttTlsCalls *mqtt_tls_calls_set(const MqttTlsCalls *calls) {
    return _calls.exchange(calls ? calls : &_library);
}
