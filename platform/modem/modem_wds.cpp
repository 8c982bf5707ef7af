// PDP side of the simulated modem: profiles and contexts, the wireless data
// service, data calls and the "pdp" controls.
#include "platform/modem/modem_wds.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <array>
#include <charconv>
#include <mutex>
#include <sstream>

#include "platform/data/qmi_wds.h"
#include "platform/diag/diag.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_dns.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_persist.h"

namespace {

constexpr int _max_cid = 20;

struct _ctx : modem_wds_context {
    std::string user, password;
    uint8_t auth = 0;
    uint32_t mtu = 1500;
    bool call = false;     // a data call holds it
    bool refused = false;  // the network rejects its activation (control line)
};

// The DNS servers the network gives a cid's context, whatever its definition:
// the modem's responder unless the scenario or the controls name servers.
struct _dns_servers {
    bool responder = true;
    std::string v4[2], v6[2];  // by slot, "" for none
    uint16_t port[2] = {};     // 0: the host's DNS port
};

std::mutex _mtx;  // the tables and the listeners
// Never destroyed: the data-service thread and firmware tasks still reach
// them while the program exits.
auto &_ctxs = *new std::array<_ctx, _max_cid + 1>;  // index = cid
auto &_dns = *new std::array<_dns_servers, _max_cid + 1>;
modem_wds_down_fn _listener = nullptr;
modem_wds_up_fn _up_listener = nullptr;
modem_wds_settle_fn _settle_listener = nullptr;
// An AT line on this thread told a listener of a context change.
thread_local bool _told = false;
std::string &_file = *new std::string;  // <state dir>/pdp_contexts, "" in memory only
void _save_locked();

bool _is_v4(const std::string &s) {
    uint8_t b[4];
    return inet_pton(AF_INET, s.c_str(), b) == 1;
}
bool _is_v6(const std::string &s) {
    uint8_t b[16];
    return inet_pton(AF_INET6, s.c_str(), b) == 1;
}

bool _valid_type(const std::string &t) {
    return t == "IP" || t == "IPV6" || t == "IPV4V6" || t == MODEM_PDP_NON_IP;
}

uint32_t _type_code(const std::string &t) {
    if (t == MODEM_PDP_NON_IP) return QMI_WDS_PDP_NON_IP;
    return t == "IPV6" ? QMI_WDS_PDP_IPV6 : t == "IPV4V6" ? QMI_WDS_PDP_IPV4V6 : QMI_WDS_PDP_IPV4;
}
const char *_type_text(uint32_t code) {
    if (code == QMI_WDS_PDP_NON_IP) return MODEM_PDP_NON_IP;
    return code == QMI_WDS_PDP_IPV6 ? "IPV6" : code == QMI_WDS_PDP_IPV4V6 ? "IPV4V6" : "IP";
}

// Sets the addresses of a context of its type from an address text.
void _addresses(_ctx &c, const std::string &address) {
    // A non-IP context carries no addresses.
    bool want4 = c.type != "IPV6" && c.type != MODEM_PDP_NON_IP,
         want6 = c.type != "IP" && c.type != MODEM_PDP_NON_IP;
    c.v4 = want4 ? (_is_v4(address) ? address : "127.0.0.1") : "";
    c.v6 = want6 ? (_is_v6(address) ? address : "::1") : "";
}

void _define(int cid, const std::string &type, const std::string &apn, const std::string &address) {
    _ctx &c = _ctxs[size_t(cid)];
    bool active = c.active, call = c.call;
    c = _ctx{};
    c.defined = true;
    c.type = type;
    c.apn = apn;
    _addresses(c, address);
    c.active = active;
    c.call = call;
}

void _copy(char *dst, size_t size, const std::string &s) {
    size_t n = std::min(size - 1, s.size());
    memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

std::string _text(const char *src, size_t size) {
    return std::string(src, strnlen(src, size));
}

// The cid of a profile key {type, APN}: the first defined context with both.
int _by_key(const qmi_wds_profile_key &k) {
    std::string apn = _text(k.apn, sizeof k.apn);
    for (int cid = 1; cid <= _max_cid; ++cid) {
        const _ctx &c = _ctxs[size_t(cid)];
        if (c.defined && _type_code(c.type) == k.pdp_type && c.apn == apn) return cid;
    }
    return 0;
}

template <typename T>
void _respond(const qmi_svc_txn &txn, const T &resp) {
    qmi_service_respond(txn, &resp, sizeof resp);
}

template <typename T>
bool _req(const qmi_svc_request &r, T &out) {
    memset(&out, 0, sizeof out);
    if (r.data.size() < sizeof out) return false;
    memcpy(&out, r.data.data(), sizeof out);
    return true;
}

template <typename T>
void _no_profile(T &resp) {
    resp.result = 1;
    resp.error = QMI_WDS_ERR_EXTENDED;
    resp.ext_error_valid = 1;
    resp.ext_error = QMI_WDS_EXT_NO_PROFILE;
}

void _handle(const qmi_svc_request &r) {
    std::unique_lock lk(_mtx);
    switch (r.msg_id) {
        case QMI_WDS_MSG_PROFILE_LIST: {
            auto resp = std::make_unique<qmi_wds_profile_list_resp>();
            memset(resp.get(), 0, sizeof *resp);
            int count = 0;
            for (int cid = 1; cid <= _max_cid; ++cid)
                if (_ctxs[size_t(cid)].defined) count = cid;
            resp->list_valid = 1;
            resp->count = uint32_t(count);
            for (int cid = 1; cid <= count; ++cid) {
                const _ctx &c = _ctxs[size_t(cid)];
                qmi_wds_profile_entry &e = resp->entry[cid - 1];
                e.pdp_type = c.defined ? _type_code(c.type) : QMI_WDS_PDP_UNDEFINED;
                if (c.defined) _copy(e.apn, sizeof e.apn, c.apn);
            }
            lk.unlock();
            _respond(r.txn, *resp);
            return;
        }
        case QMI_WDS_MSG_READ_PROFILE: {
            qmi_wds_profile_key k;
            qmi_wds_read_profile_resp resp{};
            if (!_req(r, k)) {
                resp.result = 1;
                resp.error = 1;
            } else if (int cid = _by_key(k); cid == 0) {
                _no_profile(resp);
            } else {
                const _ctx &c = _ctxs[size_t(cid)];
                resp.pdp_type_valid = 1;
                resp.pdp_type = _type_code(c.type);
                resp.apn_valid = 1;
                _copy(resp.apn, sizeof resp.apn, c.apn);
                resp.user_valid = 1;
                _copy(resp.user, sizeof resp.user, c.user);
                resp.auth_valid = 1;
                resp.auth = c.auth;
            }
            lk.unlock();
            _respond(r.txn, resp);
            return;
        }
        case QMI_WDS_MSG_MODIFY_PROFILE: {
            auto req = std::make_unique<qmi_wds_modify_profile_req>();
            qmi_wds_modify_profile_resp resp{};
            int cid = 0;
            if (!_req(r, *req)) {
                resp.result = 1;
                resp.error = 1;
            } else if (cid = _by_key(req->key); cid == 0) {
                _no_profile(resp);
            } else if (req->pdp_type_valid && req->pdp_type != QMI_WDS_PDP_IPV4 &&
                       req->pdp_type != QMI_WDS_PDP_IPV6 && req->pdp_type != QMI_WDS_PDP_IPV4V6 &&
                       req->pdp_type != QMI_WDS_PDP_NON_IP) {
                resp.result = 1;
                resp.error = 48;  // invalid argument
            } else {
                _ctx &c = _ctxs[size_t(cid)];
                if (req->apn_valid) c.apn = _text(req->apn, sizeof req->apn);
                if (req->pdp_type_valid) {
                    std::string addr = !c.v6.empty() ? c.v6 : c.v4;
                    c.type = _type_text(req->pdp_type);
                    _addresses(c, addr);
                }
                if (req->user_valid) c.user = _text(req->user, sizeof req->user);
                if (req->password_valid) c.password = _text(req->password, sizeof req->password);
                if (req->auth_valid) c.auth = req->auth;
                _save_locked();
            }
            lk.unlock();
            _respond(r.txn, resp);
            return;
        }
        case QMI_WDS_MSG_READ_PROFILE_INDEX: {
            qmi_wds_read_index_req req;
            auto resp = std::make_unique<qmi_wds_read_index_resp>();
            memset(resp.get(), 0, sizeof *resp);
            if (!_req(r, req) || req.index < 1 || req.index > _max_cid || !_ctxs[req.index].defined) {
                _no_profile(*resp);
            } else {
                resp->context_valid = 1;
                resp->context_number = req.index;  // one profile per cid
            }
            lk.unlock();
            _respond(r.txn, *resp);
            return;
        }
        case QMI_WDS_MSG_CREATE_PROFILE: {
            auto req = std::make_unique<qmi_wds_create_profile_req>();
            qmi_wds_create_profile_resp resp{};
            if (!_req(r, *req) || !req->context_valid || req->context_number < 1 ||
                req->context_number > _max_cid) {
                resp.result = 1;
                resp.error = 48;
            } else {
                int cid = req->context_number;
                if (!_ctxs[size_t(cid)].defined) {
                    _define(cid, "IP", "", "");
                    _save_locked();
                }
                resp.index = uint8_t(cid);
            }
            lk.unlock();
            _respond(r.txn, resp);
            return;
        }
        case QMI_WDS_MSG_ATTACH_PARAMS: {
            qmi_wds_attach_params_resp resp{};
            if (_ctxs[1].defined) {
                resp.apn_valid = 1;
                _copy(resp.apn, sizeof resp.apn, _ctxs[1].apn);
            }
            lk.unlock();
            _respond(r.txn, resp);
            return;
        }
        default: {
            lk.unlock();
            uint32_t resp[2] = {1, 94};  // not supported
            qmi_service_respond(r.txn, resp, sizeof resp);
            return;
        }
    }
}

// Ends a context; tells the listener when a data call held it (true then).
bool _end(int cid) {
    modem_wds_down_fn fn = nullptr;
    {
        std::lock_guard lk(_mtx);
        _ctx &c = _ctxs[size_t(cid)];
        if (c.call) fn = _listener;
        c.active = false;
        c.call = false;
    }
    if (fn) fn(cid);
    return fn != nullptr;
}

bool _cid_of(const std::string &s, int &cid) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), cid);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && cid >= 1 && cid <= _max_cid;
}

// ---- persistence: one line per defined context, the definition and the
// profile's credentials (not its state, DNS or MTU, which the network gives) ----

constexpr const char *_pdp_tag = "pdp 1";

std::vector<std::string_view> _split(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t from = 0;;) {
        size_t sp = line.find(' ', from);
        out.push_back(line.substr(from, sp == std::string_view::npos ? sp : sp - from));
        if (sp == std::string_view::npos) return out;
        from = sp + 1;
    }
}

void _save_locked() {
    if (_file.empty()) return;
    std::string out = std::string(_pdp_tag) + "\n";
    for (int cid = 1; cid <= _max_cid; ++cid) {
        const _ctx &c = _ctxs[size_t(cid)];
        if (!c.defined) continue;
        out += std::to_string(cid) + " " + c.type;
        for (auto *f : {&c.apn, &c.v4, &c.v6, &c.user, &c.password}) out += " " + modem_field_encode(*f);
        out += " " + std::to_string(c.auth) + "\n";
    }
    modem_file_replace(_file, out);
}

// Reads one context line into t; false when it does not hold a valid one.
bool _parse(std::string_view line, std::array<_ctx, _max_cid + 1> &t) {
    std::vector<std::string_view> f = _split(line);
    int cid = 0, auth = -1;
    if (f.size() != 8 || !_cid_of(std::string(f[0]), cid) || t[size_t(cid)].defined) return false;
    std::string type(f[1]), v[5];
    for (size_t i = 0; i < 5; ++i)
        if (!modem_field_decode(f[2 + i], v[i])) return false;
    auto r = std::from_chars(f[7].data(), f[7].data() + f[7].size(), auth);
    if (r.ec != std::errc() || r.ptr != f[7].data() + f[7].size() || auth < 0 || auth > 255) return false;
    if (!_valid_type(type) || v[0].size() > 100) return false;
    // Each family the type carries has its address, the others none.
    if (type == MODEM_PDP_NON_IP) {
        if (!v[1].empty() || !v[2].empty()) return false;
    } else {
        if ((type != "IPV6") != _is_v4(v[1]) || (type != "IP") != _is_v6(v[2])) return false;
        if ((type == "IPV6" && !v[1].empty()) || (type == "IP" && !v[2].empty())) return false;
    }
    _ctx &c = t[size_t(cid)];
    c.defined = true;
    c.type = type;
    c.apn = v[0];
    c.v4 = v[1];
    c.v6 = v[2];
    c.user = v[3];
    c.password = v[4];
    c.auth = uint8_t(auth);
    return true;
}

// The saved contexts replace the scenario's; a damaged file leaves them.
void _load_locked() {
    std::string text;
    if (_file.empty() || modem_file_read(_file, text, 64 * 1024) != 1) return;
    std::array<_ctx, _max_cid + 1> t;
    std::istringstream in(text);
    std::string line;
    bool ok = std::getline(in, line) && line == _pdp_tag;
    while (ok && std::getline(in, line)) ok = _parse(line, t);
    if (!ok || !in.eof()) {
        diag_printf("modem: %s is damaged, contexts from the scenario", _file.c_str());
        return;
    }
    _ctxs = t;
}

}  // namespace

int modem_wds_start() {
    modem_scenario sc = modem_ctl_scenario();
    std::string file = modem_state_file("pdp_contexts");
    {
        std::lock_guard lk(_mtx);
        _file = file;
        for (auto &c : _ctxs) c = _ctx{};
        for (auto &d : _dns) d = _dns_servers{};
        for (auto &p : sc.pdp)
            if (p.cid >= 1 && p.cid <= _max_cid) _define(p.cid, p.type, p.apn, p.address);
        _load_locked();
    }
    for (auto &p : sc.pdp)
        if (p.cid >= 1 && p.cid <= _max_cid && (!p.dns[0].empty() || !p.dns[1].empty()) &&
            !modem_wds_ctl_set_dns(p.cid, p.dns[0], p.dns[1]))
            diag_printf("modem: DNS servers of context %d not taken", p.cid);
    modem_dns_start();
    return modem_service_register(QMI_SVC_WDS, _handle);
}

void modem_wds_stop() {
    modem_service_unregister(QMI_SVC_WDS);
}

namespace {

// What the context of cid gives a call of that family; marks it held by a
// call. Caller holds _mtx.
bool _fill_locked(int cid, int family, modem_wds_call &out) {
    _ctx &c = _ctxs[size_t(cid)];
    out = modem_wds_call{};
    out.cid = cid;
    out.mtu = c.mtu;
    if (c.refused) return false;
    if (family == MODEM_WDS_FAMILY_NON_IP) {
        if (c.type != MODEM_PDP_NON_IP) return false;
        c.active = true;
        c.call = true;
        return true;
    }
    bool want4 = family != 6, want6 = family != 4;
    if (want4 && !c.v4.empty()) out.has_v4 = inet_pton(AF_INET, c.v4.c_str(), out.v4) == 1;
    if (want6 && !c.v6.empty()) out.has_v6 = inet_pton(AF_INET6, c.v6.c_str(), out.v6) == 1;
    if (!out.has_v4 && !out.has_v6) return false;
    const _dns_servers &d = _dns[size_t(cid)];
    if (d.responder) {
        out.dns4_valid[0] = modem_dns_port(4) && inet_pton(AF_INET, "127.0.0.1", out.dns4[0]) == 1;
        out.dns4_port[0] = modem_dns_port(4);
        out.dns6_valid[0] = modem_dns_port(6) && inet_pton(AF_INET6, "::1", out.dns6[0]) == 1;
        out.dns6_port[0] = modem_dns_port(6);
    } else {
        for (int i = 0; i < 2; ++i) {
            out.dns4_valid[i] = !d.v4[i].empty() && inet_pton(AF_INET, d.v4[i].c_str(), out.dns4[i]) == 1;
            out.dns6_valid[i] = !d.v6[i].empty() && inet_pton(AF_INET6, d.v6[i].c_str(), out.dns6[i]) == 1;
            out.dns4_port[i] = out.dns6_port[i] = d.port[i];
        }
    }
    c.active = true;
    c.call = true;
    return true;
}

}  // namespace

bool modem_wds_call_up(int profile, const std::string &apn, int family, modem_wds_call &out) {
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        if (!modem_registered(modem_reg_effective(m))) return false;
    }
    std::lock_guard lk(_mtx);
    int cid = 0;
    if (profile >= 1 && profile <= _max_cid) {
        if (_ctxs[size_t(profile)].defined) cid = profile;
    } else {
        for (int pass = 0; pass < 2 && cid == 0; ++pass)
            for (int i = 1; i <= _max_cid && cid == 0; ++i) {
                const _ctx &c = _ctxs[size_t(i)];
                // A non-IP call takes only non-IP contexts, an IP call only IP ones.
                bool kind = (family == MODEM_WDS_FAMILY_NON_IP) == (c.type == MODEM_PDP_NON_IP);
                if (c.defined && kind && strcasecmp(c.apn.c_str(), apn.c_str()) == 0 &&
                    (pass == 1 || !c.call))
                    cid = i;
            }
    }
    if (cid == 0) return false;
    return _fill_locked(cid, family, out);
}

bool modem_wds_call_join(int cid, int family, modem_wds_call &out) {
    if (cid < 1 || cid > _max_cid) return false;
    std::lock_guard lk(_mtx);
    const _ctx &c = _ctxs[size_t(cid)];
    if (!c.defined || !c.active) return false;
    return _fill_locked(cid, family, out);
}

std::vector<int> modem_wds_active_cids() {
    std::vector<int> out;
    std::lock_guard lk(_mtx);
    for (int cid = 1; cid <= _max_cid; ++cid)
        if (_ctxs[size_t(cid)].active) out.push_back(cid);
    return out;
}

void modem_wds_call_down(int cid) {
    if (cid < 1 || cid > _max_cid) return;
    std::lock_guard lk(_mtx);
    _ctxs[size_t(cid)].active = false;
    _ctxs[size_t(cid)].call = false;
}

void modem_wds_set_down_listener(modem_wds_down_fn fn) {
    std::lock_guard lk(_mtx);
    _listener = fn;
}

void modem_wds_set_up_listener(modem_wds_up_fn fn) {
    std::lock_guard lk(_mtx);
    _up_listener = fn;
}

modem_wds_context modem_wds_get(int cid) {
    if (cid < 1 || cid > _max_cid) return {};
    std::lock_guard lk(_mtx);
    return _ctxs[size_t(cid)];
}

bool modem_wds_set_active(int cid, bool up) {
    if (cid < 1 || cid > _max_cid) return false;
    modem_wds_up_fn fn = nullptr;
    {
        std::lock_guard lk(_mtx);
        _ctx &c = _ctxs[size_t(cid)];
        if (!c.defined) return false;
        if (up) {
            if (c.active) return true;
            if (c.refused) return false;
            c.active = true;
            fn = _up_listener;
        }
    }
    if (up) {
        if (fn) {
            fn(cid);
            _told = true;
        }
        return true;
    }
    if (_end(cid)) _told = true;
    return true;
}

void modem_wds_set_settle_listener(modem_wds_settle_fn fn) {
    std::lock_guard lk(_mtx);
    _settle_listener = fn;
}

void modem_wds_settle() {
    if (!_told) return;
    _told = false;
    modem_wds_settle_fn fn;
    {
        std::lock_guard lk(_mtx);
        fn = _settle_listener;
    }
    if (fn) fn();
}

bool modem_wds_ctl_define(int cid, const std::string &type, const std::string &apn,
                          const std::string &address) {
    if (cid < 1 || cid > _max_cid || !_valid_type(type) || apn.size() > 100) return false;
    if (!address.empty() && !_is_v4(address) && !_is_v6(address)) return false;
    std::lock_guard lk(_mtx);
    _define(cid, type, apn, address);
    _save_locked();
    return true;
}

bool modem_wds_ctl_undefine(int cid) {
    if (cid < 1 || cid > _max_cid) return false;
    _end(cid);
    std::lock_guard lk(_mtx);
    _ctxs[size_t(cid)] = _ctx{};
    _save_locked();
    return true;
}

bool modem_wds_ctl_set_dns(int cid, const std::string &primary, const std::string &secondary) {
    if (cid < 1 || cid > _max_cid) return false;
    _dns_servers d;
    d.responder = false;
    const std::string *t[2] = {&primary, &secondary};
    for (int i = 0; i < 2; ++i) {
        if (t[i]->empty()) continue;
        std::string addr;
        if (!modem_dns_server_parse(*t[i], addr, d.port[i])) return false;
        (_is_v4(addr) ? d.v4[i] : d.v6[i]) = addr;
    }
    std::lock_guard lk(_mtx);
    _dns[size_t(cid)] = d;
    return true;
}

bool modem_wds_ctl_set_mtu(int cid, uint32_t mtu) {
    if (cid < 1 || cid > _max_cid || mtu < 576 || mtu > 65535) return false;
    std::lock_guard lk(_mtx);
    _ctxs[size_t(cid)].mtu = mtu;
    return true;
}

bool modem_wds_ctl_deactivate(int cid) {
    if (cid < 1 || cid > _max_cid) return false;
    {
        std::lock_guard lk(_mtx);
        if (!_ctxs[size_t(cid)].active) return false;
    }
    _end(cid);
    return true;
}

bool modem_wds_ctl_refuse(int cid, bool refuse) {
    if (cid < 1 || cid > _max_cid) return false;
    std::lock_guard lk(_mtx);
    _ctxs[size_t(cid)].refused = refuse;
    return true;
}

bool modem_wds_ctl_active(int cid) {
    if (cid < 1 || cid > _max_cid) return false;
    std::lock_guard lk(_mtx);
    return _ctxs[size_t(cid)].active;
}

bool modem_wds_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string pdp, cmd, n, a, b, c;
    in >> pdp >> cmd >> n >> a >> b >> c;
    int cid = 0;
    bool ok = false;
    if (_cid_of(n, cid)) {
        if (cmd == "deact")
            ok = modem_wds_ctl_deactivate(cid);
        else if (cmd == "dns" && !a.empty())
            ok = modem_wds_ctl_set_dns(cid, a, b);
        else if (cmd == "mtu" && !a.empty())
            ok = modem_wds_ctl_set_mtu(cid, uint32_t(strtoul(a.c_str(), nullptr, 10)));
        else if (cmd == "define" && !a.empty())
            ok = modem_wds_ctl_define(cid, a, b, c);
        else if (cmd == "refuse" && (a == "on" || a == "off"))
            ok = modem_wds_ctl_refuse(cid, a == "on");
    }
    reply = ok ? "ok" : "error: pdp control \"" + line + "\" not done";
    return ok;
}
