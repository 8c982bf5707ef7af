// The ftpc_ layer: handle list, control channel, data connections, TLS and
// the single-reply commands (see ovra_ftpc_utility.h).
#include "clients/ftp/ovra_ftpc_utility.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "clients/ftp/ftpc_reply.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/kernel/kernel.h"

#define FTPC_LOG(...) OVRA_TRACE(TC_FTPC, TL_ERROR, __VA_ARGS__)
#define FTPC_WARN(...) OVRA_TRACE(TC_FTPC, TL_WARNING, __VA_ARGS__)

namespace {

constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";

OVRA_LIST_HANDLE _list = nullptr;
std::atomic<const ftpc_ssl_api *> _ssl{nullptr};

// Items are the records themselves: the same item is the same record.
int _cmp(const void *key, const void *item) {
    return key == item ? 0 : -1;
}
void _free(void *item) {
    ovra_os_free(item);
}
OVRA_LIST_CALLBACKS _callbacks{nullptr, nullptr};

enum class _transport { external, tls, plain };
_transport _choice(const FTPC_CONN *c) {
    if (c->tls_on && c->ext_handle) return _transport::external;
    if (c->tls_on && c->tls_conn) return _transport::tls;
    return _transport::plain;
}

int32_t _raw_read(FTPC_CONN *c, void *buf, int32_t len, int32_t flags) {
    switch (_choice(c)) {
        case _transport::external:
            return ftpc_net_common_ssl_read(c, buf, len, 1, flags);
        case _transport::tls:
            return ftpc_net_read(c, buf, len, 1, flags);
        default:
            return ftpc_net_read(c, buf, len, 0, flags);
    }
}

int32_t _raw_write(FTPC_CONN *c, const void *buf, int32_t len) {
    switch (_choice(c)) {
        case _transport::external:
            return ftpc_net_common_ssl_write(c, buf, len, 1);
        case _transport::tls:
            return ftpc_net_write(c, buf, len, 1);
        default:
            return ftpc_net_write(c, buf, len, 0);
    }
}

void _tls_shutdown(FTPC_CONN *c) {
    if (!c->tls_on) return;
    if (c->ext_handle) {
        if (!c->ext_shutdown)
            FTPC_LOG("[%s] %s ssl shutdown cb", __func__, _null);
        else
            c->ext_shutdown(c->ext_handle);
        c->ext_handle = nullptr;
    } else if (c->tls_conn) {
        if (auto *api = _ssl.load(); api && api->shutdown) api->shutdown(c->tls_conn);
        c->tls_conn = nullptr;
    }
}

bool _retryable(int32_t e) {
    return e == 16 || e == 35 || e == 24;
}

void _set_reply(FTPC_CONN *c, const char *fmt, int v) {
    snprintf(c->reply, sizeof c->reply, fmt, v);
}
void _set_reply_text(FTPC_CONN *c, const char *text) {
    snprintf(c->reply, sizeof c->reply, "%s\n", text);
}
void _set_reply_errno(FTPC_CONN *c) {
    snprintf(c->reply, sizeof c->reply, "socket error %d\n", int(ovra_socket_last_error()));
}

// The socket options every new data socket gets (steps shared by the four modes).
int32_t _data_socket(FTPC_CONN *control, int32_t family) {
    int32_t s = ovra_socket_bsd_socket(family, OVRA_SOCK_STREAM, OVRA_IPPROTO_TCP);
    if (s < 0) {
        FTPC_LOG("[%s] socket failed", __func__);
        return -1;
    }
    int32_t one = 1;
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, 4) != 0) {
        FTPC_LOG("[%s] socket opt REUSEADDR ERROR", __func__);
        ovra_socket_bsd_close(s);
        return -1;
    }
    if (ovra_socket_set_cid(s, uint8_t(control->cid)) != 0) {
        FTPC_LOG("[%s] set cid failed, socket fd: 0x%x, cid: %d", __func__, unsigned(s), int(control->cid));
        ovra_socket_bsd_close(s);
        return -1;
    }
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &control->timeout, 8) != 0)
        FTPC_LOG("[%s] RCVTIMEO set failed", __func__);
    if (control->sock_cb) {
        if (control->sock_cb(s, control->pdp_handle, control->cid, control->pdp_type) != 1) {
            FTPC_LOG("[%s] TCP socket config callback execution failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
    } else {
        ftpc_configure_socket(s, control->tcp_window, control->tcp_scale);
    }
    return s;
}

// Steps 9 and 10 of an open: the data record on the socket.
int32_t _data_record(FTPC_CONN *control, FTPC_CONN **slot, int32_t s, int32_t direction, char type) {
    auto *d = static_cast<FTPC_CONN *>(ovra_os_calloc(sizeof(FTPC_CONN)));
    if (!d) {
        FTPC_LOG("[%s] calloc failed", __func__);
        ovra_socket_bsd_close(s);
        return -1;
    }
    bool line_mode = direction >= 1 && direction <= 3 && type == 'A';
    if (line_mode) {
        d->line_buffer = static_cast<uint8_t *>(ovra_os_malloc(FTPC_LINE_BUFFER));
        if (!d->line_buffer) {
            FTPC_LOG("[%s] malloc failed", __func__);
            ovra_socket_bsd_close(s);
            ovra_os_free(d);
            return -1;
        }
        d->put = d->get = d->line_buffer;
        d->space = int32_t(FTPC_LINE_BUFFER);
    }
    d->socket = s;
    d->direction = direction;
    d->idle_time = control->idle_time;
    d->idle_arg = control->idle_arg;
    d->cb_interval = control->cb_interval;
    if (control->idle_time.tv_sec || control->idle_time.tv_usec || control->cb_interval)
        d->idle_cb = control->idle_cb;
    d->control = control;
    d->cid = control->cid;
    d->timeout = control->timeout;
    control->data = d;
    *slot = d;
    return 1;
}

int32_t _direction_of(uint8_t kind, char type) {
    bool a = type == 'A';
    switch (kind) {
        case FTPC_KIND_NLST:
        case FTPC_KIND_LIST:
        case FTPC_KIND_RETR:
            return a ? FTPC_DIR_READ_ASCII : FTPC_DIR_READ_BIN;
        case FTPC_KIND_STOR:
            return a ? FTPC_DIR_WRITE_ASCII : FTPC_DIR_WRITE_BIN;
        default:
            return a ? FTPC_DIR_APPEND_ASCII : FTPC_DIR_APPEND_BIN;
    }
}

// Same host? (the port does not count)
bool _same_host(const uint8_t *a, const uint8_t *b) {
    if (a[1] != b[1]) return false;
    if (a[1] == OVRA_AF_INET) return memcmp(a + 4, b + 4, 4) == 0;
    return memcmp(a + 8, b + 8, 16) == 0;
}

// An upload ends with our side shut and the server's end awaited: closing
// with bytes unread (a TLS session ticket) would reset the connection and
// lose what the server has not read yet.
void _finish_upload(FTPC_CONN *d) {
    if (ovra_socket_bsd_shutdown(d->socket, 1) != 0) return;
    int32_t ms = d->timeout.tv_sec * 1000 + d->timeout.tv_usec / 1000;
    uint8_t scratch[512];
    for (int i = 0; i < 64; i++) {
        ovra_fd_set rd;
        ovra_socket_bsd_fd_zero(&rd);
        ovra_socket_bsd_fd_set(d->socket, &rd);
        ovra_timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv) <= 0) return;
        if (ovra_socket_bsd_recv(d->socket, scratch, sizeof scratch, OVRA_MSG_DONTWAIT) <= 0) return;
    }
}

// Closes a data record without reading the control's reply.
void _drop_data(FTPC_CONN *control, FTPC_CONN **slot) {
    FTPC_CONN *d = *slot;
    if (!d) return;
    _tls_shutdown(d);
    bool upload = d->direction != FTPC_DIR_READ_BIN && d->direction != FTPC_DIR_READ_ASCII;
    if (d->socket > 0 && upload) _finish_upload(d);
    if (d->socket > 0) ovra_socket_bsd_close(d->socket);
    ovra_os_free(d->line_buffer);
    ovra_os_free(d);
    *slot = nullptr;
    if (control && control->data == d) control->data = nullptr;
}

int32_t _simple(FTPC_CONN *c, const char *fmt, const char *path, int32_t expected) {
    char cmd[FTPC_REPLY_TEXT];
    snprintf(cmd, sizeof cmd, fmt, path);
    return ftpc_send_cmd(cmd, expected, c);
}

// Frees a control record (socket already closed).
void _free_control(FTPC_CONN *c) {
    delete c->exchange;
    ovra_os_free(c->line_buffer);
    ovra_os_free(c);
}

}  // namespace

void ftpc_pause_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

void ftpc_ssl_api_install(const ftpc_ssl_api *api) {
    _ssl.store(api);
}
const ftpc_ssl_api *ftpc_ssl_api_get(void) {
    return _ssl.load();
}

// ---- handle list ----

int32_t ftpc_add_to_list(OVRA_FTPC_HANDLE handle) {
    if (!handle) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (_list && ovra_list_item_count(_list) >= FTPC_MAX_HANDLES) {
        FTPC_LOG("[%s] Too many handles in list", __func__);
        return 0;
    }
    _callbacks.compare = _cmp;
    _callbacks.release = _free;
    if (ovra_AddHandleIntoList(&_list, &_callbacks, handle) != 1) {
        FTPC_LOG("[%s] param NOT added to list", __func__);
        if (!_list) _callbacks = {nullptr, nullptr};
        return 0;
    }
    return 1;
}

int32_t ftpc_list_get(OVRA_LIST_HANDLE *out) {
    if (!out) return -1;
    *out = _list;
    return 1;
}

int ftpc_handle_valid(OVRA_FTPC_HANDLE handle) {
    return handle && _list && ovra_FindItemInList(_list, handle) >= 0;
}

int ftpc_remove_from_list(OVRA_FTPC_HANDLE handle) {
    if (!_list) return -1;
    int i = ovra_FindItemInList(_list, handle);
    if (i < 0) return -1;
    return ovra_DeleteItemFromList(_list, i);
}

// ---- sessions ----

int32_t ftpc_login(FTPC_CONN *control, const char *user, const char *password) {
    if (!user || !password) {
        FTPC_LOG("[%s] user or password NULL", __func__);
        return -1;
    }
    if (strlen(user) > 57 || strlen(password) > 57) {
        FTPC_LOG("[%s] User or Password too long", __func__);
        return -1;
    }
    if (!control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    char cmd[80];
    snprintf(cmd, sizeof cmd, "USER %s", user);
    if (ftpc_send_cmd(cmd, '3', control) != 1) {
        if (control->reply[0] == '2') return 1;
        FTPC_LOG("[%s] User unknown or not allowed, response: %s", __func__, control->reply);
        return 0;
    }
    snprintf(cmd, sizeof cmd, "PASS %s", password);
    int32_t rc = ftpc_send_cmd(cmd, '2', control);
    memset(cmd, 0, sizeof cmd);
    if (rc != 1) {
        FTPC_LOG("[%s] Wrong password, response: %s", __func__, control->reply);
        return 0;
    }
    return 1;
}

int32_t ftpc_quit(FTPC_CONN *control, uint8_t skip) {
    if (!control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (control->direction != FTPC_DIR_CONTROL) {
        FTPC_LOG("[%s] wrong action", __func__);
        return -1;
    }
    int32_t result = 1;
    if (control->data) _drop_data(control, &control->data);
    if (skip != 1 && ftpc_send_cmd("QUIT", '2', control) != 1) {
        FTPC_LOG("[%s] %s: %s", __func__, _bad_answer, control->reply);
        result = 0;
    }
    if (control->tls_on) {
        if (control->ext_handle && control->ext_shutdown) {
            if (control->ext_shutdown(control->ext_handle) != 1) {
                FTPC_LOG("[%s] SSL Shutdown failed", __func__);
                result = 0;
            }
        } else if (control->tls_conn) {
            auto *api = _ssl.load();
            if (api && api->shutdown && api->shutdown(control->tls_conn) != 0) {
                FTPC_LOG("[%s] TLS ShutDown ERROR", __func__);
                result = 0;
            }
        }
        control->ext_handle = nullptr;
        control->tls_conn = nullptr;
    }
    if (control->socket <= 0) {
        FTPC_LOG("[%s] %s", __func__, "Wrong handle");
        return -1;
    }
    if (ovra_socket_bsd_close(control->socket) != 0) {
        FTPC_LOG("[%s] socket close failed", __func__);
        return 0;
    }
    _free_control(control);
    return result;
}

// ---- control channel ----

int32_t ftpc_socket_bsd_socket_global_cid(int32_t family, int32_t type, int32_t protocol, int8_t cid) {
    int32_t s = ovra_socket_bsd_socket(family, type, protocol);
    if (s < 0) return -1;
    int32_t one = 1;
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, 4) != 0) {
        FTPC_LOG("[%s] set REUSEADDR failed", __func__);
        ovra_socket_bsd_close(s);
        return -1;
    }
    if (ovra_socket_set_cid(s, uint8_t(cid)) != 0) {
        FTPC_LOG("[%s] set CID failed", __func__);
        ovra_socket_bsd_close(s);
        return -1;
    }
    return s;
}

int32_t ftpc_configure_socket(int32_t socket, uint32_t window, uint32_t scale) {
    int32_t ok = 1;
    if (window && ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_RCVBUF, &window, 4) != 0) {
        FTPC_WARN("[%s] socket opt TCP WINDOW set failed", __func__);
        ok = 0;
    }
    if (scale && ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &scale, 4) != 0) {
        FTPC_WARN("[%s] socket opt TCP SCALE set failed", __func__);
        ok = 0;
    }
    int32_t one = 1;
    if (ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_TCPSACK, &one, 4) != 0) {
        FTPC_WARN("[%s] socket opt TCP SACK set failed", __func__);
        ok = 0;
    }
    return ok;
}

int32_t ftpc_socket_control_set(FTPC_CONN **slot, int32_t socket) {
    auto *c = static_cast<FTPC_CONN *>(ovra_os_calloc(sizeof(FTPC_CONN)));
    if (!c) {
        ovra_socket_bsd_close(socket);
        FTPC_LOG("[%s] malloc failed", __func__);
        return 0;
    }
    c->line_buffer = static_cast<uint8_t *>(ovra_os_malloc(FTPC_LINE_BUFFER));
    if (!c->line_buffer) {
        FTPC_LOG("[%s] malloc failed", __func__);
        ovra_socket_bsd_close(socket);
        ovra_os_free(c);
        return 0;
    }
    c->put = c->get = c->line_buffer;
    c->space = int32_t(FTPC_LINE_BUFFER);
    c->socket = socket;
    c->direction = FTPC_DIR_CONTROL;
    c->exchange = new (std::nothrow) std::recursive_mutex;
    if (!c->exchange || ftpc_read_resp('2', c) != 1) {
        FTPC_LOG("[%s] ftpc read response failed", __func__);
        ovra_socket_bsd_close(socket);
        _free_control(c);
        return 0;
    }
    *slot = c;
    return 1;
}

int32_t ftpc_send_cmd(const char *cmd, int32_t expected, FTPC_CONN *conn) {
    if (!conn || !cmd) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (conn->direction != FTPC_DIR_CONTROL) {
        FTPC_LOG("[%s] wrong action", __func__);
        return 0;
    }
    size_t len = strlen(cmd);
    if (len > 1021) return 0;
    std::unique_lock<std::recursive_mutex> exchange;
    if (conn->exchange) exchange = std::unique_lock(*conn->exchange);
    char line[1024];
    memcpy(line, cmd, len);
    line[len] = '\r';
    line[len + 1] = '\n';
    line[len + 2] = '\0';
    ftpc_flush(conn);
    int32_t w;
    switch (_choice(conn)) {
        case _transport::external:
            w = ftpc_net_common_ssl_write(conn, line, int32_t(len + 2), 1);
            if (w < 1) FTPC_LOG("[%s] ext SSL ftpc write failed", __func__);
            break;
        case _transport::tls:
            w = ftpc_net_write(conn, line, int32_t(len + 2), 1);
            if (w < 1) FTPC_LOG("[%s] SSL ftpc net write failed", __func__);
            break;
        default:
            w = ftpc_net_write(conn, line, int32_t(len + 2), 0);
            if (w < 1) FTPC_LOG("[%s] ftpc net write failed", __func__);
            break;
    }
    // The line may hold a password: it does not stay in memory.
    memset(line, 0, sizeof line);
    if (w < 1) return 0;
    return ftpc_read_resp(expected, conn);
}

namespace {

// One reply line into the reply text. The tail of a line longer than the
// text is skipped to its newline, so that it is not taken for the next reply.
int32_t _reply_line(FTPC_CONN *c) {
    int32_t n = ftpc_read_line(c->reply, 1023, c);
    if (n < 0) return -1;
    if (n == 1022 && c->reply[n - 1] != '\n') {
        char scratch[256];
        for (;;) {
            int32_t m = ftpc_read_line(scratch, sizeof scratch, c);
            if (m <= 0 || scratch[m - 1] == '\n') break;
        }
    }
    return n;
}

}  // namespace

int32_t ftpc_read_resp(int32_t expected, FTPC_CONN *conn) {
    if (!conn) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    std::unique_lock<std::recursive_mutex> exchange;
    if (conn->exchange) exchange = std::unique_lock(*conn->exchange);
    if (_reply_line(conn) < 0) {
        FTPC_LOG("[%s] read line failed", __func__);
        return 0;
    }
    char first[5] = {};
    memcpy(first, conn->reply, 4);
    if (first[3] == '-') {
        char term[5] = {first[0], first[1], first[2], ' ', '\0'};
        do {
            if (_reply_line(conn) < 0) {
                FTPC_LOG("[%s] read line failed", __func__);
                return 0;
            }
        } while (strncmp(conn->reply, term, 4) != 0);
    }
    return ftpc_reply_class_ok(first, expected) ? 1 : 0;
}

int32_t ftpc_read_line(char *buf, int32_t size, FTPC_CONN *conn) {
    if (!conn || !buf) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (conn->direction != FTPC_DIR_CONTROL && conn->direction != FTPC_DIR_READ_BIN &&
        conn->direction != FTPC_DIR_READ_ASCII) {
        FTPC_LOG("[%s] wrong action", __func__);
        return -1;
    }
    if (size <= 0) {
        FTPC_LOG("[%s] wrong read length", __func__);
        return 0;
    }
    if (!conn->line_buffer) return -1;
    int32_t count = 0;
    int32_t room = size;
    buf[0] = '\0';
    for (;;) {
        if (conn->available > 0) {
            size_t taken = 0;
            bool complete = false;
            size_t n = ftpc_take_line(conn->get, size_t(conn->available), buf + count, size_t(room), &taken,
                                      &complete);
            conn->get += taken;
            conn->available -= int32_t(taken);
            room -= int32_t(taken);
            count += int32_t(n);
            if (complete) return count;
        }
        if (room <= 1) {
            buf[count] = '\0';
            return count;
        }
        if (conn->available == 0) {
            conn->put = conn->get = conn->line_buffer;
            conn->space = int32_t(FTPC_LINE_BUFFER);
        }
        if (conn->eof) return count ? count : -1;
        if (ftpc_socket_wait(conn) != 1) {
            FTPC_LOG("[%s] socket wait failed", __func__);
            return count;
        }
        if (conn->space <= 0) {
            // The unread rest moves to the front to make room.
            memmove(conn->line_buffer, conn->get, size_t(conn->available));
            conn->get = conn->line_buffer;
            conn->put = conn->line_buffer + conn->available;
            conn->space = int32_t(FTPC_LINE_BUFFER) - conn->available;
        }
        int32_t r = _raw_read(conn, conn->put, conn->space, 0);
        if (r < 0) {
            if (_choice(conn) == _transport::plain)
                FTPC_LOG("[%s] ftpc read failed", __func__);
            else
                FTPC_LOG("[%s] SSL ftpc read failed", __func__);
            return -1;
        }
        if (r == 0) conn->eof = 1;
        conn->put += r;
        conn->available += r;
        conn->space -= r;
    }
}

void ftpc_flush(FTPC_CONN *conn) {
    if (!conn) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return;
    }
    if (conn->socket <= 0) {
        FTPC_LOG("[%s] %s - handle", __func__, _null);
        return;
    }
    int32_t on = 1;
    if (ovra_socket_bsd_set_sock_opt(conn->socket, OVRA_SOL_SOCKET, OVRA_SO_NONBLOCK, &on, 4) != 0) {
        FTPC_LOG("[%s] SO_NONBLOCK set failed", __func__);
        return;
    }
    char scratch[100];
    for (;;) {
        // TLS: only what the library already holds or the socket has, never a wait.
        if (_choice(conn) != _transport::plain) {
            int32_t p = -1;
            if (conn->ext_handle && conn->ext_pending)
                p = conn->ext_pending(conn->ext_handle);
            else if (auto *api = _ssl.load(); conn->tls_conn && api && api->pending)
                p = api->pending(conn->socket, conn->tls_conn);
            int32_t waiting = 0;
            int32_t l = 4;
            ovra_socket_bsd_get_sock_opt(conn->socket, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &waiting, &l);
            if (p <= 0 && waiting <= 0) break;
        }
        int32_t r = _raw_read(conn, scratch, sizeof scratch, OVRA_MSG_DONTWAIT);
        if (r == 0) {
            conn->eof = 1;
            break;
        }
        if (r < 0) {
            int32_t e = ovra_socket_last_error();
            if (e != 16 && e != 35) FTPC_LOG("[%s] read failed", __func__);
            break;
        }
    }
    int32_t off = 0;
    if (ovra_socket_bsd_set_sock_opt(conn->socket, OVRA_SOL_SOCKET, OVRA_SO_NONBLOCK, &off, 4) != 0)
        FTPC_LOG("[%s] SO_NONBLOCK restore failed", __func__);
}

int32_t ftpc_net_read(FTPC_CONN *conn, void *buf, int32_t len, uint8_t tls, int32_t flags) {
    if (!conn) return -1;
    for (;;) {
        int32_t r;
        if (tls) {
            auto *api = _ssl.load();
            if (!api || !api->read || !conn->tls_conn) return -1;
            r = api->read(conn->tls_conn, buf, len);
            if (r == -18) r = 0;  // peer closed
        } else {
            r = ovra_socket_bsd_recv(conn->socket, buf, len, flags);
        }
        if (r >= 0) return r;
        int32_t e = ovra_socket_last_error();
        if (e == 16) continue;
        if (e != 35) FTPC_LOG("[%s] read failed", __func__);
        return -1;
    }
}

namespace {

// The pause before a write is retried. On a plain socket it ends as soon as
// the socket takes data again; a wake-up that the next try finds refused
// anyway is followed by one tick, so that the retries stay paced.
void _write_pause(int32_t socket, bool &woke_early) {
    if (socket <= 0) {
        ftpc_pause_ms(FTPC_RETRY_PAUSE_MS);
        return;
    }
    if (woke_early) ovra_os_taskSleep(1);
    ovra_fd_set wr;
    ovra_socket_bsd_fd_zero(&wr);
    ovra_socket_bsd_fd_set(socket, &wr);
    int32_t ms = int32_t(kernel_host_ns(uint64_t(FTPC_RETRY_PAUSE_MS) * 1000000u) / 1000000u);
    ovra_timeval tv{ms / 1000, (ms % 1000) * 1000};
    woke_early = ovra_socket_bsd_select(0, nullptr, &wr, nullptr, &tv) > 0;
}

// socket: the plain socket written to, or 0 for a TLS back-end.
template <class Write>
int32_t _write_loop(const void *buf, int32_t len, int32_t socket, Write write) {
    auto *p = static_cast<const uint8_t *>(buf);
    int32_t done = 0;
    int failures = 0;
    bool woke_early = false;
    while (done < len) {
        int32_t r = write(p + done, len - done);
        if (r < 0) {
            int32_t e = ovra_socket_last_error();
            if (_retryable(e) && ++failures < FTPC_RETRY_LIMIT) {
                _write_pause(socket, woke_early);
                continue;
            }
            FTPC_LOG("[%s] write failed, exit", "ftpc_net_write");
            return -1;
        }
        if (r == 0) break;
        done += r;
        failures = 0;
        woke_early = false;
    }
    return done;
}

}  // namespace

int32_t ftpc_net_write(FTPC_CONN *conn, const void *buf, int32_t len, uint8_t tls) {
    if (!buf) {
        FTPC_LOG("[%s] %s - buffer", __func__, _null);
        return -1;
    }
    if (!conn) return -1;
    if (tls) {
        auto *api = _ssl.load();
        if (!api || !api->write || !conn->tls_conn) return -1;
        return _write_loop(buf, len, 0,
                           [&](const uint8_t *p, int32_t n) { return api->write(conn->tls_conn, p, n); });
    }
    return _write_loop(buf, len, conn->socket, [&](const uint8_t *p, int32_t n) {
        return ovra_socket_bsd_send(conn->socket, p, n, 0);
    });
}

int32_t ftpc_net_common_ssl_read(FTPC_CONN *conn, void *buf, int32_t len, uint8_t external, int32_t flags) {
    if (!conn) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    int32_t r;
    if (external) {
        if (!conn->ext_handle) {
            FTPC_LOG("[%s] %s: SSL", __func__, "NULL ftpc Handle");
            return -1;
        }
        if (!conn->ext_read) {
            FTPC_LOG("[%s] %s: SSL cb", __func__, _null);
            return -1;
        }
        r = conn->ext_read(conn->ext_handle, buf, len);
    } else {
        if (conn->socket <= 0) {
            FTPC_LOG("[%s] %s", __func__, "NULL ftpc Handle");
            return -1;
        }
        r = ovra_socket_bsd_recv(conn->socket, buf, len, flags);
    }
    if (r < 0) {
        int32_t e = ovra_socket_last_error();
        if (e != 16 && e != 35) FTPC_LOG("[%s] read failed", __func__);
        return -1;
    }
    return r;
}

int32_t ftpc_net_common_ssl_write(FTPC_CONN *conn, const void *buf, int32_t len, uint8_t external) {
    if (!conn) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (!buf) {
        FTPC_LOG("[%s] %s - buffer", __func__, _null);
        return -1;
    }
    if (external) {
        if (!conn->ext_handle) {
            FTPC_LOG("[%s] %s SSL", __func__, "NULL ftpc Handle");
            return -1;
        }
        if (!conn->ext_write) {
            FTPC_LOG("[%s] %s SSL cb ", __func__, _null);
            return -1;
        }
        return _write_loop(buf, len, 0, [&](const uint8_t *p, int32_t n) {
            return conn->ext_write(conn->ext_handle, p, n);
        });
    }
    if (conn->socket <= 0) {
        FTPC_LOG("[%s] %s - handle", __func__, _null);
        return -1;
    }
    return _write_loop(buf, len, conn->socket, [&](const uint8_t *p, int32_t n) {
        return ovra_socket_bsd_send(conn->socket, p, n, 0);
    });
}

int32_t ftpc_write_line(const char *, int32_t, FTPC_CONN *) {
    return -1;
}

// ---- data connections ----

int32_t ftpc_access(const char *path, uint8_t kind, char type, FTPC_CONN *control, FTPC_CONN **data,
                    uint32_t restart, uint8_t skip_type) {
    if (!data) {
        FTPC_LOG("[%s] %s data", __func__, _null);
        return 0;
    }
    if (!control) {
        FTPC_LOG("[%s] %s control", __func__, _null);
        return 0;
    }
    control->abort = 0;
    if (!path && kind >= FTPC_KIND_LIST && kind <= FTPC_KIND_APPE) {
        _set_reply_text(control, "Missing path argument for file transfer");
        return 0;
    }
    if (!skip_type) {
        char cmd[16];
        snprintf(cmd, sizeof cmd, "TYPE %c", type);
        if (ftpc_send_cmd(cmd, '2', control) != 1) {
            FTPC_LOG("[%s] comand send failed", __func__);
            return 0;
        }
    }
    const char *verb;
    switch (kind) {
        case FTPC_KIND_NLST:
            verb = "NLST";
            break;
        case FTPC_KIND_LIST:
            verb = "LIST";
            break;
        case FTPC_KIND_RETR:
            verb = "RETR";
            break;
        case FTPC_KIND_STOR:
            verb = "STOR";
            break;
        case FTPC_KIND_APPE:
            verb = "APPE";
            break;
        default:
            _set_reply(control, "Invalid open type %d\n", kind);
            return 0;
    }
    char cmd[1024];
    if (path) {
        if (strlen(verb) + 1 + strlen(path) + 1 >= sizeof cmd) {
            FTPC_LOG("[%s] %s", __func__, "Path too long");
            return 0;
        }
        snprintf(cmd, sizeof cmd, "%s %s", verb, path);
    } else {
        snprintf(cmd, sizeof cmd, "%s", verb);
    }
    int32_t direction = _direction_of(kind, type);
    bool classic = control->mode == OVRA_FTPC_MODE_PASV || control->mode == OVRA_FTPC_MODE_PORT;
    if ((classic ? ftpc_open_port(control, data, type, direction)
                 : ftpc_open_port_extended(control, data, type, direction)) == -1) {
        if (classic)
            FTPC_LOG("[%s] failed to establish data connection", __func__);
        else
            FTPC_LOG("[%s] failed to establish data connection EXT", __func__);
        return 0;
    }
    if (kind == FTPC_KIND_RETR && restart) {
        char rest[32];
        snprintf(rest, sizeof rest, "REST %u", unsigned(restart));
        if (ftpc_send_cmd(rest, '3', control) != 1) {
            FTPC_LOG("[%s] cmd REST failed", __func__);
            _drop_data(control, data);
            return 0;
        }
    }
    if (ftpc_send_cmd(cmd, '1', control) != 1) {
        FTPC_LOG("[%s] wrong cmd response", __func__);
        _drop_data(control, data);
        return 0;
    }
    if (control->mode == OVRA_FTPC_MODE_PORT || control->mode == OVRA_FTPC_MODE_EPRT) {
        if (ftpc_accept_connection(*data, control) != 1) {
            FTPC_LOG("[%s] connection accept failed", __func__);
            _drop_data(control, data);
            return 0;
        }
    }
    if (control->tls_on && ftpc_data_tls(control, *data) != 1) {
        _drop_data(control, data);
        return 0;
    }
    return 1;
}

namespace {

// The checks both ways of opening a data port make first; false after
// logging (and, for a bad direction or type, setting the reply).
bool _port_args_ok(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction, const char *routine) {
    if (!control) {
        FTPC_LOG("[%s] %s - control", routine, _null);
        return false;
    }
    if (!data) {
        FTPC_LOG("[%s] %s - data", routine, _null);
        return false;
    }
    if (control->direction != FTPC_DIR_CONTROL || !control->server) {
        FTPC_LOG("[%s] wrong configuration", routine);
        return false;
    }
    if (direction < 1 || direction > 6) {
        _set_reply(control, "Invalid direction %d\n", direction);
        FTPC_LOG("[%s] wrong action", routine);
        return false;
    }
    if (type != 'A' && type != 'I') {
        _set_reply(control, "Invalid mode %d\n", type);
        FTPC_LOG("[%s] wrong mode", routine);
        return false;
    }
    return true;
}

}  // namespace

int32_t ftpc_open_port(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction) {
    if (!_port_args_ok(control, data, type, direction, __func__)) return -1;
    ovra_sockaddr_in target{};
    if (control->mode == OVRA_FTPC_MODE_PASV) {
        if (ftpc_send_cmd("PASV", '2', control) != 1) {
            FTPC_LOG("[%s] PASV cmd failed", __func__);
            return -1;
        }
        uint8_t a[4];
        uint16_t port;
        if (!strchr(control->reply, '(')) {
            FTPC_LOG("[%s] %s", __func__, _null);
            return -1;
        }
        // Anything but six numbers of 0..255 is refused, not guessed at.
        if (!ftpc_parse_pasv(control->reply, a, &port)) {
            FTPC_LOG("[%s] %s", __func__, _bad_answer);
            return -1;
        }
        target.sin_family = OVRA_AF_INET;
        target.sin_port = ovra_socket_htons(port);
        memcpy(target.sin_addr, a, 4);
        if (control->ip_ignore && ftpc_is_private_v4(a) && control->server->family == OVRA_AF_INET) {
            auto *own = reinterpret_cast<const ovra_sockaddr_in *>(&control->server->addr);
            memcpy(target.sin_addr, own->sin_addr, 4);
        }
    }
    ovra_sockaddr_in local{};
    if (control->mode == OVRA_FTPC_MODE_PORT) {
        int32_t l = sizeof local;
        if (ovra_socket_bsd_get_sock_name(control->socket, reinterpret_cast<ovra_sockaddr *>(&local), &l) !=
            0) {
            FTPC_LOG("[%s] get socket name failed", __func__);
            return -1;
        }
    }
    int32_t s = _data_socket(control, OVRA_AF_INET);
    if (s < 0) return -1;
    if (control->mode == OVRA_FTPC_MODE_PASV) {
        if (ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&target), 16) != 0) {
            FTPC_LOG("[%s] socket connect failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
    } else {
        if (ovra_socket_bsd_listen(s, 1) != 0) {
            FTPC_LOG("[%s] socket listen failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
        ovra_sockaddr_in mine{};
        int32_t l = sizeof mine;
        if (ovra_socket_bsd_get_sock_name(s, reinterpret_cast<ovra_sockaddr *>(&mine), &l) != 0) {
            FTPC_LOG("[%s] get socket name failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
        uint16_t port = ovra_socket_ntohs(mine.sin_port);
        char cmd[64];
        snprintf(cmd, sizeof cmd, "PORT %d,%d,%d,%d,%d,%d", local.sin_addr[0], local.sin_addr[1],
                 local.sin_addr[2], local.sin_addr[3], port >> 8, port & 0xFF);
        if (ftpc_send_cmd(cmd, '2', control) != 1) {
            ovra_socket_bsd_close(s);
            return -1;
        }
    }
    return _data_record(control, data, s, direction, type);
}

int32_t ftpc_open_port_extended(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction) {
    if (!_port_args_ok(control, data, type, direction, __func__)) return -1;
    int32_t family = control->server->family;
    if (family != OVRA_AF_INET && family != OVRA_AF_INET6) {
        FTPC_LOG(control->mode == OVRA_FTPC_MODE_EPSV ? "[%s] EPSV - wrong IP family"
                                                      : "[%s] EPRT - wrong IP family",
                 __func__);
        return -1;
    }
    int32_t alen = family == OVRA_AF_INET ? 16 : 28;
    uint8_t target[28] = {};
    uint8_t local[28] = {};
    bool passive = control->mode == OVRA_FTPC_MODE_EPSV;
    if (passive) {
        if (ftpc_send_cmd("EPSV", '2', control) != 1) {
            FTPC_LOG("[%s] %s", __func__, _bad_answer);
            return -1;
        }
        uint16_t port;
        if (!ftpc_parse_epsv(control->reply, &port)) return -1;
        memcpy(target, &control->server->addr, size_t(alen));
        target[1] = uint8_t(family);
        uint16_t nport = ovra_socket_htons(port);
        memcpy(target + 2, &nport, 2);
    } else {
        int32_t l = alen;
        if (ovra_socket_bsd_get_sock_name(control->socket, reinterpret_cast<ovra_sockaddr *>(local), &l) !=
            0) {
            FTPC_LOG(family == OVRA_AF_INET ? "[%s] IPv4 get socket name failed"
                                            : "[%s] IPv6 get socket name failed",
                     __func__);
            return -1;
        }
    }
    int32_t s = _data_socket(control, family);
    if (s < 0) return -1;
    if (passive) {
        if (ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(target), alen) != 0) {
            FTPC_LOG(family == OVRA_AF_INET ? "[%s] IPv4 socket connect failed"
                                            : "[%s] IPv6 socket connect failed",
                     __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
    } else {
        if (ovra_socket_bsd_listen(s, 1) != 0) {
            FTPC_LOG("[%s] socket listen failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
        uint8_t mine[28] = {};
        int32_t l = alen;
        if (ovra_socket_bsd_get_sock_name(s, reinterpret_cast<ovra_sockaddr *>(mine), &l) != 0) {
            FTPC_LOG(family == OVRA_AF_INET ? "[%s] IPv4 get socket name failed"
                                            : "[%s] IPv6 get socket name failed",
                     __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
        uint16_t nport;
        memcpy(&nport, mine + 2, 2);
        int port = ovra_socket_ntohs(nport);
        char cmd[64];
        if (family == OVRA_AF_INET) {
            snprintf(cmd, sizeof cmd, "EPRT |1|%d.%d.%d.%d|%d|", local[4], local[5], local[6], local[7],
                     port);
        } else {
            unsigned g[8];
            for (int i = 0; i < 8; i++) g[i] = unsigned(local[8 + 2 * i]) << 8 | local[9 + 2 * i];
            snprintf(cmd, sizeof cmd, "EPRT |2|%X:%X:%X:%X:%X:%X:%X:%X|%d|", g[0], g[1], g[2], g[3], g[4],
                     g[5], g[6], g[7], port);
        }
        if (ftpc_send_cmd(cmd, '2', control) != 1) {
            FTPC_LOG("[%s] command send failed", __func__);
            ovra_socket_bsd_close(s);
            return -1;
        }
    }
    return _data_record(control, data, s, direction, type);
}

int32_t ftpc_accept_connection(FTPC_CONN *data, FTPC_CONN *control) {
    if (!data) {
        FTPC_LOG("[%s] %s - data", __func__, _null);
        return 0;
    }
    if (!control) {
        FTPC_LOG("[%s] %s - control", __func__, _null);
        return 0;
    }
    // Only the control connection's peer may deliver the data.
    uint8_t peer[28] = {};
    int32_t pl = sizeof peer;
    bool have_peer =
        ovra_socket_bsd_get_peer_name(control->socket, reinterpret_cast<ovra_sockaddr *>(peer), &pl) == 0;
    uint64_t wait_ms = kernel_host_ns(uint64_t(FTPC_ACCEPT_WAIT_MS) * 1000000u) / 1000000u;
    auto now_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    };
    uint64_t deadline = now_ms() + wait_ms;
    for (;;) {
        uint64_t now = now_ms();
        int32_t left = now >= deadline ? 0 : int32_t(deadline - now);
        ovra_fd_set rd;
        ovra_socket_bsd_fd_zero(&rd);
        ovra_socket_bsd_fd_set(data->socket, &rd);
        ovra_socket_bsd_fd_set(control->socket, &rd);
        ovra_timeval tv{left / 1000, (left % 1000) * 1000};
        int32_t r = ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv);
        if (r < 0) {
            _set_reply_errno(control);
            ovra_socket_bsd_close(data->socket);
            data->socket = -1;
            return 0;
        }
        if (r == 0) {
            _set_reply_text(control, "timed out waiting for connection");
            ovra_socket_bsd_close(data->socket);
            data->socket = -1;
            return 0;
        }
        if (ovra_socket_bsd_fd_isset(data->socket, &rd)) {
            uint8_t from[28] = {};
            int32_t fl = sizeof from;
            int32_t a = ovra_socket_bsd_accept(data->socket, reinterpret_cast<ovra_sockaddr *>(from), &fl);
            if (a > 0 && have_peer && !_same_host(from, peer)) {
                FTPC_LOG("[%s] data connection from a foreign host refused", __func__);
                ovra_socket_bsd_close(a);
                continue;
            }
            ovra_socket_bsd_close(data->socket);
            if (a <= 0) {
                _set_reply_errno(control);
                data->socket = -1;
                return 0;
            }
            data->socket = a;
            if (ovra_socket_bsd_set_sock_opt(a, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &control->timeout, 8) != 0)
                FTPC_LOG("[%s] RCVTIMEO set failed", __func__);
            return 1;
        }
        ovra_socket_bsd_close(data->socket);
        data->socket = -1;
        ftpc_read_resp('2', control);
        return 0;
    }
}

int32_t ftpc_socket_wait(FTPC_CONN *conn) {
    if (!conn) return 0;
    if (conn->direction == FTPC_DIR_CONTROL || !conn->idle_cb) return 1;
    // A read direction is watched for writability, which a connected socket
    // always has: the wait would end at once, so it is not made.
    if (conn->direction == FTPC_DIR_READ_BIN || conn->direction == FTPC_DIR_READ_ASCII) return 1;
    for (;;) {
        ovra_fd_set set;
        ovra_socket_bsd_fd_zero(&set);
        ovra_socket_bsd_fd_set(conn->socket, &set);
        bool reading = conn->direction == FTPC_DIR_READ_BIN || conn->direction == FTPC_DIR_READ_ASCII;
        int32_t r = reading ? ovra_socket_bsd_select(0, nullptr, &set, nullptr, &conn->idle_time)
                            : ovra_socket_bsd_select(0, &set, nullptr, nullptr, &conn->idle_time);
        if (r < 0) {
            if (conn->control) _set_reply_errno(conn->control);
            return 0;
        }
        if (r > 0) return 1;
        if (conn->idle_cb(conn, conn->transferred, conn->idle_arg) == 0) return 0;
    }
}

namespace {

int32_t _tls_pending(FTPC_CONN *d) {
    if (d->ext_handle) return d->ext_pending ? d->ext_pending(d->ext_handle) : 0;
    auto *api = _ssl.load();
    return d->tls_conn && api && api->pending ? api->pending(d->socket, d->tls_conn) : 0;
}

bool _socket_readable(int32_t s, int32_t ms) {
    ovra_fd_set rd;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_set(s, &rd);
    ovra_timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv) != 0;
}

void _count(FTPC_CONN *d, int32_t n, bool use_result, int32_t &result) {
    d->transferred += uint32_t(n);
    if (!d->idle_cb || !d->cb_interval) return;
    d->since_cb += uint32_t(n);
    if (d->since_cb > d->cb_interval) {
        d->since_cb = 0;
        if (d->idle_cb(d, d->transferred, d->idle_arg) == 0 && use_result) {
            FTPC_LOG("[%s] idle cb ret 0", "ftpc_read");
            result = 0;
        }
    }
}

}  // namespace

int ftpc_wait_readable(FTPC_CONN *data, uint32_t ms) {
    if (!data || data->socket <= 0) return 0;
    if (_choice(data) != _transport::plain && _tls_pending(data) > 0) return 1;
    return _socket_readable(data->socket, int32_t(kernel_host_ns(uint64_t(ms) * 1000000u) / 1000000u)) ? 1
                                                                                                       : 0;
}

int32_t ftpc_read(void *buf, int32_t len, FTPC_CONN *data) {
    if (!data || !buf) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (data->direction != FTPC_DIR_READ_BIN && data->direction != FTPC_DIR_READ_ASCII) {
        FTPC_LOG("[%s] wrong action", __func__);
        return 0;
    }
    int32_t r;
    if (data->line_buffer) {
        r = ftpc_read_line(static_cast<char *>(buf), len, data);
    } else {
        if (ftpc_socket_wait(data) != 1) {
            FTPC_LOG("[%s] socket wait ERROR", __func__);
            return 0;
        }
        // A TLS read would wait on the socket: without anything there it
        // gives "would block" as the plain read does.
        if (_choice(data) != _transport::plain && _tls_pending(data) <= 0 &&
            !_socket_readable(data->socket, 0))
            return -1;
        r = _raw_read(data, buf, len, OVRA_MSG_DONTWAIT);
    }
    if (r < 0) return r;
    int32_t result = r;
    _count(data, r, true, result);
    return result;
}

int32_t ftpc_write(const void *buf, int32_t len, FTPC_CONN *data) {
    if (!data) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (data->direction != FTPC_DIR_WRITE_BIN && data->direction != FTPC_DIR_APPEND_BIN &&
        data->direction != FTPC_DIR_WRITE_ASCII && data->direction != FTPC_DIR_APPEND_ASCII)
        return 0;
    if (data->line_buffer) return -1;
    int32_t r = _raw_write(data, buf, len);
    if (r >= 0) {
        int32_t ignored = r;
        _count(data, r, false, ignored);
    }
    return r;
}

int32_t ftpc_close(FTPC_CONN **slot) {
    if (!slot) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    FTPC_CONN *c = *slot;
    if (!c) {
        FTPC_LOG("[%s] %s *", __func__, _null);
        return 0;
    }
    if (c->direction > 6 || c->direction < 0) return -1;
    if (c->direction == FTPC_DIR_CONTROL) {
        if (c->data) ftpc_close(&c->data);
        _tls_shutdown(c);
        ovra_socket_bsd_close(c->socket);
        _free_control(c);
        *slot = nullptr;
        return 1;
    }
    FTPC_CONN *control = c->control;
    _drop_data(control, slot);
    if (!control) return 0;
    return ftpc_read_resp('2', control);
}

int32_t ftpc_get_pending_data(FTPC_CONN *data) {
    if (!data) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (data->direction != FTPC_DIR_READ_BIN && data->direction != FTPC_DIR_READ_ASCII) {
        FTPC_LOG("[%s] wrong action", __func__);
        return -1;
    }
    if (data->tls_on && data->ext_handle) {
        if (!data->ext_pending) {
            FTPC_LOG("[%s] NULL SSL pending data CB", __func__);
            return -1;
        }
        return data->ext_pending(data->ext_handle);
    }
    if (data->tls_on && data->tls_conn) {
        auto *api = _ssl.load();
        return api && api->pending ? api->pending(data->socket, data->tls_conn) : -1;
    }
    int32_t v = 0;
    int32_t l = 4;
    if (ovra_socket_bsd_get_sock_opt(data->socket, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &v, &l) != 0) {
        FTPC_LOG("[%s] pending data get failed", __func__);
        return -1;
    }
    return v;
}

int32_t ftpc_abort(FTPC_CONN *control) {
    if (!control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (control->direction != FTPC_DIR_CONTROL) {
        FTPC_LOG("[%s] wrong action", __func__);
        return -1;
    }
    if (ftpc_send_cmd("ABOR", -24, control) != 1) {
        FTPC_LOG("[%s] ABOR failed, response: %s", __func__, control->reply);
        return 0;
    }
    control->abort = 1;
    return 1;
}

// ---- TLS ----

int32_t ftpc_auth_tls_closing(FTPC_CONN *control, bool *closed) {
    if (closed) *closed = false;
    if (!control) {
        FTPC_LOG("[%s] %s", "ftpc_auth_tls", _null);
        return -1;
    }
    if (!control->ssl_config || !control->ssl_ctxt) FTPC_LOG("[%s] %s SSL", "ftpc_auth_tls", _null);
    void *config = control->ssl_config;
    void *ctxt = control->ssl_ctxt;
    auto *api = _ssl.load();
    auto give_up = [&](bool close) {
        if (close) {
            if (control->tls_conn && api && api->shutdown) api->shutdown(control->tls_conn);
            control->tls_conn = nullptr;
            ftpc_quit(control, 1);
            if (closed) *closed = true;
        } else {
            control->ssl_config = control->ssl_ctxt = nullptr;
        }
        if (api && api->delete_config && config) api->delete_config(config);
        if (api && api->delete_ctxt && ctxt) api->delete_ctxt(ctxt);
        return int32_t(0);
    };
    if (ftpc_send_cmd("AUTH TLS", '2', control) != 1) {
        FTPC_LOG("[%s] %s: %s ", "ftpc_auth_tls", _bad_answer, control->reply);
        return give_up(false);
    }
    int32_t err = -1;
    void *conn = nullptr;
    if (api && api->secure_socket && config && ctxt)
        conn = api->secure_socket(config, ctxt, control->socket, &err);
    if (!conn || err != 0) {
        FTPC_LOG("[%s] SSL connection failed: %d", "ftpc_auth_tls", int(err));
        return give_up(true);
    }
    control->tls_conn = conn;
    ftpc_flush(control);
    int32_t rc = api->connect ? api->connect(conn) : -1;
    if (rc < 0) {
        FTPC_LOG("[%s] SSL handshake failed: %d", "ftpc_auth_tls", int(rc));
        return give_up(true);
    }
    control->tls_on = 1;
    return 1;
}

int32_t ftpc_auth_tls(FTPC_CONN *control) {
    return ftpc_auth_tls_closing(control, nullptr);
}

int32_t ftpc_send_pbsz_and_prot(FTPC_CONN *control) {
    if (!control) return -1;
    if (ftpc_send_cmd("PBSZ 0", '2', control) != 1) {
        FTPC_LOG("[%s] %s to PBSZ 0", __func__, _bad_answer);
        return 0;
    }
    if (ftpc_send_cmd("PROT P", '2', control) != 1) {
        FTPC_LOG("[%s] %s to PROT P", __func__, _bad_answer);
        return 0;
    }
    return 1;
}

int32_t ftpc_ssl_config(FTPC_CONN *control, uint32_t selector, void *hook) {
    if (!control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (!hook) {
        FTPC_LOG("[%s] %s SSL cb", __func__, _null);
        return -1;
    }
    switch (selector) {
        case FTPC_SSL_CB_CONFIG:
            control->ext_config = reinterpret_cast<ftpc_ext_config_fn>(hook);
            break;
        case FTPC_SSL_CB_CONNECT:
            control->ext_connect = reinterpret_cast<ftpc_ext_connect_fn>(hook);
            break;
        case FTPC_SSL_CB_WRITE:
            control->ext_write = reinterpret_cast<ftpc_ext_write_fn>(hook);
            break;
        case FTPC_SSL_CB_READ:
            control->ext_read = reinterpret_cast<ftpc_ext_read_fn>(hook);
            break;
        case FTPC_SSL_CB_SHUTDOWN:
            control->ext_shutdown = reinterpret_cast<ftpc_ext_shutdown_fn>(hook);
            break;
        case FTPC_SSL_CB_PENDING:
            control->ext_pending = reinterpret_cast<ftpc_ext_pending_fn>(hook);
            break;
        default:
            FTPC_LOG("[%s] Unknown SSL cb", __func__);
            return -1;
    }
    return 1;
}

int32_t ftpc_ssl_connect(const uint32_t params[5], FTPC_CONN *control) {
    if (!control || !params) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (!control->ext_config) {
        FTPC_LOG("[%s] NULL SSL Config cb", __func__);
        return 0;
    }
    if (!control->ext_connect) {
        FTPC_LOG("[%s] NULL SSL Connect cb", __func__);
        return 0;
    }
    void *ext = nullptr;
    int rc = control->ext_config(params, &ext);
    if (rc != 1) {
        FTPC_LOG("[%s] SSL config failed", __func__);
        return rc;
    }
    control->ext_handle = ext;
    return control->ext_connect(ext);
}

int32_t ftpc_data_tls(FTPC_CONN *control, FTPC_CONN *data) {
    if (control->ext_handle) {
        uint32_t params[5];
        memcpy(params, control->ext_handle, sizeof params);
        params[FTPC_EXT_SOCKET_WORD] = uint32_t(data->socket);
        data->tls_on = 1;
        void *ext = nullptr;
        int rc = control->ext_config ? control->ext_config(params, &ext) : 0;
        if (rc != 1) {
            FTPC_LOG("[%s] SSL configuration failed: %d", __func__, rc);
            return 0;
        }
        data->ext_handle = ext;
        data->ext_config = control->ext_config;
        data->ext_connect = control->ext_connect;
        data->ext_write = control->ext_write;
        data->ext_read = control->ext_read;
        data->ext_shutdown = control->ext_shutdown;
        data->ext_pending = control->ext_pending;
        ftpc_flush(data);
        rc = data->ext_connect ? data->ext_connect(ext) : 0;
        if (rc != 1) {
            FTPC_LOG("[%s] SSL connection failed: %d", __func__, rc);
            return 0;
        }
        return 1;
    }
    auto *api = _ssl.load();
    data->ssl_config = control->ssl_config;
    data->ssl_ctxt = control->ssl_ctxt;
    int32_t err = -1;
    void *conn = api && api->secure_socket
                     ? api->secure_socket(data->ssl_config, data->ssl_ctxt, data->socket, &err)
                     : nullptr;
    if (!conn || err != 0) {
        FTPC_LOG("[%s] SSL connection failed: %d", __func__, int(err));
        return 0;
    }
    data->tls_conn = conn;
    ftpc_flush(data);
    int32_t rc = api->connect ? api->connect(conn) : -1;
    if (rc != 0) {
        FTPC_LOG("[%s] SSL handshake failed: %d", __func__, int(rc));
        data->tls_on = 1;  // so that the close shuts the connection down
        return 0;
    }
    data->tls_on = control->tls_on;
    return 1;
}

// ---- single-reply commands ----

namespace {

int32_t _path_checks(FTPC_CONN *control, const char *path, size_t limit, const char *fn) {
    if (!path) {
        FTPC_LOG("[%s] %s path", fn, _null);
        return -1;
    }
    if (!control) {
        FTPC_LOG("[%s] %s", fn, _null);
        return -1;
    }
    if (strlen(path) > limit) {
        FTPC_LOG("[%s] %s", fn, "Path too long");
        return -1;
    }
    return 1;
}

}  // namespace

int32_t ftpc_chdir(FTPC_CONN *control, const char *path) {
    if (int32_t r = _path_checks(control, path, 1018, __func__); r != 1) return r;
    return _simple(control, "CWD %s", path, '2');
}

int32_t ftpc_dele(FTPC_CONN *control, const char *path) {
    if (int32_t r = _path_checks(control, path, 1018, __func__); r != 1) return r;
    return _simple(control, "DELE %s", path, '2');
}

int32_t ftpc_size(FTPC_CONN *control, const char *path, uint32_t *size, char type) {
    if (int32_t r = _path_checks(control, path, 1017, __func__); r != 1) return r;
    if (!size) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    char cmd[16];
    snprintf(cmd, sizeof cmd, "TYPE %c", type);
    if (ftpc_send_cmd(cmd, '2', control) != 1) {
        FTPC_LOG("[%s] cannot change type", __func__);
        return 0;
    }
    if (_simple(control, "SIZE %s", path, '2') != 1) {
        FTPC_LOG("[%s] cannot read size", __func__);
        return 0;
    }
    int code = 0;
    unsigned v = 0;
    if (sscanf(control->reply, "%d %u", &code, &v) != 2) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    *size = v;
    return 1;
}

int32_t ftpc_pwd_verbose(FTPC_CONN *control, char *buffer, uint32_t size) {
    if (!buffer) {
        FTPC_LOG("[%s] %s path", __func__, _null);
        return -1;
    }
    if (!control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (ftpc_send_cmd("PWD", '2', control) != 1) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    if (size == 0) return 1;
    // Always terminated within the buffer, however long the reply.
    memset(buffer, 0, size);
    strncpy(buffer, control->reply, size - 1);
    return 1;
}
