// The SSL API behind the platform HTTP client's TLS; see fota_http_tls.h.
#include "fota/agent/fota_http_tls.h"

#include <new>

#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"
#include "platform/net/net.h"

namespace {

struct Conn {
    sslConfigHndl config;
    sslConnHndl ssl;
};

uint32_t _version(uint16_t protocol) {
    switch (protocol) {
        case 0x31:
            return OVRA_SSL_TLS_1_0;
        case 0x32:
            return OVRA_SSL_TLS_1_1;
        case 0x34:
            return OVRA_SSL_TLS_1_3;
        default:
            return OVRA_SSL_TLS_1_2;
    }
}

bool _is_address(const char *name) {
    uint8_t a[16];
    return net_inet_pton(NET_AF_INET, name, a) == 0 || net_inet_pton(NET_AF_INET6, name, a) == 0;
}

void *_object_new(void) {
    return ovra_ssl_create_ctxt();
}
void _object_free(void *object) {
    ovra_ssl_delete_ctxt(static_cast<sslContextHndl>(object));
}
int _ca_load(void *object, const char *name) {
    return ovra_ssl_cert_load(static_cast<sslContextHndl>(object), OVRA_SSL_CERT_CA, name);
}

void *_open(void *object, const http_client_tls_config *c, const char *server_name, int socket) {
    OVRA_SSL_CONFIG_PARAMS p{};
    p.version = _version(c->protocol);
    p.verify = c->verify;
    p.cipher_list = c->cipher_count ? c->ciphers : nullptr;
    p.cipher_count = c->cipher_count;
    int32_t err = 0;
    sslConfigHndl cfg = ovra_ssl_create_config(p, &err);
    if (!cfg) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "TLS configuration failed: %d", int(err));
        return nullptr;
    }
    // The name the server is checked against; an address is checked by the
    // SSL API against the certificate's IP entries.
    if (server_name && *server_name && !_is_address(server_name)) {
        ovra_ssl_config(cfg, OVRA_SSL_CFG_SERVER_NAME, server_name);
        if (c->verify) ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, server_name);
    }
    sslConnHndl ssl = ovra_ssl_secure_socket(cfg, static_cast<sslContextHndl>(object), socket, &err);
    int rc = ssl ? ovra_ssl_connect(ssl) : err;
    if (rc != OVRA_SSL_OK) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "TLS handshake failed: %d", rc);
        if (ssl) ovra_ssl_shutdown(ssl);
        ovra_ssl_delete_config(cfg);
        return nullptr;
    }
    auto *conn = new (std::nothrow) Conn{cfg, ssl};
    if (!conn) {
        ovra_ssl_shutdown(ssl);
        ovra_ssl_delete_config(cfg);
    }
    return conn;
}

int _read(void *conn, void *buf, int len) {
    const int r = ovra_ssl_read(static_cast<Conn *>(conn)->ssl, buf, len);
    return r == OVRA_SSL_ECLOSED ? 0 : r;
}
int _write(void *conn, const void *buf, int len) {
    return ovra_ssl_write(static_cast<Conn *>(conn)->ssl, buf, len);
}
void _close(void *conn) {
    auto *c = static_cast<Conn *>(conn);
    ovra_ssl_shutdown(c->ssl);
    ovra_ssl_delete_config(c->config);
    delete c;
}

constexpr http_tls_api _api{_object_new, _object_free, _ca_load, _open, _read, _write, _close};

}  // namespace

const http_tls_api *fota_http_tls_backend(void) {
    return &_api;
}
