// The #MQSN command table and its one common handler: parameter checks,
// information responses and final results. The state behind them is
// atmqttsn_session.cpp.
#include "clients/commands/atmqttsn.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "at/engine/at_kit.h"
#include "clients/commands/atmq_params.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using _cmd = at_cmd;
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

constexpr size_t _line = 256;
constexpr size_t _client_id_max = 23;
// Texts the API checks itself.
constexpr size_t _unbounded = SIZE_MAX;
constexpr size_t _topic_id_text_max = 2;

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

// The enabled instance of parameter 0; answers +CME ERROR 3 otherwise.
AtMqttsnContext *_instance(_cmd &c, uint8_t *number = nullptr) {
    uint8_t n = 0;
    AtMqttsnContext *ctx = nullptr;
    if (!c.number(0, &n, 0, UINT8_MAX) || !mqttsn_at_getClientHandle(n, &ctx) || !ctx) {
        c.cme(cme_code::not_allowed, "instance not enabled");
        return nullptr;
    }
    if (number) *number = n;
    return ctx;
}

// The client's status; answers +CME ERROR 3 when the query fails.
bool _status(_cmd &c, AtMqttsnContext *ctx, int32_t *st) {
    if (ovra_mqttsn_getClientStatus(ctx->client, st) == 0) return true;
    c.cme(cme_code::not_allowed, "status query");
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
        c.cme(cme_code::mqttsn_client_status, "not while the socket is open");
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
        c.cme(cme_code::mqttsn_client_status, "status does not admit the command");
        return nullptr;
    }
    return ctx;
}

// Read frame: one line per enabled instance from `fill` into a 256-byte
// buffer; fill answers itself when it returns false. `none` answers when no
// instance is enabled (nullptr: walk anyway).
template <class Fill>
void _read_all(_cmd &c, Fill fill, cme_code too_long = cme_code::not_allowed,
               void (*none)(_cmd &) = nullptr) {
    if (none && mqttsn_at_countEnabled() == 0) return none(c);
    auto *buf = static_cast<char *>(ovra_os_malloc(_line));
    if (!buf) return c.cme(cme_code::memory_failure, "no line buffer");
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
    c.cme(cme_code::not_allowed, "no instance enabled");
}

// A QoS parameter: exactly one digit, at most `max`.
bool _qos(_cmd &c, int i, uint8_t max, uint8_t *out) {
    return strlen(c.item(i)) == 1 && c.number(i, out, 0, max);
}

// Topic type and topic of #MQSNSUB, #MQSNUNS and #MQSNPUBS: types 1 and 2
// take at most two characters, type 1 a 16-bit predefined topic id.
struct _topic {
    uint8_t type = 0;
    std::string text;
    uint16_t id = 0;
};
bool _topic_params(_cmd &c, int type_item, _topic *t, bool id_for_normal) {
    std::string_view text;
    if (!c.text_or_bare(type_item + 1, &text, _unbounded) || text.empty() ||
        !c.number(type_item, &t->type, 0, 2))
        return false;
    t->text = std::string(text);
    bool as_id = t->type == OVRA_MQTTSN_TOPIC_PREDEFINED || (id_for_normal && t->type == 0);
    if ((t->type != 0 || id_for_normal) && t->text.size() > _topic_id_text_max) return false;
    if (as_id) {
        int64_t v = 0;
        if (at_kit_parse_number(t->text, 0, UINT16_MAX, &v)) return c.refuse("bad topic id");
        t->id = static_cast<uint16_t>(v);
    }
    return true;
}

// ---- #MQSNEN ----
void _en_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    int enable = 0;
    if (!c.flag(1, &enable)) return c.cme(cme_code::not_allowed, "bad enable");
    if (enable == 1) {
        uint8_t n = 0;
        if (!c.number(0, &n, 1, MQTTSN_AT_MAX_INSTANCES)) return c.cme(cme_code::not_allowed, "bad instance");
        if (!mqttsn_at_clientIsAvailable(n)) return c.cme(cme_code::not_allowed, "instance enabled already");
        if (mqttsn_at_clientInit(n) != 1) return c.cme(cme_code::mqttsn_init, "client init");
        AtMqttsnContext *ctx = nullptr;
        if (!mqttsn_at_getClientHandle(n, &ctx) || !ctx)
            return c.cme(mqttsn_at_clientDeinit(n) == 1 ? cme_code::not_allowed : cme_code::mqttsn_deinit,
                         "no context");
        return c.ok();
    }
    uint8_t n = 0;
    AtMqttsnContext *ctx = _instance(c, &n);
    if (!ctx) return;
    int32_t st = 0;
    if (!_status(c, ctx, &st)) return;
    if (_busy(st)) return c.cme(cme_code::mqttsn_client_status, "not while the socket is open");
    if (mqttsn_at_clientDeinit(n) != 1) return c.cme(cme_code::mqttsn_deinit, "client deinit");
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
    if (c.count() != 4) return c.cme(cme_code::parameter_count, "parameter count");
    std::string_view host;
    uint32_t port = 0, cid = 0;
    if (!c.text_or_bare(1, &host, _unbounded) || host.empty() || !c.number(2, &port, 0, UINT16_MAX) ||
        !c.number(3, &cid, 1, ATPDP_CID_MAX))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    char *copy = ovra_strdup(std::string(host).c_str());
    if (!copy) return c.cme(cme_code::not_allowed, "no host copy");
    if (ctx->host) ovra_os_free(ctx->host);
    ctx->host = copy;
    ctx->port = static_cast<uint16_t>(port);
    int32_t v = static_cast<int32_t>(cid);
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CID, &v) != 0)
        return c.cme(cme_code::mqttsn_config, "cid");
    // The context is the one #SGACT activated: this family opens none itself.
    OVRA_PDP_HANDLE pdp = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_HANDLE, static_cast<uint8_t>(cid), &pdp) != 1 || !pdp)
        return c.cme(cme_code::not_allowed, "no PDP handle for the cid");
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_PDP_HANDLE, pdp) != 0)
        return c.cme(cme_code::mqttsn_config, "PDP handle");
    c.ok();
}
void _cfg_read(_cmd &c) {
    if (mqttsn_at_countEnabled() == 0) return c.ok();
    auto *buf = static_cast<char *>(ovra_os_malloc(_line));
    if (!buf) return c.cme(cme_code::memory_failure, "no line buffer");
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
            return c.cme(cme_code::mqttsn_config, "cid query");
        }
        int n = snprintf(buf, _line, "%s: %u,%s,%u,%u", c.name(), static_cast<unsigned>(i), ctx->host,
                         ctx->port, cid);
        if (n < 0 || static_cast<size_t>(n) >= _line) {
            ovra_os_free(buf);
            return c.cme(cme_code::not_allowed, "line too long");
        }
        c.line(buf);
    }
    ovra_os_free(buf);
    c.ok();
}

// ---- #MQSNCFG2 ----
void _cfg2_set(_cmd &c) {
    if (c.count() != 3) return c.cme(cme_code::parameter_count, "parameter count");
    uint32_t ka = 0;
    int clean = 0;
    if (!c.number(1, &ka, 1, 3600) || !c.flag(2, &clean))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    uint16_t ka16 = static_cast<uint16_t>(ka);
    int32_t clean32 = clean;
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_KEEPALIVE, &ka16) != 0 ||
        ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CLEAN_SESSION, &clean32) != 0)
        return c.cme(cme_code::mqttsn_config, "option refused");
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
                c.cme(cme_code::mqttsn_config, "query");
                return -1;
            }
            return snprintf(buf, _line, "%s: %u,%u,%u", c.name(), static_cast<unsigned>(i), ka, clean);
        },
        cme_code::not_allowed, _ok_alone);
}

// ---- #MQSNWCFG ----
void _wcfg_set(_cmd &c) {
    if (c.count() < 2) return c.cme(cme_code::parameter_count, "parameter count");
    int will = 0;
    if (!c.flag(1, &will)) return c.cme(cme_code::not_allowed, "bad will flag");
    if (c.count() != (will == 1 ? 6 : 2)) return c.cme(cme_code::parameter_count, "parameter count");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_CONNECTED || st == OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(cme_code::mqttsn_client_status, "not while connected");
    OVRA_MQTTSN_WILL w{};
    std::string topic, msg;
    if (will == 1) {
        int retain = 0;
        uint8_t qos = 0;
        std::string_view tv, mv;
        if (!_qos(c, 3, 2, &qos) || !c.flag(2, &retain) || !c.text_or_bare(4, &tv, _unbounded) ||
            !c.text_or_bare(5, &mv, _unbounded) || tv.empty() || mv.empty())
            return c.cme(cme_code::not_allowed, "bad parameter");
        topic = std::string(tv);
        msg = std::string(mv);
        w = OVRA_MQTTSN_WILL{1,
                             qos,
                             static_cast<uint8_t>(retain),
                             topic.c_str(),
                             msg.c_str(),
                             static_cast<uint16_t>(msg.size())};
    }
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_WILL, &w) != 0)
        return c.cme(cme_code::mqttsn_config, "will");
    c.ok();
}
void _wcfg_read(_cmd &c) {
    _read_all(
        c,
        [&](int i, AtMqttsnContext *ctx, char *buf) {
            OVRA_MQTTSN_WILL *w = nullptr;
            if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_WILL, &w) != 0 || !w) {
                c.cme(cme_code::mqttsn_config, "query");
                return -1;
            }
            if (!w->will_flag) return snprintf(buf, _line, "%s: %d,0", c.name(), i);
            return snprintf(buf, _line, "%s: %d,%d,%d,%d,%s,%.*s", c.name(), i, 1, w->retain,
                            static_cast<int>(w->qos), w->topic ? w->topic : "",
                            w->message ? static_cast<int>(w->message_len) : 0, w->message ? w->message : "");
        },
        cme_code::memory_failure, _none_enabled);
}

// ---- #MQSNTCFG ----
void _tcfg_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    uint32_t s = 0;
    if (!c.number(1, &s, 1, 60)) return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _idle_instance(c);
    if (!ctx) return;
    uint32_t ms = s * 1000;
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_TIMEOUT, &ms) != 0)
        return c.cme(cme_code::mqttsn_config, "refused");
    c.ok();
}
void _tcfg_read(_cmd &c) {
    _read_all(
        c,
        [&](int i, AtMqttsnContext *ctx, char *buf) {
            uint32_t ms = 0;
            if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_GET_TIMEOUT, &ms) != 0) {
                c.cme(cme_code::mqttsn_config, "query");
                return -1;
            }
            return snprintf(buf, _line, "%s: %u,%lu", c.name(), static_cast<unsigned>(i),
                            static_cast<unsigned long>(ms / 1000));
        },
        cme_code::not_allowed, _ok_alone);
}

// ---- #MQSNSOCK ----
void _sock_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    uint32_t create = 0;
    if (!c.number(1, &create, 0, 1)) return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, create ? OVRA_MQTTSN_STATUS_IDLE : OVRA_MQTTSN_STATUS_SOCKET);
    if (!ctx) return;
    if (create) {
        if (ovra_mqttsn_socket(ctx->client, ctx->host, ctx->port) != 0)
            return c.cme(cme_code::mqttsn_socket, "socket");
        ctx->socketOpen = 1;
    } else {
        if (ovra_mqttsn_disconnect(ctx->client) != 0) return c.cme(cme_code::mqttsn_socket, "socket close");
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
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    std::string_view idv;
    if (!c.text_or_bare(1, &idv, _client_id_max) || idv.empty())
        return c.cme(cme_code::not_allowed, "bad client id");
    std::string id(idv);
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_CONNECTED || st == OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(cme_code::not_allowed, "connected already");
    if (st != OVRA_MQTTSN_STATUS_SOCKET) return c.cme(cme_code::mqttsn_client_status, "no socket");
    if (ovra_mqttsn_conf(ctx->client, 1, OVRA_MQTTSN_OPT_CLIENT_ID, id.c_str()) != 0)
        return c.cme(cme_code::mqttsn_config, "client id");
    uint8_t code = 0;
    if (ovra_mqttsn_connect(ctx->client, &code) != 0 || code != 0)
        return c.cme(cme_code::mqttsn_connect, "connect");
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
    if (c.count() != 1) return c.cme(cme_code::parameter_count, "parameter count");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st != OVRA_MQTTSN_STATUS_CONNECTED && st != OVRA_MQTTSN_STATUS_ASLEEP)
        return c.cme(cme_code::mqttsn_client_status, "not connected");
    if (ovra_mqttsn_disconnect(ctx->client) != 0) return c.cme(cme_code::mqttsn_disconnect, "disconnect");
    // The disconnect closed the socket as well.
    ctx->socketOpen = 0;
    ctx->sleepDuration = 0;
    c.ok();
}

// ---- #MQSNREG ----
void _reg_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    std::string_view tv;
    if (!c.text_or_bare(1, &tv, _unbounded) || tv.empty()) return c.cme(cme_code::not_allowed, "bad topic");
    std::string topic(tv);
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint16_t id = 0;
    uint8_t code = 0;
    if (ovra_mqttsn_register(ctx->client, topic.c_str(), &id, &code) != 0 || code != 0)
        return c.cme(cme_code::mqttsn_register, "register");
    char line[_line];
    snprintf(line, sizeof line, "%s: %d", c.name(), id);
    c.line(line);
    c.ok();
}

// ---- #MQSNSUB ----
void _sub_set(_cmd &c) {
    if (c.count() != 4) return c.cme(cme_code::parameter_count, "parameter count");
    uint8_t qos = 0;
    _topic t;
    if (!_qos(c, 1, 2, &qos) || !_topic_params(c, 2, &t, false))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint16_t granted = 0;
    uint8_t code = 0;
    bool predefined = t.type == OVRA_MQTTSN_TOPIC_PREDEFINED;
    if (ovra_mqttsn_subscribe(ctx->client, qos, t.type, predefined ? nullptr : t.text.c_str(),
                              predefined ? t.id : 0, &granted, &code) != 0 ||
        code != 0)
        return c.cme(cme_code::mqttsn_subscribe, "subscribe");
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
    if (c.count() != 3) return c.cme(cme_code::parameter_count, "parameter count");
    _topic t;
    if (!_topic_params(c, 1, &t, false)) return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    int32_t rc = t.type == OVRA_MQTTSN_TOPIC_PREDEFINED
                     ? ovra_mqttsn_unsubscribe(ctx->client, OVRA_MQTTSN_TOPIC_PREDEFINED, nullptr, t.id)
                     : ovra_mqttsn_unsubscribe(ctx->client, t.type, t.text.c_str(), 0);
    if (rc != 0) return c.cme(cme_code::mqttsn_unsubscribe, "unsubscribe");
    c.ok();
}

// ---- #MQSNPUBS ----
void _pubs_set(_cmd &c) {
    if (c.count() != 6) return c.cme(cme_code::parameter_count, "parameter count");
    _topic t;
    int retain = 0;
    uint8_t qos = 0;
    if (!_topic_params(c, 1, &t, true) || !c.flag(3, &retain) || !_qos(c, 4, 3, &qos))
        return c.cme(cme_code::not_allowed, "bad parameter");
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
    if (ovra_mqttsn_publish(ctx->client, p, &code) != 0 || code != 0)
        return c.cme(cme_code::mqttsn_publish, "publish");
    c.ok();
}

// ---- #MQSNREAD ----
void _read_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    uint8_t n = 0, id = 0;
    if (!_instance(c, &n)) return;
    if (!c.number(1, &id, 0, UINT8_MAX)) return c.cme(cme_code::not_allowed, "bad id");
    AtMqttsnStoredMessage *m = mqttsn_at_MsgQGetItem(id);
    if (!m || m->instance != n) return c.cme(cme_code::not_allowed, "no such message");
    auto *head = static_cast<char *>(ovra_os_malloc(_line));
    if (!head) return c.cme(cme_code::memory_failure, "no header buffer");
    int k = snprintf(head, _line, "\r\n%s: %u,%d,%s,%u\r\n<<<\r\n", c.name(), n, m->topic_type, m->topic,
                     static_cast<unsigned>(m->length));
    if (k < 0 || static_cast<size_t>(k) >= _line) {
        ovra_os_free(head);
        return c.cme(cme_code::memory_failure, "header too long");
    }
    bool sent = atmq_tx_all(c.handle(), c.instance(), reinterpret_cast<const uint8_t *>(head),
                            static_cast<size_t>(k)) &&
                atmq_tx_all(c.handle(), c.instance(), m->payload, m->length) &&
                atmq_tx_all(c.handle(), c.instance(), reinterpret_cast<const uint8_t *>("\r\n"), 2);
    ovra_os_free(head);
    // A message that did not get out stays stored, to be read again.
    if (!sent) return c.cme(cme_code::not_allowed, "output failed");
    if (mqttsn_at_MsgQFreeMsg(m) != 1) return c.cme(cme_code::not_allowed, "free failed");
    c.ok();
}
void _read_read(_cmd &c) {
    _read_all(c, [&](int i, AtMqttsnContext *, char *buf) {
        int n = mqttsn_at_MsgQCount(i);
        if (n < 0) {
            c.cme(cme_code::memory_failure, "store");
            return -1;
        }
        return snprintf(buf, _line, "%s: %u,%u", c.name(), static_cast<unsigned>(i),
                        static_cast<unsigned>(n));
    });
}

// ---- #MQSNWTUP ----
void _wtup_set(_cmd &c) {
    if (c.count() < 2) return c.cme(cme_code::parameter_count, "parameter count");
    int will = 0;
    if (!c.flag(1, &will)) return c.cme(cme_code::not_allowed, "bad will flag");
    if (c.count() != (will == 1 ? 5 : 2)) return c.cme(cme_code::parameter_count, "parameter count");
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    OVRA_MQTTSN_WILL w{};
    std::string topic;
    if (will == 1) {
        int retain = 0;
        uint8_t qos = 0;
        std::string_view tv;
        if (!_qos(c, 3, 2, &qos) || !c.flag(2, &retain) || !c.text_or_bare(4, &tv, _unbounded) || tv.empty())
            return c.cme(cme_code::not_allowed, "bad parameter");
        topic = std::string(tv);
        w = OVRA_MQTTSN_WILL{1, qos, static_cast<uint8_t>(retain), topic.c_str(), nullptr, 0};
    }
    uint8_t code = 0;
    // Flag 0 passes no record: the will is deleted.
    if (ovra_mqttsn_will_topic_update(ctx->client, will ? &w : nullptr, &code) != 0 || code != 0)
        return c.cme(cme_code::mqttsn_will_topic_update, "will topic update");
    c.ok();
}

// ---- #MQSNWMUP ----
void _wmup_set(_cmd &c) {
    if (c.count() != 2) return c.cme(cme_code::parameter_count, "parameter count");
    std::string_view mv;
    if (!c.text_or_bare(1, &mv, UINT16_MAX) || mv.empty()) return c.cme(cme_code::not_allowed, "bad message");
    std::string msg(mv);
    AtMqttsnContext *ctx = _instance_in(c, OVRA_MQTTSN_STATUS_CONNECTED);
    if (!ctx) return;
    uint8_t code = 0;
    if (ovra_mqttsn_will_msg_update(ctx->client, msg.c_str(), static_cast<uint16_t>(msg.size()), &code) !=
            0 ||
        code != 0)
        return c.cme(cme_code::mqttsn_will_message_update, "will message update");
    c.ok();
}

// ---- #MQSNSTATE ----
void _state_set(_cmd &c) {
    if (c.count() != (strcmp(c.item(1), "1") == 0 ? 3 : 2))
        return c.cme(cme_code::parameter_count, "parameter count");
    uint8_t state = 0;
    if (!c.number(1, &state, 0, 2)) return c.cme(cme_code::not_allowed, "bad state");
    AtMqttsnContext *ctx = _instance(c);
    int32_t st = 0;
    if (!ctx || !_status(c, ctx, &st)) return;
    if (st == OVRA_MQTTSN_STATUS_ASLEEP && state == 2) {
        if (ovra_mqttsn_awake(ctx->client) != 0) return c.cme(cme_code::mqttsn_state, "awake");
    } else if (st == OVRA_MQTTSN_STATUS_ASLEEP && state == 0) {
        uint8_t code = 0;
        if (ovra_mqttsn_connect(ctx->client, &code) != 0 || code != 0)
            return c.cme(cme_code::mqttsn_state, "connect");
        ctx->sleepDuration = 0;
    } else if (st == OVRA_MQTTSN_STATUS_CONNECTED && state == 1) {
        // The duration goes out as 16 bits: a larger one would wrap.
        uint32_t d = 0;
        if (!c.number(2, &d, 1, UINT16_MAX)) return c.cme(cme_code::not_allowed, "bad duration");
        if (ovra_mqttsn_sleep(ctx->client, static_cast<uint16_t>(d)) != 0)
            return c.cme(cme_code::mqttsn_state, "sleep");
        ctx->sleepDuration = d;
    } else {
        return c.cme(cme_code::mqttsn_client_status, "no such transition");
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

// Every row comes here; the form picks the row's part.
void _dispatch(_cmd &c) {
    if (!c.valid() || !c.params()->command_name) return c.error("no parameters");
    const _row *row = nullptr;
    for (const auto &r : _commands)
        if (strcmp(r.name, c.name()) == 0) row = &r;
    if (!row) return c.error("not in the table");
    switch (c.params()->type) {
        case OVRA_ATP_SET:
            return row->set ? row->set(c) : c.cme(cme_code::not_supported, "no set form");
        case OVRA_ATP_READ:
            return row->read ? row->read(c) : c.cme(cme_code::not_supported, "no read form");
        case OVRA_ATP_TEST:
            c.line(row->test);
            return c.ok();
        default:
            return c.cme(cme_code::not_supported, "form not supported");
    }
}

// The kit's registration of the table above.
constexpr auto _kit_rows = [] {
    std::array<at_kit_row, _commands.size()> rows{};
    for (size_t i = 0; i < _commands.size(); i++) rows[i] = at_kit_row{_commands[i].name, 0, _dispatch};
    return rows;
}();

}  // namespace

void atmqttsn_command_handler(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c(h, at);
    _dispatch(c);
}

int app_init_atmqttsn(OVRA_ATP_HANDLE handle) {
    int ok = at_kit_register(handle, _kit_rows);
    if (ok != 1) _log(TL_ERROR, "%s: commands not registered", __func__);
    if (atmqttsn_init_msgq() != 1) ok = 0;
    return ok;
}
