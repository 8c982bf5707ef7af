#include "lwm2m/core/coap/coap_dtls.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls_internal.h"
#include "lwm2m/core/coap/coap_dtls_thread.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"

using namespace coap_dtls_internal;

namespace {

constexpr int kMaxAttempts = 5;
// A handshake that has not completed after this long has failed (a peer that
// went silent mid-handshake, or one that drops our records: a wrong key).
constexpr uint64_t kHandshakeLimitMs = 60000;
constexpr int32_t kMaxFlightTimeout = 60;
constexpr uint32_t kTimerStepMs = 10;

DtlsSessionHook _session_hook = nullptr;

// The hold-off: a flag and its end, both read by every agent task.
std::atomic<uint32_t> _holdoff{0};
std::atomic<uint64_t> _holdoff_end{0};

void handshake_done(DTLSSession *s) {
    if (s->copy) ovra_ssl_dtls_session_free(s->copy);
    s->copy = ovra_ssl_dtls_session_copy(s->conn);
    if (s->copy == nullptr) LWM2M_WARN("DTLS Unable to get session copy");
    s->last_handshake_ms = now_ms();
    s->established = 1;
    s->handshaking = 0;
    s->attempts = 0;
    s->resume = 0;
    if (_session_hook) {
        DtlsHandshakeInfo info{};
        if (DTLS_GetHandshakeInfo(s->address, &info) == 0) {
            Lwm2mAddress a{};
            NetworkAddress_GetAddressInfo(s->address, &a);
            _session_hook(&a, &info);
        }
    }
}

void note_alerts(DTLSSession *s) {
    uint32_t alerts = 0;
    if (ovra_ssl_dtls_get_info(s->conn, OVRA_SSL_DTLS_INFO_ALERTS, &alerts) == 0 && alerts > 0 &&
        int32_t(alerts) > s->alerts) {
        s->alerts = int32_t(alerts);
        LWM2M_WARN("DTLS_Decrypt: New DTLS Alert, count:%d", int(alerts));
    }
}

// 1 established; 0 in progress; 2 the attempt failed (a new one is set up);
// -1 refused by the hold-off.
int dtls_connect(DTLSSession *s) {
    if (dtls_newhs_timer_get()) {
        LWM2M_WARN("new handshake timer is enabled, exit");
        return -1;
    }
    if (!s->handshaking) {
        s->handshaking = 1;
        s->handshake_start_ms = now_ms();
    }
    int r = ovra_ssl_connect(s->conn);
    if (r == OVRA_SSL_OK) {
        handshake_done(s);
        return 1;
    }
    if (r == OVRA_SSL_EWOULDBLOCK) {
        if (now_ms() - s->handshake_start_ms <= kHandshakeLimitMs) return 0;
        LWM2M_ERROR("DTLS max retransmission timeout");
    }
    LWM2M_WARN("ovra_ssl_connect not success");
    note_alerts(s);
    dtls_newhs_timer_post(0);
    if (s->attempts + 1 >= kMaxAttempts) {
        // The attempts are used up: the next send starts over on a fresh
        // connection, after the hold-off.
        LWM2M_ERROR("DTLS Connect retry count finished");
        s->attempts = 0;
        s->established = 0;
        new_connection(s);
        return 2;
    }
    LWM2M_WARN("Invalidating handshake. Go to new attempt");
    s->attempts++;
    s->established = 0;
    new_connection(s);
    return 2;
}

void timer_handler(dtls_timer_record *record);

// A new connection after a failed thread-driven attempt; the hold-off runs.
void thread_attempt_failed(DTLSSession *s) {
    dtls_timer_stop(&s->timer);
    dtls_newhs_timer_post(0);
    s->attempts = s->attempts + 1 >= kMaxAttempts ? 0 : s->attempts + 1;
    s->established = 0;
    s->hs_state = 0;
    s->wait_ts = s->total_ts = 0;
    new_connection(s);
}

// One step of a handshake driven by the retransmission thread: 1
// established; 0 waiting (the timer is armed); 2 failed; -1 refused.
int dtls_connect_retransmission(DTLSSession *s) {
    if (dtls_newhs_timer_get()) {
        LWM2M_WARN("new handshake timer is enabled, exit");
        return -1;
    }
    set_callbacks(s, send_cb, thread_read_cb);
    if (s->flight_timeout == 0) s->flight_timeout = kFirstFlightTimeout;
    uint64_t now = now_ms();
    if (s->hs_state == 0 && !s->handshaking) {
        s->flight_timeout = kFirstFlightTimeout;
        s->total_ts = s->wait_ts = now;
        s->handshaking = 1;
    }
    if (now - s->total_ts > kHandshakeLimitMs) {
        LWM2M_ERROR("DTLS max retransmission timeout");
        thread_attempt_failed(s);
        return 2;
    }
    int r = ovra_ssl_connect(s->conn);
    if (r == OVRA_SSL_OK) {
        handshake_done(s);
        set_callbacks(s, send_cb);
        s->hs_state = 0;
        return 1;
    }
    uint32_t flight = 0;
    if (ovra_ssl_dtls_get_info(s->conn, OVRA_SSL_DTLS_INFO_STATE, &flight) == 0 &&
        int32_t(flight) != s->hs_state) {
        s->wait_ts = s->total_ts = now;
        s->hs_state = int32_t(flight);
        LWM2M_WARN("DTLS Connect reset tries");
    }
    if (r != OVRA_SSL_EWOULDBLOCK) {
        note_alerts(s);
        LWM2M_WARN("Invalidating handshake. Go to new attempt");
        thread_attempt_failed(s);
        return 2;
    }
    if (now - s->wait_ts >= uint64_t(s->flight_timeout) * 1000) {
        s->flight_timeout *= 2;
        if (s->flight_timeout > kMaxFlightTimeout) return 0;
        if (ovra_ssl_dtls_resend_flight(s->conn) != 0) {
            LWM2M_ERROR("DTLS resend last flight failed");
            return 2;
        }
        s->wait_ts = now;
    }
    s->timer.handler = timer_handler;
    s->timer.session = s;
    dtls_timer_start(&s->timer, kTimerStepMs);
    return 0;
}

void timer_handler(dtls_timer_record *record) {
    auto *s = static_cast<DTLSSession *>(record->session);
    if (s == nullptr || !s->thread_mode || s->conn == nullptr) {
        LWM2M_ERROR("Invalid DTLS timer session");
        return;
    }
    int r = dtls_connect_retransmission(s);
    if (r == 2) LWM2M_ERROR("DTLS Handshake failed");
    if (r != 1) s->established = 0;
}

// Drives the handshake of a session the way it is set up to: inline, or by
// starting the thread's steps when none run yet.
int drive_handshake(DTLSSession *s) {
    if (!s->thread_mode) return dtls_connect(s);
    if (s->handshaking) {
        LWM2M_WARN("DTLS_Encrypt: handshake is in progress.. exit");
        return 0;
    }
    return dtls_connect_retransmission(s);
}

int hook_encrypt(NetworkSocket *socket, NetworkAddress *to, const uint8_t *plain, size_t length, uint8_t *out,
                 size_t *out_len) {
    return DTLS_Encrypt(socket, to, plain, length, out, out_len);
}

int hook_decrypt(NetworkSocket *socket, NetworkAddress *from, const uint8_t *cipher, size_t length,
                 uint8_t *out, size_t size) {
    size_t n = 0;
    if (DTLS_Decrypt(socket, from, cipher, length, out, size, &n) != 1) return -1;
    return int(n);
}

// The network read leaves handshake records of a thread-driven handshake to
// the thread; alerts and application data are the agent's.
int leave_for_thread(const uint8_t sa[28], uint8_t first_byte) {
    if (first_byte == 21 || first_byte == 23) return 0;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (DTLSInfo *i = all_infos(); i != nullptr; i = i->next)
        for (DTLSSession &s : i->sessions)
            if (s.ctx && s.thread_mode && s.handshaking && !s.established && s.address &&
                memcmp(s.address->sa + 1, sa + 1, 27) == 0)
                return 1;
    return 0;
}

}  // namespace

uint32_t dtls_newhs_timer_get(void) {
    if (_holdoff.load() && now_ms() >= _holdoff_end.load()) _holdoff.store(0);
    return _holdoff.load();
}

void dtls_newhs_timer_set(uint32_t value) {
    if (value) _holdoff_end.store(now_ms() + DTLS_HOLD_OFF_MS);
    _holdoff.store(value ? 1 : 0);
}

void dtls_newhs_timer_post(uint32_t) {
    dtls_newhs_timer_set(dtls_newhs_timer_get() ? 0 : 1);
}

void DTLS_Init(void) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    clear_suites();
    NetworkDtlsHooks hooks = {hook_encrypt, hook_decrypt, leave_for_thread, thread_sessions};
    NetworkSocket_SetDtlsHooks(&hooks);
}
void DTLS_SetSessionHook(DtlsSessionHook hook) {
    _session_hook = hook;
}
int DTLS_Encrypt(NetworkSocket *socket, NetworkAddress *to, const uint8_t *data, size_t length, uint8_t *out,
                 size_t *out_len) {
    if (to == nullptr || data == nullptr || out == nullptr || out_len == nullptr) return -1;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    size_t room = *out_len;
    *out_len = 0;
    DTLSSession *s = session_of(to);
    if (s == nullptr) {
        s = allocate_session(to, socket);
        if (s == nullptr) {
            LWM2M_ERROR("DTLS_Encrypt: session allocation failed");
            return 0;
        }
        int r = drive_handshake(s);
        return r == 2 ? 2 : 0;
    }
    s->socket = socket;
    if (!s->established) {
        // A send while an inline handshake waits: the peer may have lost our
        // flight, so it goes again.
        if (!s->thread_mode && s->handshaking && !dtls_newhs_timer_get())
            ovra_ssl_dtls_resend_flight(s->conn);
        int r = drive_handshake(s);
        if (r == 2) return 2;
        if (r != 1) {
            if (s->resume) LWM2M_WARN("DTLS handshake in progress. resumeSession is reset");
            return 0;
        }
    }
    set_callbacks(s, sink_cb);
    s->pending_out = out;
    s->pending_out_size = room;
    s->pending_out_len = 0;
    int n = ovra_ssl_write(s->conn, data, int32_t(length));
    *out_len = s->pending_out_len;
    s->pending_out = nullptr;
    set_callbacks(s, send_cb);
    if (n <= 0 || *out_len == 0) {
        LWM2M_ERROR("DTLS_Encrypt: failed");
        return 0;
    }
    return 1;
}

int DTLS_Decrypt(NetworkSocket *socket, NetworkAddress *from, const uint8_t *data, size_t length,
                 uint8_t *out, size_t size, size_t *out_len) {
    if (from == nullptr || data == nullptr || out == nullptr || out_len == nullptr) return 0;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    *out_len = 0;
    DTLSSession *s = session_of(from);
    if (s == nullptr) {
        s = allocate_session(from, socket);
        if (s == nullptr) {
            LWM2M_ERROR("DTLS_Decrypt: session allocation failed");
            return 0;
        }
    }
    s->socket = socket;
    s->pending_in = data;
    s->pending_in_len = int32_t(length);
    int result = 0;
    if (!s->established) {
        // A thread-driven handshake reads its own records.
        result = s->thread_mode ? 0 : (dtls_connect(s) == 1 ? 1 : 0);
    } else {
        int n = ovra_ssl_read(s->conn, out, int32_t(size));
        if (n > 0) {
            s->alerts = 0;
            *out_len = size_t(n);
            result = 1;
        } else if (n == OVRA_SSL_EWOULDBLOCK) {
            result = 1;  // a record with nothing for the application
        } else {
            note_alerts(s);
            LWM2M_ERROR("DTLS_Decrypt failed %d, closing connection", n);
            int32_t alerts = s->alerts;
            new_connection(s);
            s->established = 0;
            s->alerts = alerts;
        }
    }
    s->pending_in = nullptr;
    s->pending_in_len = 0;
    return result;
}

int DTLS_ForceFullHS(NetworkAddress *address) {
    int rc = 0;
    if (address == nullptr) {
        rc = -2;
    } else {
        ovra_os_mtx_guard lock(lwm2m_coap_mutex());
        DTLSSession *s = session_of(address);
        if (s == nullptr) s = allocate_session(address, nullptr);
        if (s == nullptr || !new_connection(s)) {
            rc = -1;
        } else {
            s->established = 0;
        }
    }
    if (rc != 0) LWM2M_ERROR("DTLS_ForceFullHS failed. RES %d", rc);
    return rc;
}
