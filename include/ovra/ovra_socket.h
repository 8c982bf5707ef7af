/*
 * BSD socket layer: the firmware's one road to the IP stack. Converts family
 * numbers (2 IPv4, 10 IPv6), socket addresses, option numbers and the socket
 * level (0xFFFF) to the stack's, calls it once and returns its result; every
 * call records the stack's translated error as the calling task's last error
 * {module 5, code} (ovra_socket_last_error). Address text helpers complete it.
 *
 * Owns no state besides the per-task last error. Callers: the IP clients, the
 * MQTT glue, the SSL socket service, SNTP, LwM2M, the AT socket services,
 * customer applications (family 5 of the request manager).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_AF_INET 2
#define OVRA_AF_INET6 10
#define OVRA_SOCK_STREAM 1
#define OVRA_SOCK_DGRAM 2
#define OVRA_SOCK_RAW 3
#define OVRA_SOL_SOCKET 0xFFFF
#define OVRA_IPPROTO_TCP 6

/* Socket level options. */
#define OVRA_SO_REUSEADDR 0x0004
#define OVRA_SO_KEEPALIVE 0x0008
#define OVRA_SO_LINGER 0x0080
#define OVRA_SO_SNDBUF 0x1001
#define OVRA_SO_RCVBUF 0x1002
#define OVRA_SO_SNDTIMEO 0x1005
#define OVRA_SO_RCVTIMEO 0x1006
#define OVRA_SO_ERROR 0x1007
#define OVRA_SO_TXDATA 0x1009
#define OVRA_SO_RXDATA 0x1010
#define OVRA_SO_NONBLOCK 0x1011
#define OVRA_SO_TCPSACK 0x1012
#define OVRA_SO_WINSCALE 0x1013
/* TCP level options. */
#define OVRA_TCP_NODELAY 1
#define OVRA_TCP_KEEPIDLE 3
#define OVRA_TCP_MAXSEG 4

#define OVRA_MSG_PEEK 0x02
#define OVRA_MSG_DONTWAIT 0x20
#define OVRA_FIONBIO 1

#define OVRA_SOCKET_MODULE_ID 5
/* Error codes of the last error. */
enum {
    OVRA_SOCK_ENOTCONN = 8,
    OVRA_SOCK_ECONNRESET = 10,
    OVRA_SOCK_EINVAL = 15,
    OVRA_SOCK_ENOBUFS = 24,
    OVRA_SOCK_ECONNREFUSED = 26,
    OVRA_SOCK_ETIMEDOUT = 34,
    OVRA_SOCK_EWOULDBLOCK = 35,
};

/* Socket addresses: byte 0 length (written 0), byte 1 family, port in
 * network order. */
typedef struct __attribute__((packed)) {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint8_t sin_addr[4];
    uint8_t sin_zero[8];
} ovra_sockaddr_in;
typedef struct __attribute__((packed)) {
    uint8_t sin6_len;
    uint8_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
} ovra_sockaddr_in6;
typedef struct __attribute__((packed)) {
    uint8_t sa_len;
    uint8_t sa_family;
    uint8_t sa_data[26];
} ovra_sockaddr;

#define OVRA_FD_SETSIZE 16
typedef struct {
    uint32_t fd_count;
    int32_t fd_array[OVRA_FD_SETSIZE];
} ovra_fd_set;
typedef struct {
    int32_t tv_sec;
    int32_t tv_usec;
} ovra_timeval;

int ovra_socket_bsd_socket(int32_t family, int32_t type, int32_t protocol);
int ovra_socket_bsd_bind(int32_t s, const ovra_sockaddr *addr, int32_t addrlen);
int ovra_socket_bsd_connect(int32_t s, const ovra_sockaddr *addr, int32_t addrlen);
int ovra_socket_bsd_listen(int32_t s, int32_t backlog);
int ovra_socket_bsd_accept(int32_t s, ovra_sockaddr *addr, int32_t *addrlen);
int ovra_socket_bsd_close(int32_t s);
int ovra_socket_bsd_shutdown(int32_t s, int32_t how);
int ovra_socket_bsd_send(int32_t s, const void *buf, int32_t len, int32_t flags);
int ovra_socket_bsd_send_to(int32_t s, const void *buf, int32_t len, int32_t flags, const ovra_sockaddr *to,
                            int32_t tolen);
int ovra_socket_bsd_recv(int32_t s, void *buf, int32_t len, int32_t flags);
int ovra_socket_bsd_recv_from(int32_t s, void *buf, int32_t len, int32_t flags, ovra_sockaddr *from,
                              int32_t *fromlen);
int ovra_socket_bsd_set_sock_opt(int32_t s, int32_t level, int32_t option, const void *value, int32_t length);
int ovra_socket_bsd_get_sock_opt(int32_t s, int32_t level, int32_t option, void *value, int32_t *length);
int ovra_socket_bsd_ioctl(int32_t s, int32_t command, const void *argument);
int ovra_socket_bsd_select(int32_t count, ovra_fd_set *rd, ovra_fd_set *wr, ovra_fd_set *ex,
                           const ovra_timeval *timeout);
void ovra_socket_bsd_fd_zero(ovra_fd_set *set);
void ovra_socket_bsd_fd_set(int32_t s, ovra_fd_set *set);
uint8_t ovra_socket_bsd_fd_isset(int32_t s, ovra_fd_set *set);
int ovra_socket_bsd_get_sock_name(int32_t s, ovra_sockaddr *addr, int32_t *addrlen);
int ovra_socket_bsd_get_peer_name(int32_t s, ovra_sockaddr *addr, int32_t *addrlen);
/* 1 converted, 0 not an address. */
int ovra_socket_bsd_inet_pton(int32_t family, const char *text, void *out);
const char *ovra_socket_bsd_inet_ntop(int32_t family, const void *src, char *dst, size_t size);
/* Binds the socket to the local address of the cid's context (of the socket's
 * family); the bind result, -1 when the context has no such address. */
int ovra_socket_set_cid(int32_t s, uint8_t cid);
void ovra_socket_bsd_set_errno(int32_t s);
/* The calling task's last socket error. */
int32_t ovra_socket_last_error(void);
/* The translated error value the stack holds for a socket. */
int32_t ovra_socket_errno(int32_t s);
int32_t ovra_socket_errno_from_stack(int32_t stack_error);
/* API address <-> stack address (28-byte buffers). */
void ovra_socket_sockaddr_to_stack(const void *api, void *stack);
int ovra_socket_copy_sockaddr(const void *stack, void *api);

uint32_t ovra_socket_htonl(uint32_t v);
uint32_t ovra_socket_ntohl(uint32_t v);
uint16_t ovra_socket_htons(uint16_t v);
uint16_t ovra_socket_ntohs(uint16_t v);

/* ---- address text helpers ---- */
/* The family found and a socket address of the IPv6 size. */
typedef struct __attribute__((packed)) {
    uint8_t family; /* 2, 10, 0 none */
    ovra_sockaddr_in6 addr;
} ovra_socket_server_addr;
/* 0 numeric address parsed, 1 host name, 2 number out of 0..255, 3 wrong
 * length, trailing dot or a form the selector (0 IPv4, 1 IPv6, 2 either) does
 * not allow, 4 bad arguments. */
int ovra_socket_check_ip_or_domain(const char *text, uint32_t length, ovra_socket_server_addr *out,
                                   uint8_t selector);
/* 0 done (selector narrowed to 0 or 1); 2 invalid or incompatible version; 3
 * not resolved; 255 NULL pointer or zero length. */
int ovra_socket_host_to_sockaddr(const char *host, uint32_t length, uint8_t cid, uint16_t port,
                                 uint8_t *selector, ovra_socket_server_addr *out);
/* Splits host:port, [IPv6]:port and host/path; text is modified in place for
 * the bracketed form. 1 parsed, 0 bad port or missing ']', -1 bad arguments. */
int ovra_socket_parse_addr_and_port(char *text, uint32_t length, char *host, uint32_t *host_length,
                                    uint16_t *port, uint8_t *port_given, uint8_t *bracketed);

#ifdef __cplusplus
}
#endif
