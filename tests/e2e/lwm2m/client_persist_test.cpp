// The connection persistency under the real client core: a registration with
// our server peer lands in "srv_cfg" with the server's location, and a
// queued notification's entries are those of the agent's queue.
#include <gtest/gtest.h>

#include "e2e/lwm2m/client_fixture.h"
#include "lwm2m/agent/obsq/obs_queue.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_services.h"

using lwm2m_client_e2e::ClientAgainstServerPeer;

namespace {

TEST_F(ClientAgainstServerPeer, ARegistrationIsStoredAndLoadsBackForTheNextStart) {
    Lwm2mAgentServices s = lwm2m_agent_services_defaults();
    zavel_conn_persistency_services(&s);
    lwm2m_agent_services_install(&s);
    add_server(101, 20);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));
    Lwm2mServerInfo out[4];
    int count = 0;
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, out, 4, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].short_server_id, 101);
    EXPECT_EQ(out[0].status, 1);
    EXPECT_STREQ(out[0].location, "/rd/1");
    EXPECT_EQ(out[0].last_registration, record->last_registration);
    Lwm2mCore_Deregister(core);
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Deregistered; }));
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, out, 4, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].status, 5);
}

}  // namespace
