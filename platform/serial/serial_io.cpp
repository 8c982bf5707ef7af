// The I/O thread of one port: reads the endpoint, hands received bytes to
// the opener, writes the queued output and hands a tcp port over from one
// client to the next.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_port_internal.h"

namespace serial_impl {

void _wake(_port &p) {
    if (p.wake[1] >= 0) {
        char c = 1;
        ssize_t r = write(p.wake[1], &c, 1);
        (void)r;
    }
}

// Lines the serial layer prints itself; a raw terminal needs the carriage return.
void _print_line(const std::string &text) {
    fprintf(stderr, "%s%s", text.c_str(), _stdio_saved ? "\r\n" : "\n");
}

// Takes the quit sequence out of what a terminal typed into out; true when it
// was typed. Ctrl-] twice sends one Ctrl-], Ctrl-] and any other key both keys.
bool _filter_escape(_port &p, const uint8_t *in, size_t len, std::string &out) {
    out.clear();
    for (size_t i = 0; i < len; i++) {
        uint8_t c = in[i];
        if (p.escape) {
            p.escape = false;
            if (c == 'q' || c == 'Q') return true;
            if (c != _escape_key) out.push_back(static_cast<char>(_escape_key));
        } else if (c == _escape_key) {
            p.escape = true;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return false;
}

// Output left the buffer (written, or dropped for nobody); lock held.
void _out_consume(_port &p, size_t n) {
    n = std::min(n, p.out.size());
    p.out.consume(n);
    p.out_gone += n;
}
void _out_drop(_port &p) {
    _out_consume(p, p.out.size());
}

// Completes, in order, the flushes whose bytes have all left.
void _fire_flush_waiters(_port &p, std::unique_lock<std::mutex> &lk) {
    size_t ready = 0;
    while (ready < p.flush_waiters.size() && p.flush_waiters[ready].mark <= p.out_gone) ready++;
    if (!ready) return;
    std::vector<_port::flush_waiter> done(p.flush_waiters.begin(), p.flush_waiters.begin() + ready);
    p.flush_waiters.erase(p.flush_waiters.begin(), p.flush_waiters.begin() + ready);
    lk.unlock();
    for (auto &w : done)
        if (w.fn) w.fn(w.user);
    lk.lock();
}

// Hands received bytes to the opener; called without the port lock.
void _deliver(_port &p, sio_rx_fn fn, void *user, sio_wmq *q, int pool, const uint8_t *data, size_t len) {
    sio_item *pkt = sio_packet_from_bytes(pool, data, len);
    if (!pkt) {
        diag_printf("serial %s: no memory for %zu received bytes", p.name, len);
        return;
    }
    if (fn) {
        fn(pkt, user);
    } else if (!q || !sio_wmq_put(q, pkt)) {
        diag_printf("serial %s: receive queue refused %zu bytes", p.name, len);
        sio_packet_free(&pkt);
    }
}

bool _can_rx(const _port &p) {
    return p.open && p.inbound_flow && p.rx_held.empty() && !p.rx_busy &&
           (p.rx_bytes || p.rx_fn || p.rx_queue);
}

// Received bytes to the opener (lock held, released meanwhile): straight into
// its byte function where it has one, what it cannot take held back in order.
void _receive(_port &p, std::unique_lock<std::mutex> &lk, const uint8_t *data, size_t len) {
    auto bytes = p.rx_bytes;
    auto fn = p.rx_fn;
    auto user = p.rx_user;
    auto q = p.rx_queue;
    int pool = p.pool;
    p.rx_busy = true;
    lk.unlock();
    size_t taken = len;
    if (bytes)
        taken = std::min(len, bytes(data, len, user));
    else
        _deliver(p, fn, user, q, pool, data, len);
    lk.lock();
    p.rx_busy = false;
    if (taken < len && p.open && p.rx_bytes == bytes)
        p.rx_held.append(reinterpret_cast<const char *>(data) + taken, len - taken);
}

// Offers the held-back bytes again once the opener made room.
void _retry_held(_port &p, std::unique_lock<std::mutex> &lk) {
    if (p.rx_held.empty() || !p.rx_retry || !p.open) return;
    p.rx_retry = false;
    std::string held = std::move(p.rx_held);
    p.rx_held.clear();
    _receive(p, lk, reinterpret_cast<const uint8_t *>(held.data()), held.size());
}

// What a test wrote into an in-memory port, to the opener in chunks (lock
// held, released meanwhile). The writer's own thread calls it too, so that
// received bytes reach the opener without a hop through the I/O thread.
void _mem_drain(_port &p, std::unique_lock<std::mutex> &lk) {
    std::array<char, _read_chunk> chunk;
    while (_can_rx(p) && !p.mem_in.empty()) {
        size_t n = std::min(chunk.size(), p.mem_in.size());
        memcpy(chunk.data(), p.mem_in.data(), n);
        p.mem_in.consume(n);
        _receive(p, lk, reinterpret_cast<const uint8_t *>(chunk.data()), n);
    }
}

// The queued output to the test that reads an in-memory port (lock held).
void _mem_put_out(_port &p) {
    p.mem_out.append(p.out);
    _out_drop(p);
    p.mem_out_puts.fetch_add(1, std::memory_order_release);
    p.mem_cv.notify_all();
}

// What was still queued for a client that has gone is its own (answers to its
// commands), and so is what the firmware answers it next: the next client
// must not read it.
void _drop_client(_port &p) {
    if (p.client_fd >= 0) {
        close(p.client_fd);
        p.client_fd = -1;
        _out_drop(p);
        p.handover = true;
        p.handover_end = _steady::now() + _handover_max;
        diag_printf("serial %s: tcp client dropped", p.name);
    }
}

void _take_client(_port &p, int c) {
    // Whatever came since a client left was for nobody; before the first
    // client it is for that one.
    if (p.had_client) _out_drop(p);
    p.had_client = true;
    p.awaiting = false;
    // Echo and answer are small writes: without this each waits for the
    // client's delayed acknowledgement.
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    p.client_fd = c;
    diag_printf("serial %s: tcp client connected", p.name);
}

// Ends the hand-over when its time has come and serves the waiting client;
// otherwise the milliseconds left.
int _handover_check(_port &p) {
    if (!p.handover) return -1;
    auto now = _steady::now();
    auto end = p.awaiting ? p.handover_end : std::min(p.handover_end, p.last_out + _handover_quiet);
    if (now < end) return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    p.handover = false;
    if (p.next_fd >= 0) {
        _take_client(p, p.next_fd);
        p.next_fd = -1;
    }
    return -1;
}

// The peer closed or reset its side (checked before a new client is refused).
bool _client_gone(const _port &p) {
    struct pollfd f = {p.client_fd, POLLRDHUP, 0};
    return poll(&f, 1, 0) == 1 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// One client at a time: a second one hears why and is closed at once, unless
// the first one has gone meanwhile.
void _accept_client(_port &p) {
    int c = accept4(p.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    if (p.client_fd >= 0 && !_client_gone(p)) {
        ssize_t w = send(c, _busy_text, sizeof _busy_text - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;
        close(c);
        diag_printf("serial %s: second tcp client refused", p.name);
        return;
    }
    _drop_client(p);
    if (p.handover) {
        p.next_fd = c;
        _handover_check(p);
        return;
    }
    _take_client(p, c);
}

void _io_loop(_port *pp) {
    _port &p = *pp;
    std::vector<uint8_t> buf(_read_chunk);
    std::string typed;
    std::unique_lock<std::mutex> lk(p.m);
    while (!p.stop) {
        _retry_held(p, lk);
        int timeout = _handover_check(p);
        // Endpoint-specific fds to watch.
        struct pollfd fds[4];
        int n = 0;
        fds[n++] = {p.wake[0], POLLIN, 0};
        int rfd = -1, wfd = -1, lfd = -1;
        bool rx = _can_rx(p);
        bool tx = !p.out.empty();
        switch (p.kind) {
            case _kind::Stdio:
                if (rx && p.in_fd >= 0) rfd = p.in_fd;
                if (tx) wfd = p.out_fd;
                break;
            case _kind::Pty:
                if (rx) rfd = p.pty_master;
                if (tx) wfd = p.pty_master;
                break;
            case _kind::Tcp:
                // New clients wait in the backlog during a hand-over.
                if (p.next_fd < 0) lfd = p.listen_fd;
                if (p.client_fd >= 0) {
                    if (rx) rfd = p.client_fd;
                    if (tx) wfd = p.client_fd;
                }
                break;
            default:
                break;
        }
        if (rfd >= 0 && rfd == wfd) {
            fds[n++] = {rfd, POLLIN | POLLOUT, 0};
        } else {
            if (rfd >= 0) fds[n++] = {rfd, POLLIN, 0};
            if (wfd >= 0) fds[n++] = {wfd, POLLOUT, 0};
        }
        // A tcp client that goes is noticed even while nothing is read from it.
        if (p.kind == _kind::Tcp && p.client_fd >= 0) {
            if (rfd < 0 && wfd < 0) fds[n++] = {p.client_fd, 0, 0};
            fds[n - 1].events |= POLLRDHUP;
        }
        if (lfd >= 0) fds[n++] = {lfd, POLLIN, 0};

        // The in-memory endpoint is served on every wake-up.
        if (p.kind == _kind::Mem) {
            _mem_drain(p, lk);
            if (!p.out.empty() && p.mem_out.size() < _mem_out_limit) _mem_put_out(p);
            _fire_flush_waiters(p, lk);
        } else if (p.kind == _kind::None || (p.kind == _kind::Tcp && p.client_fd < 0 && p.had_client)) {
            // Nobody to read it: as on a USB port that no host has open.
            _out_drop(p);
            _fire_flush_waiters(p, lk);
        }

        lk.unlock();
        int r = poll(fds, n, timeout);
        lk.lock();
        if (r < 0) {
            if (errno == EINTR) continue;
            diag_printf("serial %s: poll failed: %s", p.name, strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(p.wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (int i = 1; i < n; i++) {
            short ev = fds[i].revents;
            int fd = fds[i].fd;
            if (!ev) continue;
            if (fd == lfd) {
                _accept_client(p);
                continue;
            }
            if ((ev & (POLLIN | POLLHUP | POLLERR)) && fd == rfd && _can_rx(p)) {
                ssize_t got = read(fd, buf.data(), buf.size());
                if (got > 0) {
                    const uint8_t *data = buf.data();
                    size_t len = static_cast<size_t>(got);
                    bool quit = false;
                    if (p.kind == _kind::Stdio && _stdio_saved) {
                        quit = _filter_escape(p, data, len, typed);
                        data = reinterpret_cast<const uint8_t *>(typed.data());
                        len = typed.size();
                    }
                    auto hook = _quit_hook.load();
                    if (p.kind == _kind::Tcp) p.awaiting = true;
                    if (quit) {
                        lk.unlock();
                        diag_printf("serial %s: quit key", p.name);
                        if (hook) hook();
                        lk.lock();
                    } else if (len > 0) {
                        _receive(p, lk, data, len);
                    }
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    if (p.kind == _kind::Tcp && fd == p.client_fd) {
                        _drop_client(p);
                        continue;
                    }
                    if (p.kind == _kind::Stdio) p.in_fd = -1;  // end of input
                }
            }
            if ((ev & POLLOUT) && fd == wfd && !p.out.empty() && fd >= 0) {
                ssize_t w = p.kind == _kind::Tcp ? send(fd, p.out.data(), p.out.size(), MSG_NOSIGNAL)
                                                 : write(fd, p.out.data(), p.out.size());
                if (w > 0) {
                    _out_consume(p, static_cast<size_t>(w));
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    // The bytes stay queued for the next client.
                    if (p.kind == _kind::Tcp) _drop_client(p);
                }
            } else if ((ev & (POLLHUP | POLLERR | POLLRDHUP)) && p.kind == _kind::Tcp && fd == p.client_fd &&
                       fd != rfd) {
                _drop_client(p);
            }
        }
        _fire_flush_waiters(p, lk);
    }
}

}  // namespace serial_impl
