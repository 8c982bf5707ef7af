// The #MQSN command table and its one common handler: parameter checks,
// information responses and final results. The state behind them is
// atmqttsn_session.cpp.
#include "clients/commands/atmqttsn.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "at/engine/atptask.h"
#include "clients/commands/atmq_params.h"
#include "net/at/atpdp_utils.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using _cmd = AtmqCmd;
using _part = void (*)(_cmd &c);

void _en_set(_cmd &c);
void _en_read(_cmd &c);
void _cfg_set(_cmd &c);
void _cfg_read(_cmd &c);
void _cfg2_set(_cmd &c);
void _cfg2_read(_cmd &c);
void _wcfg_set(_cmd &c);
void _wcfg_read(_cmd &c);
void _tcfg_set(_cmd &c);
void _tcfg_read(_cmd &c);
void _sock_set(_cmd &c);
void _sock_read(_cmd &c);
void _conn_set(_cmd &c);
void _conn_read(_cmd &c);
void _disc_set(_cmd &c);
void _reg_set(_cmd &c);
void _sub_set(_cmd &c);
void _uns_set(_cmd &c);
void _pubs_set(_cmd &c);
void _read_set(_cmd &c);
void _read_read(_cmd &c);
void _wtup_set(_cmd &c);
void _wmup_set(_cmd &c);
void _state_set(_cmd &c);
void _state_read(_cmd &c);

struct _row {
    const char *name;
    _part set;
    _part read;
    const char *test;
};
constexpr std::array _commands = {
    _row{"#MQSNEN", _en_set, _en_read, "#MQSNEN: (1-2),(0-1)"},
    _row{"#MQSNCFG", _cfg_set, _cfg_read, "#MQSNCFG: (1-2),512,(1-65535),(1-6)"},
    _row{"#MQSNCFG2", _cfg2_set, _cfg2_read, "#MQSNCFG2: (1-2),(1-3600),(0-1)"},
    _row{"#MQSNWCFG", _wcfg_set, _wcfg_read, "#MQSNWCFG: (1-2),(0-1),(0-1),(0-2),256,1024"},
    _row{"#MQSNTCFG", _tcfg_set, _tcfg_read, "#MQSNTCFG: (1-2),(1-60)"},
    _row{"#MQSNSOCK", _sock_set, _sock_read, "#MQSNSOCK: (1-2),(0-1)"},
    _row{"#MQSNCONN", _conn_set, _conn_read, "#MQSNCONN: (1-2),23"},
    _row{"#MQSNDISC", _disc_set, nullptr, "#MQSNDISC: (1-2)"},
    _row{"#MQSNREG", _reg_set, nullptr, "#MQSNREG: (1-2),256"},
    _row{"#MQSNSUB", _sub_set, nullptr, "#MQSNSUB: (1-2),(0-2),(0-2),256"},
    _row{"#MQSNUNS", _uns_set, nullptr, "#MQSNUNS: (1-2),(0-2),256"},
    _row{"#MQSNPUBS", _pubs_set, nullptr, "#MQSNPUBS: (1-2),(0-2),2,(0-1),(0-3),1024"},
    _row{"#MQSNREAD", _read_set, _read_read, "#MQSNREAD: (1-2),(1-30)"},
    _row{"#MQSNWTUP", _wtup_set, nullptr, "#MQSNWTUP: (1-2),(0-1),(0-1),(0-2),256"},
    _row{"#MQSNWMUP", _wmup_set, nullptr, "#MQSNWMUP: (1-2),1024"},
    _row{"#MQSNSTATE", _state_set, _state_read, "#MQSNSTATE: (1-2),(0-2),(1-3600)"},
};

constexpr uint16_t _not_supported = 4, _not_allowed = 3, _memory = 23, _param_count = 277;
constexpr uint16_t _init_fail = 1200, _deinit_fail = 1201, _config_fail = 1202, _socket_fail = 1204,
                   _conn_fail = 1205, _disc_fail = 1206, _reg_fail = 1207, _pub_fail = 1208, _sub_fail = 1209,
                   _uns_fail = 1210, _wtup_fail = 1211, _wmup_fail = 1212, _state_fail = 1213,
                   _bad_status = 1214;
constexpr size_t _line = 256;
constexpr size_t _client_id_max = 23;
constexpr size_t _topic_id_text_max = 2;

AtpTaskGroup *_group;

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

// The enabled instance of parameter 0; answers +CME ERROR 3 otherwise.
AtMqttsnContext *_instance(_cmd &c, uint8_t *number = nullptr) {
    uint8_t n = 0;
    AtMqttsnContext *ctx = nullptr;
    if (!atmq_number8(c.item(0), &n) || !mqttsn_at_getClientHandle(n, &ctx) || !ctx) {
        c.cme(_not_allowed, "instance not enabled");
        return nullptr;
    }
    if (number) *number = n;
    return ctx;
}

// The client's status; answers +CME ERROR 3 when the query fails.
bool _status(_cmd &c, AtMqttsnContext *ctx, int32_t *st) {
    if (ovra_mqttsn_getClientStatus(ctx->client, st) == 0) return true;
    c.cme(_not_allowed, "status query");
    return false;
}

bool _busy(int32_t st) {
    return st == OVRA_MQTTSN_STATUS_SOCKET || st == OVRA_MQTTSN_STATUS_CONNECTED ||
           st == OVRA_MQTTSN_STATUS_ASLEEP;
}

// An enabled instance whose client is in none of statuses 1, 2 and 6.
AtMqttsnContext *_idle_instance(_cmd &c) {
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return nullptr;
    if (_busy(st)) {
        c.cme(_bad_status, "not while the socket is open");
        return nullptr;
    }
    return ctx;
}

// An enabled instance in exactly `want`.
AtMqttsnContext *_instance_in(_cmd &c, int32_t want) {
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return nullptr;
    if (st != want) {
        c.cme(_bad_status, "status does not admit the command");
        return nullptr;
    }
    return ctx;
}

// Read frame: one line per enabled instance from `fill` into a 256-byte
// buffer; fill answers itself when it returns false. `none` answers when no
// instance is enabled (nullptr: walk anyway).
template <class Fill>
void _read_all(_cmd &c, Fill fill, uint16_t too_long = _not_allowed, void (*none)(_cmd &) = nullptr) {
    if (none && mqttsn_at_countEnabled() == 0) return none(c);
    auto *buf = static_cast<char *>(ovra_os_malloc(_line));
    if (!buf) return c.cme(_memory, "no line buffer");
    for (int i = 1; i <= MQTTSN_AT_MAX_INSTANCES; i++) {
        AtMqttsnContext *ctx = nullptr;
        if (!mqttsn_at_getClientHandle(i, &ctx) || !ctx) continue;
        int n = fill(i, ctx, buf);
        if (n < 0) {
            ovra_os_free(buf);
            return;
        }
        if (static_cast<size_t>(n) >= _line) {
            ovra_os_free(buf);
            return c.cme(too_long, "line too long");
        }
        c.line(buf);
    }
    ovra_os_free(buf);
    c.ok();
}

void _ok_alone(_cmd &c) {
    c.ok();
}
void _none_enabled(_cmd &c) {
    c.cme(_not_allowed, "no instance enabled");
}

// A QoS parameter: exactly one digit, at most `max`.
bool _qos(const char *t, uint8_t max, uint8_t *out) {
    return t && strlen(t) == 1 && atmq_number8(t, out) && *out <= max;
}

// Topic type and topic of #MQSNSUB, #MQSNUNS and #MQSNPUBS: types 1 and 2
// take at most two characters, type 1 a 16-bit predefined topic id.
struct _topic {
    uint8_t type = 0;
    std::string text;
    uint16_t id = 0;
};
bool _topic_params(const char *type_text, const char *topic_text, _topic *t, bool id_for_normal) {
    t->text = atmq_unquote(topic_text);
    if (!atmq_number8(type_text, &t->type) || t->type > 2 || t->text.empty()) return false;
    bool as_id = t->type == OVRA_MQTTSN_TOPIC_PREDEFINED || (id_for_normal && t->type == 0);
    if ((t->type != 0 || id_for_normal) && t->text.size() > _topic_id_text_max) return false;
    if (as_id) {
        uint32_t v = 0;
        if (!atmq_number(t->text.c_str(), &v) || v > UINT16_MAX) return false;
        t->id = static_cast<uint16_t>(v);
    }
    return true;
}

// ---- #MQSNEN ----
void _en_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    int enable = atmq_flag(c.item(1));
    if (enable < 0) return c.cme(_not_allowed, "bad enable");
    if (enable == 1) {
        uint8_t n = 0;
        if (!atmq_number8(c.item(0), &n) || n < 1 || n > MQTTSN_AT_MAX_INSTANCES)
            return c.cme(_not_allowed, "bad instance");
        if (!mqttsn_at_clientIsAvailable(n)) return c.cme(_not_allowed, "instance enabled already");
        if (mqttsn_at_clientInit(n) != 1) return c.cme(_init_fail, "client init");
        AtMqttsnContext *ctx = nullptr;
        if (!mqttsn_at_getClientHandle(n, &ctx) || !ctx)
            return c.cme(mqttsn_at_clientDeinit(n) == 1 ? _not_allowed : _deinit_fail, "no context");
        return c.ok();
    }
    uint8_t n = 0;
    AtMqttsnContext *ctx = _instance(c, &n);
    if (!ctx) return;
    int32_t st = 0;
    if (!_status(c, ctx, &st)) return;
    if (_busy(st)) return c.cme(_bad_status, "not while the socket is open");
    if (mqttsn_at_clientDeinit(n) != 1) return c.cme(_deinit_fail, "client deinit");
    c.ok();
}
void _en_read(_cmd &c) {
    char line[_line];
    for (int i = 1; i <= MQTTSN_AT_MAX_INSTANCES; i++) {
        snprintf(line, sizeof line, "%s: %u,%d", c.name(), static_cast<unsigned>(i),
                 mqttsn_at_clientIsAvailable(i) ? 0 : 1);
        c.line(line);
    }
    c.ok();
}

// ---- #MQSNCFG ----
void _cfg_set(_cmd &c) {
    if (c.count() != 4) return c.cme(_param_count, "parameter count");
    std::string host = atmq_unquote(c.item(1));
    uint32_t port = 0, cid = 0;
    if (host.empty() || !atmq_number(c.item(2), &port) || port >= 65536 || !atmq_number(c.item(3), &cid) ||
        cid < 1 || cid > ATPDP_CID_MAX)
        return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    char *copy = ovra_strdup(host.c_str());
    if (!copy) return c.cme(_not_allowed, "no host copy");
    if (ctx->host) ovra_os_free(ctx->host);
    ctx->host = copy;
    ctx->port = static_cast<uint16_t>(port);
    int32_t v = static_cast<int32_t>(cid);
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CID, &v) != 0) return c.cme(_config_fail, "cid");
    // The context is the one #SGACT activated: this family opens none itself.
    OVRA_PDP_HANDLE pdp = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_HANDLE, static_cast<uint8_t>(cid), &pdp) != 1 || !pdp)
        return c.cme(_not_allowed, "no PDP handle for the cid");
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_PDP_HANDLE, pdp) != 0)
        return c.cme(_config_fail, "PDP handle");
    c.ok();
}
void _cfg_read(_cmd &c) {
    if (mqttsn_at_countEnabled() == 0) return c.ok();
    auto *buf = static_cast<char *>(ovra_os_malloc(_line));
    if (!buf) return c.cme(_memory, "no line buffer");
    for (int i = 1; i <= MQTTSN_AT_MAX_INSTANCES; i++) {
        AtMqttsnContext *ctx = nullptr;
        if (!mqttsn_at_getClientHandle(i, &ctx) || !ctx) continue;
        if (!ctx->host) {
            // An instance without a gateway ends the read with this fixed line.
            c.line("#MQSNCFG: ,\"\",,");
            break;
        }
        uint8_t cid = 0;
        if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_CID, &cid) != 0) {
            ovra_os_free(buf);
            return c.cme(_config_fail, "cid query");
        }
        int n = snprintf(buf, _line, "%s: %u,%s,%u,%u", c.name(), static_cast<unsigned>(i), ctx->host,
                         ctx->port, cid);
        if (n < 0 || static_cast<size_t>(n) >= _line) {
            ovra_os_free(buf);
            return c.cme(_not_allowed, "line too long");
        }
        c.line(buf);
    }
    ovra_os_free(buf);
    c.ok();
}

// ---- #MQSNCFG2 ----
void _cfg2_set(_cmd &c) {
    if (c.count() != 3) return c.cme(_param_count, "parameter count");
    uint32_t ka = 0;
    int clean = atmq_flag(c.item(2));
    if (!atmq_number(c.item(1), &ka) || ka < 1 || ka > 3600 || clean < 0)
        return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    uint16_t ka16 = static_cast<uint16_t>(ka);
    int32_t clean32 = clean;
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_KEEPALIVE, &ka16) != 0 ||
        ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CLEAN_SESSION, &clean32) != 0)
        return c.cme(_config_fail, "option refused");
    c.ok();
}
void _cfg2_read(_cmd &c) {
    _read_all(
        c,
        [&](int i, AtMqttsnContext *ctx, char *buf) {
            uint16_t ka = 0;
            uint8_t clean = 0;
            if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_KEEPALIVE, &ka) != 0 ||
                ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_CLEAN_SESSION, &clean) != 0) {
                c.cme(_config_fail, "query");
                return -1;
            }
            return snprintf(buf, _line, "%s: %u,%u,%u", c.name(), static_cast<unsigned>(i), ka, clean);
        },
        _not_allowed, _ok_alone);
}

// ---- #MQSNWCFG ----
void _wcfg_set(_cmd &c) {
    if (c.count() < 2) return c.cme(_param_count, "parameter count");
    int will = atmq_flag(c.item(1));
    if (will < 0) return c.cme(_not_allowed, "bad will flag");
    if (c.count() != (will == 1 ? 6 : 2)) return c.cme(_param_count, "parameter count");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_CONNECTED || st == OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(_bad_status, "not while connected");
    OVRA_MQTTSN_WILL w{};
    std::string topic, msg;
    if (will == 1) {
        int retain = atmq_flag(c.item(2));
        uint8_t qos = 0;
        topic = atmq_unquote(c.item(4));
        msg = atmq_unquote(c.item(5));
        if (!_qos(c.item(3), 2, &qos) || retain < 0 || topic.empty() || msg.empty())
            return c.cme(_not_allowed, "bad parameter");
        w = OVRA_MQTTSN_WILL{1,
                             qos,
                             static_cast<uint8_t>(retain),
                             topic.c_str(),
                             msg.c_str(),
                             static_cast<uint16_t>(msg.size())};
    }
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_WILL, &w) != 0) return c.cme(_config_fail, "will");
    c.ok();
}
void _wcfg_read(_cmd &c) {
    _read_all(
        c,
        [&](int i, AtMqttsnContext *ctx, char *buf) {
            OVRA_MQTTSN_WILL *w = nullptr;
            if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_WILL, &w) != 0 || !w) {
                c.cme(_config_fail, "query");
                return -1;
            }
            if (!w->will_flag) return snprintf(buf, _line, "%s: %d,0", c.name(), i);
            return snprintf(buf, _line, "%s: %d,%d,%d,%d,%s,%.*s", c.name(), i, 1, w->retain,
                            static_cast<int>(w->qos), w->topic ? w->topic : "",
                            w->message ? static_cast<int>(w->message_len) : 0, w->message ? w->message : "");
        },
        _memory, _none_enabled);
}

// ---- #MQSNTCFG ----
void _tcfg_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    uint32_t s = 0;
    if (!atmq_number(c.item(1), &s) || s < 1 || s > 60) return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    uint32_t ms = s * 1000;
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_TIMEOUT, &ms) != 0)
        return c.cme(_config_fail, "refused");
    c.ok();
}
void _tcfg_read(_cmd &c) {
    _read_all(
        c,
        [&](int i, AtMqttsnContext *ctx, char *buf) {
            uint32_t ms = 0;
            if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_TIMEOUT, &ms) != 0) {
                c.cme(_config_fail, "query");
                return -1;
            }
            return snprintf(buf, _line, "%s: %u,%lu", c.name(), static_cast<unsigned>(i),
                            static_cast<unsigned long>(ms / 1000));
        },
        _not_allowed, _ok_alone);
}

// ---- #MQSNSOCK ----
void _sock_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    uint32_t create = 0;
    if (!atmq_number(c.item(1), &create) || create > 1) return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, create ? OVRA_MQTTSN_STATUS_IDLE : OVRA_MQTTSN_STATUS_SOCKET);
    if (!ctx) return;
    if (create) {
        if (ovra_mqttsn_socket(ctx->client, ctx->host, ctx->port) != 0) return c.cme(_socket_fail, "socket");
        ctx->socketOpen = 1;
    } else {
        if (ovra_mqttsn_disconnect(ctx->client) != 0) return c.cme(_socket_fail, "socket close");
        ctx->socketOpen = 0;
    }
    c.ok();
}
void _sock_read(_cmd &c) {
    _read_all(c, [&](int i, AtMqttsnContext *ctx, char *buf) {
        return snprintf(buf, _line, "%s: %u,%d", c.name(), static_cast<unsigned>(i), ctx->socketOpen);
    });
}

// ---- #MQSNCONN ----
void _conn_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    std::string id = atmq_unquote(c.item(1));
    if (id.empty() || id.size() > _client_id_max) return c.cme(_not_allowed, "bad client id");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_CONNECTED || st == OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(_not_allowed, "connected already");
    if (st != OVRA_MQTTSN_STATUS_SOCKET) return c.cme(_bad_status, "no socket");
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CLIENT_ID, id.c_str()) != 0)
        return c.cme(_config_fail, "client id");
    uint8_t code = 0;
    if (ovra_mqttsn_connect(ctx->client, &code) != 0 || code != 0) return c.cme(_conn_fail, "connect");
    c.ok();
}
void _conn_read(_cmd &c) {
    _read_all(c, [&](int i, AtMqttsnContext *ctx, char *buf) {
        int32_t st = 0;
        if (!_status(c, ctx, &st)) return -1;
        return snprintf(buf, _line, "%s: %u,%d", c.name(), static_cast<unsigned>(i), static_cast<int>(st));
    });
}

// ---- #MQSNDISC ----
void _disc_set(_cmd &c) {
    if (c.count() != 1) return c.cme(_param_count, "parameter count");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st != OVRA_MQTTSN_STATUS_CONNECTED && st != OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(_bad_status, "not connected");
    if (ovra_mqttsn_disconnect(ctx->client) != 0) return c.cme(_disc_fail, "disconnect");
    // The disconnect closed the socket as well.
    ctx->socketOpen = 0;
    ctx->sleepDuration = 0;
    c.ok();
}

// ---- #MQSNREG ----
void _reg_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    std::string topic = atmq_unquote(c.item(1));
    if (topic.empty()) return c.cme(_not_allowed, "empty topic");
    if (!atmq_quotes_closed(c.p)) return c.cme(_not_allowed, "quote left open");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint16_t id = 0;
    uint8_t code = 0;
    if (ovra_mqttsn_register(ctx->client, topic.c_str(), &id, &code) != 0 || code != 0)
        return c.cme(_reg_fail, "register");
    char line[_line];
    snprintf(line, sizeof line, "%s: %d", c.name(), id);
    c.line(line);
    c.ok();
}

// ---- #MQSNSUB ----
void _sub_set(_cmd &c) {
    if (c.count() != 4) return c.cme(_param_count, "parameter count");
    uint8_t qos = 0;
    _topic t;
    if (!_qos(c.item(1), 2, &qos) || !_topic_params(c.item(2), c.item(3), &t, false) ||
        !atmq_quotes_closed(c.p))
        return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint16_t granted = 0;
    uint8_t code = 0;
    bool predefined = t.type == OVRA_MQTTSN_TOPIC_PREDEFINED;
    if (ovra_mqttsn_subscribe(ctx->client, qos, t.type, predefined ? nullptr : t.text.c_str(),
                              predefined ? t.id : 0, &granted, &code) != 0 ||
        code != 0)
        return c.cme(_sub_fail, "subscribe");
    char line[_line];
    if (t.type == OVRA_MQTTSN_TOPIC_NORMAL)
        snprintf(line, sizeof line, "%s: %d,%d", c.name(), qos, granted);
    else
        snprintf(line, sizeof line, "%s: %d", c.name(), qos);
    c.line(line);
    c.ok();
}

// ---- #MQSNUNS ----
void _uns_set(_cmd &c) {
    if (c.count() != 3) return c.cme(_param_count, "parameter count");
    _topic t;
    if (!_topic_params(c.item(1), c.item(2), &t, false) || !atmq_quotes_closed(c.p))
        return c.cme(_not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    int32_t rc = t.type == OVRA_MQTTSN_TOPIC_PREDEFINED
                     ? ovra_mqttsn_unsubscribe(ctx->client, OVRA_MQTTSN_TOPIC_PREDEFINED, nullptr, t.id)
                     : ovra_mqttsn_unsubscribe(ctx->client, t.type, t.text.c_str(), 0);
    if (rc != 0) return c.cme(_uns_fail, "unsubscribe");
    c.ok();
}

// ---- #MQSNPUBS ----
void _pubs_set(_cmd &c) {
    if (c.count() != 6) return c.cme(_param_count, "parameter count");
    _topic t;
    int retain = atmq_flag(c.item(3));
    uint8_t qos = 0;
    if (!_topic_params(c.item(1), c.item(2), &t, true) || retain < 0 || !_qos(c.item(4), 3, &qos))
        return c.cme(_not_allowed, "bad parameter");
    std::string msg = atmq_unquote_message(c.item(5));
    // QoS -1 needs only the socket; the others a connection.
    AtMqttsnContext *ctx =
        _instance_in(c, qos == OVRA_MQTTSN_QOS_M1 ? OVRA_MQTTSN_STATUS_SOCKET : OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    OVRA_MQTTSN_PUBLISH p{};
    p.qos = qos;
    p.retain = static_cast<uint8_t>(retain);
    p.topic_type = t.type;
    if (t.type == OVRA_MQTTSN_TOPIC_SHORT)
        p.short_topic = t.text.c_str();
    else
        p.topic_id = t.id;
    p.payload = msg.c_str();
    p.payload_len = static_cast<uint32_t>(msg.size());
    uint8_t code = 0;
    if (ovra_mqttsn_publish(ctx->client, p, &code) != 0 || code != 0) return c.cme(_pub_fail, "publish");
    c.ok();
}

// ---- #MQSNREAD ----
void _read_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    uint8_t n = 0, id = 0;
    if (!_instance(c, &n)) return;
    if (!atmq_number8(c.item(1), &id)) return c.cme(_not_allowed, "bad id");
    AtMqttsnStoredMessage *m = mqttsn_at_MsgQGetItem(id);
    if (!m || m->instance != n) return c.cme(_not_allowed, "no such message");
    auto *head = static_cast<char *>(ovra_os_malloc(_line));
    if (!head) return c.cme(_memory, "no header buffer");
    int k = snprintf(head, _line, "\r\n%s: %u,%d,%s,%u\r\n<<<\r\n", c.name(), n, m->topic_type, m->topic,
                     static_cast<unsigned>(m->length));
    if (k < 0 || static_cast<size_t>(k) >= _line) {
        ovra_os_free(head);
        return c.cme(_memory, "header too long");
    }
    bool sent = atmq_tx_all(c.h, c.at, reinterpret_cast<const uint8_t *>(head), static_cast<size_t>(k)) &&
                atmq_tx_all(c.h, c.at, m->payload, m->length) &&
                atmq_tx_all(c.h, c.at, reinterpret_cast<const uint8_t *>("\r\n"), 2);
    ovra_os_free(head);
    // A message that did not get out stays stored, to be read again.
    if (!sent) return c.cme(_not_allowed, "output failed");
    if (mqttsn_at_MsgQFreeMsg(m) != 1) return c.cme(_not_allowed, "free failed");
    c.ok();
}
void _read_read(_cmd &c) {
    _read_all(c, [&](int i, AtMqttsnContext *, char *buf) {
        int n = mqttsn_at_MsgQCount(i);
        if (n < 0) {
            c.cme(_memory, "store");
            return -1;
        }
        return snprintf(buf, _line, "%s: %u,%u", c.name(), static_cast<unsigned>(i),
                        static_cast<unsigned>(n));
    });
}

// ---- #MQSNWTUP ----
void _wtup_set(_cmd &c) {
    if (c.count() < 2) return c.cme(_param_count, "parameter count");
    int will = atmq_flag(c.item(1));
    if (will < 0) return c.cme(_not_allowed, "bad will flag");
    if (c.count() != (will == 1 ? 5 : 2)) return c.cme(_param_count, "parameter count");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    OVRA_MQTTSN_WILL w{};
    std::string topic;
    if (will == 1) {
        int retain = atmq_flag(c.item(2));
        uint8_t qos = 0;
        topic = atmq_unquote(c.item(4));
        if (!_qos(c.item(3), 2, &qos) || retain < 0 || topic.empty())
            return c.cme(_not_allowed, "bad parameter");
        w = OVRA_MQTTSN_WILL{1, qos, static_cast<uint8_t>(retain), topic.c_str(), nullptr, 0};
    }
    uint8_t code = 0;
    // Flag 0 passes no record: the will is deleted.
    if (ovra_mqttsn_will_topic_update(ctx->client, will ? &w : nullptr, &code) != 0 || code != 0)
        return c.cme(_wtup_fail, "will topic update");
    c.ok();
}

// ---- #MQSNWMUP ----
void _wmup_set(_cmd &c) {
    if (c.count() != 2) return c.cme(_param_count, "parameter count");
    std::string msg = atmq_unquote(c.item(1));
    if (msg.empty() || msg.size() > UINT16_MAX) return c.cme(_not_allowed, "bad message");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint8_t code = 0;
    if (ovra_mqttsn_will_msg_update(ctx->client, msg.c_str(), static_cast<uint16_t>(msg.size()), &code) !=
            0 ||
        code != 0)
        return c.cme(_wmup_fail, "will message update");
    c.ok();
}

// ---- #MQSNSTATE ----
void _state_set(_cmd &c) {
    if (c.count() != (strcmp(c.item(1), "1") == 0 ? 3 : 2)) return c.cme(_param_count, "parameter count");
    uint8_t state = 0;
    if (!atmq_number8(c.item(1), &state) || state > 2) return c.cme(_not_allowed, "bad state");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_ASLEEP && state == 2) {
        if (ovra_mqttsn_awake(ctx->client) != 0) return c.cme(_state_fail, "awake");
    } else if (st == OVRA_MQTTSN_STATUS_ASLEEP && state == 0) {
        uint8_t code = 0;
        if (ovra_mqttsn_connect(ctx->client, &code) != 0 || code != 0) return c.cme(_state_fail, "connect");
        ctx->sleepDuration = 0;
    } else if (st == OVRA_MQTTSN_STATUS_CONNECTED && state == 1) {
        // The duration goes out as 16 bits: a larger one would wrap.
        uint32_t d = 0;
        if (!atmq_number(c.item(2), &d) || d == 0 || d > UINT16_MAX)
            return c.cme(_not_allowed, "bad duration");
        if (ovra_mqttsn_sleep(ctx->client, static_cast<uint16_t>(d)) != 0) return c.cme(_state_fail, "sleep");
        ctx->sleepDuration = d;
    } else {
        return c.cme(_bad_status, "no such transition");
    }
    c.ok();
}
void _state_read(_cmd &c) {
    _read_all(c, [&](int i, AtMqttsnContext *ctx, char *buf) {
        int32_t st = 0;
        if (!_status(c, ctx, &st)) return -1;
        if (st == OVRA_MQTTSN_STATUS_ASLEEP)
            return snprintf(buf, _line, "%s: %u,%d,%d", c.name(), static_cast<unsigned>(i), 1,
                            static_cast<int>(ctx->sleepDuration));
        return snprintf(buf, _line, "%s: %u,%d", c.name(), static_cast<unsigned>(i), 0);
    });
}

}  // namespace

void atmqttsn_command_handler(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at, nullptr, "#MQSN"};
    if (ovra_atp_get_input_data(h, at, &c.p) != 1 || !c.p || !c.p->command_name) return c.error();
    const _row *row = nullptr;
    for (const auto &r : _commands)
        if (strcmp(r.name, c.p->command_name) == 0) row = &r;
    if (!row) return c.error();
    switch (c.p->type) {
        case OVRA_ATP_SET:
            return row->set ? row->set(c) : c.cme(_not_supported, "no set form");
        case OVRA_ATP_READ:
            return row->read ? row->read(c) : c.cme(_not_supported, "no read form");
        case OVRA_ATP_TEST:
            c.line(row->test);
            return c.ok();
        default:
            return c.cme(_not_supported, "form not supported");
    }
}

int app_init_atmqttsn(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        _group = nullptr;
        _log(TL_ERROR, "%s: atptask_init ERROR", __func__);
        return 0;
    }
    int ok = 1;
    for (const auto &r : _commands)
        if (atptask_register(handle, r.name, 0, atmqttsn_command_handler, nullptr, _group) != 1) {
            _log(TL_ERROR, "%s: %s not registered", __func__, r.name);
            ok = 0;
        }
    if (atmqttsn_init_msgq() != 1) ok = 0;
    return ok;
}
