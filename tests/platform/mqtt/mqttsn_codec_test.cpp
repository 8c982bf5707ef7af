// The MQTT-SN codec against byte layouts of the 1.2 standard, both length
// forms, and gateway datagrams that lie about their length or are cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mqtt/mqttsn_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each int is cut to its low eight bits, so numbers and character constants can stand side by side
// in one expected row.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
// Only the pointer type changes and nothing is copied, so the characters must outlive each packet
// that points at them.
const uint8_t *U(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

// The buffer is larger than 65535, the biggest total a two-byte length can state, so space is not
// what limits a test packet. A negative result is an error code: the expectation fails and the
// returned vector is empty, because casting it to size_t would ask for an enormous resize.
Bytes encode(const MqttSnPacket &p) {
    Bytes b(70000);
    int n = mqttsn_encode(b.data(), b.size(), p);
    EXPECT_GE(n, 0);
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
}

// Value-initialises the packet first, so a test sets just the fields its case is about and the
// lengths it leaves alone stay zero.
MqttSnPacket pkt(uint8_t type) {
    MqttSnPacket p{};
    p.type = type;
    return p;
}

// Every row goes through encode, an exact byte comparison and then decode, so one table covers
// both directions. The first expected byte counts the whole datagram, itself included: CONNECT has
// 6 bytes before the client id, and "dev" makes it 9.
TEST(MqttSnCodec, EncodesClientPacketsAsTheStandardLaysThemOut) {
    std::vector<std::pair<MqttSnPacket, Bytes>> rows;
    {
        auto p = pkt(MQTTSN_CONNECT);
        // Will is bit 0x08 and clean session 0x04, which gives the flags byte 0x0C. The duration
        // goes out high byte first, so 20 becomes 0x00 0x14.
        p.flags.will = 1;
        p.flags.clean_session = 1;
        p.duration = 20;
        p.client_id = U("dev");
        p.client_id_length = 3;
        rows.push_back({p, B({9, 0x04, 0x0C, 0x01, 0x00, 0x14, 'd', 'e', 'v'})});
    }
    {
        auto p = pkt(MQTTSN_WILLTOPIC);
        // QoS sits in bits 5 and 6, so QoS 1 adds 0x20; retain adds 0x10, giving 0x30.
        p.flags.qos = 1;
        p.flags.retain = 1;
        p.text = U("w/t");
        p.text_length = 3;
        rows.push_back({p, B({6, 0x07, 0x30, 'w', '/', 't'})});
    }
    rows.push_back({pkt(MQTTSN_WILLTOPICUPD), B({2, 0x1A})});  // delete the will
    {
        auto p = pkt(MQTTSN_WILLMSGUPD);
        p.data = U("bye");
        p.data_length = 3;
        rows.push_back({p, B({5, 0x1C, 'b', 'y', 'e'})});
    }
    {
        auto p = pkt(MQTTSN_REGISTER);
        // Two different bytes make a swapped byte order visible. The two zeros before them on the
        // wire are the topic id, which this packet leaves at zero.
        p.msg_id = 0x0102;
        p.text = U("a/b");
        p.text_length = 3;
        rows.push_back({p, B({9, 0x0A, 0, 0, 0x01, 0x02, 'a', '/', 'b'})});
    }
    {
        auto p = pkt(MQTTSN_PUBLISH);  // QoS -1 on predefined topic 300
        // QoS -1 sets both QoS bits, 0x60, and the predefined topic type adds 0x01, hence 0x61.
        // Topic 300 is 0x012C.
        p.flags.qos = MQTTSN_QOS_M1;
        p.flags.topic_type = MQTTSN_TOPIC_PREDEFINED;
        p.topic_id = 300;
        p.data = U("x");
        p.data_length = 1;
        rows.push_back({p, B({8, 0x0C, 0x61, 0x01, 0x2C, 0, 0, 'x'})});
    }
    {
        auto p = pkt(MQTTSN_PUBLISH);  // QoS 2, dup, retain, short name "ab"
        // Dup gives 0x80, QoS 2 gives 0x40, retain 0x10 and the short topic type 0x02, together
        // 0xD2. The initialiser is positional, so a reordering of the flag fields would change
        // this row.
        p.flags = {1, 2, 1, 0, 0, MQTTSN_TOPIC_SHORT};
        // A short name travels in the two topic id bytes. The first character has to be the high
        // byte to come first on the wire.
        p.topic_id = ('a' << 8) | 'b';
        p.msg_id = 7;
        rows.push_back({p, B({7, 0x0C, 0xD2, 'a', 'b', 0, 7})});
    }
    {
        auto p = pkt(MQTTSN_SUBSCRIBE);
        p.flags.qos = 1;
        p.msg_id = 5;
        p.text = U("s/#");
        p.text_length = 3;
        rows.push_back({p, B({8, 0x12, 0x20, 0, 5, 's', '/', '#'})});
    }
    {
        auto p = pkt(MQTTSN_UNSUBSCRIBE);
        // With a predefined topic the two-byte id stands where a topic name would otherwise follow
        // the message id, so no text is set.
        p.flags.topic_type = MQTTSN_TOPIC_PREDEFINED;
        p.msg_id = 6;
        p.topic_id = 0x1234;
        rows.push_back({p, B({7, 0x14, 0x01, 0, 6, 0x12, 0x34})});
    }
    {
        auto p = pkt(MQTTSN_PUBREL);
        p.msg_id = 0xBEEF;
        rows.push_back({p, B({4, 0x10, 0xBE, 0xEF})});
    }
    rows.push_back({pkt(MQTTSN_PINGREQ), B({2, 0x16})});
    {
        auto p = pkt(MQTTSN_PINGREQ);
        // The client id of a PINGREQ is passed in `text`, unlike CONNECT, which takes it from
        // `client_id`.
        p.text = U("dev");
        p.text_length = 3;
        rows.push_back({p, B({5, 0x16, 'd', 'e', 'v'})});
    }
    rows.push_back({pkt(MQTTSN_DISCONNECT), B({2, 0x18})});
    {
        auto p = pkt(MQTTSN_DISCONNECT);
        // This field decides whether the two duration bytes are written: the row above without it
        // is 2 bytes long, this one 4.
        p.has_duration = 1;
        p.duration = 2;
        rows.push_back({p, B({4, 0x18, 0, 2})});
    }
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        Bytes got = encode(rows[i].first);
        EXPECT_EQ(got, rows[i].second);
        MqttSnPacket back;
        // An assertion, because the comparisons below would read an unfilled `back` if decoding
        // failed.
        ASSERT_EQ(mqttsn_decode(got.data(), got.size(), &back), MqttRc::ok);
        EXPECT_EQ(back.type, rows[i].first.type);
        EXPECT_EQ(back.msg_id, rows[i].first.msg_id);
        EXPECT_EQ(back.topic_id, rows[i].first.topic_id);
        // Lengths are enough here, since the byte comparison above has already covered the encoded
        // contents.
        EXPECT_EQ(back.data_length, rows[i].first.data_length);
        EXPECT_EQ(back.text_length, rows[i].first.text_length);
        EXPECT_EQ(mqttsn_flags_pack(back.flags), mqttsn_flags_pack(rows[i].first.flags));
    }
}

// The same packet object is decoded into again and again, so each block checks just the fields
// that its own datagram carries.
TEST(MqttSnCodec, DecodesGatewayAnswers) {
    MqttSnPacket p;
    Bytes connack = B({3, 0x05, 0x02});
    ASSERT_EQ(mqttsn_decode(connack.data(), connack.size(), &p), MqttRc::ok);
    EXPECT_EQ(p.return_code, 2);

    Bytes regack = B({7, 0x0B, 0x00, 0x05, 0x00, 0x09, 0x00});
    ASSERT_EQ(mqttsn_decode(regack.data(), regack.size(), &p), MqttRc::ok);
    EXPECT_EQ(p.type, MQTTSN_REGACK);
    EXPECT_EQ(p.topic_id, 5);
    EXPECT_EQ(p.msg_id, 9);

    // In the flags byte 0x40 the QoS bits hold 2. The topic id 0x012C, which is 300, comes before
    // the message id.
    Bytes suback = B({8, 0x13, 0x40, 0x01, 0x2C, 0x00, 0x03, 0x00});
    ASSERT_EQ(mqttsn_decode(suback.data(), suback.size(), &p), MqttRc::ok);
    EXPECT_EQ(p.flags.qos, 2);
    EXPECT_EQ(p.topic_id, 300);
    EXPECT_EQ(p.msg_id, 3);

    // The total of 8 less 6 header bytes leaves 2 for the name. The decoded text has a length and
    // no terminator, which is why the string is built from both.
    Bytes reg = B({8, 0x0A, 0x00, 0x11, 0x00, 0x01, 'x', 'y'});
    ASSERT_EQ(mqttsn_decode(reg.data(), reg.size(), &p), MqttRc::ok);
    EXPECT_EQ(p.topic_id, 0x11);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.text), p.text_length), "xy");

    Bytes disc = B({4, 0x18, 0x00, 0x3C});
    ASSERT_EQ(mqttsn_decode(disc.data(), disc.size(), &p), MqttRc::ok);
    EXPECT_TRUE(p.has_duration);
    EXPECT_EQ(p.duration, 60);

    // The length is right but the decoder does not take this type, and it reports not_found.
    Bytes gwinfo = B({3, 0x02, 0x01});
    EXPECT_EQ(mqttsn_decode(gwinfo.data(), gwinfo.size(), &p), MqttRc::not_found);
}

TEST(MqttSnCodec, LongFormAboveTwoHundredFiftyFiveBytes) {
    // A 1024-byte payload on a normal topic: 1024 + 9 header bytes (long form).
    std::string payload(1024, 'p');
    auto p = pkt(MQTTSN_PUBLISH);
    p.flags.qos = 1;
    p.topic_id = 1;
    p.msg_id = 2;
    p.data = U(payload.c_str());
    p.data_length = 1024;
    EXPECT_EQ(mqttsn_encoded_size(p), 1033u);
    Bytes b = encode(p);
    ASSERT_EQ(b.size(), 1033u);
    EXPECT_EQ(b[0], 0x01);
    // 1033 is 0x0409, so after the 0x01 marker come 4 and then 9. The nine header bytes are three
    // for the length, then type, flags, two for the topic id and two for the message id.
    EXPECT_EQ(b[1], 1033 >> 8);
    EXPECT_EQ(b[2], 1033 & 0xFF);
    EXPECT_EQ(b[3], MQTTSN_PUBLISH);
    MqttSnPacket d;
    ASSERT_EQ(mqttsn_decode(b.data(), b.size(), &d), MqttRc::ok);
    EXPECT_EQ(d.data_length, 1024u);
    EXPECT_EQ(memcmp(d.data, payload.data(), 1024), 0);

    // Just the length shrinks; `data` still points at the 1024-byte payload, so the encoder has
    // enough to read. 255 is the last total that fits the one-byte form.
    p.data_length = 248;  // 7 + 248 = 255
    EXPECT_EQ(encode(p).size(), 255u);
    p.data_length = 249;  // 256 bytes + 2 for the long form
    EXPECT_EQ(encode(p).size(), 258u);

    uint8_t small[10];
    EXPECT_EQ(mqttsn_encode(small, sizeof small, p), mqtt_rc(MqttRc::out_of_buffer));
}

TEST(MqttSnCodec, DropsDatagramsThatLieOrAreCut) {
    const std::vector<Bytes> bad = {
        {},                                       // nothing
        B({0x00, 0x05, 0x00}),                    // length 0
        B({0x01}),                                // long form cut in its length
        B({0x01, 0x00}),                          //
        B({0x01, 0x00, 0x03}),                    // long form shorter than its header
        B({0x05, 0x05, 0x00}),                    // says 5, is 3
        B({0x03, 0x05, 0x00, 0x00}),              // says 3, is 4
        B({0x02, 0x05}),                          // CONNACK without its code
        B({0x06, 0x0B, 0x00, 0x01, 0x00, 0x02}),  // REGACK cut
        B({0x06, 0x0C, 0x20, 0x00, 0x01, 0x00}),  // PUBLISH without msg id
        B({0x03, 0x18, 0x00}),                    // DISCONNECT with half a duration
        B({0x02, 0x11}),                          // unknown type
        B({0x02, 0xFF}),                          //
        B({0x01, 0x00, 0x06, 0x05, 0x00, 0x00}),  // long-form CONNACK, 1 byte extra
    };
    for (size_t i = 0; i < bad.size(); i++) {
        SCOPED_TRACE(i);
        // Copy to an exact-size heap block so an over-read is seen by ASan.
        std::vector<uint8_t> exact(bad[i]);
        MqttSnPacket p;
        // Any code other than ok passes, so the table does not fix which error a given datagram
        // produces. The empty row is passed as a null pointer with size 0.
        EXPECT_EQ(mqttsn_decode(exact.empty() ? nullptr : exact.data(), exact.size(), &p) == MqttRc::ok,
                  false);
    }
    uint32_t total = 0;
    uint8_t header = 0;
    // The marker and the high length byte alone do not give a total, so the answer is to wait for
    // more bytes. The temporary vector lives until the call has returned.
    EXPECT_EQ(mqttsn_decode_length(B({0x01, 0x04}).data(), 2, &total, &header), MqttRc::cont);
    Bytes lf = B({0x01, 0x04, 0x07});
    ASSERT_EQ(mqttsn_decode_length(lf.data(), lf.size(), &total, &header), MqttRc::ok);
    // 0x04 and 0x07 make 0x0407, or 1031. Three bytes suffice to learn it; the rest of the
    // datagram need not be there. The header count of 3 covers the length field without the type.
    EXPECT_EQ(total, 0x407u);
    EXPECT_EQ(header, 3);
}

}  // namespace
