// The #SSL connection commands: #SSLD and #SSLO (connect, or resume, in
// command or online mode), #SSLH (close), #SSLS (state), #SSLI (counters) and
// #SSLRECV (read in command mode). Each posts a request to the SSL socket
// service and turns its result code into the final result.
#include <stdio.h>
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/commands/atssl_cmd_common.h"

namespace atssl_at {
namespace {

// Handlers here check their parameters first, then the profile and connection state, and only then
// build an ipssl_request and pass it with a wait time to call(). When call() does not return 1 the
// handler leaves at once; otherwise it maps the reply's result number to ok(), a CME code or, for
// a connect, enter_online(). The host counts SSL IDs from 1 and the service from 0, so requests
// and info queries carry id - 1. Reply data of a read belongs to the handler, which must free it.
void _connect_result(at_cmd &c, const ipssl_reply &r, bool sd, uint8_t id) {
    switch (r.result) {
        case 0:
            return c.ok();
        case 1:
            return enter_online(c, id);
        case 17:
            return c.cme(cme_code::ssl_already_activated);
        case 8:
            return c.cme(cme_code::not_allowed);
        // A version failure has its own code for #SSLD alone; with sd false, result 28 falls
        // through and is reported like an unknown number.
        case 28:
            if (sd) return c.cme(cme_code::ssl_version);
            [[fallthrough]];
        default:
            return c.cme(cme_code::ssl_generic);
    }
}

// The #SSLD request: host (quotes taken off), port, time-out and mode.
ipssl_request *_connect_request(at_cmd &c, uint8_t id, const char *addr, size_t alen, uint32_t port,
                                uint32_t timeout, uint32_t mode) {
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCON_REQ, int8_t(id - 1));
    if (!req) return nullptr;
    // memcpy() leaves the extra byte untouched, so the host's terminator rests on the allocation
    // being zeroed.
    req->host = static_cast<char *>(ovra_os_calloc(alen + 1));
    if (!req->host) {
        ovra_os_free(req);
        return nullptr;
    }
    memcpy(req->host, addr, alen);
    // Value 0 asks for a new connection; so() sends the same request type with value 3 to resume
    // one.
    req->value = 0;
    req->port = uint16_t(port);
    req->timeout = timeout;
    req->conn_mode = uint16_t(mode);
    req->at_handle = c.handle();
    req->at_instance = c.instance();
    return req;
}

bool _info_line(at_cmd &c, uint8_t id) {
    uint32_t sent = 0, recv = 0, pend = 0;
    uint8_t flag = 0;
    int8_t cid = int8_t(id - 1);
    // All four values are fetched before anything is printed, so a failed query yields false and
    // no partial line.
    if (ipssl_utils_get_info(0, cid, &sent, 4) != 1 || ipssl_utils_get_info(1, cid, &recv, 4) != 1 ||
        ipssl_utils_get_info(2, cid, &pend, 4) != 1 || ipssl_utils_get_info(3, cid, &flag, 1) != 1)
        return false;
    c.info("%s: %ld,%ld,%ld,%ld,%d", c.name(), long(id), long(sent), long(recv), long(pend), flag);
    return true;
}

// The received bytes as the port takes them, then the final OK.
void _recv_out(at_cmd &c, const ipssl_reply &r) {
    // A length of 0 prints this line with 0 and then TIMEOUT; the caller still ends the command
    // with ok().
    c.info("%s: %d", c.name(), r.length);
    if (r.length == 0) {
        c.line("TIMEOUT");
        return;
    }
    uint32_t done = 0;
    while (done < r.length) {
        // With a null buffer and -1 the call sends nothing and gives the room the port has.
        int space = ovra_atp_tx(c.handle(), c.instance(), nullptr, -1);
        if (space <= 0) {
            ovra_os_taskSleep(ovra_os_ms2ticks(10));
            continue;
        }
        // With 1000 bytes received, 600 sent and room for 256, the pieces are 256 and then the
        // last 144. Only bytes the port accepted move done, so a short write continues where it
        // stopped.
        uint32_t piece = r.length - done < uint32_t(space) ? r.length - done : uint32_t(space);
        int w = ovra_atp_tx(c.handle(), c.instance(), r.data + done, int(piece));
        if (w > 0) done += uint32_t(w);
        if (done < r.length) ovra_os_taskSleep(ovra_os_ms2ticks(10));
    }
}

}  // namespace

// ---- #SSLD / #SSLO ----

void sd(at_cmd &c) {
    if (!begin(c, "#SSLD: (1-10),(1-65535),,(0),(0,1),(1-5000)", false)) return;
    const int n = c.count();
    uint32_t port = 0, closure = 0, mode = 1, timeout = 0, id = 0;
    const char *addr = c.item(2);
    size_t alen = strlen(addr);
    // Only a matching pair of quotes is removed. From here on alen bounds the host, not a
    // terminator: the closing quote still follows it. An empty pair leaves alen 0, which the check
    // below refuses.
    if (alen >= 2 && addr[0] == '"' && addr[alen - 1] == '"') {
        addr++;
        alen -= 2;
    }
    // The last two parameters may be missing or blank, which keeps mode 1 and timeout 0.
    if (n < 4 || n > 6 || !in(c, 0, 1, ATSSL_ID_MAX, &id) || !in(c, 1, 1, 65535, &port, 5) || alen == 0 ||
        alen > 200 || !in(c, 3, 0, 0, &closure) || (n > 4 && c.has(4) && !in(c, 4, 0, 1, &mode)) ||
        (n > 5 && c.has(5) && !in(c, 5, 1, 5000, &timeout, 4)))
        return c.error("parameters");
    if (!profile(uint8_t(id))) return c.cme(cme_code::not_supported);
    if (!ipssl_get_enable_state(int8_t(id - 1)) || !enabled(uint8_t(id)))
        return c.cme(cme_code::ssl_not_activated);
    atssl_profile *p = profile(uint8_t(id));
    // online_data() ignores host data while send_pending is set on a profile with equalizeTx, so a
    // flag left over from an earlier session would stall the new one.
    p->send_pending = 0;
    ipssl_request *req = _connect_request(c, uint8_t(id), addr, alen, port, timeout, mode);
    ipssl_reply r{};
    if (call(c, req, wait_ms(timeout, p) + 60000, &r) != 1) return;
    _connect_result(c, r, true, uint8_t(id));
}

void so(at_cmd &c) {
    if (!begin(c, "#SSLO: (1-10)", false)) return;
    if (c.count() != 1) return c.cme(cme_code::not_supported);
    uint8_t id = 0;
    atssl_profile *p = ssl_id(c, 0, &id);
    if (!p) return;
    // Both state queries must give 3, so a session that is open or closed is refused before any
    // request is made.
    if (state(id) != 3 || state(id, 5) != 3) return c.error("not suspended");
    // The transmit path resumes with the connection.
    p->send_pending = 0;
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCON_REQ, int8_t(id - 1));
    if (req) {
        req->value = 3;
        req->at_handle = c.handle();
        req->at_instance = c.instance();
    }
    ipssl_reply r{};
    if (call(c, req, wait_ms(0, p), &r) != 1) return;
    _connect_result(c, r, false, id);
}

// ---- #SSLH ----

void sh(at_cmd &c) {
    if (!begin(c, "#SSLH: (1-10),(0)", false)) return;
    uint32_t closure = 0;
    if (c.count() < 1 || c.count() > 2 || (c.count() == 2 && c.has(1) && !in(c, 1, 0, 0, &closure)))
        return c.cme(cme_code::not_supported);
    uint8_t id = 0;
    if (!ssl_id(c, 0, &id)) return;
    uint8_t st = state(id);
    // A connection already closed counts as success, and the service is not asked.
    if (st == 1) return c.ok();
    if (st == 0) return c.cme(cme_code::ssl_not_activated);
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCLOSE_REQ, int8_t(id - 1));
    // online_data() closes with the same request and reason but also sets online_close; here that
    // field stays as allocated.
    if (req) req->reason = 1;
    ipssl_reply r{};
    if (call(c, req, answer_margin_ms, &r) != 1) return;
    // A completed close is result 3, not the 0 that the connect and read replies use.
    if (r.result == 3) return c.ok();
    c.cme(r.result == 8 ? cme_code::not_allowed : cme_code::ssl_generic);
}

// ---- #SSLS ----

void ss(at_cmd &c) {
    if (!begin(c, "#SSLS: (1-10)", false)) return;
    uint32_t id = 0;
    if (c.count() != 1 || !in(c, 0, 1, ATSSL_ID_MAX, &id)) return c.cme(cme_code::not_supported);
    const atssl_profile *p = profile(uint8_t(id));
    if (!p) return c.cme(cme_code::not_supported);
    uint8_t st = 0;
    if (ipssl_utils_get_info(4, int8_t(id - 1), &st, 1) != 1) return c.error("no state");
    // States 3 and 4 are shown as 2 with the cipher: for ID 2 and suite 156 the values are
    // 2,2,0x009c when cipher_is_iana is set and 2,2,156 otherwise. States 1, 2 and 5 are shown as
    // 1, the rest as 0.
    if (st == 3 || st == 4)
        c.info(p->cipher_is_iana ? "%s: %ld,%d,0x%04x" : "%s: %ld,%d,%d", c.name(), long(id), 2,
               p->cipher_suite);
    else
        c.info("%s: %ld,%d", c.name(), long(id), st == 1 || st == 2 || st == 5 ? 1 : 0);
    c.ok();
}

// ---- #SSLI ----

void si(at_cmd &c) {
    if (!begin(c, "#SSLI: (1-10)", false, true)) return;
    if (c.is_exec()) {
        if (!any_enabled()) return c.cme(cme_code::ssl_not_activated);
        // Disabled IDs are skipped. A failed query ends the list with an error after the lines
        // already printed.
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
            if (enabled(id) && !_info_line(c, id)) return c.error("no counters");
        return c.ok();
    }
    uint8_t id = 0;
    if (c.count() != 1) return c.cme(cme_code::not_supported);
    if (!ssl_id(c, 0, &id)) return;
    if (!_info_line(c, id)) return c.error("no counters");
    c.ok();
}

// ---- #SSLRECV ----

void recv(at_cmd &c) {
    if (!begin(c, "#SSLRECV: (1-10),(1-1000),(1-5000)", false)) return;
    const int n = c.count();
    uint32_t max = 0, timeout = 0;
    if (n < 2 || n > 3 || !in(c, 1, 1, 1000, &max) || (n == 3 && c.has(2) && !in(c, 2, 1, 5000, &timeout)))
        return c.cme(cme_code::not_supported);
    uint8_t id = 0;
    if (!ssl_id(c, 0, &id)) return;
    if (!command_mode_conn(id)) return c.error("not connected in command mode");
    ipssl_request *req = ipssl_request_new(IPSSL_SSLDEC_REQ, int8_t(id - 1));
    if (req) {
        req->length = uint16_t(max);
        req->timeout = timeout;
        req->value = 1;
    }
    ipssl_reply r{};
    if (call(c, req, wait_ms(timeout, profile(id)), &r) != 1) return;
    // A failed read can still carry a buffer, so it is freed on this path as well as after the
    // relay.
    if (r.result != 0) {
        if (r.data) ovra_os_free(r.data);
        return c.cme(cme_code::ssl_data);
    }
    _recv_out(c, r);
    if (r.data) ovra_os_free(r.data);
    c.ok();
}

}  // namespace atssl_at
