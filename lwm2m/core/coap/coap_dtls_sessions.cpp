#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "lwm2m/core/coap/coap_dtls_internal.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"

using namespace coap_dtls_internal;

namespace {

constexpr int kMaxSuites = 100;

DTLSInfo *_infos = nullptr;
uint8_t _suites[kMaxSuites];
int _suite_count = 0;
std::atomic<int> _thread_retrans{0};
std::atomic<int> _thread_sessions{0};  // sessions whose handshakes the thread drives
std::atomic<DtlsNetworkSend> _net_send{nullptr};
std::atomic<DtlsNetworkRead> _net_read{nullptr};
std::atomic<DtlsSocketHook> _socket_hook{nullptr};

// The network callbacks' results for the SSL layer: 1 the byte count, 2 try
// again, 3 closed, 4 failed.
int io_result(int rc, int count) {
    switch (rc) {
        case 1:
            return count;
        case 2:
            return -2;
        case 3:
            return -5;
        case 4:
            return -3;
        default:
            return -1;
    }
}

template <class Fn>
int set_once(std::atomic<Fn> &slot, Fn fn, const char *refusal) {
    Fn none = nullptr;
    if (fn == nullptr || (!slot.compare_exchange_strong(none, fn) && none != fn)) {
        LWM2M_ERROR("%s", refusal);
        return -1;
    }
    return 0;
}

DTLSSession *session_of_context(void *ctx) {
    if (ctx == nullptr) return nullptr;
    return reinterpret_cast<DTLSSession *>(static_cast<char *>(ctx) - offsetof(DTLSSession, index));
}

bool same_peer(const NetworkAddress *a, const NetworkAddress *b) {
    return a && b && NetworkAddress_CompareSockaddr(a, b) == 0;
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
    if (s->thread_mode) _thread_sessions++;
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

}  // namespace

namespace coap_dtls_internal {

int send_cb(sslConnHndl, char *buf, int size, void *ctx) {
    DTLSSession *s = session_of_context(ctx);
    if (s == nullptr || s->socket == nullptr) return -1;
    DtlsNetworkSend send = _net_send.load();
    if (send == nullptr) {
        LWM2M_ERROR("SSLSendCallBack: NetworkSend is NULL");
        return -2;
    }
    return io_result(send(s->socket, s->address, reinterpret_cast<const uint8_t *>(buf), size_t(size)), size);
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
    DtlsNetworkRead read = _net_read.load();
    if (read == nullptr) {
        LWM2M_ERROR("SSLReadCallBack: NetworkRead is NULL");
        return -2;
    }
    // The thread runs its handlers under the core mutex: it never waits here.
    size_t n = 0;
    int rc = read(s->address, reinterpret_cast<uint8_t *>(buf), size_t(size), &n, s->socket, 0);
    return io_result(rc, int(n));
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

bool set_callbacks(DTLSSession *s, ovra_ssl_io_cb send, ovra_ssl_io_cb read) {
    void *ctx = &s->index;
    return ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_READ_CB, reinterpret_cast<void *>(read)) ==
               0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_READ_CTX, ctx) == 0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_SEND_CB, reinterpret_cast<void *>(send)) ==
               0 &&
           ovra_ssl_dtls_set_conn_param(s->conn, OVRA_SSL_DTLS_SEND_CTX, ctx) == 0;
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
    if (s->thread_mode) _thread_sessions--;
    int32_t index = s->index;
    memset(s, 0, sizeof *s);
    s->index = index;
}

int thread_sessions() {
    return _thread_sessions.load();
}

DTLSInfo *all_infos() {
    return _infos;
}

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

void clear_suites() {
    _suite_count = 0;
}

}  // namespace coap_dtls_internal

int DTLS_SetNetworkSendCallback(DtlsNetworkSend callback) {
    return set_once(_net_send, callback, "DTLS_SetNetworkSendCallback: different callback is passed");
}

int DTLS_SetNetworkReadCallback(DtlsNetworkRead callback) {
    return set_once(_net_read, callback, "DTLS_SetNetworkReadCallback: different callback is passed");
}

void DTLS_SetSocketHook(DtlsSocketHook hook) {
    _socket_hook = hook;
}

void DTLS_ApplyToSocket(void *socket, int a, int b) {
    DtlsSocketHook hook = _socket_hook.load();
    if (hook) hook(socket, a, b);
}

void DTLS_SetThreadRetransmission(int value) {
    _thread_retrans = value == 1 ? 1 : 0;
}
int DTLS_GetThreadRetransmission(void) {
    return _thread_retrans.load();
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
