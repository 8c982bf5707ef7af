// Shared inside security/ssl: the records behind the SSL API's handles, the
// connection set-up steps that secure sockets and DTLS connections share, and
// the certificate store's internal calls (with an owner, so that a customer
// application sees only its own items).
#pragma once

#include <stdint.h>

#include <mutex>

#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"

struct WOLFSSL;
struct WOLFSSL_CTX;

#define SSL_LOG(level, ...) ovra_trace_emit("ovra_ssl", __LINE__, TC_SSL, (level), __VA_ARGS__)
#define SSL_IF_LOG(level, ...) ovra_trace_emit("ovra_ssl_if", __LINE__, TC_SSL, (level), __VA_ARGS__)

constexpr uint32_t SSL_DEFAULT_BUDGET_MS = 30000;
constexpr uint32_t SSL_READ_AHEAD_MAX = 32768;
constexpr int SSL_CTX_SELECT_MAX = 16;

// Items of the store a context has selected, and which of them it loaded
// (marks per context: one context's load leaves every other context alone).
struct ovra_ssl_context_s {
    WOLFSSL_CTX *ctx;
    const void *owner;  // NULL: the firmware; else the application's client
    uint32_t version;   // version of the configuration that realised it
    int selected_count;
    uint32_t selected[SSL_CTX_SELECT_MAX];  // item ids
    uint8_t loaded[SSL_CTX_SELECT_MAX];
};

struct ssl_io_ctx;

struct ovra_ssl_config_s {
    uint32_t version;
    uint8_t verify;
    uint8_t *cipher_ids;
    uint8_t cipher_count;
    ssl_io_ctx *dtls_io;  // handed to the next connection
    char *server_name;
    char *domain_name;
    uint32_t timeout_ms;
    int32_t min_version;
    uint32_t min_version_set;
    uint32_t peer_family;
    char *alpn_list;
    uint32_t alpn_option;
    uint32_t max_fragment;
};

// The I/O context of a connection (zero-filled when made, owned by it).
struct ssl_io_ctx {
    int32_t socket_fd;
    uint32_t peer_family;  // 1 IPv6
    ovra_sockaddr_in peer4;
    ovra_sockaddr_in6 peer6;
    int32_t peer_len;
    uint8_t *read_ahead;
    uint32_t read_ahead_count;
    uint32_t read_ahead_offset;
    uint32_t socket_timeout_ms;
    uint32_t non_blocking;
    uint32_t budget_or_rounds;
    uint32_t io_sem_ready;
    std::timed_mutex *io_lock;  // "IOSemInit"
    ovra_ssl_io_cb user_read;
    void *user_read_ctx;
    ovra_ssl_io_cb user_send;
    void *user_send_ctx;
    uint32_t keep_keys;
    // beyond the record: what the API needs of its own
    uint32_t dtls;        // the session is DTLS
    uint32_t no_wait;     // receive without blocking (read-ahead and post-handshake reads)
    uint32_t alerts;      // alert records received (DTLS)
    const void *owner;    // store owner whose PSK item the session uses
    uint8_t host_ip[16];  // an IP-address host that the leaf certificate must name
    uint8_t host_ip_len;  // 4 or 16; 0: no address check
    char host_ip_text[46];
};

// ---- library ----
// Allocation from the firmware pool and the log route; once, before any other
// wolfSSL call.
void ssl_library_setup(void);

// ---- set-up steps shared by secure sockets and DTLS connections ----
// Realises the context for the configuration's version; false when wolfSSL
// refuses (logged with fn).
bool ssl_ctx_realise(sslContextHndl ctx, const ovra_ssl_config_s *cfg, const char *fn);
// Loads every item the context selected and has not loaded; 0 or the first failure.
int ssl_ctx_load_selected(sslContextHndl ctx);
int ssl_set_cipher_list(WOLFSSL *ssl, const ovra_ssl_config_s *cfg);
void ssl_set_verify(WOLFSSL *ssl, const ovra_ssl_config_s *cfg);
// The domain check of the configuration: a name goes to the library, an IP
// address to the verification callback. false when the library refuses.
bool ssl_set_host_check(WOLFSSL *ssl, ssl_io_ctx *io, const ovra_ssl_config_s *cfg);
// The cipher list, the server name (SNI) and the host check of the
// configuration, in that order; false (logged) at the first refusal.
bool ssl_set_peer_options(WOLFSSL *ssl, ssl_io_ctx *io, const ovra_ssl_config_s *cfg);
// The store's newest PSK item of the owner decides whether the callback goes in.
void ssl_install_psk(WOLFSSL *ssl, const void *owner);
ssl_io_ctx *ssl_io_ctx_new(void);
void ssl_io_ctx_free(ssl_io_ctx *io);
// The last steps before a session: the minimum version, the selected items,
// the session and its I/O context (the configuration's DTLS one, taken, or a
// new one) for the owner of ctx. nullptr with *error set on failure.
WOLFSSL *ssl_session_start(ovra_ssl_config_s *cfg, sslContextHndl ctx, int32_t *error, ssl_io_ctx **io);
// Frees everything of a session (read-ahead, lock, I/O context, session).
void ssl_conn_release(WOLFSSL *ssl);
bool ssl_is_dtls_version(uint32_t version);

// ---- wolfSSL I/O callbacks ----
int ssl_socket_recv_cb(WOLFSSL *ssl, char *buf, int size, void *ctx);
int ssl_socket_send_cb(WOLFSSL *ssl, char *buf, int size, void *ctx);
int ssl_user_recv_cb(WOLFSSL *ssl, char *buf, int size, void *ctx);
int ssl_user_send_cb(WOLFSSL *ssl, char *buf, int size, void *ctx);
// Counts the alert records of a received datagram.
void ssl_count_alerts(ssl_io_ctx *io, const uint8_t *data, int size);
// Moves waiting socket bytes through the session into the read-ahead buffer;
// the new unread count, or -1.
int ssl_read_ahead_fill(WOLFSSL *ssl, ssl_io_ctx *io, const char *fn);

// ---- certificate store ----
// The owner's newest PSK text, copied into out (NULL terminator not added);
// its length, 0 when the owner has none.
uint32_t ssl_store_psk(const void *owner, char *out, uint32_t size);
bool ssl_store_has_psk(const void *owner);
int ssl_cert_store_owned(uint8_t kind, const OVRA_SSL_CERT_DATA *data, const char *name, const void *owner);
int ssl_cert_load_owned(sslContextHndl ctx, uint8_t kind, const char *name, const void *owner);
int ssl_cert_delete_owned(uint8_t kind, const char *name, const void *owner);
// Removes every item of an owner (the application stopped).
void ssl_cert_delete_all_of(const void *owner);
// Loads item id into the realised context; 0 or the translated failure.
int ssl_cert_item_load(sslContextHndl ctx, uint32_t id);

// ---- fields wolfSSL keeps without an accessor (ssl_session_fields.c) ----
extern "C" {
int ssl_wolf_connect_state(const WOLFSSL *ssl);
int ssl_wolf_have_ems(const WOLFSSL *ssl);
void *ssl_wolf_session_build(const uint8_t *id, uint32_t id_len, uint8_t suite0, uint8_t suite,
                             uint32_t born_on, uint32_t timeout, const uint8_t *secret, uint32_t secret_len,
                             int have_ems);
}
