// The LwM2M client on the firmware's sockets (PDP context 1 of the test
// bench) against our server peer on loopback: the registration, an update
// and the deregistration as the server receives them, in literal bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../../net/net_test_support.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "ovra/ovra_pdp.h"

using namespace std::chrono_literals;

namespace {

using lwm2m_peer::Message;

class ClientAgainstServerPeer : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_EQ(ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &ev), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));
        ASSERT_TRUE(server.start());
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        lwm2m_agent_services_install(&s);
        lwm2m_coap_transport_install(&lwm2m_network_transport);
        Lwm2mClient_InstallLinks();
        client = Lwm2mClient_New(0);
        ASSERT_NE(client, nullptr);
        core = client->core;
        Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
        Lwm2mClient_SetCoap(client, coap_instance_create(core, &config, 1));
        ASSERT_NE(client->coap, nullptr);
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, &core->default_object_handlers), 0);
        ASSERT_EQ(Lwm2mObjectTree_AddInstance(&core->object_tree, 3, 0), 0);
    }
    void TearDown() override {
        if (client != nullptr) Lwm2mClient_Delete(client);
        lwm2m_coap_transport_install(nullptr);
        lwm2m_coap_links_install(nullptr);
        lwm2m_client_links_install(nullptr);
        lwm2m_agent_services_install(nullptr);
        if (pdp) ovra_pdp_deinit(pdp);
    }
    void add_server(int ssid, int lifetime) {
        const std::string uri = "coap://127.0.0.1:" + std::to_string(server.port());
        ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
        ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityServerUri, uri.data(), int(uri.size()), false),
                  int(uri.size()));
        int32_t id = ssid;
        ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false), 4);
        Lwm2mServerRecord *s = Lwm2mServer_CreateInstance(core, 0);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Lwm2mServer_Write(core, 0, ServerShortServerId, &id, 4), 4);
        s->lifetime = lifetime;
        s->state = Reg_ToDo;
        record = s;
        core->bootstrap_state = 5;
    }
    // Steps the agent (CoAP layer, then the core) until done() or 10 s.
    template <typename Done>
    bool run_until(Done done) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            coap_instance_process(client->coap, 20);
            Lwm2mCore_Process(core);
            if (done()) return true;
        }
        return false;
    }

    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents ev;
    lwm2m_peer::Server server;
    Lwm2mClient *client = nullptr;
    Lwm2mCoreContext *core = nullptr;
    Lwm2mServerRecord *record = nullptr;
};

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
    ASSERT_TRUE(run_until([&] { return server.wait_for(update, 0ms).has_value() && record->state == Reg_Ok; }));
    auto upd = server.wait_for(update, 0ms);
    EXPECT_EQ(upd->query, "lt=30&b=U");
    EXPECT_EQ(upd->text(), "</>;ct=11543,</3/0>");

    Lwm2mCore_Deregister(core);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Deregistered; }));
    EXPECT_TRUE(server.wait_for([](const Message &m) { return m.code == 4 && m.path == "/rd/1"; }, 0ms));
    EXPECT_EQ(server.location(), "");
}

}  // namespace
