// The #MQ command table and handlers: parameter checks, information
// responses and final results. The state behind them is atmqtt_session.cpp.
#include "clients/commands/atmqtt.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "at/engine/atptask.h"
#include "clients/commands/atmq_params.h"
#include "clients/commands/atmqtt_tls.h"
#include "ovra/ovra_trace.h"

namespace {

void _mqen(OVRA_ATP_HANDLE h, uint16_t at);
void _mqcfg(OVRA_ATP_HANDLE h, uint16_t at);
void _mqcfg2(OVRA_ATP_HANDLE h, uint16_t at);
void _mqwcfg(OVRA_ATP_HANDLE h, uint16_t at);
void _mqtcfg(OVRA_ATP_HANDLE h, uint16_t at);
void _mqconn(OVRA_ATP_HANDLE h, uint16_t at);
void _mqdisc(OVRA_ATP_HANDLE h, uint16_t at);
void _mqsub(OVRA_ATP_HANDLE h, uint16_t at);
void _mquns(OVRA_ATP_HANDLE h, uint16_t at);
void _mqpubs(OVRA_ATP_HANDLE h, uint16_t at);
void _mqread(OVRA_ATP_HANDLE h, uint16_t at);
void _mqpubsext(OVRA_ATP_HANDLE h, uint16_t at);

struct _row {
    const char *name;
    atptask_cmd_handler command;
    atptask_data_handler data;
};
constexpr std::array _commands = {
    _row{"#MQEN", _mqen, nullptr},     _row{"#MQCFG", _mqcfg, nullptr},
    _row{"#MQCFG2", _mqcfg2, nullptr}, _row{"#MQWCFG", _mqwcfg, nullptr},
    _row{"#MQTCFG", _mqtcfg, nullptr}, _row{"#MQCONN", _mqconn, nullptr},
    _row{"#MQDISC", _mqdisc, nullptr}, _row{"#MQSUB", _mqsub, nullptr},
    _row{"#MQUNS", _mquns, nullptr},   _row{"#MQPUBS", _mqpubs, nullptr},
    _row{"#MQREAD", _mqread, nullptr}, _row{"#MQPUBSEXT", _mqpubsext, atMQPUBSEXTDelegation},
};

constexpr uint16_t _not_allowed = 3, _memory = 23, _tx_error = 563;
constexpr uint16_t _ssl_taken = 1003, _init_fail = 1100, _deinit_fail = 1101, _config_fail = 1102;
constexpr uint16_t _disc_fail = 1104, _pub_fail = 1105, _sub_fail = 1106, _uns_fail = 1107,
                   _pubsext_fail = 1110;
constexpr size_t _text_max = 512;
constexpr uint32_t _pubsext_max = 65536;
constexpr size_t _line = 256;
constexpr uint16_t _sub_id = 11, _pub_id = 10;

AtpTaskGroup *_group;

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

using _cmd = AtmqCmd;

// The parameter rules shared with #MQSN.
constexpr auto _number = atmq_number;
constexpr auto _number8 = atmq_number8;
constexpr auto _flag = atmq_flag;
constexpr auto _unquote = atmq_unquote;
constexpr auto _unquote_message = atmq_unquote_message;

// Frame of every handler: the parameters and the form. false when answered.
bool _begin(_cmd &c, const char *test_line) {
    if (ovra_atp_get_input_data(c.h, c.at, &c.p) != 1 || !c.p) {
        c.error();
        return false;
    }
    if (c.p->type == OVRA_ATP_TEST) {
        c.line(test_line);
        c.ok();
        return false;
    }
    if (c.p->type != OVRA_ATP_SET && c.p->type != OVRA_ATP_READ) {
        c.error();
        return false;
    }
    return true;
}

// Instance parameter 0 of an enabled instance; answers +CME ERROR 3 otherwise.
AtMqttContext *_instance(_cmd &c, uint8_t *number, bool must_be_idle = false) {
    uint8_t n = 0;
    AtMqttContext *ctx = nullptr;
    if (!_number8(c.item(0), &n) || !mqtt_at_getClientHandle(n, &ctx) || !ctx) {
        c.cme(_not_allowed, "instance not enabled");
        return nullptr;
    }
    if (must_be_idle) {
        uint8_t st = 0;
        if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0 || st == OVRA_MQTT_STATUS_CONNECTED) {
            c.cme(_not_allowed, "instance connected");
            return nullptr;
        }
    }
    if (number) *number = n;
    return ctx;
}

// Read frame: one line per enabled instance from `fill`; false from fill
// means it answered already.
template <class Fill>
void _read_all(_cmd &c, Fill fill) {
    if (mqtt_at_countEnabled() == 0) return c.ok();
    char *buf = static_cast<char *>(ovra_os_malloc(_line));
    if (!buf) return c.cme(_memory, "no line buffer");
    for (int i = 1; i <= MQTT_AT_MAX_INSTANCES; i++) {
        AtMqttContext *ctx = nullptr;
        if (!mqtt_at_getClientHandle(i, &ctx) || !ctx) continue;
        if (!fill(i, ctx, buf)) {
            ovra_os_free(buf);
            return;
        }
        c.line(buf);
    }
    ovra_os_free(buf);
    c.ok();
}

// ---- #MQEN ----
void _mqen(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    char test[64];
    snprintf(test, sizeof test, "%s: (1-%d),(0-1)", "#MQEN", mqtt_at_getMaxInstances());
    if (!_begin(c, test)) return;
    if (c.p->type == OVRA_ATP_READ) {
        char line[_line];
        for (int i = 1; i <= MQTT_AT_MAX_INSTANCES; i++) {
            snprintf(line, sizeof line, "%s: %u,%d", c.name(), i, mqtt_at_clientIsAvailable(i) ? 0 : 1);
            c.line(line);
        }
        return c.ok();
    }
    if (c.count() != 2) return c.cme(_not_allowed, "parameter count");
    int enable = _flag(c.item(1));
    uint8_t n = 0;
    if (enable < 0 || !_number8(c.item(0), &n) || n < 1 || n > MQTT_AT_MAX_INSTANCES)
        return c.cme(_not_allowed, "bad parameter");
    if (enable == 1) {
        if (!mqtt_at_clientIsAvailable(n)) return c.cme(_not_allowed, "instance enabled already");
        if (mqtt_at_clientInit(n) != 1) return c.cme(_init_fail, "client init");
        AtMqttContext *ctx = nullptr;
        if (!mqtt_at_getClientHandle(n, &ctx) || !ctx)
            return c.cme(mqtt_at_clientDeinit(n) == 1 ? _not_allowed : _deinit_fail, "no context");
        return c.ok();
    }
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    if (ctx->tlsEnabled) {
        atmqtt_tls_unlock();
        ctx->tlsEnabled = 0;
    }
    if (ctx->pdp && atmqtt_pdp_release(ctx) != 1) return c.cme(_deinit_fail, "PDP release");
    if (mqtt_at_clientDeinit(n) != 1) return c.cme(_deinit_fail, "client deinit");
    c.ok();
}

// ---- #MQCFG ----
void _mqcfg(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    char test[80];
    snprintf(test, sizeof test, "%s: (1-%d),%d,(1-%d),(1-%d),(0-%d)", "#MQCFG", mqtt_at_getMaxInstances(),
             512, 65535, 6, 1);
    if (!_begin(c, test)) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            if (!ctx->host) {
                snprintf(buf, _line, "%s: %d,\"\",,,0", c.name(), i);
                return true;
            }
            uint8_t cid = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_CID, &cid) != 0) {
                c.cme(_config_fail, "cid query");
                return false;
            }
            int n = snprintf(buf, _line, "%s: %d,%s,%u,%u,%u", c.name(), i, ctx->host, ctx->port, cid,
                             ctx->tlsEnabled);
            if (n < 0 || static_cast<size_t>(n) >= _line) {
                c.cme(_memory, "line too long");
                return false;
            }
            return true;
        });
    if (c.count() != 4 && c.count() != 5) return c.cme(_not_allowed, "parameter count");
    std::string host = _unquote(c.item(1));
    uint32_t port = 0, cid = 0;
    int ssl = c.count() == 5 ? _flag(c.item(4)) : -1;
    uint8_t n = 0;
    if (!_number8(c.item(0), &n) || host.empty() || !_number(c.item(2), &port) || port >= 65536 ||
        !_number(c.item(3), &cid) || cid < 1 || cid > 6 || (c.count() == 5 && ssl < 0))
        return c.cme(_not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    if (ctx->tlsEnabled && ssl != 1)
        return c.cme(_not_allowed, "TLS stays on until the instance is disabled");
    // Every step that can refuse comes before anything is kept: a refused
    // command leaves the broker and TLS as they were.
    const bool take_tls = ssl == 1 && !ctx->tlsEnabled;
    if (take_tls && atmqtt_tls_lock() != 1) return c.cme(_ssl_taken, "SSL ID 1 held by another owner");
    char *copy = ovra_mqtt_setBrokerAddress(host.c_str());
    if (!copy) {
        if (take_tls) atmqtt_tls_unlock();
        return c.cme(_not_allowed, "no host copy");
    }
    if (int bind = atmqtt_pdp_bind(ctx, cid)) {
        ovra_os_free(copy);
        if (take_tls) atmqtt_tls_unlock();
        return c.cme(static_cast<uint16_t>(bind), "PDP binding");
    }
    if (ctx->host) ovra_os_free(ctx->host);
    ctx->host = copy;
    ctx->port = static_cast<uint16_t>(port);
    ctx->cid = cid;
    if (take_tls) {
        ctx->tlsEnabled = 1;
    } else if (ssl == 0) {
        atmqtt_tls_unlock();
        ctx->tlsEnabled = 0;
    }
    c.ok();
}

// ---- #MQCFG2 ----
void _mqcfg2(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQCFG2: (1-2),(1-3600),(0-1)")) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint16_t ka = 0;
            uint8_t clean = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_KEEPALIVE, &ka) != 0 ||
                ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_CLEAN, &clean) != 0) {
                c.cme(_config_fail, "query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%u,%u", c.name(), i, ka, clean);
            return true;
        });
    if (c.count() != 3) return c.cme(_not_allowed, "parameter count");
    uint32_t ka = 0;
    int clean = _flag(c.item(2));
    uint8_t n = 0;
    if (!_number8(c.item(0), &n) || !_number(c.item(1), &ka) || ka < 1 || ka > 3600 || clean < 0)
        return c.cme(_not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    uint16_t ka16 = static_cast<uint16_t>(ka);
    int32_t clean32 = clean;
    if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka16) != 0 ||
        ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_CLEAN_SESSION, &clean32) != 0)
        return c.cme(_config_fail, "option refused");
    c.ok();
}

// ---- #MQWCFG ----
void _mqwcfg(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQWCFG: (1-2),(0-1),(0-1),(0-2),256,1024")) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint8_t en = 0, qos = 0, retain = 0;
            const char *topic = nullptr, *msg = nullptr;
            if (ovra_mqtt_conf(ctx->client, 5, OVRA_MQTT_OPT_GET_WILL, &en, &qos, &retain, &topic, &msg) !=
                0) {
                c.cme(_config_fail, "query");
                return false;
            }
            int len = en ? snprintf(buf, _line, "%s: %d,%d,%d,%d,%s,%s", c.name(), i, 1, retain, qos,
                                    topic ? topic : "", msg ? msg : "")
                         : snprintf(buf, _line, "%s: %d,0", c.name(), i);
            if (len < 0 || static_cast<size_t>(len) >= _line) {
                c.cme(_memory, "line too long");
                return false;
            }
            return true;
        });
    int will = _flag(c.item(1));
    if (will < 0 || c.count() != (will == 1 ? 6 : 2)) return c.cme(_not_allowed, "parameter count");
    uint8_t n = 0;
    if (!_number8(c.item(0), &n)) return c.cme(_not_allowed, "bad instance");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    int32_t en = will;
    int rc;
    if (will == 1) {
        int retain = _flag(c.item(2));
        uint8_t qos = 0;
        std::string topic = _unquote(c.item(4)), msg = _unquote(c.item(5));
        if (retain < 0 || strlen(c.item(3)) != 1 || !_number8(c.item(3), &qos) || topic.empty() ||
            msg.empty())
            return c.cme(_not_allowed, "bad parameter");
        int32_t q = qos, r = retain;
        rc = ovra_mqtt_conf(ctx->client, 5, OVRA_MQTT_OPT_WILL, &en, &q, &r, topic.c_str(), msg.c_str());
    } else {
        rc = ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_WILL, &en);
    }
    if (rc != 0) return c.cme(_config_fail, "will refused");
    c.ok();
}

// ---- #MQTCFG ----
void _mqtcfg(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQTCFG: (1-2),(1-60)")) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint32_t ms = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_TIMEOUT, &ms) != 0) {
                c.cme(_config_fail, "query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%lu", c.name(), i, static_cast<unsigned long>(ms / 1000));
            return true;
        });
    if (c.count() != 2) return c.cme(_not_allowed, "parameter count");
    uint32_t s = 0;
    uint8_t n = 0;
    if (!_number8(c.item(0), &n) || !_number(c.item(1), &s) || s < 1 || s > 60)
        return c.cme(_not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    uint32_t ms = s * 1000;
    if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_TIMEOUT, &ms) != 0)
        return c.cme(_config_fail, "refused");
    c.ok();
}

// ---- #MQCONN ----
void _mqconn(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQCONN: (1-2),512,512,512")) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint8_t st = 0;
            if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0) {
                c.cme(_not_allowed, "status query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%d", c.name(), i, st);
            return true;
        });
    if (c.count() != 4) return c.cme(_not_allowed, "parameter count");
    // The user name and password are never written to the trace.
    std::string id = _unquote(c.item(1)), user = _unquote(c.item(2)), password = _unquote(c.item(3));
    if (!user.empty() && !password.empty() && (user.size() > _text_max || password.size() > _text_max))
        return c.cme(_not_allowed, "credentials too long");
    if (id.size() > _text_max) return c.cme(_not_allowed, "client id too long");
    uint8_t n = 0;
    AtMqttContext *ctx = _instance(c, &n);
    if (!ctx) return;
    uint8_t st = 0;
    if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0 || (st != 0 && st != 4 && st != 5))
        return c.cme(_not_allowed, "not idle");
    if (!ctx->host) return c.cme(_not_allowed, "no broker configured");
    int cme = atmqtt_connect(ctx, id.c_str(), user.c_str(), password.c_str());
    if (cme) return c.cme(static_cast<uint16_t>(cme), "connect failed");
    c.ok();
}

// ---- #MQDISC ----
void _mqdisc(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQDISC: (1-2)")) return;
    if (c.p->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 1) return c.cme(_not_allowed, "parameter count");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    if (ovra_mqtt_disconnect(ctx->client) != 0) return c.cme(_disc_fail, "disconnect");
    if (ctx->tlsEnabled) atssl_utils_release_sec_data(ctx);
    c.ok();
}

// ---- #MQSUB / #MQUNS ----
void _topic_cmd(OVRA_ATP_HANDLE h, uint16_t at, bool sub) {
    _cmd c{h, at};
    if (!_begin(c, sub ? "#MQSUB: (1-2),256" : "#MQUNS: (1-2),256")) return;
    if (c.p->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 2) return c.cme(_not_allowed, "parameter count");
    std::string topic = _unquote(c.item(1));
    if (topic.empty()) return c.cme(_not_allowed, "empty topic");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    OVRA_MQTT_TOPIC t{topic.c_str(), 1, sub ? reinterpret_cast<void *>(mqtt_topic_cb) : nullptr,
                      sub ? static_cast<void *>(ctx) : nullptr};
    int rc = sub ? ovra_mqtt_subscribe(ctx->client, _sub_id, 1, &t)
                 : ovra_mqtt_unsubscribe(ctx->client, _sub_id, 1, &t);
    if (rc != 0) return c.cme(sub ? _sub_fail : _uns_fail, sub ? "subscribe" : "unsubscribe");
    c.ok();
}
void _mqsub(OVRA_ATP_HANDLE h, uint16_t at) {
    _topic_cmd(h, at, true);
}
void _mquns(OVRA_ATP_HANDLE h, uint16_t at) {
    _topic_cmd(h, at, false);
}

// ---- #MQPUBS ----
void _mqpubs(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQPUBS: (1-2),256,(0-1),(0-2),65536")) return;
    if (c.p->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 5) return c.cme(_not_allowed, "parameter count");
    std::string topic = _unquote(c.item(1));
    int retain = _flag(c.item(2));
    uint8_t qos = 0, n = 0;
    if (!_number8(c.item(0), &n) || topic.empty() || retain < 0 || strlen(c.item(3)) != 1 ||
        !_number8(c.item(3), &qos))
        return c.cme(_not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    std::string msg = _unquote_message(c.item(4));
    if (ovra_mqtt_publish(ctx->client, qos, static_cast<uint8_t>(retain), _pub_id, topic.c_str(),
                          reinterpret_cast<const uint8_t *>(msg.data()),
                          static_cast<uint32_t>(msg.size())) != 0)
        return c.cme(_pub_fail, "publish");
    c.ok();
}

// ---- #MQREAD ----
bool _tx_all(_cmd &c, const uint8_t *p, size_t n) {
    return atmq_tx_all(c.h, c.at, p, n);
}

void _mqread(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQREAD: (1-2),(1-30)")) return;
    if (c.p->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *, char *buf) {
            snprintf(buf, _line, "%s: %d,%d", c.name(), i, mqtt_at_MsgQCount(i));
            return true;
        });
    if (c.count() != 2) return c.cme(_not_allowed, "parameter count");
    uint8_t id = 0, n = 0;
    if (!_number8(c.item(1), &id)) return c.cme(_not_allowed, "bad id");
    if (!_instance(c, &n)) return;
    AtMqttStoredMessage *m = mqtt_at_MsgQGetItem(id);
    if (!m || m->instance != n) return c.cme(_not_allowed, "no such message");
    size_t hl = strlen(m->topic) + 100;
    auto *head = static_cast<char *>(ovra_os_malloc(hl));
    if (!head) return c.cme(_memory, "no header buffer");
    int k = snprintf(head, hl, "\r\n%s: %u,%s,%lu\r\n<<<\r\n", c.name(), n, m->topic,
                     static_cast<unsigned long>(m->length));
    bool sent = _tx_all(c, reinterpret_cast<const uint8_t *>(head), static_cast<size_t>(k)) &&
                _tx_all(c, m->payload, m->length) && _tx_all(c, reinterpret_cast<const uint8_t *>("\r\n"), 2);
    ovra_os_free(head);
    // A message that did not get out stays stored, to be read again.
    if (!sent) return c.cme(_tx_error, "output failed");
    if (mqtt_at_MsgQFreeMsg(m) != 1) return c.cme(_memory, "free failed");
    c.ok();
}

// ---- #MQPUBSEXT ----
void _mqpubsext(OVRA_ATP_HANDLE h, uint16_t at) {
    _cmd c{h, at};
    if (!_begin(c, "#MQPUBSEXT: (1-2),256,(0-1),(0-2),(0-65536)")) return;
    if (c.p->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 5) return c.cme(_not_allowed, "parameter count");
    uint8_t n = 0, qos = 0;
    std::string topic = _unquote(c.item(1));
    int retain = _flag(c.item(2));
    uint32_t len = 0;
    if (!_number8(c.item(0), &n) || topic.empty() || retain < 0 || strlen(c.item(3)) != 1 ||
        !_number8(c.item(3), &qos) || !_number(c.item(4), &len) || len > _pubsext_max)
        return c.cme(_not_allowed, "bad parameter");
    // Refused before the prompt: the data would have nowhere to go.
    if (!_instance(c, nullptr)) return;
    auto *data = static_cast<uint8_t *>(ovra_os_malloc(len ? len : 1));
    if (!data) return c.cme(_not_allowed, "no data buffer");
    char *t = ovra_mqtt_setBrokerAddress(topic.c_str());
    auto *r = static_cast<AtMqttPubsextRequest *>(ovra_os_calloc(sizeof(AtMqttPubsextRequest)));
    if (!t || !r) {
        ovra_os_free(data);
        if (t) ovra_os_free(t);
        if (r) ovra_os_free(r);
        return c.cme(_memory, "no request");
    }
    *r = AtMqttPubsextRequest{n, qos, static_cast<uint8_t>(retain), t, len, data};
    if (atmqtt_pubsext_start(h, at, r) != 1) {
        ovra_os_free(data);
        ovra_os_free(t);
        ovra_os_free(r);
        return c.cme(_pubsext_fail, "transfer not started");
    }
    // The transfer gives the final result.
}

}  // namespace

int app_init_atmqtt(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        _log(TL_ERROR, "%s: atptask_init ERROR", __func__);
        return 0;
    }
    int ok = 1;
    for (const auto &r : _commands)
        if (atptask_register(handle, r.name, 0, r.command, r.data, _group) != 1) {
            _log(TL_ERROR, "%s: %s not registered", __func__, r.name);
            ok = 0;
        }
    if (atmqtt_init_msgq() != 1) ok = 0;
    return ok;
}
