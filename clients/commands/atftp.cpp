// The #FTP family's command table and handlers: #FTPOPEN, #FTPCLOSE,
// #FTPCFG, #FTPTO, #FTPTYPE, #FTPREST, the file commands, the packet reads,
// the raw commands and the starts of the transfers that atftp_xfer.cpp runs.
#include "clients/commands/atftp.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "at/engine/at_kit.h"
#include "clients/commands/atftp_session.h"
#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "security/ssl/ssl_profile_store.h"

namespace atftp {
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
    {"#FTPAPP", 0, _entry<at_ftp_append_cb, _unsupported, true>, xfer_data},
    {"#FTPAPPEXT", 0, _entry<at_ftp_append_ext_cb, _count, true>, append_ext_data},
    {"#FTPCFG", 0, _entry<at_ftp_cfg_cb, _unsupported>},
    {"#FTPCLOSE", 0, _entry<at_ftp_close_cb, _unsupported>},
    {"#FTPCMD", 0, _entry<at_ftp_cmd_cb, cme_code::not_allowed>},
    {"#FTPCWD", 0, _entry<at_ftp_cwd_cb, _count, true>},
    {"#FTPDELE", 0, _entry<at_ftp_delete_cb, _count, true>},
    {"#FTPFSIZE", 0, _entry<at_ftp_file_size_cb>},
    {"#FTPGET", 0, _entry<at_ftp_get_cb, _count, true>, xfer_data},
    {"#FTPGETPKT", 0, _entry<at_ftp_get_packet_cb, _unsupported, true>},
    {"#FTPLIST", 0, _entry<at_ftp_list_cb>, xfer_data},
    {"#FTPMSG", 0, _entry<at_ftp_message_cb, _unsupported>},
    {"#FTPOPEN", 0, _entry<at_ftp_open_cb, _count, true>},
    {"#FTPPUT", 0, _entry<at_ftp_put_cb, _count, true>, xfer_data},
    {"#FTPPWD", 0, _entry<at_ftp_pwd_cb, _unsupported>},
    {"#FTPRECV", 0, _entry<at_ftp_receive_cb>},
    {"#FTPREST", 0, _entry<at_ftp_restart_cb>},
    {"#FTPTO", 0, _entry<at_ftp_to_cb>},
    {"#FTPTYPE", 0, _entry<at_ftp_type_cb>},
    {"#FTPGETF", 0, _entry<at_ftp_get_f_cb, _unsupported, true>, xfer_data},
    {"#FTPGETOTA", OVRA_ATP_CMD_HIDDEN, _entry<at_ftp_get_ota_cb, _count, true>, xfer_data},
};

constexpr size_t NAME_MAX_LEN = 203;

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
    return session.client != nullptr;
}

// A session command from another instance while a transfer runs, or while
// another instance holds a data connection, is refused.
bool _session_busy(uint16_t inst) {
    if (xfer_instance >= 0 && xfer_instance != int(inst)) return true;
    return session.data && session.data_instance != int(inst);
}

void at_ftp_open_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 3 || c.count() > 5) return c.cme(cme_code::parameter_count);
    std::lock_guard g(session_lock);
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
    snprintf(session.server, sizeof session.server, "%.*s", int(name_len), name);
    session.port = port;
    snprintf(session.user, sizeof session.user, "%s", user.c_str());
    snprintf(session.password, sizeof session.password, "%s", pass.c_str());
    session.mode = mode == 1 ? 1 : 2;
    if (cid_given) session.cid = uint8_t(cid);
    if (session.ftps && !ssl_param_ok()) {
        memset(session.password, 0, sizeof session.password);
        return c.cme(cme_code::not_supported);
    }
    if (auto e = pdp_bind(cid_given)) return c.cme(*e);
    auto fail = [&](cme_code code) {
        if (session.client) ovra_ftpc_deinit(session.client);
        session.client = nullptr;
        pdp_deinit();
        memset(session.password, 0, sizeof session.password);
        c.cme(code);
    };
    if (ovra_ftpc_init(&session.client, nullptr, nullptr) != 1) {
        session.client = nullptr;
        return fail(cme_code::not_supported);
    }
    uint32_t xfer_mode = session.mode | (session.ftpext ? 0u : 4u);
    if (ovra_ftpc_configure_socket_cb(session.client, sock_cfg) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_PDP_HANDLE, session.pdp) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_SET_CID, int(session.cid)) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_PDP_TYPE, int(session.pdp_type)) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_IP_IGNORE, int(session.ip_ignoring)) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_PORT, int(session.port)) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_XFER_MODE, int(xfer_mode)) != 1 ||
        ovra_ftpc_conf(session.client, 1, OVRA_FTPC_OPT_TIMEOUT, int(session.tout) * 100) != 1)
        return fail(cme_code::not_supported);
    std::string target =
        server.find(':') == std::string::npos ? server + ":" + std::to_string(session.port) : server;
    switch (connect_server(target.c_str())) {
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
    std::lock_guard g(session_lock);
    // A held data connection does not lock the others out of closing: only
    // a running transfer does.
    if (xfer_instance >= 0 && xfer_instance != int(inst)) return c.cme(cme_code::not_allowed);
    if (!_connected()) return c.ok();
    if (close_all(0) != 1) return c.cme(cme_code::ftp_close);
    c.ok();
}

void at_ftp_cfg_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPCFG: (100-5000),(0,1),(0,1),(0,1)");
        return c.ok();
    }
    std::lock_guard g(session_lock);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPCFG: %u,%u,%u,%u", session.tout, session.ip_ignoring, session.ftps, session.ftpext);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET || c.count() < 2 || c.count() > 4) return c.cme(cme_code::not_supported);
    uint64_t v = 0;
    // From the last parameter to the first: one that passed stays set.
    if (c.count() >= 4) {
        if (auto e = _number(c.item(3), true, 0, 1, v)) return c.cme(*e);
        session.ftpext = uint8_t(v);
    }
    if (c.count() >= 3) {
        if (auto e = _number(c.item(2), true, 0, 1, v)) return c.cme(*e);
        if (v == 1 && !session.ftps) {
            if (atssl_utils_lock_instance(FTP_SSL_ID, ATFTP_SSL_OWNER) != 1)
                return c.cme(cme_code::ssl_already_activated);
        } else if (v == 0 && session.ftps) {
            atssl_utils_unlock_instance(FTP_SSL_ID, ATFTP_SSL_OWNER);
        }
        session.ftps = uint8_t(v);
    }
    if (auto e = _number(c.item(1), true, 0, 1, v)) return c.cme(*e);
    session.ip_ignoring = uint8_t(v);
    if (auto e = _number(c.item(0), true, 100, 5000, v)) return c.cme(*e);
    session.tout = uint16_t(v);
    c.ok();
}

void at_ftp_to_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPTO: (100-5000)");
        return c.ok();
    }
    std::lock_guard g(session_lock);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPTO: %u", session.tout);
        return c.ok();
    }
    if (in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() > 1) return c.cme(cme_code::parameter_count);
    uint64_t v = 0;
    if (auto e = _number(c.item(0), true, 100, 5000, v)) return c.cme(*e);
    session.tout = uint16_t(v);
    c.ok();
}

void at_ftp_type_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST) {
        c.line("#FTPTYPE: (0,1)");
        return c.ok();
    }
    std::lock_guard g(session_lock);
    if (in->type == OVRA_ATP_READ) {
        c.line(session.type == 'I' ? "#FTPTYPE: 0" : "#FTPTYPE: 1");
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    uint64_t v = 0;
    if (c.count() != 1 || _number(c.item(0), true, 0, 1, v)) return c.cme(cme_code::parameter_count);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    session.type = v ? 'A' : 'I';
    c.ok();
}

void at_ftp_restart_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    if (in->type == OVRA_ATP_TEST) return c.ok();
    std::lock_guard g(session_lock);
    if (in->type == OVRA_ATP_READ) {
        c.info("#FTPREST: %u", session.restart);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() > 1) return c.cme(cme_code::parameter_count);
    uint64_t v = 0;
    if (auto e = _number(c.item(0), false, 0, UINT32_MAX, v)) return c.cme(*e);
    session.restart = uint32_t(v);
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
    std::lock_guard g(session_lock);
    std::string name;
    if (auto e = _name_arg(c, inst, name)) return c.cme(*e);
    FTPC_CONN *control = session.client->control;
    switch (which) {
        case FileCmd::cwd:
            if (ftpc_chdir(control, name.c_str()) != 1) return c.cme(cme_code::ftp_unexpected_reply);
            break;
        case FileCmd::dele:
            if (ftpc_dele(control, name.c_str()) != 1) return c.cme(cme_code::ftp_unexpected_reply);
            break;
        case FileCmd::fsize: {
            uint32_t size = 0;
            if (ftpc_size(control, name.c_str(), &size, session.type) != 1)
                return c.cme(cme_code::ftp_read_data);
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
    std::lock_guard g(session_lock);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    char reply[FIELD + 1] = {0};
    if (ftpc_pwd_verbose(session.client->control, reply, sizeof reply) != 1)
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
    std::lock_guard g(session_lock);
    if (!_connected() || !session.client->control) return c.ok();
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    std::string text = std::string("#FTPMSG: ") + session.client->control->reply;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    c.line(text.c_str());
    c.ok();
}

void at_ftp_get_packet_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    std::lock_guard g(session_lock);
    if (in->type == OVRA_ATP_READ) {
        if (!_connected()) return c.cme(cme_code::ftp_not_connected);
        c.info("#FTPGETPKT: %s,%u,%u", session.pkt_name, session.pkt_view, session.pkt_state == 1 ? 1 : 0);
        return c.ok();
    }
    if (in->type != OVRA_ATP_SET || c.count() < 1 || c.count() > 2) return c.cme(cme_code::not_supported);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || xfer_instance >= 0) return c.cme(cme_code::not_allowed);
    // A command-mode upload holds the data connection.
    if (session.data && session.append_state != 0xFF) return c.cme(cme_code::not_allowed);
    uint64_t view = 0;
    if (c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, view)) return c.cme(*e);
    }
    std::string name = _text(c.item(0));
    if (name.size() > NAME_MAX_LEN) return c.cme(cme_code::text_too_long);
    // A new packet download ends the previous one.
    drop_held_data();
    snprintf(session.pkt_name, sizeof session.pkt_name, "%s", name.c_str());
    session.pkt_view = uint8_t(view);
    session.pkt_state = 0;
    session.delivered = 0;
    session.pkt_expected = 0;
    FTPC_CONN *control = session.client->control;
    uint32_t size = 0;
    if (session.type == 'I' && ftpc_size(control, name.c_str(), &size, 'I') != 1)
        return c.cme(cme_code::ftp_read_data);
    uint32_t restart = session.restart;
    session.restart = 0;
    FTPC_CONN *data = nullptr;
    if (ftpc_access(name.c_str(), FTPC_KIND_RETR, session.type, control, &data, restart, 0) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    session.data = data;
    session.data_instance = inst;
    session.pkt_state = 2;
    session.pkt_expected = size > restart ? size - restart : 0;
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
    std::lock_guard g(session_lock);
    bool running = _connected() && session.data && session.pkt_state == 2;
    if (in->type == OVRA_ATP_READ) {
        if (!running) return c.cme(cme_code::ftp_not_connected);
        if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
        int32_t n = ftpc_get_pending_data(session.data);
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
    ftpc_wait_readable(session.data, uint32_t(session.tout) * 100u);
    int32_t n = ftpc_read(buf, int32_t(want), session.data);
    if (n <= 0) {
        ovra_os_free(buf);
        if (n < 0) return c.cme(cme_code::ftp_read_data);
        drop_held_data();
        session.pkt_state = 1;
        return c.cme(cme_code::ftp_read_data_closed);
    }
    session.delivered += uint32_t(n);
    if (session.pkt_expected && session.delivered >= session.pkt_expected) {
        drop_held_data();
        session.pkt_state = 1;
    }
    char head[40];
    snprintf(head, sizeof head, "#FTPRECV: %d", int(n));
    c.line(head);
    std::optional<cme_code> e = packet_deliver(h, inst, buf, size_t(n), session.pkt_view != 0);
    ovra_os_free(buf);
    if (e) return c.cme(*e);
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
    std::lock_guard g(session_lock);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || xfer_instance >= 0) return c.cme(cme_code::not_allowed);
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
    FTPC_CONN *control = session.client->control;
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
    std::lock_guard g(session_lock);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst)) return c.cme(cme_code::not_allowed);
    if (!session.data || session.append_state == 0xFF) return c.cme(cme_code::ftp_disconnected);
    uint64_t eof = 0, bytes = 0;
    if (c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, eof)) return c.cme(*e);
    }
    // A block holds 1 to 1500 bytes; 0 is out of bounds like 1501.
    if (auto e = _number(c.item(0), false, 1, 1500, bytes)) return c.cme(*e);
    if (!block_start(inst, uint32_t(bytes), uint8_t(eof))) return c.cme(cme_code::memory_failure);
    if (ovra_atp_change_input_mode(h, inst, OVRA_ATP_MODE_PROMPT) != 1) {
        block_drop(inst);
        return c.cme(cme_code::ftp_read_command);
    }
}

// ---- online transfers ----

void _start_online(at_cmd &c, uint8_t kind) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    bool exec_ok = kind == FTPC_KIND_LIST;
    if (in->type != OVRA_ATP_SET && !(exec_ok && in->type == OVRA_ATP_EXEC))
        return c.cme(cme_code::not_supported);
    std::unique_lock g(session_lock);
    std::string name;
    bool upload = kind == FTPC_KIND_STOR || kind == FTPC_KIND_APPE;
    uint16_t max_items = upload ? 2 : 1;
    if (in->type == OVRA_ATP_SET && c.count() > max_items)
        return c.cme(kind == FTPC_KIND_APPE ? cme_code::not_supported : cme_code::parameter_count);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || xfer_instance >= 0) return c.cme(cme_code::not_allowed);
    if (session.data && session.append_state != 0xFF)
        return c.cme(kind == FTPC_KIND_STOR ? cme_code::ftp_already_connected : cme_code::not_allowed);
    // A packet download holds the data connection.
    if (session.data) return c.cme(cme_code::not_allowed);
    if (in->type == OVRA_ATP_SET && c.count()) name = _text(c.item(0));
    if (name.size() > NAME_MAX_LEN) return c.cme(cme_code::text_too_long);
    uint64_t conn_mode = 0;
    if (upload && c.count() == 2 && c.item(1)[0]) {
        if (auto e = _number(c.item(1), true, 0, 1, conn_mode)) return c.cme(*e);
    }
    FTPC_CONN *control = session.client->control;
    uint32_t restart = 0;
    if (kind == FTPC_KIND_RETR) {
        uint32_t size = 0;
        if (session.type == 'I' && ftpc_size(control, name.c_str(), &size, 'I') != 1)
            return c.cme(cme_code::ftp_read_data);
        restart = session.restart;
        session.restart = 0;
    }
    FTPC_CONN *data = nullptr;
    // LIST without a name lists the working directory.
    if (ftpc_access(name.c_str(), kind, session.type, control, &data, restart, 0) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    if (conn_mode == 1) {
        // The blocks come with #FTPAPPEXT.
        session.data = data;
        session.data_instance = inst;
        session.append_state = 0;
        return c.ok();
    }
    launch(Xfer{h, inst, upload ? Dir::upload : Dir::download, data, control, uint32_t(session.tout) * 100u},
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
    std::unique_lock g(session_lock);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (_session_busy(inst) || xfer_instance >= 0 || session.data) return c.cme(cme_code::not_allowed);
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
    FTPC_CONN *control = session.client->control;
    uint32_t size = 0;
    if (session.type == 'I' && ftpc_size(control, rname.c_str(), &size, 'I') != 1)
        return c.cme(cme_code::ftp_read_data);
    // A fresh root has no "/mod/" yet.
    ovra_fs_mkdir("/mod", 0770);
    // Into a temporary name: a failed download keeps the old file.
    std::string part = path + EFS_TEMP_SUFFIX;
    int fd = local.size() < 123
                 ? ovra_fs_open(part.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660)
                 : -1;
    if (fd < 0) return c.cme(cme_code::ftp_file_create);
    uint32_t restart = session.restart;
    session.restart = 0;
    FTPC_CONN *data = nullptr;
    if (ftpc_access(rname.c_str(), FTPC_KIND_RETR, session.type, control, &data, restart, 0) != 1 || !data) {
        ovra_fs_close(fd);
        ovra_fs_unlink(part.c_str());
        return c.cme(cme_code::socket_setup);
    }
    Xfer x{h, inst, Dir::download, data, control, uint32_t(session.tout) * 100u};
    x.sink = Sink::file;
    x.verbose = verbose == 1;
    x.fd = fd;
    x.file = path;
    launch(x, OVRA_ATP_MODE_ONLINE);
}

void at_ftp_get_ota_cb(at_cmd &c) {
    AtpInputParams *in = c.params();
    const uint16_t inst = c.instance();
    OVRA_ATP_HANDLE h = c.handle();
    if (in->type == OVRA_ATP_TEST || in->type == OVRA_ATP_RAW) return c.ok();
    if (in->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    std::unique_lock g(session_lock);
    if (!_connected()) return c.cme(cme_code::ftp_not_connected);
    if (c.count() < 1 || c.count() > 4) return c.cme(cme_code::parameter_count);
    if (_session_busy(inst) || xfer_instance >= 0 || session.data) return c.cme(cme_code::not_allowed);
    uint32_t block = 0;
    if (!partition_writer || partition_writer->info(2, &block, nullptr, nullptr) != 1 || block == 0)
        return c.cme(cme_code::memory_failure);
    if (block > 2048) block_multiplier = 1;
    uint64_t verbose = 0, restart = 0, multiplier = block_multiplier;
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
    block_multiplier = uint8_t(multiplier);
    FTPC_CONN *control = session.client->control;
    uint32_t size = 0;
    if (ftpc_size(control, name.c_str(), &size, 'I') != 1) return c.cme(cme_code::ftp_read_data);
    uint32_t offset = 0;
    if (restart == 1) {
        // Resume only on a block boundary inside the file: the writer starts
        // blocks there.
        if (partition_writer->restart_get(&offset) != 1 || offset % block != 0 || offset > size)
            return c.cme(cme_code::not_allowed);
    }
    FTPC_CONN *data = nullptr;
    if (ftpc_access(name.c_str(), FTPC_KIND_RETR, 'I', control, &data, offset, 1) != 1 || !data)
        return c.cme(cme_code::socket_setup);
    if (partition_writer->restart_set(0, 0) != 1) {
        ftpc_close(&data);
        return c.cme(cme_code::socket_setup);
    }
    // A resumed download keeps its place until its first block lands.
    if (offset) partition_writer->restart_set(offset, 1);
    Xfer x{h, inst, Dir::download, data, control, uint32_t(session.tout) * 100u};
    x.sink = Sink::ota;
    x.verbose = verbose == 1;
    x.block = block;
    x.offset = offset;
    launch(x, OVRA_ATP_MODE_ONLINE);
}

}  // namespace
}  // namespace atftp

void atftp_set_partition_writer(const AtftpPartitionWriter *writer) {
    std::lock_guard g(atftp::session_lock);
    atftp::partition_writer = writer;
}

int app_init_FTP(OVRA_ATP_HANDLE handle) {
    using namespace atftp;
    {
        std::lock_guard g(session_lock);
        memset(&session, 0, sizeof session);
        session.tout = 100;
        session.ftpext = 1;
        session.type = 'I';
        session.port = 21;
        session.cid = 1;
        session.mode = 2;
        session.append_state = 0xFF;
        session.data_instance = -1;
        xfer_instance = -1;
    }
    return at_kit_register(handle, _rows);
}
