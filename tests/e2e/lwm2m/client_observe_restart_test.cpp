// Observations survive a restart through the agent's "obs_cfg" and
// "attr_cfg": the restarted client updates its registration and goes on
// notifying with the observation's token and a rising sequence number, at
// the period the server wrote; a cancelled observation stays cancelled.
#include <gtest/gtest.h>

#include "e2e/lwm2m/client_fixture.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"
#include "lwm2m/core/client/lwm2m_static_client.h"

using lwm2m_client_e2e::ClientAgainstServerPeer;

namespace {

class ObserveRestart : public ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ClientAgainstServerPeer::SetUp();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        zavel_conn_persistency_services(&s);
        lwm2m_agent_services_install(&s);
        for (int f : {ZAVEL_CONN_PERSIST_SRV, ZAVEL_CONN_PERSIST_OBS, ZAVEL_CONN_PERSIST_ATTR})
            zavel_conn_persistency_reset_cfg(0, f);
        set(2, 50);
        add_server(101, 300);
        ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    }
    void TearDown() override {
        ClientAgainstServerPeer::TearDown();
        zavel_conn_persistency_set_sealer(nullptr);
    }
    // As after a power cut: a new client with the same objects and servers
    // takes its registration, attributes and observations from the store.
    void restart() {
        Lwm2mClient_Delete(client);
        start_client();
        set(2, 50);
        add_server(101, 300);
        record->state = Reg_NotRegistered;
        StaticClient sc{};
        sc.client = client;
        ASSERT_EQ(StaticClient_LoadPersistency(&sc, 0), 0);
        StaticClientPathList later{};
        for (int section : {2, 1, 3}) {
            EXPECT_EQ(StaticClient_LoadConfiguration(&sc, nullptr, &later, section), 0) << section;
            EXPECT_EQ(later.count, 0) << section;
        }
    }
    int posts(const char *path) {
        int n = 0;
        for (const lwm2m_peer::Message &m : server.received()) n += m.code == 2 && m.path == path;
        return n;
    }
    size_t notes(const lwm2m_peer::Bytes &token) { return server.notifications(token).size(); }
};

TEST_F(ObserveRestart, ARestartedClientNotifiesItsObserverWithTheOriginalToken) {
    ASSERT_EQ(ask({.method = 3, .path = "/3/0/2", .query = "pmax=2"}).code, 0x44);
    lwm2m_peer::Response first = ask({.method = 1, .path = "/3/0/2", .accept = 0, .observe = 0});
    ASSERT_EQ(first.code, 0x45);
    set(2, 51);
    ASSERT_TRUE(run_until([&] { return notes(first.token) >= 1; }));
    int64_t before = server.notifications(first.token).back().observe;

    restart();
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
    // Unchanged, the value comes again once the written pmax has passed.
    size_t seen = notes(first.token);
    ASSERT_TRUE(run_until([&] { return notes(first.token) > seen; }));
    lwm2m_peer::Response again = server.notifications(first.token).back();
    EXPECT_EQ(again.text(), "50");
    EXPECT_GT(again.observe, before);
    set(2, 52);
    seen = notes(first.token);
    ASSERT_TRUE(run_until([&] { return notes(first.token) > seen; }));
    EXPECT_EQ(server.notifications(first.token).back().text(), "52");
    EXPECT_EQ(posts("/rd"), 1) << "no new registration";
    EXPECT_GE(posts("/rd/1"), 1);
}

TEST_F(ObserveRestart, ACancelledObservationIsNotTakenUpAgain) {
    lwm2m_peer::Response first = ask({.method = 1, .path = "/3/0/2", .accept = 0, .observe = 0});
    ASSERT_EQ(first.code, 0x45);
    lwm2m_peer::Response other = ask({.method = 1, .path = "/3/0/1", .accept = 0, .observe = 0});
    ASSERT_EQ(other.code, 0x45);
    // The server forgets the first: its next notification gets a RST.
    server.forget_observation(first.token);
    set(2, 53);
    ASSERT_TRUE(run_until([&] { return Lwm2mObservers_Count(core, 101) == 1; }));

    restart();
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
    set(1, 54);
    set(2, 55);
    ASSERT_TRUE(run_until([&] { return notes(other.token) >= 1; }));
    EXPECT_EQ(server.notifications(other.token).back().text(), "54");
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
}

}  // namespace
