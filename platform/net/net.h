/*
 * IP stack of the host platform: BSD-style sockets, select, per-socket error
 * values and a DNS client with per-interface servers, all in the stack's own
 * numbering (families 2/3, socket level -1, the option and error numbers
 * below). Built on Linux sockets; DNS queries go to the servers put on an
 * interface (c-ares).
 *
 * Owns: the table of descriptors it handed out (a descriptor it did not open,
 * or one closed already, fails with NET_EBADF instead of reaching some other
 * file), the per-socket error values, the traffic counters of the data-call
 * interfaces and the DNS server slots. Callers: the socket layer (net/socket),
 * the data-call service (interface counters, platform/data) and tests.
 *
 * Host behaviour worth knowing:
 * - A call that succeeds sets the socket's error value to 0; EINTR is retried
 *   inside the stack and never reported.
 * - NET_SO_RCVTIMEO/NET_SO_SNDTIMEO take a 4-byte value in milliseconds or an
 *   8-byte {seconds, microseconds} record; reading gives milliseconds (4 bytes).
 * - NET_SO_TCPSACK and NET_SO_WINSCALE are accepted and remembered (Linux
 *   negotiates both per connection by itself); reading gives the stored value.
 * - A raw socket (type 3) of family 2 takes whole IPv4 datagrams on send and
 *   receives the ICMP datagrams addressed to it, header included; family 3
 *   exchanges ICMPv6 messages without the IPv6 header.
 * - A socket bound to an explicit address is counted on the interface that
 *   the interface resolver (the data-call service) gives for that address; a
 *   packet is one successful send or receive call.
 * - DNS servers are addresses; the port they are asked on is one host setting
 *   (53 unless net_dnsc_set_port changed it), or the port set for that
 *   address (net_dnsc_set_server_port).
 * - "localhost" and names under it are the loopback address without a query
 *   (the resolver library sends none for them).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NET_AF_INET 2
#define NET_AF_INET6 3

#define NET_SOCK_STREAM 1
#define NET_SOCK_DGRAM 2
#define NET_SOCK_RAW 3

#define NET_SOL_SOCKET (-1)
#define NET_IPPROTO_TCP 6

/* Socket level options. */
#define NET_SO_ACCEPTCONN 0x0002
#define NET_SO_REUSEADDR 0x0004
#define NET_SO_KEEPALIVE 0x0008
#define NET_SO_LINGER 0x0080 /* {on, seconds}, 8 bytes */
#define NET_SO_OOBINLINE 0x0100
#define NET_SO_DONTLINGER ((int)0xFFFFFF7F)
#define NET_SO_SNDBUF 0x1001
#define NET_SO_RCVBUF 0x1002
#define NET_SO_SNDTIMEO 0x1005
#define NET_SO_RCVTIMEO 0x1006
#define NET_SO_ERROR 0x1007  /* read: the socket's error value, then cleared */
#define NET_SO_RXDATA 0x1011 /* read: bytes received and not read yet */
#define NET_SO_TXDATA 0x1012 /* read: bytes queued for transmission */
#define NET_SO_NBIO 0x1016   /* non-blocking mode */
#define NET_SO_TCPSACK 0x0200
#define NET_SO_WINSCALE 0x0400
/* TCP level options. */
#define NET_TCP_MAXSEG 0x2003
#define NET_TCP_NODELAY 0x2004
#define NET_TCP_KEEPIDLE 0x2008

/* Receive and send flags. */
#define NET_MSG_OOB 0x01
#define NET_MSG_PEEK 0x02
#define NET_MSG_DONTWAIT 0x20

/* Error values (net_errno). */
enum {
    NET_ENOBUFS = 1,
    NET_ETIMEDOUT = 2,
    NET_EADDRNOTAVAIL = 3,
    NET_EINTR = 4,
    NET_ENOTCONN = 5, /* also: connection closed (EPIPE) */
    NET_EWOULDBLOCK = 6,
    NET_EINPROGRESS = 7,
    NET_ECONNRESET = 8,
    NET_EBADF = 9,
    NET_EALREADY = 10,
    NET_EISCONN = 11,
    NET_EADDRINUSE = 12,
    NET_EHOSTUNREACH = 14,
    NET_EDESTADDRREQ = 15,
    NET_EACCES = 16,
    NET_EOPNOTSUPP = 19,
    NET_EAFNOSUPPORT = 20,
    NET_EFAULT = 21,
    NET_EINVAL = 22,
    NET_EMFILE = 24,
    NET_EMSGSIZE = 29,
    NET_ECONNABORTED = 30,
    NET_ECONNREFUSED = 31,
    NET_EOTHER = 99,
};

/* Socket addresses: a 16-bit family first, then the port in network order. */
typedef struct __attribute__((packed)) {
    uint16_t family;
    uint16_t port;
    uint8_t addr[4];
    uint8_t zero[8];
} net_sockaddr_in;
typedef struct __attribute__((packed)) {
    uint16_t family;
    uint16_t port;
    uint32_t flowinfo;
    uint8_t addr[16];
    uint32_t scope_id;
} net_sockaddr_in6;
typedef union {
    uint16_t family;
    net_sockaddr_in in4;
    net_sockaddr_in6 in6;
} net_sockaddr;

#define NET_FD_SETSIZE 16
typedef struct {
    uint32_t fd_count;
    int32_t fd_array[NET_FD_SETSIZE];
} net_fd_set;

int net_socket(int family, int type, int protocol);
int net_bind(int s, const void *addr, int addrlen);
int net_connect(int s, const void *addr, int addrlen);
int net_listen(int s, int backlog);
/* addr gets up to *addrlen bytes of the peer; *addrlen its full length. */
int net_accept(int s, void *addr, int *addrlen);
int net_close(int s);
int net_shutdown(int s, int how);
int net_send(int s, const void *buf, int len, int flags);
int net_sendto(int s, const void *buf, int len, int flags, const void *to, int tolen);
int net_recv(int s, void *buf, int len, int flags);
int net_recvfrom(int s, void *buf, int len, int flags, void *from, int *fromlen);
int net_setsockopt(int s, int level, int option, const void *value, int length);
/* Reads into value; *length is the room and is not changed. */
int net_getsockopt(int s, int level, int option, void *value, int *length);
int net_getsockname(int s, void *addr, int *addrlen);
int net_getpeername(int s, void *addr, int *addrlen);
/* Sets may be NULL; they are rewritten to the ready sockets. timeout_ms -1
 * waits without limit. Ready count, 0 on time-out, -1 on error. */
int net_select(net_fd_set *rd, net_fd_set *wr, net_fd_set *ex, int32_t timeout_ms);
void net_fd_zero(net_fd_set *set);
void net_fd_set_add(int s, net_fd_set *set);
void net_fd_clr(int s, net_fd_set *set);
int net_fd_isset(int s, const net_fd_set *set);
/* 0 converted, 1 not an address of that family, -1 unknown family. */
int net_inet_pton(int family, const char *text, void *out);
const char *net_inet_ntop(int family, const void *src, char *dst, size_t size);
/* The socket's error value; NET_EBADF for a descriptor the stack does not hold. */
int net_errno(int s);
/* Number of sockets open now (leak checks). */
int net_open_sockets(void);

/* ---- traffic of the data-call interfaces ---- */
/* Interface id (> 0) that carries traffic from the local address (family,
 * 4 or 16 bytes), or 0 for none. */
typedef uint32_t (*net_iface_resolver)(int family, const uint8_t *addr);
void net_set_iface_resolver(net_iface_resolver resolver);
typedef struct {
    uint64_t tx_bytes;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t rx_packets;
} net_iface_stats;
/* Counters of the interface (zeros for one without traffic). */
void net_iface_stats_get(uint32_t iface, net_iface_stats *out);
void net_iface_stats_reset(uint32_t iface);

/* ---- DNS client ---- */
#define NET_DNSC_ANY_SLOT 0xFFFFu
#define NET_DNSC_SLOTS 4
#define NET_DNSC_DEFAULT_IFACE "rmnet_data0"
#define NET_DNSC_START 1
typedef struct {
    int family; /* asked: NET_AF_INET or NET_AF_INET6; answered the same */
    uint8_t addr[16];
} net_dnsc_addr;
int net_dnsc_is_started(void);
/* NET_DNSC_START starts the client; 0 done, -1 for another command. */
int net_dnsc_command(int command);
/* Adds a server text at a slot 0..3 or any free one; 0 done, -1 invalid text,
 * full or taken slot. */
int net_dnsc_add_server_on_iface(const char *server, uint32_t slot, const char *iface);
/* 0 removed (also when the slot was empty), -1 bad slot or NULL name. */
int net_dnsc_del_server_on_iface(uint32_t slot, const char *iface);
/* The global servers: those of NET_DNSC_DEFAULT_IFACE. */
int net_dnsc_add_server(const char *server, uint32_t slot);
int net_dnsc_del_server(uint32_t slot);
/* Number of servers on the interface. */
int net_dnsc_server_count(const char *iface);
/* Resolves name through the interface's servers: 0 with out filled, -1 no
 * server, no answer in time or no address of out->family. */
int net_dnsc_reshost_on_iface(const char *name, net_dnsc_addr *out, const char *iface);
/* Time-out of one lookup in milliseconds; 0 done, -1 for 0. */
int net_dnsc_set_client_timeout(uint32_t timeout_ms);
/* Host setting: the port DNS servers are asked on (tests run their own). */
void net_dnsc_set_port(uint16_t port);
/* The port one server address is asked on instead (the data-call service sets
 * what the network gave with the call; one port per address, the last set
 * wins); 0 returns the address to the port above. -1 for a bad address. */
int net_dnsc_set_server_port(const char *server, uint16_t port);

/* ---- host routes ----
 * The route of one IPv4 server address through a data-call interface, as
 * the source address that a client binds to for it. 8 routes. */
#define NET_ROUTES_MAX 8
/* 0 set (a route of the same server is replaced), -1 table full or NULL. */
int net_route_add(const uint8_t server[4], const uint8_t source[4]);
/* 0 removed, -1 no such route. */
int net_route_del(const uint8_t server[4]);
/* 1 with the source address, 0 without a route. */
int net_route_get(const uint8_t server[4], uint8_t source[4]);

#ifdef __cplusplus
}
#endif
