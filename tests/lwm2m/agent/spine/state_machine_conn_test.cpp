// The state machine's connection steps on the simulated modem: agent 2's APN
// swap and back, the registration retry it leaves queued, the context
// brought up again after CID_ACTIVATE_IND, and the bearers of
// NET_PREFERENCE_IND handed to the connectivity object.
#include "lwm2m/agent/spine/state_machine_conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "ovra/ovra_os.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"
#include "tests/lwm2m/agent/task_runner.h"

using namespace std::chrono_literals;

namespace {

void ctl(const std::string &line) {
    std::string reply;
    ASSERT_TRUE(modem_ctl_line(line, reply)) << line << ": " << reply;
}

std::string apn(uint8_t cid) {
    char name[128] = "";
    EXPECT_EQ(zavel_lwm2m_utils_get_apn_name(cid, name, sizeof name - 1), 0);
    return name;
}

class StateMachineConn : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    // body on the task of an agent with its details (general cid 3).
    static void as_agent(int agent, const std::function<void()> &body) {
        run_in_task([&] {
            ASSERT_EQ(zavel_lwm2m_spine_activate(agent, nullptr), 0);
            zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
            ASSERT_NE(d, nullptr);
            d->customization->apn_cid = 3;
            body();
            zavel_lwm2m_init_set_task_details(nullptr, nullptr);
            ovra_os_free(d->customization);
            ovra_os_free(d);
            zavel_lwm2m_spine_deactivate();
        });
    }
    FirmwareBench fw_;
};

TEST_F(StateMachineConn, ApnSwapTradesTheCarrierAndGeneralApnsAndBack) {
    ctl("pdp define 1 IP carrier.example 10.1.1.1");
    ctl("pdp define 3 IPV4V6 general.example 10.3.3.3");
    as_agent(2, [&] {
        ASSERT_EQ(zavel_lwm2m_primitive_create_queue(2), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_agent_apn_cid(2, 3), 0);
        uint8_t type1 = 0, type3 = 0;
        ASSERT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 1, &type1), 0);
        ASSERT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 3, &type3), 0);

        zavel_lwm2m_state_machine_apn_swap(nullptr, 0);
        EXPECT_EQ(apn(1), "general.example");
        EXPECT_EQ(apn(3), "INVALID-carrier.example");
        uint8_t type = 0;
        ASSERT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 1, &type), 0);
        EXPECT_EQ(type, type3);                               // the general APN keeps its type on its new cid
        EXPECT_EQ(zavel_lwm2m_init_get_agent_apn_cid(2), 1);  // the agent follows the general APN
        uint32_t id = 0;
        void *payload = nullptr;
        ASSERT_EQ(zavel_lwm2m_primitive_receive(2, &id, &payload), 0);
        EXPECT_EQ(id, uint32_t(LWM2M_PRIM_APN_ATT_RETRY));

        zavel_lwm2m_state_machine_apn_swap(nullptr, 1);
        EXPECT_EQ(apn(1), "carrier.example");
        EXPECT_EQ(apn(3), "general.example");
        ASSERT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 1, &type), 0);
        EXPECT_EQ(type, type1);
        EXPECT_EQ(zavel_lwm2m_init_get_agent_apn_cid(2), 3);

        // Without the network the retry counts and queues itself again.
        zavel_lwm2m_primitive_receive(2, &id, &payload);
        zavel_lwm2m_init_set_net_reg_status_quiet(0);
        uint32_t before = zavel_lwm2m_state_machine_apn_retries();
        zavel_lwm2m_state_machine_apn_retry(nullptr);
        EXPECT_EQ(zavel_lwm2m_state_machine_apn_retries(), before + 1);
        ASSERT_EQ(zavel_lwm2m_primitive_receive(2, &id, &payload), 0);
        EXPECT_EQ(id, uint32_t(LWM2M_PRIM_APN_ATT_RETRY));
    });
}

TEST_F(StateMachineConn, ApnSwapNeedsADistinctGeneralCid) {
    as_agent(2, [&] {
        zavel_lwm2m_init_get_agent_details(2)->customization->apn_cid = 1;
        std::string before = apn(1);
        zavel_lwm2m_state_machine_apn_swap(nullptr, 0);
        EXPECT_EQ(apn(1), before);
        EXPECT_TRUE(fw_.wait_for_log("Failed. Configuration error: gen_apn_cid = 1", 2s));
    });
}

TEST_F(StateMachineConn, CidActivateBringsTheEnabledAgentsContextUpAgain) {
    as_agent(1, [&] {
        ASSERT_EQ(zavel_lwm2m_init_set_agent_apn_cid(1, 1), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_global_carrier("VZW"), 0);
        ASSERT_EQ(zavel_lwm2m_utils_pdp_init(), 0);
        ASSERT_EQ(zavel_lwm2m_state_machine_create(nullptr, 1), 0);  // a carrier: enabled
        zavel_lwm2m_sm_context *sm = zavel_lwm2m_state_machine_context();
        zavel_lwm2m_init_set_net_reg_status_quiet(0);
        zavel_lwm2m_state_machine_cid_activate(sm);
        EXPECT_FALSE(modem_wds_ctl_active(1));  // not attached: nothing
        zavel_lwm2m_init_set_net_reg_status_quiet(1);
        zavel_lwm2m_state_machine_cid_activate(sm);
        EXPECT_TRUE(wait_until([] { return modem_wds_ctl_active(1); }));
        uint64_t at = 0;
        EXPECT_EQ(zavel_lwm2m_utils_get_pdp_activation_time(1, &at), 0);
        EXPECT_GT(at, 0u);
        zavel_lwm2m_utils_deactivate_cid(1, 1);
        zavel_lwm2m_state_machine_destroy();
        zavel_lwm2m_utils_pdp_deinit();
    });
}

std::vector<int32_t> s_bearers;

TEST_F(StateMachineConn, NetPreferenceHandsTheBearersToTheConnectivityObject) {
    Lwm2mAgentObjects objects{};
    objects.set_available_bearers = [](void *, const int32_t *b, uint32_t n) {
        s_bearers.assign(b, b + n);
        return 0;
    };
    struct Case {
        const Lwm2mAgentObjects *table;
        const char *log;
    } cases[] = {{&objects, "Failed to update the observers"},  // no client to mark
                 {nullptr, "Failed to update available network bearers resource"}};
    for (const Case &c : cases) {
        zavel_lwm2m_agent_objects_install(c.table);
        s_bearers.clear();
        zavel_lwm2m_bearer_list list{static_cast<int32_t *>(ovra_os_malloc(2 * sizeof(int32_t))), 2};
        list.bearers[0] = LWM2M_BEARER_LTE_FDD;
        list.bearers[1] = LWM2M_BEARER_NB_IOT;
        zavel_lwm2m_sm_context sm{};
        zavel_lwm2m_state_machine_net_preference(&sm, &list);
        EXPECT_EQ(list.bearers, nullptr);  // the array is freed with the primitive
        std::vector<int32_t> want;
        if (c.table) want = {LWM2M_BEARER_LTE_FDD, LWM2M_BEARER_NB_IOT};
        EXPECT_EQ(s_bearers, want);
        EXPECT_TRUE(fw_.wait_for_log(c.log, 2s));
    }
    zavel_lwm2m_agent_objects_install(nullptr);
}

}  // namespace
