// #FTPOPEN, #FTPCLOSE, #FTPCFG, #FTPTO, #FTPTYPE, #FTPREST, the file commands
// and the online transfers of the #FTP family.
#include "clients/commands/atftp.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "at/engine/at_kit.h"
#include "clients/ftp/ovra_ftpc_utility.h"
#include "net/pdp/atpdp_utils.h"
#include "net/commands/atsocket.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/ssl/ssl_common.h"

#define ATFTP_LOG(lvl, ...) ovra_trace_emit("atftp", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

void at_ftp_append_cb(at_cmd &c);
void at_ftp_append_ext_cb(at_cmd &c);
void at_ftp_cfg_cb(at_cmd &c);
void at_ftp_close_cb(at_cmd &c);
void at_ftp_cmd_cb(at_cmd &c);
void at_ftp_cwd_cb(at_cmd &c);
void at_ftp_delete_cb(at_cmd &c);
void at_ftp_file_size_cb(at_cmd &c);
void at_ftp_get_cb(at_cmd &c);
void at_ftp_get_packet_cb(at_cmd &c);
void at_ftp_list_cb(at_cmd &c);
void at_ftp_message_cb(at_cmd &c);
void at_ftp_open_cb(at_cmd &c);
void at_ftp_put_cb(at_cmd &c);
void at_ftp_pwd_cb(at_cmd &c);
void at_ftp_receive_cb(at_cmd &c);
void at_ftp_restart_cb(at_cmd &c);
void at_ftp_to_cb(at_cmd &c);
void at_ftp_type_cb(at_cmd &c);
void at_ftp_get_f_cb(at_cmd &c);
void at_ftp_get_ota_cb(at_cmd &c);
void _xfer_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);
void _append_ext_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);

// The engine hands "NAME=" and a line of more than 32 parameters over
// unsplit: the second is always a wrong count (`count_error`), the first
// only for a command that cannot act without a parameter (`needs_param`).
template <void (*H)(at_cmd &), cme_code count_error = cme_code::parameter_count, bool needs_param = false>
void _entry(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_allowed, "ERROR NULL pointer");
    const AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_RAW && (in->param_length > 0 || needs_param))
        return c.cme(count_error, "wrong number of parameters");
    H(c);
}

constexpr cme_code _count = cme_code::parameter_count, _unsupported = cme_code::not_supported;
constexpr at_kit_row _rows[] = {
    {"#FTPAPP", 0, _entry<at_ftp_append_cb, _unsupported, true>, _xfer_data},
    {"#FTPAPPEXT", 0, _entry<at_ftp_append_ext_cb, _count, true>, _append_ext_data},
    {"#FTPCFG", 0, _entry<at_ftp_cfg_cb, _unsupported>},
    {"#FTPCLOSE", 0, _entry<at_ftp_close_cb, _unsupported>},
    {"#FTPCMD", 0, _entry<at_ftp_cmd_cb, cme_code::not_allowed>},
    {"#FTPCWD", 0, _entry<at_ftp_cwd_cb, _count, true>},
    {"#FTPDELE", 0, _entry<at_ftp_delete_cb, _count, true>},
    {"#FTPFSIZE", 0, _entry<at_ftp_file_size_cb>},
    {"#FTPGET", 0, _entry<at_ftp_get_cb, _count, true>, _xfer_data},
    {"#FTPGETPKT", 0, _entry<at_ftp_get_packet_cb, _unsupported, true>},
    {"#FTPLIST", 0, _entry<at_ftp_list_cb>, _xfer_data},
    {"#FTPMSG", 0, _entry<at_ftp_message_cb, _unsupported>},
    {"#FTPOPEN", 0, _entry<at_ftp_open_cb, _count, true>},
    {"#FTPPUT", 0, _entry<at_ftp_put_cb, _count, true>, _xfer_data},
    {"#FTPPWD", 0, _entry<at_ftp_pwd_cb, _unsupported>},
    {"#FTPRECV", 0, _entry<at_ftp_receive_cb>},
    {"#FTPREST", 0, _entry<at_ftp_restart_cb>},
    {"#FTPTO", 0, _entry<at_ftp_to_cb>},
    {"#FTPTYPE", 0, _entry<at_ftp_type_cb>},
    {"#FTPGETF", 0, _entry<at_ftp_get_f_cb, _unsupported, true>, _xfer_data},
    {"#FTPGETOTA", OVRA_ATP_CMD_HIDDEN, _entry<at_ftp_get_ota_cb, _count, true>, _xfer_data},
};

constexpr size_t NAME_MAX_LEN = 203;
constexpr size_t FIELD = 200;
constexpr uint8_t FTP_SSL_ID = 1;

// The family's outcome inside the module; converted to +CME at the edge.
enum class Result { ok, cme };

struct Param {
    char server[FIELD + 1];
    char user[FIELD + 1];
    char password[FIELD + 1];
    uint8_t mode;  // 1 passive, 2 active
    uint32_t restart;
    uint16_t port;
    uint16_t tout;  // 100 ms units
    uint8_t cid;
    uint8_t ip_ignoring;
    uint8_t ftps;
    uint8_t ftpext;
    char type;
    OVRA_FTPC_HANDLE client;
    OVRA_PDP_HANDLE pdp;
    uint8_t pdp_type;
    // A data connection held between commands: a command-mode upload
    // (append_state 0/1) or a packet download (pkt_state 2).
    FTPC_CONN *data;
    int data_instance;
    uint8_t append_state;  // 0xFF none
    char pkt_name[FIELD + 1];
    uint8_t pkt_view;
    uint8_t pkt_state;  // 0 idle, 2 running, 1 finished
    uint32_t pkt_expected;
    uint32_t delivered;
};

// One online transfer per instance; static so that a late data event finds
// a valid record.
struct Slot {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    // The transfer's event group and inactivity timer; NULL when none runs.
    std::atomic<ovra_os_ev> ev{nullptr};
    ovra_os_tmr timer = nullptr;
};

// Bits of a transfer's event group.
enum : uint32_t { XFER_STOP = 0x2, XFER_ERROR = 0x4, XFER_TIMEOUT = 0x8 };

// Escape, port closed or context lost: the worker ends the transfer.
void _slot_stop(Slot &s) {
    s.stop = true;
    if (ovra_os_ev ev = s.ev.load()) ovra_os_ev_set(ev, XFER_STOP, OVRA_OS_EV_OR);
}

// Guards the session record. A transfer holds the session's data connection:
// while one runs, only its own instance may use the session.
std::recursive_mutex _mtx;
Param _p;
int _xfer_instance = -1;
Slot _slots[OVRA_ATP_INSTANCES];

// The final result of a transfer, given after its command returned.
void _finish(OVRA_ATP_HANDLE h, uint16_t inst, std::optional<cme_code> fault) {
    if (fault)
        ovra_atp_release(h, inst, OVRA_ATP_CME_ERROR, cme_value(*fault), nullptr);
    else
        ovra_atp_release(h, inst, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

// ---- parameters ----

// The text without its double quotes; false when a quote is unbalanced.
bool _unquote(const char *t, std::string_view &out) {
    std::string_view v(t ? t : "");
    bool open = !v.empty() && v.front() == '"';
    bool close = v.size() >= 2 && v.back() == '"';
    if (open != close || (v.size() == 1 && open)) {
        out = v;
        return false;
    }
    if (open) v = v.substr(1, v.size() - 2);
    out = v;
    return true;
}
std::string _text(const char *t) {
    std::string_view v;
    _unquote(t, v);
    return std::string(v);
}

// A number: nothing when fine, else the +CME fault. `sign` admits a leading
// sign, whose value then fails the range check.
std::optional<cme_code> _number(const char *text, bool sign, uint64_t lo, uint64_t hi, uint64_t &out) {
    std::string_view v(text ? text : "");
    bool neg = false;
    if (sign && !v.empty() && (v.front() == '+' || v.front() == '-')) {
        neg = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || v.size() > 18) return cme_code::not_numeric;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return cme_code::not_numeric;
        n = n * 10 + uint64_t(c - '0');
    }
    if (neg && n != 0) return cme_code::out_of_range;
    if (n < lo || n > hi) return cme_code::out_of_range;
    out = n;
    return std::nullopt;
}

bool _connected() {
    return _p.client != nullptr;
}

// A session command from another instance while a transfer runs, or while
// another instance holds a data connection, is refused.
bool _session_busy(uint16_t inst) {
    if (_xfer_instance >= 0 && _xfer_instance != int(inst)) return true;
    return _p.data && _p.data_instance != int(inst);
}

// Ends a held data connection (command-mode upload, packet download); 1
// when closed cleanly or nothing was held.
int _drop_held_data() {
    int ok = 1;
    if (_p.data && ftpc_close(&_p.data) != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] ERROR closing DATA connection", __func__);
        ok = 0;
    }
    _p.data = nullptr;
    _p.data_instance = -1;
    _p.append_state = 0xFF;
    return ok;
}

// ---- session ----

void _sgact_owner(uint8_t cid) {
    ATFTP_LOG(TL_LOG, "#FTP: context %d went down", cid);
}

int _pdp_deinit() {
    OVRA_PDP_HANDLE pdp = _p.pdp;
    if (!pdp) return 1;
    // Cleared first: the deactivation's own event must not close again.
    _p.pdp = nullptr;
    int ok = 1;
    if (ovra_pdp_deactivate(pdp, _p.cid) != 1) {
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
int _close_all(uint8_t skip_quit) {
    std::lock_guard g(_mtx);
    int ok = 1;
    // Whether the held data connection closed cleanly does not count.
    _drop_held_data();
    _p.pkt_state = 0;
    if (_p.client) {
        if (ovra_ftpc_quit(_p.client, skip_quit) != 1) {
            ATFTP_LOG(TL_ERROR, "[%s] ftpc_quit ERROR", __func__);
            ok = 0;
        }
        if (ovra_ftpc_deinit(_p.client) != 1) {
            ATFTP_LOG(TL_ERROR, "[%s] ftpc_deinit ERROR", __func__);
            ok = 0;
        }
        _p.client = nullptr;
    }
    if (_pdp_deinit() != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] pdp_deinit ERROR", __func__);
        ok = 0;
    }
    return ok;
}

void _pdp_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *) {
    if (cid != _p.cid) return;
    if (event == OVRA_PDP_EV_ACTIVE) {
        if (atpdp_utils_sgact_lock(cid, 1, _sgact_owner) != 1)
            ATFTP_LOG(TL_ERROR, "[%s] #SGACT LOCK ERROR", __func__);
    } else if (event == OVRA_PDP_EV_DEACTIVATED) {
        if (atpdp_utils_sgact_lock(cid, 0, _sgact_owner) != 1)
            ATFTP_LOG(TL_ERROR, "[%s] #SGACT UNLOCK ERROR", __func__);
        if (!_p.pdp) return;  // our own release
        // The connection is gone with the context: stop a transfer on it and
        // close without QUIT, away from the PDP family's call.
        for (auto &s : _slots)
            if (s.running) _slot_stop(s);
        std::thread([] {
            for (int i = 0; i < 200; i++) {
                {
                    std::lock_guard g(_mtx);
                    if (_xfer_instance < 0) {
                        _close_all(1);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }).detach();
    }
}

// Nothing, or the +CME fault of a failed binding.
std::optional<cme_code> _pdp_bind(bool cid_given) {
    if (ovra_pdp_init(&_p.pdp, _pdp_cb, nullptr) != 1) {
        _p.pdp = nullptr;
        return cme_code::not_supported;
    }
    auto fail = [&](cme_code code) {
        ovra_pdp_deinit(_p.pdp);
        _p.pdp = nullptr;
        return std::optional<cme_code>(code);
    };
    if (cid_given) {
        uint8_t *status = nullptr;
        if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, _p.cid, &status) != 1 || !status)
            return fail(cme_code::not_supported);
        if (*status != 1) return fail(cme_code::context_not_opened);
    } else {
        uint8_t cid = 0;
        if (atpdp_utils_get_first_active_cid(&cid) != 1 || cid == 0)
            return fail(cme_code::context_not_opened);
        _p.cid = cid;
    }
    uint8_t type = 0;
    if (ovra_pdp_type_get(_p.pdp, _p.cid, &type) != 1) return fail(cme_code::not_supported);
    if (type == 0)
        _p.pdp_type = 0;
    else if (type == 2)
        _p.pdp_type = 1;
    else if (type == 3)
        _p.pdp_type = 2;
    else
        return fail(cme_code::not_supported);
    if (ovra_pdp_activate(_p.pdp, _p.cid, nullptr, nullptr, nullptr, _p.pdp_type) != 1)
        return fail(cme_code::not_supported);
    _pdp_cb(_p.pdp, OVRA_PDP_EV_ACTIVE, _p.cid, nullptr);
    return std::nullopt;
}

int _sock_cfg(int32_t socket, void *pdp, int8_t cid, uint8_t pdp_type) {
    return atsocket_connect_helper(socket, static_cast<OVRA_PDP_HANDLE>(pdp), uint8_t(cid), pdp_type) == 1
               ? 1
               : 0;
}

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
                      uint8_t(params[3]), _p.server,          nullptr};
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

// The profile of SSL ID 1 that FTPS runs on: cipher suite, authentication
// mode, SNI and the security-data flags of slot 1, the shared settings
// read again from their files first.
bool _ssl_param_ok() {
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

// Connect, optional TLS, login: 0 done, 1 connect or login failed, 3 not
// resolved, 4 AUTH TLS refused.
int _connect(const char *host_port) {
    OVRA_FTPC_HANDLE c = _p.client;
    if (ovra_ftpc_connect(c, host_port) != 1) {
        uint8_t t = 0;
        ovra_socket_server_addr a{};
        // Tell a name that did not resolve from a refused connection.
        char name[FIELD + 1];
        snprintf(name, sizeof name, "%s", _p.server);
        if (ovra_socket_host_to_sockaddr(name, uint32_t(strlen(name)), _p.cid, _p.port, &t, &a) != 0)
            return 3;
        return 1;
    }
    if (_p.ftps) {
        if (int r = _protect(c); r != 0) return r;
    }
    FTPC_CONN *control = c->control;
    if (strlen(_p.user) > 57 || strlen(_p.password) > 57) {
        ATFTP_LOG(TL_ERROR, "[%s] User or Password - Too long", "atftp_utils_ftpc_login");
        ovra_ftpc_quit(c, 0);
        return 1;
    }
    if (ftpc_login(control, _p.user, _p.password) != 1) {
        ovra_ftpc_quit(c, 0);
        return 1;
    }
    return 0;
}

void at_ftp_open_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 3 || c.count() > 5) return c.cme(cme_code::parameter_count);
    std::lock_guard g(_mtx);
    if (_connected()) return c.cme(cme_code::ftp_already_connected);
    std::string server = _text(c.item(0)), user = _text(c.item(1)), pass = _text(c.item(2));
    if (server.empty() || server.size() > FIELD) return c.cme(cme_code::not_supported);
    if (user.empty()) return c.cme(cme_code::ftp_no_user);
    if (pass.empty()) return c.cme(cme_code::ftp_no_password);
    if (user.size() > FIELD || pass.size() > FIELD) return c.cme(cme_code::not_supported);
    uint64_t mode = 0, cid = 0;
    bool cid_given = false;
    if (c.count() >= 4 && c.item(3)[0]) {
        if (_number(c.item(3), true, 0, 1, mode)) return c.cme(cme_code::not_supported);
    }
    if (c.count() == 5 && c.item(4)[0]) {
        if (auto e = _number(c.item(4), true, 1, 6, cid)) return c.cme(*e);
        cid_given = true;
    }
    // Host and port apart (a bracketed IPv6 address too).
    std::string buf = server;
    char name[FIELD + 1] = {0};
    uint32_t name_len = 0;
    uint16_t port = 21;
    if (ovra_socket_parse_addr_and_port(buf.data(), uint32_t(buf.size()), name, &name_len, &port, nullptr,
                                        nullptr) != 1 ||
        name_len == 0)
        return c.cme(cme_code::not_supported);
    snprintf(_p.server, sizeof _p.server, "%.*s", int(name_len), name);
    _p.port = port;
    snprintf(_p.user, sizeof _p.user, "%s", user.c_str());
    snprintf(_p.password, sizeof _p.password, "%s", pass.c_str());
    _p.mode = mode == 1 ? 1 : 2;
    if (cid_given) _p.cid = uint8_t(cid);
    if (_p.ftps && !_ssl_param_ok()) {
        memset(_p.password, 0, sizeof _p.password);
        return c.cme(cme_code::not_supported);
    }
    if (auto e = _pdp_bind(cid_given)) return c.cme(*e);
    auto fail = [&](cme_code code) {
        if (_p.client) ovra_ftpc_deinit(_p.client);
        _p.client = nullptr;
        _pdp_deinit();
        memset(_p.password, 0, sizeof _p.password);
        c.cme(code);
    };
    if (ovra_ftpc_init(&_p.client, nullptr, nullptr) != 1) {
        _p.client = nullptr;
        return fail(cme_code::not_supported);
    }
    uint32_t xfer_mode = _p.mode | (_p.ftpext ? 0u : 4u);
    if (ovra_ftpc_configure_socket_cb(_p.client, _sock_cfg) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_PDP_HANDLE, _p.pdp) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_SET_CID, int(_p.cid)) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_PDP_TYPE, int(_p.pdp_type)) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_IP_IGNORE, int(_p.ip_ignoring)) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_PORT, int(_p.port)) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_XFER_MODE, int(xfer_mode)) != 1 ||
        ovra_ftpc_conf(_p.client, 1, OVRA_FTPC_OPT_TIMEOUT, int(_p.tout) * 100) != 1)
        return fail(cme_code::not_supported);
    std::string target =
        server.find(':') == std::string::npos ? server + ":" + std::to_string(_p.port) : server;
    switch (_connect(target.c_str())) {
        case 0:
            return c.ok();
        case 1:
        case 2:
            return fail(cme_code::connection_failed);
        case 3:
            return fail(cme_code::dns_failure);
        case 4:
            return fail(cme_code::ssl_handshake);
        default:
            return fail(cme_code::not_supported);
    }
}

void at_ftp_close_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST) return c.ok();
    if (in->type != OVRA_ATP_EXEC && in->type != OVRA_ATP_RAW) return c.cme(cme_code::not_supported);
    std::lock_guard g(_mtx);
    // A held data connection does not lock the others out of closing: only
    // a running transfer does.
    if (_xfer_instance >= 0 && _xfer_instance != int(inst)) return c.cme(cme_code::not_allowed);
    if (!_connected()) return c.ok();
    if (_close_all(0) != 1) return c.cme(cme_code::ftp_close);
    c.ok();
}

void at_ftp_cfg_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPCFG: (100-5000),(0,1),(0,1),(0,1)");
        return c.ok();
    }
    std::lock_guard g(_mtx);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPCFG: %u,%u,%u,%u", _p.tout, _p.ip_ignoring, _p.ftps, _p.ftpext);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET || c.count() < 2 || c.count() > 4) return c.cme(cme_code::not_supported);
    uint64_t v = 0;
    // From the last parameter to the first: one that passed stays set.
    if (c.count() >= 4) {
        if (auto e = _number(c.item(3), true, 0, 1, v)) return c.cme(*e);
        _p.ftpext = uint8_t(v);
    }
    if (c.count() >= 3) {
        if (auto e = _number(c.item(2), true, 0, 1, v)) return c.cme(*e);
        if (v == 1 && !_p.ftps) {
            if (atssl_utils_lock_instance(FTP_SSL_ID, ATFTP_SSL_OWNER) != 1)
                return c.cme(cme_code::ssl_already_activated);
        } else if (v == 0 && _p.ftps) {
            atssl_utils_unlock_instance(FTP_SSL_ID, ATFTP_SSL_OWNER);
        }
        _p.ftps = uint8_t(v);
    }
    if (auto e = _number(c.item(1), true, 0, 1, v)) return c.cme(*e);
    _p.ip_ignoring = uint8_t(v);
    if (auto e = _number(c.item(0), true, 100, 5000, v)) return c.cme(*e);
    _p.tout = uint16_t(v);
    c.ok();
}

void at_ftp_to_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPTO: (100-5000)");
        return c.ok();
    }
    std::lock_guard g(_mtx);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPTO: %u", _p.tout);
        return c.ok();
    }
    if (in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() > 1) return c.cme(cme_code::parameter_count);
    uint64_t v = 0;
    if (auto e = _number(c.item(0), true, 100, 5000, v)) return c.cme(*e);
    _p.tout = uint16_t(v);
    c.ok();
}

void at_ftp_type_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPTYPE: (0,1)");
        return c.ok();
    }
    std::lock_guard g(_mtx);
    if (in->type == OVRA_ATP_READ) {
        c.line(_p.type == 'I' ? "#FTPTYPE: 0" : "#FTPTYPE: 1");
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    uint64_t v = 0;
    if (c.count() != 1 || _number(c.item(0), true, 0, 1, v)) return c.cme(cme_code::parameter_count);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    _p.type = v ? 'A' : 'I';
    c.ok();
}

void at_ftp_restart_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) return c.ok();
    std::lock_guard g(_mtx);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPREST: %u", _p.restart);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() > 1) return c.cme(cme_code::parameter_count);
    uint64_t v = 0;
    if (auto e = _number(c.item(0), false, 0, UINT32_MAX, v)) return c.cme(*e);
    _p.restart = uint32_t(v);
    c.ok();
}

// The checks shared by the commands that take one name: 0 go on, else the
// +CME number; `name` without quotes.
std::optional<cme_code> _name_arg(at_cmd &c, uint16_t inst, std::string &name) {
    if (c.count() > 1) return cme_code::parameter_count;
    if (!_connected()) return cme_code::ftp_not_connected;
    if (_session_busy(inst)) return cme_code::not_allowed;
    name = c.count() ? _text(c.item(0)) : "";
    if (name.size() > NAME_MAX_LEN) return cme_code::text_too_long;
    return std::nullopt;
}

enum class FileCmd { cwd, dele, fsize };

void _file_cmd(at_cmd &c, FileCmd which) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST) return c.ok();
    if (in->type == OVRA_ATP_RAW && which != FileCmd::fsize) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    std::lock_guard g(_mtx);
    std::string name;
    if (auto e = _name_arg(c, inst, name)) return c.cme(*e);
    FTPC_CONN *control = _p.client->control;
    switch (which) {
        case FileCmd::cwd:
            if (ftpc_chdir(control, name.c_str()) != 1) return c.cme(cme_code::ftp_unexpected_reply);
            break;
        case FileCmd::dele:
            if (ftpc_dele(control, name.c_str()) != 1) return c.cme(cme_code::ftp_unexpected_reply);
            break;
        case FileCmd::fsize: {
            uint32_t size = 0;
            if (ftpc_size(control, name.c_str(), &size, _p.type) != 1) return c.cme(cme_code::ftp_read_data);
            c.info("#FTPFSIZE: %u", size);
            break;
        }
    }
    c.ok();
}

void at_ftp_cwd_cb(at_cmd &c) {
    _file_cmd(c, FileCmd::cwd);
}
void at_ftp_delete_cb(at_cmd &c) {
    _file_cmd(c, FileCmd::dele);
}
void at_ftp_file_size_cb(at_cmd &c) {
    _file_cmd(c, FileCmd::fsize);
}

void at_ftp_pwd_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_EXEC) return c.cme(cme_code::not_supported);
    std::lock_guard g(_mtx);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    char reply[FIELD + 1] = {0};
    if (ftpc_pwd_verbose(_p.client->control, reply, sizeof reply) != 1)
        return c.cme(cme_code::ftp_read_command);
    std::string text = std::string("#FTPPWD: ") + reply;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    c.line(text.c_str());
    c.ok();
}

void at_ftp_message_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_EXEC) return c.cme(cme_code::not_supported);
    std::lock_guard g(_mtx);
    if (!_connected() || !_p.client->control) return c.ok();
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    std::string text = std::string("#FTPMSG: ") + _p.client->control->reply;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    c.line(text.c_str());
    c.ok();
}

// ---- packet download ----

// Writes all of `data` to the port in pieces that leave `keep_free` bytes of
// its output space; false when the port failed or stayed full.
bool _port_write(OVRA_ATP_HANDLE h, uint16_t inst, const char *data, size_t n, int keep_free) {
    size_t off = 0;
    int idle = 0;
    while (off < n) {
        int space = ovra_atp_tx(h, inst, nullptr, -1);
        if (space < 0) return false;
        int room = space - keep_free;
        int w = 0;
        if (room > 0) {
            size_t k = size_t(room) < n - off ? size_t(room) : n - off;
            w = ovra_atp_tx(h, inst, data + off, int(k));
            if (w < 0) return false;
        }
        if (w == 0) {
            if (++idle > 3000) return false;  // 30 s without room
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        idle = 0;
        off += size_t(w);
    }
    return true;
}

void at_ftp_get_packet_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    std::lock_guard g(_mtx);
    if (in->type == OVRA_ATP_READ) {
        if (!_connected()) return c.cme(cme_code::ftp_not_connected);
        c.info("#FTPGETPKT: %s,%u,%u", _p.pkt_name, _p.pkt_view, _p.pkt_state == 1 ? 1 : 0);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET || c.count() < 1 || c.count() > 2) return c.cme(cme_code::not_supported);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || _xfer_instance >= 0) return c.cme(cme_code::not_allowed);
    // A command-mode upload holds the data connection.
    if (_p.data && _p.append_state != 0xFF) return c.cme(cme_code::not_allowed);
    uint64_t view = 0;
    if (c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, view)) return c.cme(*e);
    }
    std::string name = _text(c.item(0));
    if (name.size() > NAME_MAX_LEN) return c.cme(cme_code::text_too_long);
    // A new packet download ends the previous one.
    _drop_held_data();
    snprintf(_p.pkt_name, sizeof _p.pkt_name, "%s", name.c_str());
    _p.pkt_view = uint8_t(view);
    _p.pkt_state = 0;
    _p.delivered = 0;
    _p.pkt_expected = 0;
    FTPC_CONN *control = _p.client->control;
    uint32_t size = 0;
    if (_p.type == 'I' && ftpc_size(control, name.c_str(), &size, 'I') != 1)
        return c.cme(cme_code::ftp_read_data);
    uint32_t restart = _p.restart;
    _p.restart = 0;
    FTPC_CONN *data = nullptr;
    if (ftpc_access(name.c_str(), FTPC_KIND_RETR, _p.type, control, &data, restart, 0) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    _p.data = data;
    _p.data_instance = inst;
    _p.pkt_state = 2;
    _p.pkt_expected = size > restart ? size - restart : 0;
    c.ok();
}

void at_ftp_receive_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPRECV: (1-3000)");
        return c.ok();
    }
    std::lock_guard g(_mtx);
    bool running = _connected() && _p.data && _p.pkt_state == 2;
    if (in->type == OVRA_ATP_READ) {
        if (!running) return c.cme(cme_code::ftp_not_connected);
        if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
        int32_t n = ftpc_get_pending_data(_p.data);
        n = n < 0 ? 0 : n > 3000 ? 3000 : n;
        c.info("#FTPRECV: %d", int(n));
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() != 1) return c.cme(cme_code::parameter_count);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    if (!running) return c.cme(cme_code::ftp_read_data_closed);
    uint64_t want = 0;
    if (auto e = _number(c.item(0), false, 1, 3000, want)) return c.cme(*e);
    char *buf = static_cast<char *>(ovra_os_malloc(want + 1));
    if (!buf) return c.cme(cme_code::memory_failure);
    // Bytes may still be on their way right after #FTPGETPKT.
    ftpc_wait_readable(_p.data, uint32_t(_p.tout) * 100u);
    int32_t n = ftpc_read(buf, int32_t(want), _p.data);
    if (n <= 0) {
        ovra_os_free(buf);
        if (n < 0) return c.cme(cme_code::ftp_read_data);
        _drop_held_data();
        _p.pkt_state = 1;
        return c.cme(cme_code::ftp_read_data_closed);
    }
    _p.delivered += uint32_t(n);
    if (_p.pkt_expected && _p.delivered >= _p.pkt_expected) {
        _drop_held_data();
        _p.pkt_state = 1;
    }
    char head[40];
    snprintf(head, sizeof head, "#FTPRECV: %d", int(n));
    c.line(head);
    bool ok;
    if (_p.pkt_view == 0) {
        ok = _port_write(h, inst, buf, size_t(n), 0);
    } else {
        char *hex = static_cast<char *>(ovra_os_malloc(size_t(n) * 2 + 1));
        if (!hex) {
            ovra_os_free(buf);
            return c.cme(cme_code::ftp_unknown);
        }
        static const char digits[] = "0123456789ABCDEF";
        for (int32_t i = 0; i < n; i++) {
            hex[2 * i] = digits[uint8_t(buf[i]) >> 4];
            hex[2 * i + 1] = digits[uint8_t(buf[i]) & 0xF];
        }
        ok = _port_write(h, inst, hex, size_t(n) * 2, 60);
        ovra_os_free(hex);
    }
    ovra_os_free(buf);
    if (!ok) return c.cme(cme_code::ftp_write_data);
    c.ok();
}

// ---- raw commands ----

void at_ftp_cmd_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPCMD: 200,(1-5),200,(1-5)");
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_allowed);
    if (c.count() != 2 && c.count() != 4) return c.cme(cme_code::not_allowed);
    std::lock_guard g(_mtx);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || _xfer_instance >= 0) return c.cme(cme_code::not_allowed);
    struct Step {
        std::string cmd;
        int cls;
    } steps[2];
    int count = c.count() / 2;
    // Every parameter is checked before anything is sent.
    for (int i = 0; i < count; i++) {
        const char *t = c.item(2 * i);
        std::string_view v;
        if (t[0] != '"' || !_unquote(t, v) || v.empty() || v.size() > FIELD)
            return c.cme(cme_code::not_allowed);
        uint64_t cls = 0;
        std::optional<cme_code> e = _number(c.item(2 * i + 1), false, 1, 5, cls);
        if (e == cme_code::not_numeric) return c.cme(cme_code::not_allowed);
        if (e) return c.cme(*e);
        steps[i] = Step{std::string(v), int(cls)};
    }
    FTPC_CONN *control = _p.client->control;
    for (int i = 0; i < count; i++) {
        int32_t r = ftpc_send_cmd(steps[i].cmd.c_str(), '0' + steps[i].cls, control);
        std::string reply = control->reply;
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
        if (reply.empty()) reply = std::to_string(steps[i].cls) + "XX";
        c.line(steps[i].cmd.c_str());
        c.line(reply.c_str());
        if (r != 1) return c.cme(cme_code::ftp_read_command);
    }
    c.ok();
}

// ---- command-mode upload ----

// The block that #FTPAPPEXT collects from the port, per instance.
struct AppendBlock {
    uint8_t *buf = nullptr;
    uint32_t size = 0;
    uint32_t have = 0;
    uint8_t eof = 0;
};
AppendBlock _blocks[OVRA_ATP_INSTANCES];

void _block_drop(AppendBlock &b) {
    ovra_os_free(b.buf);
    b = AppendBlock{};
}

void at_ftp_append_ext_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPAPPEXT: (1-1500),(0,1)");
        return c.ok();
    }
    if (in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 1 || c.count() > 2) return c.cme(cme_code::parameter_count);
    std::lock_guard g(_mtx);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    if (!_p.data || _p.append_state == 0xFF) return c.cme(cme_code::ftp_disconnected);
    uint64_t eof = 0, bytes = 0;
    if (c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, eof)) return c.cme(*e);
    }
    // A block holds 1 to 1500 bytes; 0 is out of bounds like 1501.
    if (auto e = _number(c.item(0), false, 1, 1500, bytes)) return c.cme(*e);
    AppendBlock &b = _blocks[inst];
    _block_drop(b);
    b.buf = static_cast<uint8_t *>(ovra_os_calloc(bytes + 1));
    if (!b.buf) return c.cme(cme_code::memory_failure);
    b.size = uint32_t(bytes);
    b.eof = uint8_t(eof);
    if (ovra_atp_change_input_mode(h, inst, OVRA_ATP_MODE_PROMPT) != 1) {
        _block_drop(b);
        return c.cme(cme_code::ftp_read_command);
    }
}

// Collects the block; carriage returns are data. Bytes beyond the block,
// in the read that fills it and waiting after it, are dropped.
void _append_ext_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t, void *) {
    if (inst >= OVRA_ATP_INSTANCES) return;
    AppendBlock &b = _blocks[inst];
    if (!b.buf) return;
    if (kind == OVRA_ATP_DATA_CLOSED) {
        _block_drop(b);
        return _finish(h, inst, cme_code::ftp_write_data);
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    uint8_t junk[256];
    while (b.have < b.size) {
        int n = ovra_atp_rx(h, inst, b.buf + b.have, int(b.size - b.have));
        if (n <= 0) return;  // the rest comes with the next event
        b.have += uint32_t(n);
    }
    while (ovra_atp_rx(h, inst, nullptr, -1) > 0)
        if (ovra_atp_rx(h, inst, junk, sizeof junk) <= 0) break;
    std::unique_lock g(_mtx);
    int32_t sent = _p.data ? ftpc_write(b.buf, int32_t(b.size), _p.data) : -1;
    uint8_t eof = b.eof;
    _block_drop(b);
    if (sent < 1) return _finish(h, inst, cme_code::ftp_write_data);
    char text[40];
    snprintf(text, sizeof text, "\r\n#FTPAPPEXT: %d", int(sent));
    ovra_atp_tx(h, inst, text, int(strlen(text)));
    if (eof) {
        int closed = _drop_held_data();
        if (closed != 1) return _finish(h, inst, cme_code::ftp_close);
    }
    _finish(h, inst, std::nullopt);
}

// ---- online transfers ----

enum class Dir { download, upload };
// Where a download goes.
enum class Sink { port, file, ota };

const AtftpPartitionWriter *_writer = nullptr;
// Full blocks between two updates of the restart record (1..4).
uint8_t _block_multiplier = 1;

struct Xfer {
    OVRA_ATP_HANDLE h;
    uint16_t inst;
    Dir dir;
    FTPC_CONN *data;
    FTPC_CONN *control;
    uint32_t tout_ms;
    Sink sink = Sink::port;
    bool verbose = false;   // "#" per 4096 bytes received
    int fd = -1;            // Sink::file
    std::string file = {};  // Sink::file: replaced by the download (fd's file) when it ends well
    uint32_t block = 0;     // Sink::ota: bytes of one partition write
    uint32_t offset = 0;    // Sink::ota: where the download starts in the partition
};

// The update download's side of a transfer: blocks into the partition and
// the restart record.
class OtaSink {
   public:
    explicit OtaSink(const Xfer &x) : block_(x.block) {
        ctx_.offset = x.offset;
        buf_ = static_cast<uint8_t *>(ovra_os_calloc(block_ + 1));
    }
    ~OtaSink() {
        ovra_os_free(buf_);
        // A buffered block that was not written is dropped.
        ovra_os_free(ctx_.block);
    }
    bool ready() const { return buf_ != nullptr; }
    uint8_t *room(int &len) {
        len = int(block_ - fill_);
        return buf_ + fill_;
    }
    // Bytes landed in the buffer; false when the partition refused a block.
    bool add(uint32_t n) {
        fill_ += n;
        if (fill_ < block_) return true;
        if (_writer->write(&ctx_, buf_, block_) < 0) return false;
        fill_ = 0;
        // The writer holds the newest full block: the offset counts only the
        // blocks in flash.
        if (++blocks_ % _block_multiplier == 0) _writer->restart_set(ctx_.offset, 1);
        return true;
    }
    // End of data: every block, the last one full or not, reaches flash and
    // the record goes.
    bool finish() {
        if (fill_ > 0 && _writer->write(&ctx_, buf_, fill_) < 0) return false;
        fill_ = 0;
        if (_writer->write_last_block(&ctx_) < 0) return false;
        _writer->restart_set(0, 2);
        return true;
    }
    // Interrupted: what is whole in flash stays, the record says where.
    void interrupted() {
        fill_ = 0;
        if (_writer->write_last_block(&ctx_) < 0) ctx_.block = nullptr;
        _writer->restart_set(ctx_.offset, 1);
    }

   private:
    uint32_t block_;
    uint8_t *buf_ = nullptr;
    uint32_t fill_ = 0;
    uint32_t blocks_ = 0;
    ovra_fota_write_ctx ctx_{};
};

// Runs apart from the instance's task, so that its data events (escape, port
// closed) reach the slot while the transfer moves bytes.
void _xfer_run(Xfer x) {
    Slot &s = _slots[x.inst];
    ovra_os_ev ev = s.ev.load();
    // Data moved (or the port holds the transfer back): the inactivity
    // timer starts over, at most every 100 ms so that it costs nothing per
    // chunk.
    auto restarted = std::chrono::steady_clock::now();
    auto alive = [&s, &restarted](bool force = false) {
        auto now = std::chrono::steady_clock::now();
        if (!force && now - restarted < std::chrono::milliseconds(100)) return;
        restarted = now;
        ovra_os_tmr_stop(s.timer);
        ovra_os_tmr_start(s.timer);
    };
    alive(true);
    std::optional<cme_code> error;
    bool escaped = false;
    static constexpr int CHUNK = 1500;
    static constexpr int UP_BLOCK = 1220;
    static constexpr uint32_t TICK = 4096;
    uint8_t buf[CHUNK];
    int have = 0;
    uint64_t received = 0, next_tick = TICK;
    std::unique_ptr<OtaSink> ota;
    if (x.sink == Sink::ota) {
        ota = std::make_unique<OtaSink>(x);
        if (!ota->ready()) error = cme_code::memory_failure;
    }
    while (!error) {
        uint32_t bits = 0;
        if (ovra_os_ev_get(ev, XFER_STOP | XFER_TIMEOUT, OVRA_OS_EV_OR_CLEAR, &bits, 0) != OVRA_OS_SUCCESS)
            bits = 0;
        if ((bits & XFER_STOP) || s.stop) {
            escaped = true;
            break;
        }
        if (bits & XFER_TIMEOUT) {
            error = cme_code::ftp_communication_timeout;
            break;
        }
        if (x.dir == Dir::download) {
            int want = CHUNK;
            uint8_t *dst = buf;
            if (x.sink == Sink::port) {
                int space = ovra_atp_tx(x.h, x.inst, nullptr, -1);
                if (space < 1) {
                    alive();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                want = space < CHUNK ? space : CHUNK;
            } else if (ota) {
                dst = ota->room(want);
            }
            int32_t n = ftpc_read(dst, want, x.data);
            if (n == 0) {
                if (ota && !ota->finish()) error = cme_code::ftp_write_data;
                break;
            }
            if (n < 0) {
                ftpc_wait_readable(x.data, 50);
                continue;
            }
            alive();
            received += uint64_t(n);
            for (; x.verbose && received >= next_tick; next_tick += TICK) ovra_atp_tx(x.h, x.inst, "#", 1);
            if (x.sink == Sink::file) {
                if (ovra_fs_write(x.fd, buf, size_t(n)) != n) error = cme_code::ftp_write_data;
                continue;
            }
            if (ota) {
                if (!ota->add(uint32_t(n))) error = cme_code::ftp_write_data;
                continue;
            }
            int off = 0;
            while (off < n && !s.stop) {
                int w = ovra_atp_tx(x.h, x.inst, buf + off, n - off);
                if (w < 0) {
                    error = cme_code::ftp_write_data;
                    break;
                }
                off += w;
                if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } else {
            int waiting = ovra_atp_rx(x.h, x.inst, nullptr, -1);
            if (waiting > 0) {
                int n = ovra_atp_rx(x.h, x.inst, buf + have, UP_BLOCK - have);
                if (n > 0) have += n;
            }
            if (have == UP_BLOCK || (have > 0 && waiting <= 0)) {
                int off = 0;
                while (off < have) {
                    int32_t w = ftpc_write(buf + off, have - off, x.data);
                    if (w == 0) {
                        // The server closed the data connection.
                        _slot_stop(s);
                        break;
                    }
                    if (w < 0) {
                        error = cme_code::ftp_write_data;
                        break;
                    }
                    off += w;
                }
                have = 0;
                alive();
            } else if (waiting <= 0) {
                // An idle upload keeps running until the escape or the port closing.
                alive();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    s.ev = nullptr;
    ovra_os_tmr_stop(s.timer);
    ovra_os_tmr_deinit(s.timer);
    s.timer = nullptr;
    ovra_os_ev_deinit(ev);
    if (escaped && ota) ota->interrupted();
    ota.reset();
    if (x.fd >= 0) ovra_fs_close(x.fd);
    std::string part = x.file + EFS_TEMP_SUFFIX;
    std::optional<cme_code> close_err;
    {
        std::lock_guard g(_mtx);
        if (escaped && x.dir == Dir::download) {
            if (ftpc_abort(x.control) != 1) {
                if (ftpc_close(&x.data) != 1) close_err = cme_code::ftp_close;
            } else {
                // The transfer's own reply after ABOR closes the exchange.
                ftpc_close(&x.data);
            }
        } else if (x.data && ftpc_close(&x.data) != 1) {
            close_err = cme_code::ftp_close;
        }
        _xfer_instance = -1;
    }
    // The old file stays until the new one is complete.
    if (x.sink == Sink::file && (error || close_err))
        ovra_fs_unlink(part.c_str());
    else if (x.sink == Sink::file && ovra_fs_rename(part.c_str(), x.file.c_str()) != 0)
        error = cme_code::ftp_file_create;
    for (int i = 0; i < 20 && ovra_atp_tx(x.h, x.inst, nullptr, -1) < 60; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.running = false;
    if (close_err || error || x.sink != Sink::port)
        _finish(x.h, x.inst, close_err ? close_err : error);
    else
        ovra_atp_release(x.h, x.inst, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void _timer_cb(ovra_os_tmr, void *ev) {
    ovra_os_ev_set(static_cast<ovra_os_ev>(ev), XFER_TIMEOUT, OVRA_OS_EV_OR);
}

void _xfer_task(void *arg) {
    Xfer *x = static_cast<Xfer *>(arg);
    Xfer copy = *x;
    delete x;
    _xfer_run(copy);
}

// The event group, the inactivity timer and the worker of a transfer; false
// when one of them could not be made (nothing is left behind then).
bool _start_worker(const Xfer &x) {
    Slot &s = _slots[x.inst];
    ovra_os_ev ev = ovra_os_utils_ev_create("ATFTP_Event");
    if (!ev) return false;
    ovra_os_tmr timer = nullptr;
    if (os_tmr_create(&timer, {{OVRA_OS_ATTR_NAME, "ATFTP_Timer"},
                               {OVRA_OS_TMR_ATTR_CALLBACK, _timer_cb},
                               {OVRA_OS_TMR_ATTR_ARGUMENT, ev},
                               {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(x.tout_ms)},
                               {OVRA_OS_TMR_ATTR_AUTO_START, 0}}) != OVRA_OS_SUCCESS) {
        ovra_os_ev_deinit(ev);
        return false;
    }
    s.timer = timer;
    s.ev = ev;
    auto *arg = new Xfer(x);
    ovra_os_task task = nullptr;
    // The module's 4 KB, with room for the TLS back-end's frames here.
    if (os_task_create(&task,
                       {{OVRA_OS_ATTR_NAME, "ATFTP_Task"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 232},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 232},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _xfer_task, arg) != OVRA_OS_SUCCESS) {
        delete arg;
        s.ev = nullptr;
        s.timer = nullptr;
        ovra_os_tmr_deinit(timer);
        ovra_os_ev_deinit(ev);
        return false;
    }
    return true;
}

// Starts the worker of a transfer whose data connection is open; called
// with the session lock held.
void _launch(Xfer x, uint8_t input_mode) {
    Slot &s = _slots[x.inst];
    s.stop = false;
    s.running = true;
    _xfer_instance = x.inst;
    auto fail = [&] {
        ftpc_close(&x.data);
        if (x.fd >= 0) ovra_fs_close(x.fd);
        if (x.sink == Sink::file) ovra_fs_unlink((x.file + EFS_TEMP_SUFFIX).c_str());
        _xfer_instance = -1;
        s.running = false;
        _finish(x.h, x.inst, cme_code::ftp_read_command);
    };
    if (ovra_atp_change_input_mode(x.h, x.inst, input_mode) != 1) return fail();
    if (!_start_worker(x)) {
        ovra_atp_change_input_mode(x.h, x.inst, OVRA_ATP_MODE_COMMAND);
        return fail();
    }
}

void _start_online(at_cmd &c, uint8_t kind) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    bool exec_ok = kind == FTPC_KIND_LIST;
    if (in->type != OVRA_ATP_SET && !(exec_ok && in->type == OVRA_ATP_EXEC))
        return c.cme(cme_code::not_supported);
    std::unique_lock g(_mtx);
    std::string name;
    bool upload = kind == FTPC_KIND_STOR || kind == FTPC_KIND_APPE;
    uint16_t max_items = upload ? 2 : 1;
    if (in->type == OVRA_ATP_SET && c.count() > max_items)
        return c.cme(kind == FTPC_KIND_APPE ? cme_code::not_supported : cme_code::parameter_count);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || _xfer_instance >= 0) return c.cme(cme_code::not_allowed);
    if (_p.data && _p.append_state != 0xFF)
        return c.cme(kind == FTPC_KIND_STOR ? cme_code::ftp_already_connected : cme_code::not_allowed);
    // A packet download holds the data connection.
    if (_p.data) return c.cme(cme_code::not_allowed);
    if (in->type == OVRA_ATP_SET && c.count()) name = _text(c.item(0));
    if (name.size() > NAME_MAX_LEN) return c.cme(cme_code::text_too_long);
    uint64_t conn_mode = 0;
    if (upload && c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, conn_mode)) return c.cme(*e);
    }
    FTPC_CONN *control = _p.client->control;
    uint32_t restart = 0;
    if (kind == FTPC_KIND_RETR) {
        uint32_t size = 0;
        if (_p.type == 'I' && ftpc_size(control, name.c_str(), &size, 'I') != 1)
            return c.cme(cme_code::ftp_read_data);
        restart = _p.restart;
        _p.restart = 0;
    }
    FTPC_CONN *data = nullptr;
    // LIST without a name lists the working directory.
    if (ftpc_access(name.c_str(), kind, _p.type, control, &data, restart, 0) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    if (conn_mode == 1) {
        // The blocks come with #FTPAPPEXT.
        _p.data = data;
        _p.data_instance = inst;
        _p.append_state = 0;
        return c.ok();
    }
    _launch(Xfer{h, inst, upload ? Dir::upload : Dir::download, data, control, uint32_t(_p.tout) * 100u},
            OVRA_ATP_MODE_ONLINE_CONNECT);
}

void at_ftp_get_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_EXEC) return c.cme(cme_code::not_supported);
    _start_online(c, FTPC_KIND_RETR);
}
void at_ftp_list_cb(at_cmd &c) {
    _start_online(c, FTPC_KIND_LIST);
}
void at_ftp_put_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPPUT: 200,(0,1)");
        return c.ok();
    }
    if (in->type == OVRA_ATP_SET && c.count() < 1) return c.cme(cme_code::parameter_count);
    _start_online(c, FTPC_KIND_STOR);
}
void at_ftp_append_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPAPP: 200,(0,1)");
        return c.ok();
    }
    if (in->type == OVRA_ATP_SET && c.count() < 1) return c.cme(cme_code::not_supported);
    _start_online(c, FTPC_KIND_APPE);
}

// ---- downloads into "/mod/" and the update partition ----

// A local name stays inside "/mod/": no separators, no parent steps.
bool _local_name_ok(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

void at_ftp_get_f_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPGETF: 200,200,(0,1),(0,1)");
        return c.ok();
    }
    if (in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET || c.count() < 2 || c.count() > 4) return c.cme(cme_code::not_supported);
    std::unique_lock g(_mtx);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || _xfer_instance >= 0 || _p.data) return c.cme(cme_code::not_allowed);
    std::string_view remote, local;
    if (!_unquote(c.item(0), remote) || !_unquote(c.item(1), local) || remote.empty() ||
        remote.size() > FIELD || local.size() > FIELD || !_local_name_ok(local))
        return c.cme(cme_code::not_allowed);
    uint64_t verbose = 0, overwrite = 0;
    if (c.count() >= 3 && c.item(2)[0]) {
        if (auto e = _number(c.item(2), true, 0, 1, verbose)) return c.cme(*e);
    }
    if (c.count() == 4 && c.item(3)[0]) {
        if (auto e = _number(c.item(3), true, 0, 1, overwrite)) return c.cme(*e);
    }
    std::string path = "/mod/" + std::string(local);
    OVRA_FS_STAT st{};
    bool exists = ovra_fs_stat(path.c_str(), &st) == 0;
    if (exists && !overwrite) return c.cme(cme_code::ftp_file_create);
    std::string rname(remote);
    FTPC_CONN *control = _p.client->control;
    uint32_t size = 0;
    if (_p.type == 'I' && ftpc_size(control, rname.c_str(), &size, 'I') != 1)
        return c.cme(cme_code::ftp_read_data);
    // A fresh root has no "/mod/" yet.
    ovra_fs_mkdir("/mod", 0770);
    // Into a temporary name: a failed download keeps the old file.
    std::string part = path + EFS_TEMP_SUFFIX;
    int fd = local.size() < 123
                 ? ovra_fs_open(part.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660)
                 : -1;
    if (fd < 0) return c.cme(cme_code::ftp_file_create);
    uint32_t restart = _p.restart;
    _p.restart = 0;
    FTPC_CONN *data = nullptr;
    if (ftpc_access(rname.c_str(), FTPC_KIND_RETR, _p.type, control, &data, restart, 0) != 1 || !data) {
        ovra_fs_close(fd);
        ovra_fs_unlink(part.c_str());
        return c.cme(cme_code::socket_setup);
    }
    Xfer x{h, inst, Dir::download, data, control, uint32_t(_p.tout) * 100u};
    x.sink = Sink::file;
    x.verbose = verbose == 1;
    x.fd = fd;
    x.file = path;
    _launch(x, OVRA_ATP_MODE_ONLINE);
}

void at_ftp_get_ota_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    std::unique_lock g(_mtx);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (c.count() < 1 || c.count() > 4) return c.cme(cme_code::parameter_count);
    if (_session_busy(inst) || _xfer_instance >= 0 || _p.data) return c.cme(cme_code::not_allowed);
    uint32_t block = 0;
    if (!_writer || _writer->info(2, &block, nullptr, nullptr) != 1 || block == 0)
        return c.cme(cme_code::memory_failure);
    if (block > 2048) _block_multiplier = 1;
    uint64_t verbose = 0, restart = 0, multiplier = _block_multiplier;
    if (c.count() >= 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, verbose)) return c.cme(*e);
    }
    if (c.count() >= 3 && c.item(2)[0]) {
        if (auto e = _number(c.item(2), true, 0, 1, restart)) return c.cme(*e);
    }
    if (c.count() == 4 && c.item(3)[0]) {
        std::optional<cme_code> e = _number(c.item(3), true, 1, 4, multiplier);
        if (e == cme_code::not_numeric) return c.cme(cme_code::parameter_count);
        if (e) return c.cme(*e);
    }
    std::string name = _text(c.item(0));
    if (name.size() > NAME_MAX_LEN) return c.cme(cme_code::text_too_long);
    _block_multiplier = uint8_t(multiplier);
    FTPC_CONN *control = _p.client->control;
    uint32_t size = 0;
    if (ftpc_size(control, name.c_str(), &size, 'I') != 1) return c.cme(cme_code::ftp_read_data);
    uint32_t offset = 0;
    if (restart == 1) {
        // Resume only on a block boundary inside the file: the writer starts
        // blocks there.
        if (_writer->restart_get(&offset) != 1 || offset % block != 0 || offset > size)
            return c.cme(cme_code::not_allowed);
    }
    FTPC_CONN *data = nullptr;
    if (ftpc_access(name.c_str(), FTPC_KIND_RETR, 'I', control, &data, offset, 1) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    if (_writer->restart_set(0, 0) != 1) {
        ftpc_close(&data);
        return c.cme(cme_code::socket_setup);
    }
    // A resumed download keeps its place until its first block lands.
    if (offset) _writer->restart_set(offset, 1);
    Xfer x{h, inst, Dir::download, data, control, uint32_t(_p.tout) * 100u};
    x.sink = Sink::ota;
    x.verbose = verbose == 1;
    x.block = block;
    x.offset = offset;
    _launch(x, OVRA_ATP_MODE_ONLINE);
}

// Escape and port closing end the instance's transfer.
void _xfer_data(OVRA_ATP_HANDLE, uint16_t inst, uint8_t kind, uint16_t, void *) {
    if (inst >= OVRA_ATP_INSTANCES) return;
    if (kind == OVRA_ATP_DATA_ESCAPE || kind == OVRA_ATP_DATA_CLOSED) _slot_stop(_slots[inst]);
}

}  // namespace

void atftp_set_partition_writer(const AtftpPartitionWriter *writer) {
    std::lock_guard g(_mtx);
    _writer = writer;
}

int app_init_FTP(OVRA_ATP_HANDLE handle) {
    {
        std::lock_guard g(_mtx);
        memset(&_p, 0, sizeof _p);
        _p.tout = 100;
        _p.ftpext = 1;
        _p.type = 'I';
        _p.port = 21;
        _p.cid = 1;
        _p.mode = 2;
        _p.append_state = 0xFF;
        _p.data_instance = -1;
        _xfer_instance = -1;
    }
    return at_kit_register(handle, _rows);
}
