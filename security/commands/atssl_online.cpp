// The online relay of #SSLD and #SSLO: CONNECT, the host's data handed to the
// SSL socket service (which reads the port itself), the escape that suspends
// the session, the port's closing, the end of the session ("NO CARRIER") and
// the "SSLSRING" URC the service raises for received data.
#include <stdio.h>

#include <atomic>

#include "ovra/ovra_os.h"
#include "security/commands/atssl_cmd_common.h"

namespace atssl_at {
namespace {

// SSL ID (1..10) that each instance's online session uses; 0 none.
std::atomic<uint8_t> _online_id[OVRA_ATP_INSTANCES];

void _post(ipssl_request *req, uint32_t wait, const char *fn, const char *what) {
    if (ipssl_post(req, wait) != 1) ATSSL_CMD_LOG(TL_ERROR, "[%s] %s", fn, what);
}

void _ssl_ring(ipssl_ring *ring) {
    if (!ring) return;
    if (ring->ring_mode == 1) {
        char text[48];
        snprintf(text, sizeof text, "SSLSRING: %d,%d", ring->conn_id + 1, ring->length);
        ovra_atp_unsolicited_instance(ring->at_handle, ring->at_instance, text, 0);
    } else if (ring->ring_mode == 2 && ring->data) {
        char text[48];
        int len = snprintf(text, sizeof text, "\r\nSSLSRING: %d,%d,", ring->conn_id + 1, ring->length);
        ovra_atp_tx(ring->at_handle, ring->at_instance, text, len);
        uint32_t done = 0;
        for (int tries = 0; done < ring->length && tries < 500; tries++) {
            int w =
                ovra_atp_tx(ring->at_handle, ring->at_instance, ring->data + done, int(ring->length - done));
            if (w > 0)
                done += uint32_t(w);
            else
                ovra_os_taskSleep(ovra_os_ms2ticks(10));
        }
    }
    if (ring->data) ovra_os_free(ring->data);
    ring->data = nullptr;
}

void _sd_nocarrier(OVRA_ATP_HANDLE h, uint16_t at, uint8_t conn_id, uint16_t mode, uint8_t cause) {
    if (at < OVRA_ATP_INSTANCES) _online_id[at] = 0;
    uint8_t drain[64];
    while (ovra_atp_rx(h, at, nullptr, -1) > 0)
        if (ovra_atp_rx(h, at, drain, sizeof drain) <= 0) break;
    char text[48];
    if (mode == 1) {
        snprintf(text, sizeof text, "NO CARRIER:SSL,%d", conn_id + 1);
    } else if (mode == 2) {
        snprintf(text, sizeof text, "NO CARRIER:SSL,%d,%d", conn_id + 1, cause);
    } else {
        if (mode != 0) ATSSL_CMD_LOG(TL_ERROR, "SSLNoCarrierMode INVALID VALUE %d", mode);
        text[0] = 0;
    }
    ovra_atp_release(h, at, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, text);
}

}  // namespace

void install_service_hooks() {
    ipssl_set_at_hooks(_sd_nocarrier, _ssl_ring);
}

// Online mode starts: CONNECT, then host data goes to the service.
void enter_online(at_cmd &c, uint8_t id) {
    _online_id[c.instance()] = id;
    if (ovra_atp_change_input_mode(c.handle(), c.instance(), OVRA_ATP_MODE_ONLINE_CONNECT) != 1) {
        _online_id[c.instance()] = 0;
        return c.cme(cme_code::ssl_generic, "no online mode");
    }
    // Host bytes that came with CONNECT: the service reads the port itself.
    ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(id - 1));
    if (req) {
        req->length = IPSSL_ONLINE_SEND;
        ipssl_post(req, 0);
    }
}

// Events of an instance in online mode.
void online_data(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, uint16_t size, void *value) {
    (void)size;
    if (value && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
    if (at >= OVRA_ATP_INSTANCES) return;
    const uint8_t id = _online_id[at];
    if (id == 0) return;
    if (kind == OVRA_ATP_DATA_RX) {
        if (ipssl_is_send_queued(int8_t(id - 1))) return;
        atssl_profile *p = profile(id);
        if (p && p->equalizeTx) {
            if (p->send_pending) return;
            p->send_pending = 1;
        }
        ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(id - 1));
        if (!req) {
            ATSSL_CMD_LOG(TL_ERROR, "[%s] userData alloc fail", __func__);
            return;
        }
        req->length = IPSSL_ONLINE_SEND;
        _post(req, 5000, __func__, "err queue");
    } else if (kind == OVRA_ATP_DATA_ESCAPE) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLSUSPEND_IND, int8_t(id - 1));
        if (!req) return;
        req->at_handle = h;
        req->at_instance = at;
        _post(req, 0, __func__, "err 5");
    } else if (kind == OVRA_ATP_DATA_CLOSED) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLCLOSE_REQ, int8_t(id - 1));
        if (!req) return;
        req->online_close = 1;
        req->reason = 1;
        _post(req, 0, __func__, "err 5");
    }
}

}  // namespace atssl_at
