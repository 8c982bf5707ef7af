// The MQTT-SN API in the booted firmware against the gateway peer and a
// mosquitto on loopback: socket, connect with a will, register and publish
// at every QoS, QoS -1 before any connect, subscriptions whose messages
// carry the topic id as text, a silent gateway, sleep and wake, will updates,
// and the family-33 gate and relay to an application.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "clients/mqtt/ovra_mqttsn.h"
#include "clients/mqtt_test_support.h"
#include "e2e/peers/mqttsn_gateway_peer.h"
#include "ovra/ovra_mqttsn.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rm.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;
using mqtt_test::Mosquitto;
using mqtt_test::Subscriber;
using mqttsn_test::GatewayPeer;

namespace {

struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> messages;  // topic text, payload
    std::vector<int32_t> lost;
    std::string piece_topic, pieces;

    static void cb(void *, uint32_t ev, uint16_t size, void *data, void *user) {
        auto *self = static_cast<Events *>(user);
        std::lock_guard g(self->m);
        if (ev == OVRA_MQTTSN_EV_DISCONNECTED && size == 4)
            self->lost.push_back(*static_cast<int32_t *>(data));
        if (ev == OVRA_MQTTSN_EV_MESSAGE && size == sizeof(OVRA_MQTTSN_MSG_EVENT)) {
            auto *e = static_cast<OVRA_MQTTSN_MSG_EVENT *>(data);
            if (self->pieces.empty()) self->piece_topic.assign(e->topic, e->topic_len);
            self->pieces.append(reinterpret_cast<const char *>(e->payload), e->payload_len);
            if (!e->more) {
                self->messages.emplace_back(self->piece_topic, self->pieces);
                self->pieces.clear();
            }
        }
        self->cv.notify_all();
    }
    template <class P>
    bool wait(P pred, std::chrono::milliseconds t = 15s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] { return pred(); });
    }
};

class MqttSnApi : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ready());
        gw = std::make_unique<GatewayPeer>(broker.plain, broker.dir() + "/gateway.log");
        ASSERT_TRUE(gw->ready());
        ASSERT_TRUE(fw.boot());
        ASSERT_EQ(ovra_pdp_init(&pdp, nullptr, nullptr), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        uint8_t st = 0;
        for (int i = 0; i < 500 && st != 1; i++) {
            ovra_pdp_status_get(pdp, 1, &st);
            if (st != 1) std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(st, 1);
    }
    void TearDown() override {
        for (auto h : handles) {
            int32_t s = 0;
            if (ovra_mqttsn_getClientStatus(h, &s) == 0 && s != 0) ovra_mqttsn_disconnect(h);
            EXPECT_EQ(ovra_mqttsn_deinit(h), 0);
        }
        if (pdp) ovra_pdp_deinit(pdp);
    }
    OVRA_MQTTSN_HANDLE make(const char *id, uint32_t timeout_ms = 3000) {
        OVRA_MQTTSN_HANDLE h = nullptr;
        EXPECT_EQ(ovra_mqttsn_init(&h, Events::cb, &ev), 0);
        int32_t cid = 1;
        EXPECT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_CID, &cid), 0);
        EXPECT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_CLIENT_ID, id), 0);
        EXPECT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_TIMEOUT, &timeout_ms), 0);
        EXPECT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_PDP_HANDLE, pdp), 0);
        handles.push_back(h);
        return h;
    }
    static int32_t status(OVRA_MQTTSN_HANDLE h) {
        int32_t s = -1;
        ovra_mqttsn_getClientStatus(h, &s);
        return s;
    }
    static OVRA_MQTTSN_PUBLISH pub(int32_t qos, int32_t type, uint16_t id, const char *payload) {
        OVRA_MQTTSN_PUBLISH p{};
        p.qos = qos;
        p.topic_type = type;
        p.topic_id = id;
        p.payload = payload;
        return p;
    }
    Mosquitto broker;
    std::unique_ptr<GatewayPeer> gw;
    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    Events ev;
    std::vector<OVRA_MQTTSN_HANDLE> handles;
};

TEST_F(MqttSnApi, ConnectWithWillRegisterAndPublishReachMosquitto) {
    Subscriber sub(broker.plain, "api/a", 3, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker)) << broker.log();
    OVRA_MQTTSN_HANDLE h = make("api-1");
    OVRA_MQTTSN_WILL will{1, 1, 0, "api/will", "bye", 3};
    ASSERT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_WILL, &will), 0);
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_SOCKET);
    uint8_t code = 0xFF;
    ASSERT_EQ(ovra_mqttsn_connect(h, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_CONNECTED);
    uint16_t tid = 0;
    ASSERT_EQ(ovra_mqttsn_register(h, "api/a", &tid, &code), 0);
    EXPECT_NE(tid, 0);
    for (int32_t qos : {0, 1, 2}) {
        std::string text = "api-q" + std::to_string(qos);
        EXPECT_EQ(ovra_mqttsn_publish(h, pub(qos, OVRA_MQTTSN_TOPIC_NORMAL, tid, text.c_str()), &code), 0);
    }
    std::string out = sub.wait_output(3);
    for (const char *t : {"api-q0", "api-q1", "api-q2"}) EXPECT_NE(out.find(t), std::string::npos) << out;
    EXPECT_NE(gw->command("dump").find("0b0720"), std::string::npos);  // WILLTOPIC at QoS 1
    EXPECT_EQ(ovra_mqttsn_deinit(h), -1);                              // not while connected
    EXPECT_EQ(ovra_mqttsn_disconnect(h), 0);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_IDLE);
}

TEST_F(MqttSnApi, QosMinusOneNeedsOnlyTheSocketAndRefusesNormalTopics) {
    Subscriber sub(broker.plain, "sn/pre", 1, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker)) << broker.log();
    OVRA_MQTTSN_HANDLE h = make("api-2");
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    EXPECT_EQ(ovra_mqttsn_publish(h, pub(3, OVRA_MQTTSN_TOPIC_NORMAL, 5, "x"), nullptr), -1);
    EXPECT_EQ(ovra_mqttsn_publish(h, pub(3, OVRA_MQTTSN_TOPIC_PREDEFINED, 300, "minus-one"), nullptr), 0);
    EXPECT_NE(sub.wait_output(1).find("minus-one"), std::string::npos);
    EXPECT_NE(gw->command("dump").find("0c61012c"), std::string::npos);
}

TEST_F(MqttSnApi, SubscribedMessagesCarryTheTopicIdAsText) {
    OVRA_MQTTSN_HANDLE h = make("api-3");
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
    uint16_t tid = 0;
    uint8_t code = 0xFF;
    ASSERT_EQ(ovra_mqttsn_subscribe(h, 1, OVRA_MQTTSN_TOPIC_NORMAL, "api/in", 0, &tid, &code), 0);
    EXPECT_EQ(code, 0);
    ASSERT_NE(tid, 0);
    ASSERT_EQ(ovra_mqttsn_subscribe(h, 1, OVRA_MQTTSN_TOPIC_NORMAL, "api/wild/#", 0, nullptr, &code), 0);
    ASSERT_EQ(ovra_mqttsn_subscribe(h, 0, OVRA_MQTTSN_TOPIC_PREDEFINED, nullptr, 300, nullptr, &code), 0);
    ASSERT_TRUE(broker.wait_log("SUBSCRIBE", 10s, 3));
    mqtt_test::publish(broker.plain, "api/in", "normal", 1);
    mqtt_test::publish(broker.plain, "api/wild/x", "wild", 1);
    mqtt_test::publish(broker.plain, "sn/pre", "pre", 0);
    ASSERT_TRUE(ev.wait([&] { return ev.messages.size() >= 3; }));
    std::lock_guard g(ev.m);
    auto has = [&](const std::string &topic, const std::string &data) {
        for (auto &m : ev.messages)
            if (m.second == data) return topic.empty() || m.first == topic;
        return false;
    };
    EXPECT_TRUE(has(std::to_string(tid), "normal"));
    EXPECT_TRUE(has("", "wild"));  // on the id the gateway registered
    EXPECT_TRUE(has("300", "pre"));
}

TEST_F(MqttSnApi, SilentGatewayTakesFiveAttemptsAndConnackCodeStillConnects) {
    OVRA_MQTTSN_HANDLE h = make("api-4", 300);
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(gw->command("rc 5 2"), "ok\n");  // CONNACK "invalid topic id"
    uint8_t code = 0;
    ASSERT_EQ(ovra_mqttsn_connect(h, &code), 0);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_CONNECTED);
    ASSERT_EQ(gw->command("silence 1"), "ok\n");
    std::string before = gw->command("dump");
    EXPECT_EQ(ovra_mqttsn_ping(h), -7);
    std::string after = gw->command("dump");
    // Five PINGREQ went out (the gateway logs what it drops too).
    size_t n = 0;
    for (size_t p = after.find("0216", before.size()); p != std::string::npos; p = after.find("0216", p + 1))
        n++;
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(gw->command("silence 0"), "ok\n");
}

TEST_F(MqttSnApi, SleepHoldsMessagesUntilAwakeAndConnectFromSleepLeavesOutTheWill) {
    OVRA_MQTTSN_HANDLE h = make("api-5");
    OVRA_MQTTSN_WILL will{1, 0, 0, "api/will", "bye", 3};
    ASSERT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_WILL, &will), 0);
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
    uint16_t tid = 0;
    ASSERT_EQ(ovra_mqttsn_subscribe(h, 1, OVRA_MQTTSN_TOPIC_NORMAL, "api/sleep", 0, &tid, nullptr), 0);
    ASSERT_TRUE(broker.wait_log("SUBSCRIBE", 10s, 1));
    ASSERT_EQ(ovra_mqttsn_sleep(h, 2), 0);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_ASLEEP);
    mqtt_test::publish(broker.plain, "api/sleep", "held", 1);
    // The keep-alive timer wakes it after 2 s for a ping with the client id.
    ASSERT_TRUE(ev.wait([&] { return !ev.messages.empty(); }));
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_ASLEEP);
    {
        std::lock_guard g(ev.m);
        EXPECT_EQ(ev.messages[0].second, "held");
        EXPECT_TRUE(ev.lost.empty());
    }
    EXPECT_EQ(ovra_mqttsn_awake(h), 0);
    std::string before = gw->command("dump");
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_CONNECTED);
    std::string after = gw->command("dump").substr(before.size());
    // The CONNECT from sleep has no will and no clean-session flag.
    EXPECT_NE(after.find("0b0400010014"), std::string::npos) << after;
}

TEST_F(MqttSnApi, WillUpdatesAndAMessageUpdateAfterTheWillWasDeleted) {
    OVRA_MQTTSN_HANDLE h = make("api-6");
    OVRA_MQTTSN_WILL will{1, 0, 0, "api/will", "bye", 3};
    ASSERT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_WILL, &will), 0);
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
    OVRA_MQTTSN_WILL next{1, 1, 1, "api/will2", nullptr, 0};
    uint8_t code = 0xFF;
    EXPECT_EQ(ovra_mqttsn_will_topic_update(h, &next, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ovra_mqttsn_will_msg_update(h, "later", 5, &code), 0);
    OVRA_MQTTSN_WILL *stored = nullptr;
    ASSERT_EQ(ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_GET_WILL, &stored), 0);
    EXPECT_STREQ(stored->topic, "api/will2");
    EXPECT_EQ(std::string(stored->message, stored->message_len), "later");
    EXPECT_EQ(ovra_mqttsn_will_topic_update(h, nullptr, &code), 0);
    EXPECT_EQ(ovra_mqttsn_will_msg_update(h, "gone", 4, &code), -100);
}

}  // namespace

namespace {

TEST_F(MqttSnApi, GatewayDisconnectIsReportedOnceTheHandleIsIdle) {
    OVRA_MQTTSN_HANDLE h = make("api-7");
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
    ASSERT_EQ(gw->command("disconnect"), "ok\n");
    ASSERT_TRUE(ev.wait([&] { return !ev.lost.empty(); }));
    {
        std::lock_guard g(ev.m);
        EXPECT_EQ(ev.lost[0], -16);
    }
    EXPECT_EQ(status(h), OVRA_MQTTSN_STATUS_IDLE);
    // The handle opens again.
    ASSERT_EQ(ovra_mqttsn_socket(h, "127.0.0.1", gw->port), 0);
    ASSERT_EQ(ovra_mqttsn_connect(h, nullptr), 0);
}

// ---- family 33 ----
struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> seen;  // event, topic=payload
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_MQTTSN) return 0;
        auto *b = static_cast<const OVRA_MQTTSN_RM_MSG *>(rec->body);
        std::string text;
        if (b->event == OVRA_MQTTSN_EV_MESSAGE) {
            auto *e = static_cast<const OVRA_MQTTSN_MSG_EVENT *>(b->data);
            text = std::string(e->topic) + "=" +
                   std::string(reinterpret_cast<const char *>(e->payload), e->payload_len);
        }
        std::lock_guard g(app->m);
        app->seen.emplace_back(rec->msg_id, text);
        app->cv.notify_all();
        return 0;
    }
    uint32_t call(uint32_t family, uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, family, sub, params, resp);
    }
    uint32_t sn(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return call(OVRA_RM_FAM_MQTTSN, sub, std::move(params), resp);
    }
};

template <class T>
uintptr_t P(T p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST_F(MqttSnApi, ApplicationReachesTheGatewayThroughTheGateAndGetsItsMessages) {
    Subscriber sub(broker.plain, "app/out", 1, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker)) << broker.log();
    App app;
    ovra_rm_response resp{};
    app.client = rm_test_register(&app.ctx);
    ASSERT_NE(app.client, nullptr);

    ASSERT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_INIT, {0, 0}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    uintptr_t pdp_id = resp.out[0];
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_INIT, {0, 0}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    uintptr_t id = resp.out[0];

    int32_t cid = 1;
    uint32_t timeout = 3000;
    struct Conf {
        uint8_t option;
        uintptr_t arg;
        int32_t result;
    } confs[] = {
        {OVRA_MQTTSN_OPT_CID, P(&cid), 0},
        {OVRA_MQTTSN_OPT_CLIENT_ID, P("app-sn"), 0},
        {OVRA_MQTTSN_OPT_TIMEOUT, P(&timeout), 0},
        {OVRA_MQTTSN_OPT_PDP_HANDLE, pdp_id + 1000, -1},  // an id this client does not hold
        {OVRA_MQTTSN_OPT_PDP_HANDLE, pdp_id, 0},
    };
    for (auto &c : confs) {
        ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_CONF, {id, c.option, c.arg}, resp), OVRA_RM_OK);
        EXPECT_EQ(resp.result, c.result) << int(c.option);
    }
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_SOCKET, {id, P("127.0.0.1"), gw->port}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    uint8_t code = 0xFF;
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_CONNECT, {id, P(&code)}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    int32_t st = -1;
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_GET_STATUS, {id, P(&st)}, resp), OVRA_RM_OK);
    EXPECT_EQ(st, OVRA_MQTTSN_STATUS_CONNECTED);

    uint16_t tid = 0;
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_REGISTER, {id, P("app/out"), P(&tid), P(&code)}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    OVRA_MQTTSN_PUBLISH p = pub(1, OVRA_MQTTSN_TOPIC_NORMAL, tid, "from-the-app");
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_PUBLISH, {id, P(&p), P(&code)}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 0);
    EXPECT_NE(sub.wait_output(1).find("from-the-app"), std::string::npos);

    uint16_t in_id = 0;
    ASSERT_EQ(app.sn(OVRA_MQTTSN_SUB_SUBSCRIBE,
                     {id, 1, OVRA_MQTTSN_TOPIC_NORMAL, P("app/in"), 0, P(&in_id), P(&code)}, resp),
              OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    ASSERT_TRUE(broker.wait_log("SUBSCRIBE", 10s, 2));  // the test subscriber and the gateway
    mqtt_test::publish(broker.plain, "app/in", "for-the-app", 1);
    {
        std::unique_lock lk(app.m);
        ASSERT_TRUE(app.cv.wait_for(lk, 15s, [&] { return !app.seen.empty(); }));
        EXPECT_EQ(app.seen[0].first, uint32_t(OVRA_MQTTSN_EV_MESSAGE));
        EXPECT_EQ(app.seen[0].second, std::to_string(in_id) + "=for-the-app");
    }
    // A handle of another client is not this application's; an unknown operation is refused.
    EXPECT_EQ(app.sn(OVRA_MQTTSN_SUB_PING, {id + 1000}, resp), OVRA_RM_INVALID);
    EXPECT_EQ(app.sn(OVRA_MQTTSN_SUB_COUNT, {id}, resp), OVRA_RM_UNKNOWN);
    // The application stops: its connected handle is ended and released.
    ovra_rm_client_release(app.client);
    auto disconnected = [&] {
        std::string d = " " + gw->command("dump");
        return d.find(" 0218") != std::string::npos;  // DISCONNECT
    };
    bool seen = disconnected();
    for (int i = 0; i < 150 && !seen; i++) {
        std::this_thread::sleep_for(100ms);
        seen = disconnected();
    }
    EXPECT_TRUE(seen);
}

}  // namespace
