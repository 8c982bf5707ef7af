// IP stack of the host platform: Linux sockets behind the stack's numbering.
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct _sock {
    int family = NET_AF_INET;
    int type = NET_SOCK_STREAM;
    int err = 0;
    uint32_t iface = 0;
    uint32_t sack = 0;
    uint32_t winscale = 0;
};

std::mutex _mtx;  // everything below
// Firmware tasks (the statistics poll) still call in while the program exits:
// the tables are never destroyed, so no exit handler pulls them away.
auto &_socks = *new std::unordered_map<int, _sock>;
auto &_stats = *new std::map<uint32_t, net_iface_stats>;
net_iface_resolver _resolver = nullptr;

// Linux errno in the stack's numbering.
int _map_errno(int e) {
    switch (e) {
        case 0:
            return 0;
        case ENOBUFS:
        case ENOMEM:
            return NET_ENOBUFS;
        case ETIMEDOUT:
            return NET_ETIMEDOUT;
        case EADDRNOTAVAIL:
            return NET_EADDRNOTAVAIL;
        case EINTR:
            return NET_EINTR;
        case ENOTCONN:
        case EPIPE:
        case ESHUTDOWN:
            return NET_ENOTCONN;
        case EAGAIN:
            return NET_EWOULDBLOCK;
        case EINPROGRESS:
            return NET_EINPROGRESS;
        case ECONNRESET:
            return NET_ECONNRESET;
        case EBADF:
        case ENOTSOCK:
            return NET_EBADF;
        case EALREADY:
            return NET_EALREADY;
        case EISCONN:
            return NET_EISCONN;
        case EADDRINUSE:
            return NET_EADDRINUSE;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
            return NET_EHOSTUNREACH;
        case EDESTADDRREQ:
            return NET_EDESTADDRREQ;
        case EACCES:
        case EPERM:
            return NET_EACCES;
        case EOPNOTSUPP:
        case ENOPROTOOPT:
            return NET_EOPNOTSUPP;
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
            return NET_EAFNOSUPPORT;
        case EFAULT:
            return NET_EFAULT;
        case EINVAL:
            return NET_EINVAL;
        case EMFILE:
        case ENFILE:
            return NET_EMFILE;
        case EMSGSIZE:
            return NET_EMSGSIZE;
        case ECONNABORTED:
            return NET_ECONNABORTED;
        case ECONNREFUSED:
            return NET_ECONNREFUSED;
        default:
            return NET_EOTHER;
    }
}

// The record of a descriptor the stack holds, or nullptr.
_sock *_find(int s) {
    auto it = _socks.find(s);
    return it == _socks.end() ? nullptr : &it->second;
}

bool _known(int s) {
    std::lock_guard lk(_mtx);
    return _find(s) != nullptr;
}

// Result of a Linux call: stores the socket's error value.
int _done(int s, int rc) {
    int e = rc < 0 ? _map_errno(errno) : 0;
    std::lock_guard lk(_mtx);
    if (_sock *r = _find(s)) r->err = e;
    return rc;
}

int _fail(int s, int err) {
    std::lock_guard lk(_mtx);
    if (_sock *r = _find(s)) r->err = err;
    return -1;
}

// Stack address -> Linux address; false for a bad family or length.
bool _to_linux(const void *addr, int len, sockaddr_storage &out, socklen_t &olen) {
    if (!addr) return false;
    uint16_t fam;
    memcpy(&fam, addr, 2);
    memset(&out, 0, sizeof out);
    if (fam == NET_AF_INET && len >= 16) {
        memcpy(&out, addr, sizeof(sockaddr_in));
        out.ss_family = AF_INET;
        olen = sizeof(sockaddr_in);
        return true;
    }
    if (fam == NET_AF_INET6 && len >= 28) {
        memcpy(&out, addr, sizeof(sockaddr_in6));
        out.ss_family = AF_INET6;
        olen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Linux address -> stack address in a buffer of *len bytes; *len its full size.
void _from_linux(const sockaddr_storage &in, void *addr, int *len) {
    uint8_t tmp[28] = {};
    int full = 16;
    if (in.ss_family == AF_INET6) {
        memcpy(tmp, &in, sizeof(sockaddr_in6));
        uint16_t f = NET_AF_INET6;
        memcpy(tmp, &f, 2);
        full = 28;
    } else {
        memcpy(tmp, &in, sizeof(sockaddr_in));
        uint16_t f = NET_AF_INET;
        memcpy(tmp, &f, 2);
    }
    if (addr && len && *len > 0) memcpy(addr, tmp, size_t(std::min(*len, full)));
    if (len) *len = full;
}

int _lin_flags(int flags) {
    int f = MSG_NOSIGNAL;
    if (flags & NET_MSG_OOB) f |= MSG_OOB;
    if (flags & NET_MSG_PEEK) f |= MSG_PEEK;
    if (flags & NET_MSG_DONTWAIT) f |= MSG_DONTWAIT;
    return f;
}

// Result of a send or receive: the socket's error value and the interface's
// counters under one lock, since this runs on every data call.
int _done_data(int s, int rc, bool tx, bool count) {
    int e = rc < 0 ? _map_errno(errno) : 0;
    std::lock_guard lk(_mtx);
    _sock *r = _find(s);
    if (!r) return rc;
    r->err = e;
    if (!count || rc <= 0 || r->iface == 0) return rc;
    net_iface_stats &st = _stats[r->iface];
    if (tx) {
        st.tx_bytes += uint64_t(rc);
        st.tx_packets++;
    } else {
        st.rx_bytes += uint64_t(rc);
        st.rx_packets++;
    }
    return rc;
}

#define LOCAL_RETRY(expr)                 \
    ({                                    \
        long _r;                          \
        do _r = (long)(expr);             \
        while (_r < 0 && errno == EINTR); \
        _r;                               \
    })

int _get_int(const void *value, int length, int &out) {
    if (!value || length < 4) return -1;
    memcpy(&out, value, 4);
    return 0;
}

}  // namespace

extern "C" {

int net_socket(int family, int type, int protocol) {
    (void)protocol;
    int lf = family == NET_AF_INET6 ? int(AF_INET6) : family == NET_AF_INET ? int(AF_INET) : -1;
    if (lf < 0) return -1;
    int fd = -1;
    if (type == NET_SOCK_STREAM)
        fd = socket(lf, SOCK_STREAM | SOCK_CLOEXEC, 0);
    else if (type == NET_SOCK_DGRAM)
        fd = socket(lf, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    else if (type == NET_SOCK_RAW) {
        fd = socket(lf, SOCK_RAW | SOCK_CLOEXEC, lf == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6));
        if (fd >= 0 && lf == AF_INET) {
            int one = 1;
            setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &one, sizeof one);
        }
    }
    if (fd < 0) return -1;
    std::lock_guard lk(_mtx);
    _sock r;
    r.family = family;
    r.type = type;
    _socks[fd] = r;
    return fd;
}

int net_bind(int s, const void *addr, int addrlen) {
    if (!_known(s)) return -1;
    sockaddr_storage sa;
    socklen_t sl;
    if (!_to_linux(addr, addrlen, sa, sl)) return _fail(s, NET_EINVAL);
    int rc = _done(s, int(LOCAL_RETRY(bind(s, reinterpret_cast<sockaddr *>(&sa), sl))));
    if (rc == 0) {
        uint32_t iface = 0;
        net_iface_resolver res;
        {
            std::lock_guard lk(_mtx);
            res = _resolver;
        }
        if (res) {
            if (sa.ss_family == AF_INET) {
                auto *a = reinterpret_cast<sockaddr_in *>(&sa);
                if (a->sin_addr.s_addr != 0)
                    iface = res(NET_AF_INET, reinterpret_cast<const uint8_t *>(&a->sin_addr));
            } else {
                auto *a = reinterpret_cast<sockaddr_in6 *>(&sa);
                static const in6_addr any = IN6ADDR_ANY_INIT;
                if (memcmp(&a->sin6_addr, &any, 16) != 0)
                    iface = res(NET_AF_INET6, reinterpret_cast<const uint8_t *>(&a->sin6_addr));
            }
        }
        std::lock_guard lk(_mtx);
        if (_sock *r = _find(s)) r->iface = iface;
    }
    return rc;
}

int net_connect(int s, const void *addr, int addrlen) {
    if (!_known(s)) return -1;
    sockaddr_storage sa;
    socklen_t sl;
    if (!_to_linux(addr, addrlen, sa, sl)) return _fail(s, NET_EINVAL);
    int rc = connect(s, reinterpret_cast<sockaddr *>(&sa), sl);
    if (rc < 0 && errno == EINTR) errno = EINPROGRESS;  // the connection goes on
    return _done(s, rc);
}

int net_listen(int s, int backlog) {
    if (!_known(s)) return -1;
    return _done(s, listen(s, backlog));
}

int net_accept(int s, void *addr, int *addrlen) {
    _sock parent;
    {
        std::lock_guard lk(_mtx);
        _sock *r = _find(s);
        if (!r) return -1;
        parent = *r;
    }
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    int fd = int(LOCAL_RETRY(accept4(s, reinterpret_cast<sockaddr *>(&sa), &sl, SOCK_CLOEXEC)));
    _done(s, fd);
    if (fd < 0) return -1;
    _from_linux(sa, addr, addrlen);
    std::lock_guard lk(_mtx);
    _sock r;
    r.family = parent.family;
    r.type = parent.type;
    r.iface = parent.iface;
    _socks[fd] = r;
    return fd;
}

int net_close(int s) {
    {
        std::lock_guard lk(_mtx);
        if (_socks.erase(s) == 0) return -1;
    }
    close(s);
    return 0;
}

int net_shutdown(int s, int how) {
    if (!_known(s)) return -1;
    return _done(s, shutdown(s, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR));
}

int net_send(int s, const void *buf, int len, int flags) {
    int family, type;
    {
        std::lock_guard lk(_mtx);
        _sock *r = _find(s);
        if (!r) return -1;
        family = r->family;
        type = r->type;
    }
    if (!buf || len < 0) return _fail(s, NET_EFAULT);
    if (type == NET_SOCK_RAW && family == NET_AF_INET) {
        // A whole datagram: it goes where its header says.
        if (len < 20) return _fail(s, NET_EINVAL);
        net_sockaddr_in to{};
        to.family = NET_AF_INET;
        memcpy(to.addr, static_cast<const uint8_t *>(buf) + 16, 4);
        return net_sendto(s, buf, len, flags, &to, sizeof to);
    }
    return _done_data(s, int(LOCAL_RETRY(send(s, buf, size_t(len), _lin_flags(flags)))), true, true);
}

int net_sendto(int s, const void *buf, int len, int flags, const void *to, int tolen) {
    if (!_known(s)) return -1;
    if (!buf || len < 0) return _fail(s, NET_EFAULT);
    if (!to) return net_send(s, buf, len, flags);
    sockaddr_storage sa;
    socklen_t sl;
    if (!_to_linux(to, tolen, sa, sl)) return _fail(s, NET_EINVAL);
    return _done_data(s,
                      int(LOCAL_RETRY(sendto(s, buf, size_t(len), _lin_flags(flags),
                                             reinterpret_cast<sockaddr *>(&sa), sl))),
                      true, true);
}

int net_recv(int s, void *buf, int len, int flags) {
    if (!_known(s)) return -1;
    if (!buf || len < 0) return _fail(s, NET_EFAULT);
    return _done_data(s, int(LOCAL_RETRY(recv(s, buf, size_t(len), _lin_flags(flags) & ~MSG_NOSIGNAL))),
                      false, !(flags & NET_MSG_PEEK));
}

int net_recvfrom(int s, void *buf, int len, int flags, void *from, int *fromlen) {
    if (!_known(s)) return -1;
    if (!buf || len < 0) return _fail(s, NET_EFAULT);
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    int n = _done_data(s,
                       int(LOCAL_RETRY(recvfrom(s, buf, size_t(len), _lin_flags(flags) & ~MSG_NOSIGNAL,
                                                reinterpret_cast<sockaddr *>(&sa), &sl))),
                       false, !(flags & NET_MSG_PEEK));
    if (n >= 0 && from && fromlen) _from_linux(sa, from, fromlen);
    return n;
}

int net_setsockopt(int s, int level, int option, const void *value, int length) {
    if (!_known(s)) return -1;
    int v = 0;
    if (level == NET_SOL_SOCKET) {
        switch (option) {
            case NET_SO_ACCEPTCONN:
                return _fail(s, NET_EINVAL);  // read only
            case NET_SO_REUSEADDR:
            case NET_SO_KEEPALIVE:
            case NET_SO_OOBINLINE:
            case NET_SO_SNDBUF:
            case NET_SO_RCVBUF: {
                if (_get_int(value, length, v) < 0) return _fail(s, NET_EINVAL);
                int lo = option == NET_SO_REUSEADDR   ? SO_REUSEADDR
                         : option == NET_SO_KEEPALIVE ? SO_KEEPALIVE
                         : option == NET_SO_OOBINLINE ? SO_OOBINLINE
                         : option == NET_SO_SNDBUF    ? SO_SNDBUF
                                                      : SO_RCVBUF;
                return _done(s, setsockopt(s, SOL_SOCKET, lo, &v, sizeof v));
            }
            case NET_SO_LINGER: {
                if (!value || length < 8) return _fail(s, NET_EINVAL);
                linger l;
                memcpy(&l, value, 8);
                return _done(s, setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l));
            }
            case NET_SO_DONTLINGER: {
                if (_get_int(value, length, v) < 0) return _fail(s, NET_EINVAL);
                linger l{v ? 0 : 1, 0};
                return _done(s, setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l));
            }
            case NET_SO_SNDTIMEO:
            case NET_SO_RCVTIMEO: {
                timeval tv{};
                if (value && length >= 8) {
                    int32_t rec[2];
                    memcpy(rec, value, 8);
                    tv.tv_sec = rec[0];
                    tv.tv_usec = rec[1];
                } else if (_get_int(value, length, v) == 0) {
                    tv.tv_sec = v / 1000;
                    tv.tv_usec = (v % 1000) * 1000;
                } else {
                    return _fail(s, NET_EINVAL);
                }
                return _done(
                    s, setsockopt(s, SOL_SOCKET, option == NET_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO, &tv,
                                  sizeof tv));
            }
            case NET_SO_NBIO: {
                if (_get_int(value, length, v) < 0) return _fail(s, NET_EINVAL);
                int fl = fcntl(s, F_GETFL);
                fl = v ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
                return _done(s, fcntl(s, F_SETFL, fl) < 0 ? -1 : 0);
            }
            case NET_SO_TCPSACK:
            case NET_SO_WINSCALE: {
                if (_get_int(value, length, v) < 0) return _fail(s, NET_EINVAL);
                std::lock_guard lk(_mtx);
                _sock *r = _find(s);
                (option == NET_SO_TCPSACK ? r->sack : r->winscale) = uint32_t(v);
                r->err = 0;
                return 0;
            }
            default:
                return _fail(s, NET_EOPNOTSUPP);
        }
    }
    if (level == NET_IPPROTO_TCP) {
        if (_get_int(value, length, v) < 0) return _fail(s, NET_EINVAL);
        int lo = option == NET_TCP_MAXSEG     ? TCP_MAXSEG
                 : option == NET_TCP_NODELAY  ? TCP_NODELAY
                 : option == NET_TCP_KEEPIDLE ? TCP_KEEPIDLE
                                              : -1;
        if (lo < 0) return _fail(s, NET_EOPNOTSUPP);
        return _done(s, setsockopt(s, IPPROTO_TCP, lo, &v, sizeof v));
    }
    return _fail(s, NET_EOPNOTSUPP);
}

int net_getsockopt(int s, int level, int option, void *value, int *length) {
    if (!_known(s)) return -1;
    if (!value || !length || *length < 4) return _fail(s, NET_EINVAL);
    int v = 0;
    socklen_t sl = sizeof v;
    int rc = 0;
    if (level == NET_SOL_SOCKET) {
        switch (option) {
            case NET_SO_ACCEPTCONN:
                rc = getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &v, &sl);
                break;
            case NET_SO_REUSEADDR:
                rc = getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, &sl);
                break;
            case NET_SO_KEEPALIVE:
                rc = getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &v, &sl);
                break;
            case NET_SO_OOBINLINE:
                rc = getsockopt(s, SOL_SOCKET, SO_OOBINLINE, &v, &sl);
                break;
            case NET_SO_SNDBUF:
                rc = getsockopt(s, SOL_SOCKET, SO_SNDBUF, &v, &sl);
                break;
            case NET_SO_RCVBUF:
                rc = getsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, &sl);
                break;
            case NET_SO_LINGER:
            case NET_SO_DONTLINGER: {
                linger l{};
                socklen_t ll = sizeof l;
                rc = getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &ll);
                if (rc == 0 && option == NET_SO_LINGER) {
                    if (*length < 8) return _fail(s, NET_EINVAL);
                    memcpy(value, &l, 8);
                    return _done(s, 0);
                }
                v = l.l_onoff ? 0 : 1;
                break;
            }
            case NET_SO_SNDTIMEO:
            case NET_SO_RCVTIMEO: {
                timeval tv{};
                socklen_t tl = sizeof tv;
                rc = getsockopt(s, SOL_SOCKET, option == NET_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO, &tv,
                                &tl);
                v = int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
                break;
            }
            case NET_SO_ERROR: {
                int e = 0;
                rc = getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &sl);
                v = _map_errno(e);
                break;
            }
            case NET_SO_RXDATA:
                rc = ioctl(s, FIONREAD, &v);
                break;
            case NET_SO_TXDATA:
                rc = ioctl(s, SIOCOUTQ, &v);
                break;
            case NET_SO_NBIO:
                v = (fcntl(s, F_GETFL) & O_NONBLOCK) ? 1 : 0;
                break;
            case NET_SO_TCPSACK:
            case NET_SO_WINSCALE: {
                std::lock_guard lk(_mtx);
                _sock *r = _find(s);
                v = int(option == NET_SO_TCPSACK ? r->sack : r->winscale);
                break;
            }
            default:
                return _fail(s, NET_EOPNOTSUPP);
        }
    } else if (level == NET_IPPROTO_TCP) {
        int lo = option == NET_TCP_MAXSEG     ? TCP_MAXSEG
                 : option == NET_TCP_NODELAY  ? TCP_NODELAY
                 : option == NET_TCP_KEEPIDLE ? TCP_KEEPIDLE
                                              : -1;
        if (lo < 0) return _fail(s, NET_EOPNOTSUPP);
        rc = getsockopt(s, IPPROTO_TCP, lo, &v, &sl);
    } else {
        return _fail(s, NET_EOPNOTSUPP);
    }
    if (rc == 0) memcpy(value, &v, 4);
    return _done(s, rc < 0 ? -1 : 0);
}

int net_getsockname(int s, void *addr, int *addrlen) {
    if (!_known(s)) return -1;
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    int rc = _done(s, getsockname(s, reinterpret_cast<sockaddr *>(&sa), &sl));
    if (rc == 0) _from_linux(sa, addr, addrlen);
    return rc;
}

int net_getpeername(int s, void *addr, int *addrlen) {
    if (!_known(s)) return -1;
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    int rc = _done(s, getpeername(s, reinterpret_cast<sockaddr *>(&sa), &sl));
    if (rc == 0) _from_linux(sa, addr, addrlen);
    return rc;
}

int net_select(net_fd_set *rd, net_fd_set *wr, net_fd_set *ex, int32_t timeout_ms) {
    std::vector<pollfd> fds;
    auto add = [&](net_fd_set *set, short ev) {
        if (!set) return true;
        for (uint32_t i = 0; i < set->fd_count && i < NET_FD_SETSIZE; ++i) {
            int s = set->fd_array[i];
            if (!_known(s)) return false;
            bool merged = false;
            for (auto &p : fds)
                if (p.fd == s) {
                    p.events |= ev;
                    merged = true;
                }
            if (!merged) fds.push_back(pollfd{s, ev, 0});
        }
        return true;
    };
    if (!add(rd, POLLIN) || !add(wr, POLLOUT) || !add(ex, POLLPRI)) return -1;
    int rc;
    do rc = poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    int ready = 0;
    auto keep = [&](net_fd_set *set, short mask) {
        if (!set) return;
        net_fd_set out{};
        for (uint32_t i = 0; i < set->fd_count && i < NET_FD_SETSIZE; ++i)
            for (auto &p : fds)
                if (p.fd == set->fd_array[i] && (p.revents & mask)) {
                    out.fd_array[out.fd_count++] = p.fd;
                    ++ready;
                }
        *set = out;
    };
    keep(rd, POLLIN | POLLHUP | POLLERR);
    keep(wr, POLLOUT | POLLERR | POLLHUP);
    keep(ex, POLLPRI);
    return ready;
}

void net_fd_zero(net_fd_set *set) {
    if (set) memset(set, 0, sizeof *set);
}

void net_fd_set_add(int s, net_fd_set *set) {
    if (!set || net_fd_isset(s, set)) return;
    if (set->fd_count < NET_FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

void net_fd_clr(int s, net_fd_set *set) {
    if (!set) return;
    for (uint32_t i = 0; i < set->fd_count && i < NET_FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) {
            set->fd_array[i] = set->fd_array[--set->fd_count];
            return;
        }
}

int net_fd_isset(int s, const net_fd_set *set) {
    if (!set) return 0;
    for (uint32_t i = 0; i < set->fd_count && i < NET_FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

int net_inet_pton(int family, const char *text, void *out) {
    if (family != NET_AF_INET && family != NET_AF_INET6) return -1;
    if (!text || !out) return 1;
    return inet_pton(family == NET_AF_INET ? AF_INET : AF_INET6, text, out) == 1 ? 0 : 1;
}

const char *net_inet_ntop(int family, const void *src, char *dst, size_t size) {
    if ((family != NET_AF_INET && family != NET_AF_INET6) || !src || !dst) return nullptr;
    return inet_ntop(family == NET_AF_INET ? AF_INET : AF_INET6, src, dst, socklen_t(size));
}

int net_errno(int s) {
    std::lock_guard lk(_mtx);
    _sock *r = _find(s);
    return r ? r->err : NET_EBADF;
}

int net_open_sockets(void) {
    std::lock_guard lk(_mtx);
    return int(_socks.size());
}

void net_set_iface_resolver(net_iface_resolver resolver) {
    std::lock_guard lk(_mtx);
    _resolver = resolver;
}

void net_iface_stats_get(uint32_t iface, net_iface_stats *out) {
    if (!out) return;
    std::lock_guard lk(_mtx);
    auto it = _stats.find(iface);
    *out = it == _stats.end() ? net_iface_stats{} : it->second;
}

void net_iface_stats_reset(uint32_t iface) {
    std::lock_guard lk(_mtx);
    _stats.erase(iface);
}

}  // extern "C"
