// The static client API as the agent task uses it: settings, Init with the
// server block, factory server, an object with its handler, and a step per
// 500 ms against the scripted server; the refusals of each setting.
#include <string>

#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

int device_handler(void *, int, int, int, int, int, void **, int *, bool *) {
    return 200;
}

StaticClientServerBlock factory_block(int ssid, int lifetime) {
    StaticClientServerBlock b{};
    b.short_server_id = uint16_t(ssid);
    strcpy(b.server_uri, "coap://127.0.0.1:5683");
    b.lifetime = lifetime;
    b.default_pmin = 0;
    b.default_pmax = 60;
    b.disable_timeout = 86400;
    strcpy(b.binding, "U");
    return b;
}

// A client as the agent task builds it, on the in-memory transport.
class StaticClientTest : public ::testing::Test {
   protected:
    void SetUp() override {
        install_client_services();
        client = StaticClient_New(0);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        StaticClient_Delete(client);
        remove_client_services();
    }
    // The agent's settings before Init.
    void configure() {
        ASSERT_EQ(StaticClient_SetEndPointName(client, "urn:imei:356938035643809"), 0);
        ASSERT_EQ(StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 6001, 0), 0);
        ASSERT_EQ(StaticClient_SetCoAPListenAddressPort(client, "::", 6011, 1), 0);
        ASSERT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://127.0.0.2:5783"), 0);
    }
    FakeSocket *sock() { return static_cast<FakeSocket *>(coap_instance_socket(client->client->coap, 0)); }
    template <typename P>
    bool tick_until(int ticks, P pred) {
        return client_test::tick_until(client, ticks, pred);
    }
    Lwm2mServerRecord *server(int ssid) { return GetServerObjectByShortServerID(client->client->core, ssid); }

    StaticClient *client = nullptr;
};

TEST_F(StaticClientTest, AgentTaskRegistersItsFactoryServer) {
    configure();
    StaticClientServerBlock block = factory_block(101, 20);
    ASSERT_EQ(StaticClient_Init(client, &block), 0);
    ASSERT_EQ(StaticClient_SetFactoryBootstrapInformation(client, &block), 0);
    ASSERT_EQ(StaticClient_DefineObject(client, 3, "Device", 1, 1), 0);
    ASSERT_EQ(StaticClient_DefineObjectResource(client, 3, 0, "Manufacturer", 1, 0, 1, 1), 0);
    ASSERT_EQ(StaticClient_SetObjectHandler(client, 3, device_handler), 0);
    ASSERT_EQ(StaticClient_CreateObjectInstance(client, 3, 0), 0);

    ASSERT_TRUE(tick_until(10, [&] { return !sock()->sent.empty(); }));
    coap_test::Datagram reg = sock()->sent.back();
    coap_test::Parsed m = parse_datagram(reg.bytes);
    EXPECT_EQ(m.path(), "rd");
    EXPECT_EQ(std::string(m.p.uri_query, m.p.uri_query_len),
              "ep=urn:imei:356938035643809&lt=20&b=U&lwm2m=1.0");
    EXPECT_EQ(m.text(), "</>;ct=11543,</0>,</1>,</2/1>,</3/0>");
    bool bootstrapped = false;
    EXPECT_EQ(StaticClient_IsBootstrapped(client, &bootstrapped), 0);
    EXPECT_TRUE(bootstrapped);

    Bytes answer = {uint8_t(0x60 | m.p.token_len), 0x41, uint8_t(m.p.mid >> 8), uint8_t(m.p.mid)};
    answer.insert(answer.end(), m.p.token, m.p.token + m.p.token_len);
    Bytes loc = coap_test::cat({coap_test::option(8, {'r', 'd'}), coap_test::option(0, {'a', 'b', 'c'})});
    answer.insert(answer.end(), loc.begin(), loc.end());
    sock()->inbox.push_back({reg.peer, answer});
    ASSERT_TRUE(tick_until(2, [&] { return server(101)->state == Reg_Ok; }));
    EXPECT_EQ(srv_infos().front(), std::make_pair(3, 101));

    // The update after half the lifetime, then deregistration on request.
    size_t before = sock()->sent.size();
    ASSERT_TRUE(tick_until(25, [&] { return sock()->sent.size() > before; }));
    EXPECT_EQ(parse_datagram(sock()->sent.back().bytes).path(), "rd/abc");
    EXPECT_EQ(StaticClient_Deregister(client), 0);
    EXPECT_EQ(parse_datagram(sock()->sent.back().bytes).p.code, 0x04);  // DELETE
}

TEST_F(StaticClientTest, InitNeedsEverySettingAndLocksThem) {
    StaticClientServerBlock block = factory_block(101, 20);
    EXPECT_EQ(StaticClient_Init(nullptr, &block), 31);
    EXPECT_EQ(StaticClient_Init(client, &block), 32);
    ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
    ASSERT_EQ(StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 6001, 0), 0);
    EXPECT_EQ(StaticClient_Init(client, &block), 32);  // no bootstrap server yet
    EXPECT_EQ(StaticClient_SetCoAPListenAddressPort(client, std::string(50, '1').c_str(), 1, 1), 4);
    EXPECT_EQ(StaticClient_SetEndPointName(client, "a&lt=1"), 4);

    // Before Init the URI is copied, cut at 255 characters.
    std::string long_uri = "coap://bs.example.com/" + std::string(300, 'x');
    ASSERT_EQ(StaticClient_SetBootstrapServerUri(client, long_uri.c_str()), 0);
    EXPECT_EQ(std::string(client->bootstrap_server_uri), long_uri.substr(0, 255));
    ASSERT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://bs.example.com"), 0);
    ASSERT_EQ(StaticClient_Init(client, &block), 0);
    Lwm2mSecurityRecord *bs = Lwm2mSecurity_FindBootstrap(client->client->core);
    ASSERT_NE(bs, nullptr);
    EXPECT_STREQ(bs->server_uri, "coap://bs.example.com");

    // After Init: settings are locked, the URI goes into /0/0/0.
    EXPECT_EQ(StaticClient_Init(client, &block), 9);
    EXPECT_EQ(StaticClient_SetEndPointName(client, "dev2"), 9);
    EXPECT_EQ(StaticClient_SetCoAPListenAddressPort(client, "::", 6011, 1), 9);
    EXPECT_EQ(StaticClient_SetBootstrapServerInstance(client, 3), 9);
    EXPECT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://bs2.example.com"), 0);
    EXPECT_STREQ(bs->server_uri, "coap://bs2.example.com");
    EXPECT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://nodot"), 1);
    EXPECT_STREQ(bs->server_uri, "coap://bs2.example.com");
}

TEST_F(StaticClientTest, FactoryServerRefusalsKeepNothing) {
    StaticClientServerBlock early = factory_block(101, 20);
    EXPECT_EQ(StaticClient_SetFactoryBootstrapInformation(client, &early), 31);  // not initialised
    configure();
    ASSERT_EQ(StaticClient_Init(client, &early), 0);
    struct Case {
        int ssid, lifetime;
        const char *binding;
        int result;
    } cases[] = {{0, 20, "U", 31}, {65535, 20, "U", 31}, {101, 11, "U", 3}, {101, 20, "UQSXYZW", 3}};
    for (const Case &c : cases) {
        StaticClientServerBlock b = factory_block(c.ssid, c.lifetime);
        strcpy(b.binding, c.binding);
        EXPECT_EQ(StaticClient_SetFactoryBootstrapInformation(client, &b), c.result)
            << c.ssid << " " << c.lifetime;
        if (c.ssid != 0) {
            EXPECT_EQ(Lwm2mSecurity_FindByShortServerID(client->client->core, c.ssid), nullptr);
        }
        EXPECT_EQ(server(c.ssid), nullptr);
    }
    StaticClientServerBlock ok = factory_block(101, 20);
    EXPECT_EQ(StaticClient_SetFactoryBootstrapInformation(client, &ok), 0);
    ASSERT_NE(server(101), nullptr);
    EXPECT_EQ(server(101)->state, Reg_ToDo);
}

TEST_F(StaticClientTest, PersistencyFlagsAndStateQueries) {
    configure();
    StaticClientServerBlock block = factory_block(101, 20);
    ASSERT_EQ(StaticClient_Init(client, &block), 0);
    ASSERT_EQ(StaticClient_DefineObject(client, 3, "Device", 1, 1), 0);
    EXPECT_EQ(StaticClient_DefineObject(client, 3, "Device", 1, 1), 3);
    EXPECT_EQ(StaticClient_DefineObject(client, 4, "Conn", 2, 1), 19);
    ASSERT_EQ(StaticClient_DefineObjectResource(client, 3, 1, "Model", 1, 0, 1, 1), 0);
    Lwm2mDefinitionRegistry *registry = Lwm2mCore_GetDefinitions(client->client->core);
    ResourceDefinition *d = Definition_LookupResourceDefinition(registry, 3, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Definition_GetPersistencyMode(d), 1);  // not stored until asked
    for (auto [flag, mode] : {std::pair{1, 0}, {0, 1}, {2, 2}}) {
        EXPECT_EQ(StaticClient_SetResourcePersistency(client, 3, 1, flag), 0);
        EXPECT_EQ(Definition_GetPersistencyMode(d), mode) << flag;
    }
    EXPECT_EQ(StaticClient_SetResourcePersistency(client, 3, 9, 1), 3);
    EXPECT_EQ(StaticClient_SetResourcePersistency(client, 3, 1, 5), 3);
    EXPECT_EQ(StaticClient_IsResourceReadable(client, 3, 0, 1), 1);
    EXPECT_EQ(StaticClient_IsResourceWritable(client, 3, 0, 1), 0);
    EXPECT_EQ(StaticClient_GetResourceType(client, 3, 0, 1), 1);

    bool inactive = true;
    for (auto [state, expected] : {std::pair{0, false}, {1, true}, {4, true}, {5, false}, {6, false}}) {
        client->client->core->bootstrap_state = uint8_t(state);
        ASSERT_EQ(StaticClient_GetInactiveFlag(client, &inactive), 0);
        EXPECT_EQ(inactive, expected) << state;
    }
    EXPECT_EQ(StaticClient_GetInactiveFlag(client, nullptr), 3);
    EXPECT_EQ(StaticClient_DMConnectSetup(client, "no comma", 255), 3);
    EXPECT_EQ(StaticClient_DMConnectSetup(nullptr, "coap://a.b,1", 255), 3);
    EXPECT_EQ(StaticClient_SetWorkingDir(client, "lwm2m/DEF/extra"), 0);
    EXPECT_STREQ(client->client->core->working_folder, "lwm2m/DEF/ex");
}

// The access control instances Init starts with, by the agent's
// configuration mode, access control mode and carrier server.
TEST_F(StaticClientTest, InitCreatesTheAccessControlDefaultsTheAgentAsksFor) {
    static int mode, acl, carrier;
    struct Case {
        int mode, acl, carrier;
        bool maker, test;
    } cases[] = {
        {3, 0, 0, true, false},
        {3, 2, 0, true, true},
        {0, 2, 1, false, true},
        {1, 2, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.acl << " " << c.carrier);
        mode = c.mode, acl = c.acl, carrier = c.carrier;
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.app_config_mode = [](int) { return mode; };
        s.acl_mode = [] { return acl; };
        s.carrier_server = [](int) { return carrier; };
        lwm2m_agent_services_install(&s);
        StaticClient_Delete(client);
        client = StaticClient_New(0);
        configure();
        StaticClientServerBlock block = factory_block(201, 20);
        ASSERT_EQ(StaticClient_Init(client, &block), 0);
        Lwm2mCoreContext *core = client->client->core;
        Lwm2mAclRecord *maker = Lwm2mAcl_FindByTarget(core, 1, 1);
        ASSERT_EQ(maker != nullptr, c.maker);
        if (maker) {
            EXPECT_EQ(maker->owner, 102);
            for (int ssid : {101, 1000}) {
                Lwm2mAclRight *right = Lwm2mAcl_FindRight(maker, ssid);
                ASSERT_NE(right, nullptr) << ssid;
                EXPECT_EQ(right->short_server_id, ssid);
                EXPECT_EQ(right->bits, 0xF);
            }
        }
        EXPECT_EQ(Lwm2mAcl_GetOwnerOf(core, 16, 0), c.test ? 201 : -1);
        EXPECT_EQ(Lwm2mAcl_GetOwnerOf(core, 16, 1), c.test ? 202 : -1);
    }
}

}  // namespace
}  // namespace client_test
