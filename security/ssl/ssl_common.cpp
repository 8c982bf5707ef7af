// The common SSL layer: a router from protocol clients to the AT SSL back-end.
#include "security/ssl/ssl_common.h"

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

// Checks the handle and the interface number stored in it, then passes each call on to the AT SSL
// back-end. Config allocates the handle and copies the caller's settings into it, connect opens
// the back-end connection from that copy, and read, write and pending bytes work on the resulting
// conn. Shutdown ends the connection and releases the handle, so connect belongs between config
// and the first transfer.
#define SSL_COMMON_LOG(level, ...) ovra_trace_emit("ovra_ssl_common", __LINE__, TC_SSL, (level), __VA_ARGS__)

struct SslCommonhandle_s {
    SslCommonConfig config;
    atsslhdl conn;
};

int ovra_ssl_common_config(const SslCommonConfig *config, SslCommonhandle *handle) {
    if (!handle || !config) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslCommonhandle in NULL", __func__);
        return -1;
    }
    auto *h = static_cast<SslCommonhandle_s *>(ovra_os_calloc(sizeof(SslCommonhandle_s)));
    if (!h) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslHandle in NULL", __func__);
        return -1;
    }
    SSL_COMMON_LOG(TL_LOG, "[%s] configuring SSL interface %d", __func__, config->ssl_if);
    // The caller's handle is written only after this test, so a refused configuration leaves it as
    // it was.
    if (config->ssl_if != OVRA_SSL_COMMON_IF_ATSSL) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] wrong SSL interface enum: %d", __func__, config->ssl_if);
        ovra_os_free(h);
        return -1;
    }
    // This copies the structure but not what it points to: host and ram_ca must stay valid until
    // connect has used them.
    h->config = *config;
    *handle = h;
    SSL_COMMON_LOG(TL_LOG, "[%s] SslCommonConfig ssl_if %d , ssl_app %d ssl_id %d", __func__, config->ssl_if,
                   config->ssl_app, config->ssl_id);
    SSL_COMMON_LOG(TL_LOG, "[%s] *SslCommonhandle ssl_if %d , ssl_app %d ssl_id %d", __func__,
                   h->config.ssl_if, h->config.ssl_app, h->config.ssl_id);
    return 1;
}

int ovra_ssl_common_connect(SslCommonhandle h) {
    if (!h) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslCommonhandle is NULL", __func__);
        return -1;
    }
    if (h->config.ssl_if != OVRA_SSL_COMMON_IF_ATSSL) return -1;
    SSL_COMMON_LOG(TL_LOG, "[%s] using ATSSL SSL interface", __func__);
    DoConnParam p{h->config.socket_fd, h->config.ssl_id, h->config.ssl_app,
                  h->config.host,      h->config.ram_ca, 0};
    return atssl_utils_do_ssl_conn(&p, &h->conn);
}

int ovra_ssl_common_read(SslCommonhandle h, void *buf, int32_t len) {
    if (!h || !buf) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslCommonhandle in NULL", __func__);
        return -1;
    }
    return h->config.ssl_if == OVRA_SSL_COMMON_IF_ATSSL ? atssl_utils_read(h->conn, buf, len) : -1;
}

int ovra_ssl_common_write(SslCommonhandle h, const void *buf, int32_t len) {
    if (!h || !buf) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslCommonhandle in NULL", __func__);
        return -1;
    }
    return h->config.ssl_if == OVRA_SSL_COMMON_IF_ATSSL ? atssl_utils_write(h->conn, buf, len) : -1;
}

int ovra_ssl_common_get_pending_byte(SslCommonhandle h) {
    if (!h) {
        SSL_COMMON_LOG(TL_ERROR, "[%s] SslCommonhandle in NULL", __func__);
        return -1;
    }
    if (h->config.ssl_if != OVRA_SSL_COMMON_IF_ATSSL) return -1;
    // Before a connect there is no conn to ask, and this case gets its own code instead of the -1
    // used for a bad handle.
    if (!h->conn) return OVRA_SSL_EINVAL;
    return atssl_utils_get_pending_bytes(h->conn);
}

int ovra_ssl_common_shutdown(SslCommonhandle h) {
    if (!h) return -1;
    int r = 0;
    // The back-end's 0 for success becomes 1 here. The handle is freed whatever the result, so it
    // must not be used again even after a 0.
    if (h->config.ssl_if == OVRA_SSL_COMMON_IF_ATSSL) r = atssl_utils_shutdown(h->conn) == 0 ? 1 : 0;
    ovra_os_free(h);
    return r;
}
