// The FTP control channel on its socket: the command/reply machine of
// ftpc_control fed from the connection's receive buffer, and the plain, TLS
// and external-TLS reads and writes both kinds of connection use.
#include "clients/ftp/ftpc_conn.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "clients/ftp/ftpc_control.h"
#include "clients/ftp/ftpc_reply.h"
#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"
namespace {

constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";

}  // namespace

ftpc_transport ftpc_transport_of(const FTPC_CONN *c) {
    if (c->tls_on && c->ext_handle) return ftpc_transport::external;
    if (c->tls_on && c->tls_conn) return ftpc_transport::tls;
    return ftpc_transport::plain;
}

int32_t ftpc_raw_read(FTPC_CONN *c, void *buf, int32_t len, int32_t flags) {
    switch (ftpc_transport_of(c)) {
        case ftpc_transport::external:
            return ftpc_net_common_ssl_read(c, buf, len, 1, flags);
        case ftpc_transport::tls:
            return ftpc_net_read(c, buf, len, 1, flags);
        default:
            return ftpc_net_read(c, buf, len, 0, flags);
    }
}

int32_t ftpc_raw_write(FTPC_CONN *c, const void *buf, int32_t len) {
    switch (ftpc_transport_of(c)) {
        case ftpc_transport::external:
            return ftpc_net_common_ssl_write(c, buf, len, 1);
        case ftpc_transport::tls:
            return ftpc_net_write(c, buf, len, 1);
        default:
            return ftpc_net_write(c, buf, len, 0);
    }
}

void ftpc_set_reply(FTPC_CONN *c, const char *fmt, int v) {
    snprintf(c->reply, sizeof c->reply, fmt, v);
}
void ftpc_set_reply_text(FTPC_CONN *c, const char *text) {
    snprintf(c->reply, sizeof c->reply, "%s\n", text);
}
void ftpc_set_reply_errno(FTPC_CONN *c) {
    snprintf(c->reply, sizeof c->reply, "socket error %d\n", int(ovra_socket_last_error()));
}

namespace {

bool _retryable(int32_t e) {
    return e == 16 || e == 35 || e == 24;
}

}  // namespace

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
        ftpc_free_control(c);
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
    char line[FTPC_COMMAND_MAX + 3];
    size_t len = ftpc_command_line(cmd, line, sizeof line);
    if (len == 0) return 0;
    std::unique_lock<std::recursive_mutex> exchange;
    if (conn->exchange) exchange = std::unique_lock(*conn->exchange);
    ftpc_flush(conn);
    int32_t w;
    switch (ftpc_transport_of(conn)) {
        case ftpc_transport::external:
            w = ftpc_net_common_ssl_write(conn, line, int32_t(len), 1);
            if (w < 1) FTPC_LOG("[%s] ext SSL ftpc write failed", __func__);
            break;
        case ftpc_transport::tls:
            w = ftpc_net_write(conn, line, int32_t(len), 1);
            if (w < 1) FTPC_LOG("[%s] SSL ftpc net write failed", __func__);
            break;
        default:
            w = ftpc_net_write(conn, line, int32_t(len), 0);
            if (w < 1) FTPC_LOG("[%s] ftpc net write failed", __func__);
            break;
    }
    // The line may hold a password: it does not stay in memory.
    memset(line, 0, sizeof line);
    if (w < 1) return 0;
    return ftpc_read_resp(expected, conn);
}

namespace {

// Moves the next bytes from the socket into the receive buffer; false when
// the read failed.
bool _fill(FTPC_CONN *c) {
    if (c->available == 0) {
        c->put = c->get = c->line_buffer;
        c->space = int32_t(FTPC_LINE_BUFFER);
    }
    if (c->space <= 0) {
        // The unread rest moves to the front to make room.
        memmove(c->line_buffer, c->get, size_t(c->available));
        c->get = c->line_buffer;
        c->put = c->line_buffer + c->available;
        c->space = int32_t(FTPC_LINE_BUFFER) - c->available;
    }
    int32_t r = ftpc_raw_read(c, c->put, c->space, 0);
    if (r < 0) {
        if (ftpc_transport_of(c) == ftpc_transport::plain)
            FTPC_LOG("[%s] ftpc read failed", "ftpc_read_line");
        else
            FTPC_LOG("[%s] SSL ftpc read failed", "ftpc_read_line");
        return false;
    }
    if (r == 0) c->eof = 1;
    c->put += r;
    c->available += r;
    c->space -= r;
    return true;
}

}  // namespace

int32_t ftpc_read_resp(int32_t expected, FTPC_CONN *conn) {
    if (!ftpc_present(conn, __func__)) return 0;
    if (!conn->line_buffer) return 0;
    std::unique_lock<std::recursive_mutex> exchange;
    if (conn->exchange) exchange = std::unique_lock(*conn->exchange);
    ftpc_reply_reader reply;
    ftpc_reply_begin(&reply, conn->reply, sizeof conn->reply - 1, expected);
    for (;;) {
        if (conn->available > 0) {
            size_t taken = ftpc_reply_feed(&reply, conn->get, size_t(conn->available));
            conn->get += taken;
            conn->available -= int32_t(taken);
        }
        if (reply.state != ftpc_reply_state::pending) break;
        if (conn->eof && conn->available == 0) {
            ftpc_reply_closed(&reply);
            break;
        }
        if (!_fill(conn)) ftpc_reply_broken(&reply);
    }
    if (reply.state == ftpc_reply_state::failed) {
        FTPC_LOG("[%s] read line failed", __func__);
        return 0;
    }
    return ftpc_reply_ok(&reply) ? 1 : 0;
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
        if (conn->eof) return count ? count : -1;
        if (ftpc_socket_wait(conn) != 1) {
            FTPC_LOG("[%s] socket wait failed", __func__);
            return count;
        }
        if (!_fill(conn)) return -1;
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
        if (ftpc_transport_of(conn) != ftpc_transport::plain) {
            int32_t p = -1;
            if (conn->ext_handle && conn->ext_pending)
                p = conn->ext_pending(conn->ext_handle);
            else if (auto *api = ftpc_ssl_api_get(); conn->tls_conn && api && api->pending)
                p = api->pending(conn->socket, conn->tls_conn);
            int32_t waiting = 0;
            int32_t l = 4;
            ovra_socket_bsd_get_sock_opt(conn->socket, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &waiting, &l);
            if (p <= 0 && waiting <= 0) break;
        }
        int32_t r = ftpc_raw_read(conn, scratch, sizeof scratch, OVRA_MSG_DONTWAIT);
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
            auto *api = ftpc_ssl_api_get();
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
    if (!ftpc_present(buf, __func__, " - buffer")) return -1;
    if (!conn) return -1;
    if (tls) {
        auto *api = ftpc_ssl_api_get();
        if (!api || !api->write || !conn->tls_conn) return -1;
        return _write_loop(buf, len, 0,
                           [&](const uint8_t *p, int32_t n) { return api->write(conn->tls_conn, p, n); });
    }
    return _write_loop(buf, len, conn->socket, [&](const uint8_t *p, int32_t n) {
        return ovra_socket_bsd_send(conn->socket, p, n, 0);
    });
}

int32_t ftpc_net_common_ssl_read(FTPC_CONN *conn, void *buf, int32_t len, uint8_t external, int32_t flags) {
    if (!ftpc_present(conn, __func__)) return -1;
    int32_t r;
    if (external) {
        if (!conn->ext_handle) {
            FTPC_LOG("[%s] %s: SSL", __func__, "NULL ftpc Handle");
            return -1;
        }
        if (!ftpc_present(reinterpret_cast<const void *>(conn->ext_read), __func__, ": SSL cb")) return -1;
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
    if (!ftpc_present(conn, __func__)) return -1;
    if (!ftpc_present(buf, __func__, " - buffer")) return -1;
    if (external) {
        if (!conn->ext_handle) {
            FTPC_LOG("[%s] %s SSL", __func__, "NULL ftpc Handle");
            return -1;
        }
        if (!ftpc_present(reinterpret_cast<const void *>(conn->ext_write), __func__, " SSL cb ")) return -1;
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
