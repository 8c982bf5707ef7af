// TLS for the HTTP client. The SSL services of this build offer no AT secure
// connection yet: a profile with TLS on fails to connect (+CME ERROR 562)
// instead of falling back to clear text.
#include "clients/http/iphttp_tls.h"

#include "ovra/ovra_trace.h"

int iphttp_tls_open(int32_t socket, const char *host, void **conn) {
    (void)socket;
    (void)host;
    if (conn) *conn = nullptr;
    OVRA_TRACE(TC_SSL, TL_ERROR, "[%s] no TLS connection service", __func__);
    return 0;
}

int iphttp_tls_read(void *conn, void *buffer, int length) {
    (void)conn;
    (void)buffer;
    (void)length;
    return -1;
}

int iphttp_tls_write(void *conn, const void *data, int length) {
    (void)conn;
    (void)data;
    (void)length;
    return -1;
}

void iphttp_tls_close(void *conn) {
    (void)conn;
}

int iphttp_tls_lock(uint8_t lock) {
    (void)lock;
    return 1;
}

int iphttp_tls_customization_valid(void) {
    return 1;
}
