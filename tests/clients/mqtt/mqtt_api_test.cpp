// The MQTT client API against a real mosquitto and a misbehaving broker on
// loopback: QoS 0-2 and retained messages both ways, MQTT 5, a will on a cut
// link, a large message in pieces, keep-alive, refusals, connection loss,
// and the family-30 relay to an application.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../mqtt_test_support.h"
#include "bench/firmware_bench.h"
#include "clients/commands/atmqtt_tls.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "e2e/peers/mqtt_fake_broker.h"
#include "ovra/ovra_mqtt.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rm.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;
using mqtt_test::Mosquitto;
using mqtt_test::Subscriber;

namespace {

// What a handle's callback saw.
struct Events {
    // One delivery of a message. A long message comes as several, with more set on each but the
    // last.
    struct Piece {
        std::string topic, data;
        uint8_t more;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> lost;
    std::vector<Piece> pieces;

    // Copies topic and payload into strings under the lock, so the tests do not depend on how long
    // the event's memory lives.
    static void cb(void *, uint32_t ev, uint16_t size, void *data, void *user) {
        auto *self = static_cast<Events *>(user);
        std::lock_guard g(self->m);
        if (ev == OVRA_MQTT_EV_DISCONNECTED && size == 4) self->lost.push_back(*static_cast<int32_t *>(data));
        if (ev == OVRA_MQTT_EV_MESSAGE && size == sizeof(OVRA_MQTT_MSG_EVENT)) {
            auto *e = static_cast<OVRA_MQTT_MSG_EVENT *>(data);
            // Built from pointer and length, so a payload may contain zero bytes.
            self->pieces.push_back({std::string(e->topic, e->topic_len),
                                    std::string(reinterpret_cast<const char *>(e->payload), e->payload_len),
                                    e->more});
        }
        self->cv.notify_all();
    }
    // The predicate runs with m held. It may read the members directly but must not call
    // messages(), which would lock m a second time.
    template <class P>
    bool wait(P pred, std::chrono::milliseconds t = 15s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] { return pred(); });
    }
    // Whole messages (pieces joined), in order.
    std::vector<std::pair<std::string, std::string>> messages() {
        // Joins payloads until a piece has more clear: "ab" with more 1 and then "cd" with more 0
        // give one entry "abcd". A message whose last piece has not arrived is left out. The
        // pieces of one message are taken to follow each other without another message in between.
        std::lock_guard g(m);
        std::vector<std::pair<std::string, std::string>> out;
        std::string cur;
        for (auto &p : pieces) {
            cur += p.data;
            if (!p.more) {
                out.emplace_back(p.topic, cur);
                cur.clear();
            }
        }
        return out;
    }
};

class MqttApi : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        // No callback is given, so the loop below polls the status instead, for up to 500 rounds
        // of 10 ms, about 5 s.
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
        // Handles go first, since their connections run over the context released after them.
        for (auto h : handles) ovra_mqtt_deinit(h);
        if (pdp) ovra_pdp_deinit(pdp);
    }
    // Creates a configured but unconnected handle and leaves its release to TearDown. Level 4 is
    // MQTT 3.1.1 and 5 is MQTT 5. Failures are recorded with EXPECT because the function returns a
    // value.
    OVRA_MQTT_HANDLE make(Events *ev, const char *id, int32_t level = 4) {
        OVRA_MQTT_HANDLE h = nullptr;
        EXPECT_EQ(ovra_mqtt_init(&h, Events::cb, ev), 0);
        int32_t cid = 1;
        EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CID, &cid), 0);
        EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CLIENT_ID, id), 0);
        EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_PROTOCOL, &level), 0);
        uint32_t t = 5000;
        EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_TIMEOUT, &t), 0);
        handles.push_back(h);
        return h;
    }
    static uint8_t status(OVRA_MQTT_HANDLE h) {
        // Preset to a value that matches none of the states compared here, so a call that writes
        // nothing is noticed.
        uint8_t s = 0xFF;
        ovra_mqtt_getClientStatus(h, &s);
        return s;
    }
    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    Events ev;  // outlives the handles: TearDown ends them first
    std::vector<OVRA_MQTT_HANDLE> handles;
};

class MqttApiLevels : public MqttApi, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MqttApiLevels, QosZeroToTwoAndRetainedCrossBothWays) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    // Published with the retain flag before the client exists, so it can only reach it from the
    // broker's store when it subscribes.
    mqtt_test::publish(broker.plain, "plant/kept", "old-but-retained", 1, true);
    Subscriber sub(broker.plain, "plant/out/#", 4, broker.dir() + "/sub.out");
    // Messages sent before the broker has registered the subscription would be lost to this
    // subscriber, so nothing is published until then.
    ASSERT_TRUE(sub.subscribed(broker));

    OVRA_MQTT_HANDLE h = make(&ev, "cross", GetParam());
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_CONNECTED);
    OVRA_MQTT_TOPIC topics[] = {{"plant/in/#", 2, nullptr, nullptr}, {"plant/kept", 1, nullptr, nullptr}};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 7, 2, topics), 0);

    // One string holds three payloads of two bytes; p + 2 with length 2 is "q1".
    const auto *p = reinterpret_cast<const uint8_t *>("q0q1q2");
    EXPECT_EQ(ovra_mqtt_publish(h, 0, 0, 1, "plant/out/a", p, 2), 0);
    EXPECT_EQ(ovra_mqtt_publish(h, 1, 0, 2, "plant/out/b", p + 2, 2), 0);
    EXPECT_EQ(ovra_mqtt_publish(h, 2, 0, 3, "plant/out/c", p + 4, 2), 0);
    EXPECT_EQ(ovra_mqtt_publish(h, 1, 1, 4, "plant/out/r", p, 2), 0);
    // Each line of output reads topic|QoS|retain|payload.
    std::string out = sub.wait_output(4);
    EXPECT_NE(out.find("plant/out/a|0|0|q0"), std::string::npos) << out;
    EXPECT_NE(out.find("plant/out/b|1|0|q1"), std::string::npos) << out;
    EXPECT_NE(out.find("plant/out/c|2|0|q2"), std::string::npos) << out;
    // Published with retain set, yet shown as 0: a broker clears the flag when it forwards to a
    // subscription that already exists.
    EXPECT_NE(out.find("plant/out/r|1|0|q0"), std::string::npos) << out;
    // A subscription made afterwards gets the stored copy, and this time the retain flag is 1.
    Subscriber late(broker.plain, "plant/out/r", 1, broker.dir() + "/late.out");
    EXPECT_NE(late.wait_output(1).find("plant/out/r|1|1|q0"), std::string::npos) << "kept by the broker";

    for (int qos = 0; qos <= 2; qos++)
        mqtt_test::publish(broker.plain, "plant/in/" + std::to_string(qos), "from-" + std::to_string(qos),
                           qos);
    // Four pieces are the kept message and one for each QoS level; payloads this short come in a
    // single piece.
    ASSERT_TRUE(ev.wait([&] { return ev.pieces.size() >= 4; })) << ev.pieces.size();
    auto msgs = ev.messages();
    // Looks for a message anywhere in the list, so the test does not depend on the order in which
    // the separate publishers get through.
    auto has = [&](const std::string &t, const std::string &d) {
        for (auto &m : msgs)
            if (m.first == t && m.second == d) return true;
        return false;
    };
    EXPECT_TRUE(has("plant/kept", "old-but-retained"));
    for (int qos = 0; qos <= 2; qos++)
        EXPECT_TRUE(has("plant/in/" + std::to_string(qos), "from-" + std::to_string(qos))) << qos;

    // A count of 1 removes just the first filter of the array.
    ASSERT_EQ(ovra_mqtt_unsubscribe(h, 8, 1, topics), 0);
    EXPECT_EQ(ovra_mqtt_disconnect(h), 0);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
    EXPECT_TRUE(ev.lost.empty()) << "a disconnect of our own is no loss";
    // The broker logs an orderly DISCONNECT, not merely a closed socket.
    EXPECT_TRUE(broker.wait_log("Received DISCONNECT from cross"));
}
INSTANTIATE_TEST_SUITE_P(Mqtt, MqttApiLevels, ::testing::Values(4, 5),
                         [](const auto &i) { return i.param == 4 ? "V311" : "V5"; });

TEST_F(MqttApi, LargeMessageArrivesInPiecesWithOneTopic) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    OVRA_MQTT_HANDLE h = make(&ev, "big");
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    OVRA_MQTT_TOPIC t{"big/#", 1, nullptr, nullptr};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 1, 1, &t), 0);
    std::string payload;
    // The alphabet repeats every 26 bytes, so lost or exchanged pieces would normally break the
    // comparison at the end.
    for (int i = 0; i < 3000; i++) payload += char('a' + i % 26);
    mqtt_test::publish(broker.plain, "big/one", payload, 1);
    // An empty list is ruled out before back() is called, and a last piece with more clear means
    // the message is complete.
    ASSERT_TRUE(ev.wait([&] { return !ev.pieces.empty() && !ev.pieces.back().more; }));
    std::lock_guard g(ev.m);
    // With three or more pieces at least one lies in the middle, which covers first, inner and
    // last deliveries.
    ASSERT_GE(ev.pieces.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < ev.pieces.size(); i++) {
        EXPECT_EQ(ev.pieces[i].topic, "big/one");
        // For three pieces the expected flags are 1, 1 and 0.
        EXPECT_EQ(ev.pieces[i].more, i + 1 < ev.pieces.size() ? 1 : 0) << i;
        joined += ev.pieces[i].data;
    }
    EXPECT_EQ(joined, payload);
}

TEST_F(MqttApi, LargePublishOfMaximumSizeReachesTheBroker) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker.plain, "blob", 1, broker.dir() + "/blob.out", false);
    ASSERT_TRUE(sub.subscribed(broker));
    OVRA_MQTT_HANDLE h = make(&ev, "blob");
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    // 65536 bytes with different letters at both ends, so a cut at either end shows. The expected
    // text below adds up to the same length: 1 + 65534 + 1.
    std::string payload(65536, 'z');
    payload[0] = 'A';
    payload.back() = 'Z';
    ASSERT_EQ(ovra_mqtt_publish(h, 1, 0, 9, "blob", reinterpret_cast<const uint8_t *>(payload.data()),
                                uint32_t(payload.size())),
              0);
    std::string out = sub.wait_output(1);
    EXPECT_NE(out.find("blob|1|0|A" + std::string(65534, 'z') + "Z"), std::string::npos) << out.size();
}

TEST_F(MqttApi, WillIsPublishedWhenARelayCutsTheLink) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker.plain, "dev/will", 1, broker.dir() + "/will.out");
    ASSERT_TRUE(sub.subscribed(broker));
    uint16_t relay_port = net_test::free_port();
    auto relay = std::make_unique<net_test::Peer>(std::vector<std::string>{
        "socat", "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr",
        "TCP:127.0.0.1:" + std::to_string(broker.plain)});
    // Waits by connecting, which uses up the single connection that socat accepts without its fork
    // option.
    ASSERT_TRUE(net_test::wait_tcp(relay_port));
    // The probe took socat's one connection: start it again once the first
    // one is gone (it may still hold the port while it closes the probe's).
    relay.reset();
    relay = std::make_unique<net_test::Peer>(std::vector<std::string>{
        "socat", "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr",
        "TCP:127.0.0.1:" + std::to_string(broker.plain)});
    OVRA_MQTT_HANDLE h = make(&ev, "willing");
    // The will is switched on with QoS 1 and not retained; topic and text follow, which makes the
    // five values announced to ovra_mqtt_conf.
    int32_t on = 1, qos = 1, retain = 0;
    ASSERT_EQ(ovra_mqtt_conf(h, 5, OVRA_MQTT_OPT_WILL, &on, &qos, &retain, "dev/will", "gone"), 0);
    int rc = -1;
    // The new socat may not be listening yet, and probing would use up its connection again. The
    // client itself retries instead, with up to 100 pauses of 20 ms.
    for (int i = 0; i < 100 && rc != 0; i++) {
        rc = ovra_mqtt_connect(h, "127.0.0.1", relay_port);
        if (rc != 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(rc, 0);
    // Ending socat closes the TCP connection without an MQTT DISCONNECT, and that is the condition
    // for a broker to publish the will.
    relay.reset();  // the link is cut
    EXPECT_NE(sub.wait_output(1).find("dev/will|1|0|gone"), std::string::npos);
    ASSERT_TRUE(ev.wait([&] { return !ev.lost.empty(); }));
    // The client sees the same cut from its own side and reports it as a network error.
    EXPECT_EQ(ev.lost[0], OVRA_MQTT_ERR_NETWORK);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
}

TEST_F(MqttApi, BrokerStopIsSeenAtOnceAsOneLoss) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    OVRA_MQTT_HANDLE h = make(&ev, "stopper");
    // In seconds, so no ping falls due while this test runs.
    uint16_t ka = 600;  // no ping may be what notices it
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka), 0);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    auto t0 = std::chrono::steady_clock::now();
    broker.stop();
    ASSERT_TRUE(ev.wait([&] { return !ev.lost.empty(); }, 10s));
    // Far below the keep-alive time, so the loss was noticed from the closed connection itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(ev.lost[0], OVRA_MQTT_ERR_NETWORK);
    // Leaves time for a second report to show up before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ev.lost.size(), 1u);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
    // The handle still exists but has no connection, so the publish is refused.
    EXPECT_EQ(ovra_mqtt_publish(h, 0, 0, 1, "x", nullptr, 0), -1);
}

TEST_F(MqttApi, NoCallbackRunsAfterDisconnectReturns) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    OVRA_MQTT_HANDLE h = make(&ev, "flooded");
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    OVRA_MQTT_TOPIC t{"flood", 0, nullptr, nullptr};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 1, 1, &t), 0);
    std::string lines = broker.dir() + "/lines";
    {
        std::ofstream f(lines);
        // With -l the publisher sends each line as a message of its own. 20000 of them are meant
        // to keep the flow going when the client disconnects.
        for (int i = 0; i < 20000; i++) f << "message number " << i << "\n";
    }
    mqtt_test::Child flood(
        {"sh", "-c",
         "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.plain) + " -t flood -l < " + lines},
        broker.dir() + "/flood.out");
    // Waits until deliveries are well under way, so the disconnect falls into the middle of them.
    ASSERT_TRUE(ev.wait([&] { return ev.pieces.size() > 100; }));
    ASSERT_EQ(ovra_mqtt_disconnect(h), 0);
    // Counted after disconnect has returned; from then on the number must stand still.
    size_t seen = 0;
    {
        // The lock is held just for the count. If it were kept during the sleep, a late callback
        // would block on it and go unnoticed.
        std::lock_guard g(ev.m);
        seen = ev.pieces.size();
    }
    std::this_thread::sleep_for(500ms);
    std::lock_guard g(ev.m);
    EXPECT_EQ(ev.pieces.size(), seen);
    EXPECT_TRUE(ev.lost.empty());
}

// A publisher reads its own PUBACK, but every message that comes between its
// acknowledgements is still delivered by the receive task, whole and in order.
TEST_F(MqttApi, QosOnePublishesToOwnSubscriptionAreEachAnsweredAndDeliveredByTheReceiveTask) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    // A recorder of its own, because the usual one does not note which thread makes the call.
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> payloads;
        std::thread::id publisher;
        int on_publisher = 0;
    } seen;
    // Set before the handle exists, so the callback never compares against an empty id.
    seen.publisher = std::this_thread::get_id();
    auto cb = [](void *, uint32_t ev, uint16_t, void *data, void *user) {
        auto *s = static_cast<Seen *>(user);
        if (ev != OVRA_MQTT_EV_MESSAGE) return;
        auto *e = static_cast<OVRA_MQTT_MSG_EVENT *>(data);
        std::lock_guard g(s->m);
        // Counted here and judged at the end in the test's own thread.
        if (std::this_thread::get_id() == s->publisher) s->on_publisher++;
        s->payloads.emplace_back(reinterpret_cast<const char *>(e->payload), e->payload_len);
        s->cv.notify_all();
    };
    OVRA_MQTT_HANDLE h = nullptr;
    ASSERT_EQ(ovra_mqtt_init(&h, cb, &seen), 0);
    // Registered right away, so TearDown releases the handle even if a later assertion stops the
    // test.
    handles.push_back(h);
    int32_t cid = 1;
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CID, &cid), 0);
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CLIENT_ID, "echo"), 0);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    OVRA_MQTT_TOPIC t{"echo/self", 1, nullptr, nullptr};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 1, 1, &t), 0);

    constexpr int count = 3000;
    for (int i = 0; i < count; i++) {
        const std::string p = std::to_string(i);
        // The packet id must not be 0, and 1 went to the subscription. i % 65000 + 2 starts at 2
        // and would stay within 16 bits for larger counts too; with 3000 messages it ends at 3001.
        ASSERT_EQ(ovra_mqtt_publish(h, 1, 0, uint16_t(i % 65000 + 2), "echo/self",
                                    reinterpret_cast<const uint8_t *>(p.data()), uint32_t(p.size())),
                  0)
            << i;
    }
    std::unique_lock lk(seen.m);
    ASSERT_TRUE(seen.cv.wait_for(lk, 20s, [&] { return seen.payloads.size() >= count; }))
        << seen.payloads.size();
    // The payload is the loop index, so this comparison finds lost, doubled and reordered messages
    // alike.
    for (int i = 0; i < count; i++) ASSERT_EQ(seen.payloads[size_t(i)], std::to_string(i)) << i;
    EXPECT_EQ(seen.on_publisher, 0) << "messages are delivered on the receive task only";
    lk.unlock();
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_CONNECTED);
}

TEST_F(MqttApi, PingreqFollowsKeepAliveAfterTheLastWrite) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    OVRA_MQTT_HANDLE h = make(&ev, "pinger");
    uint16_t ka = 2;
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka), 0);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    auto connected = std::chrono::steady_clock::now();
    // Traffic at 1 s pushes the ping back to about 3 s after connect.
    std::this_thread::sleep_for(1s);
    // A QoS 0 publish is enough to restart the interval, because what counts is the client's last
    // write and not a reply.
    ASSERT_EQ(ovra_mqtt_publish(h, 0, 0, 1, "ka/x", reinterpret_cast<const uint8_t *>("."), 1), 0);
    ASSERT_TRUE(broker.wait_log("Received PINGREQ from pinger", 10s));
    auto first = std::chrono::steady_clock::now() - connected;
    // The ping is due 2 s after the write at 1 s, so at about 3 s, with 200 ms allowed for timing.
    // If the publish had not moved it, it would come at about 2 s and fail here.
    EXPECT_GE(first, 2800ms);
    EXPECT_LT(first, 6s);
    EXPECT_TRUE(broker.wait_log("Sending PINGRESP to pinger"));
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_CONNECTED);
}

TEST_F(MqttApi, ConnackRefusalsGiveTheirCodes) {
    // Codes 1 to 5 map to -50 minus the code, so 4 gives -54; 0x87 shares -55 with code 5.
    const struct {
        uint8_t code;
        int32_t rc;
    } rows[] = {{1, -51}, {2, -52}, {3, -53}, {4, -54}, {5, -55}, {0x87, -55}};
    for (const auto &r : rows) {
        // A fresh broker for each row. The handles pile up in the fixture's list and are released
        // together in TearDown.
        MqttFakeBroker fake(MqttFakeBroker::Mode::connack_code, r.code);
        OVRA_MQTT_HANDLE h = make(&ev, "refused");
        EXPECT_EQ(ovra_mqtt_connect(h, "127.0.0.1", fake.port()), r.rc) << int(r.code);
        EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
    }
}

TEST_F(MqttApi, BadBrokerBytesGiveTheKitsCodes) {
    // The byte counts are given because several replies contain zero bytes, at which a plain C
    // string would end: the SUBACK row would shrink to two bytes. A malformed packet gives -3, a
    // well-formed one of the wrong type -4. In the first row each FF announces a further length
    // byte, and MQTT allows four at most.
    const struct {
        std::string bytes;
        int32_t rc;
    } rows[] = {
        {std::string("\x20\xFF\xFF\xFF\xFF\x01", 6), -3},  // remaining length of five bytes
        {std::string("\x90\x03\x00\x01\x00", 5), -4},      // SUBACK where CONNACK belongs
        {std::string("\x20\x03\x00\x00\x00", 5), -3},      // a v3 CONNACK of three bytes
        {std::string("\x10\x00", 2), -4},                  // a CONNECT sent to the client
    };
    for (const auto &r : rows) {
        MqttFakeBroker fake(MqttFakeBroker::Mode::raw_reply, 0, r.bytes);
        OVRA_MQTT_HANDLE h = make(&ev, "garbled");
        EXPECT_EQ(ovra_mqtt_connect(h, "127.0.0.1", fake.port()), r.rc);
        EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
    }
}

TEST_F(MqttApi, SilentBrokerGivesStatusThreeAndOneLoss) {
    MqttFakeBroker fake(MqttFakeBroker::Mode::silent_pings);
    OVRA_MQTT_HANDLE h = make(&ev, "silent");
    // One second until the ping is due and 1000 ms to wait for its answer, so the loss is expected
    // about 2 s after connecting.
    uint16_t ka = 1;
    uint32_t t = 1000;
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka), 0);
    ASSERT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_TIMEOUT, &t), 0);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", fake.port()), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.lost.empty(); }));
    // The connection is still open but the ping went unanswered, so the reason is a timeout and
    // not a network error.
    EXPECT_EQ(ev.lost[0], OVRA_MQTT_ERR_TIMEOUT);
    // Longer than another full round of ping and wait, so a repeated report would fall into this
    // pause.
    std::this_thread::sleep_for(2500ms);  // no second report follows
    EXPECT_EQ(ev.lost.size(), 1u);
    // Proves that a ping really went out before the connection was given up.
    EXPECT_GE(fake.pings(), 1);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
}

TEST_F(MqttApi, ServerDisconnectEndsTheConnection) {
    MqttFakeBroker fake(MqttFakeBroker::Mode::server_disconnect);
    // Level 5, because in MQTT 3.1.1 a server has no DISCONNECT packet to send.
    OVRA_MQTT_HANDLE h = make(&ev, "kicked", 5);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", fake.port()), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.lost.empty(); }));
    EXPECT_EQ(ev.lost[0], -16);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_IDLE);
}

TEST_F(MqttApi, HandlesOptionsAndSharedTasks) {
    OVRA_MQTT_HANDLE h = nullptr;
    ASSERT_EQ(ovra_mqtt_init(&h, nullptr, nullptr), 0);
    OVRA_MQTT_HANDLE keep = h;
    // A slot that already holds a handle is refused and left as it is; otherwise the first handle
    // would be lost.
    EXPECT_EQ(ovra_mqtt_init(&h, nullptr, nullptr), -1);
    EXPECT_EQ(h, keep);
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_NONE), 0);
    // Tries both sides of the limits: window 536 is accepted while 535 and 65536 are not, and
    // scale 8 is accepted while 9 is not. Option 99 does not exist.
    const struct {
        uint8_t option;
        uint32_t value;
        int32_t rc;
    } values[] = {{OVRA_MQTT_OPT_TCP_WINDOW, 535, -1}, {OVRA_MQTT_OPT_TCP_WINDOW, 65536, -1},
                  {OVRA_MQTT_OPT_TCP_WINDOW, 536, 0},  {OVRA_MQTT_OPT_TCP_SCALE, 9, -1},
                  {OVRA_MQTT_OPT_TCP_SCALE, 8, 0},     {99, 0, -1}};
    // These options take their number by value, whereas keep-alive, timeout and protocol level are
    // passed by address.
    for (const auto &v : values) EXPECT_EQ(ovra_mqtt_conf(h, 1, v.option, v.value), v.rc) << int(v.option);
    uint16_t ka = 0, ka_out = 0;
    // Zero is refused, and the read that follows shows the default of 20 still in place.
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_KEEPALIVE, &ka), -1);
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_GET_KEEPALIVE, &ka_out), 0);
    EXPECT_EQ(ka_out, 20);
    uint32_t to = 0;
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_GET_TIMEOUT, &to), 0);
    EXPECT_EQ(to, 10000u);
    int32_t level = 3;
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_PROTOCOL, &level), -1);
    // Preset to 9, so the 0 checked below must have been written by the call. The other four
    // results may be declined with null.
    uint8_t en = 9;
    EXPECT_EQ(ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_GET_WILL, &en, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(en, 0);
    // There is no connection to end, so this is an error and not a silent success.
    EXPECT_EQ(ovra_mqtt_disconnect(h), -1);
    EXPECT_EQ(ovra_mqtt_connect(nullptr, "x", 1), -1);
    EXPECT_EQ(ovra_mqtt_deinit(h), 0);
    // A handle already released is recognised and refused.
    EXPECT_EQ(ovra_mqtt_deinit(h), -1);
    // The last handle took the ping task along; a new one brings it back.
    h = nullptr;
    ASSERT_EQ(ovra_mqtt_init(&h, nullptr, nullptr), 0);
    EXPECT_EQ(ovra_mqtt_deinit(h), 0);
}

// ---- family 30 ----
TEST_F(MqttApi, WildcardTopicsAndMalformedFiltersAreRefusedAndTheSessionStays) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    OVRA_MQTT_HANDLE h = make(&ev, "wild");
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.plain), 0);
    const auto *p = reinterpret_cast<const uint8_t *>("x");
    // Wildcards belong in filters, not in the topic of a publish, and an empty topic is refused
    // too. Five names at two QoS levels make ten refused calls.
    for (const char *name : {"a/+", "#", "a/#", "+", ""})
        for (uint8_t qos : {0, 1})
            EXPECT_EQ(ovra_mqtt_publish(h, qos, 0, 5, name, p, 1), OVRA_MQTT_ERR_ARG) << name;
    // '#' must be alone in the last level and '+' must fill a level by itself. "a/#/b" breaks the
    // first rule by position, "a/b#" by sharing its level, and "a+" breaks the second.
    for (const char *filter : {"a/#/b", "a+", "a/b#", ""}) {
        // The valid filter in front shows that one bad entry refuses the whole request.
        OVRA_MQTT_TOPIC t[] = {{"fine/#", 1, nullptr, nullptr}, {filter, 1, nullptr, nullptr}};
        EXPECT_EQ(ovra_mqtt_subscribe(h, 6, 2, t), OVRA_MQTT_ERR_ARG) << filter;
        EXPECT_EQ(ovra_mqtt_unsubscribe(h, 6, 2, t), OVRA_MQTT_ERR_ARG) << filter;
    }
    // The session is the one it was: the broker still routes to it both ways.
    OVRA_MQTT_TOPIC ok{"wild/+/x", 1, nullptr, nullptr};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 7, 1, &ok), 0);
    // The client is subscribed to this topic itself, so one message tests both directions. Had a
    // refused packet gone out, the broker could have closed the session by now.
    ASSERT_EQ(ovra_mqtt_publish(h, 1, 0, 8, "wild/a/x", p, 1), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.pieces.empty(); }));
    EXPECT_EQ(ev.messages().at(0).first, "wild/a/x");
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_CONNECTED);
    std::lock_guard g(ev.m);
    EXPECT_TRUE(ev.lost.empty());
}

// Counts the tasks inside the TLS library's calls on a session at once.
struct TlsEntries {
    // inside is the number of calls running now and most the highest number seen at any moment.
    static inline std::atomic<int> inside{0}, most{0};
    // The table that was in force before the swap; each wrapper below passes its call on to it.
    static inline const MqttTlsCalls *real = nullptr;
    template <class F>
    static int enter(F f) {
        int n = ++inside;
        // Raises most to n without a lock. A failed exchange reloads m, and the loop ends once n
        // is stored or another task has recorded at least as much. With n 2 and most 1 it stores
        // 2; with n 1 it leaves most alone.
        for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
        }
        int r = f();
        --inside;
        return r;
    }
    static int read(void *c, void *b, int32_t n) {
        return enter([&] { return real->read(c, b, n); });
    }
    static int write(void *c, const void *b, int32_t n) {
        return enter([&] { return real->write(c, b, n); });
    }
    static int pending(int32_t s, void *c) {
        return enter([&] { return real->pending(s, c); });
    }
    static int peer_closed(void *c) {
        return enter([&] { return real->peer_closed(c); });
    }
    // Filled by position, so the order must match the members of MqttTlsCalls.
    static constexpr MqttTlsCalls calls{read, write, pending, peer_closed};
};

// The receive task reads the TLS session (a flood from another client) while
// the test's task writes it (a publish loop): every message gets through
// both ways, nothing breaks the session, and the TLS library is never
// entered by two tasks at once on it.
TEST_F(MqttApi, TlsSessionCarriesTwoWayTrafficWithoutLoss) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_TRUE(net_test::wait_tcp(broker.tls, 10s));
    constexpr int kCount = 900;  // below the broker's queue of 1000 for a slow reader
    Subscriber out(broker.plain, "duplex/out", kCount, broker.dir() + "/out.txt", false);
    ASSERT_TRUE(out.subscribed(broker));
    void *cfg = nullptr, *ctx = nullptr;
    // The test owns this configuration and context and deletes them itself at the end.
    ASSERT_EQ(atmqtt_tls_do_config("127.0.0.1", &cfg, &ctx), 1);
    OVRA_MQTT_HANDLE h = make(&ev, "duplex");
    ASSERT_EQ(ovra_mqtt_conf(h, 2, OVRA_MQTT_OPT_TLS, cfg, ctx), 0);
    ASSERT_EQ(ovra_mqtt_connect(h, "127.0.0.1", broker.tls), 0);
    TlsEntries::real = mqtt_tls_calls_set(&TlsEntries::calls);
    OVRA_MQTT_TOPIC t{"duplex/in", 1, nullptr, nullptr};
    ASSERT_EQ(ovra_mqtt_subscribe(h, 1, 1, &t), 0);
    std::string lines = broker.dir() + "/lines";
    {
        std::ofstream f(lines);
        // Each line starts with its number and carries 200 to 699 letters, so lengths vary and any
        // line can be matched to its place.
        for (int i = 0; i < kCount; i++)
            f << i << ":" << std::string(200 + i % 500, char('a' + i % 26)) << "\n";
    }
    mqtt_test::Child flood({"sh", "-c",
                            "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.plain) +
                                " -q 1 -t duplex/in -l < " + lines},
                           broker.dir() + "/flood.out");
    // Publishing starts once the flood has begun to arrive, so that reading and writing overlap.
    ASSERT_TRUE(ev.wait([&] { return !ev.pieces.empty(); }));
    for (int i = 0; i < kCount; i++) {
        std::string body = std::to_string(i) + ":" + std::string(200 + i % 500, char('A' + i % 26));
        // Each fiftieth message uses QoS 1, 18 of the 900, so the publisher also waits for
        // acknowledgements amid the incoming flood. Adding 1 keeps the packet id from being 0.
        ASSERT_EQ(ovra_mqtt_publish(h, i % 50 == 0 ? 1 : 0, 0, uint16_t(i + 1), "duplex/out",
                                    reinterpret_cast<const uint8_t *>(body.data()), uint32_t(body.size())),
                  0)
            << i;
    }
    ASSERT_TRUE(ev.wait([&] { return int(ev.pieces.size()) >= kCount; }, 60s)) << ev.pieces.size();
    auto got = ev.messages();
    // An exact count, so a message delivered twice fails as well, and so would one split into
    // pieces that completed the wait too early.
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; i++)
        EXPECT_EQ(got[i].second, std::to_string(i) + ":" + std::string(200 + i % 500, char('a' + i % 26)));
    std::string sent = out.wait_output(kCount, 30s);
    // The bodies contain no newline, so each line of output stands for one message.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), kCount);
    EXPECT_EQ(status(h), OVRA_MQTT_STATUS_CONNECTED);
    {
        std::lock_guard g(ev.m);
        EXPECT_TRUE(ev.lost.empty());
    }
    mqtt_tls_calls_set(nullptr);
    // Exactly 1: a 2 would mean that two tasks were inside at once, and a 0 that the counting
    // table was never used.
    EXPECT_EQ(TlsEntries::most, 1);
    // The session must be over before the configuration and context it uses are deleted.
    ovra_mqtt_disconnect(h);
    atmqtt_tls_delete_config(cfg, ctx);
}

// Plays an application behind the resource manager. ctx holds this object's address, so an App
// must not be copied or moved once it is registered.
struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> seen;  // event, topic=payload
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        // Replies of other kinds or families are ignored, so seen holds MQTT indications alone.
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_MQTT) return 0;
        auto *b = static_cast<const OVRA_MQTT_RM_MSG *>(rec->body);
        std::string text;
        if (b->event == OVRA_MQTT_EV_MESSAGE) {
            auto *e = static_cast<const OVRA_MQTT_MSG_EVENT *>(b->data);
            // The topic is read up to its terminator, the payload by its length.
            text = std::string(e->topic) + "=" +
                   std::string(reinterpret_cast<const char *>(e->payload), e->payload_len);
        }
        std::lock_guard g(app->m);
        app->seen.emplace_back(rec->msg_id, text);
        app->cv.notify_all();
        return 0;
    }
    // The return value tells whether the relay took the request; the MQTT client's own result is
    // in resp.result. The test checks both.
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_MQTT, sub, params, resp);
    }
};

template <class T>
uintptr_t P(T p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST_F(MqttApi, MessageEventReachesAnApplicationThroughTheRelay) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    App app;
    ovra_rm_response resp{};
    app.client = rm_test_register(&app.ctx);
    ASSERT_NE(app.client, nullptr);

    // The parameters are zeros: events reach the application through its reply context, not
    // through a callback passed here.
    ASSERT_EQ(app.call(OVRA_MQTT_SUB_INIT, {0, 0}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    // The application gets an id in place of a pointer, and passes it as the first parameter of
    // each later call.
    uintptr_t id = resp.out[0];
    int32_t cid = 1;
    ASSERT_EQ(app.call(OVRA_MQTT_SUB_CONF, {id, OVRA_MQTT_OPT_CID, P(&cid)}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 0);
    ASSERT_EQ(app.call(OVRA_MQTT_SUB_CONNECT, {id, P("127.0.0.1"), broker.plain}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    OVRA_MQTT_TOPIC t{"app/in", 1, nullptr, nullptr};
    // After the id come packet id 3, a count of 1 and the address of the filter, in the order
    // ovra_mqtt_subscribe takes them.
    ASSERT_EQ(app.call(OVRA_MQTT_SUB_SUBSCRIBE, {id, 3, 1, P(&t)}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 0);
    mqtt_test::publish(broker.plain, "app/in", "for-the-app", 1);
    {
        std::unique_lock lk(app.m);
        ASSERT_TRUE(app.cv.wait_for(lk, 15s, [&] { return !app.seen.empty(); }));
        EXPECT_EQ(app.seen[0].first, uint32_t(OVRA_MQTT_EV_MESSAGE));
        EXPECT_EQ(app.seen[0].second, "app/in=for-the-app");
    }
    // A handle of another client is not this application's.
    ASSERT_EQ(app.call(OVRA_MQTT_SUB_DISCONNECT, {id + 1000}, resp), OVRA_RM_INVALID);
    // The application stops: the resource manager releases its handle.
    ovra_rm_client_release(app.client);
    // The handle was never closed by the test, so this DISCONNECT comes from the release. No
    // client id was set, which is why the search text ends at "from".
    EXPECT_TRUE(broker.wait_log("Received DISCONNECT from"));
}

}  // namespace
