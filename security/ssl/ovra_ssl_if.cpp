// Secure sockets: a wolfSSL session on a connected socket of the IP stack,
// its handshake within a time budget, reads through a read-ahead buffer that
// tells how many decrypted bytes wait, writes, shutdown, the socket callbacks
// wolfSSL does its I/O through, and the translation of wolfSSL's results.
#include <string.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <chrono>
#include <new>
#include <thread>

#include "ovra/ovra_os.h"
#include "security/ssl/ssl_internal.h"
#include "security/ssl/ssl_library.h"

namespace {

// Pause after each unfinished handshake round. ovra_ssl_connect also charges it against the
// budget, so a round costs at least 50 ms.
constexpr uint32_t _round_ms = 50;
// Compared with ">" against a counter that both socket callbacks set back to 0. After a round with
// traffic, ten more rounds must be silent before ovra_ssl_connect asks wolfSSL to resend its
// flight.
constexpr uint32_t _dtls_rounds_before_resend = 9;
constexpr uint32_t _post_handshake_wait_ms = 500;
// A read that cannot get the I/O lock in this time returns OVRA_SSL_ERROR, not
// OVRA_SSL_EWOULDBLOCK.
constexpr auto _read_lock_wait = std::chrono::milliseconds(100);
constexpr auto _pending_lock_wait = std::chrono::milliseconds(10);

void _sleep_ms(uint32_t ms) {
    if (ms) ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

// ssl_session_start registers one ssl_io_ctx for both directions, so asking for the read side is
// enough. The result is null for a null session, which lets callers look up first and check both
// pointers together.
ssl_io_ctx *_io(WOLFSSL *ssl) {
    return ssl ? static_cast<ssl_io_ctx *>(wolfSSL_GetIOReadCtx(ssl)) : nullptr;
}

// Only a complete pair counts. ovra_ssl_connect refuses a session with just one of the two
// callbacks before it gets here.
bool _has_user_io(const ssl_io_ctx *io) {
    return io->user_read && io->user_send;
}

// Turns a stack error into the code wolfSSL expects from an I/O callback. Receiving and sending
// share it, so a send that would block also reports WANT_READ; the callers of wolfSSL_write treat
// both "want" results alike.
int _map_socket_error(int32_t err) {
    switch (err) {
        case OVRA_SOCK_EWOULDBLOCK:
            return WOLFSSL_CBIO_ERR_WANT_READ;
        case OVRA_SOCK_ECONNRESET:
            return WOLFSSL_CBIO_ERR_CONN_RST;
        case 16:
            return WOLFSSL_CBIO_ERR_ISR;
        case OVRA_SOCK_ENOTCONN:
            return WOLFSSL_CBIO_ERR_CONN_CLOSE;
        case OVRA_SOCK_ETIMEDOUT:
            return WOLFSSL_CBIO_ERR_TIMEOUT;
        default:
            return WOLFSSL_CBIO_ERR_GENERAL;
    }
}

// Creates the I/O lock on first use. The context comes from zeroed memory and no constructor ran
// on it, so io_sem_ready is what tells whether io_lock points to a live mutex.
bool _io_lock_make(ssl_io_ctx *io) {
    if (io->io_sem_ready) return true;
    void *mem = ovra_os_malloc(sizeof(std::timed_mutex));
    if (!mem) return false;
    // Built in place in stack-allocated OS memory, which is why ssl_io_ctx_free calls the
    // destructor by hand and then ovra_os_free instead of delete.
    io->io_lock = new (mem) std::timed_mutex();
    io->io_sem_ready = 1;
    return true;
}

// Waits at most ms for the socket to become readable.
bool _readable(int32_t s, uint32_t ms) {
    ovra_fd_set rd;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_set(s, &rd);
    // Splits milliseconds into seconds and microseconds: 500 becomes {0, 500000} and 2000 becomes
    // {2, 0}. A time-out and a failing select both end as false.
    ovra_timeval tv{int32_t(ms / 1000), int32_t((ms % 1000) * 1000)};
    return ovra_socket_bsd_select(s + 1, &rd, nullptr, nullptr, &tv) > 0 && ovra_socket_bsd_fd_isset(s, &rd);
}

// How long a write waits for room in the socket's send buffer: the
// connection's time-out.
std::chrono::milliseconds _room_wait(const ssl_io_ctx *io) {
    return std::chrono::milliseconds(io->socket_timeout_ms ? io->socket_timeout_ms : SSL_DEFAULT_BUDGET_MS);
}

// Waits until the socket can take more bytes or the deadline passes (false).
// The stack's send limit (a share of the buffer) can refuse while the kernel
// already reports room, and nothing signals that the queue fell below it:
// then the queue drains at the peer's pace, looked at again after a short
// pause (a whole tick stalled a sender that runs flat out for 10 ms).
bool _wait_for_room(int32_t s, std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so with less than one millisecond left the count is 0 and the wait
    // ends as timed out.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ovra_fd_set wr;
    ovra_socket_bsd_fd_zero(&wr);
    ovra_socket_bsd_fd_set(s, &wr);
    ovra_timeval tv{int32_t(left.count() / 1000), int32_t((left.count() % 1000) * 1000)};
    auto before = std::chrono::steady_clock::now();
    int n = ovra_socket_bsd_select(s + 1, nullptr, &wr, nullptr, &tv);
    if (n < 0) return false;
    // Pauses only when select reported room almost at once, since then it did not pace the
    // caller's loop and sending again directly would spin. If select itself took a millisecond or
    // more, the next send is tried without a pause.
    if (n > 0 && std::chrono::steady_clock::now() - before < std::chrono::milliseconds(1))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return std::chrono::steady_clock::now() < deadline;
}

// After a TLS 1.3 handshake: session tickets and other post-handshake records
// that arrive within a short wait are processed; application data among them
// stays in the read-ahead buffer for the next read. The wait is this call's
// own, so handshakes on several tasks do not meet.
int _post_handshake_read(WOLFSSL *ssl) {
    ssl_io_ctx *io = _io(ssl);
    if (!io) return OVRA_SSL_ERROR;
    // Silence is no error: a server need not send tickets, and the handshake is already complete.
    if (!_readable(io->socket_fd, _post_handshake_wait_ms)) return OVRA_SSL_OK;
    if (!_io_lock_make(io)) return OVRA_SSL_ERROR;
    if (!io->io_lock->try_lock_for(_read_lock_wait)) return OVRA_SSL_ERROR;
    int r = ssl_read_ahead_fill(ssl, io, "ovra_ssl_post_handshake_read");
    io->io_lock->unlock();
    // The fill returns the number of buffered bytes or -1. Here any count, 0 included, is success;
    // the bytes stay for ovra_ssl_read.
    return r < 0 ? OVRA_SSL_ERROR : OVRA_SSL_OK;
}

}  // namespace

ssl_io_ctx *ssl_io_ctx_new(void) {
    // Zeroed memory is the valid start state: no lock, no read-ahead buffer, blocking mode, no
    // peer address and no callbacks. A new field must therefore have a meaningful zero value or be
    // set in ssl_session_start.
    return static_cast<ssl_io_ctx *>(ovra_os_calloc(sizeof(ssl_io_ctx)));
}

// Frees the context with everything it owns. No task may hold or wait for the lock at this point,
// because the mutex is destroyed here.
void ssl_io_ctx_free(ssl_io_ctx *io) {
    if (!io) return;
    ovra_os_free(io->read_ahead);
    if (io->io_sem_ready) {
        io->io_lock->~timed_mutex();
        ovra_os_free(io->io_lock);
    }
    ovra_os_free(io);
}

// Ends a session and its I/O context together. The context is fetched first, since it cannot be
// found once the pointers are cleared, and the pointers are cleared before it is freed, so
// wolfSSL_free finds no dangling context. The socket is not closed here.
void ssl_conn_release(WOLFSSL *ssl) {
    if (!ssl) return;
    ssl_io_ctx *io = _io(ssl);
    if (io && io->keep_keys) wolfSSL_FreeArrays(ssl);
    wolfSSL_SetIOReadCtx(ssl, nullptr);
    wolfSSL_SetIOWriteCtx(ssl, nullptr);
    ssl_io_ctx_free(io);
    wolfSSL_free(ssl);
}

void *ovra_ssl_conn_get_ctx(sslConnHndl conn) {
    return _io(static_cast<WOLFSSL *>(conn));
}

// Maps wolfSSL results to this interface's codes. An orderly close by the peer, and a peer that
// closed the socket, count as OVRA_SSL_OK, which suits a read that reached the end. Callers for
// whom a close is a failure must check for that, as ovra_ssl_connect does by turning it into
// OVRA_SSL_ECLOSED.
int ovra_ssl_translate_return_code(int r) {
    int out;
    switch (r) {
        case WOLFSSL_SUCCESS:
        case WOLFSSL_ERROR_ZERO_RETURN:
        case SOCKET_PEER_CLOSED_E:
            out = OVRA_SSL_OK;
            break;
        case FATAL_ERROR:
            out = OVRA_SSL_EFATAL;
            break;
        case ZERO_RETURN:
            out = OVRA_SSL_ECLOSED;
            break;
        default:
            out = OVRA_SSL_ERROR;
            break;
    }
    SSL_IF_LOG(TL_DEBUG, "ovra_ssl_translate_return_code %d->%d\n", r, out);
    return out;
}

// ---- secure sockets ----

WOLFSSL *ssl_session_start(ovra_ssl_config_s *cfg, sslContextHndl ctx, int32_t *error, ssl_io_ctx **out) {
    // Prepares the context, then creates the session from it. The order matters: a wolfSSL session
    // takes its settings from the context at creation, so the minimum version and the selected
    // certificates have to be in place before wolfSSL_new. On failure the result is null and
    // *error holds the reason; on success *error is left alone.
    int r;
    if (cfg->min_version_set && (r = ovra_ssl_set_min_version(ctx, cfg->min_version)) != OVRA_SSL_OK) {
        *error = r;
        return nullptr;
    }
    if ((r = ssl_ctx_load_selected(ctx)) != OVRA_SSL_OK) {
        *error = r;
        return nullptr;
    }
    WOLFSSL *ssl = wolfSSL_new(ctx->ctx);
    if (!ssl) {
        *error = OVRA_SSL_ENOMEM;
        return nullptr;
    }
    // An I/O context already waiting in the configuration moves to this session. Clearing the
    // field hands over ownership: a second session from the same configuration gets a new one
    // instead of sharing it and freeing it twice. It is taken only after wolfSSL_new succeeded, so
    // a failure before that leaves it with the configuration.
    ssl_io_ctx *io = cfg->dtls_io;
    cfg->dtls_io = nullptr;
    if (!io && !(io = ssl_io_ctx_new())) {
        // Nothing is attached to the session yet, so wolfSSL_free alone is enough here; later
        // failures go through ssl_conn_release.
        wolfSSL_free(ssl);
        *error = OVRA_SSL_ENOMEM;
        return nullptr;
    }
    io->owner = ctx->owner;
    wolfSSL_SetIOReadCtx(ssl, io);
    wolfSSL_SetIOWriteCtx(ssl, io);
    *out = io;
    return ssl;
}

sslConnHndl ovra_ssl_secure_socket(sslConfigHndl cfg, sslContextHndl ctx, int32_t socket_fd, int32_t *error) {
    // Without a place for the reason the call gives up at once. Otherwise each failure returns
    // null with *error set, and the caller keeps the socket, which this function does not close.
    if (!error) return nullptr;
    *error = OVRA_SSL_OK;
    if (!cfg || !ctx) {
        *error = OVRA_SSL_EINVAL;
        return nullptr;
    }
    // Must come first: ssl_session_start hands ctx->ctx to wolfSSL_new.
    if (!ssl_ctx_realise(ctx, cfg, __func__)) {
        *error = OVRA_SSL_ERROR;
        return nullptr;
    }
    int r = OVRA_SSL_OK;
    // 0 means no limit was configured. The limit is set on the context, so it has to precede
    // ssl_session_start for the new session to inherit it.
    if (cfg->max_fragment &&
        (r = ovra_ssl_set_max_fragment(ctx, uint8_t(cfg->max_fragment))) != OVRA_SSL_OK) {
        *error = r;
        return nullptr;
    }
    ssl_io_ctx *io = nullptr;
    WOLFSSL *ssl = ssl_session_start(cfg, ctx, error, &io);
    if (!ssl) return nullptr;
    io->socket_fd = socket_fd;
    io->dtls = ssl_is_dtls_version(cfg->version);

    // From here on a session exists, so each error exit must use this helper, which releases the
    // session and its I/O context as well as setting the code.
    auto fail = [&](int code) -> sslConnHndl {
        *error = code;
        ssl_conn_release(ssl);
        return nullptr;
    };
    int32_t nb = 0, len = sizeof nb;
    if (ovra_socket_bsd_get_sock_opt(socket_fd, OVRA_SOL_SOCKET, OVRA_SO_NONBLOCK, &nb, &len) != 0) {
        SSL_IF_LOG(TL_ERROR, "ERROR getting Block Option");
        return fail(OVRA_SSL_ERROR);
    }
    // The mode is sampled once. ovra_ssl_connect and the callbacks go by this copy and do not ask
    // the socket again.
    io->non_blocking = nb == 1;
    // Tells wolfSSL that "want read" on this socket means no data yet and not that the
    // retransmission timer ran out.
    if (io->dtls && io->non_blocking) wolfSSL_dtls_set_using_nonblock(ssl, 1);
    ssl_set_verify(ssl, cfg);
    if (cfg->alpn_list) {
        r = ovra_ssl_set_ALPN_ext(ssl, cfg->alpn_list, uint32_t(strlen(cfg->alpn_list)), cfg->alpn_option);
        if (r < 0) {
            SSL_IF_LOG(TL_ERROR, "ovra_ssl_secure_socket ovra_ssl_set_ALPN_ext failed:%d", r);
            return fail(OVRA_SSL_ERROR);
        }
    }
    if (!ssl_set_peer_options(ssl, io, cfg)) return fail(OVRA_SSL_ERROR);

    uint32_t budget = cfg->timeout_ms ? cfg->timeout_ms : SSL_DEFAULT_BUDGET_MS;
    // The field has two uses: up to ovra_ssl_connect it carries the budget in milliseconds, then
    // it counts rounds without traffic.
    io->budget_or_rounds = budget;
    if (!io->non_blocking) {
        int32_t tv[2] = {0, 0};
        len = sizeof tv;
        if (ovra_socket_bsd_get_sock_opt(socket_fd, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, tv, &len) != 0) {
            SSL_IF_LOG(TL_ERROR, "ERROR getting socket timeout Option");
            return fail(OVRA_SSL_ERROR);
        }
        // The option is a pair of seconds and microseconds: {2, 500000} gives 2500.
        uint32_t current = uint32_t(tv[0]) * 1000 + uint32_t(tv[1]) / 1000;
        // A socket without a receive time-out (0) would wait for a silent
        // peer for ever: it gets the budget's.
        if (current == 0 || budget <= current) {
            // Takes one second off when the value exceeds 1000. A budget of 5000 on a socket
            // without a time-out gives 4000, while 1000 stays 1000. The fraction of the old
            // time-out is added first: budget 3000 with {5, 500000} gives 3500, then 2500, stored
            // as {2, 500000}.
            uint32_t ms = budget + uint32_t(tv[1]) / 1000;
            ms = ms > 1000 ? ms - 1000 : ms;
            int32_t set[2] = {int32_t(ms / 1000), int32_t((ms % 1000) * 1000)};
            // This changes the caller's socket itself, so the time-out also applies to reads after
            // the handshake.
            ovra_socket_bsd_set_sock_opt(socket_fd, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, set, sizeof set);
            io->socket_timeout_ms = ms;
        } else {
            // The socket's own time-out is shorter than the budget and stays. With 2000 against a
            // budget of 10000, ovra_ssl_connect charges 2050 for each silent TLS round and stops
            // after five.
            io->socket_timeout_ms = current;
        }
    }
    ssl_install_psk(ssl, ctx->owner);
    return ssl;
}

int ovra_ssl_connect(sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) return OVRA_SSL_EINVAL;
    ssl_io_ctx *io = _io(ssl);
    if (!io) return OVRA_SSL_ERROR;
    // True when exactly one callback is set: the negations reduce both pointers to booleans before
    // they are compared.
    if (!io->user_read != !io->user_send) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_connect Only one cb registered");
        return OVRA_SSL_EINVAL;
    }
    // With the user's own I/O there is one attempt per call and no budget. The caller repeats the
    // call on OVRA_SSL_EWOULDBLOCK at its own pace.
    if (_has_user_io(io)) {
        if (wolfSSL_connect(ssl) == WOLFSSL_SUCCESS) return OVRA_SSL_OK;
        int e = wolfSSL_get_error(ssl, 0);
        if (e == WOLFSSL_ERROR_WANT_READ || e == WOLFSSL_ERROR_WANT_WRITE) return OVRA_SSL_EWOULDBLOCK;
        int t = ovra_ssl_translate_return_code(e);
        return t == OVRA_SSL_OK ? OVRA_SSL_ECLOSED : t;
    }
    // The budget must be taken out before the first wolfSSL_connect, because the socket callbacks
    // write 0 to this field whenever they move data.
    uint32_t budget = io->budget_or_rounds;
    io->budget_or_rounds = 0;
    uint32_t elapsed = 0, dtls_to = 0;
    int err = 0;
    bool done = false, budget_cut = false;
    // The elapsed time is added up from the waits each round is known to contain, not read from a
    // clock.
    while (elapsed < budget) {
        if (wolfSSL_connect(ssl) == WOLFSSL_SUCCESS) {
            done = true;
            break;
        }
        err = wolfSSL_get_error(ssl, 0);
        if (err != WOLFSSL_ERROR_WANT_READ && err != WOLFSSL_ERROR_WANT_WRITE) break;
        // Cleared so that after the loop a remaining 0 means the budget ran out, while another
        // value means wolfSSL reported a real error.
        err = 0;
        if (!io->dtls) {
            // On a blocking socket "want read" means that the receive waited its full time-out, so
            // that is charged. With 4000 and a budget of 5000, the first round brings the sum to
            // 4050 and the second to 8100, which ends the loop. A non-blocking round costs only
            // the 50 ms pause.
            if (!io->non_blocking) elapsed += io->socket_timeout_ms;
        } else {
            // wolfSSL gives this time in seconds. On a blocking socket ssl_socket_recv_cb has
            // already waited that long; on a non-blocking one the wait is made up by the sleep
            // below. Both are charged the same.
            dtls_to = uint32_t(wolfSSL_dtls_get_current_timeout(ssl));
            if (io->budget_or_rounds > _dtls_rounds_before_resend) wolfSSL_dtls_got_timeout(ssl);
            if (io->non_blocking) _sleep_ms(dtls_to * 1000);
            elapsed += dtls_to * 1000;
        }
        _sleep_ms(_round_ms);
        elapsed += _round_ms;
        // Stops when less than one DTLS wait is left, since another round would overrun the
        // budget. With 10000 and a wait of 1 s, each round costs 1050; after nine rounds 550 ms
        // remain, are slept off, and the loop ends. For TLS dtls_to stays 0 and this is never
        // true.
        if (elapsed < budget && budget - elapsed < dtls_to * 1000) {
            _sleep_ms(budget - elapsed);
            budget_cut = true;
            break;
        }
        io->budget_or_rounds++;
    }
    if (done) {
        if (wolfSSL_version(ssl) == TLS1_3_VERSION) return _post_handshake_read(ssl);
        return OVRA_SSL_OK;
    }
    // Running out of time is reported as OVRA_SSL_EWOULDBLOCK and the session is kept; the caller
    // still has to end it with ovra_ssl_shutdown.
    if (budget_cut || err == 0) return OVRA_SSL_EWOULDBLOCK;
    // A handshake the peer cut off is no success, whatever the code says.
    int t = ovra_ssl_translate_return_code(err);
    return t == OVRA_SSL_OK ? OVRA_SSL_ECLOSED : t;
}

int ovra_ssl_write(sslConnHndl conn, const void *buf, int32_t len) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) return OVRA_SSL_EINVAL;
    if (!buf || len <= 0) return OVRA_SSL_EINVAL;
    // The I/O lock covers only the reading side, so a write does not wait for it. On a blocking
    // socket the call can last as long as ssl_socket_send_cb waits for room.
    int r = wolfSSL_write(ssl, buf, len);
    if (r > 0) return r;
    int e = wolfSSL_get_error(ssl, r);
    if (e == WOLFSSL_ERROR_WANT_READ || e == WOLFSSL_ERROR_WANT_WRITE) return OVRA_SSL_EWOULDBLOCK;
    return ovra_ssl_translate_return_code(e);
}

int ovra_ssl_read(sslConnHndl conn, void *buf, int32_t len) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    ssl_io_ctx *io = _io(ssl);
    if (!ssl || !io || !buf || len <= 0) return OVRA_SSL_EINVAL;
    // With the user's own I/O the session is read directly, without the lock or the read-ahead
    // buffer.
    if (_has_user_io(io)) {
        int r = wolfSSL_read(ssl, buf, len);
        if (r > 0) return r;
        int e = wolfSSL_get_error(ssl, r);
        if (e == WOLFSSL_ERROR_WANT_READ || e == WOLFSSL_ERROR_WANT_WRITE) return OVRA_SSL_EWOULDBLOCK;
        return ovra_ssl_translate_return_code(e);
    }
    if (!_io_lock_make(io)) return OVRA_SSL_ERROR;
    // The lock is held across the whole read, including a blocking receive. A second reader
    // therefore gets OVRA_SSL_ERROR if the first is still waiting after 100 ms.
    if (!io->io_lock->try_lock_for(_read_lock_wait)) return OVRA_SSL_ERROR;
    int r;
    // Buffered bytes left the session earlier than anything it still holds, so they must go out
    // first to keep the stream in order. One call never mixes both sources and may return less
    // than len although more is waiting.
    if (io->read_ahead_count) {
        if (!io->read_ahead) {
            io->read_ahead_count = io->read_ahead_offset = 0;
            r = OVRA_SSL_ERROR;
        } else {
            // With 300 bytes buffered and len 100, this copies 100 and leaves offset 100 and count
            // 200. Offset plus count stays constant until the buffer is used up and freed.
            uint32_t n = uint32_t(len) < io->read_ahead_count ? uint32_t(len) : io->read_ahead_count;
            memcpy(buf, io->read_ahead + io->read_ahead_offset, n);
            io->read_ahead_offset += n;
            io->read_ahead_count -= n;
            if (io->read_ahead_count == 0) {
                ovra_os_free(io->read_ahead);
                io->read_ahead = nullptr;
                io->read_ahead_offset = 0;
            }
            r = int(n);
        }
    } else {
        r = wolfSSL_read(ssl, buf, len);
        if (r <= 0) {
            int e = wolfSSL_get_error(ssl, r);
            // An orderly close by the peer comes out of the translation as OVRA_SSL_OK, not as a
            // negative error.
            r = (e == WOLFSSL_ERROR_WANT_READ || e == WOLFSSL_ERROR_WANT_WRITE)
                    ? OVRA_SSL_EWOULDBLOCK
                    : ovra_ssl_translate_return_code(e);
        }
    }
    io->io_lock->unlock();
    if (r < 1) SSL_IF_LOG(TL_DEBUG, "ovra_ssl_read: failed: %d", r);
    return r;
}

// Called with the I/O lock held. Reads what the socket holds now (without
// waiting) through the session and appends the plain bytes.
int ssl_read_ahead_fill(WOLFSSL *ssl, ssl_io_ctx *io, const char *fn) {
    // The socket reports raw bytes, still encrypted. Their number serves only as an upper bound
    // for the plain text, which is smaller by the record overhead, so the loop below normally ends
    // on "want read" and not on a full scratch buffer.
    int32_t waiting = 0, len = sizeof waiting;
    if (ovra_socket_bsd_get_sock_opt(io->socket_fd, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &waiting, &len) != 0)
        return -1;
    if (waiting <= 0) return int(io->read_ahead_count);
    // The comparison keeps the unsigned subtraction from wrapping if the count ever reached or
    // passed the limit.
    uint32_t room = SSL_READ_AHEAD_MAX > io->read_ahead_count ? SSL_READ_AHEAD_MAX - io->read_ahead_count : 0;
    if (room == 0) return int(io->read_ahead_count);
    uint32_t want = uint32_t(waiting) < room ? uint32_t(waiting) : room;
    auto *scratch = static_cast<uint8_t *>(ovra_os_malloc(want));
    if (!scratch) return -1;
    // Makes ssl_socket_recv_cb receive without waiting. Otherwise an incomplete record on a
    // blocking socket would hold this call, and the lock, until the time-out. It must be cleared
    // again before any return, or later reads would not wait either.
    io->no_wait = 1;
    uint32_t got = 0;
    int fail = 0;
    while (got < want) {
        int r = wolfSSL_read(ssl, scratch + got, int(want - got));
        if (r > 0) {
            got += uint32_t(r);
            continue;
        }
        int e = wolfSSL_get_error(ssl, r);
        if (e != WOLFSSL_ERROR_WANT_READ && e != WOLFSSL_ERROR_WANT_WRITE) fail = e;
        break;
    }
    io->no_wait = 0;
    if (got == 0) {
        ovra_os_free(scratch);
        // An orderly close is no failure. After a real error, bytes buffered earlier still count,
        // so the caller can fetch them first; -1 is returned only when there are none.
        if (fail && fail != WOLFSSL_ERROR_ZERO_RETURN) {
            SSL_IF_LOG(TL_ERROR, "%s: wolfSSL_read failed: %d", fn, fail);
            return io->read_ahead_count > 0 ? int(io->read_ahead_count) : -1;
        }
        return int(io->read_ahead_count);
    }
    uint8_t *grown;
    // With nothing unread the scratch buffer itself becomes the read-ahead buffer, without a copy.
    // It may be larger than got; only read_ahead_count tells how much is valid.
    if (!io->read_ahead_count) {
        ovra_os_free(io->read_ahead);
        grown = scratch;
        io->read_ahead = grown;
        io->read_ahead_offset = 0;
        io->read_ahead_count = got;
        return int(got);
    }
    grown = static_cast<uint8_t *>(ovra_os_malloc(io->read_ahead_count + got));
    if (!grown) {
        SSL_IF_LOG(TL_ERROR, "%s: Reallocation failed", fn);
        ovra_os_free(scratch);
        ovra_os_free(io->read_ahead);
        io->read_ahead = nullptr;
        io->read_ahead_count = io->read_ahead_offset = 0;
        return -1;
    }
    // Joins the unread rest and the new bytes and drops what was already consumed: 200 unread at
    // offset 100 plus 50 new give 250 at offset 0. The count is raised only afterwards, as both
    // copies need its old value.
    memcpy(grown, io->read_ahead + io->read_ahead_offset, io->read_ahead_count);
    memcpy(grown + io->read_ahead_count, scratch, got);
    ovra_os_free(scratch);
    ovra_os_free(io->read_ahead);
    io->read_ahead = grown;
    io->read_ahead_offset = 0;
    io->read_ahead_count += got;
    return int(io->read_ahead_count);
}

int ovra_ssl_get_pending_bytes(int32_t socket_fd, sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    ssl_io_ctx *io = _io(ssl);
    if (!ssl || !io) {
        SSL_IF_LOG(TL_ERROR, "%s: invalid connection", __func__);
        return OVRA_SSL_EINVAL;
    }
    (void)socket_fd;  // the connection's own socket is the one read
    // A full buffer answers without the lock, since no more could be read into it.
    if (io->read_ahead_count >= SSL_READ_AHEAD_MAX) return int(SSL_READ_AHEAD_MAX);
    if (!_io_lock_make(io)) {
        SSL_IF_LOG(TL_ERROR, "%s: semaphore init failed", __func__);
        return OVRA_SSL_ERROR;
    }
    if (!io->io_lock->try_lock_for(_pending_lock_wait)) return OVRA_SSL_ERROR;
    int r;
    int pending = wolfSSL_pending(ssl);
    // Decrypted bytes in the session answer the question without touching the socket. Otherwise
    // the fill runs, and it processes whatever records have arrived, so asking for the count can
    // also change what ovra_ssl_conn_peer_closed reports.
    if (pending > 0 && io->read_ahead_count == 0) {
        r = pending;
    } else {
        r = ssl_read_ahead_fill(ssl, io, __func__);
        // A record may be only partly taken when the fill reached its limit; the rest sits
        // decrypted in the session and is added. The sum is capped below, so the answer never
        // exceeds SSL_READ_AHEAD_MAX.
        if (r >= 0 && r == int(io->read_ahead_count)) r += wolfSSL_pending(ssl);
    }
    io->io_lock->unlock();
    return r > int(SSL_READ_AHEAD_MAX) ? int(SSL_READ_AHEAD_MAX) : r;
}

int ovra_ssl_conn_peer_closed(sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    // Looks only at a flag wolfSSL keeps while it processes records; the socket is not asked. A
    // close that no read has processed yet is not seen.
    return ssl && (wolfSSL_get_shutdown(ssl) & WOLFSSL_RECEIVED_SHUTDOWN) ? 1 : 0;
}

// Consumes the connection: the session and its I/O context are freed whether or not the shutdown
// succeeded, so conn must not be used afterwards. A null connection counts as already shut down.
int ovra_ssl_shutdown(sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) return OVRA_SSL_OK;
    ssl_io_ctx *io = _io(ssl);
    int result = OVRA_SSL_OK;
    int r = wolfSSL_shutdown(ssl);
    if (r < 1) {
        result = OVRA_SSL_ERROR;
    } else if (r == WOLFSSL_SHUTDOWN_NOT_DONE && io && !_has_user_io(io) && _readable(io->socket_fd, 2000)) {
        io->no_wait = 1;  // take the peer's close notification if it is there
        // The result is ignored, as our own notification has gone out. no_wait needs no reset
        // because the context is freed next.
        wolfSSL_shutdown(ssl);
    }
    ssl_conn_release(ssl);
    return result;
}

int ovra_ssl_conf_read_timeout(sslConnHndl conn, uint32_t timeout_ms) {
    (void)conn;
    (void)timeout_ms;
    // The time-out cannot be changed on an existing connection; it comes from the configuration in
    // ovra_ssl_secure_socket.
    return OVRA_SSL_EINVAL;
}

// ---- socket callbacks ----

void ssl_count_alerts(ssl_io_ctx *io, const uint8_t *data, int size) {
    // Walks the DTLS records of one datagram, which may carry several, and counts those of type
    // 21, alert.
    constexpr int header = 13;  // type, version, epoch, sequence, length
    int at = 0;
    while (at + header <= size) {
        if (data[at] == 21) io->alerts++;
        // The length is big-endian: bytes 1 and 2 give 258, and the next record starts 13 + 258 =
        // 271 bytes on. If a length points past the end, the loop condition stops before anything
        // is read there.
        int len = data[at + 11] << 8 | data[at + 12];
        at += header + len;
    }
}

int ssl_socket_recv_cb(WOLFSSL *ssl, char *buf, int size, void *ctx) {
    auto *io = static_cast<ssl_io_ctx *>(ctx);
    if (!io) return WOLFSSL_CBIO_ERR_TIMEOUT;
    int flags = io->no_wait ? OVRA_MSG_DONTWAIT : 0;
    int r;
    if (!io->dtls) {
        r = ovra_socket_bsd_recv(io->socket_fd, buf, size, flags);
    } else {
        if (!io->non_blocking && !io->no_wait) {
            // A blocking DTLS receive waits as long as wolfSSL's current retransmission time,
            // replacing the time-out set on the socket before. It is set for each receive because
            // wolfSSL changes this time as it retransmits.
            int32_t secs = wolfSSL_dtls_get_current_timeout(ssl);
            int32_t tv[2] = {secs, 0};
            if (ovra_socket_bsd_set_sock_opt(io->socket_fd, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, tv,
                                             sizeof tv) != 0) {
                SSL_IF_LOG(TL_ERROR, "setsockopt rcvtimeo failed %d\n", ovra_socket_last_error());
                return WOLFSSL_CBIO_ERR_GENERAL;
            }
        }
        uint8_t from[28] = {};
        // Room for an IPv6 address, 28 bytes, or an IPv4 one, 16. The stack writes back the real
        // length, which is compared with the peer's below.
        int32_t from_len = io->peer_family == 1 ? 28 : 16;
        r = ovra_socket_bsd_recv_from(io->socket_fd, buf, size, flags,
                                      reinterpret_cast<ovra_sockaddr *>(from), &from_len);
        if (r > 0) {
            const void *peer = io->peer_family == 1 ? static_cast<const void *>(&io->peer6) : &io->peer4;
            // The stored address has its length byte 0 as the stack reports it.
            if (io->peer_len &&
                (from_len != io->peer_len ||
                 memcmp(from + 1, static_cast<const uint8_t *>(peer) + 1, size_t(from_len) - 1) != 0))
                return WOLFSSL_CBIO_ERR_WANT_READ;
            ssl_count_alerts(io, reinterpret_cast<uint8_t *>(buf), r);
        }
    }
    if (r < 0) {
        int32_t err = ovra_socket_errno(io->socket_fd);
        if (err != OVRA_SOCK_EWOULDBLOCK) SSL_IF_LOG(TL_DEBUG, "Recv: ret %d, err %d\n", r, err);
        return _map_socket_error(err);
    }
    if (r == 0) return WOLFSSL_CBIO_ERR_CONN_CLOSE;
    // Traffic restarts the count of silent rounds that ovra_ssl_connect uses to decide on a
    // resend.
    io->budget_or_rounds = 0;
    return r;
}

int ssl_socket_send_cb(WOLFSSL *ssl, char *buf, int size, void *ctx) {
    auto *io = static_cast<ssl_io_ctx *>(ctx);
    if (!io) return WOLFSSL_CBIO_ERR_TIMEOUT;
    // Fixed once before the loop, so all retries of this send share one time limit.
    const auto deadline = std::chrono::steady_clock::now() + _room_wait(io);
    int r = -1;
    int32_t err = 0;
    for (;;) {
        if (!io->dtls) {
            r = ovra_socket_bsd_send(io->socket_fd, buf, size, 0);
        } else {
            const void *peer = io->peer_family == 1 ? static_cast<const void *>(&io->peer6) : &io->peer4;
            r = ovra_socket_bsd_send_to(io->socket_fd, buf, size, 0, static_cast<const ovra_sockaddr *>(peer),
                                        io->peer_len);
        }
        if (r >= 0) break;
        // This call's own error: the send limit refuses before the stack is
        // asked, so the socket holds no error of it.
        err = ovra_socket_last_error();
        // Only a full send buffer is worth waiting for; other errors go to wolfSSL at once.
        if (err != OVRA_SOCK_ENOBUFS) return _map_socket_error(err);
        if (io->non_blocking) return WOLFSSL_CBIO_ERR_WANT_WRITE;
        SSL_IF_LOG(TL_DEBUG, "send: ret ENOBUFS");
        if (!_wait_for_room(io->socket_fd, deadline)) break;
    }
    io->budget_or_rounds = 0;
    (void)ssl;
    if (r >= 0) return r;
    // wolfSSL keeps the record: the caller's next write with the same bytes
    // goes on where this one stopped.
    SSL_IF_LOG(TL_WARNING, "send: ret %d, err %d, no room within the time-out", r, int(err));
    return WOLFSSL_CBIO_ERR_WANT_WRITE;
}
