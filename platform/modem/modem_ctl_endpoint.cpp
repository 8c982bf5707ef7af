// The modem's text control channel (--modem-ctl): one line in, modem_ctl_line
// runs it, one answer line out. The endpoint is stdio, a pseudo-terminal or a
// tcp listener (one client at a time; a new client replaces a dropped one),
// served by one reader thread that modem_ctl_bind starts.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/diag/diag.h"
#include "platform/modem/modem.h"

namespace {

constexpr size_t _line_max = 1024;
constexpr int _poll_ms = 200;  // pty: how often to look again when no terminal is open

enum class _kind { stdio, pty, tcp };

struct _endpoint {
    _kind kind = _kind::stdio;
    std::string link;  // pty
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // tcp; 0 picks a free port
};

struct _channel {
    std::thread reader;
    int wake[2] = {-1, -1};  // writing wake[1] stops the reader
    int in = -1, out = -1;   // stdio, pty master
    int pty_slave = -1;      // kept open so that the master never reads EIO
    int listener = -1;
    uint16_t bound_port = 0;
    std::string link;
};

std::mutex _mtx;  // bind and unbind
_channel *_ch = nullptr;

bool _parse(std::string_view t, _endpoint &ep) {
    if (t == "stdio") {
        ep.kind = _kind::stdio;
        return true;
    }
    if (t == "pty" || t.starts_with("pty:")) {
        ep.kind = _kind::pty;
        ep.link = t.size() > 4 ? std::string(t.substr(4)) : "";
        return t.size() != 4;
    }
    if (!t.starts_with("tcp:")) return false;
    ep.kind = _kind::tcp;
    t.remove_prefix(4);
    size_t colon = t.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view h = t.substr(0, colon);
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
        if (h.empty()) return false;
        ep.host = std::string(h);
        t.remove_prefix(colon + 1);
    }
    unsigned v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || v > 65535) return false;
    ep.port = uint16_t(v);
    return true;
}

bool _write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Runs the lines of one connection until it ends or the channel stops; false
// when the channel stops.
bool _serve(_channel &c, int in, int out) {
    std::string line;
    bool overlong = false;
    char buf[256];
    for (;;) {
        pollfd p[2] = {{in, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return false;
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        for (ssize_t i = 0; i < n; ++i) {
            char ch = buf[i];
            if (ch != '\n' && ch != '\r') {
                if (line.size() < _line_max)
                    line.push_back(ch);
                else
                    overlong = true;
                continue;
            }
            if (overlong) {
                _write_all(out, "error: line too long\n");
            } else if (!line.empty()) {
                std::string reply;
                modem_ctl_line(line, reply);
                if (!_write_all(out, reply + "\n")) return true;
            }
            line.clear();
            overlong = false;
        }
    }
}

void _run(_channel *c) {
    if (c->listener < 0) {
        for (;;) {
            if (!_serve(*c, c->in, c->out)) return;
            if (c->pty_slave < 0) return;  // stdio at its end
            // pty: the terminal side closed; wait a little and read on.
            pollfd p{c->wake[0], POLLIN, 0};
            if (poll(&p, 1, _poll_ms) > 0) return;
        }
    }
    for (;;) {
        pollfd p[2] = {{c->listener, POLLIN, 0}, {c->wake[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[1].revents & POLLIN)) return;
        int fd = accept4(c->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        bool go_on = _serve(*c, fd, fd);
        close(fd);
        if (!go_on) return;
    }
}

void _close_all(_channel *c) {
    for (int fd : {c->wake[0], c->wake[1], c->pty_slave, c->listener})
        if (fd >= 0) close(fd);
    if (c->in >= 0 && c->in != STDIN_FILENO) close(c->in);
    if (!c->link.empty()) unlink(c->link.c_str());
}

bool _open_pty(_channel &c, const _endpoint &ep) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    c.in = c.out = m;
    if (grantpt(m) != 0 || unlockpt(m) != 0) return false;
    const char *name = ptsname(m);
    if (!name) return false;
    std::string path = name;
    c.pty_slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c.pty_slave < 0) return false;
    // Raw and without echo: our answers must not come back to us as input.
    termios t;
    if (tcgetattr(c.pty_slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(c.pty_slave, TCSANOW, &t);
    }
    if (!ep.link.empty()) {
        struct stat st;
        if (lstat(ep.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(ep.link.c_str());
        if (symlink(path.c_str(), ep.link.c_str()) != 0) {
            diag_printf("modem-ctl: cannot link %s: %d", ep.link.c_str(), errno);
        } else {
            c.link = ep.link;
        }
    }
    fprintf(stderr, "modem-ctl: %s\n", path.c_str());
    return true;
}

bool _open_tcp(_channel &c, const _endpoint &ep) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *ai = nullptr;
    std::string port = std::to_string(ep.port);
    if (getaddrinfo(ep.host.c_str(), port.c_str(), &hints, &ai) != 0 || !ai) return false;
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 4) == 0;
    freeaddrinfo(ai);
    if (fd >= 0) c.listener = fd;
    if (!ok) return false;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        c.bound_port = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port
                                                      : reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    fprintf(stderr, "modem-ctl: tcp %s:%u\n", ep.host.c_str(), unsigned(c.bound_port));
    return true;
}

}  // namespace

extern "C" int modem_ctl_bind(const char *endpoint) {
    _endpoint ep;
    if (!endpoint) return -1;
    if (strcmp(endpoint, "none") == 0) {
        modem_ctl_unbind();
        return 0;
    }
    if (!_parse(endpoint, ep)) {
        diag_printf("modem-ctl: invalid endpoint '%s'", endpoint);
        return -1;
    }
    modem_ctl_unbind();
    auto *c = new _channel;
    bool ok = pipe2(c->wake, O_CLOEXEC) == 0;
    if (ok && ep.kind == _kind::stdio) {
        c->in = STDIN_FILENO;
        c->out = STDOUT_FILENO;
    } else if (ok && ep.kind == _kind::pty) {
        ok = _open_pty(*c, ep);
    } else if (ok) {
        ok = _open_tcp(*c, ep);
    }
    if (!ok) {
        int e = errno;  // the caller tells the user why
        diag_printf("modem-ctl: cannot open '%s': %d", endpoint, e);
        _close_all(c);
        delete c;
        errno = e;
        return -1;
    }
    std::lock_guard lk(_mtx);
    c->reader = std::thread(_run, c);
    _ch = c;
    return 0;
}

extern "C" void modem_ctl_unbind(void) {
    std::lock_guard lk(_mtx);
    if (!_ch) return;
    char b = 1;
    if (write(_ch->wake[1], &b, 1) < 0) diag_printf("modem-ctl: cannot stop the reader: %d", errno);
    if (_ch->reader.joinable()) _ch->reader.join();
    _close_all(_ch);
    delete _ch;
    _ch = nullptr;
}

extern "C" int modem_ctl_tcp_port(void) {
    std::lock_guard lk(_mtx);
    return _ch && _ch->listener >= 0 ? int(_ch->bound_port) : -1;
}
