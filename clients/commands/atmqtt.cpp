// The #MQ command table and handlers: parameter checks, information
// responses and final results. The state behind them is atmqtt_session.cpp.
#include "clients/commands/atmqtt.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "at/engine/at_kit.h"
#include "clients/commands/atmq_params.h"
#include "clients/commands/atmqtt_tls.h"
#include "ovra/ovra_trace.h"

namespace {

void _mqen(at_cmd &c);
void _mqcfg(at_cmd &c);
void _mqcfg2(at_cmd &c);
void _mqwcfg(at_cmd &c);
void _mqtcfg(at_cmd &c);
void _mqconn(at_cmd &c);
void _mqdisc(at_cmd &c);
void _mqsub(at_cmd &c);
void _mquns(at_cmd &c);
void _mqpubs(at_cmd &c);
void _mqread(at_cmd &c);
void _mqpubsext(at_cmd &c);

constexpr at_kit_row _commands[] = {
    {"#MQEN", 0, _mqen},     {"#MQCFG", 0, _mqcfg},   {"#MQCFG2", 0, _mqcfg2},
    {"#MQWCFG", 0, _mqwcfg}, {"#MQTCFG", 0, _mqtcfg}, {"#MQCONN", 0, _mqconn},
    {"#MQDISC", 0, _mqdisc}, {"#MQSUB", 0, _mqsub},   {"#MQUNS", 0, _mquns},
    {"#MQPUBS", 0, _mqpubs}, {"#MQREAD", 0, _mqread}, {"#MQPUBSEXT", 0, _mqpubsext, atMQPUBSEXTDelegation},
};

constexpr size_t _text_max = 512;
constexpr uint32_t _pubsext_max = 65536;
constexpr size_t _line = 256;
constexpr uint16_t _sub_id = 11, _pub_id = 10;

#define _log(level, ...) OVRA_TRACE(TC_M2M_USER, (level), __VA_ARGS__)

using _cmd = at_cmd;

// Texts the API checks itself.
constexpr size_t _unbounded = SIZE_MAX;

// Frame of every handler: the parameters and the form. false when answered.
bool _begin(_cmd &c, const char *test_line) {
    if (!c.valid()) {
        c.error("no parameters");
        return false;
    }
    if (c.params()->type == OVRA_ATP_TEST) {
        c.line(test_line);
        c.ok();
        return false;
    }
    if (c.params()->type != OVRA_ATP_SET && c.params()->type != OVRA_ATP_READ) {
        c.error("form not supported");
        return false;
    }
    return true;
}

// A text parameter, quoted or bare; an empty string when refused (`ok` false).
std::string _text(_cmd &c, int i, bool *ok = nullptr) {
    std::string_view v;
    const bool got = c.text_or_bare(i, &v, _unbounded);
    if (ok) *ok = got;
    return got ? std::string(v) : std::string();
}

// Instance parameter 0 of an enabled instance; answers +CME ERROR 3 otherwise.
AtMqttContext *_instance(_cmd &c, uint8_t *number, bool must_be_idle = false) {
    uint8_t n = 0;
    AtMqttContext *ctx = nullptr;
    if (!c.number(0, &n, 0, UINT8_MAX) || !mqtt_at_getClientHandle(n, &ctx) || !ctx) {
        c.cme(cme_code::not_allowed, "instance not enabled");
        return nullptr;
    }
    if (must_be_idle) {
        uint8_t st = 0;
        if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0 || st == OVRA_MQTT_STATUS_CONNECTED) {
            c.cme(cme_code::not_allowed, "instance connected");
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
    if (!buf) return c.cme(cme_code::memory_failure, "no line buffer");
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
void _mqen(_cmd &c) {
    char test[64];
    snprintf(test, sizeof test, "%s: (1-%d),(0-1)", "#MQEN", mqtt_at_getMaxInstances());
    if (!_begin(c, test)) return;
    if (c.params()->type == OVRA_ATP_READ) {
        char line[_line];
        for (int i = 1; i <= MQTT_AT_MAX_INSTANCES; i++) {
            snprintf(line, sizeof line, "%s: %u,%d", c.name(), i, mqtt_at_clientIsAvailable(i) ? 0 : 1);
            c.line(line);
        }
        return c.ok();
    }
    if (c.count() != 2) return c.cme(cme_code::not_allowed, "parameter count");
    int enable = 0;
    uint8_t n = 0;
    if (!c.flag(1, &enable) || !c.number(0, &n, 1, MQTT_AT_MAX_INSTANCES))
        return c.cme(cme_code::not_allowed, "bad parameter");
    if (enable == 1) {
        if (!mqtt_at_clientIsAvailable(n)) return c.cme(cme_code::not_allowed, "instance enabled already");
        if (mqtt_at_clientInit(n) != 1) return c.cme(cme_code::mqtt_init, "client init");
        AtMqttContext *ctx = nullptr;
        if (!mqtt_at_getClientHandle(n, &ctx) || !ctx)
            return c.cme(mqtt_at_clientDeinit(n) == 1 ? cme_code::not_allowed : cme_code::mqtt_deinit,
                         "no context");
        return c.ok();
    }
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    if (ctx->tlsEnabled) {
        atmqtt_tls_unlock();
        ctx->tlsEnabled = 0;
    }
    if (ctx->pdp && atmqtt_pdp_release(ctx) != 1) return c.cme(cme_code::mqtt_deinit, "PDP release");
    if (mqtt_at_clientDeinit(n) != 1) return c.cme(cme_code::mqtt_deinit, "client deinit");
    c.ok();
}

// ---- #MQCFG ----
void _mqcfg(_cmd &c) {
    char test[80];
    snprintf(test, sizeof test, "%s: (1-%d),%d,(1-%d),(1-%d),(0-%d)", "#MQCFG", mqtt_at_getMaxInstances(),
             512, 65535, 6, 1);
    if (!_begin(c, test)) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            if (!ctx->host) {
                snprintf(buf, _line, "%s: %d,\"\",,,0", c.name(), i);
                return true;
            }
            uint8_t cid = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_CID, &cid) != 0) {
                c.cme(cme_code::mqtt_config, "cid query");
                return false;
            }
            int n = snprintf(buf, _line, "%s: %d,%s,%u,%u,%u", c.name(), i, ctx->host, ctx->port, cid,
                             ctx->tlsEnabled);
            if (n < 0 || static_cast<size_t>(n) >= _line) {
                c.cme(cme_code::memory_failure, "line too long");
                return false;
            }
            return true;
        });
    if (c.count() != 4 && c.count() != 5) return c.cme(cme_code::not_allowed, "parameter count");
    bool host_ok = false;
    std::string host = _text(c, 1, &host_ok);
    uint32_t port = 0, cid = 0;
    int ssl = -1;
    uint8_t n = 0;
    if (!c.number(0, &n, 0, UINT8_MAX) || !host_ok || host.empty() || !c.number(2, &port, 0, UINT16_MAX) ||
        !c.number(3, &cid, 1, 6) || (c.count() == 5 && !c.flag(4, &ssl)))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    if (ctx->tlsEnabled && ssl != 1)
        return c.cme(cme_code::not_allowed, "TLS stays on until the instance is disabled");
    // Every step that can refuse comes before anything is kept: a refused
    // command leaves the broker and TLS as they were.
    const bool take_tls = ssl == 1 && !ctx->tlsEnabled;
    if (take_tls && atmqtt_tls_lock() != 1)
        return c.cme(cme_code::ssl_already_activated, "SSL ID 1 held by another owner");
    char *copy = ovra_mqtt_setBrokerAddress(host.c_str());
    if (!copy) {
        if (take_tls) atmqtt_tls_unlock();
        return c.cme(cme_code::not_allowed, "no host copy");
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
void _mqcfg2(_cmd &c) {
    if (!_begin(c, "#MQCFG2: (1-2),(1-3600),(0-1)")) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint16_t ka = 0;
            uint8_t clean = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_KEEPALIVE, &ka) != 0 ||
                ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_CLEAN, &clean) != 0) {
                c.cme(cme_code::mqtt_config, "query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%u,%u", c.name(), i, ka, clean);
            return true;
        });
    if (c.count() != 3) return c.cme(cme_code::not_allowed, "parameter count");
    uint32_t ka = 0;
    int clean = 0;
    uint8_t n = 0;
    if (!c.number(0, &n, 0, UINT8_MAX) || !c.number(1, &ka, 1, 3600) || !c.flag(2, &clean))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    uint16_t ka16 = static_cast<uint16_t>(ka);
    int32_t clean32 = clean;
    if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka16) != 0 ||
        ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_CLEAN_SESSION, &clean32) != 0)
        return c.cme(cme_code::mqtt_config, "option refused");
    c.ok();
}

// ---- #MQWCFG ----
void _mqwcfg(_cmd &c) {
    if (!_begin(c, "#MQWCFG: (1-2),(0-1),(0-1),(0-2),256,1024")) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint8_t en = 0, qos = 0, retain = 0;
            const char *topic = nullptr, *msg = nullptr;
            if (ovra_mqtt_conf(ctx->client, 5, OVRA_MQTT_OPT_GET_WILL, &en, &qos, &retain, &topic, &msg) !=
                0) {
                c.cme(cme_code::mqtt_config, "query");
                return false;
            }
            int len = en ? snprintf(buf, _line, "%s: %d,%d,%d,%d,%s,%s", c.name(), i, 1, retain, qos,
                                    topic ? topic : "", msg ? msg : "")
                         : snprintf(buf, _line, "%s: %d,0", c.name(), i);
            if (len < 0 || static_cast<size_t>(len) >= _line) {
                c.cme(cme_code::memory_failure, "line too long");
                return false;
            }
            return true;
        });
    int will = -1;
    if (!c.flag(1, &will)) will = -1;
    if (will < 0 || c.count() != (will == 1 ? 6 : 2)) return c.cme(cme_code::not_allowed, "parameter count");
    uint8_t n = 0;
    if (!c.number(0, &n, 0, UINT8_MAX)) return c.cme(cme_code::not_allowed, "bad instance");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    int32_t en = will;
    int rc;
    if (will == 1) {
        int retain = 0;
        uint8_t qos = 0;
        std::string topic = _text(c, 4), msg = _text(c, 5);
        if (!c.flag(2, &retain) || strlen(c.item(3)) != 1 || !c.number(3, &qos, 0, 9) || topic.empty() ||
            msg.empty())
            return c.cme(cme_code::not_allowed, "bad parameter");
        int32_t q = qos, r = retain;
        rc = ovra_mqtt_conf(ctx->client, 5, OVRA_MQTT_OPT_WILL, &en, &q, &r, topic.c_str(), msg.c_str());
    } else {
        rc = ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_WILL, &en);
    }
    if (rc != 0) return c.cme(cme_code::mqtt_config, "will refused");
    c.ok();
}

// ---- #MQTCFG ----
void _mqtcfg(_cmd &c) {
    if (!_begin(c, "#MQTCFG: (1-2),(1-60)")) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint32_t ms = 0;
            if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_GET_TIMEOUT, &ms) != 0) {
                c.cme(cme_code::mqtt_config, "query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%lu", c.name(), i, static_cast<unsigned long>(ms / 1000));
            return true;
        });
    if (c.count() != 2) return c.cme(cme_code::not_allowed, "parameter count");
    uint32_t s = 0;
    uint8_t n = 0;
    if (!c.number(0, &n, 0, UINT8_MAX) || !c.number(1, &s, 1, 60))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr, true);
    if (!ctx) return;
    uint32_t ms = s * 1000;
    if (ovra_mqtt_conf(ctx->client, 1, OVRA_MQTT_OPT_TIMEOUT, &ms) != 0)
        return c.cme(cme_code::mqtt_config, "refused");
    c.ok();
}

// ---- #MQCONN ----
void _mqconn(_cmd &c) {
    if (!_begin(c, "#MQCONN: (1-2),512,512,512")) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *ctx, char *buf) {
            uint8_t st = 0;
            if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0) {
                c.cme(cme_code::not_allowed, "status query");
                return false;
            }
            snprintf(buf, _line, "%s: %d,%d", c.name(), i, st);
            return true;
        });
    if (c.count() != 4) return c.cme(cme_code::not_allowed, "parameter count");
    // The user name and password are never written to the trace.
    bool id_ok = false, user_ok = false, password_ok = false;
    std::string id = _text(c, 1, &id_ok), user = _text(c, 2, &user_ok), password = _text(c, 3, &password_ok);
    if (!id_ok || !user_ok || !password_ok) return c.cme(cme_code::not_allowed, "bad text");
    if (!user.empty() && !password.empty() && (user.size() > _text_max || password.size() > _text_max))
        return c.cme(cme_code::not_allowed, "credentials too long");
    if (id.size() > _text_max) return c.cme(cme_code::not_allowed, "client id too long");
    uint8_t n = 0;
    AtMqttContext *ctx = _instance(c, &n);
    if (!ctx) return;
    uint8_t st = 0;
    if (ovra_mqtt_getClientStatus(ctx->client, &st) != 0 || (st != 0 && st != 4 && st != 5))
        return c.cme(cme_code::not_allowed, "not idle");
    if (!ctx->host) return c.cme(cme_code::not_allowed, "no broker configured");
    int cme = atmqtt_connect(ctx, id.c_str(), user.c_str(), password.c_str());
    if (cme) return c.cme(static_cast<uint16_t>(cme), "connect failed");
    c.ok();
}

// ---- #MQDISC ----
void _mqdisc(_cmd &c) {
    if (!_begin(c, "#MQDISC: (1-2)")) return;
    if (c.params()->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 1) return c.cme(cme_code::not_allowed, "parameter count");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    if (ovra_mqtt_disconnect(ctx->client) != 0) return c.cme(cme_code::mqtt_disconnect, "disconnect");
    if (ctx->tlsEnabled) atssl_utils_release_sec_data(ctx);
    c.ok();
}

// ---- #MQSUB / #MQUNS ----
void _topic_cmd(_cmd &c, bool sub) {
    if (!_begin(c, sub ? "#MQSUB: (1-2),256" : "#MQUNS: (1-2),256")) return;
    if (c.params()->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 2) return c.cme(cme_code::not_allowed, "parameter count");
    std::string topic = _text(c, 1);
    if (topic.empty()) return c.cme(cme_code::not_allowed, "empty topic");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    OVRA_MQTT_TOPIC t{topic.c_str(), 1, sub ? reinterpret_cast<void *>(mqtt_topic_cb) : nullptr,
                      sub ? static_cast<void *>(ctx) : nullptr};
    int rc = sub ? ovra_mqtt_subscribe(ctx->client, _sub_id, 1, &t)
                 : ovra_mqtt_unsubscribe(ctx->client, _sub_id, 1, &t);
    if (rc != 0)
        return c.cme(sub ? cme_code::mqtt_subscribe : cme_code::mqtt_unsubscribe,
                     sub ? "subscribe" : "unsubscribe");
    c.ok();
}
void _mqsub(_cmd &c) {
    _topic_cmd(c, true);
}
void _mquns(_cmd &c) {
    _topic_cmd(c, false);
}

// ---- #MQPUBS ----
void _mqpubs(_cmd &c) {
    if (!_begin(c, "#MQPUBS: (1-2),256,(0-1),(0-2),65536")) return;
    if (c.params()->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 5) return c.cme(cme_code::not_allowed, "parameter count");
    std::string topic = _text(c, 1);
    int retain = 0;
    uint8_t qos = 0, n = 0;
    if (!c.number(0, &n, 0, UINT8_MAX) || topic.empty() || !c.flag(2, &retain) || strlen(c.item(3)) != 1 ||
        !c.number(3, &qos, 0, 9))
        return c.cme(cme_code::not_allowed, "bad parameter");
    AtMqttContext *ctx = _instance(c, nullptr);
    if (!ctx) return;
    std::string msg = atmq_unquote_message(c.item(4));
    if (ovra_mqtt_publish(ctx->client, qos, static_cast<uint8_t>(retain), _pub_id, topic.c_str(),
                          reinterpret_cast<const uint8_t *>(msg.data()),
                          static_cast<uint32_t>(msg.size())) != 0)
        return c.cme(cme_code::mqtt_publish, "publish");
    c.ok();
}

// ---- #MQREAD ----
bool _tx_all(_cmd &c, const uint8_t *p, size_t n) {
    return atmq_tx_all(c.handle(), c.instance(), p, n);
}

void _mqread(_cmd &c) {
    if (!_begin(c, "#MQREAD: (1-2),(1-30)")) return;
    if (c.params()->type == OVRA_ATP_READ)
        return _read_all(c, [&](int i, AtMqttContext *, char *buf) {
            snprintf(buf, _line, "%s: %d,%d", c.name(), i, mqtt_at_MsgQCount(i));
            return true;
        });
    if (c.count() != 2) return c.cme(cme_code::not_allowed, "parameter count");
    uint8_t id = 0, n = 0;
    if (!c.number(1, &id, 0, UINT8_MAX)) return c.cme(cme_code::not_allowed, "bad id");
    if (!_instance(c, &n)) return;
    AtMqttStoredMessage *m = mqtt_at_MsgQGetItem(id);
    if (!m || m->instance != n) return c.cme(cme_code::not_allowed, "no such message");
    size_t hl = strlen(m->topic) + 100;
    auto *head = static_cast<char *>(ovra_os_malloc(hl));
    if (!head) return c.cme(cme_code::memory_failure, "no header buffer");
    int k = snprintf(head, hl, "\r\n%s: %u,%s,%lu\r\n<<<\r\n", c.name(), n, m->topic,
                     static_cast<unsigned long>(m->length));
    bool sent = _tx_all(c, reinterpret_cast<const uint8_t *>(head), static_cast<size_t>(k)) &&
                _tx_all(c, m->payload, m->length) && _tx_all(c, reinterpret_cast<const uint8_t *>("\r\n"), 2);
    ovra_os_free(head);
    // A message that did not get out stays stored, to be read again.
    if (!sent) return c.cme(cme_code::tx_error, "output failed");
    if (mqtt_at_MsgQFreeMsg(m) != 1) return c.cme(cme_code::memory_failure, "free failed");
    c.ok();
}

// ---- #MQPUBSEXT ----
void _mqpubsext(_cmd &c) {
    if (!_begin(c, "#MQPUBSEXT: (1-2),256,(0-1),(0-2),(0-65536)")) return;
    if (c.params()->type == OVRA_ATP_READ) return c.error();
    if (c.count() != 5) return c.cme(cme_code::not_allowed, "parameter count");
    uint8_t n = 0, qos = 0;
    std::string topic = _text(c, 1);
    int retain = 0;
    uint32_t len = 0;
    if (!c.number(0, &n, 0, UINT8_MAX) || topic.empty() || !c.flag(2, &retain) || strlen(c.item(3)) != 1 ||
        !c.number(3, &qos, 0, 9) || !c.number(4, &len, 0, _pubsext_max))
        return c.cme(cme_code::not_allowed, "bad parameter");
    // Refused before the prompt: the data would have nowhere to go.
    if (!_instance(c, nullptr)) return;
    auto *data = static_cast<uint8_t *>(ovra_os_malloc(len ? len : 1));
    if (!data) return c.cme(cme_code::not_allowed, "no data buffer");
    char *t = ovra_mqtt_setBrokerAddress(topic.c_str());
    auto *r = static_cast<AtMqttPubsextRequest *>(ovra_os_calloc(sizeof(AtMqttPubsextRequest)));
    if (!t || !r) {
        ovra_os_free(data);
        if (t) ovra_os_free(t);
        if (r) ovra_os_free(r);
        return c.cme(cme_code::memory_failure, "no request");
    }
    *r = AtMqttPubsextRequest{n, qos, static_cast<uint8_t>(retain), t, len, data};
    if (atmqtt_pubsext_start(c.handle(), c.instance(), r) != 1) {
        ovra_os_free(data);
        ovra_os_free(t);
        ovra_os_free(r);
        return c.cme(cme_code::mqtt_pubsext, "transfer not started");
    }
    // The transfer gives the final result.
}

}  // namespace

int app_init_atmqtt(OVRA_ATP_HANDLE handle) {
    int ok = at_kit_register(handle, _commands);
    if (ok != 1) _log(TL_ERROR, "%s: commands not registered", __func__);
    if (atmqtt_init_msgq() != 1) ok = 0;
    return ok;
}
