// The MQTT codec against byte vectors of the 3.1.1 and 5 standards, the
// remaining-length boundaries, and broker bytes that lie about lengths; the
// kit's reader over an in-memory stream (pieces, acknowledgements, errors).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mqtt/mqtt_client.h"
#include "platform/mqtt/mqtt_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that character literals and values above 0x7F can share one braced list without
// narrowing errors; each value is then cut to its low eight bits.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Gives the encoder f far more room than the packets here need, then trims the buffer to the
// length it returned. A negative result fails the expectation and yields an empty vector, so the
// caller's byte comparison fails as well.
template <class F>
Bytes encode(F f) {
    Bytes b(70000);
    int n = f(b.data(), b.size());
    EXPECT_GE(n, 0);
    // A negative n cast straight to size_t would become a huge size, so it is mapped to 0 first.
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
}

TEST(MqttCodec, RemainingLengthBoundaries) {
    // The rows sit on both sides of each change in encoded length. Each byte carries seven bits,
    // lowest group first, and its top bit says that another byte follows: 128 is a zero group plus
    // 1 * 128, hence 80 01.
    const struct {
        uint32_t value;
        Bytes bytes;
    } rows[] = {
        {0, B({0x00})},
        {127, B({0x7F})},
        {128, B({0x80, 0x01})},
        {16383, B({0xFF, 0x7F})},
        {16384, B({0x80, 0x80, 0x01})},
        {2097151, B({0xFF, 0xFF, 0x7F})},
        {2097152, B({0x80, 0x80, 0x80, 0x01})},
        {268435455, B({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const auto &r : rows) {
        // Four bytes are enough for 268435455, the largest value in the table.
        uint8_t out[4];
        int n = mqtt_encode_varint(r.value, out);
        EXPECT_EQ(Bytes(out, out + n), r.bytes) << r.value;
        uint32_t v = 0;
        size_t used = 0;
        EXPECT_EQ(mqtt_decode_varint(r.bytes.data(), r.bytes.size(), &v, &used), MqttRc::ok);
        EXPECT_EQ(v, r.value);
        EXPECT_EQ(used, r.bytes.size());
        // One byte short asks for more.
        EXPECT_EQ(mqtt_decode_varint(r.bytes.data(), r.bytes.size() - 1, &v, &used),
                  r.bytes.size() > 1 ? MqttRc::cont : MqttRc::cont);
    }
    uint8_t out[4];
    // 268435456 is 128 to the fourth power, one more than four groups of seven bits can hold, so
    // the encoder must report -1 instead of a fifth byte.
    EXPECT_EQ(mqtt_encode_varint(268435456, out), -1);
    // The fourth byte still has its continuation bit set. That is an error in itself, so the
    // decoder must answer malformed and not ask for more input.
    Bytes five = B({0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    uint32_t v;
    size_t used;
    EXPECT_EQ(mqtt_decode_varint(five.data(), five.size(), &v, &used), MqttRc::malformed);
}

TEST(MqttCodec, PublishHeadersAcrossTheLengthBoundaries) {
    // Topic "a": body = 2 + 1 + payload (QoS 0, v3), so the body size is payload + 3.
    for (uint32_t body : {127u, 128u, 16383u, 16384u}) {
        for (uint8_t level : {uint8_t{4}, uint8_t{5}}) {
            uint32_t extra = level == 5 ? 1 : 0;  // empty properties
            // Works back from the wanted body size to the payload length. For body 128 at level 5
            // that is 128 - 3 - 1 = 124 bytes.
            MqttPublishHeader p{level, 0, 0, 0, 0, "a", body - 3 - extra};
            Bytes h = encode([&](uint8_t *b, size_t n) { return mqtt_encode_publish_header(b, n, p); });
            Bytes full = h;
            // The encoder writes the header only, so filler stands in for the payload; without it
            // the decoder would see an incomplete packet.
            full.resize(h.size() + p.payload_length, 'x');
            MqttDecoded d;
            size_t used = 0;
            ASSERT_EQ(mqtt_decode_packet(full.data(), full.size(), level, &d, &used), MqttRc::ok) << body;
            EXPECT_EQ(d.header.remaining, body);
            // The header length is the type byte plus the remaining-length bytes: 2 for body 127,
            // 3 for 128 and 16383, 4 for 16384.
            EXPECT_EQ(d.header.length, body < 128 ? 2 : body < 16384 ? 3 : 4);
            EXPECT_EQ(used, full.size());
            EXPECT_EQ(d.publish.payload_length, p.payload_length);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.publish.topic), d.publish.topic_length),
                      "a");
        }
    }
}

TEST(MqttCodec, PacketsAsTheStandardsSpellThem) {
    // The remaining length 14 is ten bytes of protocol name, level, flags and keep-alive, plus the
    // two-byte length and two characters of the client id.
    MqttConnect c311{4, 1, 60, "ab", nullptr, nullptr, nullptr};
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_connect(b, n, c311); }),
              B({0x10, 14, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 60, 0, 2, 'a', 'b'}));
    // Level 5 adds one byte, the zero length of the empty properties between keep-alive and client
    // id, which makes 15.
    MqttConnect c5{5, 1, 60, "ab", nullptr, nullptr, nullptr};
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_connect(b, n, c5); }),
              B({0x10, 15, 0, 4, 'M', 'Q', 'T', 'T', 5, 0x02, 0, 60, 0, 0, 2, 'a', 'b'}));
    const uint8_t bye[] = {'b', 'y'};
    MqttWill w{1, 1, "w", bye, 2};
    // The flag byte 0xEC is user name 0x80, password 0x40, will retain 0x20, will QoS 1 as 0x08
    // and will 0x04; clean session stays 0. The payload order is fixed: client id (empty here),
    // will topic, will message, user name, password.
    MqttConnect cw{4, 0, 10, "", "u", "p", &w};
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_connect(b, n, cw); }),
              B({0x10, 25, 0,   4, 'M', 'Q', 'T', 'T', 4, 0xEC, 0, 10, 0,  0,
                 0,    1,  'w', 0, 2,   'b', 'y', 0,   1, 'u',  0, 1,  'p'}));
    // 0x3B is type 0x30 with dup 0x08, QoS 1 as 0x02 and retain 0x01. The packet id follows the
    // topic only because the QoS is above 0.
    MqttPublishHeader p{4, 1, 1, 1, 10, "t/x", 0};
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_publish_header(b, n, p); }),
              B({0x3B, 7, 0, 3, 't', '/', 'x', 0, 10}));
    // The low nibble of a PUBREL must be 2, so the first byte is 0x62 and not 0x60. The id goes
    // out high byte first.
    EXPECT_EQ(encode([](uint8_t *b, size_t n) { return mqtt_encode_ack(b, n, MQTT_PUBREL, 0x1234); }),
              B({0x62, 2, 0x12, 0x34}));
    MqttTopic t{"s/#", 2};
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_subscribe(b, n, 4, 11, &t, 1); }),
              B({0x82, 8, 0, 11, 0, 3, 's', '/', '#', 2}));
    // The length is 8 as in the SUBSCRIBE above, but made up differently: level 5 adds an empty
    // properties byte, while UNSUBSCRIBE has no QoS byte after the filter.
    EXPECT_EQ(encode([&](uint8_t *b, size_t n) { return mqtt_encode_unsubscribe(b, n, 5, 11, &t, 1); }),
              B({0xA2, 8, 0, 11, 0, 0, 3, 's', '/', '#'}));
    EXPECT_EQ(encode([](uint8_t *b, size_t n) { return mqtt_encode_empty(b, n, MQTT_PINGREQ); }),
              B({0xC0, 0}));
    EXPECT_EQ(encode([](uint8_t *b, size_t n) { return mqtt_encode_empty(b, n, MQTT_DISCONNECT); }),
              B({0xE0, 0}));
    // The packet needs 16 bytes, so four cannot hold it; lack of room is reported as -2.
    uint8_t small[4];
    EXPECT_EQ(mqtt_encode_connect(small, sizeof small, c311), -2);
}

// A wildcard in a PUBLISH topic or a malformed filter makes a broker close
// the connection: the encoders refuse them and write nothing.
TEST(MqttCodec, WildcardTopicsAndMalformedFiltersAreRefusedBeforeEncoding) {
    // The columns say whether the text is valid as a topic name and as a filter. Empty levels such
    // as in "a//b" are valid in both. A wildcard is valid in filters only, must fill its whole
    // level, and "#" must also be the last level.
    const struct {
        const char *topic;
        bool name, filter;
    } rows[] = {
        {"a/b", true, true},    {"/", true, true},       {"a//b", true, true},   {"", false, false},
        {"a/+", false, true},   {"#", false, true},      {"+", false, true},     {"+/a/#", false, true},
        {"a/#", false, true},   {"a/#/b", false, false}, {"a+", false, false},   {"a/b#", false, false},
        {"+a/b", false, false}, {"##", false, false},    {"a/++", false, false},
    };
    uint8_t buf[64];
    for (const auto &r : rows) {
        const size_t n = strlen(r.topic);
        EXPECT_EQ(mqtt_topic_name_valid(r.topic, n), r.name) << r.topic;
        EXPECT_EQ(mqtt_topic_filter_valid(r.topic, n), r.filter) << r.topic;
        MqttPublishHeader p{4, 0, 0, 0, 0, r.topic, 1};
        EXPECT_EQ(mqtt_encode_publish_header(buf, sizeof buf, p) > 0, r.name) << r.topic;
        // The tested topic comes second, after a good one, so an encoder that checked just the
        // first entry would fail here.
        MqttTopic t[] = {{"ok/1", 1}, {r.topic, 1}};
        EXPECT_EQ(mqtt_encode_subscribe(buf, sizeof buf, 4, 11, t, 2) > 0, r.filter) << r.topic;
        EXPECT_EQ(mqtt_encode_unsubscribe(buf, sizeof buf, 5, 11, t, 2) > 0, r.filter) << r.topic;
    }
}

TEST(MqttCodec, ReceivedPacketsOfBothLevels) {
    struct Row {
        const char *what;
        uint8_t level;
        Bytes bytes;
        MqttRc rc;
    };
    // Three kinds of failure are kept apart: malformed for lengths or contents that contradict the
    // packet, packet_type for a type or flag nibble a client must not receive, and cont for a
    // packet that is merely incomplete. "truncated body" announces two bytes and has one, so more
    // input could still complete it.
    const Row rows[] = {
        {"connack v3", 4, B({0x20, 2, 1, 5}), MqttRc::ok},
        {"connack v5 with properties", 5, B({0x20, 6, 0, 0x87, 3, 0x21, 0, 10}), MqttRc::ok},
        {"connack v5 properties too long", 5, B({0x20, 4, 0, 0, 9, 0x21}), MqttRc::malformed},
        {"puback v3", 4, B({0x40, 2, 0, 7}), MqttRc::ok},
        {"puback v5 reason only", 5, B({0x40, 3, 0, 7, 0x10}), MqttRc::ok},
        {"puback id 0", 4, B({0x40, 2, 0, 0}), MqttRc::packet_id},
        {"pubrel with wrong flags", 4, B({0x60, 2, 0, 7}), MqttRc::packet_type},
        {"suback v5", 5, B({0x90, 4, 0, 11, 0, 1}), MqttRc::ok},
        {"suback without codes", 4, B({0x90, 2, 0, 11}), MqttRc::malformed},
        {"unsuback v3", 4, B({0xB0, 2, 0, 11}), MqttRc::ok},
        {"pingresp", 4, B({0xD0, 0}), MqttRc::ok},
        {"server disconnect v5", 5, B({0xE0, 2, 0x8B, 0}), MqttRc::ok},
        {"publish topic longer than the packet", 4, B({0x30, 4, 0, 9, 'a', 'b'}), MqttRc::malformed},
        {"publish QoS 3", 4, B({0x36, 3, 0, 1, 'a'}), MqttRc::malformed},
        {"publish QoS 1 without id room", 4, B({0x32, 3, 0, 1, 'a'}), MqttRc::malformed},
        {"publish v5 properties past the end", 5, B({0x30, 4, 0, 1, 'a', 5}), MqttRc::malformed},
        {"connect sent to a client", 4, B({0x10, 0}), MqttRc::packet_type},
        {"type 0", 4, B({0x00, 0}), MqttRc::packet_type},
        {"truncated body", 4, B({0x40, 2, 0}), MqttRc::cont},
    };
    for (const Row &r : rows) {
        MqttDecoded d;
        size_t used = 0;
        EXPECT_EQ(mqtt_decode_packet(r.bytes.data(), r.bytes.size(), r.level, &d, &used), r.rc) << r.what;
    }
    MqttDecoded d;
    size_t used;
    // The reason code is the second body byte, after the acknowledge flags; the properties that
    // follow must not disturb it.
    Bytes ack = B({0x20, 6, 0, 0x87, 3, 0x21, 0, 10});
    ASSERT_EQ(mqtt_decode_packet(ack.data(), ack.size(), 5, &d, &used), MqttRc::ok);
    EXPECT_EQ(d.connack.code, 0x87);
    // 0x3D is type 0x30 with dup 0x08, QoS 2 as 0x04 and retain 0x01. The ten remaining bytes are
    // five of topic, two of id, one of empty properties and two of payload.
    Bytes pub = B({0x3D, 10, 0, 3, 'a', '/', 'b', 0, 5, 0, 'h', 'i'});
    ASSERT_EQ(mqtt_decode_packet(pub.data(), pub.size(), 5, &d, &used), MqttRc::ok);
    EXPECT_EQ(d.publish.qos, 2);
    EXPECT_EQ(d.publish.retain, 1);
    EXPECT_EQ(d.publish.dup, 1);
    EXPECT_EQ(d.publish.packet_id, 5);
    EXPECT_EQ(d.publish.payload_length, 2u);
}

// ---- the kit's reader over a byte stream ----
struct Wire {
    Bytes in;  // what the broker sends
    size_t pos = 0;
    Bytes out;  // what the client wrote
    int writes = 0;
    // Hands out at most what is left, so a read can come back short. Once the script is used up it
    // returns -7 at once and ignores the timeout, so a test of silence does not wait.
    static int read(void *c, uint8_t *b, int32_t n, int32_t) {
        auto *w = static_cast<Wire *>(c);
        if (w->pos >= w->in.size()) return -7;
        size_t k = std::min(w->in.size() - w->pos, size_t(n));
        memcpy(b, w->in.data() + w->pos, k);
        w->pos += k;
        return int(k);
    }
    // Accepts the whole block and counts the call, which lets a test see how many writes one
    // packet took.
    static int write(void *c, const uint8_t *b, int32_t n, int32_t) {
        auto *w = static_cast<Wire *>(c);
        w->out.insert(w->out.end(), b, b + n);
        w->writes++;
        return n;
    }
    static int disconnect(void *) { return 0; }
};
// The tests drive the client from a single thread, so the semaphore operations need only report
// success.
int SemOk(MqttSem *) {
    return 0;
}
int SemTimer(MqttSem *, int32_t) {
    return 0;
}
// Moves on by 10 at each call without real time passing, so a limit of 100 is reached after ten
// calls. The value is shared by the tests and does not go back.
uint64_t Now() {
    static uint64_t t = 0;
    return t += 10;
}
const MqttSemOps kSems = {SemOk, SemOk, SemOk, SemTimer, SemOk, Now};

// The network table points at wire, and the client at this object and its buffers, so a Kit must
// stay where it was built and not be copied. wire is declared before net, which takes its address.
struct Kit {
    Wire wire;
    MqttNet net{&wire, nullptr, Wire::read, Wire::write, Wire::disconnect, nullptr, nullptr};
    // Kept small so that payloads of 150 or 200 bytes cannot fit in one buffer.
    uint8_t tx[64], rx[64];
    MqttClient c{};
    std::vector<std::string> pieces;
    std::vector<int> flags;  // new*2 + done
    int hooks = 0;
    Kit() {
        c.ctx = this;
        EXPECT_EQ(MqttClient_Init(&c, &net, OnMsg, tx, sizeof tx, rx, sizeof rx, 1000, &kSems), 0);
        // Set again after Init so that OnMsg finds its Kit whether or not Init resets the client.
        c.ctx = this;
        MqttClient_SetWriteHook(&c, Hook, this);
    }
    ~Kit() { MqttClient_DeInit(&c); }
    // Copies each piece into a string, so it can be checked after the callback has returned. The
    // flag value is 2 for a first piece, 0 for a middle one, 1 for the last and 3 for a message in
    // one piece.
    static int OnMsg(MqttClient *c, MqttMessage *m, uint8_t n, uint8_t d) {
        auto *k = static_cast<Kit *>(c->ctx);
        k->pieces.emplace_back(reinterpret_cast<const char *>(m->buffer), m->buffer_length);
        k->flags.push_back(n * 2 + d);
        return 0;
    }
    static int Hook(void *a, int) {
        static_cast<Kit *>(a)->hooks++;
        return 0;
    }
};

TEST(MqttKit, IncomingPublishComesInBufferSizedPiecesAndIsAcknowledged) {
    Kit k;
    std::string payload(150, 'p');
    // 157 is 2 + 3 for the topic, 2 for the id and 150 of payload; as bytes, 0x9D 0x01 is 29 + 1 *
    // 128.
    Bytes pub = B({0x32, 0x9D, 0x01, 0, 3, 't', '/', 'x', 0, 9});  // QoS 1, remaining 157
    pub.insert(pub.end(), payload.begin(), payload.end());
    k.wire.in = pub;
    EXPECT_EQ(MqttClient_WaitMessage(&k.c, 100), 0);
    // The first piece is shorter because topic and id take 7 of the 64 buffer bytes.
    ASSERT_EQ(k.pieces.size(), 3u);  // 57 + 64 + 29 bytes of payload
    EXPECT_EQ(k.flags, (std::vector<int>{2, 0, 1}));
    std::string joined = k.pieces[0] + k.pieces[1] + k.pieces[2];
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(k.wire.out, B({0x40, 2, 0, 9}));  // PUBACK
    EXPECT_EQ(k.hooks, 1);
}

TEST(MqttKit, LargeOutgoingPayloadIsOnePacketInSeveralWrites) {
    Kit k;
    // Wire does not react to writes, so the answer must be queued before Publish starts. Its id
    // has to match the 5 in the header.
    k.wire.in = B({0x40, 2, 0, 5});  // the PUBACK waiting for it
    std::string payload(200, 'q');
    MqttPublishHeader h{4, 1, 0, 0, 5, "big", uint32_t(payload.size())};
    EXPECT_EQ(MqttClient_Publish(&k.c, &h, reinterpret_cast<const uint8_t *>(payload.data())), 0);
    EXPECT_GT(k.wire.writes, 1);
    EXPECT_EQ(k.hooks, 1);  // once per packet
    MqttDecoded d;
    size_t used = 0;
    ASSERT_EQ(mqtt_decode_packet(k.wire.out.data(), k.wire.out.size(), 4, &d, &used), MqttRc::ok);
    // The decoder consuming every written byte shows that the several writes form exactly one
    // packet.
    EXPECT_EQ(used, k.wire.out.size());
    EXPECT_EQ(d.publish.payload_length, 200u);
}

TEST(MqttKit, WrongAnswersGiveTheKitsCodes) {
    const struct {
        const char *what;
        Bytes in;
        int rc;
    } rows[] = {
        {"ack of another id", B({0x40, 2, 0, 6}), -5},
        {"remaining length of five bytes", B({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), -3},
        {"nothing", Bytes{}, -7},
        {"a CONNECT", B({0x10, 0}), -4},
    };
    for (const auto &r : rows) {
        // A new Kit for each row keeps unread bytes of one case out of the next.
        Kit k;
        k.wire.in = r.in;
        MqttPublishHeader h{4, 1, 0, 0, 5, "t", 1};
        EXPECT_EQ(MqttClient_Publish(&k.c, &h, reinterpret_cast<const uint8_t *>("x")), r.rc) << r.what;
    }
    Kit k;
    // The packet is well formed, so the -4 can only come from its type.
    k.wire.in = B({0x90, 3, 0, 1, 0});  // SUBACK where the CONNACK belongs
    MqttConnect c{4, 1, 10, "x", nullptr, nullptr, nullptr};
    MqttConnAck ack{};
    EXPECT_EQ(MqttClient_Connect(&k.c, &c, &ack), -4);
}

TEST(MqttKit, QosTwoBothWays) {
    Kit k;
    // Incoming QoS 2: PUBREC goes out, then the broker's PUBREL gets a PUBCOMP.
    k.wire.in = B({0x34, 6, 0, 1, 'a', 0, 3, 'z', 0x62, 2, 0, 3});
    // One wait handles one incoming packet: the first takes the PUBLISH, the second the PUBREL.
    EXPECT_EQ(MqttClient_WaitMessage(&k.c, 100), 0);
    EXPECT_EQ(MqttClient_WaitMessage(&k.c, 100), 0);
    EXPECT_EQ(k.wire.out, B({0x50, 2, 0, 3, 0x70, 2, 0, 3}));
    // Outgoing QoS 2: PUBREC answered with PUBREL, then PUBCOMP ends it.
    Kit o;
    o.wire.in = B({0x50, 2, 0, 8, 0x70, 2, 0, 8});
    MqttPublishHeader h{4, 2, 0, 0, 8, "q", 1};
    EXPECT_EQ(MqttClient_Publish(&o.c, &h, reinterpret_cast<const uint8_t *>("y")), 0);
    // The PUBREL must be the last thing written, since the closing PUBCOMP gets no answer.
    Bytes tail(o.wire.out.end() - 4, o.wire.out.end());
    EXPECT_EQ(tail, B({0x62, 2, 0, 8}));
}

}  // namespace
