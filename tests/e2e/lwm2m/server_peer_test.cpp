// Our LwM2M server peer against a scripted client: literal datagrams in, the
// literal answers and the decoded records out.
#include <gtest/gtest.h>

#include <future>

#include "e2e/lwm2m/peer_support.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

namespace {

using lwm2m_peer::Message;
using lwm2m_peer::Reply;
using lwm2m_peer::Request;
using lwm2m_peer::Rule;
using lwm2m_peer::Server;
using lwm2m_peer_test::Bytes;
using lwm2m_peer_test::client_port;
using lwm2m_peer_test::registration_datagram;
using lwm2m_peer_test::ScriptedClient;
using lwm2m_peer_test::operator+;
using namespace std::chrono_literals;

// A started server and a client socket for each test. Tests send literal CoAP datagrams with
// exchange() and compare the reply byte for byte, then look at the server's decoded records.
// Managed builds on this by registering first, after which the server sends the requests and
// round() plays the device that answers them.
struct ServerPeer : ::testing::Test {
    Server server;
    ScriptedClient client;
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // No reply in time gives an empty Bytes, so silence shows up as a mismatch in the caller's
    // comparison.
    Bytes exchange(const Bytes &datagram) {
        client.send(server.port(), datagram);
        return client.receive().value_or(Bytes{});
    }
};

TEST_F(ServerPeer, RegistersUpdatesAndDeregistersWithLiteralAnswers) {
    // ACK 2.01, same mid and token, Location-Path "rd" "1".
    EXPECT_EQ(exchange(registration_datagram()),
              (Bytes{0x61, 0x41, 0x12, 0x34, 0xAB, 0x82, 'r', 'd', 0x01, '1'}));
    auto reg = server.wait_for([](const Message &m) { return m.path == "/rd"; }, 1s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->query, "ep=dev1&lt=20&b=U&lwm2m=1.0");
    EXPECT_EQ(reg->content_format, 40);
    EXPECT_EQ(reg->text(), "</1/0>,</3/0>");
    EXPECT_EQ(server.location(), "/rd/1");

    // Update: CON POST /rd/1 ?lt=30 -> ACK 2.04.
    Bytes update = Bytes{0x40, 0x02, 0x12, 0x35, 0xB2, 'r', 'd', 0x01, '1', 0x45} + "lt=30";
    EXPECT_EQ(exchange(update), (Bytes{0x60, 0x44, 0x12, 0x35}));
    // Deregistration: DELETE /rd/1 -> 2.02, and the location is gone.
    EXPECT_EQ(exchange(Bytes{0x40, 0x04, 0x12, 0x36, 0xB2, 'r', 'd', 0x01, '1'}),
              (Bytes{0x60, 0x42, 0x12, 0x36}));
    EXPECT_EQ(server.location(), "");
    // An update to the old location is no longer known.
    EXPECT_EQ(exchange(update), (Bytes{0x60, 0x84, 0x12, 0x35}));
}

TEST_F(ServerPeer, ScriptedAnswersToRegistrationAndBootstrap) {
    struct Case {
        const char *name;
        Rule rule;
        Bytes request;
        Bytes answer;
    };
    // A code byte holds the class in its top 3 bits and the detail in the lower 5, so 4.03 is 4 *
    // 32 + 3 = 0x83.
    Rule reject{.method = 2, .path = "/rd", .code = 0x83};
    Rule empty{.method = 2, .path = "/rd", .location = ""};
    // Each path segment becomes its own Location-Path option: 0x82 "rd", then 0x01 "x" and 0x01
    // "7", where the delta of 0 repeats the option number.
    Rule chosen{.method = 2, .path = "/rd", .location = "/rd/x/7"};
    Rule bs_refused{.method = 2, .path = "/bs", .code = 0x80};
    // A CON POST with mid 0x0009 and the 2-byte token 01 02, to /bs with the query "ep=dev1"
    // (0x47: delta 4, length 7).
    const Bytes bootstrap = Bytes{0x42, 0x02, 0x00, 0x09, 0x01, 0x02, 0xB2, 'b', 's', 0x47} + "ep=dev1";
    // The "bootstrap default" rule is for a GET of /never, which the POST to /bs does not match,
    // so that case shows what the server answers by itself.
    const Case cases[] = {
        {"4.03", reject, registration_datagram(), {0x61, 0x83, 0x12, 0x34, 0xAB}},
        {"empty location", empty, registration_datagram(), {0x61, 0x41, 0x12, 0x34, 0xAB}},
        {"chosen location",
         chosen,
         registration_datagram(),
         {0x61, 0x41, 0x12, 0x34, 0xAB, 0x82, 'r', 'd', 0x01, 'x', 0x01, '7'}},
        {"bootstrap default",
         Rule{.method = 1, .path = "/never"},
         bootstrap,
         {0x62, 0x44, 0x00, 0x09, 0x01, 0x02}},
        {"bootstrap 4.00", bs_refused, bootstrap, {0x62, 0x80, 0x00, 0x09, 0x01, 0x02}},
    };
    for (const Case &c : cases) {
        // Leaves the case with just its own rule, so an answer cannot come from the rule of the
        // case before.
        server.clear_rules();
        server.add_rule(c.rule);
        EXPECT_EQ(exchange(c.request), c.answer) << c.name;
    }
    // Set by the third case; the two bootstrap exchanges after it must leave the registration's
    // location alone.
    EXPECT_EQ(server.location(), "/rd/x/7");
}

TEST_F(ServerPeer, OverlongLocationGoesOutWhole) {
    // One segment without a slash, so it goes out as a single option. The answer is 308 bytes: 4
    // of header, 1 of token, 1 option byte, 2 of extended length and the 300 of text.
    const std::string segment(300, 'a');
    server.add_rule(Rule{.method = 2, .path = "/rd", .location = segment});
    // Location-Path of 300 bytes: delta 8, length 14 + two bytes of 300 - 269.
    EXPECT_EQ(exchange(registration_datagram()),
              (Bytes{0x61, 0x41, 0x12, 0x34, 0xAB, 0x8E, 0x00, 31} + segment));
}

TEST_F(ServerPeer, SilenceSeparateAndOtherPort) {
    // times=1 uses the rule up with one registration, so it does not swallow the ones sent further
    // down.
    server.add_rule(Rule{.method = 2, .path = "/rd", .how = Reply::silence, .times = 1});
    client.send(server.port(), registration_datagram());
    // Seeing the record first proves that the datagram arrived; the silence checked next is then
    // the rule's doing and not a lost datagram.
    ASSERT_TRUE(server.wait_for([](const Message &m) { return m.path == "/rd"; }, 1s));
    EXPECT_FALSE(client.receive(200)) << "a silent rule answers nothing";

    // Separate: an empty ACK, then a CON 2.01 with the token, which the client ACKs.
    server.add_rule(Rule{.method = 2, .path = "/rd", .location = "rd/s", .how = Reply::separate, .times = 1});
    EXPECT_EQ(exchange(registration_datagram()), (Bytes{0x60, 0x00, 0x12, 0x34}));
    Bytes later = client.receive().value_or(Bytes{});
    // 4 bytes of header, 1 of token, 3 for the "rd" option and 2 for "s".
    ASSERT_EQ(later.size(), 10u);
    // Version 1, CON, token length 1. The next byte has the same value but is the code 2.01. The
    // mid in bytes 2 and 3 is the server's own choice and is left out of the comparison.
    EXPECT_EQ(later[0], 0x41);
    EXPECT_EQ(later[1], 0x41);
    EXPECT_EQ(Bytes(later.begin() + 4, later.end()), (Bytes{0xAB, 0x82, 'r', 'd', 0x01, 's'}));

    server.add_rule(
        Rule{.method = 2, .path = "/rd", .location = "rd/o", .how = Reply::other_port, .times = 1});
    client.send(server.port(), registration_datagram());
    ASSERT_TRUE(client.receive());
    // last_port is the port the answer came from: the request went to port(), the answer must come
    // from the other one.
    EXPECT_EQ(client.last_port, server.other_port());
    EXPECT_NE(server.other_port(), server.port());
}

// Registers the scripted client, then lets the server send `request` and
// returns the datagram the client got, answered with `answer` (mid and
// token copied in).
struct Managed : ServerPeer {
    // Replaces the base SetUp, so it has to call it: the registration needs a started server. A
    // fatal assertion in the base call returns just from there, but the exchange then gets no
    // answer and fails here.
    void SetUp() override {
        ServerPeer::SetUp();
        ASSERT_FALSE(exchange(registration_datagram()).empty());
    }
    std::pair<Bytes, lwm2m_peer::Response> round(const Request &request, Bytes answer) {
        // request() blocks until the answer comes, so it runs in another thread while this one
        // receives and answers.
        auto pending = std::async(std::launch::async, [&] { return server.request(request, 3s); });
        Bytes got = client.receive().value_or(Bytes{});
        // 4 bytes of header and 6 of token must be there to copy from. With a shorter datagram or
        // an empty answer nothing is sent, and the request runs into its 3 s limit.
        if (got.size() >= 4 + 6 && !answer.empty()) {
            // Keeps version and type and sets the token length to 6, so a caller's 0x60 goes out
            // as 0x66. Callers write their answers without a token.
            answer[0] = uint8_t((answer[0] & 0xF0) | 6);
            answer[2] = got[2];
            answer[3] = got[3];
            // The token belongs straight after the 4-byte header, ahead of the answer's options;
            // {0x60, 0x44, 0, 0} becomes 10 bytes.
            answer.insert(answer.begin() + 4, got.begin() + 4, got.begin() + 10);
            client.send(server.port(), answer);
        }
        return {got, pending.get()};
    }
};

// The bytes of a request after its 6-byte token.
Bytes options_of(const Bytes &datagram) {
    // 10 is the 4-byte header plus the token. A shorter datagram gives an empty result, as its
    // begin() + 10 would lie past the end.
    return datagram.size() < 10 ? Bytes{} : Bytes(datagram.begin() + 10, datagram.end());
}

TEST_F(Managed, ManagementRequestsGoOutAsLiteralDatagrams) {
    struct Case {
        const char *name;
        Request request;
        Bytes head;  // type/token length and code
        Bytes options;
    };
    // Option numbers are coded as steps from the one before. In "read TLV" 0xB1 is Uri-Path (11),
    // 0x01 another segment, and 0x62 adds 6 for Accept (17) with 2 bytes: 0x2D16 is 11542. Format
    // 40 fits in one byte, hence 0x61. A query is split at "&" into one option per part: 0x47 for
    // "pmin=10", 0x07 for "pmax=60".
    const Case cases[] = {
        {"read TLV",
         {.method = 1, .path = "/3/0", .accept = 11542},
         {0x46, 0x01},
         {0xB1, '3', 0x01, '0', 0x62, 0x2D, 0x16}},
        {"write JSON",
         {.method = 3, .path = "/3/0/14", .content_format = 11543, .payload = lwm2m_peer::to_bytes("{}")},
         {0x46, 0x03},
         Bytes{0xB1, '3', 0x01, '0', 0x02, '1', '4', 0x12, 0x2D, 0x17, 0xFF} + "{}"},
        {"execute", {.method = 2, .path = "/3/0/4"}, {0x46, 0x02}, {0xB1, '3', 0x01, '0', 0x01, '4'}},
        {"create",
         {.method = 2, .path = "/3", .content_format = 11542, .payload = {0x08, 0x00}},
         {0x46, 0x02},
         {0xB1, '3', 0x12, 0x2D, 0x16, 0xFF, 0x08, 0x00}},
        {"delete", {.method = 4, .path = "/3/1"}, {0x46, 0x04}, {0xB1, '3', 0x01, '1'}},
        {"delete all", {.method = 4, .path = "/"}, {0x46, 0x04}, {}},
        {"discover", {.method = 1, .path = "/3", .accept = 40}, {0x46, 0x01}, {0xB1, '3', 0x61, 40}},
        {"write-attributes",
         {.method = 3, .path = "/3/0/13", .query = "pmin=10&pmax=60"},
         {0x46, 0x03},
         Bytes{0xB1, '3', 0x01, '0', 0x02, '1', '3', 0x47} + "pmin=10" + Bytes{0x07} + "pmax=60"},
        {"bootstrap finish", {.method = 2, .path = "/bs"}, {0x46, 0x02}, {0xB2, 'b', 's'}},
    };
    for (const Case &c : cases) {
        // The same 2.04 answers every case, since the test is about the requests; round() fills in
        // mid and token.
        auto [got, rsp] = round(c.request, {0x60, 0x44, 0, 0});
        ASSERT_GE(got.size(), 10u) << c.name;
        // Type with token length, and code. Bytes 2 to 9, the mid and the token, are chosen by the
        // server and not compared.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), c.head) << c.name;
        EXPECT_EQ(options_of(got), c.options) << c.name;
        EXPECT_TRUE(rsp.ok) << c.name;
        EXPECT_EQ(rsp.code, 0x44) << c.name;
    }
}

TEST_F(Managed, ResponsesCarryFormatPayloadAndSeparateAnswers) {
    // Piggybacked 2.05 TLV.
    auto [got, rsp] = round({.method = 1, .path = "/3/0/0", .accept = 11542},
                            {0x66, 0x45, 0, 0, 0xC2, 0x2D, 0x16, 0xFF, 0xC1, 0x00, 'X'});
    EXPECT_EQ(rsp.code, 0x45);
    EXPECT_EQ(rsp.content_format, 11542);
    EXPECT_EQ(rsp.payload, (Bytes{0xC1, 0x00, 'X'}));

    // An empty ACK, then a CON 2.05 with the token: the server ACKs it.
    auto pending =
        std::async(std::launch::async, [&] { return server.request({.method = 1, .path = "/3/0/1"}, 3s); });
    Bytes req = client.receive().value_or(Bytes{});
    ASSERT_GE(req.size(), 10u);
    // The empty ACK repeats the request's mid and has no token. It confirms receipt, and the
    // request must go on waiting for the real answer.
    client.send(server.port(), {0x60, 0x00, req[2], req[3]});
    // The answer has a mid of the client's own, 0x7701, so the token is what ties it to the
    // request. The server's ACK in turn has to name 0x7701.
    client.send(server.port(), Bytes{0x46, 0x45, 0x77, 0x01} +
                                   std::string(req.begin() + 4, req.begin() + 10) + Bytes{0xFF} + "m");
    EXPECT_EQ(client.receive().value_or(Bytes{}), (Bytes{0x60, 0x00, 0x77, 0x01}));
    lwm2m_peer::Response r = pending.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text(), "m");

    // A client that never answers: the request reports nothing came.
    auto silent = server.request({.method = 1, .path = "/3/0/2"}, 100ms);
    EXPECT_FALSE(silent.ok);
    client.receive();
}

TEST_F(Managed, PingIsAnEmptyConAnsweredOnlyByItsOwnRst) {
    // The ping: 4 bytes, CON, code 0, no token. An RST of another mid does not answer it.
    auto pending = std::async(std::launch::async, [&] { return server.ping(3s); });
    Bytes ping = client.receive().value_or(Bytes{});
    ASSERT_EQ(ping.size(), 4u);
    EXPECT_EQ(Bytes(ping.begin(), ping.begin() + 2), (Bytes{0x40, 0x00}));
    // Flipping a bit in the mid's high byte makes it differ whatever the server chose: 0x1234
    // would become 0x1334.
    client.send(server.port(), {0x70, 0x00, uint8_t(ping[2] ^ 1), ping[3]});
    client.send(server.port(), {0x70, 0x00, ping[2], ping[3]});
    EXPECT_TRUE(pending.get());
    // A client that stays silent: no answer in time.
    EXPECT_FALSE(server.ping(100ms));
    // The unanswered ping did go out, so the false above comes from the missing RST.
    EXPECT_EQ(client.receive().value_or(Bytes{}).size(), 4u);
}

TEST_F(Managed, NotificationsAreAcknowledgedUntilTheObservationIsForgotten) {
    Request observe{.method = 1, .path = "/3/0/13", .observe = 0};
    // 2.05 with Observe 1: the observation stands.
    auto [got, rsp] = round(observe, {0x60, 0x45, 0, 0, 0x61, 0x01, 0xFF, '1'});
    ASSERT_GE(got.size(), 10u);
    // 0x60 is Observe (6) with no value bytes, the short form of 0. Uri-Path then comes as 0x51,
    // because 6 + 5 = 11.
    EXPECT_EQ(options_of(got), (Bytes{0x60, 0x51, '3', 0x01, '0', 0x02, '1', '3'}));
    ASSERT_TRUE(rsp.ok);
    EXPECT_EQ(rsp.observe, 1);
    // Later notifications carry the token of the request that started the observation, and the
    // server files them under it.
    const Bytes token(got.begin() + 4, got.begin() + 10);

    // Sends a CON 2.05 with mid 0x40nn, the token, an Observe number and a one-character value,
    // and returns the server's reply. Each call needs a fresh mid, so that the reply can be
    // matched to it.
    auto notify = [&](uint8_t mid, uint8_t seq, char value) {
        client.send(server.port(), Bytes{0x46, 0x45, 0x40, mid} + std::string(token.begin(), token.end()) +
                                       Bytes{0x61, seq, 0xFF} + std::string(1, value));
        return client.receive().value_or(Bytes{});
    };
    EXPECT_EQ(notify(1, 2, '2'), (Bytes{0x60, 0x00, 0x40, 0x01}));
    auto first = server.wait_notification(token, 1, 1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "2");
    EXPECT_EQ(first->observe, 2);

    server.forget_observation(token);
    // With the observation forgotten, the token is unknown and the reply is an RST (0x70), which
    // in CoAP tells the client to stop notifying.
    EXPECT_EQ(notify(2, 3, '3'), (Bytes{0x70, 0x00, 0x40, 0x02})) << "RST";
    // The refused notification is not stored: the one from before is still the single entry.
    EXPECT_EQ(server.notifications(token).size(), 1u);
}

TEST(ServerPeerHex, HexTextIsCheckedWhole) {
    EXPECT_EQ(lwm2m_peer::from_hex("00aFff"), (Bytes{0x00, 0xAF, 0xFF}));
    EXPECT_TRUE(lwm2m_peer::from_hex("abc").empty());
    EXPECT_TRUE(lwm2m_peer::from_hex("0g").empty());
    // A number parser such as strtol would take the sign; here each character has to be a hex
    // digit. Bad text of any kind tested gives an empty result and no partial bytes.
    EXPECT_TRUE(lwm2m_peer::from_hex("+1").empty());
    EXPECT_EQ(lwm2m_peer::to_hex({0x3C, 0x2F}), "3c2f");
}

}  // namespace

namespace {

// The server as a program, scripted and read through its control lines.
TEST(ServerProgram, ScriptsAnswersAndReportsWhatCameIn) {
    lwm2m_peer_test::PeerProcess peer;
    ASSERT_TRUE(peer.start({LWM2M_SERVER_BIN}));
    // The program reports its two ports on one line. If the line never comes, the empty text makes
    // sscanf match nothing and the assertion below stops the test.
    std::string ports = peer.line_starting("port ").value_or("");
    unsigned port = 0, other = 0;
    ASSERT_EQ(sscanf(ports.c_str(), "port %u other %u", &port, &other), 2) << ports;

    peer.send_line("rule POST /rd 4.03 times=1");
    EXPECT_EQ(peer.lines_until("ok"), (std::vector<std::string>{"ok"}));
    // An unknown value for how is answered with an error line in place of "ok", and the program
    // goes on taking commands.
    peer.send_line("rule POST /rd 2.01 how=later");
    EXPECT_EQ(peer.lines_until("ok"), (std::vector<std::string>{"error bad option how=later"}));

    ScriptedClient client;
    client.send(uint16_t(port), registration_datagram());
    EXPECT_EQ(client.receive().value_or(Bytes{}), (Bytes{0x61, 0x83, 0x12, 0x34, 0xAB}));
    // The 4.03 rule was good for one use, so the same registration is now accepted.
    client.send(uint16_t(port), registration_datagram());
    EXPECT_EQ(client.receive().value_or(Bytes{}),
              (Bytes{0x61, 0x41, 0x12, 0x34, 0xAB, 0x82, 'r', 'd', 0x01, '1'}));

    peer.send_line("log 1");
    std::vector<std::string> log = peer.lines_until("ok");
    ASSERT_EQ(log.size(), 2u);
    // mid=4660 is 0x1234 in decimal, and "obs=-" stands for a request without Observe. The port is
    // the client's own, so it is looked up at run time.
    EXPECT_EQ(
        log[0],
        "rx 1 CON POST mid=4660 tok=ab path=/rd query=ep=dev1&lt=20&b=U&lwm2m=1.0 ct=40 obs=- loc= port=" +
            std::to_string(client_port(client)) + " hex=3c2f312f303e2c3c2f332f303e");
    peer.send_line("location");
    EXPECT_EQ(peer.lines_until("ok"), (std::vector<std::string>{"location /rd/1", "ok"}));

    // A read of /3/0/0 in TLV, answered by the scripted client.
    peer.send_line("req GET /3/0/0 accept=11542 wait=3000");
    Bytes req = client.receive().value_or(Bytes{});
    ASSERT_GE(req.size(), 10u);
    Bytes answer = Bytes{0x66, 0x45, req[2], req[3]} + Bytes(req.begin() + 4, req.begin() + 10) +
                   Bytes{0xC2, 0x2D, 0x16, 0xFF, 0xC1, 0x00, 'X'};
    client.send(uint16_t(port), answer);
    std::vector<std::string> rsp = peer.lines_until("ok");
    ASSERT_EQ(rsp.size(), 2u);
    // The payload 0xC1 0x00 'X' is printed as c10058, and the token is the one the program itself
    // chose for the request.
    EXPECT_EQ(rsp[0], "rsp 2.05 ct=11542 obs=- tok=" +
                          lwm2m_peer::to_hex(Bytes(req.begin() + 4, req.begin() + 10)) + " loc= hex=c10058");
}

}  // namespace
