// Bootstrap against a scripted bootstrap server: the request, TLV writes of
// a Security and a Server instance through the request layer, who may send
// Bootstrap-Finish and how, then registration with the written server; a
// configuration without a usable URI and the hold-off that follows; the
// Bootstrap-Discover of the written instances.
#include <string>

#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_objects.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

using coap_test::cat;
using coap_test::option;

class BootstrapTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mSecurity_DefineObject(core), 0);
        ASSERT_EQ(Lwm2mServer_DefineObject(core), 0);
        ASSERT_NE(Lwm2mSecurity_Create(core, 0), nullptr);
        const char *uri = "coap://127.0.0.2:5683";
        uint8_t one = 1;
        ASSERT_GT(Lwm2mSecurity_Write(core, 0, SecurityServerUri, uri, int(strlen(uri)), false), 0);
        ASSERT_EQ(Lwm2mSecurity_Write(core, 0, SecurityBootstrapServer, &one, 1, false), 1);
        ASSERT_EQ(Lwm2mObjectTree_AddInstance(&core->object_tree, 0, 0), 0);
    }
    // A confirmable request of a peer: code, Uri-Path options and the rest.
    void request_from(const char *host, uint8_t code, const Bytes &rest) {
        Bytes b = {0x41, code, uint8_t(next_mid >> 8), uint8_t(next_mid), 0x7A};
        next_mid++;
        b.insert(b.end(), rest.begin(), rest.end());
        sock->inbox.push_back({coap_test::make_address(host, 5683), b});
        step();
    }
    // Writes /0/1 and /1/1 as TLV from the bootstrap server.
    void write_configuration(const std::string &uri) {
        Bytes sec = {0xC8, 0x00, uint8_t(uri.size())};
        sec.insert(sec.end(), uri.begin(), uri.end());
        sec = cat({sec, {0xC1, 0x01, 0x00, 0xC1, 0x02, 0x03, 0xC1, 0x0A, 0x65}});
        request_from(
            "127.0.0.2", 0x03,
            cat({option(11, text("0")), option(0, text("1")), option(1, {0x2D, 0x16}), {0xFF}, sec}));
        sec_answer = last().p.code;
        Bytes srv = {0xC1, 0x00, 0x65, 0xC1, 0x01, 0x14, 0xC1, 0x07, 'U'};
        request_from(
            "127.0.0.2", 0x03,
            cat({option(11, text("1")), option(0, text("1")), option(1, {0x2D, 0x16}), {0xFF}, srv}));
        srv_answer = last().p.code;
    }
    uint8_t finish_from(const char *host, uint8_t method) {
        request_from(host, method, option(11, text("bs")));
        return last().p.code;
    }
    FakeSocket *other() { return static_cast<FakeSocket *>(coap_instance_socket(client->coap, 1)); }
    size_t total() { return sock->sent.size() + other()->sent.size(); }
    // Steps until a bootstrap request goes out; the socket it took.
    FakeSocket *next_request(uint32_t seconds) {
        size_t on_sock = sock->sent.size(), on_other = other()->sent.size();
        if (!run_until(seconds, [&] { return total() > on_sock + on_other; })) return nullptr;
        return other()->sent.size() > on_other ? other() : sock;
    }
    // The piggybacked answer to the last request a socket sent.
    void answer_on(FakeSocket *s, uint8_t code) {
        answer_last(s, code);
        step();
    }
    // Up to the accepted request: state 4.
    void request_accepted() {
        step();  // 0: to send
        FakeSocket *s = next_request(1);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(core->bootstrap_state, Bootstrap_Requested);
        coap_test::Parsed req = parse_datagram(s->sent.back().bytes);
        EXPECT_EQ(req.p.code, 0x02);
        EXPECT_EQ(req.path(), "bs");
        EXPECT_EQ(query(req), "ep=dev1");
        EXPECT_EQ(srv_infos().back(), std::make_pair(1, 0));
        answer_on(s, 0x44);
        ASSERT_EQ(core->bootstrap_state, Bootstrap_Writing);
    }
    uint16_t next_mid = 0x3000;
    uint8_t sec_answer = 0, srv_answer = 0;
};

TEST_F(BootstrapTest, WritesFinishAndRegistersWithTheWrittenServer) {
    request_accepted();
    write_configuration("coap://127.0.0.1:5683");
    EXPECT_EQ(sec_answer, 0x44);
    EXPECT_EQ(srv_answer, 0x44);
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, 101);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lifetime, 20);
    EXPECT_STREQ(Lwm2mSecurity_FindByShortServerID(core, 101)->server_uri, "coap://127.0.0.1:5683");

    // Only the bootstrap server finishes, and only with GET or POST.
    EXPECT_EQ(finish_from("127.0.0.1", 0x02), 0x81);  // 4.01
    EXPECT_EQ(finish_from("127.0.0.2", 0x03), 0x85);  // PUT: 4.05
    EXPECT_EQ(finish_from("127.0.0.2", 0x04), 0x85);  // DELETE: 4.05
    EXPECT_EQ(core->bootstrap_state, Bootstrap_Writing);
    EXPECT_EQ(finish_from("127.0.0.2", 0x02), 0x44);  // POST: 2.04

    ASSERT_TRUE(run_until(5, [&] { return s->state == Reg_Ongoing; }));
    EXPECT_EQ(core->bootstrap_state, Bootstrap_Done);
    EXPECT_EQ(client->bootstrap_success_count, 1u);
    coap_test::Parsed reg = last();
    EXPECT_EQ(reg.path(), "rd");
    EXPECT_EQ(query(reg), "ep=dev1&lt=20&b=U&lwm2m=1.0");
    EXPECT_EQ(Lwm2mCore_DebugPrintAddress(&sock->sent.back().peer), std::string("127.0.0.1:5683"));
}

TEST_F(BootstrapTest, FinishBeforeTheRequestIsAcceptedIsRefused) {
    step();
    step();
    ASSERT_EQ(core->bootstrap_state, Bootstrap_Requested);
    EXPECT_EQ(finish_from("127.0.0.2", 0x02), 0x80);  // 4.00
}

TEST_F(BootstrapTest, RejectedRequestFailsThenHoldsOffAndTriesTheOtherSocket) {
    step();
    FakeSocket *s = next_request(1);
    ASSERT_EQ(s, sock);
    // After each failure the next attempt takes the next socket (IPv6, then IPv4 again).
    for (FakeSocket *expected : {other(), sock}) {
        answer_on(s, 0x80);  // 4.00
        EXPECT_EQ(core->bootstrap_state, Bootstrap_Failed);
        uint64_t failed = world().now_ms;
        s = next_request(200);
        ASSERT_EQ(s, expected);
        // 170 s of failure, hold-off of 180 s from the failure.
        EXPECT_GE(world().now_ms - failed, 180000u);
        EXPECT_LE(world().now_ms - failed, 181000u);
    }
}

TEST_F(BootstrapTest, ConfigurationWithoutUsableUriFails) {
    struct Case {
        int32_t hold_off;
        uint64_t wait_ms;
    };
    for (Case c : {Case{100, 180000}, Case{300, 300000}}) {
        SCOPED_TRACE(c.hold_off);
        core->bootstrap_state = Bootstrap_Start;
        ASSERT_EQ(Lwm2mSecurity_Write(core, 0, SecurityClientHoldOffTime, &c.hold_off, 4, false), 4);
        request_accepted();
        write_configuration("coap://localhost:5683");
        EXPECT_NE(sec_answer, 0x44);  // the host has no dot
        EXPECT_EQ(finish_from("127.0.0.2", 0x02), 0x44);
        step();
        EXPECT_EQ(core->bootstrap_state, Bootstrap_Failed);
        EXPECT_EQ(client->bootstrap_config_status, 0);
        uint64_t failed = world().now_ms;
        FakeSocket *s = next_request(400);
        ASSERT_NE(s, nullptr);
        EXPECT_GE(world().now_ms - failed, c.wait_ms);
        EXPECT_LE(world().now_ms - failed, c.wait_ms + 2000);
        answer_on(s, 0x80);
    }
}

TEST_F(BootstrapTest, DiscoverOfTheRootWhileWritingIsTheCarrierAgentsOnly) {
    request_accepted();
    write_configuration("coap://127.0.0.1:5683");
    Bytes accept_link = option(17, {40});
    struct Case {
        int agent;
        uint8_t code;
        const char *payload;
    } cases[] = {
        {2, 0x45, "lwm2m=\"1.0\",</0/0>,</0/1>;ssid=101,</1/1>;ssid=101"}, {0, 0x85, ""},  // 4.05
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.agent);
        client->agent = c.agent;
        request_from("127.0.0.2", 0x01, accept_link);
        EXPECT_EQ(last().p.code, c.code);
        EXPECT_EQ(last().text(), c.payload);
    }
}

}  // namespace
}  // namespace client_test
