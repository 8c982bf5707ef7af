// The NTP network record, resolution on the context and the socket adapter
// that runs the SNTP engine.
#include "clients/ntp/sntp_net.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

#include "ovra/ovra_dns.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define NTP_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

struct _net_record {
    uint8_t cid = 1;
    bool v4 = false;
    bool v6 = false;
    bool configured = false;
};

std::mutex _mtx;  // "the NTP mutex": the record, the names and the handle
_net_record *_net = nullptr;
OVRA_PDP_HANDLE _pdp = nullptr;
char _names[OVRA_PDP_CID_MAX][8];

constexpr uint8_t _pdp_v4 = 0, _pdp_v6 = 2, _pdp_v4v6 = 3;
constexpr size_t _work = 1024;

// Which families the context offers; ok or the failure.
sntp_result _families(uint8_t cid, bool *v4, bool *v6) {
    OVRA_PDP_HANDLE h;
    {
        std::lock_guard lk(_mtx);
        if (!_net) return sntp_result::no_pdp;
        h = _pdp;
    }
    if (!h) return sntp_result::server_unusable;
    sntp_result r = sntp_result::ok;
    uint8_t status = 0, type = 0;
    if (ovra_pdp_status_get(h, cid, &status) != 1)
        r = sntp_result::pdp_unreadable;
    else if (status != 1)
        r = sntp_result::context_down;
    else if (ovra_pdp_type_get(h, cid, &type) != 1)
        r = sntp_result::pdp_unreadable;
    else if (type == _pdp_v4)
        *v4 = true, *v6 = false;
    else if (type == _pdp_v6)
        *v4 = false, *v6 = true;
    else if (type == _pdp_v4v6) {
        uint8_t a[16];
        *v4 = ovra_pdp_get_my_ip(h, cid, 0, a) == 1;
        *v6 = ovra_pdp_get_my_ip(h, cid, 1, a) == 1;
    } else
        r = sntp_result::pdp_unreadable;
    return r;
}

bool _lookup(const char *server, int32_t family, uint8_t cid, uint8_t *out, size_t length) {
    char *work = static_cast<char *>(ovra_os_malloc(_work + strlen(server)));
    if (!work) return false;
    ovra_hostent entry{}, *result = nullptr;
    int32_t error = 0;
    bool ok = ovra_socket_bsd_get_host_by_name_2_r_cid(server, family, &entry, work, _work + strlen(server),
                                                       &result, &error, cid) == 0 &&
              result && result->h_addrtype == family && result->h_addr_list && result->h_addr_list[0];
    if (ok) memcpy(out, result->h_addr_list[0], length);
    ovra_os_free(work);
    return ok;
}

sntp_result _send_error(int32_t stack_error) {
    switch (stack_error) {
        case 34:
            return sntp_result::send_refused;
        case 8:
        case 13:
        case 14:
        case 21:
            return sntp_result::send_error15;
        case 9:
            return sntp_result::send_error16;
        case 10:
            return sntp_result::send_error17;
        case 26:
            return sntp_result::send_error18;
        default:
            return sntp_result::generic;
    }
}

bool _same_peer(const uint8_t *from, int32_t from_length, const ovra_sockaddr_in6 &to, uint8_t family) {
    if (family == OVRA_AF_INET) {
        auto *a = reinterpret_cast<const ovra_sockaddr_in *>(from);
        auto *b = reinterpret_cast<const ovra_sockaddr_in *>(&to);
        return from_length >= 8 && a->sin_family == OVRA_AF_INET && a->sin_port == b->sin_port &&
               !memcmp(a->sin_addr, b->sin_addr, 4);
    }
    auto *a = reinterpret_cast<const ovra_sockaddr_in6 *>(from);
    return from_length >= 24 && a->sin6_family == OVRA_AF_INET6 && a->sin6_port == to.sin6_port &&
           !memcmp(a->sin6_addr, to.sin6_addr, 16);
}

const char *_cid_name(uint8_t cid) {
    return cid >= 1 && cid <= OVRA_PDP_CID_MAX && _names[cid - 1][0] ? _names[cid - 1] : "CID?";
}

uint64_t _now_ms() {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

// Waits for the reply of the current attempt. ok, or the attempt is over.
sntp_outcome _wait(sntp_engine &e, int s, const ovra_sockaddr_in6 &to, uint8_t family, uint8_t *buf) {
    for (;;) {
        uint32_t left = sntp_engine_left(&e, _now_ms());
        if (left == 0) break;
        ovra_fd_set rd;
        ovra_socket_bsd_fd_zero(&rd);
        ovra_socket_bsd_fd_set(s, &rd);
        ovra_timeval tv{int32_t(left / 1000), int32_t(left % 1000) * 1000};
        if (ovra_socket_bsd_select(0, &rd, nullptr, nullptr, &tv) <= 0) break;
        uint8_t from[28] = {};
        int32_t from_length = sizeof from;
        int n = ovra_socket_bsd_recv_from(s, buf, int32_t(SNTP_MAX_PACKET), 0,
                                          reinterpret_cast<ovra_sockaddr *>(from), &from_length);
        if (n < 0) {
            ovra_os_taskSleep(ovra_os_ms2ticks(50));
            continue;
        }
        bool ours = _same_peer(from, from_length, to, family);
        if (!ours) NTP_TRACE(TL_WARNING, "sntp: datagram from another sender dropped");
        sntp_outcome o = sntp_engine_datagram(&e, buf, size_t(n), ours);
        if (o.step != sntp_step::wait) return o;
    }
    sntp_engine_expired(&e);
    return {sntp_step::send, sntp_result::no_reply, {}};
}

}  // namespace

extern "C" int ovra_cid_names_init(void) {
    std::lock_guard lk(_mtx);
    if (!_net) {
        _net = new (std::nothrow) _net_record;
        if (!_net) return 1;
    }
    if (!_pdp && ovra_pdp_init(&_pdp, nullptr, nullptr) != 1) return 1;
    if (!_names[0][0])  // once: workers read them without the lock
        for (unsigned i = 0; i < OVRA_PDP_CID_MAX; i++) snprintf(_names[i], sizeof _names[i], "CID%u", i + 1);
    return 0;
}

int sntp_net_set_cid(uint8_t cid) {
    std::lock_guard lk(_mtx);
    if (!_net || cid == 0 || cid > OVRA_PDP_CID_MAX) return 0;
    _net->cid = cid;
    return 1;
}

uint8_t sntp_net_cid(void) {
    std::lock_guard lk(_mtx);
    return _net ? _net->cid : 0;
}

sntp_result sntp_net_configure(void) {
    std::lock_guard lk(_mtx);
    if (!_net) return sntp_result::bad_args;
    _net->configured = true;
    return sntp_result::ok;
}

int sntp_net_off(void) {
    std::lock_guard lk(_mtx);
    if (_net) _net->configured = false;
    return 1;
}

sntp_result sntp_net_resolve(const char *server, ovra_sockaddr_in6 *address, uint8_t *family) {
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        if (!_net) return sntp_result::not_resolved;
        cid = _net->cid;
    }
    bool v4 = false, v6 = false;
    sntp_result r = _families(cid, &v4, &v6);
    if (r != sntp_result::ok) {
        NTP_TRACE(TL_ERROR, "sntp_get_my_IP_family failed: %d", int(r));
        return sntp_result::not_resolved;
    }
    memset(address, 0, sizeof *address);
    if (v6) {
        if (_lookup(server, OVRA_AF_INET6, cid, address->sin6_addr, 16)) {
            address->sin6_family = OVRA_AF_INET6;
            *family = OVRA_AF_INET6;
        } else
            v6 = false;
    }
    if (!v6 && v4) {
        auto *a4 = reinterpret_cast<ovra_sockaddr_in *>(address);
        if (_lookup(server, OVRA_AF_INET, cid, a4->sin_addr, 4)) {
            a4->sin_family = OVRA_AF_INET;
            *family = OVRA_AF_INET;
        } else
            v4 = false;
    }
    {
        std::lock_guard lk(_mtx);
        if (_net) _net->v4 = v4, _net->v6 = v6;
    }
    return v4 || v6 ? sntp_result::ok : sntp_result::not_resolved;
}

sntp_result sntp_exchange_run(const sntp_request &request, const ovra_sockaddr_in6 &address, uint8_t family,
                              uint16_t port, sntp_stamp *transmit) {
    uint8_t cid = sntp_net_cid();
    int s = ovra_socket_bsd_socket(family, OVRA_SOCK_DGRAM, 17);
    if (s < 0) return sntp_result::no_socket;
    uint8_t *buf = static_cast<uint8_t *>(ovra_os_malloc(SNTP_MAX_PACKET));
    if (!buf) {
        ovra_socket_bsd_close(s);
        return sntp_result::no_memory;
    }
    ovra_sockaddr_in6 to = address;
    int32_t to_length = 28;
    if (family == OVRA_AF_INET) {
        reinterpret_cast<ovra_sockaddr_in *>(&to)->sin_port = ovra_socket_htons(port);
        to_length = 16;
    } else
        to.sin6_port = ovra_socket_htons(port);

    sntp_result result = sntp_result::generic;
    if (ovra_socket_set_cid(s, cid) != 0) {
        NTP_TRACE(TL_ERROR, "sntp: cannot bind the socket to %s", _cid_name(cid));
    } else {
        sntp_engine e;
        sntp_engine_init(&e, request.timeout_s, request.key_id, request.keys);
        for (;;) {
            uint8_t xmt[8];
            if (!ntp_random_bytes(xmt, sizeof xmt)) {
                result = sntp_result::generic;
                break;
            }
            sntp_outcome o = sntp_engine_next(&e, _now_ms(), xmt);
            if (o.step == sntp_step::done) {
                result = o.result;
                break;
            }
            int n = ovra_socket_bsd_send_to(s, e.sent, int32_t(e.sent_length), 0,
                                            reinterpret_cast<const ovra_sockaddr *>(&to), to_length);
            if (n < 0) {
                result = sntp_engine_send_failed(&e, _send_error(ovra_socket_last_error())).result;
                break;
            }
            if (size_t(n) != e.sent_length) {
                NTP_TRACE(TL_ERROR, "NOT all data transmitted! %d", n);
                result = sntp_engine_send_failed(&e, sntp_result::short_send).result;
                break;
            }
            o = _wait(e, s, to, family, buf);
            if (o.step == sntp_step::done) {
                result = o.result;
                if (result == sntp_result::ok && transmit) *transmit = o.transmit;
                break;
            }
            NTP_TRACE(TL_WARNING, "sntp: attempt %u failed: %d", e.attempts, int(o.result));
        }
    }
    ovra_os_free(buf);
    ovra_socket_bsd_close(s);
    return result;
}
