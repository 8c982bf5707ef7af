// The endpoints a port is bound to: the terminal (raw while the program
// runs, restored on a fatal signal), a pseudo-terminal with its link, a tcp
// listener; and closing them.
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

// Written before the terminal goes raw and read by the fatal-signal handler.
volatile sig_atomic_t _stdio_saved = 0;
struct termios _stdio_termios;
std::atomic<void (*)(void)> _quit_hook{nullptr};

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

}  // namespace serial_impl
