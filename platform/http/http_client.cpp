// The platform HTTP client: sessions, connect, GET and the receive thread;
// see http_client.h.
#include "platform/http/http_client.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/http_wire.h"
#include "platform/net/net.h"

namespace {

// Fetches one HTTP response per session, over a plain socket or through an installed TLS table. A
// session is created, optionally configured, connected and given one GET; its phase refuses calls
// out of that order. The request starts a receive thread, which feeds what it reads to a
// ResponseReader and hands body pieces to the callback, then reports the end state. Freeing the
// session stops and joins that thread before the connection and the session go away.
constexpr uint32_t _default_timeout_s = 60;
constexpr size_t _read_size = 16384;
constexpr int _tls_would_block = -13;

std::atomic<bool> _started{false};
std::atomic<const http_tls_api *> _tls{nullptr};

// Moves only forward. A failed connect leaves the session idle, so it can be tried again.
enum class Phase : uint8_t { idle, connected, requested };

}  // namespace

// The callback, its argument and the limits are fixed before the receive thread starts. After
// that, stop is how the freeing thread tells the receive thread to finish.
struct http_client_session_s {
    uint32_t timeout_s = _default_timeout_s;
    void *tls_object = nullptr;
    http_client_cb cb = nullptr;
    void *arg = nullptr;
    uint32_t max_body = 0;
    uint32_t max_header = 0;
    http_client_tls_config tls{};
    std::string server_name;
    std::string address;
    uint16_t port = 80;
    int sock = -1;
    void *conn = nullptr;
    Phase phase = Phase::idle;
    std::thread rx;
    std::atomic<bool> stop{false};
};

namespace {

using Session = http_client_session_s;

// > 0 bytes, 0 end of stream, else an HTTP_CLIENT_E* value.
int _read(Session *s, uint8_t *buf, int len) {
    if (s->conn) {
        const http_tls_api *api = _tls.load();
        if (!api) return HTTP_CLIENT_E_TLS;
        int r = api->read(s->conn, buf, len);
        if (r >= 0) return r;
        // This one TLS result means no data came in time; other negative results are reported as
        // TLS failures.
        return r == _tls_would_block ? HTTP_CLIENT_E_TIMEOUT : HTTP_CLIENT_E_TLS;
    }
    int r = net_recv(s->sock, buf, len, 0);
    if (r >= 0) return r;
    const int e = net_errno(s->sock);
    return e == NET_EWOULDBLOCK || e == NET_ETIMEDOUT ? HTTP_CLIENT_E_TIMEOUT : HTTP_CLIENT_E_ERROR;
}

int _write_all(Session *s, const char *data, size_t n) {
    const http_tls_api *api = _tls.load();
    while (n > 0) {
        int w = s->conn ? (api ? api->write(s->conn, data, int(n)) : -1) : net_send(s->sock, data, int(n), 0);
        // A result of 0 counts as failure too, since the loop would otherwise retry without
        // progress.
        if (w <= 0) return s->conn ? HTTP_CLIENT_E_TLS : HTTP_CLIENT_E_ERROR;
        data += w;
        n -= size_t(w);
    }
    return 0;
}

// Body bytes of one read, in pieces of at most the body maximum.
void _hand_body(Session *s, http_wire::ResponseReader &reader, const uint8_t *in, size_t n) {
    // stop is tested again before each piece, so a session being freed gets no further pieces from
    // the same read.
    while (n > 0 && !s->stop && reader.phase() == http_wire::Phase::body) {
        size_t at = 0, len = 0;
        const size_t used = reader.feed_body(in, n, s->max_body, &at, &len);
        if (len > 0) {
            // The data pointer leads into the receive buffer, which the next read overwrites: the
            // callback must copy what it wants to keep.
            const http_client_response r{uint32_t(len), uint32_t(reader.head().status), in + at};
            s->cb(s->arg, 1, &r);
        }
        // Without this, a reader that consumes nothing would keep the loop running for good.
        if (used == 0) break;
        in += used;
        n -= used;
    }
}

// The state that ends the response (0 or an error).
int32_t _receive(Session *s) {
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[_read_size]);
    if (!buf) return HTTP_CLIENT_E_NOMEM;
    http_wire::ResponseReader reader;
    while (!s->stop) {
        const int n = _read(s, buf.get(), int(_read_size));
        // Freeing the session shuts the socket down, which may look like an end of stream or an
        // error; stop is checked first so that neither is taken for the response's result.
        if (s->stop) break;
        if (n < 0) return n;
        if (n == 0) {
            // The peer's close is a proper end only when the reader says the body runs up to it;
            // otherwise the response was cut short.
            if (reader.phase() == http_wire::Phase::body && reader.close_completes()) return 0;
            return HTTP_CLIENT_E_CLOSED;
        }
        size_t pos = 0;
        // The head may span several reads, or end inside one that already carries body bytes. If
        // 300 bytes arrive and the head ends after 200, pos stops at 200 and the other 100 go to
        // _hand_body.
        while (pos < size_t(n) &&
               (reader.phase() == http_wire::Phase::status || reader.phase() == http_wire::Phase::headers))
            pos += reader.feed_head(buf.get() + pos, size_t(n) - pos);
        if (reader.phase() == http_wire::Phase::body) _hand_body(s, reader, buf.get() + pos, size_t(n) - pos);
        if (reader.failed()) return HTTP_CLIENT_E_PROTOCOL;
        if (reader.complete()) return 0;
    }
    return HTTP_CLIENT_E_ERROR;
}

void _rx_thread(Session *s) {
    const int32_t end = _receive(s);
    // A session being freed gets no final callback. Otherwise the last call carries 0 or an error
    // as its state and no data, while body pieces come with state 1.
    if (s->stop) return;
    const http_client_response r{0, 0, nullptr};
    s->cb(s->arg, end, &r);
}

void _close(Session *s) {
    const http_tls_api *api = _tls.load();
    // The TLS connection goes before the socket it runs over. Both fields are reset, so a second
    // call does nothing.
    if (s->conn && api) api->close(s->conn);
    s->conn = nullptr;
    if (s->sock >= 0) net_close(s->sock);
    s->sock = -1;
}

}  // namespace

extern "C" {

int http_client_start(void) {
    // The exchange lets exactly one caller see 0, even when several start at once; later callers
    // get 1.
    return _started.exchange(true) ? 1 : 0;
}

http_client_session http_client_new_session(uint32_t timeout_s, void *tls_object, http_client_cb cb,
                                            void *arg, uint32_t max_body, uint32_t max_header) {
    // The receive thread calls cb without a check, and a body maximum of 0 would leave no room for
    // a piece.
    if (!cb || max_body == 0) return nullptr;
    auto *s = new (std::nothrow) Session;
    if (!s) return nullptr;
    s->timeout_s = timeout_s ? timeout_s : _default_timeout_s;
    s->tls_object = tls_object;
    s->cb = cb;
    s->arg = arg;
    s->max_body = max_body;
    s->max_header = max_header;
    return s;
}

int http_client_ssl_config(http_client_session s, const http_client_tls_config *config) {
    // Only a session created with a TLS object takes a configuration, and only before connecting,
    // because the handshake reads it.
    if (!s || !config || !s->tls_object || s->phase != Phase::idle) return HTTP_CLIENT_E_STATE;
    if (config->cipher_count > HTTP_TLS_CIPHERS_MAX) return HTTP_CLIENT_E_STATE;
    s->tls = *config;
    return 0;
}

int http_client_set_server_name(http_client_session s, const char *name) {
    if (!s || !name || s->phase != Phase::idle) return HTTP_CLIENT_E_STATE;
    s->server_name = name;
    return 0;
}

int http_client_connect(http_client_session s, const char *ipv4, uint16_t port) {
    if (!s || !ipv4 || s->phase != Phase::idle) return HTTP_CLIENT_E_STATE;
    net_sockaddr_in sa{};
    sa.family = NET_AF_INET;
    // Swaps the two bytes for the network's order: 443 is 0x01BB and becomes 0xBB01.
    sa.port = uint16_t((port >> 8) | (port << 8));
    if (net_inet_pton(NET_AF_INET, ipv4, sa.addr) != 0) return HTTP_CLIENT_E_STATE;
    s->sock = net_socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    if (s->sock < 0) return HTTP_CLIENT_E_ERROR;
    net_sockaddr_in src{};
    src.family = NET_AF_INET;
    // Binds to the source address that the route look-up gives for this destination. When the
    // look-up does not answer 1, the socket stays unbound.
    if (net_route_get(sa.addr, src.addr) == 1 && net_bind(s->sock, &src, sizeof src) != 0) {
        _close(s);
        return HTTP_CLIENT_E_ERROR;
    }
    // The send time-out bounds the connect as well.
    const uint32_t ms = s->timeout_s * 1000u;
    net_setsockopt(s->sock, NET_SOL_SOCKET, NET_SO_SNDTIMEO, &ms, sizeof ms);
    net_setsockopt(s->sock, NET_SOL_SOCKET, NET_SO_RCVTIMEO, &ms, sizeof ms);
    if (net_connect(s->sock, &sa, sizeof sa) != 0) {
        // Read before _close, which closes the socket and resets the field.
        const int e = net_errno(s->sock);
        _close(s);
        return e == NET_ETIMEDOUT || e == NET_EWOULDBLOCK || e == NET_EINPROGRESS ? HTTP_CLIENT_E_TIMEOUT
                                                                                  : HTTP_CLIENT_E_ERROR;
    }
    s->address = ipv4;
    s->port = port;
    if (s->tls_object) {
        const http_tls_api *api = _tls.load();
        const std::string &name = s->server_name.empty() ? s->address : s->server_name;
        // The handshake runs on a thread of the client: its stack is not the
        // calling task's, which is sized for the download, not for TLS.
        if (api) {
            try {
                // Joined at once, so the locals captured by reference outlive the thread. A thread
                // that cannot be started lands in the catch and is reported as a TLS failure.
                std::thread([&] {
                    s->conn = api->open(s->tls_object, &s->tls, name.c_str(), s->sock);
                }).join();
            } catch (...) {
                s->conn = nullptr;
            }
        }
        if (!s->conn) {
            _close(s);
            return HTTP_CLIENT_E_TLS;
        }
        // The handshake may have shortened the socket's receive time-out.
        net_setsockopt(s->sock, NET_SOL_SOCKET, NET_SO_RCVTIMEO, &ms, sizeof ms);
    }
    // Set last, so http_client_request is refused until the handshake is done as well.
    s->phase = Phase::connected;
    return 0;
}

int http_client_request(http_client_session s, uint32_t method, const char *path) {
    if (!s || s->phase != Phase::connected || method != HTTP_CLIENT_GET || !path || !*path)
        return HTTP_CLIENT_E_STATE;
    http_wire::Request r;
    r.method = http_wire::Method::get;
    r.resource = path;
    // The same choice as for the handshake: the server name when one was set, else the address.
    r.host = s->server_name.empty() ? s->address : s->server_name;
    r.port = s->port;
    char head[http_wire::kRequestMax];
    const size_t n = http_wire::build_request(r, head, sizeof head);
    if (n == 0) return HTTP_CLIENT_E_STATE;
    const int rc = _write_all(s, head, n);
    if (rc != 0) return rc;
    // Set before the thread starts. If the thread cannot be created, the request has already been
    // sent, so the session takes no second one and can only be freed.
    s->phase = Phase::requested;
    try {
        s->rx = std::thread(_rx_thread, s);
    } catch (...) {
        return HTTP_CLIENT_E_NOMEM;
    }
    return 0;
}

int http_client_free_session(http_client_session s) {
    // Not from its own callback: the receive thread cannot wait for itself.
    if (!s || (s->rx.joinable() && s->rx.get_id() == std::this_thread::get_id())) return HTTP_CLIENT_E_STATE;
    // The order matters: stop comes before the shutdown, so the woken thread does not report the
    // broken read, and the join comes before _close, so no read still uses the connection. The
    // join also waits for a running callback; none comes after the return.
    s->stop = true;
    if (s->sock >= 0) net_shutdown(s->sock, 2);  // wakes a read in progress
    if (s->rx.joinable()) s->rx.join();
    _close(s);
    delete s;
    return 0;
}

void http_tls_install(const http_tls_api *api) {
    // Keeps the pointer and not a copy, so the table must stay valid while sessions use it. With
    // null installed, a connect with a TLS object ends in HTTP_CLIENT_E_TLS.
    _tls = api;
}

void *http_tls_object_new(void) {
    const http_tls_api *api = _tls.load();
    return api ? api->object_new() : nullptr;
}

void http_tls_object_free(void *object) {
    const http_tls_api *api = _tls.load();
    if (api && object) api->object_free(object);
}

int http_tls_ca_load(void *object, const char *name) {
    const http_tls_api *api = _tls.load();
    return api && object && name ? api->ca_load(object, name) : -1;
}

}  // extern "C"
