// The MQTT-SN kit over an in-memory datagram link with a scripted gateway:
// the will exchange of CONNECT, the QoS 2 flow, datagrams larger than a
// buffer both ways, datagrams that lie, a failed allocation, the answer to
// a sleep's DISCONNECT and a gateway's own DISCONNECT.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mqtt/mqttsn_client.h"
#include "platform/mqtt/std_sems.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Global, because the allocator callbacks take no context. Tests that set it do not clear it;
// SetUp does.
bool _fail_alloc = false;
void *_alloc(uint32_t n) {
    return _fail_alloc ? nullptr : malloc(n);
}
void _free(void *p) {
    free(p);
}
// The allocator given to the client at Init, through which the tests make its allocations fail.
constexpr MqttSnAlloc _mem = {_alloc, _free};

// The link: datagrams from the gateway in a queue; what the client writes is
// recorded and shown to the scripted gateway, which may queue answers.
struct Link {
    // One element is one datagram, so boundaries survive as they do on a real link.
    std::deque<Bytes> inbox;
    std::vector<Bytes> sent;
    // Runs inside _write on the same thread, so its answers are queued before the client starts to
    // wait for them. Left empty, it plays a silent gateway.
    std::function<void(const MqttSnPacket &)> gateway;
};

// Copies the start of the first datagram without removing it, so the client can learn its length
// before reading. An empty queue gives -7 at once, whatever the timeout.
int _peek(void *ctx, uint8_t *buf, int32_t n, int32_t) {
    auto *l = static_cast<Link *>(ctx);
    if (l->inbox.empty()) return -7;
    const Bytes &d = l->inbox.front();
    int32_t k = std::min<int32_t>(n, static_cast<int32_t>(d.size()));
    memcpy(buf, d.data(), k);
    return k;
}
// Like the socket glue: keeps reading datagrams until n bytes are in.
int _read(void *ctx, uint8_t *buf, int32_t n, int32_t) {
    auto *l = static_cast<Link *>(ctx);
    int32_t got = 0;
    // Asking for more than the first datagram holds also swallows the next one, so a client that
    // trusts a false length would lose its place in the queue.
    while (got < n && !l->inbox.empty()) {
        // Copied because pop_front destroys the element. Bytes beyond n are lost with it, as on a
        // datagram socket.
        Bytes d = l->inbox.front();
        l->inbox.pop_front();
        int32_t k = std::min<int32_t>(n - got, static_cast<int32_t>(d.size()));
        memcpy(buf + got, d.data(), k);
        got += k;
    }
    return got ? got : -7;
}
// Each call is one datagram. It is recorded before the gateway sees it, and anything the decoder
// rejects is recorded but not shown to the gateway.
int _write(void *ctx, const uint8_t *buf, int32_t n, int32_t) {
    auto *l = static_cast<Link *>(ctx);
    l->sent.emplace_back(buf, buf + n);
    MqttSnPacket p;
    if (l->gateway && mqttsn_decode(buf, n, &p) == MqttRc::ok) l->gateway(p);
    return n;
}

Bytes enc(const MqttSnPacket &p) {
    // Larger than any datagram a 16-bit length can describe.
    Bytes b(70000);
    int n = mqttsn_encode(b.data(), b.size(), p);
    EXPECT_GT(n, 0);
    b.resize(n > 0 ? n : 0);
    return b;
}
// Zeroes the whole packet, so a test fills in only the fields its type needs.
MqttSnPacket pkt(uint8_t type, uint16_t msg_id = 0) {
    MqttSnPacket p{};
    p.type = type;
    p.msg_id = msg_id;
    return p;
}
// A first byte of 1 marks the long form, where two length bytes follow and the type is at index 3.
// Otherwise the first byte is the length and the type is at index 1.
uint8_t type_of(const Bytes &b) {
    return b[0] == 1 ? b[3] : b[1];
}

struct Piece {
    uint8_t is_new, done;
    uint16_t topic_id;
    std::string data;
};

// Each test gets a new fixture with its own link and client. The client holds pointers into the
// fixture, among them ctx, by which on_msg finds its way back.
struct MqttSnKit : ::testing::Test {
    Link link;
    MqttNet net{&link, nullptr, _read, _write, nullptr, _peek, nullptr};
    // Datagrams above 1024 bytes do not fit here, which is what brings the allocator into play.
    uint8_t tx[1024], rx[1024];
    MqttSnClient c{};
    std::vector<Piece> pieces;

    static int on_msg(MqttSnClient *cl, MqttSnMessage *m, uint8_t n, uint8_t d) {
        auto *self = static_cast<MqttSnKit *>(cl->ctx);
        self->pieces.push_back(
            {n, d, m->topic_id, std::string(reinterpret_cast<const char *>(m->buffer), m->buffer_length)});
        return 0;
    }
    void SetUp() override {
        // The flag outlives the fixture, so a test that ended with failing allocations would
        // otherwise spoil the next one.
        _fail_alloc = false;
        c.ctx = this;
        ASSERT_EQ(
            MqttSnClient_Init(&c, &net, on_msg, tx, sizeof tx, rx, sizeof rx, 300, &mqttsn_test::sems, &_mem),
            0);
    }
    void TearDown() override { MqttSnClient_DeInit(&c); }
    // Queues a packet as if the gateway had sent it; tests also call it directly for packets the
    // client did not ask for.
    void answer(const MqttSnPacket &p) { link.inbox.push_back(enc(p)); }
};

TEST_F(MqttSnKit, ConnectSendsTheWillWhenTheGatewayAsksAndKeepsAnyConnackCode) {
    // Each step is sent only in reply to the one before, so the client has to go through the will
    // topic and the will message in order to reach CONNACK.
    link.gateway = [&](const MqttSnPacket &p) {
        if (p.type == MQTTSN_CONNECT) answer(pkt(MQTTSN_WILLTOPICREQ));
        if (p.type == MQTTSN_WILLTOPIC) answer(pkt(MQTTSN_WILLMSGREQ));
        if (p.type == MQTTSN_WILLMSG) {
            auto a = pkt(MQTTSN_CONNACK);
            a.return_code = 3;
            answer(a);
        }
    };
    auto conn = pkt(MQTTSN_CONNECT);
    conn.flags.will = conn.flags.clean_session = 1;
    conn.duration = 20;
    conn.client_id = reinterpret_cast<const uint8_t *>("id");
    conn.client_id_length = 2;
    auto wt = pkt(MQTTSN_WILLTOPIC);
    wt.flags.qos = 1;
    wt.text = reinterpret_cast<const uint8_t *>("will/t");
    wt.text_length = 6;
    auto wm = pkt(MQTTSN_WILLMSG);
    wm.data = reinterpret_cast<const uint8_t *>("gone");
    wm.data_length = 4;
    uint8_t code = 0;
    // The result 0 says that the exchange was completed; the gateway's verdict, here 3, comes back
    // separately in code.
    ASSERT_EQ(MqttSnClient_Connect(&c, &conn, &wt, &wm, &code), 0);
    EXPECT_EQ(code, 3);
    ASSERT_EQ(link.sent.size(), 3u);
    // Length, type, flags, protocol id, two bytes of duration and the client id. The flags 0x0C
    // are will 0x08 plus clean session 0x04.
    EXPECT_EQ(link.sent[0], Bytes({8, 0x04, 0x0C, 0x01, 0, 20, 'i', 'd'}));
    EXPECT_EQ(type_of(link.sent[1]), MQTTSN_WILLTOPIC);
    EXPECT_EQ(link.sent[2], Bytes({6, 0x09, 'g', 'o', 'n', 'e'}));
}

TEST_F(MqttSnKit, QosTwoFlowAndQosMinusOneNeedsNoAnswer) {
    link.gateway = [&](const MqttSnPacket &p) {
        if (p.type == MQTTSN_PUBLISH && p.flags.qos == 2) answer(pkt(MQTTSN_PUBREC, p.msg_id));
        if (p.type == MQTTSN_PUBREL) answer(pkt(MQTTSN_PUBCOMP, p.msg_id));
    };
    auto pub = pkt(MQTTSN_PUBLISH, 9);
    pub.flags.qos = 2;
    pub.topic_id = 5;
    pub.data = reinterpret_cast<const uint8_t *>("hi");
    pub.data_length = 2;
    ASSERT_EQ(MqttSnClient_Publish(&c, &pub, nullptr), 0);
    // The PUBLISH and the PUBREL; the PUBCOMP that ends the flow needs no reply.
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1], Bytes({4, 0x10, 0, 9}));

    pub.flags.qos = MQTTSN_QOS_M1;
    pub.flags.topic_type = MQTTSN_TOPIC_PREDEFINED;
    pub.topic_id = 300;
    ASSERT_EQ(MqttSnClient_Publish(&c, &pub, nullptr), 0);
    // The flags 0x61 are QoS -1 as 0x60 plus the predefined topic type 0x01, and 300 is 0x012C.
    // The message id goes out as 0 although pub still holds 9, since nothing will acknowledge it.
    EXPECT_EQ(link.sent.back(), Bytes({9, 0x0C, 0x61, 0x01, 0x2C, 0, 0, 'h', 'i'}));

    // A silent gateway: the exchange times out.
    link.gateway = nullptr;
    // QoS 1 has to wait for a PUBACK, so the silence that QoS -1 tolerates now surfaces as the
    // link's -7.
    pub.flags.qos = 1;
    EXPECT_EQ(MqttSnClient_Publish(&c, &pub, nullptr), -7);
}

// Topic names and filters the gateway's broker would close on are refused
// before anything is sent; good ones go out.
TEST_F(MqttSnKit, WildcardNamesAndMalformedFiltersAreRefusedBeforeSending) {
    // Acknowledges every request it knows, so a failed call in this test is the client's own
    // refusal.
    link.gateway = [&](const MqttSnPacket &p) {
        if (p.type == MQTTSN_REGISTER) answer(pkt(MQTTSN_REGACK, p.msg_id));
        if (p.type == MQTTSN_SUBSCRIBE) answer(pkt(MQTTSN_SUBACK, p.msg_id));
        if (p.type == MQTTSN_UNSUBSCRIBE) answer(pkt(MQTTSN_UNSUBACK, p.msg_id));
    };
    auto text = [](MqttSnPacket &p, const char *t) {
        p.text = reinterpret_cast<const uint8_t *>(t);
        p.text_length = static_cast<uint16_t>(strlen(t));
    };
    const struct {
        uint8_t topic_type;
        const char *topic;
        bool name, filter;
    } rows[] = {
        {MQTTSN_TOPIC_NORMAL, "sn/a", true, true},  {MQTTSN_TOPIC_NORMAL, "sn/+", false, true},
        {MQTTSN_TOPIC_NORMAL, "#", false, true},    {MQTTSN_TOPIC_NORMAL, "sn/#/b", false, false},
        {MQTTSN_TOPIC_NORMAL, "sn+", false, false}, {MQTTSN_TOPIC_SHORT, "ab", true, true},
        {MQTTSN_TOPIC_SHORT, "a+", false, false},   {MQTTSN_TOPIC_SHORT, "+/", false, true},
    };
    uint16_t id = 1;
    for (const auto &r : rows) {
        uint16_t tid = 0;
        uint8_t code = 0;
        // A short topic travels as two characters in the id field, first one high: "ab" becomes
        // 0x6162. The uint8_t casts prevent sign extension. For the one-character "#" the second
        // index reads the terminator, and the value is not used.
        const uint16_t short_id = static_cast<uint16_t>(uint8_t(r.topic[0]) << 8 | uint8_t(r.topic[1]));
        link.sent.clear();
        // Only normal topics have a name to register, so the name check of short ones is tried
        // through a QoS 0 PUBLISH, which waits for no answer.
        if (r.topic_type == MQTTSN_TOPIC_NORMAL) {
            EXPECT_EQ(MqttSnClient_Register(&c, id++, r.topic, &tid, &code), r.name ? 0 : -1) << r.topic;
        } else {
            auto pub = pkt(MQTTSN_PUBLISH);
            pub.flags.topic_type = MQTTSN_TOPIC_SHORT;
            pub.topic_id = short_id;
            EXPECT_EQ(MqttSnClient_Publish(&c, &pub, &code), r.name ? 0 : -1) << r.topic;
        }
        // The count tells a refusal before sending from a failure after it; sent is cleared before
        // each attempt for this reason.
        EXPECT_EQ(link.sent.size(), r.name ? 1u : 0u) << r.topic;
        for (uint8_t type : {uint8_t{MQTTSN_SUBSCRIBE}, uint8_t{MQTTSN_UNSUBSCRIBE}}) {
            link.sent.clear();
            auto sub = pkt(type, id++);
            sub.flags.topic_type = r.topic_type;
            if (r.topic_type == MQTTSN_TOPIC_NORMAL)
                text(sub, r.topic);
            else
                sub.topic_id = short_id;
            int rc = type == MQTTSN_SUBSCRIBE ? MqttSnClient_Subscribe(&c, &sub, &tid, &code)
                                              : MqttSnClient_Unsubscribe(&c, &sub);
            EXPECT_EQ(rc, r.filter ? 0 : -1) << r.topic;
            EXPECT_EQ(link.sent.size(), r.filter ? 1u : 0u) << r.topic;
        }
    }
}

TEST_F(MqttSnKit, LargePublishGoesOutInOneDatagram) {
    std::string payload(1024, 'z');
    auto pub = pkt(MQTTSN_PUBLISH);
    pub.topic_id = 1;
    pub.data = reinterpret_cast<const uint8_t *>(payload.data());
    pub.data_length = 1024;
    ASSERT_EQ(MqttSnClient_Publish(&c, &pub, nullptr), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    // 1024 bytes of payload plus nine of header: three for the long length, one each for type and
    // flags, two each for topic id and message id.
    EXPECT_EQ(link.sent[0].size(), 1033u);

    _fail_alloc = true;
    // With no memory for the datagram the call reports -9 and nothing goes out, not even a part of
    // it.
    EXPECT_EQ(MqttSnClient_Publish(&c, &pub, nullptr), -9);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(MqttSnKit, ReceivingRegistersPiecesAcknowledgementsAndBadDatagrams) {
    auto reg = pkt(MQTTSN_REGISTER, 4);
    reg.topic_id = 17;
    reg.text = reinterpret_cast<const uint8_t *>("a/b");
    reg.text_length = 3;
    answer(reg);
    link.inbox.push_back(Bytes({9, 0x0C, 0x00, 0x00, 0x11}));  // says 9, is 5: dropped
    std::string big(1500, 'q');
    // A marker in the last byte, so that a lost or shifted tail would show.
    big[1499] = 'E';
    auto pub = pkt(MQTTSN_PUBLISH, 3);
    pub.flags.qos = 1;
    pub.topic_id = 17;
    pub.data = reinterpret_cast<const uint8_t *>(big.data());
    pub.data_length = 1500;
    answer(pub);
    auto small = pkt(MQTTSN_PUBLISH);
    small.topic_id = 17;
    small.data = reinterpret_cast<const uint8_t *>("s");
    small.data_length = 1;
    answer(small);

    // One wait for each queued datagram, the dropped one included: it returns 0 too and shows only
    // in the counter.
    for (int i = 0; i < 4; i++) EXPECT_EQ(MqttSnClient_WaitMessage(&c, 100), 0) << i;
    EXPECT_EQ(c.dropped, 1u);
    // The small PUBLISH has QoS 0 and gets no acknowledgement, and neither does the dropped
    // datagram.
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0], Bytes({7, 0x0B, 0, 17, 0, 4, 0}));  // REGACK accepted
    EXPECT_EQ(link.sent[1], Bytes({7, 0x0D, 0, 17, 0, 3, 0}));  // PUBACK
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].is_new && !pieces[0].done);
    // The 1500 bytes arrive as 1024 and 476; only the first piece is marked new and only the last
    // one done.
    EXPECT_EQ(pieces[0].data.size(), 1024u);
    EXPECT_TRUE(!pieces[1].is_new && pieces[1].done);
    EXPECT_EQ(pieces[1].data.size(), 476u);
    EXPECT_EQ(pieces[1].data.back(), 'E');
    EXPECT_TRUE(pieces[2].is_new && pieces[2].done);
    EXPECT_EQ(pieces[2].data, "s");

    // No memory for a large datagram: reported, and the link stays in step.
    _fail_alloc = true;
    answer(pub);
    answer(small);
    EXPECT_EQ(MqttSnClient_WaitMessage(&c, 100), -9);
    EXPECT_EQ(c.alloc_fails, 1u);
    // The small message arriving intact shows that the large datagram was removed whole despite
    // the failed allocation.
    EXPECT_EQ(MqttSnClient_WaitMessage(&c, 100), 0);
    EXPECT_EQ(pieces.back().data, "s");
    EXPECT_TRUE(link.inbox.empty());
}

TEST_F(MqttSnKit, GatewayDisconnectAnswersSleepElseEndsTheConnection) {
    link.gateway = [&](const MqttSnPacket &p) {
        if (p.type == MQTTSN_DISCONNECT) answer(pkt(MQTTSN_DISCONNECT));
    };
    // The duration is passed by pointer and appears as the last two bytes of the DISCONNECT.
    uint16_t two = 2;
    ASSERT_EQ(MqttSnClient_Disconnect(&c, &two), 0);
    EXPECT_EQ(link.sent.back(), Bytes({4, 0x18, 0, 2}));
    // The gateway's DISCONNECT must be consumed as the answer; left in the queue, it would end the
    // connection at the next wait.
    EXPECT_TRUE(link.inbox.empty());

    // The same packet, now without a request before it, ends the connection with -16.
    answer(pkt(MQTTSN_DISCONNECT));
    EXPECT_EQ(MqttSnClient_WaitMessage(&c, 100), -16);
}

TEST_F(MqttSnKit, PingWithClientIdAndWillUpdates) {
    link.gateway = [&](const MqttSnPacket &p) {
        if (p.type == MQTTSN_PINGREQ) answer(pkt(MQTTSN_PINGRESP));
        if (p.type == MQTTSN_WILLTOPICUPD || p.type == MQTTSN_WILLMSGUPD) {
            auto a = pkt(p.type == MQTTSN_WILLTOPICUPD ? MQTTSN_WILLTOPICRESP : MQTTSN_WILLMSGRESP);
            // The two replies carry different codes, so a result taken from the wrong one would be
            // noticed.
            a.return_code = p.type == MQTTSN_WILLMSGUPD ? 2 : 0;
            answer(a);
        }
    };
    ASSERT_EQ(MqttSnClient_Ping(&c, "dev"), 0);
    EXPECT_EQ(link.sent.back(), Bytes({5, 0x16, 'd', 'e', 'v'}));
    // Starts at a value the gateway does not send, so the later check for 0 proves that the call
    // wrote it.
    uint8_t code = 9;
    // Without a topic the packet is just length and type, with no flags byte; in MQTT-SN this
    // deletes the stored will.
    ASSERT_EQ(MqttSnClient_WillTopicUpdate(&c, nullptr, 0, 0, &code), 0);
    EXPECT_EQ(link.sent.back(), Bytes({2, 0x1A}));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(MqttSnClient_WillMsgUpdate(&c, reinterpret_cast<const uint8_t *>("m"), 1, &code), 0);
    EXPECT_EQ(code, 2);

    // The gateway's own PINGREQ is answered.
    link.gateway = nullptr;
    // Sent without a request from the client, so the PINGRESP must come from the waiting call
    // itself.
    answer(pkt(MQTTSN_PINGREQ));
    EXPECT_EQ(MqttSnClient_WaitMessage(&c, 100), 0);
    EXPECT_EQ(link.sent.back(), Bytes({2, 0x17}));
}

}  // namespace
