// The agent's PDP context on the simulated modem: activation seen by the
// modem, the 90-s rule of a context the agent brought up itself, and
// deactivation only of its own context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"
#include "platform/kernel/kernel.h"
#include "tests/lwm2m/agent/task_runner.h"

using namespace std::chrono_literals;

namespace {

int activations(const std::vector<diag_record> &log) {
    int n = 0;
    for (const auto &r : log) n += r.text.find("Activating cid 1 for apn") != std::string::npos;
    return n;
}

// Waits for the calling task's view of cid 1 to come up (or go down).
bool comes_up(int want = 1) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (zavel_lwm2m_utils_is_pdp_active(nullptr, 1) == want) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class AgentPdp : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ovra_trace_enable_all(1);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        zavel_lwm2m_init_set_net_reg_status_quiet(1);
    }
    // Runs body on the task of agent 0 on cid 1 with its PDP handle.
    void as_agent(std::function<void()> body) {
        run_in_task([&] {
            ASSERT_EQ(zavel_lwm2m_spine_activate(0, nullptr), 0);
            ASSERT_EQ(zavel_lwm2m_init_set_agent_apn_cid(0, 1), 0);
            ASSERT_EQ(zavel_lwm2m_utils_pdp_init(), 0);
            body();
            zavel_lwm2m_utils_deactivate_cid(0, 1);
            zavel_lwm2m_utils_pdp_deinit();
            zavel_lwm2m_spine_deactivate();
        });
    }
    FirmwareBench fw_;
};

TEST_F(AgentPdp, CheckActivatesTheAgentsCidAndBindsTheClient) {
    as_agent([] {
        uint8_t active = 9, bound = 0;
        EXPECT_EQ(zavel_lwm2m_utils_is_pdp_active(nullptr, 1), 0);
        EXPECT_EQ(zavel_lwm2m_utils_check_pdp_context(0, &active), 0);
        ASSERT_TRUE(comes_up());  // the modem brings it up
        EXPECT_EQ(zavel_lwm2m_utils_check_pdp_context(0, &active), 0);
        EXPECT_EQ(active, 1);
        EXPECT_EQ(zavel_lwm2m_utils_get_cid_binding(nullptr, &bound), 0);
        EXPECT_EQ(bound, 1);
        uint64_t up = 0;
        EXPECT_EQ(zavel_lwm2m_utils_get_pdp_activation_time(1, &up), 0);
        EXPECT_GT(up, 0u);
        // Its own context goes down again.
        EXPECT_EQ(zavel_lwm2m_utils_deactivate_cid(0, 1), 0);
        EXPECT_TRUE(comes_up(0));
    });
}

TEST_F(AgentPdp, OwnContextIsActivatedAgainOnlyAfterNinetySeconds) {
    // Kernel time well past 90 s, then at its normal pace again.
    kernel_set_time_scale(1000);
    while (kernel_time_ms() < 200000) std::this_thread::sleep_for(1ms);
    kernel_set_time_scale(1);
    as_agent([] {
        uint64_t now = 0;
        diag_capture_begin();
        ASSERT_EQ(zavel_lwm2m_utils_os_get_time_ms(&now), 0);
        // The agent brought the context up 89 s ago (and it dropped): not yet.
        ASSERT_EQ(zavel_lwm2m_init_set_pdp_activation(nullptr, 1, 1, now - 89000), 0);
        EXPECT_EQ(zavel_lwm2m_utils_activate_cid(0, 1), 0);
        EXPECT_EQ(zavel_lwm2m_utils_is_pdp_active(nullptr, 1), 0);
        ASSERT_EQ(zavel_lwm2m_utils_os_get_time_ms(&now), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_pdp_activation(nullptr, 1, 1, now - 90001), 0);
        EXPECT_EQ(zavel_lwm2m_utils_activate_cid(0, 1), 0);
        EXPECT_TRUE(comes_up());
        EXPECT_EQ(activations(diag_capture_end()), 1);
    });
}

TEST_F(AgentPdp, ContextOfSomeoneElseIsNotDeactivated) {
    as_agent([] {
        OVRA_PDP_HANDLE h = reinterpret_cast<OVRA_PDP_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, 5));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(ovra_pdp_activate(h, 1, "internet", nullptr, nullptr, 0), 1);
        ASSERT_TRUE(comes_up());
        EXPECT_EQ(zavel_lwm2m_utils_deactivate_cid(0, 1), 0);
        EXPECT_EQ(zavel_lwm2m_utils_is_pdp_active(nullptr, 1), 1);
        ovra_pdp_deactivate(h, 1);
    });
}

TEST_F(AgentPdp, TimesTableRefusesBadCidsAndActions) {
    uint64_t t = 0;
    EXPECT_EQ(zavel_lwm2m_utils_set_pdp_last_action_time(0, 1, 5), -2);
    EXPECT_EQ(zavel_lwm2m_utils_set_pdp_last_action_time(7, 1, 5), -2);
    EXPECT_EQ(zavel_lwm2m_utils_set_pdp_last_action_time(1, 2, 5), -1);
    EXPECT_EQ(zavel_lwm2m_utils_set_pdp_last_action_time(6, 0, 5), 0);
    EXPECT_EQ(zavel_lwm2m_utils_get_pdp_last_action_time(6, 0, &t), 0);
    EXPECT_EQ(t, 5u);
    EXPECT_EQ(zavel_lwm2m_utils_get_pdp_last_action_time(6, 1, nullptr), -2);
}

}  // namespace
