#pragma once

// What the DTLS layer's files share: the session record, the per-task
// session table and the connection wiring (SSL I/O callbacks, new and reset
// connections). coap_dtls_sessions.cpp owns the table and the cipher
// choice, coap_dtls.cpp the handshakes and the datagram path,
// coap_dtls_export.cpp the handshake record export and resume.

#include <stddef.h>
#include <stdint.h>

#include <thread>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_dtls_thread.h"
#include "lwm2m/core/coap/coap_network.h"
#include "ovra/ovra_ssl.h"

namespace coap_dtls_internal {

constexpr int32_t kFirstFlightTimeout = 5;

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

inline uint64_t now_ms() {
    return Lwm2mCore_GetMsFromEpoch();
}

// The SSL I/O callbacks; their context is the session's index field.
int send_cb(sslConnHndl, char *buf, int size, void *ctx);
int feed_cb(sslConnHndl, char *buf, int size, void *ctx);
int thread_read_cb(sslConnHndl, char *buf, int size, void *ctx);
int sink_cb(sslConnHndl, char *buf, int size, void *ctx);
bool set_callbacks(DTLSSession *s, ovra_ssl_io_cb send, ovra_ssl_io_cb read = feed_cb);

// The session table, under the core mutex.
bool new_connection(DTLSSession *s);
void reset_session(DTLSSession *s);
DTLSInfo *all_infos();
// Sessions set up for thread-driven handshakes (any task).
int thread_sessions();
DTLSInfo *task_info(bool create);
DTLSSession *session_of(const NetworkAddress *address);
DTLSSession *allocate_session(const NetworkAddress *address, NetworkSocket *socket);
void clear_suites();

}  // namespace coap_dtls_internal
