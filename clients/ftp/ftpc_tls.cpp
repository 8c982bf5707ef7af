// TLS on FTP connections: AUTH TLS on the control connection, PBSZ/PROT,
// the external back-end's hooks and the protection of each data connection
// (see ovra_ftpc_utility.h).
#include "clients/ftp/ftpc_conn.h"

#include <cstring>
namespace {

constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";

}  // namespace

void ftpc_tls_shutdown(FTPC_CONN *c) {
    if (!c->tls_on) return;
    if (c->ext_handle) {
        if (!c->ext_shutdown)
            FTPC_LOG("[%s] %s ssl shutdown cb", __func__, _null);
        else
            c->ext_shutdown(c->ext_handle);
        c->ext_handle = nullptr;
    } else if (c->tls_conn) {
        if (auto *api = ftpc_ssl_api_get(); api && api->shutdown) api->shutdown(c->tls_conn);
        c->tls_conn = nullptr;
    }
}

// ---- TLS ----

int32_t ftpc_auth_tls_closing(FTPC_CONN *control, bool *closed) {
    if (closed) *closed = false;
    if (!control) {
        FTPC_LOG("[%s] %s", "ftpc_auth_tls", _null);
        return -1;
    }
    if (!control->ssl_config || !control->ssl_ctxt) FTPC_LOG("[%s] %s SSL", "ftpc_auth_tls", _null);
    void *config = control->ssl_config;
    void *ctxt = control->ssl_ctxt;
    auto *api = ftpc_ssl_api_get();
    auto give_up = [&](bool close) {
        if (close) {
            if (control->tls_conn && api && api->shutdown) api->shutdown(control->tls_conn);
            control->tls_conn = nullptr;
            ftpc_quit(control, 1);
            if (closed) *closed = true;
        } else {
            control->ssl_config = control->ssl_ctxt = nullptr;
        }
        if (api && api->delete_config && config) api->delete_config(config);
        if (api && api->delete_ctxt && ctxt) api->delete_ctxt(ctxt);
        return int32_t(0);
    };
    if (ftpc_send_cmd("AUTH TLS", '2', control) != 1) {
        FTPC_LOG("[%s] %s: %s ", "ftpc_auth_tls", _bad_answer, control->reply);
        return give_up(false);
    }
    int32_t err = -1;
    void *conn = nullptr;
    if (api && api->secure_socket && config && ctxt)
        conn = api->secure_socket(config, ctxt, control->socket, &err);
    if (!conn || err != 0) {
        FTPC_LOG("[%s] SSL connection failed: %d", "ftpc_auth_tls", int(err));
        return give_up(true);
    }
    control->tls_conn = conn;
    ftpc_flush(control);
    int32_t rc = api->connect ? api->connect(conn) : -1;
    if (rc < 0) {
        FTPC_LOG("[%s] SSL handshake failed: %d", "ftpc_auth_tls", int(rc));
        return give_up(true);
    }
    control->tls_on = 1;
    return 1;
}

int32_t ftpc_auth_tls(FTPC_CONN *control) {
    return ftpc_auth_tls_closing(control, nullptr);
}

int32_t ftpc_send_pbsz_and_prot(FTPC_CONN *control) {
    if (!control) return -1;
    if (ftpc_send_cmd("PBSZ 0", '2', control) != 1) {
        FTPC_LOG("[%s] %s to PBSZ 0", __func__, _bad_answer);
        return 0;
    }
    if (ftpc_send_cmd("PROT P", '2', control) != 1) {
        FTPC_LOG("[%s] %s to PROT P", __func__, _bad_answer);
        return 0;
    }
    return 1;
}

int32_t ftpc_ssl_config(FTPC_CONN *control, uint32_t selector, void *hook) {
    if (!ftpc_present(control, __func__)) return -1;
    if (!ftpc_present(hook, __func__, " SSL cb")) return -1;
    switch (selector) {
        case FTPC_SSL_CB_CONFIG:
            control->ext_config = reinterpret_cast<ftpc_ext_config_fn>(hook);
            break;
        case FTPC_SSL_CB_CONNECT:
            control->ext_connect = reinterpret_cast<ftpc_ext_connect_fn>(hook);
            break;
        case FTPC_SSL_CB_WRITE:
            control->ext_write = reinterpret_cast<ftpc_ext_write_fn>(hook);
            break;
        case FTPC_SSL_CB_READ:
            control->ext_read = reinterpret_cast<ftpc_ext_read_fn>(hook);
            break;
        case FTPC_SSL_CB_SHUTDOWN:
            control->ext_shutdown = reinterpret_cast<ftpc_ext_shutdown_fn>(hook);
            break;
        case FTPC_SSL_CB_PENDING:
            control->ext_pending = reinterpret_cast<ftpc_ext_pending_fn>(hook);
            break;
        default:
            FTPC_LOG("[%s] Unknown SSL cb", __func__);
            return -1;
    }
    return 1;
}

int32_t ftpc_ssl_connect(const uint32_t params[5], FTPC_CONN *control) {
    if (!control || !params) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (!control->ext_config) {
        FTPC_LOG("[%s] NULL SSL Config cb", __func__);
        return 0;
    }
    if (!control->ext_connect) {
        FTPC_LOG("[%s] NULL SSL Connect cb", __func__);
        return 0;
    }
    void *ext = nullptr;
    int rc = control->ext_config(params, &ext);
    if (rc != 1) {
        FTPC_LOG("[%s] SSL config failed", __func__);
        return rc;
    }
    control->ext_handle = ext;
    return control->ext_connect(ext);
}

int32_t ftpc_data_tls(FTPC_CONN *control, FTPC_CONN *data) {
    if (control->ext_handle) {
        uint32_t params[5];
        memcpy(params, control->ext_handle, sizeof params);
        params[FTPC_EXT_SOCKET_WORD] = uint32_t(data->socket);
        data->tls_on = 1;
        void *ext = nullptr;
        int rc = control->ext_config ? control->ext_config(params, &ext) : 0;
        if (rc != 1) {
            FTPC_LOG("[%s] SSL configuration failed: %d", __func__, rc);
            return 0;
        }
        data->ext_handle = ext;
        data->ext_config = control->ext_config;
        data->ext_connect = control->ext_connect;
        data->ext_write = control->ext_write;
        data->ext_read = control->ext_read;
        data->ext_shutdown = control->ext_shutdown;
        data->ext_pending = control->ext_pending;
        ftpc_flush(data);
        rc = data->ext_connect ? data->ext_connect(ext) : 0;
        if (rc != 1) {
            FTPC_LOG("[%s] SSL connection failed: %d", __func__, rc);
            return 0;
        }
        return 1;
    }
    auto *api = ftpc_ssl_api_get();
    data->ssl_config = control->ssl_config;
    data->ssl_ctxt = control->ssl_ctxt;
    int32_t err = -1;
    void *conn = api && api->secure_socket
                     ? api->secure_socket(data->ssl_config, data->ssl_ctxt, data->socket, &err)
                     : nullptr;
    if (!conn || err != 0) {
        FTPC_LOG("[%s] SSL connection failed: %d", __func__, int(err));
        return 0;
    }
    data->tls_conn = conn;
    ftpc_flush(data);
    int32_t rc = api->connect ? api->connect(conn) : -1;
    if (rc != 0) {
        FTPC_LOG("[%s] SSL handshake failed: %d", __func__, int(rc));
        data->tls_on = 1;  // so that the close shuts the connection down
        return 0;
    }
    data->tls_on = control->tls_on;
    return 1;
}
