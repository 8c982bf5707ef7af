// TLS for the HTTP client over the AT secure connections of SSL ID 1; see
// iphttp_tls.h. A profile with TLS on that cannot get a TLS connection fails
// (+CME ERROR 562) instead of falling back to clear text.
#include "clients/http/iphttp_tls.h"

#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"
#include "security/ssl/ssl_profile_store.h"

namespace {

constexpr uint8_t _ssl_id = 1;

atsslhdl _h(void *conn) {
    return static_cast<atsslhdl>(conn);
}

}  // namespace

int iphttp_tls_open(int32_t socket, const char *host, void **conn) {
    if (!conn) return 0;
    *conn = nullptr;
    DoConnParam prm{socket, int8_t(_ssl_id), IPHTTP_SSL_OWNER, host, nullptr, 0};
    atsslhdl h = nullptr;
    int rc = atssl_utils_do_ssl_conn(&prm, &h);
    if (rc != 1 || !h) return rc == 1 ? 0 : rc;
    *conn = h;
    return 1;
}

int iphttp_tls_read(void *conn, void *buffer, int length) {
    if (!conn) return -1;
    int pending = atssl_utils_get_pending_bytes(_h(conn));
    if (pending > 0 && pending < length) length = pending;
    int r = atssl_utils_read(_h(conn), buffer, length);
    // The peer's close (with or without its notification) ends the stream.
    if (r == OVRA_SSL_ECLOSED) return 0;
    return r;
}

int iphttp_tls_pending(void *conn) {
    return conn ? atssl_utils_get_pending_bytes(_h(conn)) : -1;
}

int iphttp_tls_write(void *conn, const void *data, int length) {
    if (!conn) return -1;
    return atssl_utils_write(_h(conn), data, length);
}

void iphttp_tls_close(void *conn) {
    if (conn) atssl_utils_shutdown(_h(conn));
}

int iphttp_tls_lock(uint8_t lock) {
    return lock ? atssl_utils_lock_instance(_ssl_id, IPHTTP_SSL_OWNER)
                : atssl_utils_unlock_instance(_ssl_id, IPHTTP_SSL_OWNER);
}

int iphttp_tls_customization_valid(void) {
    return atssl_customization_valid();
}
