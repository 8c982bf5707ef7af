// The #SSL command table and handlers. Profile commands change the store's
// records and files; connection commands post requests to the SSL socket
// service and turn its result codes into final results.
#include "security/commands/atssl_cmds.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>

#include "at/engine/atptask.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/commands/atssl_internal.h"
#include "security/commands/atssl_utils.h"
#include "security/ipssl/ipssl.h"

namespace {

void _en(OVRA_ATP_HANDLE h, uint16_t at);
void _cfg(OVRA_ATP_HANDLE h, uint16_t at);
void _seccfg(OVRA_ATP_HANDLE h, uint16_t at);
void _seccfg2(OVRA_ATP_HANDLE h, uint16_t at);
void _secdata(OVRA_ATP_HANDLE h, uint16_t at);
void _secca(OVRA_ATP_HANDLE h, uint16_t at);
void _sd(OVRA_ATP_HANDLE h, uint16_t at);
void _send(OVRA_ATP_HANDLE h, uint16_t at);
void _sendext(OVRA_ATP_HANDLE h, uint16_t at);
void _recv(OVRA_ATP_HANDLE h, uint16_t at);
void _sh(OVRA_ATP_HANDLE h, uint16_t at);
void _si(OVRA_ATP_HANDLE h, uint16_t at);
void _ss(OVRA_ATP_HANDLE h, uint16_t at);
void _so(OVRA_ATP_HANDLE h, uint16_t at);
void _input_delegation(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, void *value);
void _sd_delegation(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, void *value);

struct _row {
    const char *name;
    atptask_cmd_handler command;
    atptask_data_handler data;
};
constexpr std::array _commands = {
    _row{"#SSLEN", _en, nullptr},
    _row{"#SSLCFG", _cfg, nullptr},
    _row{"#SSLSECCFG", _seccfg, nullptr},
    _row{"#SSLSECCFG2", _seccfg2, nullptr},
    _row{"#SSLSECDATA", _secdata, _input_delegation},
    _row{"#SSLSECCA", _secca, _input_delegation},
    _row{"#SSLD", _sd, _sd_delegation},
    _row{"#SSLSEND", _send, _input_delegation},
    _row{"#SSLSENDEXT", _sendext, _input_delegation},
    _row{"#SSLRECV", _recv, nullptr},
    _row{"#SSLH", _sh, nullptr},
    _row{"#SSLI", _si, nullptr},
    _row{"#SSLS", _ss, nullptr},
    _row{"#SSLO", _so, _sd_delegation},
};

constexpr uint16_t _cme_failure = 3, _cme_param = 4, _cme_send = 7, _cme_send_state = 19, _cme_memory = 23,
                   _cme_disabled = 1000, _cme_service = 1002, _cme_taken = 1003, _cme_recv = 1010,
                   _cme_tls = 1012, _cme_unused = 36;
// The wait for an answer beyond the request's own time-out.
constexpr uint32_t _answer_margin_ms = 15000;

AtpTaskGroup *_group;

#define _log(level, ...) ovra_trace_emit("atssl_cmds", __LINE__, TC_SOCKET, (level), __VA_ARGS__)

struct _cmd {
    OVRA_ATP_HANDLE h;
    uint16_t at;
    AtpInputParams *p = nullptr;
    void ok() { ovra_atp_release(h, at, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr); }
    void error() { ovra_atp_release(h, at, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr); }
    void cme(uint16_t code) {
        _log(TL_ERROR, "[%s] ERROR %d", p && p->command_name ? p->command_name : "#SSL", code);
        ovra_atp_release(h, at, OVRA_ATP_CME_ERROR, code, nullptr);
    }
    const char *name() const { return p->command_name; }
    int count() const { return p->item_count; }
    const char *item(int i) const { return i < p->item_count && p->items[i] ? p->items[i] : ""; }
    bool has(int i) const { return item(i)[0] != 0; }
    void line(const char *text) { ovra_atp_msgout(h, at, text); }
};

// Decimal digits only, at most `digits` of them.
bool _num(const char *t, uint32_t *out, size_t digits = 10) {
    size_t n = t ? strlen(t) : 0;
    if (n == 0 || n > digits) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + uint64_t(t[i] - '0');
    }
    if (v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

bool _in(const char *t, uint32_t lo, uint32_t hi, uint32_t *out, size_t digits = 10) {
    return _num(t, out, digits) && *out >= lo && *out <= hi;
}

// Frame of every handler: the parameters, the test form. false when answered.
bool _begin(_cmd &c, const char *test_line, bool read_ok = true, bool exec_ok = false) {
    if (!c.h) {
        ovra_atp_release(c.h, 0, OVRA_ATP_CME_ERROR, _cme_failure, nullptr);
        return false;
    }
    if (ovra_atp_get_input_data(c.h, c.at, &c.p) != 1 || !c.p) {
        c.cme(_cme_failure);
        return false;
    }
    if (c.p->type == OVRA_ATP_TEST) {
        c.line(test_line);
        c.ok();
        return false;
    }
    if (c.p->type == OVRA_ATP_SET || (read_ok && c.p->type == OVRA_ATP_READ) ||
        (exec_ok && c.p->type == OVRA_ATP_EXEC))
        return true;
    c.cme(_cme_param);
    return false;
}

atssl_profile *_profile(uint8_t id) {
    void *out = nullptr;
    if (atssl_utils_get_var(0, id, &out) != 1) return nullptr;
    return static_cast<atssl_profile *>(out);
}

bool _enabled(uint8_t id) {
    atssl_profile *p = _profile(id);
    return p && p->enabled && p->owner == ATSSL_OWNER_SSL;
}

bool _any_enabled() {
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
        if (_enabled(id)) return true;
    return false;
}

// The SSL_ID parameter: 1..10 with a record (else 4), enabled (else 1000).
atssl_profile *_ssl_id(_cmd &c, int index, uint8_t *id, bool must_be_enabled = true) {
    uint32_t v = 0;
    atssl_profile *p = nullptr;
    if (!_in(c.item(index), 1, ATSSL_ID_MAX, &v) || !(p = _profile(uint8_t(v)))) {
        _log(TL_ERROR, "[%s] ERROR <SSL_ID> out of range", c.name());
        c.cme(_cme_param);
        return nullptr;
    }
    if (must_be_enabled && !_enabled(uint8_t(v))) {
        c.cme(_cme_disabled);
        return nullptr;
    }
    *id = uint8_t(v);
    return p;
}

void _put16(uint8_t *b, int field, uint16_t v) {
    b[2 + 2 * (field - 1)] = uint8_t(v);
    b[3 + 2 * (field - 1)] = uint8_t(v >> 8);
}
void _head(uint8_t *b, uint8_t id) {
    b[0] = uint8_t(id - 1);
    b[1] = id;
}

bool _write_sslcfg(uint8_t id, const atssl_profile &p) {
    uint8_t b[22] = {};
    _head(b, id);
    _put16(b, 1, p.CID);
    _put16(b, 2, p.pkt_size);
    _put16(b, 3, p.maxTo);
    _put16(b, 4, p.defTo);
    _put16(b, 5, p.txTo);
    _put16(b, 6, p.SkipHostMismatch);
    _put16(b, 7, p.SSLSRingMode);
    _put16(b, 8, p.equalizeTx);
    _put16(b, 9, p.NoCarrierMode);
    _put16(b, 10, p.connTo);
    return atssl_utils_fs_write_config(id, ATSSL_CONF_SSLCFG, b, sizeof b) == 1;
}

bool _write_seccfg(uint8_t id, const atssl_profile &p) {
    uint8_t b[6] = {};
    _head(b, id);
    _put16(b, 1, p.cipher_suite);
    _put16(b, 2, p.auth_mode);
    return atssl_utils_fs_write_config(id, ATSSL_CONF_SECCFG, b, sizeof b) == 1;
}

bool _write_seccfg2(uint8_t id, const atssl_profile &p) {
    uint8_t b[12] = {};
    _head(b, id);
    _put16(b, 1, p.version);
    _put16(b, 2, p.SNI);
    _put16(b, 3, p.cust_CA);
    _put16(b, 4, p.preloaded_CA);
    _put16(b, 5, p.MinVersion);
    return atssl_utils_fs_write_config(id, ATSSL_CONF_SECCFG2, b, sizeof b) == 1;
}

bool _write_sslen(uint8_t id, uint8_t value) {
    uint8_t b[4] = {};
    _head(b, id);
    _put16(b, 1, value);
    return atssl_utils_fs_write_config(id, ATSSL_CONF_SSLEN, b, sizeof b) == 1;
}

// ---- requests to the service ----

uint32_t _wait_ms(uint32_t timeout_100ms, const atssl_profile *p) {
    uint32_t t = timeout_100ms ? timeout_100ms : (p ? p->defTo : 100);
    uint32_t connect = p ? uint32_t(p->connTo) * 100 : 0;
    return t * 100 + connect + _answer_margin_ms;
}

// Posts and waits: 1 with *reply, 0 not posted (+CME 23 given), -1 no answer
// (+CME 1002 given).
int _call(_cmd &c, ipssl_request *req, uint32_t wait_ms, ipssl_reply *reply) {
    if (!req) {
        c.cme(_cme_memory);
        return 0;
    }
    int r = ipssl_call(req, wait_ms, reply);
    if (r == 0) c.cme(_cme_memory);
    if (r < 0) c.cme(_cme_service);
    return r;
}

uint8_t _state(uint8_t id, uint8_t item = 4) {
    uint8_t v = 0;
    ipssl_utils_get_info(item, int8_t(id - 1), &v, 1);
    return v;
}

// ---- per-instance data input ----

enum class input_kind : uint8_t { none, secdata, secca, send, sendext };

struct _input {
    input_kind kind = input_kind::none;
    uint8_t *buf = nullptr;
    uint32_t size = 0, count = 0;
    uint8_t id = 0, type = 0, action = 0, mode = 0;
    uint32_t timeout = 0;
};
_input _inputs[OVRA_ATP_INSTANCES];

void _input_drop(_input &in) {
    if (in.buf) ovra_os_free(in.buf);
    in = _input{};
}

bool _input_start(_cmd &c, input_kind kind, uint32_t size, uint8_t mode) {
    _input &in = _inputs[c.at];
    _input_drop(in);
    in.buf = static_cast<uint8_t *>(ovra_os_calloc(size + 1));
    if (!in.buf) {
        c.cme(_cme_memory);
        return false;
    }
    in.kind = kind;
    in.size = size;
    in.mode = mode;
    if (ovra_atp_change_input_mode(c.h, c.at, OVRA_ATP_MODE_PROMPT) != 1) {
        _input_drop(in);
        c.cme(_cme_failure);
        return false;
    }
    return true;
}

// ---- #SSLEN ----

void _en(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLEN: (1-10),(0,1)")) return;
    if (c.p->type == OVRA_ATP_READ) {
        char line[48];
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            atssl_profile *p = _profile(id);
            bool mine = p && p->owner == ATSSL_OWNER_SSL;
            if (id != 1 && !mine) continue;
            snprintf(line, sizeof line, "%s: %d,%d", c.name(), id, mine ? 1 : 0);
            c.line(line);
        }
        c.ok();
        return;
    }
    uint32_t id = 0, value = 0;
    if (c.count() != 2 || !_in(c.item(0), 1, ATSSL_ID_MAX, &id) || !_in(c.item(1), 0, 1, &value) ||
        !_profile(uint8_t(id))) {
        c.cme(_cme_param);
        return;
    }
    atssl_profile *p = _profile(uint8_t(id));
    if (value == 1) {
        if (!atssl_createTask()) {
            c.cme(_cme_memory);
            return;
        }
        if (p->owner == ATSSL_OWNER_SSL) {
            c.ok();
            return;
        }
        if (atssl_utils_lock_instance(uint8_t(id), ATSSL_OWNER_SSL) != 1) {
            c.cme(_cme_taken);
            return;
        }
        if (!_write_sslen(uint8_t(id), 1)) {
            atssl_utils_unlock_instance(uint8_t(id), ATSSL_OWNER_SSL);
            c.cme(_cme_param);
            return;
        }
    } else {
        if (p->owner != ATSSL_OWNER_SSL) {
            c.ok();
            return;
        }
        // A connected ID stays enabled: ask the service first.
        if (_state(uint8_t(id)) >= 2) {
            c.cme(_cme_failure);
            return;
        }
    }
    ipssl_request *req = ipssl_request_new(IPSSL_SSLEN_REQ, int8_t(id - 1));
    if (req) req->value = uint8_t(value);
    ipssl_reply r{};
    int got = _call(c, req, _answer_margin_ms, &r);
    if (got != 1) {
        if (value == 1) {
            atssl_utils_unlock_instance(uint8_t(id), ATSSL_OWNER_SSL);
            _write_sslen(uint8_t(id), 0);
        }
        return;
    }
    if (r.result == 0 && value == 0) {
        if (atssl_utils_unlock_instance(uint8_t(id), ATSSL_OWNER_SSL) != 1 || !_write_sslen(uint8_t(id), 0)) {
            c.cme(_cme_param);
            return;
        }
    }
    if (r.result != 0 && value == 1) {
        atssl_utils_unlock_instance(uint8_t(id), ATSSL_OWNER_SSL);
        _write_sslen(uint8_t(id), 0);
    }
    switch (r.result) {
        case 0:
            c.ok();
            break;
        case 17:
            c.cme(_cme_taken);
            break;
        case 8:
            c.cme(_cme_failure);
            break;
        default:
            c.cme(_cme_service);
            break;
    }
}

// ---- #SSLCFG ----

void _cfg(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(
            c,
            "#SSLCFG: (1-10),(1-6),(0-1500),(0-65535),(10-5000),(0-255),(0-2),(0-2),(0,1),(0,1),(0,10-1200),"
            "(0)"))
        return;
    if (c.p->type == OVRA_ATP_READ) {
        if (!_any_enabled()) {
            c.cme(_cme_disabled);
            return;
        }
        char line[128];
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!_enabled(id)) continue;
            const atssl_profile *p = _profile(id);
            snprintf(line, sizeof line, "%s: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c.name(), id, p->CID,
                     p->pkt_size, p->maxTo, p->defTo, p->txTo, p->SSLSRingMode, p->NoCarrierMode,
                     p->SkipHostMismatch, p->equalizeTx, p->connTo, 0);
            c.line(line);
        }
        c.ok();
        return;
    }
    const int n = c.count();
    if (n < 6 || n > 12) {
        c.cme(_cme_param);
        return;
    }
    uint32_t v[12] = {};
    struct range {
        uint32_t lo, hi;
    };
    constexpr range ranges[12] = {{1, 10}, {0, 6}, {0, 1500}, {0, 65535}, {0, 5000}, {0, 255},
                                  {0, 2},  {0, 2}, {0, 1},    {0, 1},     {0, 1200}, {0, 0}};
    for (int i = n - 1; i >= 0; i--) {
        if (i >= 6 && !c.has(i)) continue;  // omitted: keeps the stored value
        if (i == 11) {
            uint32_t u = 0;
            if (!_num(c.item(i), &u)) {
                c.cme(_cme_failure);
                return;
            }
            if (u != 0) {
                c.cme(_cme_unused);
                return;
            }
            continue;
        }
        if (!_in(c.item(i), ranges[i].lo, ranges[i].hi, &v[i]) || (i == 10 && v[i] != 0 && v[i] < 10)) {
            c.cme(_cme_param);
            return;
        }
    }
    uint8_t id = 0;
    atssl_profile *p = _ssl_id(c, 0, &id);
    if (!p) return;
    atssl_profile next = *p;
    next.CID = uint8_t(v[1]);
    next.pkt_size = uint16_t(v[2] ? v[2] : 300);
    next.maxTo = uint16_t(v[3]);
    next.defTo = uint16_t(v[4]);
    next.txTo = uint16_t(v[5]);
    if (n > 6 && c.has(6)) next.SSLSRingMode = uint8_t(v[6]);
    if (n > 7 && c.has(7)) next.NoCarrierMode = uint16_t(v[7]);
    if (n > 8 && c.has(8)) next.SkipHostMismatch = uint16_t(v[8]);
    if (n > 9 && c.has(9)) next.equalizeTx = uint16_t(v[9]);
    if (n > 10 && c.has(10)) next.connTo = uint16_t(v[10]);
    if (!_write_sslcfg(id, next)) {
        c.cme(_cme_param);
        return;
    }
    *p = next;
    c.ok();
}

// ---- #SSLSECCFG ----

void _seccfg(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLSECCFG: (1-10),(0-13,0x002f-0xccaa),(0-2)")) return;
    if (c.p->type == OVRA_ATP_READ) {
        if (!_any_enabled()) {
            c.cme(_cme_disabled);
            return;
        }
        char line[64];
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!_enabled(id)) continue;
            const atssl_profile *p = _profile(id);
            snprintf(line, sizeof line, p->cipher_is_iana ? "%s: %d,0x%04x,%d" : "%s: %d,%d,%d", c.name(), id,
                     p->cipher_suite, p->auth_mode);
            c.line(line);
        }
        c.ok();
        return;
    }
    if (c.count() != 3) {
        c.cme(_cme_param);
        return;
    }
    uint32_t cipher = 0, auth = 0;
    bool hex = false;
    const char *t = c.item(1);
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        size_t len = strlen(t + 2);
        if (len == 0 || len > 4) {
            c.cme(_cme_param);
            return;
        }
        for (const char *q = t + 2; *q; q++) {
            char ch = *q;
            uint32_t d = ch >= '0' && ch <= '9'   ? uint32_t(ch - '0')
                         : ch >= 'a' && ch <= 'f' ? uint32_t(ch - 'a' + 10)
                         : ch >= 'A' && ch <= 'F' ? uint32_t(ch - 'A' + 10)
                                                  : 16;
            if (d > 15) {
                c.cme(_cme_param);
                return;
            }
            cipher = cipher * 16 + d;
        }
        if (cipher < 0x002F || cipher > 0xCCAA) {
            c.cme(_cme_param);
            return;
        }
    } else if (!_in(t, 0, 13, &cipher)) {
        c.cme(_cme_param);
        return;
    }
    if (!_in(c.item(2), 0, 2, &auth)) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    atssl_profile *p = _ssl_id(c, 0, &id);
    if (!p) return;
    if (hex) {
        uint8_t unused = 0;
        if (atssl_utils_convert_ciphers_to_ovra(uint16_t(cipher), &unused) != 1) {
            c.cme(_cme_failure);
            return;
        }
    }
    atssl_profile next = *p;
    next.cipher_suite = uint16_t(cipher);
    next.auth_mode = uint16_t(auth);
    next.cipher_is_iana = hex ? 1 : 0;
    if (!_write_seccfg(id, next)) {
        c.cme(_cme_param);
        return;
    }
    *p = next;
    c.ok();
}

// ---- #SSLSECCFG2 ----

int _bits4(uint32_t v) {
    return int(v & 1) + int(v >> 1 & 1) + int(v >> 2 & 1) + int(v >> 3 & 1);
}

void _seccfg2(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLSECCFG2: (1-10),(0-4),(0,1),(0-14),(0-7),(1-4)")) return;
    if (c.p->type == OVRA_ATP_READ) {
        if (!_any_enabled()) {
            c.cme(_cme_disabled);
            return;
        }
        char line[64];
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!_enabled(id)) continue;
            const atssl_profile *p = _profile(id);
            snprintf(line, sizeof line, "%s: %d,%d,%d,%d,%d,%d", c.name(), id, p->version, p->SNI, p->cust_CA,
                     p->preloaded_CA, p->MinVersion);
            c.line(line);
        }
        c.ok();
        return;
    }
    const int n = c.count();
    if (n < 3) {
        c.cme(_cme_param);
        return;
    }
    uint32_t version = 0, sni = 0, cust = 0, pre = 0, minv = 0;
    if (!_in(c.item(1), 0, 4, &version) || !_in(c.item(2), 0, 1, &sni) ||
        (n > 3 && c.has(3) && !_in(c.item(3), 0, 14, &cust)) ||
        (n > 4 && c.has(4) && !_in(c.item(4), 0, 7, &pre)) ||
        (n > 5 && c.has(5) && !_in(c.item(5), 1, 4, &minv))) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    atssl_profile *p = _ssl_id(c, 0, &id);
    if (!p) return;
    atssl_profile next = *p;
    if (version <= 2) version = 3;
    next.version = uint16_t(version);
    next.SNI = uint16_t(sni);
    if (n > 3 && c.has(3)) next.cust_CA = uint16_t(cust);
    if (n > 4 && c.has(4)) next.preloaded_CA = uint16_t(pre);
    if (n > 5 && c.has(5)) next.MinVersion = uint16_t(minv);
    if (_bits4(next.cust_CA) + _bits4(next.preloaded_CA) > 3 || next.version < next.MinVersion) {
        c.cme(_cme_param);
        return;
    }
    if (!_write_seccfg2(id, next)) {
        c.cme(_cme_param);
        return;
    }
    *p = next;
    c.ok();
}

// ---- #SSLSECDATA / #SSLSECCA ----

void _print_slots(_cmd &c, bool ca) {
    char line[64];
    for (uint8_t id = 1; id <= (ca ? ATSSL_PRELOAD_SLOTS : ATSSL_SECDATA_SLOTS); id++) {
        void *out = nullptr;
        if (ca) {
            uint16_t flags = 0;
            if (atssl_utils_get_var(6, id, &out) == 1 && out)
                flags = static_cast<atssl_preload_flags *>(out)->flags;
            atssl_profile *p = _profile(id);
            snprintf(line, sizeof line, "%s: %d,0,%d,0,,%d", c.name(), id, (flags >> 1) & 1,
                     p ? p->CA_spare : 0);
        } else {
            atssl_secdata_flags f{};
            if (atssl_utils_get_var(5, id, &out) == 1 && out) f = *static_cast<atssl_secdata_flags *>(out);
            snprintf(line, sizeof line, "%s: %d,%d,%d,%d,,%d", c.name(), id, f.flags & 1, (f.flags >> 1) & 1,
                     (f.flags >> 2) & 1, f.digest);
        }
        c.line(line);
    }
}

void _secdata_common(OVRA_ATP_HANDLE h, uint16_t at, bool ca) {
    _cmd c{h, at};
    if (!_begin(c, ca ? "#SSLSECCA: (1-3),(0-2),(1),(1-4095)" : "#SSLSECDATA: (1-4),(0-3),(0-2),(1-4095)"))
        return;
    if (c.p->type == OVRA_ATP_READ) {
        if (!_any_enabled()) {
            c.cme(_cme_disabled);
            return;
        }
        _print_slots(c, ca);
        c.ok();
        return;
    }
    const int n = c.count();
    uint32_t id = 0, action = 0, type = 0, size = 0, digest = 0;
    if (n < 3 || n > 6 || !_in(c.item(0), 1, ca ? ATSSL_PRELOAD_SLOTS : ATSSL_SECDATA_SLOTS, &id) ||
        !_in(c.item(1), 0, ca ? 2 : 3, &action) || !_in(c.item(2), ca ? 1 : 0, ca ? 1 : 2, &type) ||
        (n >= 4 && !_in(c.item(3), 1, 4095, &size)) || (!ca && n == 6 && !_in(c.item(5), 0, 1, &digest))) {
        c.cme(_cme_param);
        return;
    }
    if (ca && n >= 5) {
        for (int i = 4; i < n; i++) {
            uint32_t u = 0;
            if (c.has(i) && (!_num(c.item(i), &u) || u != 0)) {
                c.cme(_cme_param);
                return;
            }
        }
    }
    if ((!ca && action == 3 && type != 1) || (!ca && id > 1 && type != 1)) {
        c.cme(_cme_param);
        return;
    }
    if (!_any_enabled()) {
        c.cme(_cme_disabled);
        return;
    }
    void *flags = nullptr;
    if (atssl_utils_get_var(ca ? 6 : 5, uint8_t(id), &flags) != 1 || !flags) {
        c.cme(_cme_param);
        return;
    }
    if (!ca && n == 6) static_cast<atssl_secdata_flags *>(flags)->digest = uint16_t(digest);
    const uint8_t data_type = ca ? uint8_t(ATSSL_DATA_PRELOAD_CA) : uint8_t(type);
    if (action == 0) {
        if (atssl_utils_delete_sec_data(uint8_t(id), data_type) == 1)
            c.ok();
        else
            c.cme(_cme_param);
        return;
    }
    if (action == 2) {
        if (atssl_utils_print_sec_data(c.h, c.at, uint8_t(id), data_type) != 1) {
            char line[64];
            snprintf(line, sizeof line, "%s: %d,%d\r\nNo data stored", c.name(), int(id), data_type);
            c.line(line);
        }
        c.ok();
        return;
    }
    if (n < 4) {
        c.cme(_cme_param);
        return;
    }
    if (!_input_start(c, ca ? input_kind::secca : input_kind::secdata, size, 2)) return;
    _input &in = _inputs[at];
    in.id = uint8_t(id);
    in.type = data_type;
    in.action = uint8_t(action);
}

void _secdata(OVRA_ATP_HANDLE h, uint16_t at) {
    _secdata_common(h, at, false);
}
void _secca(OVRA_ATP_HANDLE h, uint16_t at) {
    _secdata_common(h, at, true);
}

void _secdata_done(_cmd &c, _input &in) {
    if (in.count != in.size) {
        c.cme(_cme_param);
        return;
    }
    _log(TL_LOG, "[%s] %u bytes received", c.name(), unsigned(in.count));
    if (in.action == 3) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLSECDATA_REQ, int8_t(in.id - 1));
        if (req) {
            req->data = in.buf;  // all size bytes: a DER certificate has no spare last byte
            req->length = uint16_t(in.size);
            in.buf = nullptr;
        }
        ipssl_reply r{};
        if (_call(c, req, _answer_margin_ms, &r) != 1) return;
        if (r.result == 0)
            c.ok();
        else
            c.cme(_cme_param);
        return;
    }
    if (atssl_utils_store_sec_data(in.id, in.type, in.buf, uint16_t(in.size)) == 1)
        c.ok();
    else
        c.cme(_cme_param);
}

// ---- #SSLSEND / #SSLSENDEXT ----

bool _command_mode_conn(uint8_t id) {
    return _state(id) == 3 && _state(id, 5) == 3;
}

void _send_common(OVRA_ATP_HANDLE h, uint16_t at, bool ext) {
    _cmd c{h, at};
    if (!_begin(c, ext ? "#SSLSENDEXT: (1-10),(1-1500),(1-5000)" : "#SSLSEND: (1-10),(1-5000)", false))
        return;
    const int n = c.count();
    uint32_t bytes = 0, timeout = 0;
    const int t_index = ext ? 2 : 1;
    if (n < (ext ? 2 : 1) || n > (ext ? 3 : 2) || (ext && !_in(c.item(1), 1, 1500, &bytes)) ||
        (n > t_index && c.has(t_index) && !_in(c.item(t_index), 1, 5000, &timeout))) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    if (!_ssl_id(c, 0, &id)) return;
    if (!_command_mode_conn(id)) {
        c.error();
        return;
    }
    if (!_input_start(c, ext ? input_kind::sendext : input_kind::send, ext ? bytes : 1023, ext ? 1 : 0))
        return;
    _inputs[at].id = id;
    _inputs[at].timeout = timeout;
}

void _send(OVRA_ATP_HANDLE h, uint16_t at) {
    _send_common(h, at, false);
}
void _sendext(OVRA_ATP_HANDLE h, uint16_t at) {
    _send_common(h, at, true);
}

void _send_done(_cmd &c, _input &in) {
    _log(TL_LOG, "[%s] sending %u bytes", c.name(), unsigned(in.count));
    if (in.count == 0) {
        c.cme(_cme_send);
        return;
    }
    ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(in.id - 1));
    if (req) {
        req->data = in.buf;
        req->length = uint16_t(in.count);
        req->timeout = in.timeout;
        in.buf = nullptr;
    }
    ipssl_reply r{};
    if (_call(c, req, _wait_ms(in.timeout, _profile(in.id)), &r) != 1) return;
    if (r.result == 0)
        c.ok();
    else
        c.cme(_cme_send);
}

// Data handler of the prompted inputs.
void _input_delegation(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, void *value) {
    if (value && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
    if (!h || at >= OVRA_ATP_INSTANCES) return;
    _input &in = _inputs[at];
    _cmd c{h, at};
    ovra_atp_get_input_data(h, at, &c.p);
    if (in.kind == input_kind::none || !in.buf) {
        ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
        c.cme(_cme_send_state);
        return;
    }
    if (kind == OVRA_ATP_DATA_CLOSED || kind == OVRA_ATP_DATA_ESCAPE) {
        ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
        _input_drop(in);
        c.cme(_cme_param);
        return;
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    int code = atssl_utils_cmd_input_handler(h, at, in.buf, in.size, &in.count, in.mode);
    if (code == 0) return;
    ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
    const bool sending = in.kind == input_kind::send || in.kind == input_kind::sendext;
    if (code == 0x1B) {
        c.cme(sending ? _cme_send : _cme_param);
    } else if (code == 0xFF) {
        c.cme(sending ? _cme_send : _cme_failure);
    } else if (sending) {
        _send_done(c, in);
    } else {
        _secdata_done(c, in);
    }
    _input_drop(in);
}

// ---- #SSLD / #SSLO ----

// SSL ID (1..10) that each instance's online session uses; 0 none.
std::atomic<uint8_t> _online_id[OVRA_ATP_INSTANCES];

// Online mode starts: CONNECT, then host data goes to the service.
void _enter_online(_cmd &c, uint8_t id) {
    _online_id[c.at] = id;
    if (ovra_atp_change_input_mode(c.h, c.at, OVRA_ATP_MODE_ONLINE_CONNECT) != 1) {
        _online_id[c.at] = 0;
        c.cme(_cme_service);
        return;
    }
    // Host bytes that came with CONNECT: the service reads the port itself.
    ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(id - 1));
    if (req) {
        req->length = IPSSL_ONLINE_SEND;
        ipssl_post(req, 0);
    }
}

void _connect_result(_cmd &c, const ipssl_reply &r, bool sd, uint8_t id) {
    switch (r.result) {
        case 0:
            c.ok();
            break;
        case 1:
            _enter_online(c, id);
            break;
        case 17:
            c.cme(_cme_taken);
            break;
        case 8:
            c.cme(_cme_failure);
            break;
        case 28:
            if (sd) {
                c.cme(_cme_tls);
                break;
            }
            [[fallthrough]];
        default:
            c.cme(_cme_service);
            break;
    }
}

void _sd(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLD: (1-10),(1-65535),,(0),(0,1),(1-5000)", false)) return;
    const int n = c.count();
    uint32_t port = 0, closure = 0, mode = 1, timeout = 0, id = 0;
    const char *addr = c.item(2);
    size_t alen = strlen(addr);
    if (alen >= 2 && addr[0] == '"' && addr[alen - 1] == '"') {
        addr++;
        alen -= 2;
    }
    if (n < 4 || n > 6 || !_in(c.item(0), 1, ATSSL_ID_MAX, &id) || !_in(c.item(1), 1, 65535, &port, 5) ||
        alen == 0 || alen > 200 || !_in(c.item(3), 0, 0, &closure) ||
        (n > 4 && c.has(4) && !_in(c.item(4), 0, 1, &mode)) ||
        (n > 5 && c.has(5) && !_in(c.item(5), 1, 5000, &timeout, 4))) {
        c.error();
        return;
    }
    if (!_profile(uint8_t(id))) {
        c.cme(_cme_param);
        return;
    }
    if (!ipssl_get_enable_state(int8_t(id - 1)) || !_enabled(uint8_t(id))) {
        c.cme(_cme_disabled);
        return;
    }
    atssl_profile *p = _profile(uint8_t(id));
    p->send_pending = 0;
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCON_REQ, int8_t(id - 1));
    if (req) {
        req->host = static_cast<char *>(ovra_os_calloc(alen + 1));
        if (!req->host) {
            ovra_os_free(req);
            req = nullptr;
        } else {
            memcpy(req->host, addr, alen);
            req->value = 0;
            req->port = uint16_t(port);
            req->timeout = timeout;
            req->conn_mode = uint16_t(mode);
            req->at_handle = h;
            req->at_instance = at;
        }
    }
    ipssl_reply r{};
    if (_call(c, req, _wait_ms(timeout, p) + 60000, &r) != 1) return;
    _connect_result(c, r, true, uint8_t(id));
}

void _so(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLO: (1-10)", false)) return;
    if (c.count() != 1) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    atssl_profile *p = _ssl_id(c, 0, &id);
    if (!p) return;
    if (_state(id) != 3 || _state(id, 5) != 3) {
        c.error();
        return;
    }
    // The transmit path resumes with the connection.
    p->send_pending = 0;
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCON_REQ, int8_t(id - 1));
    if (req) {
        req->value = 3;
        req->at_handle = h;
        req->at_instance = at;
    }
    ipssl_reply r{};
    if (_call(c, req, _wait_ms(0, p), &r) != 1) return;
    _connect_result(c, r, false, id);
}

// Events of an instance in online mode.
void _sd_delegation(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, void *value) {
    if (value && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
    if (at >= OVRA_ATP_INSTANCES) return;
    const uint8_t id = _online_id[at];
    if (id == 0) return;
    if (kind == OVRA_ATP_DATA_RX) {
        if (ipssl_is_send_queued(int8_t(id - 1))) return;
        atssl_profile *p = _profile(id);
        if (p && p->equalizeTx) {
            if (p->send_pending) return;
            p->send_pending = 1;
        }
        ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(id - 1));
        if (!req) {
            _log(TL_ERROR, "[%s] userData alloc fail", __func__);
            return;
        }
        req->length = IPSSL_ONLINE_SEND;
        if (ipssl_post(req, 5000) != 1) _log(TL_ERROR, "[%s] err queue", __func__);
    } else if (kind == OVRA_ATP_DATA_ESCAPE) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLSUSPEND_IND, int8_t(id - 1));
        if (!req) return;
        req->at_handle = h;
        req->at_instance = at;
        if (ipssl_post(req, 0) != 1) _log(TL_ERROR, "[%s] err 5", __func__);
    } else if (kind == OVRA_ATP_DATA_CLOSED) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLCLOSE_REQ, int8_t(id - 1));
        if (!req) return;
        req->online_close = 1;
        req->reason = 1;
        if (ipssl_post(req, 0) != 1) _log(TL_ERROR, "[%s] err 5", __func__);
    }
}

// ---- #SSLH ----

void _sh(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLH: (1-10),(0)", false)) return;
    uint32_t closure = 0;
    if (c.count() < 1 || c.count() > 2 || (c.count() == 2 && c.has(1) && !_in(c.item(1), 0, 0, &closure))) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    if (!_ssl_id(c, 0, &id)) return;
    uint8_t st = _state(id);
    if (st == 1) {
        c.ok();
        return;
    }
    if (st == 0) {
        c.cme(_cme_disabled);
        return;
    }
    ipssl_request *req = ipssl_request_new(IPSSL_SSLCLOSE_REQ, int8_t(id - 1));
    if (req) {
        req->reason = 1;
    }
    ipssl_reply r{};
    if (_call(c, req, _answer_margin_ms, &r) != 1) return;
    if (r.result == 3)
        c.ok();
    else if (r.result == 8)
        c.cme(_cme_failure);
    else
        c.cme(_cme_service);
}

// ---- #SSLS ----

void _ss(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLS: (1-10)", false)) return;
    uint32_t id = 0;
    if (c.count() != 1 || !_in(c.item(0), 1, ATSSL_ID_MAX, &id)) {
        c.cme(_cme_param);
        return;
    }
    const atssl_profile *p = _profile(uint8_t(id));
    if (!p) {
        c.cme(_cme_param);
        return;
    }
    uint8_t st = 0;
    if (ipssl_utils_get_info(4, int8_t(id - 1), &st, 1) != 1) {
        c.error();
        return;
    }
    char line[48];
    if (st == 3 || st == 4)
        snprintf(line, sizeof line, p->cipher_is_iana ? "%s: %ld,%d,0x%04x" : "%s: %ld,%d,%d", c.name(),
                 long(id), 2, p->cipher_suite);
    else
        snprintf(line, sizeof line, "%s: %ld,%d", c.name(), long(id), st == 1 || st == 2 || st == 5 ? 1 : 0);
    c.line(line);
    c.ok();
}

// ---- #SSLI ----

bool _info_line(_cmd &c, uint8_t id) {
    uint32_t sent = 0, recv = 0, pend = 0;
    uint8_t flag = 0;
    int8_t cid = int8_t(id - 1);
    if (ipssl_utils_get_info(0, cid, &sent, 4) != 1 || ipssl_utils_get_info(1, cid, &recv, 4) != 1 ||
        ipssl_utils_get_info(2, cid, &pend, 4) != 1 || ipssl_utils_get_info(3, cid, &flag, 1) != 1)
        return false;
    char line[80];
    snprintf(line, sizeof line, "%s: %ld,%ld,%ld,%ld,%d", c.name(), long(id), long(sent), long(recv),
             long(pend), flag);
    c.line(line);
    return true;
}

void _si(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLI: (1-10)", false, true)) return;
    if (c.p->type == OVRA_ATP_EXEC) {
        if (!_any_enabled()) {
            c.cme(_cme_disabled);
            return;
        }
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!_enabled(id)) continue;
            if (!_info_line(c, id)) {
                c.error();
                return;
            }
        }
        c.ok();
        return;
    }
    uint8_t id = 0;
    if (c.count() != 1) {
        c.cme(_cme_param);
        return;
    }
    if (!_ssl_id(c, 0, &id)) return;
    if (!_info_line(c, id)) {
        c.error();
        return;
    }
    c.ok();
}

// ---- #SSLRECV ----

void _recv(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#SSLRECV: (1-10),(1-1000),(1-5000)", false)) return;
    const int n = c.count();
    uint32_t max = 0, timeout = 0;
    if (n < 2 || n > 3 || !_in(c.item(1), 1, 1000, &max) ||
        (n == 3 && c.has(2) && !_in(c.item(2), 1, 5000, &timeout))) {
        c.cme(_cme_param);
        return;
    }
    uint8_t id = 0;
    if (!_ssl_id(c, 0, &id)) return;
    if (!_command_mode_conn(id)) {
        c.error();
        return;
    }
    ipssl_request *req = ipssl_request_new(IPSSL_SSLDEC_REQ, int8_t(id - 1));
    if (req) {
        req->length = uint16_t(max);
        req->timeout = timeout;
        req->value = 1;
    }
    ipssl_reply r{};
    if (_call(c, req, _wait_ms(timeout, _profile(id)), &r) != 1) return;
    if (r.result != 0) {
        if (r.data) ovra_os_free(r.data);
        c.cme(_cme_recv);
        return;
    }
    char line[32];
    snprintf(line, sizeof line, "%s: %d", c.name(), r.length);
    c.line(line);
    if (r.length == 0) {
        c.line("TIMEOUT");
    } else {
        uint32_t done = 0;
        while (done < r.length) {
            int space = ovra_atp_tx(h, at, nullptr, -1);
            if (space <= 0) {
                ovra_os_taskSleep(ovra_os_ms2ticks(10));
                continue;
            }
            uint32_t piece = r.length - done < uint32_t(space) ? r.length - done : uint32_t(space);
            int w = ovra_atp_tx(h, at, r.data + done, int(piece));
            if (w > 0) done += uint32_t(w);
            if (done < r.length) ovra_os_taskSleep(ovra_os_ms2ticks(10));
        }
    }
    if (r.data) ovra_os_free(r.data);
    c.ok();
}

// ---- URC ----

void _ssl_ring(ipssl_ring *ring) {
    if (!ring) return;
    if (ring->ring_mode == 1) {
        char text[48];
        snprintf(text, sizeof text, "SSLSRING: %d,%d", ring->conn_id + 1, ring->length);
        ovra_atp_unsolicited_instance(ring->at_handle, ring->at_instance, text, 0);
    } else if (ring->ring_mode == 2 && ring->data) {
        char text[48];
        int len = snprintf(text, sizeof text, "\r\nSSLSRING: %d,%d,", ring->conn_id + 1, ring->length);
        ovra_atp_tx(ring->at_handle, ring->at_instance, text, len);
        uint32_t done = 0;
        for (int tries = 0; done < ring->length && tries < 500; tries++) {
            int w =
                ovra_atp_tx(ring->at_handle, ring->at_instance, ring->data + done, int(ring->length - done));
            if (w > 0)
                done += uint32_t(w);
            else
                ovra_os_taskSleep(ovra_os_ms2ticks(10));
        }
    }
    if (ring->data) ovra_os_free(ring->data);
    ring->data = nullptr;
}

void _sd_nocarrier(OVRA_ATP_HANDLE h, uint16_t at, uint8_t conn_id, uint16_t mode, uint8_t cause) {
    if (at < OVRA_ATP_INSTANCES) _online_id[at] = 0;
    uint8_t drain[64];
    while (ovra_atp_rx(h, at, nullptr, -1) > 0)
        if (ovra_atp_rx(h, at, drain, sizeof drain) <= 0) break;
    char text[48];
    if (mode == 1) {
        snprintf(text, sizeof text, "NO CARRIER:SSL,%d", conn_id + 1);
    } else if (mode == 2) {
        snprintf(text, sizeof text, "NO CARRIER:SSL,%d,%d", conn_id + 1, cause);
    } else {
        if (mode != 0) _log(TL_ERROR, "SSLNoCarrierMode INVALID VALUE %d", mode);
        text[0] = 0;
    }
    ovra_atp_release(h, at, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, text);
}

}  // namespace

int app_init_SSL(OVRA_ATP_HANDLE handle) {
    app_init_atssl(handle);
    if (!handle) {
        _log(TL_ERROR, "[%s] WARNING, variable initialization failed", __func__);
        return 1;
    }
    ipssl_set_at_hooks(_sd_nocarrier, _ssl_ring);
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        _log(TL_ERROR, "[%s] ERROR creating the task group", __func__);
        return 1;
    }
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
        if (!_profile(id))
            _log(TL_ERROR, "[%s] WARNING, failed to get pointer to ssl structer on ID: %d", __func__, id);
    for (const _row &r : _commands)
        if (atptask_register(handle, r.name, 0, r.command, r.data, _group) != 1)
            _log(TL_ERROR, "[%s] cannot register %s", __func__, r.name);
    bool any = false;
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) any = any || _enabled(id);
    if (any && atssl_createTask()) {
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!_enabled(id)) continue;
            ipssl_request *req = ipssl_request_new(IPSSL_SSLEN_REQ, int8_t(id - 1));
            if (!req) continue;
            req->value = 1;
            ipssl_post(req, 0);
        }
    }
    return 1;
}
