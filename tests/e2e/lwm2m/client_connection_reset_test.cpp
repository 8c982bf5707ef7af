// The CoAP parameters per network bearer over the agent's "coap_cfg": a
// connection reset applies the stored ones of the bearer in use and puts the
// defaults where nothing usable is stored (in the file only once the client
// is bootstrapped); a refused combination changes nothing.
#include <gtest/gtest.h>

#include <map>

#include "e2e/lwm2m/client_fixture.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"
#include "lwm2m/core/client/lwm2m_coap_params.h"
#include "lwm2m/core/coap/coap_instance.h"

using lwm2m_client_e2e::ClientAgainstServerPeer;

namespace {

class ConnectionReset : public ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ClientAgainstServerPeer::SetUp();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        zavel_conn_persistency_services(&s);
        s.network_bearer = [](int) { return 6; };
        lwm2m_agent_services_install(&s);
        zavel_conn_persistency_reset_cfg(0, ZAVEL_CONN_PERSIST_COAP);
    }
    void TearDown() override {
        ClientAgainstServerPeer::TearDown();
        zavel_conn_persistency_set_sealer(nullptr);
    }
    static void store(int bearer, uint8_t ack, uint8_t retransmit) {
        zavel_conn_persistency_update u;
        u.coap = {bearer, ack, retransmit};
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, ZAVEL_CONN_PERSIST_COAP, u, 0, nullptr), 0);
    }
    // bearer -> {ack time-out, retransmissions} as "coap_cfg" holds them.
    static std::map<int, std::pair<int, int>> stored() {
        zavel_conn_persistency_state state;
        EXPECT_EQ(zavel_conn_persistency_load_cfg(0, ZAVEL_CONN_PERSIST_COAP, state, nullptr), 0);
        std::map<int, std::pair<int, int>> out;
        for (const auto &c : state.coap) out[c.bearer] = {c.ack_timeout, c.retransmissions};
        return out;
    }
    uint32_t live_wait() {
        uint32_t seconds = 0;
        EXPECT_EQ(coap_instance_transaction_timeout(client->coap, &seconds), 0);
        return seconds;
    }
};

TEST_F(ConnectionReset, TheBearerInUseGetsItsStoredParametersTheOthersTheDefaults) {
    struct Case {
        int bootstrap_state;
        std::map<int, std::pair<int, int>> file;
    };
    // Bearer 0's stored pair waits 10 * 31 s: refused, the defaults (2, 4) replace it.
    const Case cases[] = {
        {5, {{0, {2, 4}}, {6, {3, 2}}, {7, {2, 4}}}},
        {0, {{0, {10, 4}}, {6, {3, 2}}}},
    };
    for (const Case &c : cases) {
        zavel_conn_persistency_reset_cfg(0, ZAVEL_CONN_PERSIST_COAP);
        store(0, 10, 4);
        store(6, 3, 2);
        ASSERT_EQ(coap_instance_set_param(client->coap, 2, 4), 0);
        core->bootstrap_state = uint8_t(c.bootstrap_state);
        ASSERT_EQ(Lwm2mCore_ResetServerConnection(core), 0);
        EXPECT_EQ(live_wait(), 3u * 7u) << "bearer 6's pair applied";
        EXPECT_EQ(stored(), c.file) << "bootstrap state " << c.bootstrap_state;
        Lwm2mCoapDetails listed{6, 0, 0};
        ASSERT_EQ(Lwm2mCore_GetCoapDetails(core, &listed), 0);
        EXPECT_EQ(listed.ack_timeout, 3);
        EXPECT_EQ(listed.max_retransmit, 2);
    }
    // Bootstrapped again: a refused pair changes nothing, one for another
    // bearer is stored without touching the live one.
    core->bootstrap_state = 5;
    Lwm2mCoapDetails refused{6, 30, 3};
    EXPECT_EQ(Lwm2mCore_SetCoapParams(core, &refused, 1), -1);
    Lwm2mCoapDetails other{7, 5, 3};
    EXPECT_EQ(Lwm2mCore_SetCoapParams(core, &other, 1), 0);
    EXPECT_EQ(live_wait(), 3u * 7u);
    EXPECT_EQ(stored()[6], std::make_pair(3, 2));
    EXPECT_EQ(stored()[7], std::make_pair(5, 3));
    Lwm2mCoapDetails missing{1, 0, 0};
    EXPECT_EQ(Lwm2mCore_GetCoapDetails(core, &missing), -5);
}

}  // namespace
