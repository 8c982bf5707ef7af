// UART and USB drivers of the host: each physical AT port is bound to an
// endpoint (stdio, pty, tcp, none, mem) served by one I/O thread.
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

namespace {

enum class _kind { None, Stdio, Pty, Tcp, Mem };

constexpr size_t _out_limit = 64 * 1024;    // bytes held for a stalled endpoint
constexpr size_t _mem_out_limit = 1 << 20;  // bytes a test has not read yet
constexpr size_t _read_chunk = 4096;
constexpr size_t _dtr_slots = 4;       // DTR events of one port: the opener's and those linked to it
constexpr uint8_t _escape_key = 0x1D;  // Ctrl-]: on a terminal, "Ctrl-] q" leaves the program
constexpr const char _busy_text[] = "busy: this port already has a client\r\n";
// After a tcp client goes, the next one waits until what the firmware still
// answers the old one has passed: until output that ends a line has come and
// then nothing for _handover_quiet, at most _handover_max.
constexpr auto _handover_quiet = std::chrono::milliseconds(100);
constexpr auto _handover_max = std::chrono::milliseconds(3000);
using _steady = std::chrono::steady_clock;

// A byte queue taken from the front: reads advance an offset and the taken
// bytes are dropped only once they are at least half of the buffer, so a
// large backlog costs no copy per read.
class _byte_queue {
   public:
    const char *data() const { return buf_.data() + head_; }
    size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    char back() const { return buf_.back(); }
    void append(const char *d, size_t n) { buf_.append(d, n); }
    void append(const _byte_queue &q) { buf_.append(q.data(), q.size()); }
    void consume(size_t n) {
        head_ += std::min(n, size());
        if (head_ == buf_.size()) {
            buf_.clear();
            head_ = 0;
        } else if (head_ >= 64 * 1024 && head_ * 2 >= buf_.size()) {
            buf_.erase(0, head_);
            head_ = 0;
        }
    }
    void clear() {
        buf_.clear();
        head_ = 0;
    }

   private:
    std::string buf_;
    size_t head_ = 0;
};

struct _port {
    int idx = 0;
    sio_port_id sio = 0;
    const char *name = "";

    std::mutex m;
    std::condition_variable mem_cv;
    _kind kind = _kind::None;
    int in_fd = -1, out_fd = -1;
    int pty_master = -1, pty_slave = -1;
    int listen_fd = -1, client_fd = -1;
    int next_fd = -1;         // tcp: accepted, served once the hand-over is over
    bool awaiting = false;    // tcp: input came after the last output that ended a line
    bool handover = false;    // tcp: output still goes to nobody
    bool had_client = false;  // tcp: until the first client, output waits for it
    _steady::time_point last_out, handover_end;
    int wake[2] = {-1, -1};
    std::thread io;
    bool stop = false;
    std::string ep_name;
    std::string link;
    std::string error;    // why the last bind failed
    bool escape = false;  // stdio on a terminal: Ctrl-] seen, the next key decides

    // Opener.
    bool open = false;
    sio_stream_id stream = SIO_NO_STREAM_ID;
    sio_rx_fn rx_fn = nullptr;
    sio_rx_bytes_fn rx_bytes = nullptr;
    void *rx_user = nullptr;
    sio_wmq *rx_queue = nullptr;
    int pool = DSM_DS_SMALL_ITEM_POOL;
    bool inbound_flow = true;
    std::array<sio_dtr_event, _dtr_slots> dtr_ev{};
    // Received bytes the opener's byte function had no room for; nothing more
    // is read until they are taken. rx_retry: the opener made room since.
    std::string rx_held;
    bool rx_retry = false;

    // Output waiting for the endpoint and the flushes waiting for it: a flush
    // completes once out_gone passes its mark (the bytes queued before it).
    _byte_queue out;
    uint64_t out_gone = 0;  // bytes taken off the front of out so far
    struct flush_waiter {
        uint64_t mark;
        sio_done_fn fn;
        void *user;
    };
    std::vector<flush_waiter> flush_waiters;

    // Lines and settings.
    bool dtr = true, dcd = false, ri = false, dsr = false;
    uint32_t bitrate = SIO_BITRATE_115200;
    uint32_t flow_tx = SIO_FCTL_OFF, flow_rx = SIO_FCTL_OFF;

    // In-memory endpoint.
    _byte_queue mem_in;
    _byte_queue mem_out;
};

// Never destroyed: a program that returns from main without closing its
// endpoints still has I/O threads on these records.
std::array<_port, 4> &_ports = *new std::array<_port, 4>();
std::once_flag _init_once;
// Written before the terminal goes raw and read by the fatal-signal handler.
volatile sig_atomic_t _stdio_saved = 0;
struct termios _stdio_termios;
std::atomic<void (*)(void)> _quit_hook{nullptr};

_port *_port_by_idx(int idx) {
    if (idx < 1 || idx > 4) return nullptr;
    return &_ports[idx - 1];
}

_port *_port_by_sio(sio_port_id id) {
    for (auto &p : _ports)
        if (p.sio == id) return &p;
    return nullptr;
}

void _wake(_port &p) {
    if (p.wake[1] >= 0) {
        char c = 1;
        ssize_t r = write(p.wake[1], &c, 1);
        (void)r;
    }
}

void _restore_stdio() {
    if (_stdio_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &_stdio_termios);
        _stdio_saved = 0;
    }
}

// A crash must not leave the user's terminal raw: the settings come back
// (tcsetattr is async-signal-safe) and the signal then does what it would.
void _fatal_signal(int sig) {
    if (_stdio_saved) tcsetattr(STDIN_FILENO, TCSANOW, &_stdio_termios);
    signal(sig, SIG_DFL);
    raise(sig);
}

void _catch_fatal_signals() {
    struct sigaction sa {};
    sa.sa_handler = _fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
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

speed_t _speed_of(uint32_t bps) {
    switch (bps) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 1500000:
            return B1500000;
        case 2000000:
            return B2000000;
        case 3000000:
            return B3000000;
        case 4000000:
            return B4000000;
        default:
            return 0;
    }
}

// Applies bit rate and flow control to a pty's terminal settings (lock held).
void _apply_termios(_port &p) {
    if (p.kind != _kind::Pty || p.pty_slave < 0) return;
    struct termios t;
    if (tcgetattr(p.pty_slave, &t) != 0) return;
    speed_t sp = _speed_of(sio_bitrate_bps(p.bitrate));
    if (sp) {
        cfsetispeed(&t, sp);
        cfsetospeed(&t, sp);
    }
    if (p.flow_tx == SIO_FCTL_HW || p.flow_rx == SIO_FCTL_HW)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    tcsetattr(p.pty_slave, TCSANOW, &t);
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
    return p.open && p.inbound_flow && p.rx_held.empty() && (p.rx_bytes || p.rx_fn || p.rx_queue);
}

// Received bytes to the opener (lock held, released meanwhile): straight into
// its byte function where it has one, what it cannot take held back in order.
void _receive(_port &p, std::unique_lock<std::mutex> &lk, const uint8_t *data, size_t len) {
    auto bytes = p.rx_bytes;
    auto fn = p.rx_fn;
    auto user = p.rx_user;
    auto q = p.rx_queue;
    int pool = p.pool;
    lk.unlock();
    size_t taken = len;
    if (bytes)
        taken = std::min(len, bytes(data, len, user));
    else
        _deliver(p, fn, user, q, pool, data, len);
    lk.lock();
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
            while (_can_rx(p) && !p.mem_in.empty()) {
                size_t n = std::min(_read_chunk, p.mem_in.size());
                std::string chunk(p.mem_in.data(), n);
                p.mem_in.consume(n);
                _receive(p, lk, reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
            }
            if (!p.out.empty() && p.mem_out.size() < _mem_out_limit) {
                p.mem_out.append(p.out);
                _out_drop(p);
                p.mem_cv.notify_all();
            }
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

void _close_endpoint(_port &p) {
    {
        std::lock_guard<std::mutex> g(p.m);
        if (!p.io.joinable() && p.kind == _kind::None) return;
        p.stop = true;
    }
    _wake(p);
    if (p.io.joinable()) p.io.join();
    std::lock_guard<std::mutex> g(p.m);
    p.handover = false;
    p.had_client = false;
    for (int *fd :
         {&p.pty_master, &p.pty_slave, &p.listen_fd, &p.client_fd, &p.next_fd, &p.wake[0], &p.wake[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (p.kind == _kind::Stdio) _restore_stdio();
    p.in_fd = p.out_fd = -1;
    p.kind = _kind::None;
    p.stop = false;
    p.ep_name.clear();
}

int _sys_fail(_port &p, const std::string &what);

int _open_pty(_port &p, const std::string &link) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) return _sys_fail(p, "no pseudo-terminal: ");
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        _sys_fail(p, "no pseudo-terminal: ");
        close(m);
        return -2;
    }
    const char *path = ptsname(m);
    if (!path) {
        _sys_fail(p, "no pseudo-terminal: ");
        close(m);
        return -2;
    }
    std::string spath = path;
    // Our own slave keeps the pair alive while no client has it open.
    int s = open(spath.c_str(), O_RDWR | O_NOCTTY);
    if (s < 0) {
        _sys_fail(p, spath + ": ");
        close(m);
        return -2;
    }
    struct termios t;
    if (tcgetattr(s, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    if (!link.empty()) {
        struct stat st;
        if (lstat(link.c_str(), &st) == 0) {
            // Replace an old link, never a real file.
            if (!S_ISLNK(st.st_mode) || unlink(link.c_str()) != 0) {
                if (!S_ISLNK(st.st_mode)) errno = EEXIST;
                _sys_fail(p, link + ": ");
                close(s);
                close(m);
                return -2;
            }
        }
        if (symlink(spath.c_str(), link.c_str()) != 0) {
            _sys_fail(p, link + ": ");
            close(s);
            close(m);
            return -2;
        }
    }
    p.pty_master = m;
    p.pty_slave = s;
    p.ep_name = spath;
    p.link = link;
    return 0;
}

// -2 with the reason in p.error (the system's text, as errno left it).
int _sys_fail(_port &p, const std::string &what) {
    p.error = what + strerror(errno);
    return -2;
}

int _open_tcp(_port &p, std::string_view spec) {
    std::string host = "127.0.0.1";
    std::string port_s(spec);
    auto colon = spec.rfind(':');
    if (colon != std::string_view::npos) {
        host = std::string(spec.substr(0, colon));
        port_s = std::string(spec.substr(colon + 1));
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port_s.empty() || port_s.size() > 5 ||
        port_s.find_first_not_of("0123456789") != std::string::npos) {
        p.error = "bad tcp endpoint";
        return -1;
    }
    long port = strtol(port_s.c_str(), nullptr, 10);
    if (port > 65535) {
        p.error = "port must be 0..65535";
        return -1;
    }
    if (host == "localhost") host = "127.0.0.1";
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    struct addrinfo *ai = nullptr;
    int g = getaddrinfo(host.c_str(), port_s.c_str(), &hints, &ai);
    if (g != 0 || ai == nullptr) {
        p.error = "no address " + host + ": " + gai_strerror(g);
        return -1;
    }
    int family = ai->ai_family;
    struct sockaddr_storage a {};
    socklen_t alen = static_cast<socklen_t>(ai->ai_addrlen);
    memcpy(&a, ai->ai_addr, ai->ai_addrlen);
    freeaddrinfo(ai);
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return _sys_fail(p, family == AF_INET6 ? "no IPv6: " : "");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) != 0 || listen(fd, 4) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return _sys_fail(p, "");
    }
    alen = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
    uint16_t bound = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    p.listen_fd = fd;
    p.ep_name = (family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    return 0;
}

// ---- driver operations ----

int _drv_open(sio_open_rec *rec) {
    _port *p = _port_by_sio(rec->port_id);
    if (!p) return 1;
    std::lock_guard<std::mutex> g(p->m);
    if (p->open) return 1;
    p->open = true;
    p->stream = rec->stream_id;
    p->rx_fn = rec->rx_fn;
    p->rx_bytes = rec->rx_bytes;
    p->rx_user = rec->rx_user;
    p->rx_held.clear();
    p->rx_retry = false;
    p->rx_queue = rec->rx_queue;
    p->pool = rec->stream_mode == 2 ? DSM_DS_LARGE_ITEM_POOL : DSM_DS_SMALL_ITEM_POOL;
    if (rec->open_param && rec->open_param->pool && rec->open_param->pool <= SIO_POOL_COUNT)
        p->pool = static_cast<int>(rec->open_param->pool - 1);
    p->inbound_flow = true;
    if (rec->rx_bitrate && sio_bitrate_bps(rec->rx_bitrate)) {
        p->bitrate = rec->rx_bitrate;
        _apply_termios(*p);
    }
    _wake(*p);
    return 0;
}

// A device linked to the port forwards its own DTR event to it: it is kept
// beside the opener's instead of replacing it. The same function and user
// registered again count once (lock held).
void _dtr_event_add(_port &p, const sio_dtr_event &ev) {
    if (!ev.fn) return;
    sio_dtr_event *free_slot = nullptr;
    for (auto &e : p.dtr_ev) {
        if (e.fn == ev.fn && e.user == ev.user) return;
        if (!e.fn && !free_slot) free_slot = &e;
    }
    if (free_slot)
        *free_slot = ev;
    else
        diag_printf("serial %s: no room for another DTR event", p.name);
}

// With a parameter only that event goes; without, all of them.
void _dtr_event_remove(_port &p, const sio_dtr_event *ev) {
    for (auto &e : p.dtr_ev)
        if (!ev || (e.fn == ev->fn && e.user == ev->user)) e = {};
}

void _drv_close(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    _port *p = _port_by_sio(port);
    if (p) {
        std::lock_guard<std::mutex> g(p->m);
        p->open = false;
        p->rx_fn = nullptr;
        p->rx_bytes = nullptr;
        p->rx_queue = nullptr;
        p->rx_held.clear();
        _dtr_event_remove(*p, nullptr);
        p->stream = SIO_NO_STREAM_ID;
    }
    if (done) done(user);
}

void _answer_byte(void *param, uint8_t value) {
    if (!param) return;
    auto *out = *static_cast<uint8_t **>(param);
    if (out) *out = value;
}

void _drv_ioctl(sio_stream_id, sio_port_id port, uint32_t cmd, void *param) {
    _port *p = _port_by_sio(port);
    if (!p) return;
    std::unique_lock<std::mutex> lk(p->m);
    switch (cmd) {
        case SIO_IOCTL_CD_ASSERT:
            p->dcd = true;
            break;
        case SIO_IOCTL_CD_DEASSERT:
            p->dcd = false;
            break;
        case SIO_IOCTL_RI_ASSERT:
            p->ri = true;
            break;
        case SIO_IOCTL_RI_DEASSERT:
            p->ri = false;
            break;
        case SIO_IOCTL_DSR_ASSERT:
            p->dsr = true;
            break;
        case SIO_IOCTL_DSR_DEASSERT:
            p->dsr = false;
            break;
        case SIO_IOCTL_GET_CURRENT_RTS:
            if (param) *static_cast<uint8_t *>(param) = 1;
            break;
        case SIO_IOCTL_ENABLE_DTR_EVENT:
            if (param) _dtr_event_add(*p, *static_cast<sio_dtr_event *>(param));
            break;
        case SIO_IOCTL_DISABLE_DTR_EVENT:
            _dtr_event_remove(*p, static_cast<sio_dtr_event *>(param));
            break;
        case SIO_IOCTL_INBOUND_FLOW_ENABLE:
            p->inbound_flow = true;
            p->rx_retry = true;
            _wake(*p);
            break;
        case SIO_IOCTL_INBOUND_FLOW_DISABLE:
            p->inbound_flow = false;
            break;
        case SIO_IOCTL_DTE_READY_ASSERTED:
            _answer_byte(param, p->dtr ? 1 : 0);
            break;
        case SIO_IOCTL_IS_READY:
            _answer_byte(param, 1);
            break;
        case SIO_IOCTL_CHANGE_BITRATE:
            if (param && sio_bitrate_bps(*static_cast<uint32_t *>(param))) {
                p->bitrate = *static_cast<uint32_t *>(param);
                _apply_termios(*p);
            }
            break;
        case SIO_IOCTL_GET_BITRATE:
            if (param) *static_cast<uint32_t *>(param) = p->bitrate;
            break;
        case SIO_IOCTL_SET_FLOW_CTL:
            if (param) {
                auto *v = static_cast<uint32_t *>(param);
                p->flow_tx = v[0];
                p->flow_rx = v[1];
                _apply_termios(*p);
            }
            break;
        case SIO_IOCTL_GET_FLOW_CTL:
            if (param) {
                auto *v = static_cast<uint32_t *>(param);
                v[0] = p->flow_tx;
                v[1] = p->flow_rx;
            }
            break;
        default:
            break;
    }
}

void _drv_transmit(sio_stream_id, sio_port_id port, sio_item *packet) {
    _port *p = _port_by_sio(port);
    if (!p) {
        sio_packet_free(&packet);
        return;
    }
    bool direct = false;
    {
        std::lock_guard<std::mutex> g(p->m);
        size_t before = p->out.size();
        for (sio_item *it = packet; it; it = it->next)
            p->out.append(reinterpret_cast<char *>(it->data), it->used);
        if (p->kind == _kind::Tcp && p->out.size() > before) {
            p->last_out = _steady::now();
            if (p->out.back() == '\n') p->awaiting = false;
            // Nothing queued before: the bytes go out on this thread, without a
            // hop through the I/O thread (an echo and its answer are two of them).
            if (before == 0 && p->client_fd >= 0 && p->io.joinable()) {
                ssize_t w = send(p->client_fd, p->out.data(), p->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) _out_consume(*p, static_cast<size_t>(w));
                direct = p->out.empty();
            }
        }
        // The same for a pty (its master does not block): what does not fit
        // waits for the I/O thread.
        if (p->kind == _kind::Pty && before == 0 && p->pty_master >= 0 && p->io.joinable() &&
            !p->out.empty()) {
            ssize_t w = write(p->pty_master, p->out.data(), p->out.size());
            if (w > 0) _out_consume(*p, static_cast<size_t>(w));
            direct = p->out.empty();
        }
        // An in-memory endpoint takes the bytes at once: no hop through the I/O thread.
        if (p->kind == _kind::Mem && p->io.joinable() && p->mem_out.size() < _mem_out_limit) {
            p->mem_out.append(p->out);
            _out_drop(*p);
            p->mem_cv.notify_all();
            direct = true;
        }
        // Flushes still waiting are completed by the I/O thread.
        if (!p->flush_waiters.empty()) direct = false;
    }
    sio_packet_free(&packet);
    if (!direct) _wake(*p);
}

void _drv_flush_tx(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    _port *p = _port_by_sio(port);
    if (!p) {
        if (done) done(user);
        return;
    }
    std::unique_lock<std::mutex> lk(p->m);
    bool serviced = p->io.joinable();
    if (!serviced) _out_drop(*p);  // an unbound port is "none"
    // Earlier flushes still waiting complete first: flushes finish in order.
    if (p->flush_waiters.empty() && (p->out.empty() || !serviced)) {
        lk.unlock();
        if (done) done(user);
        return;
    }
    p->flush_waiters.push_back({p->out_gone + p->out.size(), done, user});
    lk.unlock();
    _wake(*p);
}

const sio_driver_ops _uart_usb_ops = {_drv_open,     _drv_close,    _drv_ioctl,
                                      _drv_transmit, _drv_flush_tx, nullptr};

void _init_ports() {
    static const sio_port_id ids[4] = {SIO_PORT_UART_MAIN, SIO_PORT_UART_AUX, SIO_PORT_USB_MDM,
                                       SIO_PORT_USB_MDM2};
    static const char *names[4] = {"uart1", "uart2", "usb0", "usb1"};
    for (int i = 0; i < 4; i++) {
        _ports[i].idx = i + 1;
        _ports[i].sio = ids[i];
        _ports[i].name = names[i];
        sio_register_driver(ids[i], 0, 1, &_uart_usb_ops);
    }
}

}  // namespace

extern "C" {

void serial_drivers_init(void) {
    std::call_once(_init_once, _init_ports);
}

int serial_endpoint_bind(int port, const char *ep_spec) {
    serial_drivers_init();
    _port *p = _port_by_idx(port);
    if (!p || !ep_spec) return -1;
    std::string_view spec(ep_spec);
    {
        std::lock_guard<std::mutex> g(p->m);
        p->error = "bad endpoint";
    }
    _kind kind;
    std::string arg;
    if (spec == "none") {
        kind = _kind::None;
    } else if (spec == "stdio") {
        kind = _kind::Stdio;
    } else if (spec == "mem") {
        kind = _kind::Mem;
    } else if (spec == "pty" || spec.starts_with("pty:")) {
        kind = _kind::Pty;
        if (spec.size() > 4) arg = std::string(spec.substr(4));
    } else if (spec.starts_with("tcp:") && spec.size() > 4) {
        kind = _kind::Tcp;
        arg = std::string(spec.substr(4));
    } else {
        return -1;
    }
    _close_endpoint(*p);
    std::lock_guard<std::mutex> g(p->m);
    int rc = 0;
    switch (kind) {
        case _kind::Pty:
            rc = _open_pty(*p, arg);
            break;
        case _kind::Tcp:
            rc = _open_tcp(*p, arg);
            break;
        case _kind::Stdio:
            p->in_fd = STDIN_FILENO;
            p->out_fd = STDOUT_FILENO;
            p->escape = false;
            if (isatty(STDIN_FILENO) && !_stdio_saved && tcgetattr(STDIN_FILENO, &_stdio_termios) == 0) {
                // Raw, so Ctrl-C and friends reach the firmware: say how to leave first.
                fprintf(stderr, "%s: this terminal (Ctrl-] then q quits)\n", p->name);
                struct termios t = _stdio_termios;
                cfmakeraw(&t);
                _stdio_saved = 1;
                tcsetattr(STDIN_FILENO, TCSANOW, &t);
                static bool registered = false;
                if (!registered) {
                    atexit(_restore_stdio);
                    _catch_fatal_signals();
                    registered = true;
                }
            }
            p->ep_name = "stdio";
            break;
        default:
            break;
    }
    if (rc != 0) return rc;
    if (pipe2(p->wake, O_NONBLOCK | O_CLOEXEC) != 0) return _sys_fail(*p, "");
    p->kind = kind;
    p->mem_in.clear();
    p->mem_out.clear();
    p->io = std::thread(_io_loop, p);
    _apply_termios(*p);
    if (kind == _kind::Pty || kind == _kind::Tcp) _print_line(std::string(p->name) + ": " + p->ep_name);
    p->error.clear();
    return 0;
}

const char *serial_endpoint_error(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return "no such port";
    std::lock_guard<std::mutex> g(p->m);
    return p->error.c_str();
}

void serial_set_quit_hook(void (*fn)(void)) {
    _quit_hook = fn;
}

void serial_endpoints_close(void) {
    for (auto &p : _ports) _close_endpoint(p);
}

const char *serial_endpoint_name(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return "";
    std::lock_guard<std::mutex> g(p->m);
    // Stable storage: the string lives in the port record until a rebind.
    return p->ep_name.c_str();
}

uint32_t serial_lines_get(int port) {
    _port *p = _port_by_idx(port);
    if (!p) return 0;
    std::lock_guard<std::mutex> g(p->m);
    return (p->dtr ? SERIAL_LINE_DTR : 0) | (p->dcd ? SERIAL_LINE_DCD : 0) | (p->ri ? SERIAL_LINE_RI : 0) |
           (p->dsr ? SERIAL_LINE_DSR : 0);
}

int serial_mem_port_write(int port, const void *data, size_t len) {
    _port *p = _port_by_idx(port);
    if (!p || (!data && len)) return -1;
    {
        std::lock_guard<std::mutex> g(p->m);
        if (p->kind != _kind::Mem) return -1;
        p->mem_in.append(static_cast<const char *>(data), len);
    }
    _wake(*p);
    return static_cast<int>(len);
}

int serial_mem_port_read(int port, void *out, size_t size, int timeout_ms) {
    _port *p = _port_by_idx(port);
    if (!p || (!out && size)) return -1;
    std::unique_lock<std::mutex> lk(p->m);
    if (p->kind != _kind::Mem) return -1;
    if (p->mem_out.empty() && timeout_ms > 0)
        p->mem_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !p->mem_out.empty(); });
    size_t n = std::min(size, p->mem_out.size());
    memcpy(out, p->mem_out.data(), n);
    p->mem_out.consume(n);
    bool more = !p->out.empty();
    lk.unlock();
    if (more) _wake(*p);  // output held back by the limit can move on
    return static_cast<int>(n);
}

int serial_mem_port_set_dtr(int port, int level) {
    _port *p = _port_by_idx(port);
    if (!p) return -1;
    std::array<sio_dtr_event, _dtr_slots> evs;
    bool changed;
    {
        std::lock_guard<std::mutex> g(p->m);
        changed = p->dtr != (level != 0);
        p->dtr = level != 0;
        evs = p->dtr_ev;
    }
    if (changed)
        for (auto &ev : evs)
            if (ev.fn) ev.fn(ev.user, level != 0);
    return 0;
}

int serial_uart_control(int port, uint32_t request, void *arg) {
    if (port < 1 || port > 2 || request != SERIAL_UART_GET_DEV_HANDLE || !arg) return -1;
    serial_drivers_init();
    *static_cast<uint32_t *>(arg) = 0x5500u | static_cast<uint32_t>(port);
    return 0;
}

int serial_usb_control(int port, uint32_t request, void *arg) {
    if (port < 3 || port > 4 || request != SERIAL_USB_GET_DEV_HANDLE || !arg) return -1;
    serial_drivers_init();
    *static_cast<uint32_t *>(arg) = 0x6600u | static_cast<uint32_t>(port);
    return 0;
}

}  // extern "C"
