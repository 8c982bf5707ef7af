// The SSL API behind the FTP client's TLS; see ftpc_ssl_backend.h.
#include "clients/ftp/ftpc_ssl_backend.h"

#include "ovra/ovra_ssl.h"
#include "security/ssl/ssl_library.h"

namespace {

constexpr uint32_t _kind_context = 0;
constexpr uint32_t _kind_config = 1;

void *_secure_socket(void *config, void *ctxt, int32_t socket, int32_t *error) {
    return ovra_ssl_secure_socket(static_cast<sslConfigHndl>(config), static_cast<sslContextHndl>(ctxt),
                                  socket, error);
}
int32_t _connect(void *conn) {
    return ovra_ssl_connect(conn);
}
int32_t _read(void *conn, void *buf, int32_t len) {
    return ovra_ssl_read(conn, buf, len);
}
int32_t _write(void *conn, const void *buf, int32_t len) {
    return ovra_ssl_write(conn, buf, len);
}
// The peer's close notification may have been read already (a pending query
// reads what the socket holds), leaving the socket quiet while the peer waits
// for ours: the end of the stream then counts as one byte to read, as a
// closed socket is readable, so the reader takes it.
int32_t _pending(int32_t socket, void *conn) {
    int32_t n = ovra_ssl_get_pending_bytes(socket, conn);
    return n == 0 && ovra_ssl_conn_peer_closed(conn) ? 1 : n;
}
int32_t _shutdown(void *conn) {
    return ovra_ssl_shutdown(conn);
}
int32_t _delete_config(void *config) {
    return ovra_ssl_rm_delete_config(config);
}
int32_t _delete_ctxt(void *ctxt) {
    return ovra_ssl_rm_delete_ctxt(ctxt);
}
void *_app_config(void *client, uintptr_t id) {
    return ovra_ssl_rm_object(client, id, _kind_config);
}
void *_app_ctxt(void *client, uintptr_t id) {
    return ovra_ssl_rm_object(client, id, _kind_context);
}

constexpr ftpc_ssl_api _api{_secure_socket, _connect,       _read,        _write,      _pending,
                            _shutdown,      _delete_config, _delete_ctxt, _app_config, _app_ctxt};

}  // namespace

const ftpc_ssl_api *ftpc_ssl_backend(void) {
    return &_api;
}
