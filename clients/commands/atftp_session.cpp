// The #FTP family's session plumbing: the PDP context it runs on, FTPS
// through the AT secure connections of SSL ID 1, connect and login, and the
// closing of everything (see atftp_session.h).
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <utility>

#include "clients/commands/atftp_session.h"
#include "net/pdp/atpdp_utils.h"
#include "net/socket/tcp_tuning.h"
#include "ovra/ovra_ftpc.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/ssl/ssl_common.h"

namespace atftp {

namespace {

void _sgact_owner(uint8_t cid) {
    ATFTP_LOG(TL_LOG, "#FTP: context %d went down", cid);
}

}  // namespace

int pdp_deinit() {
    OVRA_PDP_HANDLE pdp = session.pdp;
    if (!pdp) return 1;
    // Cleared first: the deactivation's own event must not close again.
    session.pdp = nullptr;
    int ok = 1;
    if (ovra_pdp_deactivate(pdp, session.cid) != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] ERROR pdp_deact failed", __func__);
        ok = 0;
    }
    if (ovra_pdp_deinit(pdp) != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] pdp_deinit FAILED", __func__);
        ok = 0;
    }
    return ok;
}

// QUIT, client release, PDP release; every step runs. 1 when all succeeded.
int close_all(uint8_t skip_quit) {
    std::lock_guard g(session_lock);
    int ok = 1;
    // Whether the held data connection closed cleanly does not count.
    drop_held_data();
    session.pkt_state = 0;
    if (session.client) {
        if (ovra_ftpc_quit(session.client, skip_quit) != 1) {
            ATFTP_LOG(TL_ERROR, "[%s] ftpc_quit ERROR", __func__);
            ok = 0;
        }
        if (ovra_ftpc_deinit(session.client) != 1) {
            ATFTP_LOG(TL_ERROR, "[%s] ftpc_deinit ERROR", __func__);
            ok = 0;
        }
        session.client = nullptr;
    }
    if (pdp_deinit() != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] pdp_deinit ERROR", __func__);
        ok = 0;
    }
    return ok;
}

namespace {

void _pdp_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *) {
    if (cid != session.cid) return;
    if (event == OVRA_PDP_EV_ACTIVE) {
        if (atpdp_utils_sgact_lock(cid, 1, _sgact_owner) != 1)
            ATFTP_LOG(TL_ERROR, "[%s] #SGACT LOCK ERROR", __func__);
    } else if (event == OVRA_PDP_EV_DEACTIVATED) {
        if (atpdp_utils_sgact_lock(cid, 0, _sgact_owner) != 1)
            ATFTP_LOG(TL_ERROR, "[%s] #SGACT UNLOCK ERROR", __func__);
        if (!session.pdp) return;  // our own release
        // The connection is gone with the context: stop a transfer on it and
        // close without QUIT, away from the PDP family's call.
        for (auto &s : slots)
            if (s.running) slot_stop(s);
        std::thread([] {
            for (int i = 0; i < 200; i++) {
                {
                    std::lock_guard g(session_lock);
                    if (xfer_instance < 0) {
                        close_all(1);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }).detach();
    }
}

}  // namespace

// Nothing, or the +CME fault of a failed binding.
std::optional<cme_code> pdp_bind(bool cid_given) {
    if (ovra_pdp_init(&session.pdp, _pdp_cb, nullptr) != 1) {
        session.pdp = nullptr;
        return cme_code::not_supported;
    }
    auto fail = [&](cme_code code) {
        ovra_pdp_deinit(session.pdp);
        session.pdp = nullptr;
        return std::optional<cme_code>(code);
    };
    if (cid_given) {
        uint8_t *status = nullptr;
        if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, session.cid, &status) != 1 || !status)
            return fail(cme_code::not_supported);
        if (*status != 1) return fail(cme_code::context_not_opened);
    } else {
        uint8_t cid = 0;
        if (atpdp_utils_get_first_active_cid(&cid) != 1 || cid == 0)
            return fail(cme_code::context_not_opened);
        session.cid = cid;
    }
    uint8_t type = 0;
    if (ovra_pdp_type_get(session.pdp, session.cid, &type) != 1) return fail(cme_code::not_supported);
    if (type == 0)
        session.pdp_type = 0;
    else if (type == 2)
        session.pdp_type = 1;
    else if (type == 3)
        session.pdp_type = 2;
    else
        return fail(cme_code::not_supported);
    if (ovra_pdp_activate(session.pdp, session.cid, nullptr, nullptr, nullptr, session.pdp_type) != 1)
        return fail(cme_code::not_supported);
    _pdp_cb(session.pdp, OVRA_PDP_EV_ACTIVE, session.cid, nullptr);
    return std::nullopt;
}

int sock_cfg(int32_t socket, void *pdp, int8_t cid, uint8_t pdp_type) {
    return atsocket_connect_helper(socket, static_cast<OVRA_PDP_HANDLE>(pdp), uint8_t(cid), pdp_type) == 1
               ? 1
               : 0;
}

namespace {

// ---- FTPS through the AT secure connections of SSL ID 1 ----

// The client's handle of a protected connection: its parameter words first
// (the client copies them for the data connections), then our handle.
struct TlsLink {
    uint32_t params[5];
    SslCommonhandle handle;
};

int _tls_config(const uint32_t params[5], void **ext) {
    auto *l = static_cast<TlsLink *>(ovra_os_calloc(sizeof(TlsLink)));
    if (!l) return 0;
    memcpy(l->params, params, sizeof l->params);
    // The server name of the session is the host the certificate is for.
    SslCommonConfig c{uint8_t(params[0]), int32_t(params[1]), int8_t(params[2]),
                      uint8_t(params[3]), session.server,     nullptr};
    if (ovra_ssl_common_config(&c, &l->handle) != 1) {
        ovra_os_free(l);
        return 0;
    }
    *ext = l;
    return 1;
}
int _tls_connect(void *ext) {
    return ovra_ssl_common_connect(static_cast<TlsLink *>(ext)->handle) == 1 ? 1 : 0;
}
int _tls_write(void *ext, const void *buf, int32_t len) {
    return ovra_ssl_common_write(static_cast<TlsLink *>(ext)->handle, buf, len);
}
int _tls_read(void *ext, void *buf, int32_t len) {
    return ovra_ssl_common_read(static_cast<TlsLink *>(ext)->handle, buf, len);
}
int _tls_shutdown(void *ext) {
    auto *l = static_cast<TlsLink *>(ext);
    int r = ovra_ssl_common_shutdown(l->handle);
    ovra_os_free(l);
    return r;
}
int _tls_pending(void *ext) {
    return ovra_ssl_common_get_pending_byte(static_cast<TlsLink *>(ext)->handle);
}

}  // namespace

// The profile of SSL ID 1 that FTPS runs on: cipher suite, authentication
// mode, SNI and the security-data flags of slot 1, the shared settings
// read again from their files first.
bool ssl_param_ok() {
    void *v = nullptr;
    if (atssl_utils_get_var(4, FTP_SSL_ID, &v) == 1 && v && *static_cast<uint8_t *>(v)) {
        atssl_utils_fs_read_config(ATSSL_CONF_SECCFG);
        atssl_utils_fs_read_config(ATSSL_CONF_SECCFG2);
    }
    for (uint8_t selector : {1, 2, 3, 5}) {
        v = nullptr;
        if (atssl_utils_get_var(selector, FTP_SSL_ID, &v) != 1 || !v) return false;
    }
    return true;
}

namespace {

// AUTH TLS, the handshake, PBSZ and PROT: 0 done, 1 failed, 4 AUTH TLS refused.
int _protect(OVRA_FTPC_HANDLE c) {
    FTPC_CONN *control = c->control;
    if (ftpc_send_cmd("AUTH TLS", '2', control) != 1) {
        ovra_ftpc_quit(c, 0);
        return 4;
    }
    const std::pair<uint32_t, void *> hooks[] = {
        {FTPC_SSL_CB_CONFIG, reinterpret_cast<void *>(_tls_config)},
        {FTPC_SSL_CB_CONNECT, reinterpret_cast<void *>(_tls_connect)},
        {FTPC_SSL_CB_WRITE, reinterpret_cast<void *>(_tls_write)},
        {FTPC_SSL_CB_READ, reinterpret_cast<void *>(_tls_read)},
        {FTPC_SSL_CB_SHUTDOWN, reinterpret_cast<void *>(_tls_shutdown)},
        {FTPC_SSL_CB_PENDING, reinterpret_cast<void *>(_tls_pending)},
    };
    for (const auto &[selector, hook] : hooks)
        if (ftpc_ssl_config(control, selector, hook) != 1) {
            ATFTP_LOG(TL_ERROR, "[%s] ERROR setting SSL cb %u", "atftp_utils_ftpc_ssl_init", selector);
            ovra_ftpc_quit(c, 1);
            return 1;
        }
    const uint32_t params[5] = {OVRA_SSL_COMMON_IF_ATSSL, uint32_t(control->socket), FTP_SSL_ID,
                                ATFTP_SSL_OWNER, 0};
    if (ftpc_ssl_connect(params, control) != 1) {
        // Not protected yet: the handle goes here, the connection without QUIT.
        if (control->ext_handle) _tls_shutdown(control->ext_handle);
        control->ext_handle = nullptr;
        ovra_ftpc_quit(c, 1);
        return 1;
    }
    control->tls_on = 1;
    if (ftpc_send_pbsz_and_prot(control) != 1) {
        ovra_ftpc_quit(c, 0);
        return 1;
    }
    return 0;
}

}  // namespace

// Connect, optional TLS, login: 0 done, 1 connect or login failed, 3 not
// resolved, 4 AUTH TLS refused.
int connect_server(const char *host_port) {
    OVRA_FTPC_HANDLE c = session.client;
    if (ovra_ftpc_connect(c, host_port) != 1) {
        uint8_t t = 0;
        ovra_socket_server_addr a{};
        // Tell a name that did not resolve from a refused connection.
        char name[FIELD + 1];
        snprintf(name, sizeof name, "%s", session.server);
        if (ovra_socket_host_to_sockaddr(name, uint32_t(strlen(name)), session.cid, session.port, &t, &a) !=
            0)
            return 3;
        return 1;
    }
    if (session.ftps) {
        if (int r = _protect(c); r != 0) return r;
    }
    FTPC_CONN *control = c->control;
    if (strlen(session.user) > 57 || strlen(session.password) > 57) {
        ATFTP_LOG(TL_ERROR, "[%s] User or Password - Too long", "atftp_utils_ftpc_login");
        ovra_ftpc_quit(c, 0);
        return 1;
    }
    if (ftpc_login(control, session.user, session.password) != 1) {
        ovra_ftpc_quit(c, 0);
        return 1;
    }
    return 0;
}

}  // namespace atftp
