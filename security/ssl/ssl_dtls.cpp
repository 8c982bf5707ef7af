// DTLS connections on the caller's own I/O (the LwM2M core's DTLS layer owns
// the UDP socket): creation from a configuration, per-connection parameters,
// status, retransmission of the last flight, and the session operations that
// resume a DTLS session after a restart.
#include <string.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include "ovra/ovra_os.h"
#include "security/ssl/ssl_internal.h"

namespace {

// Creates DTLS sessions from a configuration and a context, and lets the caller attach its own
// transport, timeout and PSK callback to each one. Every connection has an ssl_io_ctx, reached
// through wolfSSL's read context: the parameter setter fills it, and the receive and send
// forwarders take the user's callbacks from it. For resumption a session can be duplicated in
// memory, or exported as plain values from which a new session is built and set on a later
// connection. Export depends on the keep-keys parameter having been set before the handshake.
constexpr uint32_t _default_session_timeout_s = 500;

ssl_io_ctx *_io(WOLFSSL *ssl) {
    return ssl ? static_cast<ssl_io_ctx *>(wolfSSL_GetIOReadCtx(ssl)) : nullptr;
}

}  // namespace

// Forwarders between wolfSSL and the user's callbacks.
int ssl_user_recv_cb(WOLFSSL *ssl, char *buf, int size, void *ctx) {
    auto *io = static_cast<ssl_io_ctx *>(ctx);
    // wolfSSL takes -1 as a general I/O error, so a session without a read callback fails instead
    // of waiting for data.
    if (!io || !ssl || !io->user_read) return -1;
    int r = io->user_read(ssl, buf, size, io->user_read_ctx);
    // Only received bytes are searched for alerts. Zero and negative results go to wolfSSL
    // unchanged, so the user's callback must return wolfSSL's own I/O codes, such as the one for
    // "would block".
    if (r > 0) ssl_count_alerts(io, reinterpret_cast<const uint8_t *>(buf), r);
    return r;
}

int ssl_user_send_cb(WOLFSSL *ssl, char *buf, int size, void *ctx) {
    auto *io = static_cast<ssl_io_ctx *>(ctx);
    if (!io || !ssl || !io->user_send) return -1;
    return io->user_send(ssl, buf, size, io->user_send_ctx);
}

sslConnHndl ovra_ssl_dtls_create_conn(sslConfigHndl cfg, sslContextHndl ctx, int32_t *error) {
    if (!error) return nullptr;
    *error = OVRA_SSL_OK;
    if (!cfg || !ctx) {
        *error = OVRA_SSL_EINVAL;
        return nullptr;
    }
    if (!ssl_ctx_realise(ctx, cfg, __func__)) {
        *error = OVRA_SSL_ERROR;
        return nullptr;
    }
    ssl_io_ctx *io = nullptr;
    WOLFSSL *ssl = ssl_session_start(cfg, ctx, error, &io);
    // ssl_session_start has already set the error code, and there is no session to release yet.
    if (!ssl) return nullptr;
    io->dtls = 1;
    // From here on the session exists and owns its I/O context, so each failure must go through
    // ssl_conn_release, which frees both.
    auto fail = [&](int code) -> sslConnHndl {
        *error = code;
        ssl_conn_release(ssl);
        return nullptr;
    };
    ssl_set_verify(ssl, cfg);
    if (!ssl_set_peer_options(ssl, io, cfg)) return fail(OVRA_SSL_ERROR);
    ssl_install_psk(ssl, ctx->owner);
    return ssl;
}

int ovra_ssl_dtls_set_conn_param(sslConnHndl conn, uint32_t selector, const void *argp) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_dtls_set_conn_param: sslConnHndl NULL");
        return OVRA_SSL_EINVAL;
    }
    if (!argp) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_dtls_set_conn_param: argp NULL");
        return OVRA_SSL_EINVAL;
    }
    if (selector > OVRA_SSL_DTLS_PSK_CB) return OVRA_SSL_ERROR;
    ssl_io_ctx *io = _io(ssl);
    // Selectors from READ_CB to KEEP_KEYS write to the I/O context and are refused without one.
    // The timeout and the PSK callback touch only the wolfSSL session, so they work without it.
    if (!io && selector >= OVRA_SSL_DTLS_READ_CB && selector <= OVRA_SSL_DTLS_KEEP_KEYS)
        return OVRA_SSL_ERROR;
    switch (selector) {
        case OVRA_SSL_DTLS_SESSION_TIMEOUT: {
            // Here argp points to the number, while for the callback and context selectors argp is
            // itself the value. The memcpy makes no demand on the alignment of argp, and a timeout
            // of 0 selects the default of 500 seconds.
            uint32_t secs = 0;
            memcpy(&secs, argp, sizeof secs);
            int r = wolfSSL_set_timeout(ssl, secs ? secs : _default_session_timeout_s);
            return ovra_ssl_translate_return_code(r);
        }
        case OVRA_SSL_DTLS_READ_CB:
            io->user_read = reinterpret_cast<ovra_ssl_io_cb>(const_cast<void *>(argp));
            // wolfSSL is given the forwarder, not the user's function, because the forwarder
            // supplies the user's context and counts alerts. It is set on this session only, not
            // on the whole context.
            wolfSSL_SSLSetIORecv(ssl, ssl_user_recv_cb);
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_READ_CTX:
            io->user_read_ctx = const_cast<void *>(argp);
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_SEND_CB:
            io->user_send = reinterpret_cast<ovra_ssl_io_cb>(const_cast<void *>(argp));
            wolfSSL_SSLSetIOSend(ssl, ssl_user_send_cb);
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_SEND_CTX:
            io->user_send_ctx = const_cast<void *>(argp);
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_KEEP_KEYS: {
            uint32_t on = 0;
            memcpy(&on, argp, sizeof on);
            // This works one way: a zero does not undo an earlier switch. wolfSSL normally drops
            // the handshake randoms when the handshake ends, so the call has to come before that,
            // and keep_keys records it for the export.
            if (on) {
                wolfSSL_KeepArrays(ssl);
                io->keep_keys = 1;
            }
            return OVRA_SSL_OK;
        }
        case OVRA_SSL_DTLS_PSK_CB:
            wolfSSL_set_psk_client_callback(
                ssl, reinterpret_cast<wc_psk_client_callback>(const_cast<void *>(argp)));
            return OVRA_SSL_OK;
        default:
            return OVRA_SSL_ERROR;
    }
}

int ovra_ssl_dtls_get_info(sslConnHndl conn, uint32_t selector, uint32_t *value) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_dtls_get_info: sslConnHndl NULL");
        return OVRA_SSL_EINVAL;
    }
    if (!value) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_dtls_get_info: argp NULL");
        return OVRA_SSL_EINVAL;
    }
    ssl_io_ctx *io = _io(ssl);
    switch (selector) {
        case OVRA_SSL_DTLS_INFO_ALERTS:
            *value = io ? io->alerts : 0;
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_INFO_TIMEOUT:
            *value = uint32_t(wolfSSL_dtls_get_current_timeout(ssl));
            return OVRA_SSL_OK;
        case OVRA_SSL_DTLS_INFO_STATE:
            *value = uint32_t(ssl_wolf_connect_state(ssl));
            return OVRA_SSL_OK;
        default:
            return OVRA_SSL_ERROR;
    }
}

int ovra_ssl_dtls_resend_flight(sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) return OVRA_SSL_ERROR;
    // wolfSSL treats this call as an expired timer: it resends the flight and lengthens the next
    // timeout, so calling it early also moves the back-off on.
    return wolfSSL_dtls_got_timeout(ssl) == WOLFSSL_SUCCESS ? OVRA_SSL_OK : OVRA_SSL_ERROR;
}

int ovra_ssl_dtls_delete_conn(sslConnHndl conn) {
    if (!conn) return OVRA_SSL_EINVAL;
    ssl_conn_release(static_cast<WOLFSSL *>(conn));
    return OVRA_SSL_OK;
}

ovra_ssl_session ovra_ssl_dtls_session_copy(sslConnHndl conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl) {
        SSL_IF_LOG(TL_ERROR, "Connection is NULL");
        return nullptr;
    }
    WOLFSSL_SESSION *s = wolfSSL_get_session(ssl);
    if (!s) {
        SSL_IF_LOG(TL_ERROR, "wolfSSL_get_session failed");
        return nullptr;
    }
    // The pointer from wolfSSL_get_session belongs to the connection. The duplicate outlives it
    // and is the caller's to release with ovra_ssl_dtls_session_free.
    WOLFSSL_SESSION *copy = wolfSSL_SESSION_dup(s);
    if (!copy) SSL_IF_LOG(TL_ERROR, "Malloc failed");
    return copy;
}

int ovra_ssl_dtls_session_free(ovra_ssl_session session) {
    if (!session) {
        SSL_IF_LOG(TL_ERROR, "session is NULL");
        return OVRA_SSL_ERROR;
    }
    wolfSSL_SESSION_free(static_cast<WOLFSSL_SESSION *>(session));
    return OVRA_SSL_OK;
}

// The handshake randoms are gone unless the keys were kept (selector 5 before
// the handshake): such a connection is refused.
int ovra_ssl_dtls_session_export(sslConnHndl conn, OVRA_SSL_DTLS_SESSION_INFO *info) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    if (!ssl || !info) return OVRA_SSL_ERROR;
    ssl_io_ctx *io = _io(ssl);
    WOLFSSL_SESSION *s = wolfSSL_get_session(ssl);
    if (!s || !io || !io->keep_keys || !wolfSSL_is_init_finished(ssl)) return OVRA_SSL_ERROR;
    unsigned int id_len = 0;
    const unsigned char *id = wolfSSL_SESSION_get_id(s, &id_len);
    // A session without an ID cannot be exported, and the upper bound keeps the copy below inside
    // info->session_id.
    if (!id || id_len == 0 || id_len > sizeof info->session_id) return OVRA_SSL_ERROR;
    // The secrets are collected in locals first, so info is not touched unless all three have
    // their full length.
    uint8_t cr[32], sr[32], ms[48];
    if (wolfSSL_get_client_random(ssl, cr, sizeof cr) != sizeof cr ||
        wolfSSL_get_server_random(ssl, sr, sizeof sr) != sizeof sr ||
        wolfSSL_SESSION_get_master_key(s, ms, sizeof ms) != int(sizeof ms))
        return OVRA_SSL_ERROR;
    memcpy(info->session_id, id, id_len);
    memcpy(info->client_random, cr, sizeof cr);
    memcpy(info->server_random, sr, sizeof sr);
    memcpy(info->master_secret, ms, sizeof ms);
    memset(ms, 0, sizeof ms);
    info->session_id_len = id_len;
    int suite = wolfSSL_get_current_cipher_suite(ssl);
    // The suite number is split into its two bytes: 0xC0A8 gives 0xC0 in cipher_suite0 and 0xA8 in
    // cipher_suite. The rebuild takes them in the same order.
    info->cipher_suite0 = uint32_t(suite >> 8) & 0xFF;
    info->cipher_suite = uint32_t(suite) & 0xFF;
    info->option_flag = ssl_wolf_have_ems(ssl) ? 1 : 0;
    info->born_on = uint32_t(wolfSSL_SESSION_get_time(s));
    info->timeout = uint32_t(wolfSSL_SESSION_get_timeout(s));
    return OVRA_SSL_OK;
}

ovra_ssl_session ovra_ssl_dtls_create_session_from_info(const OVRA_SSL_DTLS_SESSION_INFO *info) {
    if (!info) return nullptr;
    // After a restart this may be the first use of wolfSSL, before any connection exists, and the
    // library set-up has to precede every other wolfSSL call.
    ssl_library_setup();
    // Lengths from the caller are capped at 32 and 48 bytes: an ID length of 40 is used as 32.
    uint32_t id_len = info->session_id_len > 32 ? 32 : info->session_id_len;
    uint32_t ms_len = info->master_secret_len > 48 ? 48 : info->master_secret_len;
    return ssl_wolf_session_build(info->session_id, id_len, uint8_t(info->cipher_suite0),
                                  uint8_t(info->cipher_suite), info->born_on, info->timeout,
                                  info->master_secret, ms_len, int(info->option_flag));
}

int ovra_ssl_dtls_set_session(sslConnHndl conn, ovra_ssl_session session) {
    if (!conn) {
        SSL_IF_LOG(TL_ERROR, "Connection is NULL");
        return OVRA_SSL_ERROR;
    }
    if (!session) {
        SSL_IF_LOG(TL_ERROR, "session is NULL");
        return OVRA_SSL_ERROR;
    }
    int r = wolfSSL_set_session(static_cast<WOLFSSL *>(conn), static_cast<WOLFSSL_SESSION *>(session));
    if (r != WOLFSSL_SUCCESS) {
        SSL_IF_LOG(TL_ERROR, "set session failed: %d", r);
        return r;
    }
    return OVRA_SSL_OK;
}
