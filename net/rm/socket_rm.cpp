// Request family 5: BSD sockets for customer applications. The application
// names its sockets by application id; the socket number stays inside.
//
//  sub  operation                          parameters (id = the socket's application id)
//   0   ovra_socket_bsd_socket             (family, type, protocol) -> out[0] id
//   1   ovra_socket_bsd_bind               (id, addr, addrlen)
//   2   ovra_socket_bsd_connect            (id, addr, addrlen)
//   3   ovra_socket_bsd_listen             (id, backlog)
//   4   ovra_socket_bsd_accept             (id, addr out, int32_t *addrlen) -> out[0] new id
//   5   ovra_socket_bsd_close              (id)
//   6   ovra_socket_bsd_shutdown           (id, how)
//   7   ovra_socket_bsd_send               (id, buffer, length, flags)
//   8   ovra_socket_bsd_send_to            (id, buffer, length, flags, to, tolen)
//   9   ovra_socket_bsd_recv               (id, buffer, length, flags)
//  10   ovra_socket_bsd_recv_from          (id, buffer, length, flags, from out, int32_t *fromlen)
//  11   ovra_socket_bsd_set_sock_opt       (id, level, option, value, length)
//  12   ovra_socket_bsd_get_sock_opt       (id, level, option, value out, int32_t *length)
//  13   ovra_socket_bsd_ioctl              (id, command, argument)
//  14   ovra_socket_bsd_select             (count, read set, write set, except set, timeout); sets of ids
//  15   ovra_socket_bsd_fd_zero            (set)
//  16   ovra_socket_bsd_fd_set             (id, set)
//  17   ovra_socket_bsd_fd_isset           (id, set)
//  18   ovra_socket_bsd_get_sock_name      (id, addr out, int32_t *addrlen)
//  19   ovra_socket_bsd_get_peer_name      (id, addr out, int32_t *addrlen)
//  20   ovra_socket_bsd_inet_pton          (family, text, out)
//  21   ovra_socket_bsd_inet_ntop          (family, source, text out, size) -> result the text
//  22   ovra_socket_set_cid                (id, cid)
//  23   ovra_socket_last_error             ()
//  24   ovra_socket_errno                  (id)
//  25..28 ovra_socket_htonl, ntohl, htons, ntohs (value)
//  29   ovra_socket_check_ip_or_domain     (text, length, out, selector)
//  30   ovra_socket_host_to_sockaddr       (host, length, cid, port, uint8_t *selector, out)
//  31   ovra_socket_parse_addr_and_port    (text, length, host, uint32_t *host_length, uint16_t *port,
//                                           uint8_t *port_given, uint8_t *bracketed)
//
// The socket number is the handle recorded in the client's slot; a socket
// the application leaves open is closed at once (linger 0) when it stops.
#include "net/rm/net_rm_dispatchers.h"
#include "runtime/rm/rm_family.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"

namespace {

void *_as_handle(int s) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(s));
}

// The caller's socket under the id in params[i], -1 when the client holds none.
int _socket_of(const ovra_rm_request *r, unsigned i = 0) {
    void *h = rm_handle(r, OVRA_RM_FAM_SOCKET, i);
    return h ? static_cast<int>(reinterpret_cast<intptr_t>(h)) : -1;
}

// Records a new socket for the client; a socket that cannot be recorded is
// closed again (0 cannot be recorded: it reads as NULL).
intptr_t _adopt(ovra_rm_request *r, ovra_rm_response *resp, int s) {
    if (s < 0) return s;
    uintptr_t id = 0;
    if (s == 0 || !ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_SOCKET, _as_handle(s), &id)) {
        OVRA_TRACE(TC_SOCKET, TL_ERROR, "%s: socket %d not recorded for the client", __func__, s);
        ovra_socket_bsd_close(s);
        return -1;
    }
    resp->out[0] = id;
    return s;
}

// Ids of one application set -> socket numbers; false when one is not the caller's.
bool _to_sockets(const ovra_rm_request *r, const ovra_fd_set *ids, ovra_fd_set *socks, int32_t *id_of) {
    ovra_socket_bsd_fd_zero(socks);
    if (!ids) return true;
    if (ids->fd_count > OVRA_FD_SETSIZE) return false;
    for (uint32_t i = 0; i < ids->fd_count; i++) {
        void *h = ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SOCKET,
                                             static_cast<uint32_t>(ids->fd_array[i]));
        if (!h) return false;
        int s = static_cast<int>(reinterpret_cast<intptr_t>(h));
        socks->fd_array[socks->fd_count] = s;
        id_of[socks->fd_count++] = ids->fd_array[i];
    }
    return true;
}

void _to_ids(const ovra_fd_set *socks, const ovra_fd_set *asked, const int32_t *id_of, ovra_fd_set *ids) {
    ovra_fd_set out{};
    for (uint32_t i = 0; i < socks->fd_count; i++)
        for (uint32_t j = 0; j < asked->fd_count; j++)
            if (asked->fd_array[j] == socks->fd_array[i]) {
                out.fd_array[out.fd_count++] = id_of[j];
                break;
            }
    *ids = out;
}

uint32_t _select(ovra_rm_request *r, ovra_rm_response *resp) {
    ovra_fd_set *app[3] = {rm_arg<ovra_fd_set *>(r, 1), rm_arg<ovra_fd_set *>(r, 2),
                           rm_arg<ovra_fd_set *>(r, 3)};
    ovra_fd_set asked[3], ready[3];
    int32_t id_of[3][OVRA_FD_SETSIZE] = {};
    for (int k = 0; k < 3; k++)
        if (!_to_sockets(r, app[k], &asked[k], id_of[k])) return OVRA_RM_INVALID;
    for (int k = 0; k < 3; k++) ready[k] = asked[k];
    resp->result = ovra_socket_bsd_select(rm_arg<int32_t>(r, 0), app[0] ? &ready[0] : nullptr,
                                          app[1] ? &ready[1] : nullptr, app[2] ? &ready[2] : nullptr,
                                          rm_arg<const ovra_timeval *>(r, 4));
    for (int k = 0; k < 3; k++)
        if (app[k] && resp->result >= 0) _to_ids(&ready[k], &asked[k], id_of[k], app[k]);
    return OVRA_RM_OK;
}

// Operations that need no socket of the caller.
bool _free_op(uint16_t sub) {
    switch (sub) {
        case OVRA_SOCKET_SUB_SOCKET:
        case OVRA_SOCKET_SUB_SELECT:
        case OVRA_SOCKET_SUB_FD_ZERO:
        case OVRA_SOCKET_SUB_FD_SET:
        case OVRA_SOCKET_SUB_FD_ISSET:
        case OVRA_SOCKET_SUB_INET_PTON:
        case OVRA_SOCKET_SUB_INET_NTOP:
        case OVRA_SOCKET_SUB_LAST_ERROR:
        case OVRA_SOCKET_SUB_HTONL:
        case OVRA_SOCKET_SUB_NTOHL:
        case OVRA_SOCKET_SUB_HTONS:
        case OVRA_SOCKET_SUB_NTOHS:
        case OVRA_SOCKET_SUB_CHECK_IP_OR_DOMAIN:
        case OVRA_SOCKET_SUB_HOST_TO_SOCKADDR:
        case OVRA_SOCKET_SUB_PARSE_ADDR_AND_PORT:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t ovra_socket_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_SOCKET_SUB_COUNT) return OVRA_RM_UNKNOWN;
    auto i32 = [r](unsigned i) { return rm_arg<int32_t>(r, i); };
    auto ptr = [r](unsigned i) { return rm_arg<void *>(r, i); };
    auto len = [r](unsigned i) { return rm_arg<int32_t *>(r, i); };
    auto addr = [r](unsigned i) { return rm_arg<ovra_sockaddr *>(r, i); };
    int s = -1;
    if (!_free_op(r->sub_id) && (s = _socket_of(r)) < 0) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_SOCKET_SUB_SOCKET:
            resp->result = _adopt(r, resp, ovra_socket_bsd_socket(i32(0), i32(1), i32(2)));
            break;
        case OVRA_SOCKET_SUB_BIND:
            resp->result = ovra_socket_bsd_bind(s, addr(1), i32(2));
            break;
        case OVRA_SOCKET_SUB_CONNECT:
            resp->result = ovra_socket_bsd_connect(s, addr(1), i32(2));
            break;
        case OVRA_SOCKET_SUB_LISTEN:
            resp->result = ovra_socket_bsd_listen(s, i32(1));
            break;
        case OVRA_SOCKET_SUB_ACCEPT:
            resp->result = _adopt(r, resp, ovra_socket_bsd_accept(s, addr(1), len(2)));
            break;
        case OVRA_SOCKET_SUB_CLOSE:
            // Given up either way: a number kept after a failed close could name
            // someone else's socket by the time the application stops.
            resp->result = ovra_socket_bsd_close(s);
            ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_SOCKET, _as_handle(s));
            break;
        case OVRA_SOCKET_SUB_SHUTDOWN:
            resp->result = ovra_socket_bsd_shutdown(s, i32(1));
            break;
        case OVRA_SOCKET_SUB_SEND:
            resp->result = ovra_socket_bsd_send(s, ptr(1), i32(2), i32(3));
            break;
        case OVRA_SOCKET_SUB_SEND_TO:
            resp->result = ovra_socket_bsd_send_to(s, ptr(1), i32(2), i32(3), addr(4), i32(5));
            break;
        case OVRA_SOCKET_SUB_RECV:
            resp->result = ovra_socket_bsd_recv(s, ptr(1), i32(2), i32(3));
            break;
        case OVRA_SOCKET_SUB_RECV_FROM:
            resp->result = ovra_socket_bsd_recv_from(s, ptr(1), i32(2), i32(3), addr(4), len(5));
            break;
        case OVRA_SOCKET_SUB_SET_SOCK_OPT:
            resp->result = ovra_socket_bsd_set_sock_opt(s, i32(1), i32(2), ptr(3), i32(4));
            break;
        case OVRA_SOCKET_SUB_GET_SOCK_OPT:
            resp->result = ovra_socket_bsd_get_sock_opt(s, i32(1), i32(2), ptr(3), len(4));
            break;
        case OVRA_SOCKET_SUB_IOCTL:
            resp->result = ovra_socket_bsd_ioctl(s, i32(1), ptr(2));
            break;
        case OVRA_SOCKET_SUB_SELECT:
            return _select(r, resp);
        case OVRA_SOCKET_SUB_FD_ZERO:
            ovra_socket_bsd_fd_zero(rm_arg<ovra_fd_set *>(r, 0));
            resp->result = 0;
            break;
        case OVRA_SOCKET_SUB_FD_SET:
            ovra_socket_bsd_fd_set(i32(0), rm_arg<ovra_fd_set *>(r, 1));
            resp->result = 0;
            break;
        case OVRA_SOCKET_SUB_FD_ISSET:
            resp->result = ovra_socket_bsd_fd_isset(i32(0), rm_arg<ovra_fd_set *>(r, 1));
            break;
        case OVRA_SOCKET_SUB_GET_SOCK_NAME:
            resp->result = ovra_socket_bsd_get_sock_name(s, addr(1), len(2));
            break;
        case OVRA_SOCKET_SUB_GET_PEER_NAME:
            resp->result = ovra_socket_bsd_get_peer_name(s, addr(1), len(2));
            break;
        case OVRA_SOCKET_SUB_INET_PTON:
            resp->result = ovra_socket_bsd_inet_pton(i32(0), rm_arg<const char *>(r, 1), ptr(2));
            break;
        case OVRA_SOCKET_SUB_INET_NTOP:
            resp->result = reinterpret_cast<intptr_t>(
                ovra_socket_bsd_inet_ntop(i32(0), ptr(1), rm_arg<char *>(r, 2), rm_arg<size_t>(r, 3)));
            break;
        case OVRA_SOCKET_SUB_SET_CID:
            resp->result = ovra_socket_set_cid(s, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_SOCKET_SUB_LAST_ERROR:
            resp->result = ovra_socket_last_error();
            break;
        case OVRA_SOCKET_SUB_ERRNO:
            resp->result = ovra_socket_errno(s);
            break;
        case OVRA_SOCKET_SUB_HTONL:
            resp->result = ovra_socket_htonl(rm_arg<uint32_t>(r, 0));
            break;
        case OVRA_SOCKET_SUB_NTOHL:
            resp->result = ovra_socket_ntohl(rm_arg<uint32_t>(r, 0));
            break;
        case OVRA_SOCKET_SUB_HTONS:
            resp->result = ovra_socket_htons(rm_arg<uint16_t>(r, 0));
            break;
        case OVRA_SOCKET_SUB_NTOHS:
            resp->result = ovra_socket_ntohs(rm_arg<uint16_t>(r, 0));
            break;
        case OVRA_SOCKET_SUB_CHECK_IP_OR_DOMAIN:
            resp->result = ovra_socket_check_ip_or_domain(rm_arg<const char *>(r, 0), rm_arg<uint32_t>(r, 1),
                                                          rm_arg<ovra_socket_server_addr *>(r, 2),
                                                          rm_arg<uint8_t>(r, 3));
            break;
        case OVRA_SOCKET_SUB_HOST_TO_SOCKADDR:
            resp->result = ovra_socket_host_to_sockaddr(
                rm_arg<const char *>(r, 0), rm_arg<uint32_t>(r, 1), rm_arg<uint8_t>(r, 2),
                rm_arg<uint16_t>(r, 3), rm_arg<uint8_t *>(r, 4), rm_arg<ovra_socket_server_addr *>(r, 5));
            break;
        case OVRA_SOCKET_SUB_PARSE_ADDR_AND_PORT:
            resp->result = ovra_socket_parse_addr_and_port(
                rm_arg<char *>(r, 0), rm_arg<uint32_t>(r, 1), rm_arg<char *>(r, 2), rm_arg<uint32_t *>(r, 3),
                rm_arg<uint16_t *>(r, 4), rm_arg<uint8_t *>(r, 5), rm_arg<uint8_t *>(r, 6));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

// A socket left open: reset at once (linger on, 0 s) rather than linger on
// behalf of an application that is gone.
uint32_t ovra_socket_rm_release(void *handle, void *) {
    int s = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    if (s == 0) return OVRA_RM_INVALID;
    const int32_t linger[2] = {1, 0};
    int set = ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_LINGER, linger, sizeof linger);
    int closed = ovra_socket_bsd_close(s);
    return set == -1 || closed == -1 ? OVRA_RM_FAILED : OVRA_RM_OK;
}
