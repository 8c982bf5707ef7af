/*
 * Boots the firmware bench, brings up the network context and runs a client against a server peer
 * in the same process. Nothing steps the client in the background: it moves only while a test is
 * inside run_until(), which ask() uses too. Tests change values with set(), register through
 * add_server() and then wait for a condition on the record or on the peer. Derived fixtures extend
 * SetUp() and TearDown(), and may delete the client and call start_client() again to play a
 * restart.
 */
#pragma once

// Fixture of the LwM2M client end-to-end tests: the test bench booted with
// PDP context 1 up, a client of agent 0 on the firmware's sockets with an
// object 3 of three integer resources and an executable one, and our server
// peer on loopback; the test steps the agent itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "../../net/net_test_support.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_objects.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "ovra/ovra_pdp.h"
#include "tests/lwm2m/core/client/server_records.h"

using namespace std::chrono_literals;

namespace lwm2m_client_e2e {

using lwm2m_peer::Message;

class ClientAgainstServerPeer : public ::testing::Test {
   protected:
    // A fatal failure here skips the test body, but TearDown() still runs, hence its null checks.
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_EQ(ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &ev), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        // Activation completes through the callback, so wait for the event before anything uses
        // the network.
        ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));
        ASSERT_TRUE(server.start());
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        lwm2m_agent_services_install(&s);
        // Installed before start_client(), which creates the CoAP instance.
        lwm2m_coap_transport_install(&lwm2m_network_transport);
        // The booted firmware has installed the client layer's links.
        start_client();
    }
    // A client of agent 0 with its object 3, as after a (re)start.
    void start_client() {
        // Overwrites the old pointer without freeing it: a restart must call Lwm2mClient_Delete()
        // first. The server records have to be added again afterwards.
        client = Lwm2mClient_New(0);
        ASSERT_NE(client, nullptr);
        core = client->core;
        Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
        Lwm2mClient_SetCoap(client, coap_instance_create(core, &config, 1));
        ASSERT_NE(client->coap, nullptr);
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, &core->default_object_handlers), 0);
        for (int r = 0; r < 3; r++)
            ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "value", 3, r, ResourceTypeEnum_TypeInteger, 1, 1,
                                                   Operations_RW, &core->default_resource_handlers),
                      0);
        // Static, so the count would otherwise carry over from an earlier test or client.
        executions = 0;
        // A copy, so that replacing Execute leaves the defaults of the integer resources alone. It
        // is a member because the core is given its address and uses it after this method returns.
        reboot_handlers = core->default_resource_handlers;
        // A lambda without captures, as a plain function pointer requires; it can therefore reach
        // only static state such as the counter.
        reboot_handlers.Execute = [](Lwm2mCoreContext *, int, int, int, const uint8_t *, int) {
            executions++;
            return 0;
        };
        ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "reboot", 3, 4, ResourceTypeEnum_TypeNone, 1, 1,
                                               Operations_E, &reboot_handlers),
                  0);
        ASSERT_GE(Lwm2mCore_AddObjectInstance(core, 3, 0), 0);
    }
    void TearDown() override {
        // The client goes first, while the transport, links and services it was running with are
        // still installed.
        if (client != nullptr) Lwm2mClient_Delete(client);
        lwm2m_coap_transport_install(nullptr);
        lwm2m_coap_links_install(nullptr);
        lwm2m_client_links_install(nullptr);
        lwm2m_agent_services_install(nullptr);
        if (pdp) ovra_pdp_deinit(pdp);
    }
    // A management server at `port` (0: the server peer's).
    void add_server(int ssid, int lifetime, uint16_t port = 0) {
        const std::string uri = "coap://127.0.0.1:" + std::to_string(port != 0 ? port : server.port());
        lwm2m_test_add_server(core, ssid, uri, lifetime, &record);
        // A fatal assertion in the helper returns only from the helper, so stop here before
        // marking the core as bootstrapped.
        if (::testing::Test::HasFatalFailure()) return;
        core->bootstrap_state = 5;
    }
    // Steps the agent (CoAP layer, then the core) until done() or 20 s.
    template <typename Done>
    bool run_until(Done done) {
        // The condition is tested after each step, never before the first, so at least one step
        // runs even if it already holds. False means that the time ran out.
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            coap_instance_process(client->coap, 20);
            Lwm2mCore_Process(core);
            if (done()) return true;
        }
        return false;
    }

    void set(int r, int64_t v) {
        // An integer resource is written as all 8 bytes of the int64_t; value() expects the same
        // size back.
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, 3, 0, r, 0, reinterpret_cast<uint8_t *>(&v), 8), 0);
    }
    int64_t value(int r) {
        const void *v = nullptr;
        int n = 0;
        // Any size other than 8 gives -1, which a test cannot tell from a stored -1.
        if (Lwm2mCore_ReadResourceValue(core, 3, 0, r, 0, &v, &n) != 8) return -1;
        int64_t out;
        memcpy(&out, v, 8);
        return out;
    }
    // The server's request, answered while the client steps.
    lwm2m_peer::Response ask(const lwm2m_peer::Request &request) {
        // The request blocks until it is answered, so it runs on its own thread while this one
        // steps the client. Its 5 s limit lies well inside the 20 s of run_until(), and get()
        // waits for the thread, so the captured reference stays valid.
        auto pending = std::async(std::launch::async, [&] { return server.request(request, 5s); });
        // A zero wait only polls, leaving the time to the client's steps.
        run_until([&] { return pending.wait_for(0ms) == std::future_status::ready; });
        return pending.get();
    }

    static inline int executions = 0;  // of /3/0/4
    ResourceStoreHandlers reboot_handlers{};
    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    // Its address is registered with the PDP layer, which TearDown() shuts down before this member
    // is destroyed.
    net_test::PdpEvents ev;
    lwm2m_peer::Server server;
    Lwm2mClient *client = nullptr;
    // Taken from the client and valid only as long as it; start_client() sets both.
    Lwm2mCoreContext *core = nullptr;
    // Null until add_server() fills it in, and to be renewed the same way after a restart.
    Lwm2mServerRecord *record = nullptr;
};

}  // namespace lwm2m_client_e2e
