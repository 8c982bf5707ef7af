// The persistency text codec and the features' sections, pure: text in,
// items and failure counts out, and back.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/agent/persist/persist_codec.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"

namespace {

// Keys are server, object, instance and resource. Values are the token's length and hex, the
// hash's length and hex, then time, sequence, last message id and the recorded number, so this
// line ends with time 5000, sequence 1, message id 7 and 42.
const std::string kNotify = "101_3_0_13=2,ABCD,1,ff,5000,1,7,42\r\n";

struct ReadCase {
    const char *name;
    int feature;
    std::string text;
    int failed;
    size_t items;  // items of the feature's list after the load
};

// Only the outer list is counted. A resource instance belongs to its observation and adds nothing,
// and captures for one path share an item, so two entries there still count as 1.
size_t count_of(int feature, const zavel_conn_persistency_state &s) {
    switch (feature) {
        case ZAVEL_CONN_PERSIST_SRV:
            return s.srv.size();
        case ZAVEL_CONN_PERSIST_OBS:
            return s.obs.size();
        case ZAVEL_CONN_PERSIST_ATTR:
            return s.attr.size();
        case ZAVEL_CONN_PERSIST_OBSQUEUE:
            return s.capture.size();
        default:
            return s.coap.size();
    }
}

TEST(PersistCodec, FileTextsLoadTheirGoodLinesAndCountTheBadOnes) {
    // The 5200 digits alone take the line over the limit of 5119 characters. The case also checks
    // that reading picks up again at the next line.
    const std::string long_line = "101_3_0_13=2,ABCD,1," + std::string(5200, 'A') + ",5000,1,7,42\r\n";
    // Two kinds of loss are told apart. Lines before a header or under one that is not recognised
    // are passed over and not counted; a malformed line inside a known section is counted, and the
    // lines after it still load. In the last case the DTLS line has the wrong number of values and
    // counts as 1 failure, but the registration read from the section before it stays.
    const ReadCase cases[] = {
        {"plain", 1, "[NOTIFY_DEETS]\r\n" + kNotify, 0, 1},
        {"last line without line end", 1, "[NOTIFY_DEETS]\r\n101_3_0_13=2,ABCD,1,ff,5000,1,7,42", 0, 1},
        {"short header selects its section", 1, "[NOTIFY]\r\n" + kNotify, 0, 1},
        {"unknown header disables lines", 1, "[NOTIFY_X]\r\n" + kNotify + "[NOTIFY_DEETS]\r\n", 0, 0},
        {"empty header is no header", 1, "[]\r\n" + kNotify, 0, 0},
        {"unclosed header", 1, "[NOTIFY_DEETS\r\n" + kNotify, 0, 0},
        {"data before any header ignored", 1, kNotify + "[NOTIFY_DEETS]\r\n", 0, 0},
        {"comment with blanks skipped", 1, "[NOTIFY_DEETS]\r\n   ; note\r\n" + kNotify, 0, 1},
        {"header with leading blank is a bad line", 1, "[NOTIFY_DEETS]\r\n [NOTIFY_DEETS]\r\n" + kNotify, 1,
         1},
        {"wrong key count", 1, "[NOTIFY_DEETS]\r\n101_3_0=2,ABCD,1,ff,5000,1,7,42\r\n" + kNotify, 1, 1},
        {"wrong value count", 1, "[NOTIFY_DEETS]\r\n101_3_0_13=2,ABCD,1,ff,5000,1,7\r\n" + kNotify, 1, 1},
        {"empty value", 1, "[NOTIFY_DEETS]\r\n101_3_0_13=2,ABCD,1,ff,,1,7,42\r\n", 1, 0},
        {"empty key part", 1, "[NOTIFY_DEETS]\r\n101__0_13=2,ABCD,1,ff,5000,1,7,42\r\n", 1, 0},
        {"comma in keys", 1, "[NOTIFY_DEETS]\r\n101,3_0_13=2,ABCD,1,ff,5000,1,7,42\r\n" + kNotify, 1, 1},
        {"underscore in values", 1, "[NOTIFY_DEETS]\r\n101_3_0_13=2,AB_CD,1,ff,5000,1,7,42\r\n" + kNotify, 1,
         1},
        {"no equals sign", 1, "[NOTIFY_DEETS]\r\nnothing here\r\n" + kNotify, 1, 1},
        {"number with junk", 1, "[NOTIFY_DEETS]\r\n101_3_0_13=2,ABCD,1,ff,50x0,1,7,42\r\n", 1, 0},
        {"short server id 0", 1, "[NOTIFY_DEETS]\r\n0_3_0_13=2,ABCD,1,ff,5000,1,7,42\r\n", 1, 0},
        {"security object never stored", 1, "[NOTIFY_DEETS]\r\n101_0_0_13=2,ABCD,1,ff,5000,1,7,42\r\n", 1, 0},
        {"line over 5119 skipped whole", 1, "[NOTIFY_DEETS]\r\n" + long_line + kNotify, 1, 1},
        {"resource instance of an observation", 1,
         "[NOTIFY_DEETS]\r\n" + kNotify + "[NOTIFY_RESINST_DEETS]\r\n101_3_0_13_2=1,AA\r\n", 0, 1},
        {"odd hex in a capture drops the line", 3,
         "[CAPTURE_DEETS]\r\n101_3_0_13_65535_4=2,ABC,0,10,5\r\n101_3_0_13_65535_5=1,AB,0,10,6\r\n", 1, 1},
        {"capture length past its hex", 3, "[CAPTURE_DEETS]\r\n101_3_0_13_65535_4=3,ABCD,0,10,5\r\n", 1, 0},
        {"coap byte out of range", 4, "[COAP_DEETS]\r\n1=300,4\r\n2=2,4\r\n", 1, 1},
        {"attribute flag not 0 or 1", 2,
         "[ATTRIBUTE_DEETS]\r\n101_3_0_13_65535=5,2,60,1,0.000000,0,0.000000,0,0.000000,0\r\n", 1, 0},
        {"twelve values in DTLS keep the registration", 0,
         "[REGISTRATION_STATUS]\r\n101=1,2,7264,1,2,3,-1\r\n[DTLS_INFO]\r\n101=1,0,0,0,0,0,0,0,0,0,0,0\r\n",
         1, 1},
    };
    for (const auto &c : cases) {
        // A new state for every case keeps the counts free of items from earlier texts.
        zavel_conn_persistency_state state;
        EXPECT_EQ(zavel_conn_persistency_decode_text(c.feature, c.text, state), c.failed) << c.name;
        EXPECT_EQ(count_of(c.feature, state), c.items) << c.name;
    }
}

// In an observation a token or hash that does not match its length, is not hex or is over its
// limit is left empty without failing the line. With length 2, ABC is a digit short and ABCDE a
// digit over, so both give an empty token. The 65-byte hash agrees with its 130 digits and is
// dropped for its size alone. A capture differs: there, as the table above shows, bad hex drops
// the line.
TEST(PersistCodec, BadByteStringsAreLeftEmptyAndTheRestOfTheLineApplies) {
    struct Case {
        std::string line;
        size_t token, hashed;
    } cases[] = {
        {"101_3_0_13=2,ABCD,1,ff,5000,1,7,42", 2, 1},
        {"101_3_0_13=2,ABC,1,ff,5000,1,7,42", 0, 1},                               // one digit short
        {"101_3_0_13=2,ABCDE,1,ff,5000,1,7,42", 0, 1},                             // one digit over
        {"101_3_0_13=2,ABCD,1,fg,5000,1,7,42", 2, 0},                              // not hex
        {"101_3_0_13=2,ABCD,65," + std::string(130, 'A') + ",5000,1,7,42", 2, 0},  // over 64 bytes
    };
    for (const auto &c : cases) {
        zavel_conn_persistency_state s;
        ASSERT_EQ(zavel_conn_persistency_decode_text(1, "[NOTIFY_DEETS]\r\n" + c.line, s), 0)
            << c.line.substr(0, 40);
        ASSERT_EQ(s.obs.size(), 1u) << c.line.substr(0, 40);
        EXPECT_EQ(s.obs[0].token.size(), c.token) << c.line.substr(0, 40);
        EXPECT_EQ(s.obs[0].hashed.size(), c.hashed) << c.line.substr(0, 40);
        // The recorded number is the last value, so finding 42 shows that the fields behind the
        // bad one were still read.
        EXPECT_EQ(s.obs[0].recorded, 42u) << c.line.substr(0, 40);
    }
}

TEST(PersistCodec, EveryFeatureComesBackFromItsOwnText) {
    zavel_conn_persistency_state in;
    zavel_conn_persistency_obs_item obs;
    obs.short_server_id = 101;
    obs.path[0] = 3303, obs.path[1] = 0, obs.path[2] = 5700;
    obs.token = {1, 2, 3, 4};
    obs.hashed.assign(64, 0xAB);
    obs.time = 123456789012ull, obs.sequence = 9, obs.last_mid = 77, obs.recorded = 65535;
    // The second instance has no bytes. It is written as 0,0, a length of 0 and a 0 in place of
    // the hex, because a line with an empty value is refused.
    obs.instances = {{0, {1}}, {3, {}}};
    in.obs.push_back(obs);
    zavel_conn_persistency_attr_item attr;
    attr.short_server_id = 102;
    attr.path[0] = 3, attr.path[1] = 0, attr.path[2] = 13;
    // The fractions are sums of powers of two with few decimals, so they pass through decimal text
    // without a rounding error.
    attr.pmin = 5, attr.pmax = 60, attr.gt = 1.5, attr.lt = -2.25, attr.st = 0.125;
    attr.set[0] = attr.set[1] = attr.set[4] = 1;
    in.attr.push_back(attr);
    in.capture.push_back(
        {101, {3303, 0, 5700, 65535}, {{4, {0xC0, 0xFF, 0xEE}, 11543, 99, 12}, {5, {0}, 0, 1, 0}}});
    in.coap.push_back({-1, 2, 4});
    in.coap.push_back({7, 255, 0});
    // Feature 0 is missing here because its secrets need a sealer; a test further down covers it.
    for (int feature : {1, 2, 3, 4}) {
        std::string text;
        ASSERT_EQ(zavel_conn_persistency_encode_text(feature, in, text, nullptr), 0);
        zavel_conn_persistency_state out;
        EXPECT_EQ(zavel_conn_persistency_decode_text(feature, text, out), 0) << text;
        // Encoding the decoded state again and comparing texts covers every written field without
        // naming them one by one. A field missing from both directions would pass, which is why
        // the exact text of feature 1 is spelled out at the end.
        std::string again;
        ASSERT_EQ(zavel_conn_persistency_encode_text(feature, out, again, nullptr), 0);
        EXPECT_EQ(again, text);
        EXPECT_EQ(count_of(feature, out), count_of(feature, in));
    }
    std::string text;
    ASSERT_EQ(zavel_conn_persistency_encode_text(1, in, text, nullptr), 0);
    std::string hashed;
    // 64 bytes of 0xAB become 128 digits, and the codec writes them in upper case.
    for (int k = 0; k < 64; k++) hashed += "AB";
    EXPECT_EQ(text, "[NOTIFY_DEETS]\r\n101_3303_0_5700=4,01020304,64," + hashed +
                        ",123456789012,9,77,65535\r\n[NOTIFY_RESINST_DEETS]\r\n101_3303_0_5700_0=1,01\r\n"
                        "101_3303_0_5700_3=0,0\r\n");
}

TEST(PersistCodec, AnEmptyListWritesItsHeadersAlone) {
    zavel_conn_persistency_state s;
    std::string text;
    ASSERT_EQ(zavel_conn_persistency_encode_text(0, s, text, nullptr), 0);
    // Both headers appear, in this order, even when there is nothing to put under them.
    EXPECT_EQ(text, "[REGISTRATION_STATUS]\r\n[DTLS_INFO]\r\n");
}

TEST(PersistCodec, AnItemOverTheLineLimitIsLeftOutAndCounted) {
    zavel_conn_persistency_state s;
    zavel_conn_persistency_obs_item obs;
    obs.short_server_id = 1;
    obs.path[0] = 3, obs.path[1] = 0, obs.path[2] = 1;
    obs.token = {1};
    // 2600 bytes make 5200 hex digits, too many for one line. That instance is left out and
    // counted, while the observation and its other instance are written and the call still returns
    // 0.
    obs.instances = {{0, std::vector<uint8_t>(2600, 1)}, {1, {2}}};
    s.obs.push_back(obs);
    std::string text;
    int lost = -1;
    ASSERT_EQ(zavel_conn_persistency_encode_text(1, s, text, &lost), 0);
    EXPECT_EQ(lost, 1);
    EXPECT_NE(text.find("3_0_1_1=1,02\r\n"), std::string::npos);
    EXPECT_EQ(text.find("3_0_1_0="), std::string::npos);
}

TEST(PersistCodec, LineAndSectionPrimitives) {
    zavel_conn_persistency_line line{{"1", "2"}, {"a", "b", "c"}};
    std::string out;
    ASSERT_EQ(zavel_conn_persistency_encode_line(line, out), 0);
    EXPECT_EQ(out, "1_2=a,b,c\r\n");
    zavel_conn_persistency_line back;
    // The text still carries its CR LF here, so the line decoder has to accept and strip the line
    // end.
    ASSERT_EQ(zavel_conn_persistency_decode_line(out, back), 0);
    EXPECT_EQ(back.keys, line.keys);
    EXPECT_EQ(back.values, line.values);
    EXPECT_EQ(zavel_conn_persistency_encode_line({{"k"}, {""}}, out), -2);
    // The two characters of k=, 5116 of value and two for the line end make 5120, one too many;
    // with 5115 the line is exactly 5119 and passes.
    EXPECT_EQ(zavel_conn_persistency_encode_line({{"k"}, {std::string(5116, 'v')}}, out),
              -1);  // 5120 with CR LF
    EXPECT_EQ(zavel_conn_persistency_encode_line({{"k"}, {std::string(5115, 'v')}}, out), 0);
    // Section names may have up to 49 characters. A longer one gives -2 when written and -1 when
    // read.
    EXPECT_EQ(zavel_conn_persistency_encode_section(std::string(50, 'N'), out), -2);
    std::string name;
    EXPECT_EQ(zavel_conn_persistency_decode_section("[" + std::string(50, 'N') + "]", name), -1);
    EXPECT_EQ(zavel_conn_persistency_decode_section("[" + std::string(49, 'N') + "]", name), 0);
}

// A sealer that only marks its bytes, so the DTLS layout shows without the
// device key.
int test_seal(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out) {
    out = plain;
    out.insert(out.begin(), 0x5A);
    return 0;
}
// A value without the mark is refused before anything is written to the output, which is how the
// test makes one secret fail to open.
int test_open(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out) {
    if (sealed.empty() || sealed[0] != 0x5A) return -1;
    out.assign(sealed.begin() + 1, sealed.end());
    return 0;
}
const zavel_conn_persistency_sealer kTestSealer{test_seal, test_open};

TEST(PersistCodec, DtlsSecretsAreSealedAndOneThatDoesNotOpenStaysEmpty) {
    zavel_conn_persistency_set_sealer(&kTestSealer);
    zavel_conn_persistency_state s;
    zavel_conn_persistency_srv_item srv;
    srv.short_server_id = 101;
    srv.dtls_valid = 1;
    srv.client_random.assign(32, 0x11), srv.server_random.assign(32, 0x22);
    srv.master_secret.assign(48, 0x33), srv.session_id.assign(32, 0x44);
    srv.cipher_second = 0xA8, srv.cipher_first = 0xC0, srv.creation_time = 1000, srv.timeout = 3600;
    s.srv.push_back(srv);
    std::string text;
    ASSERT_EQ(zavel_conn_persistency_encode_text(0, s, text, nullptr), 0);
    // 168 is the 0xA8 of cipher_second, 33 the sealed length of the 32-byte client random, and 5A
    // the mark in front of its 0x11 bytes.
    EXPECT_NE(text.find("101=168,0,33,5A1111"), std::string::npos) << text;
    zavel_conn_persistency_state back;
    EXPECT_EQ(zavel_conn_persistency_decode_text(0, text, back), 0);
    ASSERT_EQ(back.srv.size(), 1u);
    EXPECT_EQ(back.srv[0].master_secret, srv.master_secret);
    EXPECT_EQ(back.srv[0].timeout, 3600u);
    // The master secret's mark changed: it does not open, the rest stays.
    size_t at = text.find(",49,5A") + 4;
    text[at] = '6';
    zavel_conn_persistency_state tampered;
    // The secret that does not open is not counted as a failed line, so the caller has to look for
    // an empty field.
    EXPECT_EQ(zavel_conn_persistency_decode_text(0, text, tampered), 0);
    ASSERT_EQ(tampered.srv.size(), 1u);
    EXPECT_TRUE(tampered.srv[0].master_secret.empty());
    EXPECT_EQ(tampered.srv[0].session_id, srv.session_id);
    // Without a sealer nothing is written in clear.
    zavel_conn_persistency_set_sealer(nullptr);
    // The state still holds the client random, whose hex would show up as a run of 1s if it were
    // written unsealed.
    ASSERT_EQ(zavel_conn_persistency_encode_text(0, s, text, nullptr), 0);
    EXPECT_EQ(text.find("1111"), std::string::npos) << text;
}

}  // namespace
