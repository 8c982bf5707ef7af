// The ovra_ftpc_ API: client handles and their options, sessions, the
// single-reply commands, ABOR and TLS. Transfers are in ovra_ftpc_xfer.cpp.
#include "ovra/ovra_ftpc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

#define FTPC_LOG(...) OVRA_TRACE(TC_FTPC, TL_ERROR, __VA_ARGS__)

namespace {

constexpr const char *_wrong_handle = "Wrong handle";
constexpr const char *_not_connected = "Socket not connected";
constexpr const char *_no_control = "NULL ftpc Handle";
constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";
constexpr const char *_too_long = "Path too long";

// Handles are checked against the shared list itself, so that the deinit of
// one handle does not lock the other out.
bool _valid(OVRA_FTPC_HANDLE h, const char *fn) {
    if (ftpc_handle_valid(h)) return true;
    FTPC_LOG("[%s] %s", fn, _wrong_handle);
    return false;
}

// The common checks of a connected operation: -1, 0, or 1 to go on.
int32_t _ready(OVRA_FTPC_HANDLE h, const char *fn) {
    if (!h->connected) {
        FTPC_LOG("[%s] %s", fn, _not_connected);
        return 0;
    }
    if (!h->control) {
        FTPC_LOG("[%s] %s", fn, _no_control);
        return -1;
    }
    return 1;
}

int32_t _cmd(OVRA_FTPC_HANDLE h, const char *fmt, const char *path, int32_t expected, const char *fn) {
    char cmd[1024];
    snprintf(cmd, sizeof cmd, fmt, path);
    if (ftpc_send_cmd(cmd, expected, h->control) != 1) {
        FTPC_LOG("[%s] %s", fn, _bad_answer);
        return 0;
    }
    return 1;
}

// Steps 2 of the connect: the host resolved for the cid, the control socket made.
int32_t _associate(OVRA_FTPC_HANDLE h, const char *host, uint8_t *pdp_type, int32_t *sock) {
    if (!h || !host || !pdp_type || !sock) {
        FTPC_LOG("[%s] error %s", __func__, _null);
        return -1;
    }
    size_t len = strlen(host);
    auto *text = static_cast<char *>(ovra_os_malloc(len + 1));
    auto *name = static_cast<char *>(ovra_os_calloc(len + 1));
    if (!text || !name) {
        ovra_os_free(text);
        ovra_os_free(name);
        return 0;
    }
    memcpy(text, host, len + 1);
    int32_t rc = 1;
    uint32_t name_len = 0;
    uint16_t port = h->port;
    if (ovra_socket_parse_addr_and_port(text, uint32_t(len), name, &name_len, &port, nullptr, nullptr) != 1 ||
        name_len == 0) {
        FTPC_LOG("[%s] address/port parse failed", __func__);
        rc = 0;
    } else if (ovra_socket_host_to_sockaddr(name, name_len, uint8_t(h->cid), port, pdp_type, &h->server) !=
               0) {
        FTPC_LOG("[%s] failed to get IP address", __func__);
        rc = 0;
    } else {
        *sock =
            ftpc_socket_bsd_socket_global_cid(h->server.family, OVRA_SOCK_STREAM, OVRA_IPPROTO_TCP, h->cid);
        if (*sock == -1) {
            FTPC_LOG("[%s] failed to set cid", __func__);
            rc = 0;
        }
    }
    ovra_os_free(text);
    ovra_os_free(name);
    return rc;
}

}  // namespace

int32_t ovra_ftpc_init(OVRA_FTPC_HANDLE *handle, ovra_ftpc_cb callback, void *user_data) {
    if (!handle || *handle) {
        FTPC_LOG("[%s] Bad argument", __func__);
        return -1;
    }
    auto *h = static_cast<ovra_ftpc_handle_s *>(ovra_os_malloc(sizeof(ovra_ftpc_handle_s)));
    if (!h) {
        FTPC_LOG("[%s] Malloc failed", __func__);
        return 0;
    }
    memset(h, 0, sizeof *h);
    h->callback = callback;
    h->user_data = user_data;
    h->cid = 1;
    h->port = 21;
    h->transfer_mode = OVRA_FTPC_MODE_PASV;
    h->timeout = {10, 0};
    int32_t rc = ftpc_add_to_list(h);
    if (rc != 1) {
        FTPC_LOG("[%s] ERROR adding handle - free handle", __func__);
        ovra_os_free(h);
        return rc;
    }
    *handle = h;
    OVRA_LIST_HANDLE list = nullptr;
    if (ftpc_list_get(&list) != 1 || !list) {
        FTPC_LOG("[%s] get handle list failed", __func__);
        return 0;
    }
    ovra_ftpc_DisableLPM(list);
    return 1;
}

int32_t ovra_ftpc_deinit(OVRA_FTPC_HANDLE handle) {
    if (!handle) {
        FTPC_LOG("[%s] Deinit failed, NULL handle", __func__);
        return -1;
    }
    if (!ftpc_handle_valid(handle)) return 1;
    if (handle->connected) {
        FTPC_LOG("[%s] Call ftpc_quit first", __func__);
        return 0;
    }
    OVRA_LIST_HANDLE list = nullptr;
    ftpc_list_get(&list);
    ovra_ftpc_EnableLPM(list);
    if (ftpc_remove_from_list(handle) < 0) {
        FTPC_LOG("[%s] failed to remove handle from list", __func__);
        return 0;
    }
    return 1;
}

int32_t ovra_ftpc_conf(OVRA_FTPC_HANDLE handle, uint32_t count, uint32_t option, ...) {
    (void)count;
    if (!_valid(handle, __func__)) return -1;
    va_list ap;
    va_start(ap, option);
    int32_t rc = 1;
    switch (option) {
        case OVRA_FTPC_OPT_SET_CID: {
            auto cid = int8_t(va_arg(ap, int));
            if (handle->connected || cid < 0) {
                FTPC_LOG("[%s] Wrong CID value: %d", __func__, int(cid));
                rc = 0;
            } else {
                handle->cid = cid;
            }
            break;
        }
        case OVRA_FTPC_OPT_GET_CID: {
            auto *out = va_arg(ap, uint8_t *);
            if (!out) {
                FTPC_LOG("[%s] Wrong CID ptr", __func__);
                rc = 0;
            } else {
                *out = uint8_t(handle->cid);
            }
            break;
        }
        case OVRA_FTPC_OPT_SSL: {
            void *config = va_arg(ap, void *);
            void *ctxt = va_arg(ap, void *);
            if (!config) {
                FTPC_LOG("[%s] Wrong SSL Config handle", __func__);
                rc = 0;
            } else {
                handle->ssl_config = config;
            }
            if (!ctxt) {
                FTPC_LOG("[%s] Wrong SSL Context handle", __func__);
                rc = 0;
            } else {
                handle->ssl_ctxt = ctxt;
            }
            break;
        }
        case OVRA_FTPC_OPT_XFER_MODE: {
            uint32_t m = va_arg(ap, uint32_t);
            // Other values have no meaning: refused rather than stored.
            if (m != OVRA_FTPC_MODE_PASV && m != OVRA_FTPC_MODE_PORT && m != OVRA_FTPC_MODE_EPSV &&
                m != OVRA_FTPC_MODE_EPRT)
                rc = 0;
            else
                handle->transfer_mode = m;
            break;
        }
        case OVRA_FTPC_OPT_TIMEOUT: {
            int v = va_arg(ap, int);
            if (v < 10000 || v > 500000) {
                FTPC_LOG("[%s] Wrong FTPTO value: %d", __func__, v);
                rc = 0;
            } else {
                handle->timeout = {v / 1000, (v % 1000) * 1000};
            }
            break;
        }
        case OVRA_FTPC_OPT_IP_IGNORE: {
            int v = va_arg(ap, int);
            if (v != 0 && v != 1) {
                FTPC_LOG("[%s] Wrong IP Igno value: %d", __func__, v);
                rc = 0;
            } else {
                handle->ip_ignore = uint8_t(v);
            }
            break;
        }
        case OVRA_FTPC_OPT_PORT: {
            int v = va_arg(ap, int);
            if (v == 0) {
                FTPC_LOG("[%s] Wrong FTPPort value: %d", __func__, v);
                rc = 0;
            } else {
                handle->port = uint16_t(v);
            }
            break;
        }
        case OVRA_FTPC_OPT_PDP_TYPE: {
            auto v = uint8_t(va_arg(ap, int));
            if (v > 2) {
                FTPC_LOG("[%s] Wrong PDP TYPE value: %d", __func__, int(v));
                rc = 0;
            } else {
                handle->pdp_type = v;
            }
            break;
        }
        case OVRA_FTPC_OPT_PDP_HANDLE: {
            void *p = va_arg(ap, void *);
            if (!p) {
                FTPC_LOG("[%s] Wrong PDP Handle value", __func__);
                rc = 0;
            } else {
                handle->pdp_handle = p;
            }
            break;
        }
        case OVRA_FTPC_OPT_TCP_WINDOW: {
            int v = va_arg(ap, int);
            if (v < 536 || v > 65535) {
                FTPC_LOG("[%s] Wrong TCP Window value: %d", __func__, v);
                rc = 0;
            } else {
                handle->tcp_window = uint32_t(v);
            }
            break;
        }
        case OVRA_FTPC_OPT_TCP_SCALE: {
            int v = va_arg(ap, int);
            if (v < 0 || v > 8) {
                FTPC_LOG("[%s] Wrong TCP Scale value: %d", __func__, v);
                rc = 0;
            } else {
                handle->tcp_scale = uint32_t(v);
            }
            break;
        }
        default:
            rc = 0;
            break;
    }
    va_end(ap);
    return rc;
}

int32_t ovra_ftpc_configure_socket_cb(OVRA_FTPC_HANDLE handle, ovra_ftpc_socket_cfg_cb callback) {
    if (!handle) return 0;
    if (!callback) {
        FTPC_LOG("[%s] Config callback NULL value", __func__);
        return 0;
    }
    handle->sock_cb = callback;
    return 1;
}

int32_t ovra_ftpc_connect(OVRA_FTPC_HANDLE handle, const char *host) {
    if (!_valid(handle, __func__)) return -1;
    if (!host) {
        FTPC_LOG("[%s] Wrong host address", __func__);
        return -1;
    }
    if (handle->connected) {
        FTPC_LOG("[%s] already connected", __func__);
        return 0;
    }
    uint8_t pdp_type = handle->pdp_type;
    int32_t s = -1;
    if (_associate(handle, host, &pdp_type, &s) != 1) {
        FTPC_LOG("[%s] CID association failed", __func__);
        return 0;
    }
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &handle->timeout, 8) != 0)
        FTPC_LOG("[%s] RCVTIMEO set failed", __func__);
    if (handle->sock_cb) {
        if (handle->sock_cb(s, handle->pdp_handle, handle->cid, pdp_type) != 1) {
            FTPC_LOG("[%s] TCP socket config callback execution failed", __func__);
            ovra_socket_bsd_close(s);
            return 0;
        }
    } else if (ftpc_configure_socket(s, handle->tcp_window, handle->tcp_scale) != 1) {
        FTPC_LOG("[%s] TCP socket config failed", __func__);
        ovra_socket_bsd_close(s);
        return 0;
    }
    int32_t one = 1;
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, 4) != 0) {
        ovra_socket_bsd_close(s);
        FTPC_LOG("[%s] socket opt REUSEADDR ERROR", "ovra_ftpc_socket_connect");
        FTPC_LOG("[%s] ERROR CANNOT connect", __func__);
        return 0;
    }
    bool v4 = handle->server.family == OVRA_AF_INET;
    if (ovra_socket_bsd_connect(s, reinterpret_cast<const ovra_sockaddr *>(&handle->server.addr),
                                v4 ? 16 : 28) != 0) {
        ovra_socket_bsd_close(s);
        FTPC_LOG(v4 ? "[%s] socket v4 connect failed" : "[%s] socket v6 connect failed",
                 "ovra_ftpc_socket_connect");
        FTPC_LOG("[%s] ERROR CANNOT connect", __func__);
        return 0;
    }
    FTPC_CONN *c = nullptr;
    if (ftpc_socket_control_set(&c, s) != 1) {
        FTPC_LOG("[%s] CANNOT setup control socket", __func__);
        return 0;
    }
    c->ip_ignore = handle->ip_ignore;
    c->timeout = handle->timeout;
    c->cid = handle->cid;
    c->tcp_window = handle->tcp_window;
    c->tcp_scale = handle->tcp_scale;
    c->sock_cb = handle->sock_cb;
    c->server = &handle->server;
    if (handle->server.family == OVRA_AF_INET6 && handle->transfer_mode == OVRA_FTPC_MODE_PASV)
        c->mode = OVRA_FTPC_MODE_EPSV;
    else if (handle->server.family == OVRA_AF_INET6 && handle->transfer_mode == OVRA_FTPC_MODE_PORT)
        c->mode = OVRA_FTPC_MODE_EPRT;
    else
        c->mode = handle->transfer_mode;
    handle->control = c;
    handle->connected = 1;
    return 1;
}

int32_t ovra_ftpc_login(OVRA_FTPC_HANDLE handle, const char *user, const char *password) {
    if (!_valid(handle, __func__)) return -1;
    if (!user || !password) {
        FTPC_LOG("[%s] user or password NULL", __func__);
        return -1;
    }
    if (strlen(user) > 57 || strlen(password) > 57) {
        FTPC_LOG("[%s] User or Password too long", __func__);
        return -1;
    }
    if (!handle->connected) {
        FTPC_LOG("[%s] Socket not connected", __func__);
        return 0;
    }
    if (!handle->control) {
        FTPC_LOG("[%s] %s", __func__, _no_control);
        return -1;
    }
    return ftpc_login(handle->control, user, password);
}

int32_t ovra_ftpc_quit(OVRA_FTPC_HANDLE handle, uint8_t skip) {
    if (!_valid(handle, __func__)) return -1;
    if (!handle->connected) {
        FTPC_LOG("[%s] %s", __func__, _not_connected);
        return 0;
    }
    FTPC_CONN *c = handle->control;
    bool tls = c && c->tls_on;
    void *config = c ? c->ssl_config : nullptr;
    void *ctxt = c ? c->ssl_ctxt : nullptr;
    int32_t rc = ftpc_quit(c, skip);
    if (tls) {
        // The client owns both once AUTH TLS has used them.
        auto *api = ftpc_ssl_api_get();
        if (api && api->delete_config && config) api->delete_config(config);
        if (api && api->delete_ctxt && ctxt) api->delete_ctxt(ctxt);
        handle->ssl_config = handle->ssl_ctxt = nullptr;
    }
    handle->control = nullptr;
    handle->connected = 0;
    return rc;
}

int32_t ovra_ftpc_abort(OVRA_FTPC_HANDLE handle) {
    if (!_valid(handle, __func__)) return -1;
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    return ftpc_abort(handle->control);
}

int32_t ovra_ftpc_auth_tls(OVRA_FTPC_HANDLE handle) {
    if (!_valid(handle, __func__)) return -1;
    if (!handle->connected) {
        FTPC_LOG("[%s] Socket not connected", __func__);
        return -1;
    }
    if (!handle->control) {
        FTPC_LOG("[%s] %s", __func__, _no_control);
        return -1;
    }
    handle->control->ssl_config = handle->ssl_config;
    handle->control->ssl_ctxt = handle->ssl_ctxt;
    bool closed = false;
    int32_t rc = ftpc_auth_tls_closing(handle->control, &closed);
    if (rc == 1) return 1;
    FTPC_LOG("[%s] ftpc auth tls failed", __func__);
    handle->ssl_config = handle->ssl_ctxt = nullptr;
    if (closed) {
        handle->control = nullptr;
        handle->connected = 0;
    }
    return 0;
}

int32_t ovra_ftpc_send_pbsz_prot_pair(OVRA_FTPC_HANDLE handle) {
    if (!_valid(handle, __func__)) return -1;
    if (!handle->connected) {
        FTPC_LOG("[%s] Socket not connected", __func__);
        return -1;
    }
    if (!handle->control) {
        FTPC_LOG("[%s] %s", __func__, _no_control);
        return -1;
    }
    int32_t rc = ftpc_send_pbsz_and_prot(handle->control);
    if (rc != 1) FTPC_LOG("[%s] PBSZ 0 / PROT P send failed", __func__);
    return rc;
}

// ---- single-reply commands ----

int32_t ovra_ftpc_chdir(OVRA_FTPC_HANDLE handle, const char *path) {
    if (!_valid(handle, __func__)) return -1;
    if (!path) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    int32_t rc = ftpc_chdir(handle->control, path);
    if (rc == 0) FTPC_LOG("[%s] %s", __func__, _bad_answer);
    return rc;
}

int32_t ovra_ftpc_cdup(OVRA_FTPC_HANDLE handle) {
    if (!_valid(handle, __func__)) return -1;
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    return _cmd(handle, "CDUP%s", "", '2', __func__);
}

int32_t ovra_ftpc_dele(OVRA_FTPC_HANDLE handle, const char *path) {
    if (!_valid(handle, __func__)) return -1;
    if (!path) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    int32_t rc = ftpc_dele(handle->control, path);
    if (rc == 0) FTPC_LOG("[%s] %s", __func__, _bad_answer);
    return rc;
}

namespace {

int32_t _dir_cmd(OVRA_FTPC_HANDLE handle, const char *path, const char *fmt, const char *fn) {
    if (!_valid(handle, fn)) return -1;
    if (!path) {
        FTPC_LOG("[%s] %s", fn, _null);
        return -1;
    }
    if (strlen(path) > 1018) {
        FTPC_LOG("[%s] %s", fn, _too_long);
        return -1;
    }
    if (int32_t r = _ready(handle, fn); r != 1) return r;
    return _cmd(handle, fmt, path, '2', fn);
}

}  // namespace

int32_t ovra_ftpc_mkdir(OVRA_FTPC_HANDLE handle, const char *path) {
    return _dir_cmd(handle, path, "MKD %s", __func__);
}

int32_t ovra_ftpc_rmdir(OVRA_FTPC_HANDLE handle, const char *path) {
    return _dir_cmd(handle, path, "RMD %s", __func__);
}

int32_t ovra_ftpc_rename(OVRA_FTPC_HANDLE handle, const char *old_path, const char *new_path) {
    if (!_valid(handle, __func__)) return -1;
    if (!old_path || !new_path) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (strlen(old_path) > 1017 || strlen(new_path) > 1017) {
        FTPC_LOG("[%s] %s", __func__, _too_long);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "RNFR %s", old_path);
    if (ftpc_send_cmd(cmd, '3', handle->control) != 1) {
        FTPC_LOG("[%s] %s - RNFR", __func__, _bad_answer);
        return 0;
    }
    snprintf(cmd, sizeof cmd, "RNTO %s", new_path);
    if (ftpc_send_cmd(cmd, '2', handle->control) != 1) {
        FTPC_LOG("[%s] %s - RNTO", __func__, _bad_answer);
        return 0;
    }
    return 1;
}

int32_t ovra_ftpc_pwd(OVRA_FTPC_HANDLE handle, char *buffer, uint32_t size) {
    if (!_valid(handle, __func__)) return -1;
    if (!buffer || size == 0) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    if (ftpc_send_cmd("PWD", '2', handle->control) != 1) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    const char *q = strchr(handle->control->reply, '"');
    if (!q) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    ++q;
    const char *end = strchr(q, '"');
    size_t n = end ? size_t(end - q) : strlen(q);
    if (n > size - 1) n = size - 1;
    memcpy(buffer, q, n);
    buffer[n] = '\0';
    return 1;
}

int32_t ovra_ftpc_pwd_verbose(OVRA_FTPC_HANDLE handle, char *buffer) {
    if (!_valid(handle, __func__)) return -1;
    if (!buffer) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    if (ftpc_send_cmd("PWD", '2', handle->control) != 1) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    // Always terminated within the 1000 bytes, however long the reply.
    memset(buffer, 0, 1000);
    memcpy(buffer, handle->control->reply, strnlen(handle->control->reply, 999));
    return 1;
}

int32_t ovra_ftpc_size(OVRA_FTPC_HANDLE handle, const char *path, uint32_t *size, char type) {
    if (!_valid(handle, __func__)) return -1;
    if (!path || !size) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    return ftpc_size(handle->control, path, size, type);
}

int32_t ovra_ftpc_mod_date(OVRA_FTPC_HANDLE handle, const char *path, char *buffer, uint32_t size) {
    if (!_valid(handle, __func__)) return -1;
    if (!path || !buffer) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (strlen(path) > 1017) {
        FTPC_LOG("[%s] %s", __func__, _too_long);
        return -1;
    }
    if (int32_t r = _ready(handle, __func__); r != 1) return r;
    if (_cmd(handle, "MDTM %s", path, '2', __func__) != 1) return 0;
    const char *reply = handle->control->reply;
    const char *from = strlen(reply) > 4 ? reply + 4 : "";
    memset(buffer, 0, size);
    strncpy(buffer, from, size);
    return 1;
}

const char *ovra_ftpc_last_response(OVRA_FTPC_HANDLE handle) {
    if (!_valid(handle, __func__)) return nullptr;
    if (!handle->connected || !handle->control || handle->control->direction != FTPC_DIR_CONTROL) {
        FTPC_LOG("[%s] %s", __func__, _not_connected);
        return nullptr;
    }
    return handle->control->reply;
}
