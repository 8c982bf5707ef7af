// The LwM2M client on the firmware's sockets (PDP context 1 of the test
// bench) against our server peer on loopback: registration, update and
// deregistration, scripted answers, management requests, an observation and
// a bootstrap, as the server receives them, in literal bytes.
#include <gtest/gtest.h>

#include "e2e/lwm2m/client_fixture.h"

using namespace std::chrono_literals;
using lwm2m_client_e2e::ClientAgainstServerPeer;
using lwm2m_peer::Message;

namespace {

TEST_F(ClientAgainstServerPeer, RegistersUpdatesAndDeregistersOverUdp) {
    add_server(101, 20);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    auto reg = server.wait_for([](const Message &m) { return m.code == 2 && m.path == "/rd"; }, 1s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->type, 0);  // CON
    EXPECT_EQ(reg->query, "ep=dev1&lt=20&b=U&lwm2m=1.0");
    EXPECT_EQ(reg->content_format, 40);
    EXPECT_EQ(reg->text(), "</>;ct=11543,</3/0>");
    EXPECT_STREQ(record->location, "/rd/1");

    int32_t lt = 30;
    ASSERT_EQ(Lwm2mServer_Write(core, 0, ServerLifetime, &lt, 4), 4);
    ASSERT_EQ(Lwm2mCore_SetUpdateRegistrationReason(core, 101, UpdateObjects | UpdateBinding), 0);
    auto update = [](const Message &m) { return m.code == 2 && m.path == "/rd/1"; };
    ASSERT_TRUE(
        run_until([&] { return server.wait_for(update, 0ms).has_value() && record->state == Reg_Ok; }));
    auto upd = server.wait_for(update, 0ms);
    EXPECT_EQ(upd->query, "lt=30&b=U");
    EXPECT_EQ(upd->text(), "</>;ct=11543,</3/0>");

    Lwm2mCore_Deregister(core);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Deregistered; }));
    EXPECT_TRUE(server.wait_for([](const Message &m) { return m.code == 4 && m.path == "/rd/1"; }, 0ms));
    EXPECT_EQ(server.location(), "");
}

// An update the server does not know (4.04: it lost the registration) is
// followed by a registration; another refusal is tried again, not at once.
TEST_F(ClientAgainstServerPeer, AnUnknownUpdateRegistersAnewAndARefusedOneWaits) {
    add_server(101, 300);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    auto update = [](const Message &m) { return m.code == 2 && m.path == "/rd/1"; };
    auto count = [&](auto match) {
        int n = 0;
        for (const Message &m : server.received()) n += match(m);
        return n;
    };
    server.add_rule({.method = 2, .path = "/rd/1", .code = 0x80, .times = 1});  // 4.00
    ASSERT_EQ(Lwm2mCore_SetUpdateRegistrationReason(core, 101, UpdateObjects), 0);
    record->last_activity -= 20000;  // a quiet server, as after a restart
    ASSERT_TRUE(run_until([&] { return record->state == Reg_UpdateRejected; }));
    for (int step = 0; step < 50; step++) {
        coap_instance_process(client->coap, 20);
        Lwm2mCore_Process(core);
    }
    EXPECT_EQ(count(update), 1) << "no second update within 10 s";

    server.add_rule({.method = 2, .path = "/rd/", .code = 0x84, .times = 1});  // 4.04
    record->last_activity -= 10000;
    ASSERT_TRUE(run_until([&] { return count(update) == 2; }));
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    EXPECT_EQ(count([](const Message &m) { return m.code == 2 && m.path == "/rd"; }), 2) << "registered anew";
    EXPECT_EQ(count(update), 2);
}

}  // namespace

namespace {

// How the client takes the server's scripted answers to its registration.
TEST_F(ClientAgainstServerPeer, RegistrationAnswersAsTheServerScriptsThem) {
    struct Case {
        const char *name;
        lwm2m_peer::Rule rule;
        int state;
        const char *location;
    };
    const std::string overlong(300, 'a');
    const Case cases[] = {
        {"4.03", {.method = 2, .path = "/rd", .code = 0x83}, Reg_Rejected, ""},
        {"empty location", {.method = 2, .path = "/rd", .location = ""}, Reg_Ok, "/InVaLiD"},
        {"over-long location", {.method = 2, .path = "/rd", .location = overlong}, Reg_Ok, "/InVaLiD"},
        {"separate",
         {.method = 2, .path = "/rd", .location = "rd/s", .how = lwm2m_peer::Reply::separate},
         Reg_Ok,
         "/rd/s"},
    };
    add_server(101, 20);
    for (const Case &c : cases) {
        server.clear_rules();
        server.add_rule(c.rule);
        record->state = Reg_ToDo;
        ASSERT_TRUE(run_until([&] { return record->state == c.state; })) << c.name << ": " << record->state;
        EXPECT_STREQ(record->location, c.location) << c.name;
    }
}

}  // namespace

namespace {

// Management requests and an observation from the server peer, over UDP.
class ManagedClient : public ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ClientAgainstServerPeer::SetUp();
        for (int r = 0; r < 3; r++) set(r, 50);
        add_server(101, 86400);
        ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    }
};

TEST_F(ManagedClient, ReadsWritesAndObservesInTheFormatsAsked) {
    lwm2m_peer::Response text = ask({.method = 1, .path = "/3/0/0", .accept = 0});
    EXPECT_EQ(text.code, 0x45);
    EXPECT_EQ(text.text(), "50");

    // TLV of three one-byte integer resources.
    lwm2m_peer::Response tlv = ask({.method = 1, .path = "/3/0", .accept = 11542});
    EXPECT_EQ(tlv.code, 0x45);
    EXPECT_EQ(tlv.content_format, 11542);
    EXPECT_EQ(tlv.payload, (lwm2m_peer::Bytes{0xC1, 0x00, 50, 0xC1, 0x01, 50, 0xC1, 0x02, 50}));

    lwm2m_peer::Response write =
        ask({.method = 3, .path = "/3/0/1", .content_format = 0, .payload = lwm2m_peer::to_bytes("7")});
    EXPECT_EQ(write.code, 0x44);
    EXPECT_EQ(value(1), 7);

    lwm2m_peer::Response bad =
        ask({.method = 3, .path = "/3/0/1", .content_format = 0, .payload = lwm2m_peer::to_bytes("seven")});
    EXPECT_EQ(bad.code >> 5, 4) << "a text that is no integer";
    EXPECT_EQ(value(1), 7);

    lwm2m_peer::Response missing = ask({.method = 1, .path = "/3/0/9"});
    EXPECT_EQ(missing.code, 0x84);

    // Observe /3/0/2: the first answer, then a notification on change, which
    // the server acknowledges; once the server forgets it, its RST cancels.
    lwm2m_peer::Response first = ask({.method = 1, .path = "/3/0/2", .accept = 0, .observe = 0});
    EXPECT_EQ(first.code, 0x45);
    ASSERT_GE(first.observe, 0);
    EXPECT_EQ(first.text(), "50");
    set(2, 51);
    ASSERT_TRUE(run_until([&] { return !server.notifications(first.token).empty(); }));
    lwm2m_peer::Response note = server.notifications(first.token)[0];
    EXPECT_EQ(note.text(), "51");
    EXPECT_GT(note.observe, first.observe);
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);

    server.forget_observation(first.token);
    set(2, 52);
    ASSERT_TRUE(run_until([&] { return Lwm2mObservers_Count(core, 101) == 0; }));
    EXPECT_EQ(server.notifications(first.token).size(), 1u);
}

}  // namespace

namespace {

// Bootstrap from one server peer, then registration with the server it wrote.
class BootstrappedClient : public ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ClientAgainstServerPeer::SetUp();
        ASSERT_TRUE(dm.start());
        ASSERT_EQ(Lwm2mSecurity_DefineObject(core), 0);
        ASSERT_EQ(Lwm2mServer_DefineObject(core), 0);
        ASSERT_NE(Lwm2mSecurity_Create(core, 0), nullptr);
        const std::string uri = "coap://127.0.0.1:" + std::to_string(server.port());
        uint8_t one = 1;
        ASSERT_GT(Lwm2mSecurity_Write(core, 0, SecurityServerUri, uri.data(), int(uri.size()), false), 0);
        ASSERT_EQ(Lwm2mSecurity_Write(core, 0, SecurityBootstrapServer, &one, 1, false), 1);
        ASSERT_EQ(Lwm2mObjectTree_AddInstance(&core->object_tree, 0, 0), 0);
    }
    lwm2m_peer::Server dm;  // the management server the bootstrap writes
};

TEST_F(BootstrappedClient, WritesFinishAndRegistersWithTheWrittenServer) {
    ASSERT_TRUE(run_until([&] { return !server.received().empty(); }));
    Message bs = server.received()[0];
    EXPECT_EQ(bs.code, 2);
    EXPECT_EQ(bs.path, "/bs");
    EXPECT_EQ(bs.query, "ep=dev1");

    lwm2m_peer::Response cleared = ask({.method = 4, .path = "/"});
    EXPECT_EQ(cleared.code, 0x42);

    // Security /0/1: URI, not bootstrap, no security, short id 101.
    const std::string uri = "coap://127.0.0.1:" + std::to_string(dm.port());
    lwm2m_peer::Bytes sec = {0xC8, 0x00, uint8_t(uri.size())};
    sec.insert(sec.end(), uri.begin(), uri.end());
    sec.insert(sec.end(), {0xC1, 0x01, 0x00, 0xC1, 0x02, 0x03, 0xC1, 0x0A, 0x65});
    // Server /1/1: short id 101, lifetime 20, binding "U".
    const lwm2m_peer::Bytes srv = {0xC1, 0x00, 0x65, 0xC1, 0x01, 0x14, 0xC1, 0x07, 'U'};
    EXPECT_EQ(ask({.method = 3, .path = "/0/1", .content_format = 11542, .payload = sec}).code, 0x44);
    EXPECT_EQ(ask({.method = 3, .path = "/1/1", .content_format = 11542, .payload = srv}).code, 0x44);
    EXPECT_EQ(ask({.method = 2, .path = "/bs"}).code, 0x44);

    auto reg = [](const Message &m) { return m.code == 2 && m.path == "/rd"; };
    ASSERT_TRUE(run_until([&] { return dm.wait_for(reg, 0ms).has_value(); }));
    EXPECT_EQ(dm.wait_for(reg, 0ms)->query, "ep=dev1&lt=20&b=U&lwm2m=1.0");
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, 101);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(run_until([&] { return s->state == Reg_Ok; }));
    EXPECT_STREQ(s->location, "/rd/1");
}

}  // namespace

namespace {

// coaps: the registration over DTLS 1.2 with the PSK of the Security instance.
TEST_F(ClientAgainstServerPeer, RegistersOverDtlsWithItsPsk) {
    lwm2m_peer::Options o;
    o.dtls = true;
    o.psk_identity = "dev1-id";
    o.psk_key = lwm2m_peer::from_hex("000102030405060708090a0b0c0d0e0f");
    lwm2m_peer::Server secure(o);
    ASSERT_TRUE(secure.start());
    const std::string uri = "coaps://127.0.0.1:" + std::to_string(secure.port());
    ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityServerUri, uri.data(), int(uri.size()), false),
              int(uri.size()));
    int32_t mode = 0, id = 101;  // PSK
    ASSERT_GT(Lwm2mSecurity_Write(core, 1, SecurityMode, &mode, 4, false), 0);
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityPublicKeyOrIdentity, o.psk_identity.data(),
                                  int(o.psk_identity.size()), false),
              int(o.psk_identity.size()));
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecuritySecretKey, o.psk_key.data(), int(o.psk_key.size()), false),
              int(o.psk_key.size()));
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false), 4);
    record = Lwm2mServer_CreateInstance(core, 0);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(Lwm2mServer_Write(core, 0, ServerShortServerId, &id, 4), 4);
    record->lifetime = 20;
    record->state = Reg_ToDo;
    core->bootstrap_state = 5;

    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; })) << record->state;
    EXPECT_EQ(secure.handshakes(), 1);
    auto reg = secure.wait_for([](const Message &m) { return m.code == 2 && m.path == "/rd"; }, 0ms);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->query, "ep=dev1&lt=20&b=U&lwm2m=1.0");
}

}  // namespace
