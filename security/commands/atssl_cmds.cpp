// The #SSL command table, the module's start-up and the profile commands
// (#SSLEN, #SSLCFG, #SSLSECCFG, #SSLSECCFG2): they change the store's records
// and files. The prompted commands are in atssl_input.cpp, the connection
// commands in atssl_conn_cmds.cpp, the online relay in atssl_online.cpp.
#include "security/commands/atssl_cmds.h"

#include <stdio.h>
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/commands/atssl_cmd_common.h"

namespace atssl_at {
namespace {

constexpr at_kit_row _commands[] = {
    {"#SSLEN", 0, en},
    {"#SSLCFG", 0, cfg},
    {"#SSLSECCFG", 0, seccfg},
    {"#SSLSECCFG2", 0, seccfg2},
    {"#SSLSECDATA", 0, secdata, input_data},
    {"#SSLSECCA", 0, secca, input_data},
    {"#SSLD", 0, sd, online_data},
    {"#SSLSEND", 0, send, input_data},
    {"#SSLSENDEXT", 0, sendext, input_data},
    {"#SSLRECV", 0, recv},
    {"#SSLH", 0, sh},
    {"#SSLI", 0, si},
    {"#SSLS", 0, ss},
    {"#SSLO", 0, so, online_data},
};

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

int _bits4(uint32_t v) {
    return int(v & 1) + int(v >> 1 & 1) + int(v >> 2 & 1) + int(v >> 3 & 1);
}

// The lines of a read form: one per ID that #SSL holds, else +CME 1000.
template <class Line>
void _read_lines(at_cmd &c, Line line) {
    if (!any_enabled()) {
        c.cme(cme_code::ssl_not_activated);
        return;
    }
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
        if (enabled(id)) line(id, *profile(id));
    c.ok();
}

// #SSLEN=<id>,1 takes the ID for #SSL and starts the service; =<id>,0 gives
// an idle ID back. The service answers in both cases.
void _en_set(at_cmd &c, uint8_t id, uint8_t value, atssl_profile *p) {
    if (value == 1) {
        if (!atssl_createTask()) return c.cme(cme_code::memory_failure);
        if (p->owner == ATSSL_OWNER_SSL) return c.ok();
        if (atssl_utils_lock_instance(id, ATSSL_OWNER_SSL) != 1)
            return c.cme(cme_code::ssl_already_activated);
        if (!_write_sslen(id, 1)) {
            atssl_utils_unlock_instance(id, ATSSL_OWNER_SSL);
            return c.cme(cme_code::not_supported);
        }
    } else {
        if (p->owner != ATSSL_OWNER_SSL) return c.ok();
        // A connected ID stays enabled: ask the service first.
        if (state(id) >= 2) return c.cme(cme_code::not_allowed);
    }
    ipssl_request *req = ipssl_request_new(IPSSL_SSLEN_REQ, int8_t(id - 1));
    if (req) req->value = value;
    ipssl_reply r{};
    if (call(c, req, answer_margin_ms, &r) != 1) {
        if (value == 1) {
            atssl_utils_unlock_instance(id, ATSSL_OWNER_SSL);
            _write_sslen(id, 0);
        }
        return;
    }
    if (r.result == 0 && value == 0 &&
        (atssl_utils_unlock_instance(id, ATSSL_OWNER_SSL) != 1 || !_write_sslen(id, 0)))
        return c.cme(cme_code::not_supported);
    if (r.result != 0 && value == 1) {
        atssl_utils_unlock_instance(id, ATSSL_OWNER_SSL);
        _write_sslen(id, 0);
    }
    switch (r.result) {
        case 0:
            return c.ok();
        case 17:
            return c.cme(cme_code::ssl_already_activated);
        case 8:
            return c.cme(cme_code::not_allowed);
        default:
            return c.cme(cme_code::ssl_generic);
    }
}

// The twelve #SSLCFG values, checked from the last to the first: v[0..10].
bool _cfg_values(at_cmd &c, int n, uint32_t *v) {
    struct range {
        uint32_t lo, hi;
    };
    constexpr range ranges[12] = {{1, 10}, {0, 6}, {0, 1500}, {0, 65535}, {0, 5000}, {0, 255},
                                  {0, 2},  {0, 2}, {0, 1},    {0, 1},     {0, 1200}, {0, 0}};
    for (int i = n - 1; i >= 0; i--) {
        if (i >= 6 && !c.has(i)) continue;  // omitted: keeps the stored value
        if (i == 11) {
            uint32_t u = 0;
            if (!in(c, i, 0, UINT32_MAX, &u)) return c.cme(cme_code::not_allowed), false;
            if (u != 0) return c.cme(cme_code::out_of_range), false;
            continue;
        }
        if (!in(c, i, ranges[i].lo, ranges[i].hi, &v[i]) || (i == 10 && v[i] != 0 && v[i] < 10))
            return c.cme(cme_code::not_supported), false;
    }
    return true;
}

// A cipher suite: 0..13, or an IANA code 0x002F..0xCCAA in up to four hex
// digits after "0x".
bool _cipher(const char *t, uint32_t *cipher, bool *hex) {
    *hex = false;
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        *hex = true;
        size_t len = strlen(t + 2);
        if (len == 0 || len > 4) return false;
        uint64_t v = 0;
        if (at_kit_parse_hex_number(t + 2, 0x002F, 0xCCAA, &v)) return false;
        *cipher = uint32_t(v);
        return true;
    }
    int64_t v = 0;
    if (strlen(t) > 10 || at_kit_parse_number(t, 0, 13, &v)) return false;
    *cipher = uint32_t(v);
    return true;
}

}  // namespace

// ---- shared by the command files ----

bool begin(at_cmd &c, const char *test_line, bool read_ok, bool exec_ok) {
    if (!c.handle()) {
        ovra_atp_release(c.handle(), 0, OVRA_ATP_CME_ERROR, cme_value(cme_code::not_allowed), nullptr);
        return false;
    }
    if (!c.valid()) {
        c.cme(cme_code::not_allowed, "no parameters");
        return false;
    }
    const uint8_t type = c.params()->type;
    if (type == OVRA_ATP_TEST) {
        c.line(test_line);
        c.ok();
        return false;
    }
    if (type == OVRA_ATP_SET || (read_ok && type == OVRA_ATP_READ) || (exec_ok && type == OVRA_ATP_EXEC))
        return true;
    c.cme(cme_code::not_supported, "form not supported");
    return false;
}

atssl_profile *profile(uint8_t id) {
    void *out = nullptr;
    if (atssl_utils_get_var(0, id, &out) != 1) return nullptr;
    return static_cast<atssl_profile *>(out);
}

bool enabled(uint8_t id) {
    atssl_profile *p = profile(id);
    return p && p->enabled && p->owner == ATSSL_OWNER_SSL;
}

bool any_enabled() {
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
        if (enabled(id)) return true;
    return false;
}

atssl_profile *ssl_id(at_cmd &c, int index, uint8_t *id, bool must_be_enabled) {
    uint32_t v = 0;
    atssl_profile *p = nullptr;
    if (!in(c, index, 1, ATSSL_ID_MAX, &v) || !(p = profile(uint8_t(v)))) {
        c.cme(cme_code::not_supported, "<SSL_ID> out of range");
        return nullptr;
    }
    if (must_be_enabled && !enabled(uint8_t(v))) {
        c.cme(cme_code::ssl_not_activated);
        return nullptr;
    }
    *id = uint8_t(v);
    return p;
}

uint32_t wait_ms(uint32_t timeout_100ms, const atssl_profile *p) {
    uint32_t t = timeout_100ms ? timeout_100ms : (p ? p->defTo : 100);
    uint32_t connect = p ? uint32_t(p->connTo) * 100 : 0;
    return t * 100 + connect + answer_margin_ms;
}

int call(at_cmd &c, ipssl_request *req, uint32_t wait, ipssl_reply *reply) {
    if (!req) {
        c.cme(cme_code::memory_failure, "no request");
        return 0;
    }
    int r = ipssl_call(req, wait, reply);
    if (r == 0) c.cme(cme_code::memory_failure, "request not posted");
    if (r < 0) c.cme(cme_code::ssl_generic, "no answer from the service");
    return r;
}

uint8_t state(uint8_t id, uint8_t item) {
    uint8_t v = 0;
    ipssl_utils_get_info(item, int8_t(id - 1), &v, 1);
    return v;
}

bool command_mode_conn(uint8_t id) {
    return state(id) == 3 && state(id, 5) == 3;
}

// ---- #SSLEN ----

void en(at_cmd &c) {
    if (!begin(c, "#SSLEN: (1-10),(0,1)")) return;
    if (c.is_read()) {
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            atssl_profile *p = profile(id);
            bool mine = p && p->owner == ATSSL_OWNER_SSL;
            if (id != 1 && !mine) continue;
            c.info("%s: %d,%d", c.name(), id, mine ? 1 : 0);
        }
        return c.ok();
    }
    uint32_t id = 0, value = 0;
    if (c.count() != 2 || !in(c, 0, 1, ATSSL_ID_MAX, &id) || !in(c, 1, 0, 1, &value) || !profile(uint8_t(id)))
        return c.cme(cme_code::not_supported);
    _en_set(c, uint8_t(id), uint8_t(value), profile(uint8_t(id)));
}

// ---- #SSLCFG ----

void cfg(at_cmd &c) {
    if (!begin(
            c,
            "#SSLCFG: (1-10),(1-6),(0-1500),(0-65535),(10-5000),(0-255),(0-2),(0-2),(0,1),(0,1),(0,10-1200),"
            "(0)"))
        return;
    if (c.is_read()) {
        return _read_lines(c, [&](uint8_t id, const atssl_profile &p) {
            c.info("%s: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c.name(), id, p.CID, p.pkt_size, p.maxTo,
                   p.defTo, p.txTo, p.SSLSRingMode, p.NoCarrierMode, p.SkipHostMismatch, p.equalizeTx,
                   p.connTo, 0);
        });
    }
    const int n = c.count();
    if (n < 6 || n > 12) return c.cme(cme_code::not_supported);
    uint32_t v[12] = {};
    if (!_cfg_values(c, n, v)) return;
    uint8_t id = 0;
    atssl_profile *p = ssl_id(c, 0, &id);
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
    if (!_write_sslcfg(id, next)) return c.cme(cme_code::not_supported, "profile file not written");
    *p = next;
    c.ok();
}

// ---- #SSLSECCFG ----

void seccfg(at_cmd &c) {
    if (!begin(c, "#SSLSECCFG: (1-10),(0-13,0x002f-0xccaa),(0-2)")) return;
    if (c.is_read()) {
        return _read_lines(c, [&](uint8_t id, const atssl_profile &p) {
            c.info(p.cipher_is_iana ? "%s: %d,0x%04x,%d" : "%s: %d,%d,%d", c.name(), id, p.cipher_suite,
                   p.auth_mode);
        });
    }
    if (c.count() != 3) return c.cme(cme_code::not_supported);
    uint32_t cipher = 0, auth = 0;
    bool hex = false;
    if (!_cipher(c.item(1), &cipher, &hex) || !in(c, 2, 0, 2, &auth))
        return c.cme(cme_code::not_supported, "cipher suite or auth_mode");
    uint8_t id = 0;
    atssl_profile *p = ssl_id(c, 0, &id);
    if (!p) return;
    uint8_t unused = 0;
    if (hex && atssl_utils_convert_ciphers_to_ovra(uint16_t(cipher), &unused) != 1)
        return c.cme(cme_code::not_allowed, "cipher suite not offered");
    atssl_profile next = *p;
    next.cipher_suite = uint16_t(cipher);
    next.auth_mode = uint16_t(auth);
    next.cipher_is_iana = hex ? 1 : 0;
    if (!_write_seccfg(id, next)) return c.cme(cme_code::not_supported, "profile file not written");
    *p = next;
    c.ok();
}

// ---- #SSLSECCFG2 ----

void seccfg2(at_cmd &c) {
    if (!begin(c, "#SSLSECCFG2: (1-10),(0-4),(0,1),(0-14),(0-7),(1-4)")) return;
    if (c.is_read()) {
        return _read_lines(c, [&](uint8_t id, const atssl_profile &p) {
            c.info("%s: %d,%d,%d,%d,%d,%d", c.name(), id, p.version, p.SNI, p.cust_CA, p.preloaded_CA,
                   p.MinVersion);
        });
    }
    const int n = c.count();
    if (n < 3) return c.cme(cme_code::not_supported);
    uint32_t version = 0, sni = 0, cust = 0, pre = 0, minv = 0;
    if (!in(c, 1, 0, 4, &version) || !in(c, 2, 0, 1, &sni) ||
        (n > 3 && c.has(3) && !in(c, 3, 0, 14, &cust)) || (n > 4 && c.has(4) && !in(c, 4, 0, 7, &pre)) ||
        (n > 5 && c.has(5) && !in(c, 5, 1, 4, &minv)))
        return c.cme(cme_code::not_supported);
    uint8_t id = 0;
    atssl_profile *p = ssl_id(c, 0, &id);
    if (!p) return;
    atssl_profile next = *p;
    if (version <= 2) version = 3;
    next.version = uint16_t(version);
    next.SNI = uint16_t(sni);
    if (n > 3 && c.has(3)) next.cust_CA = uint16_t(cust);
    if (n > 4 && c.has(4)) next.preloaded_CA = uint16_t(pre);
    if (n > 5 && c.has(5)) next.MinVersion = uint16_t(minv);
    if (_bits4(next.cust_CA) + _bits4(next.preloaded_CA) > 3 || next.version < next.MinVersion)
        return c.cme(cme_code::not_supported, "more than three CA slots or version below the minimum");
    if (!_write_seccfg2(id, next)) return c.cme(cme_code::not_supported, "profile file not written");
    *p = next;
    c.ok();
}

}  // namespace atssl_at

int app_init_SSL(OVRA_ATP_HANDLE handle) {
    using namespace atssl_at;
    app_init_atssl(handle);
    if (!handle) {
        ATSSL_CMD_LOG(TL_ERROR, "[%s] WARNING, variable initialization failed", __func__);
        return 1;
    }
    install_service_hooks();
    for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++)
        if (!profile(id))
            ATSSL_CMD_LOG(TL_ERROR, "[%s] WARNING, failed to get pointer to ssl structer on ID: %d", __func__,
                          id);
    if (at_kit_register(handle, _commands) != 1)
        ATSSL_CMD_LOG(TL_ERROR, "[%s] cannot register the #SSL commands", __func__);
    // IDs enabled before the restart are enabled at the service again.
    if (any_enabled() && atssl_createTask()) {
        for (uint8_t id = 1; id <= ATSSL_ID_MAX; id++) {
            if (!enabled(id)) continue;
            ipssl_request *req = ipssl_request_new(IPSSL_SSLEN_REQ, int8_t(id - 1));
            if (!req) continue;
            req->value = 1;
            ipssl_post(req, 0);
        }
    }
    return 1;
}
