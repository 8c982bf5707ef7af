#include "lwm2m/core/coap/coap_dtls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls_thread.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"

namespace {

constexpr int kMaxAttempts = 5;
constexpr uint64_t kResumeGuardMs = 30000;
constexpr int kMaxSuites = 100;
// A handshake that has not completed after this long has failed (a peer that
// went silent mid-handshake, or one that drops our records: a wrong key).
constexpr uint64_t kHandshakeLimitMs = 60000;

struct DTLSSession {
    NetworkAddress *address;
    uint8_t established;
    uint8_t client;
    NetworkSocket *socket;
    const uint8_t *pending_in;
    int32_t pending_in_len;
    uint8_t *pending_out;
    size_t pending_out_size;
    size_t pending_out_len;
    uint8_t resume;
    int32_t alerts;
    int32_t attempts;
    uint64_t last_handshake_ms;
    uint8_t handshaking;  // a handshake was started and has not ended
    uint64_t handshake_start_ms;
    sslContextHndl ctx;
    sslConnHndl conn;
    sslConfigHndl cfg;
    int32_t index;  // its address is the callbacks' context
    ovra_ssl_session copy;
    // Thread-driven handshakes ("dtls_retrans" 1).
    uint8_t thread_mode;
    int32_t flight_timeout;  // seconds: 5, doubled per resend
    int32_t hs_state;        // last flight number, 0 before a handshake
    uint64_t wait_ts;        // the current flight was (re)sent
    uint64_t total_ts;       // the current flight began
    dtls_timer_record timer;
};

struct DTLSInfo {
    DTLSInfo *next;
    std::thread::id owner;
    DTLSSession sessions[DTLS_SESSIONS_PER_TASK];
};

DTLSInfo *_infos = nullptr;
uint8_t _suites[kMaxSuites];
int _suite_count = 0;
DtlsSessionHook _session_hook = nullptr;
std::atomic<int> _thread_retrans{0};
constexpr int32_t kFirstFlightTimeout = 5;
constexpr int32_t kMaxFlightTimeout = 60;
constexpr uint32_t kTimerStepMs = 10;

// The hold-off: a flag and its end, both read by every agent task.
std::atomic<uint32_t> _holdoff{0};
std::atomic<uint64_t> _holdoff_end{0};

uint64_t now_ms() {
    return Lwm2mCore_GetMsFromEpoch();
}

DTLSSession *session_of_context(void *ctx) {
    if (ctx == nullptr) return nullptr;
    return reinterpret_cast<DTLSSession *>(static_cast<char *>(ctx) - offsetof(DTLSSession, index));
}

bool same_peer(const NetworkAddress *a, const NetworkAddress *b) {
    return a && b && NetworkAddress_CompareSockaddr(a, b) == 0;
}

// ---- SSL callbacks ----

int send_cb(sslConnHndl, char *buf, int size, void *ctx) {
    DTLSSession *s = session_of_context(ctx);
    if (s == nullptr || s->socket == nullptr) return -1;
    return NetworkSocket_SendRaw(s->socket, s->address, reinterpret_cast<const uint8_t *>(buf),
                                 size_t(size)) == 0
               ? size
               : -1;
}

// Hands the datagram being handled to the SSL layer.
int feed_cb(sslConnHndl, char *buf, int size, void *ctx) {
    DTLSSession *s = session_of_context(ctx);
    if (s == nullptr || s->pending_in == nullptr || s->pending_in_len <= 0) return -2;
    int n = s->pending_in_len < size ? s->pending_in_len : size;
    memcpy(buf, s->pending_in, size_t(n));
    s->pending_in += n;
    s->pending_in_len -= n;
    return n;
}

// The thread reads the handshake records itself, from the session's peer.
int thread_read_cb(sslConnHndl, char *buf, int size, void *ctx) {
    DTLSSession *s = session_of_context(ctx);
    if (s == nullptr || s->socket == nullptr) return -1;
    int n = NetworkSocket_ReadRaw(s->socket, s->address, reinterpret_cast<uint8_t *>(buf), size_t(size), 0);
    return n > 0 ? n : -2;
}

// Collects the records of one write for the network layer to send.
int sink_cb(sslConnHndl, char *buf, int size, void *ctx) {
    DTLSSession *s = session_of_context(ctx);
    if (s == nullptr || s->pending_out == nullptr || s->pending_out_len + size_t(size) > s->pending_out_size)
        return -1;
    memcpy(s->pending_out + s->pending_out_len, buf, size_t(size));
    s->pending_out_len += size_t(size);
    return size;
}

bool set_callbacks(DTLSSession *s, ovra_ssl_io_cb send, ovra_ssl_io_cb read = feed_cb) {
    void *ctx = &s->index;
    return ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_READ_CB, reinterpret_cast<void *>(read)) ==
               0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_READ_CTX, ctx) == 0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_SEND_CB, reinterpret_cast<void *>(send)) ==
               0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_SEND_CTX, ctx) == 0;
}

// The settings of every new connection; the keys are kept for export.
bool connection_settings(DTLSSession *s) {
    uint32_t timeout = DTLS_SESSION_TIMEOUT_PARAM;
    uint32_t keep = 1;
    return ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_SESSION_TIMEOUT, &timeout) == 0 &&
           set_callbacks(s, send_cb) &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_KEEP_KEYS, &keep) == 0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_PSK_CB,
                                        reinterpret_cast<void *>(&PSKCallBack)) == 0;
}

bool new_connection(DTLSSession *s) {
    if (s->conn) ovra_ssl_dtls_delete_conn(s->conn);
    int32_t err = 0;
    s->conn = ovra_ssl_dtls_create_conn(s->cfg, s->ctx, &err);
    if (s->conn == nullptr) {
        LWM2M_ERROR("SetupNewSession: Create Conn handle failed");
        return false;
    }
    s->pending_in = nullptr;
    s->pending_in_len = 0;
    s->handshaking = 0;
    return connection_settings(s);
}

void reset_session(DTLSSession *s) {
    dtls_timer_stop(&s->timer);
    // An established session says goodbye (close_notify), so that the server
    // takes our next handshake as a new connection.
    if (s->conn && s->established && s->socket) {
        set_callbacks(s, send_cb);
        ovra_ssl_shutdown(s->conn);
    } else if (s->conn) {
        ovra_ssl_dtls_delete_conn(s->conn);
    }
    if (s->cfg) ovra_ssl_delete_config(s->cfg);
    if (s->ctx) ovra_ssl_delete_ctxt(s->ctx);
    if (s->copy) ovra_ssl_dtls_session_free(s->copy);
    if (s->address) {
        if (s->address->psk_key) memset(s->address->psk_key, 0, s->address->psk_key_len);
        free(s->address->psk_identity);
        free(s->address->psk_key);
        free(s->address->cache_uri);
        ovra_os_free(s->address);
    }
    int32_t index = s->index;
    memset(s, 0, sizeof *s);
    s->index = index;
}

// ---- cipher configuration ----

bool cipher_path(char *out, size_t size, bool directory) {
    char carrier[32] = {};
    if (lwm2m_agent_services()->customization(carrier, sizeof carrier) != 0 || carrier[0] == 0) {
        LWM2M_ERROR("failed to retrieve customization");
        return false;
    }
    if (directory) {
        snprintf(out, size, "/%s/%s/%s/", "lwm2m", carrier, "config");
    } else {
        snprintf(out, size, "/%s/%s/%s/%s", "lwm2m", carrier, "config", "CipherList");
    }
    return true;
}

int read_cipher_mode() {
    char path[113];
    if (!cipher_path(path, sizeof path, false)) return 0;
    zavel_lwm2m_generic_data data{};
    int rc = lwm2m_agent_services()->files_get_content(path, &data);
    if (rc != 0 || data.size == 0) {
        if (rc != 0) LWM2M_WARN("Cipher cfg file does not exist; mode is default");
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
        return 0;
    }
    int mode = data.bytes[0];
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return mode;
}

void suites_for_session(uint8_t *out, uint8_t *count) {
    static const uint8_t kDefault[] = {54, 2};
    static const uint8_t kFour[] = {55, 56, 54, 2};
    int mode = read_cipher_mode();
    const uint8_t *list = _suite_count > 0 ? _suites : (mode == 1 ? kFour : kDefault);
    int n = _suite_count > 0 ? _suite_count : (mode == 1 ? 4 : 2);
    if (_suite_count == 0 && mode != 1) n = 2;
    memcpy(out, list, size_t(n));
    *count = uint8_t(n);
}

// ---- sessions ----

DTLSInfo *task_info(bool create) {
    std::thread::id me = std::this_thread::get_id();
    for (DTLSInfo *i = _infos; i != nullptr; i = i->next)
        if (i->owner == me) return i;
    if (!create) return nullptr;
    auto *info = static_cast<DTLSInfo *>(ovra_os_malloc(sizeof(DTLSInfo)));
    if (info == nullptr) return nullptr;
    memset(static_cast<void *>(info), 0, sizeof *info);
    info->owner = me;
    for (int i = 0; i < DTLS_SESSIONS_PER_TASK; i++) info->sessions[i].index = i;
    info->next = _infos;
    _infos = info;
    return info;
}

DTLSSession *session_of(const NetworkAddress *address) {
    DTLSInfo *info = task_info(false);
    if (info == nullptr) return nullptr;
    for (DTLSSession &s : info->sessions)
        if (s.ctx && same_peer(s.address, address)) return &s;
    return nullptr;
}

DTLSSession *session_of_conn(sslConnHndl conn) {
    for (DTLSInfo *i = _infos; i != nullptr; i = i->next)
        for (DTLSSession &s : i->sessions)
            if (s.conn == conn && conn != nullptr) return &s;
    return nullptr;
}

int setup_session(DTLSSession *s, const NetworkAddress *address, int client) {
    if (address == nullptr) {
        LWM2M_ERROR("SetupNewSession: networkAddress is NULL");
        return -1;
    }
    auto *copy = static_cast<NetworkAddress *>(ovra_os_malloc(sizeof(NetworkAddress)));
    if (copy == nullptr) {
        LWM2M_ERROR("SetupNewSession: failed to setup NetworkAddress");
        return -1;
    }
    memset(copy, 0, sizeof *copy);
    memcpy(copy->sa, address->sa, sizeof copy->sa);
    copy->secure = address->secure;
    s->address = copy;
    NetworkAddress_SetPSK(copy, address->psk_identity, address->psk_identity_len, address->psk_key,
                          address->psk_key_len);
    if (!client) {
        LWM2M_ERROR("SetupNewSession: OVRA context creation failed. Only client supported");
        return -2;
    }
    s->client = 1;
    s->thread_mode = _thread_retrans.load() == 1 && dtls_timer_thread_started() ? 1 : 0;
    if (!s->thread_mode)
        LWM2M_WARN("DTLS TIMER: DTLS Retransmission is disabled; value: %d", _thread_retrans.load());
    s->flight_timeout = kFirstFlightTimeout;
    s->ctx = ovra_ssl_create_ctxt();
    if (s->ctx == nullptr) {
        LWM2M_ERROR("SetupNewSession: Failed OVRA context creation");
        return -1;
    }
    uint8_t suites[kMaxSuites];
    uint8_t count = 0;
    suites_for_session(suites, &count);
    int32_t err = 0;
    s->cfg = ovra_ssl_create_config({OVRA_SSL_DTLS_1_2, 0, suites, count}, &err);
    if (s->cfg == nullptr) {
        LWM2M_ERROR("SetupNewSession: Failed OVRA config creation");
        return -1;
    }
    return new_connection(s) ? 0 : -1;
}

DTLSSession *allocate_session(const NetworkAddress *address, NetworkSocket *socket) {
    DTLSInfo *info = task_info(true);
    if (info == nullptr) {
        LWM2M_ERROR("AllocateSession: DTLS info object creation failed");
        return nullptr;
    }
    DTLSSession *slot = nullptr;
    for (DTLSSession &s : info->sessions)
        if (s.ctx == nullptr) {
            slot = &s;
            break;
        }
    if (slot == nullptr) {
        // All taken: the session with the oldest handshake makes room.
        slot = &info->sessions[0];
        for (DTLSSession &s : info->sessions)
            if (s.last_handshake_ms < slot->last_handshake_ms) slot = &s;
        reset_session(slot);
    }
    if (setup_session(slot, address, 1) != 0) {
        LWM2M_ERROR("AllocateSession: SetupNewSession failed");
        reset_session(slot);
        return nullptr;
    }
    slot->socket = socket;
    return slot;
}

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
    for (DTLSInfo *i = _infos; i != nullptr; i = i->next)
        for (DTLSSession &s : i->sessions)
            if (s.ctx && s.thread_mode && s.handshaking && !s.established && s.address &&
                memcmp(s.address->sa + 1, sa + 1, 27) == 0)
                return 1;
    return 0;
}

void copy_buffer(DtlsBuffer *b, const uint8_t *bytes, size_t n) {
    b->bytes = static_cast<uint8_t *>(malloc(n ? n : 1));
    b->size = b->bytes ? uint32_t(n) : 0;
    if (b->bytes) memcpy(b->bytes, bytes, n);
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
    _suite_count = 0;
    NetworkDtlsHooks hooks = {hook_encrypt, hook_decrypt, leave_for_thread};
    NetworkSocket_SetDtlsHooks(&hooks);
}

void DTLS_SetThreadRetransmission(int value) {
    _thread_retrans = value == 1 ? 1 : 0;
}

void DTLS_SetSessionHook(DtlsSessionHook hook) {
    _session_hook = hook;
}

void DTLS_FreeHandshakeInfo(DtlsHandshakeInfo *info) {
    if (info == nullptr) return;
    for (DtlsBuffer *b :
         {&info->session_id, &info->client_random, &info->server_random, &info->master_secret}) {
        if (b->bytes) memset(b->bytes, 0, b->size);
        free(b->bytes);
        *b = DtlsBuffer{};
    }
}

int DTLS_SetCipherSuites(const uint8_t *codes, int count) {
    int rc = 0;
    if (count < 0) rc = -2;
    if (rc == 0 && (count == 0 || codes == nullptr)) rc = -1;
    if (rc == 0) {
        ovra_os_mtx_guard lock(lwm2m_coap_mutex());
        _suite_count = count > kMaxSuites ? kMaxSuites : count;
        memcpy(_suites, codes, size_t(_suite_count));
    }
    char dir[113], path[113];
    if (rc == 0 && (!cipher_path(dir, sizeof dir, true) || !cipher_path(path, sizeof path, false))) rc = -1;
    if (rc == 0) {
        int want = count == 4 ? 1 : 0;
        zavel_lwm2m_generic_data data{};
        bool exists = lwm2m_agent_services()->files_get_content(path, &data) == 0;
        int mode = exists && data.size > 0 ? data.bytes[0] : -1;
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
        if (!exists || mode != want) {
            const Lwm2mAgentServices *svc = lwm2m_agent_services();
            if (svc->files_make_dir(dir) != 0) LWM2M_WARN("Directory not created");
            if (exists && svc->files_remove(path) != 0) LWM2M_WARN("Failed removing cipher config file");
            uint32_t word = uint32_t(want);
            uint8_t bytes[4];
            memcpy(bytes, &word, 4);
            zavel_lwm2m_generic_data out{4, bytes};
            if (svc->files_set_content(path, &out, 0) != 0) {
                LWM2M_ERROR("Failed writing mode file");
                rc = -1;
            }
        }
    }
    if (rc != 0) LWM2M_ERROR("DTLS_SetCipherSuites Failed, result: %d ", rc);
    return rc;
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

int DTLS_ForceHSResume(int, NetworkAddress *address, const DtlsHandshakeInfo *info) {
    int rc = 0;
    if (address == nullptr) {
        LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", -2);
        return -2;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    if (s && s->last_handshake_ms != 0 && now_ms() - s->last_handshake_ms < kResumeGuardMs) return 0;
    ovra_ssl_session from_info = nullptr;
    if (info) {
        OVRA_SSL_DTLS_SESSION_INFO raw{};
        if (info->session_id.size < 1 || info->session_id.size > 32 || info->session_id.bytes == nullptr) {
            LWM2M_ERROR("Invalid sessionID");
        } else {
            memcpy(raw.session_id, info->session_id.bytes, info->session_id.size);
            raw.session_id_len = info->session_id.size;
        }
        if (info->master_secret.size < 1 || info->master_secret.size > 48 ||
            info->master_secret.bytes == nullptr) {
            LWM2M_ERROR("Invalid masterSecret");
            LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", -1);
            return -1;
        }
        memcpy(raw.master_secret, info->master_secret.bytes, info->master_secret.size);
        raw.master_secret_len = info->master_secret.size;
        if (info->client_random.bytes && info->client_random.size == 32)
            memcpy(raw.client_random, info->client_random.bytes, 32);
        if (info->server_random.bytes && info->server_random.size == 32)
            memcpy(raw.server_random, info->server_random.bytes, 32);
        raw.cipher_suite0 = info->cipher_suite0;
        raw.option_flag = info->option_flag;
        raw.cipher_suite = info->cipher_suite;
        raw.born_on = info->born_on;
        raw.timeout = info->timeout;
        from_info = ovra_ssl_dtls_create_session_from_info(&raw);
        memset(&raw, 0, sizeof raw);
        if (from_info) LWM2M_WARN("DTLS_ForceHSResume: ovra_ssl_dtls_create_session_from_info success");
    }
    if (s == nullptr) {
        if (from_info == nullptr) {
            LWM2M_ERROR("DTLS_ForceHSResume: Invalid session");
            rc = -1;
        } else {
            s = allocate_session(address, nullptr);
            if (s == nullptr) {
                LWM2M_ERROR("AllocateSession failed");
                rc = -1;
            }
        }
    } else if (!s->established && s->handshaking) {
        rc = -1;
    } else if (!new_connection(s)) {
        LWM2M_ERROR("DTLS_ForceHSResume: Failed wolfssl object creation");
        reset_session(s);
        rc = -1;
    }
    if (rc == 0 && from_info) {
        if (s->copy) ovra_ssl_dtls_session_free(s->copy);
        s->copy = from_info;
        from_info = nullptr;
    }
    if (rc == 0 && s->copy) {
        int r = ovra_ssl_dtls_set_session(s->conn, s->copy);
        if (r != 0) LWM2M_ERROR("DTLS_ForceHSResume: set session copy failed: %d", r);
        s->established = 0;
        s->resume = 1;
    }
    if (from_info) ovra_ssl_dtls_session_free(from_info);
    if (rc != 0) LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", rc);
    return rc;
}

int DTLS_GetHandshakeInfo(NetworkAddress *address, DtlsHandshakeInfo *info) {
    if (address == nullptr || info == nullptr) {
        LWM2M_ERROR("DTLS_GetHandshakeInfo failed. RES %d", -2);
        return -2;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    OVRA_SSL_DTLS_SESSION_INFO raw{};
    raw.master_secret_len = 48;
    if (s == nullptr || !s->established || ovra_ssl_dtls_session_export(s->conn, &raw) != 0 ||
        raw.session_id_len > 32) {
        LWM2M_ERROR("DTLS_GetHandshakeInfo failed. SETUP ERROR");
        DTLS_FreeHandshakeInfo(info);
        return -1;
    }
    copy_buffer(&info->session_id, raw.session_id, raw.session_id_len);
    copy_buffer(&info->client_random, raw.client_random, 32);
    copy_buffer(&info->server_random, raw.server_random, 32);
    copy_buffer(&info->master_secret, raw.master_secret, 48);
    info->cipher_suite0 = raw.cipher_suite0;
    info->option_flag = raw.option_flag;
    info->cipher_suite = raw.cipher_suite;
    info->born_on = raw.born_on;
    info->timeout = raw.timeout;
    memset(&raw, 0, sizeof raw);
    return 0;
}

int DTLS_GetNumAlerts(const NetworkAddress *address) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSInfo *info = task_info(false);
    int most = 0;
    if (info)
        for (DTLSSession &s : info->sessions)
            if (s.ctx && (address == nullptr || same_peer(s.address, address)) && s.alerts > most)
                most = s.alerts;
    if (most) LWM2M_WARN("DTLS alerts received: %d", most);
    return most;
}

int DTLS_ResetAlerts(const NetworkAddress *address) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    if (s == nullptr) return -1;
    s->alerts = 0;
    return 0;
}

void DTLS_Reset(const NetworkAddress *address) {
    if (address == nullptr) {
        LWM2M_ERROR("DTLS_Reset: invalid address");
        return;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    if (s == nullptr) {
        LWM2M_WARN("DTLS_Reset: invalid session");
        return;
    }
    if (!dtls_newhs_timer_get()) reset_session(s);
}

int DTLS_IsEstablished(const NetworkAddress *address) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    return s && s->established ? 1 : 0;
}

unsigned int PSKCallBack(sslConnHndl conn, const char *, char *identity, unsigned int identity_size,
                         unsigned char *key, unsigned int key_size) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of_conn(conn);
    if (s == nullptr || s->address == nullptr) {
        LWM2M_ERROR("PSKCallBack: Failed to get DTLS session");
        return 0;
    }
    const NetworkAddress *a = s->address;
    if (a->psk_identity == nullptr || a->psk_key == nullptr || a->psk_key_len == 0 ||
        a->psk_key_len > key_size || identity == nullptr || identity_size == 0) {
        LWM2M_ERROR("PSKCallBack: Failed, not valid key length");
        return 0;
    }
    snprintf(identity, identity_size, "%s", a->psk_identity);
    memcpy(key, a->psk_key, a->psk_key_len);
    return a->psk_key_len;
}
