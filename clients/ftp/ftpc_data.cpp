// FTP data connections: opening one in the four modes, accepting the
// server's connection, reading and writing it with the idle callback, and
// closing it (see ovra_ftpc_utility.h).
#include "clients/ftp/ftpc_conn.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "clients/ftp/ftpc_reply.h"
#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"
namespace {

constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";

// The socket options every new data socket gets (steps shared by the four modes).
int32_t _data_socket(FTPC_CONN *control, int32_t family) {
    // Hands back an open socket, or -1 with the socket already closed. A failure of REUSEADDR, of
    // the cid or of the callback ends the open, while a failed receive timeout is only logged.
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
    // The callback takes the place of ftpc_configure_socket, so the window and scale of the
    // control record are not applied here when it is set; any answer but 1 drops the socket.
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
    // From here on this function answers for s: each failure closes it, which is why the openers
    // return this result without closing anything themselves. On success control->data and *slot
    // point to the same record.
    auto *d = static_cast<FTPC_CONN *>(ovra_os_calloc(sizeof(FTPC_CONN)));
    if (!d) {
        FTPC_LOG("[%s] calloc failed", __func__);
        ovra_socket_bsd_close(s);
        return -1;
    }
    // The buffer's presence, not the type, is what later steers the calls: with it ftpc_read goes
    // through ftpc_read_line and ftpc_write returns -1.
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
    // Without an idle time or an interval the callback has no occasion to run, so it stays null;
    // ftpc_socket_wait then returns 1 at once and _count only adds up.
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
    // Any type but 'A' counts as binary here; _port_args_ok later refuses everything except 'A'
    // and 'I'. The default branch is reached for APPE alone, since ftpc_access turns away unknown
    // kinds before calling.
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
    // Works on raw socket addresses: byte 1 is the family, an IPv4 address sits in bytes 4 to 7
    // and an IPv6 one in bytes 8 to 23. The port is left out because the control and data
    // connections of one server use different ones.
    if (a[1] != b[1]) return false;
    if (a[1] == OVRA_AF_INET) return memcmp(a + 4, b + 4, 4) == 0;
    return memcmp(a + 8, b + 8, 16) == 0;
}

// An upload ends with our side shut and the server's end awaited: closing
// with bytes unread (a TLS session ticket) would reset the connection and
// lose what the server has not read yet.
void _finish_upload(FTPC_CONN *d) {
    if (ovra_socket_bsd_shutdown(d->socket, 1) != 0) return;
    // A timeout of 10 s and 500000 us gives 10500 ms, split again below into 10 s and 500000 us.
    // It applies to each wait, not to the whole loop, and 64 rounds of 512 bytes bound the drain
    // at 32 KiB when the server keeps sending.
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

}  // namespace

// Closes a data record without reading the control's reply.
void ftpc_drop_data(FTPC_CONN *control, FTPC_CONN **slot) {
    FTPC_CONN *d = *slot;
    if (!d) return;
    // TLS goes first because its shutdown needs the socket open; the upload's half close and drain
    // follow, then the close. The socket tests skip records whose accept failed, where
    // ftpc_accept_connection has closed the socket and left -1.
    ftpc_tls_shutdown(d);
    bool upload = d->direction != FTPC_DIR_READ_BIN && d->direction != FTPC_DIR_READ_ASCII;
    if (d->socket > 0 && upload) _finish_upload(d);
    if (d->socket > 0) ovra_socket_bsd_close(d->socket);
    ovra_os_free(d->line_buffer);
    ovra_os_free(d);
    *slot = nullptr;
    if (control && control->data == d) control->data = nullptr;
}

// ---- data connections ----

int32_t ftpc_access(const char *path, uint8_t kind, char type, FTPC_CONN *control, FTPC_CONN **data,
                    uint32_t restart, uint8_t skip_type) {
    // Opens one transfer in the order the protocol needs: TYPE, the data socket with its PASV,
    // PORT, EPSV or EPRT, REST, the transfer command, then accept and TLS. Gives 1 with *data
    // ready, or 0; once the data record exists, each failure drops it again.
    if (!ftpc_present(data, __func__, " data")) return 0;
    if (!ftpc_present(control, __func__, " control")) return 0;
    control->abort = 0;
    if (!path && kind >= FTPC_KIND_LIST && kind <= FTPC_KIND_APPE) {
        ftpc_set_reply_text(control, "Missing path argument for file transfer");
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
            ftpc_set_reply(control, "Invalid open type %d\n", kind);
            return 0;
    }
    char cmd[1024];
    if (path) {
        // The two ones are the space and the closing zero. With RETR, a path of 1018 characters
        // makes 4 + 1 + 1018 + 1 = 1024 and is refused rather than cut short by snprintf.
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
    // REST must come directly before the command it applies to, so it waits until the data port is
    // settled. Its good answer is of class 3, as the server then expects RETR; an offset of 0
    // sends nothing.
    if (kind == FTPC_KIND_RETR && restart) {
        char rest[32];
        snprintf(rest, sizeof rest, "REST %u", unsigned(restart));
        if (ftpc_send_cmd(rest, '3', control) != 1) {
            FTPC_LOG("[%s] cmd REST failed", __func__);
            ftpc_drop_data(control, data);
            return 0;
        }
    }
    // A reply of class 1 says that the transfer is starting. The closing class 2 reply is still to
    // come and is read by ftpc_close.
    if (ftpc_send_cmd(cmd, '1', control) != 1) {
        FTPC_LOG("[%s] wrong cmd response", __func__);
        ftpc_drop_data(control, data);
        return 0;
    }
    // In the active modes the socket so far only listens, and the server connects after it has
    // taken the command, so accepting any earlier would just wait.
    if (control->mode == OVRA_FTPC_MODE_PORT || control->mode == OVRA_FTPC_MODE_EPRT) {
        if (ftpc_accept_connection(*data, control) != 1) {
            FTPC_LOG("[%s] connection accept failed", __func__);
            ftpc_drop_data(control, data);
            return 0;
        }
    }
    if (control->tls_on && ftpc_data_tls(control, *data) != 1) {
        ftpc_drop_data(control, data);
        return 0;
    }
    return 1;
}

namespace {

// The checks both ways of opening a data port make first; false after
// logging (and, for a bad direction or type, setting the reply).
bool _port_args_ok(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction, const char *routine) {
    // routine is the caller's name, so the log shows which opener refused. control->server is
    // demanded here because both openers read it without a further check.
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
        ftpc_set_reply(control, "Invalid direction %d\n", direction);
        FTPC_LOG("[%s] wrong action", routine);
        return false;
    }
    if (type != 'A' && type != 'I') {
        ftpc_set_reply(control, "Invalid mode %d\n", type);
        FTPC_LOG("[%s] wrong mode", routine);
        return false;
    }
    return true;
}

// Connects the data socket to the address the server announced (passive)
// or has it listen for the server (active); false after closing it.
bool _connect_or_listen(int32_t s, bool passive, const void *target, int32_t alen, const char *connect_failed,
                        const char *routine) {
    if (passive) {
        if (ovra_socket_bsd_connect(s, static_cast<const ovra_sockaddr *>(target), alen) == 0) return true;
        FTPC_LOG(connect_failed, routine);
    } else {
        if (ovra_socket_bsd_listen(s, 1) == 0) return true;
        FTPC_LOG("[%s] socket listen failed", routine);
    }
    ovra_socket_bsd_close(s);
    return false;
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
        // A server behind address translation may announce an address valid only in its own
        // network. With ip_ignore set, a private one is replaced by the address of the control
        // connection's server, and the announced port is kept.
        if (control->ip_ignore && ftpc_is_private_v4(a) && control->server->family == OVRA_AF_INET) {
            auto *own = reinterpret_cast<const ovra_sockaddr_in *>(&control->server->addr);
            memcpy(target.sin_addr, own->sin_addr, 4);
        }
    }
    ovra_sockaddr_in local{};
    if (control->mode == OVRA_FTPC_MODE_PORT) {
        // The control socket's own address is the one the server already reaches us by; the
        // listening data socket is bound to no particular address, so its name supplies just the
        // port.
        int32_t l = sizeof local;
        if (ovra_socket_bsd_get_sock_name(control->socket, reinterpret_cast<ovra_sockaddr *>(&local), &l) !=
            0) {
            FTPC_LOG("[%s] get socket name failed", __func__);
            return -1;
        }
    }
    int32_t s = _data_socket(control, OVRA_AF_INET);
    if (s < 0) return -1;
    bool passive = control->mode == OVRA_FTPC_MODE_PASV;
    if (!_connect_or_listen(s, passive, &target, 16, "[%s] socket connect failed", __func__)) return -1;
    if (!passive) {
        // No bind was made, so listen had the system choose a port, which is read back here. PORT
        // goes out after listen so that the server finds the port open as soon as it connects.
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
        // An EPSV answer names a port and no address, so the target is the control connection's
        // server address with family and port written over it, the port in bytes 2 and 3 in
        // network order.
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
    const char *connect_failed =
        family == OVRA_AF_INET ? "[%s] IPv4 socket connect failed" : "[%s] IPv6 socket connect failed";
    if (!_connect_or_listen(s, passive, target, alen, connect_failed, __func__)) return -1;
    if (!passive) {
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
            // Joins two bytes into one group: 0x0D and 0xB8 give 0x0DB8, printed as DB8. Zero
            // groups are written out as 0 and not shortened to "::".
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
    if (!ftpc_present(data, __func__, " - data")) return 0;
    if (!ftpc_present(control, __func__, " - control")) return 0;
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
    // The deadline is fixed once, on a clock that does not jump with the time of day, so refused
    // connections cannot stretch the wait. After it has passed, left is 0 and select merely looks
    // once.
    uint64_t deadline = now_ms() + wait_ms;
    for (;;) {
        uint64_t now = now_ms();
        int32_t left = now >= deadline ? 0 : int32_t(deadline - now);
        ovra_fd_set rd;
        ovra_socket_bsd_fd_zero(&rd);
        ovra_socket_bsd_fd_set(data->socket, &rd);
        // The control socket is watched too, because a server that cannot open the connection says
        // so there, for example with 425, and would otherwise be noticed only at the timeout.
        ovra_socket_bsd_fd_set(control->socket, &rd);
        ovra_timeval tv{left / 1000, (left % 1000) * 1000};
        int32_t r = ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv);
        if (r < 0) {
            ftpc_set_reply_errno(control);
            ovra_socket_bsd_close(data->socket);
            data->socket = -1;
            return 0;
        }
        if (r == 0) {
            ftpc_set_reply_text(control, "timed out waiting for connection");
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
                // Only the foreign connection is closed; the listener stays open for the real
                // server within the time left.
                ovra_socket_bsd_close(a);
                continue;
            }
            // One connection is all a transfer needs, so the listener goes whether the accept
            // worked or not, and the accepted socket takes its place in the record.
            ovra_socket_bsd_close(data->socket);
            if (a <= 0) {
                ftpc_set_reply_errno(control);
                data->socket = -1;
                return 0;
            }
            data->socket = a;
            if (ovra_socket_bsd_set_sock_opt(a, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &control->timeout, 8) != 0)
                FTPC_LOG("[%s] RCVTIMEO set failed", __func__);
            return 1;
        }
        // Here only the control socket is ready. Its reply is read in place of the connection, and
        // the result is 0 whatever it says. The -1 keeps ftpc_drop_data from closing the same
        // number a second time.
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
            if (conn->control) ftpc_set_reply_errno(conn->control);
            return 0;
        }
        // A result of 0 means idle_time ran out with nothing happening. The callback then decides:
        // 0 from it gives up, any other value starts another wait, with no limit on the rounds.
        if (r > 0) return 1;
        if (conn->idle_cb(conn, conn->transferred, conn->idle_arg) == 0) return 0;
    }
}

namespace {

int32_t _tls_pending(FTPC_CONN *d) {
    // Bytes the TLS layer has already decrypted no longer show on the socket, so select alone
    // would miss them. An external handle takes precedence over the built-in session, and a
    // missing function counts as nothing pending.
    if (d->ext_handle) return d->ext_pending ? d->ext_pending(d->ext_handle) : 0;
    auto *api = ftpc_ssl_api_get();
    return d->tls_conn && api && api->pending ? api->pending(d->socket, d->tls_conn) : 0;
}

bool _socket_readable(int32_t s, int32_t ms) {
    ovra_fd_set rd;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_set(s, &rd);
    ovra_timeval tv{ms / 1000, (ms % 1000) * 1000};
    // An error from select counts as readable, so that the read that follows can report it instead
    // of the caller waiting on.
    return ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv) != 0;
}

void _count(FTPC_CONN *d, int32_t n, bool use_result, int32_t &result) {
    d->transferred += uint32_t(n);
    if (!d->idle_cb || !d->cb_interval) return;
    d->since_cb += uint32_t(n);
    // With an interval of 1000, reads of 600 bytes give 600, then 1200, which is above it: the
    // callback runs and the count restarts at 0, the 200 over not being carried on. Exactly 1000
    // does not trigger it.
    if (d->since_cb > d->cb_interval) {
        d->since_cb = 0;
        // A 0 from the callback turns the result of ftpc_read to 0, although the bytes are already
        // counted; ftpc_write passes use_result as false, so there the answer has no effect.
        if (d->idle_cb(d, d->transferred, d->idle_arg) == 0 && use_result) {
            FTPC_LOG("[%s] idle cb ret 0", "ftpc_read");
            result = 0;
        }
    }
}

}  // namespace

int ftpc_wait_readable(FTPC_CONN *data, uint32_t ms) {
    if (!data || data->socket <= 0) return 0;
    if (ftpc_transport_of(data) != ftpc_transport::plain && _tls_pending(data) > 0) return 1;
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
        if (ftpc_transport_of(data) != ftpc_transport::plain && _tls_pending(data) <= 0 &&
            !_socket_readable(data->socket, 0))
            return -1;
        r = ftpc_raw_read(data, buf, len, OVRA_MSG_DONTWAIT);
    }
    // Negative results go back before _count, which would add them to transferred as huge unsigned
    // numbers.
    if (r < 0) return r;
    int32_t result = r;
    _count(data, r, true, result);
    return result;
}

int32_t ftpc_write(const void *buf, int32_t len, FTPC_CONN *data) {
    if (!ftpc_present(data, __func__)) return 0;
    if (data->direction != FTPC_DIR_WRITE_BIN && data->direction != FTPC_DIR_APPEND_BIN &&
        data->direction != FTPC_DIR_WRITE_ASCII && data->direction != FTPC_DIR_APPEND_ASCII)
        return 0;
    if (data->line_buffer) return -1;
    int32_t r = ftpc_raw_write(data, buf, len);
    if (r >= 0) {
        int32_t ignored = r;
        _count(data, r, false, ignored);
    }
    return r;
}

int32_t ftpc_close(FTPC_CONN **slot) {
    if (!ftpc_present(slot, __func__)) return 0;
    FTPC_CONN *c = *slot;
    if (!ftpc_present(c, __func__, " *")) return 0;
    if (c->direction > 6 || c->direction < 0) return -1;
    if (c->direction == FTPC_DIR_CONTROL) {
        // The data connection is closed before its control, since closing it reads the transfer's
        // last reply over the control socket and uses the control record.
        if (c->data) ftpc_close(&c->data);
        ftpc_tls_shutdown(c);
        ovra_socket_bsd_close(c->socket);
        ftpc_free_control(c);
        *slot = nullptr;
        return 1;
    }
    // control is saved because ftpc_drop_data frees c. The drop comes before the read: for an
    // upload, the end of the data connection is what tells the server that the file is complete,
    // and only then does it send its final reply.
    FTPC_CONN *control = c->control;
    ftpc_drop_data(control, slot);
    if (!control) return 0;
    return ftpc_read_resp('2', control);
}

int32_t ftpc_get_pending_data(FTPC_CONN *data) {
    if (!ftpc_present(data, __func__)) return -1;
    if (data->direction != FTPC_DIR_READ_BIN && data->direction != FTPC_DIR_READ_ASCII) {
        FTPC_LOG("[%s] wrong action", __func__);
        return -1;
    }
    // Unlike in _tls_pending, a missing function gives -1 here, so the caller can tell an unknown
    // amount from 0 bytes.
    if (data->tls_on && data->ext_handle) {
        if (!data->ext_pending) {
            FTPC_LOG("[%s] NULL SSL pending data CB", __func__);
            return -1;
        }
        return data->ext_pending(data->ext_handle);
    }
    if (data->tls_on && data->tls_conn) {
        auto *api = ftpc_ssl_api_get();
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
    if (!ftpc_is_control(control, __func__)) return -1;
    // ABOR may be answered with 426 for the broken transfer as well as with a class 2 reply, hence
    // the two-digit form of expected. The data record stays open for ftpc_close, and ftpc_access
    // clears the abort mark again.
    if (ftpc_send_cmd("ABOR", -24, control) != 1) {
        FTPC_LOG("[%s] ABOR failed, response: %s", __func__, control->reply);
        return 0;
    }
    control->abort = 1;
    return 1;
}
