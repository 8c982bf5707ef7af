// BSD socket layer over the platform IP stack: numbering conversions, the
// send limit, option rewrites, error capture and the binding to a context.
#include <arpa/inet.h>
#include <string.h>

#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "platform/net/net.h"

namespace {

struct _opt_row {
    uint32_t api;
    int32_t stack;  // 0: not supported
};
// Socket level, searched down the left half, then the right half.
constexpr _opt_row _sol_left[] = {
    {0x0001, 0},      {0x0002, 0x0002}, {0x0004, 0x0004},
    {0x0008, 0x0008}, {0x0010, 0},      {0x0020, 0},
    {0x0080, 0x0080}, {0x0100, 0x0100}, {0xFFFFFF7F, int32_t(0xFFFFFF7F)},
    {0x1001, 0x1001}, {0x1002, 0x1002},
};
constexpr _opt_row _sol_right[] = {
    {0x1003, 0},      {0x1004, 0},      {0x1005, 0x1005}, {0x1006, 0x1006}, {0x1007, 0x1007}, {0x1008, 0},
    {0x1009, 0x1012}, {0x1010, 0x1011}, {0x1011, 0x1016}, {0x1012, 0x0200}, {0x1013, 0x0400},
};
constexpr _opt_row _tcp_opts[] = {{1, 0x2004}, {3, 0x2008}, {4, 0x2003}};

struct _err_row {
    int32_t api;
    int32_t stack;
};
constexpr _err_row _errors[] = {
    {-1, -1}, {0, 0},   {3, 20},  {4, 19},  {5, 21},  {6, 10}, {7, 9},   {8, 5},   {9, 7},
    {10, 8},  {11, 14}, {12, 29}, {15, 22}, {17, 11}, {18, 3}, {20, 12}, {23, 30}, {24, 1},
    {25, 16}, {26, 31}, {27, 24}, {28, 4},  {32, 15}, {34, 2}, {35, 6},
};

constexpr int _socket_level_api = 0xFFFF;

int32_t _translate_opt(int32_t level, int32_t option) {
    if (level == _socket_level_api) {
        for (auto &r : _sol_left)
            if (r.api == uint32_t(option)) return r.stack;
        for (auto &r : _sol_right)
            if (r.api == uint32_t(option)) return r.stack;
        return 0;
    }
    if (level == OVRA_IPPROTO_TCP)
        for (auto &r : _tcp_opts)
            if (r.api == uint32_t(option)) return r.stack;
    return 0;
}

int _stack_family(int32_t api_family) {
    return api_family == OVRA_AF_INET6 ? NET_AF_INET6 : NET_AF_INET;
}

int _stack_level(int32_t level) {
    return level == _socket_level_api ? NET_SOL_SOCKET : level;
}

// Threads that are no firmware task (platform callback threads, tests) keep
// their last error here, as a task keeps it in its record.
thread_local int32_t _foreign_error = 0;

void _set_error(int32_t code) {
    if (ovra_os_task_errno_set(OVRA_SOCKET_MODULE_ID, code) != OVRA_OS_SUCCESS) _foreign_error = code;
}

}  // namespace

extern "C" {

int32_t ovra_socket_errno_from_stack(int32_t stack_error) {
    for (auto &r : _errors)
        if (r.stack == stack_error) return r.api;
    return -1;
}

void ovra_socket_bsd_set_errno(int32_t s) {
    if (s == -1) return;
    _set_error(ovra_socket_errno_from_stack(net_errno(s)));
}

int32_t ovra_socket_last_error(void) {
    return ovra_os_taskCurrent() ? ovra_os_task_errno_get() : _foreign_error;
}

int32_t ovra_socket_errno(int32_t s) {
    return ovra_socket_errno_from_stack(net_errno(s));
}

void ovra_socket_sockaddr_to_stack(const void *api, void *stack) {
    if (!api || !stack) {
        OVRA_TRACE(TC_SOCKET, TL_ERROR, "Invalid params");
        return;
    }
    auto *src = static_cast<const uint8_t *>(api);
    memset(stack, 0, 28);
    bool v6 = src[1] == OVRA_AF_INET6;
    memcpy(stack, src, v6 ? 28 : 16);
    uint16_t fam = v6 ? NET_AF_INET6 : NET_AF_INET;
    memcpy(stack, &fam, 2);
}

int ovra_socket_copy_sockaddr(const void *stack, void *api) {
    if (!api || !stack) {
        OVRA_TRACE(TC_SOCKET, TL_ERROR, "Invalid params");
        return 0;
    }
    uint16_t fam;
    memcpy(&fam, stack, 2);
    bool v6 = fam == NET_AF_INET6;
    memcpy(api, stack, v6 ? 28 : 16);
    auto *dst = static_cast<uint8_t *>(api);
    dst[0] = 0;
    dst[1] = v6 ? OVRA_AF_INET6 : OVRA_AF_INET;
    return v6 ? 28 : 16;
}

int ovra_socket_bsd_socket(int32_t family, int32_t type, int32_t protocol) {
    (void)protocol;  // the stack always gets 0
    int s = net_socket(_stack_family(family), type, 0);
    if (s != -1) ovra_socket_bsd_set_errno(s);
    return s;
}

int ovra_socket_bsd_bind(int32_t s, const ovra_sockaddr *addr, int32_t addrlen) {
    uint8_t sa[28] = {};
    ovra_socket_sockaddr_to_stack(addr, sa);
    int rc = net_bind(s, sa, addrlen);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_connect(int32_t s, const ovra_sockaddr *addr, int32_t addrlen) {
    uint8_t sa[28] = {};
    ovra_socket_sockaddr_to_stack(addr, sa);
    int rc = net_connect(s, sa, addrlen);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_listen(int32_t s, int32_t backlog) {
    int rc = net_listen(s, backlog);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_accept(int32_t s, ovra_sockaddr *addr, int32_t *addrlen) {
    uint8_t sa[28] = {};
    int len = 28;
    int rc = net_accept(s, sa, &len);
    if (rc >= 0 && addr) {
        int n = ovra_socket_copy_sockaddr(sa, addr);
        if (addrlen) *addrlen = n;
    }
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_close(int32_t s) {
    int rc = net_close(s);
    // A closed descriptor has no error left to read: success reads as 0.
    if (rc == 0)
        _set_error(0);
    else
        ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_shutdown(int32_t s, int32_t how) {
    int rc = net_shutdown(s, how);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

namespace {

// The length a send may use: 65 % of the send buffer minus what is queued;
// -1 (error 24 stored) when nothing may go now.
int _limit(int32_t s, int32_t len) {
    int32_t sndbuf = 0, queued = 0;
    int l1 = 4, l2 = 4;
    if (net_getsockopt(s, NET_SOL_SOCKET, NET_SO_SNDBUF, &sndbuf, &l1) != 0 ||
        net_getsockopt(s, NET_SOL_SOCKET, NET_SO_TXDATA, &queued, &l2) != 0)
        return len;
    int64_t usable = int64_t(sndbuf / 100) * 65;
    if (usable >= int64_t(queued) + len) return len;
    int64_t n = usable - queued;
    OVRA_TRACE(TC_SOCKET, TL_WARNING, "[%s] len limited to %d, SO_SNDBUF %d, SO_TXDATA %d", __func__, int(n),
               sndbuf, queued);
    if (n <= 0) {
        _set_error(OVRA_SOCK_ENOBUFS);
        return -1;
    }
    return int(n);
}

}  // namespace

int ovra_socket_bsd_send(int32_t s, const void *buf, int32_t len, int32_t flags) {
    int n = _limit(s, len);
    if (n < 0) return -1;
    int rc = net_send(s, buf, n, flags);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_send_to(int32_t s, const void *buf, int32_t len, int32_t flags, const ovra_sockaddr *to,
                            int32_t tolen) {
    int n = _limit(s, len);
    if (n < 0) return -1;
    uint8_t sa[28] = {};
    ovra_socket_sockaddr_to_stack(to, sa);
    int rc = net_sendto(s, buf, n, flags, to ? sa : nullptr, tolen);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_recv(int32_t s, void *buf, int32_t len, int32_t flags) {
    int rc = net_recv(s, buf, len, flags);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_recv_from(int32_t s, void *buf, int32_t len, int32_t flags, ovra_sockaddr *from,
                              int32_t *fromlen) {
    uint8_t sa[28] = {};
    int sl = 28;
    int rc = net_recvfrom(s, buf, len, flags, sa, &sl);
    if (rc > 0 && from) {
        int n = ovra_socket_copy_sockaddr(sa, from);
        if (fromlen) *fromlen = n;
    }
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_set_sock_opt(int32_t s, int32_t level, int32_t option, const void *value,
                                 int32_t length) {
    int32_t opt = _translate_opt(level, option);
    if (opt == 0) return -1;
    int rc = net_setsockopt(s, _stack_level(level), opt, value, length);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_get_sock_opt(int32_t s, int32_t level, int32_t option, void *value, int32_t *length) {
    if (!value || !length) return -1;
    int32_t opt = _translate_opt(level, option);
    if (opt == 0) return -1;
    int len = *length;
    int rc = net_getsockopt(s, _stack_level(level), opt, value, &len);
    ovra_socket_bsd_set_errno(s);
    if (rc != 0) return rc;
    if (opt == NET_SO_RCVTIMEO && *length >= 8) {
        int32_t ms;
        memcpy(&ms, value, 4);
        int32_t tv[2] = {ms / 1000, (ms % 1000) * 1000};
        memcpy(value, tv, 8);
    } else if (opt == NET_SO_SNDBUF) {
        int32_t v;
        memcpy(&v, value, 4);
        v = (v / 100) * 65;
        memcpy(value, &v, 4);
    }
    return rc;
}

int ovra_socket_bsd_ioctl(int32_t s, int32_t command, const void *argument) {
    if (command != OVRA_FIONBIO) return -1;
    int32_t on = 0;
    if (argument) memcpy(&on, argument, 4);
    int32_t v = on ? 1 : 0;
    int rc = net_setsockopt(s, NET_SOL_SOCKET, NET_SO_NBIO, &v, 4);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_select(int32_t count, ovra_fd_set *rd, ovra_fd_set *wr, ovra_fd_set *ex,
                           const ovra_timeval *timeout) {
    (void)count;
    static_assert(sizeof(ovra_fd_set) == sizeof(net_fd_set), "descriptor sets");
    int32_t ms = timeout ? timeout->tv_sec * 1000 + timeout->tv_usec / 1000 : -1;
    return net_select(reinterpret_cast<net_fd_set *>(rd), reinterpret_cast<net_fd_set *>(wr),
                      reinterpret_cast<net_fd_set *>(ex), ms);
}

void ovra_socket_bsd_fd_zero(ovra_fd_set *set) {
    net_fd_zero(reinterpret_cast<net_fd_set *>(set));
}

void ovra_socket_bsd_fd_set(int32_t s, ovra_fd_set *set) {
    net_fd_set_add(s, reinterpret_cast<net_fd_set *>(set));
}

uint8_t ovra_socket_bsd_fd_isset(int32_t s, ovra_fd_set *set) {
    return uint8_t(net_fd_isset(s, reinterpret_cast<net_fd_set *>(set)));
}

int ovra_socket_bsd_get_sock_name(int32_t s, ovra_sockaddr *addr, int32_t *addrlen) {
    uint8_t sa[28] = {};
    int len = 28;
    int rc = net_getsockname(s, sa, &len);
    if (rc >= 0 && addr) {
        int n = ovra_socket_copy_sockaddr(sa, addr);
        if (addrlen) *addrlen = n;
    }
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_get_peer_name(int32_t s, ovra_sockaddr *addr, int32_t *addrlen) {
    uint8_t sa[28] = {};
    int len = 28;
    int rc = net_getpeername(s, sa, &len);
    if (rc >= 0 && addr) {
        int n = ovra_socket_copy_sockaddr(sa, addr);
        if (addrlen) *addrlen = n;
    }
    ovra_socket_bsd_set_errno(s);
    return rc;
}

int ovra_socket_bsd_inet_pton(int32_t family, const char *text, void *out) {
    int rc = net_inet_pton(_stack_family(family), text, out);
    return rc == 0 ? 1 : rc == 1 ? 0 : rc;
}

const char *ovra_socket_bsd_inet_ntop(int32_t family, const void *src, char *dst, size_t size) {
    return net_inet_ntop(_stack_family(family), src, dst, size);
}

int ovra_socket_set_cid(int32_t s, uint8_t cid) {
    uint8_t local[28] = {};
    int len = 28;
    net_getsockname(s, local, &len);
    ovra_socket_bsd_set_errno(s);
    uint16_t fam;
    memcpy(&fam, local, 2);
    uint8_t sa[28] = {};
    int salen;
    if (fam == NET_AF_INET6) {
        net_sockaddr_in6 a{};
        a.family = NET_AF_INET6;
        if (ovra_pdp_get_my_ip(nullptr, cid, 1, a.addr) != 1) return -1;
        memcpy(sa, &a, sizeof a);
        salen = 28;
    } else {
        net_sockaddr_in a{};
        a.family = NET_AF_INET;
        if (ovra_pdp_get_my_ip(nullptr, cid, 0, a.addr) != 1) return -1;
        memcpy(sa, &a, sizeof a);
        salen = 16;
    }
    int rc = net_bind(s, sa, salen);
    ovra_socket_bsd_set_errno(s);
    return rc;
}

uint32_t ovra_socket_htonl(uint32_t v) {
    return htonl(v);
}
uint32_t ovra_socket_ntohl(uint32_t v) {
    return ntohl(v);
}
uint16_t ovra_socket_htons(uint16_t v) {
    return htons(v);
}
uint16_t ovra_socket_ntohs(uint16_t v) {
    return ntohs(v);
}

}  // extern "C"
