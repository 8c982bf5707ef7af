// The MQTT-SN kit over a real UDP socket against the gateway peer, which
// forwards to a mosquitto started here: connect with a will, register and
// publish at every QoS (seen by mosquitto_sub), QoS -1 on a predefined
// topic without a connection, a wildcard subscription the gateway answers
// with REGISTER, a sleep that holds messages until the PINGREQ with the
// client id, a silent gateway, and the gateway's own DISCONNECT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clients/mqtt_test_support.h"
#include "e2e/peers/mqttsn_gateway_peer.h"
#include "platform/mqtt/mqttsn_client.h"
#include "platform/mqtt/std_sems.h"

namespace {

using namespace std::chrono_literals;
using mqtt_test::Child;
using mqtt_test::Mosquitto;
using mqtt_test::Subscriber;
using mqttsn_test::GatewayPeer;

// A connected UDP socket as the kit's network record.
struct Udp {
    int fd = -1;
};
// Connecting a UDP socket sends nothing; it fixes the peer, so send and recv need no address and
// only that peer's datagrams come in. A 0 therefore does not show that a gateway is listening.
int _connect(void *ctx, const char *host, uint16_t port, int32_t) {
    auto *u = static_cast<Udp *>(ctx);
    u->fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    return connect(u->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : -8;
}
// Gives -7 when nothing came within the timeout and -8 when the socket fails. The tests count on
// that difference, taking -7 as a quiet spell and not as the end of the connection.
int _recv(void *ctx, uint8_t *buf, int32_t n, int32_t timeout, int flags) {
    auto *u = static_cast<Udp *>(ctx);
    pollfd p{u->fd, POLLIN, 0};
    if (poll(&p, 1, timeout) <= 0) return -7;
    ssize_t r = recv(u->fd, buf, size_t(n), flags);
    return r > 0 ? int(r) : -8;
}
// Leaves the datagram queued, so the next _read gets it again from its first byte. A plain recv
// with a short buffer would lose the rest of the datagram.
int _peek(void *ctx, uint8_t *buf, int32_t n, int32_t t) {
    return _recv(ctx, buf, n, t, MSG_PEEK);
}
int _read(void *ctx, uint8_t *buf, int32_t n, int32_t t) {
    return _recv(ctx, buf, n, t, 0);
}
int _write(void *ctx, const uint8_t *buf, int32_t n, int32_t) {
    ssize_t r = send(static_cast<Udp *>(ctx)->fd, buf, size_t(n), 0);
    return r == n ? n : -8;
}
int _close(void *ctx) {
    auto *u = static_cast<Udp *>(ctx);
    if (u->fd >= 0) close(u->fd);
    u->fd = -1;
    return 0;
}
void *_alloc(uint32_t n) {
    return malloc(n);
}
void _free(void *p) {
    free(p);
}
constexpr MqttSnAlloc _mem = {_alloc, _free};

// A cast without a copy: the text must outlive the packet that points to it.
const uint8_t *U(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

struct Received {
    uint16_t topic_id;
    uint8_t topic_type;
    std::string data;
};

// Start order matters: the gateway needs the broker's port and the client needs the gateway's. The
// helpers fold the kit's error and the gateway's return code into one int, and arriving messages
// collect in got.
class MqttSnGateway : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ready());
        gw = std::make_unique<GatewayPeer>(broker.plain, broker.dir() + "/gateway.log");
        ASSERT_TRUE(gw->ready());
        // on_msg is static and finds the fixture through ctx, so this is set before any message
        // can arrive.
        c.ctx = this;
        ASSERT_EQ(MqttSnClient_Init(&c, &net, on_msg, tx, sizeof tx, rx, sizeof rx, 2000, &mqttsn_test::sems,
                                    &_mem),
                  0);
        ASSERT_EQ(MqttSnClient_NetConnect(&c, "127.0.0.1", gw->port, 1000), 0);
    }
    void TearDown() override {
        MqttSnClient_NetDisconnect(&c);
        MqttSnClient_DeInit(&c);
    }
    // Copies the payload by its length, so the record stays valid after the callback and needs no
    // closing zero.
    static int on_msg(MqttSnClient *cl, MqttSnMessage *m, uint8_t, uint8_t) {
        static_cast<MqttSnGateway *>(cl->ctx)->got.push_back(
            {m->topic_id, m->topic_type,
             std::string(reinterpret_cast<const char *>(m->buffer), m->buffer_length)});
        return 0;
    }
    // Returns the kit's error if there is one, else the gateway's code, so 0 means both succeeded.
    // The code starts at 0xFF so that an answer never filled in cannot pass for acceptance.
    int connect(const char *id, bool will) {
        MqttSnPacket conn{};
        conn.type = MQTTSN_CONNECT;
        conn.flags.clean_session = 1;
        conn.flags.will = will;
        conn.duration = 60;
        conn.client_id = U(id);
        conn.client_id_length = uint16_t(strlen(id));
        MqttSnPacket wt{}, wm{};
        wt.type = MQTTSN_WILLTOPIC;
        wt.text = U("sn/will");
        wt.text_length = 7;
        wm.type = MQTTSN_WILLMSG;
        wm.data = U("gone");
        wm.data_length = 4;
        uint8_t code = 0xFF;
        int rc = MqttSnClient_Connect(&c, &conn, &wt, &wm, &code);
        return rc ? rc : code;
    }
    // A msg of 0 goes with QoS 0 and -1, which get no acknowledgement to match; QoS 1 and 2 need a
    // nonzero id.
    int publish(uint8_t qos, uint8_t type, uint16_t tid, uint16_t msg, const char *text) {
        MqttSnPacket p{};
        p.type = MQTTSN_PUBLISH;
        p.flags.qos = qos;
        p.flags.topic_type = type;
        p.topic_id = tid;
        p.msg_id = msg;
        p.data = U(text);
        p.data_length = uint32_t(strlen(text));
        return MqttSnClient_Publish(&c, &p, nullptr);
    }
    int subscribe(const char *name, uint16_t *tid) {
        MqttSnPacket s{};
        s.type = MQTTSN_SUBSCRIBE;
        s.flags.qos = 1;
        s.msg_id = next++;
        s.text = U(name);
        s.text_length = uint16_t(strlen(name));
        uint8_t code = 0xFF;
        int rc = MqttSnClient_Subscribe(&c, &s, tid, &code);
        return rc ? rc : code;
    }
    // Drives the client in short waits until got holds n messages. A wait ending in -7 is only a
    // quiet slice, while another error gives false at once. Messages received earlier count too,
    // so n is a total for the test.
    bool wait_messages(size_t n, std::chrono::milliseconds t = 15s) {
        auto end = std::chrono::steady_clock::now() + t;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            int rc = MqttSnClient_WaitMessage(&c, 200);
            if (rc != 0 && rc != -7) return false;
        }
        return got.size() >= n;
    }

    // Members are destroyed in reverse order, so the gateway goes before the broker it forwards
    // to.
    Mosquitto broker;
    std::unique_ptr<GatewayPeer> gw;
    Udp udp;
    MqttNet net{&udp, _connect, _read, _write, _close, _peek, nullptr};
    uint8_t tx[1024], rx[1024];
    MqttSnClient c{};
    std::vector<Received> got;
    // Shared by register, subscribe and publish so that their ids differ; it starts at 1 because 0
    // stands for no id.
    uint16_t next = 1;
};

TEST_F(MqttSnGateway, ConnectWithWillRegisterAndPublishAtEveryQos) {
    Subscriber sub(broker.plain, "sn/a", 3, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker));
    ASSERT_EQ(connect("dev-1", true), 0);
    uint16_t tid = 0;
    uint8_t code = 0xFF;
    ASSERT_EQ(MqttSnClient_Register(&c, next++, "sn/a", &tid, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_NE(tid, 0);
    // Register took id 1, so QoS 0 goes out with 0, QoS 1 with 2 and QoS 2 with 3.
    for (uint8_t qos : {0, 1, 2}) {
        std::string text = "q" + std::to_string(qos);
        EXPECT_EQ(publish(qos, MQTTSN_TOPIC_NORMAL, tid, qos ? next++ : 0, text.c_str()), 0) << int(qos);
    }
    std::string out = sub.wait_output(3);
    EXPECT_NE(out.find("sn/a|0|0|q0"), std::string::npos) << out;
    EXPECT_NE(out.find("q1"), std::string::npos) << out;
    EXPECT_NE(out.find("q2"), std::string::npos) << out;
    // The will reached the broker with the client's connection.
    EXPECT_TRUE(broker.wait_log("dev-1")) << broker.log();
    // 0a is the whole length, 10: length, type 07 and flags 00 take three bytes and "sn/will"
    // seven.
    EXPECT_NE(gw->command("dump").find("0a0700736e2f77696c6c"), std::string::npos);  // WILLTOPIC "sn/will"
}

TEST_F(MqttSnGateway, QosMinusOneOnPredefinedTopicNeedsNoConnection) {
    Subscriber sub(broker.plain, "sn/pre", 1, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker));
    // SetUp has only opened the socket; no CONNECT was sent.
    ASSERT_EQ(publish(MQTTSN_QOS_M1, MQTTSN_TOPIC_PREDEFINED, 300, 0, "m1"), 0);
    EXPECT_NE(sub.wait_output(1).find("sn/pre|0|0|m1"), std::string::npos);
    // 0c is PUBLISH; flags 61 are the QoS bits 11 (0x60) plus topic type 1, predefined; 300 is
    // 0x012C.
    EXPECT_NE(gw->command("dump").find("0c61012c"), std::string::npos);  // topic id 0x01 0x2C
}

TEST_F(MqttSnGateway, WildcardSubscriptionIsRegisteredByTheGatewayFirst) {
    ASSERT_EQ(connect("dev-2", false), 0);
    // Starts nonzero so that the 0 checked below must have been written by the call.
    uint16_t tid = 0xFFFF;
    ASSERT_EQ(subscribe("sn/in/#", &tid), 0);
    EXPECT_EQ(tid, 0);  // a wildcard has no id until the gateway registers one
    ASSERT_TRUE(broker.wait_log("SUBSCRIBE", 10s, 1));
    mqtt_test::publish(broker.plain, "sn/in/x", "hello", 1);
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[0].topic_type, MQTTSN_TOPIC_NORMAL);
    EXPECT_NE(got[0].topic_id, 0);
    // The client answered the gateway's REGISTER.
    EXPECT_NE(gw->command("dump").find("070b"), std::string::npos);
}

TEST_F(MqttSnGateway, SleepHoldsMessagesUntilPingWithClientId) {
    ASSERT_EQ(connect("dev-3", false), 0);
    uint16_t tid = 0;
    ASSERT_EQ(subscribe("sn/sleep", &tid), 0);
    ASSERT_TRUE(broker.wait_log("SUBSCRIBE", 10s, 1));
    // A DISCONNECT with a duration asks for sleep instead of an end; the ping below follows about
    // one second later, within these two.
    uint16_t two = 2;
    ASSERT_EQ(MqttSnClient_Disconnect(&c, &two), 0);  // the gateway's DISCONNECT answers it
    mqtt_test::publish(broker.plain, "sn/sleep", "while-asleep", 1);
    // Nothing arrives while asleep.
    EXPECT_FALSE(wait_messages(1, 1s));
    // The client id tells the gateway which sleeper is awake and may have its held messages.
    ASSERT_EQ(MqttSnClient_Ping(&c, "dev-3"), 0);
    ASSERT_TRUE(wait_messages(1));
    EXPECT_EQ(got[0].data, "while-asleep");
    // A plain topic name got its id with the subscription, so the message carries that same id.
    EXPECT_EQ(got[0].topic_id, tid);
}

TEST_F(MqttSnGateway, SilenceTimesOutAndGatewayDisconnectEndsTheConnection) {
    ASSERT_EQ(connect("dev-4", false), 0);
    ASSERT_EQ(gw->command("silence 1"), "ok\n");
    // The socket still works, so the missing answer shows as the timeout -7.
    EXPECT_EQ(MqttSnClient_Ping(&c, nullptr), -7);
    ASSERT_EQ(gw->command("silence 0"), "ok\n");
    ASSERT_EQ(gw->command("rc 5 3"), "ok\n");  // the next CONNACK says "not supported"
    // The exchange itself succeeds, so connect returns the gateway's code 3, not a negative kit
    // error.
    EXPECT_EQ(connect("dev-4", false), 3);
    ASSERT_EQ(gw->command("disconnect"), "ok\n");
    int rc = -7;
    // Quiet waits are repeated up to 50 times; the first other result ends the loop and must be
    // -16.
    for (int i = 0; i < 50 && rc == -7; i++) rc = MqttSnClient_WaitMessage(&c, 200);
    EXPECT_EQ(rc, -16);
}

}  // namespace
