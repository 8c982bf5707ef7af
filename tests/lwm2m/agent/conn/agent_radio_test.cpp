// The agent's radio view: bearer tables, SINR from the simulated modem's LTE
// signal, the registration byte and bearer following the modem's `reg`
// control line, a mode-preference change reaching the agent queue and the
// bounded cell-list read.
#include "lwm2m/agent/conn/agent_radio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "ovra/ovra_net.h"
#include "platform/modem/modem.h"

namespace {

TEST(AgentRadioTables, BearerListBySelectionAndPreference) {
    struct Case {
        int selection, ciot;
        std::vector<int32_t> want;  // empty: refused
    };
    const Case cases[] = {
        {12, 9, {0}},    {22, 0, {2}}, {25, 2, {0, 2, 6, 7}}, {28, 3, {7, 6}},
        {28, 0, {6}},    {28, 1, {7}}, {29, 5, {0, 2}},       {30, 3, {0, 7, 6}},
        {31, 0, {2, 6}}, {28, 5, {}},  {25, -1, {}},          {13, 0, {}},
    };
    for (const auto &c : cases) {
        int32_t *list = nullptr;
        uint32_t count = 77;
        int res = zavel_lwm2m_utils_get_network_bearer_list(c.selection, c.ciot, &list, &count);
        SCOPED_TRACE(std::to_string(c.selection) + "/" + std::to_string(c.ciot));
        if (c.want.empty()) {
            EXPECT_EQ(res, -1);
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(count, 0u);
        } else {
            ASSERT_EQ(res, 0);
            EXPECT_EQ(std::vector<int32_t>(list, list + count), c.want);
        }
        ovra_os_free(list);
    }
    // The array must start empty.
    int32_t one = 0, *used = &one;
    uint32_t count = 0;
    EXPECT_EQ(zavel_lwm2m_utils_get_network_bearer_list(28, 0, &used, &count), -2);
}

TEST(AgentRadioTables, RatToBearer) {
    const int want[][2] = {{0, 0}, {2, 2}, {7, 6}, {8, 6}, {9, 7}, {1, 8}, {3, 8}, {0xFF, 8}};
    for (const auto &w : want) EXPECT_EQ(zavel_lwm2m_utils_rat_to_bearer(w[0]), w[1]) << w[0];
    EXPECT_EQ(zavel_lwm2m_utils_update_net_bearer(0, 8), -2);
    for (int agent = 0; agent < 5; ++agent) {
        EXPECT_EQ(zavel_lwm2m_utils_switch_to_catm(agent), 0);
        EXPECT_EQ(zavel_lwm2m_utils_switch_to_nbiot(agent), 0);
    }
}

class AgentRadio : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    static void ctl(const std::string &line) {
        std::string reply;
        ASSERT_TRUE(modem_ctl_line(line, reply)) << line << ": " << reply;
    }
    FirmwareBench fw_;
};

TEST_F(AgentRadio, SinrFromTheLteSignal) {
    const int cases[][2] = {{3, 21}, {0, 20}, {-20, 10}, {-15, 12}, {40, 40}};
    for (const auto &c : cases) {
        ctl("lte_signal -95 -10 " + std::to_string(c[0]));
        int32_t sinr = -99;
        ASSERT_EQ(zavel_lwm2m_utils_get_sinr(&sinr), 0);
        EXPECT_EQ(sinr, c[1]) << "snr " << c[0];
    }
    EXPECT_EQ(zavel_lwm2m_utils_get_sinr(nullptr), -2);
}

TEST_F(AgentRadio, RegistrationMovesTheByteAndTheBearer) {
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_net_init(nullptr, nullptr, nullptr), 0);
        int32_t now = -1;
        ASSERT_EQ(zavel_lwm2m_utils_get_network_bearer(&now), 0);
        ASSERT_NE(now, LWM2M_BEARER_GSM);
        ASSERT_EQ(zavel_lwm2m_utils_update_net_bearer(0, LWM2M_BEARER_GSM), 0);

        ctl("reg 0");
        EXPECT_TRUE(wait_until([] { return zavel_lwm2m_init_get_net_reg_status() == 0; }));
        uint8_t registered = 9;
        ASSERT_EQ(zavel_lwm2m_utils_is_registered(&registered), 0);
        EXPECT_EQ(registered, 0);
        EXPECT_EQ(zavel_lwm2m_utils_get_agent_bearer(0), LWM2M_BEARER_GSM);

        ctl("reg 5");  // roaming counts as registered
        EXPECT_TRUE(wait_until([] { return zavel_lwm2m_init_get_net_reg_status() == 1; }));
        EXPECT_TRUE(wait_until([&] { return zavel_lwm2m_utils_get_agent_bearer(0) == now; }));
        ASSERT_EQ(zavel_lwm2m_utils_is_registered(&registered), 0);
        EXPECT_EQ(registered, 1);
        zavel_lwm2m_utils_net_deinit();
    });
}

TEST_F(AgentRadio, ModePreferenceChangePostsTheBearerList) {
    zavel_lwm2m_primitive_create_queue(0);
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_net_init(nullptr, nullptr, nullptr), 0);
        OVRA_NET_MODE_PREFERENCE_INPUT pref{28, 3};
        ASSERT_EQ(ovra_net_utils_set_mode_preference(&pref), 1);
        uint32_t id = 0;
        void *payload = nullptr;
        ASSERT_TRUE(wait_until([&] {
            while (zavel_lwm2m_primitive_receive(0, &id, &payload) == 0) {
                if (id == LWM2M_PRIM_NET_PREFERENCE_IND) return true;
                ovra_os_free(payload);
            }
            return false;
        }));
        auto *list = static_cast<zavel_lwm2m_bearer_list *>(payload);
        EXPECT_EQ(std::vector<int32_t>(list->bearers, list->bearers + list->count),
                  (std::vector<int32_t>{7, 6}));
        ovra_os_free(list->bearers);
        ovra_os_free(list);
        zavel_lwm2m_utils_net_deinit();
    });
}

TEST_F(AgentRadio, CellListReadGivesTheServingSrxlev) {
    run_as_agent0([&] {
        // Without its network handle the read fails at once.
        int8_t rat = -1;
        ASSERT_EQ(zavel_lwm2m_utils_get_rat(&rat), 0);
        ASSERT_TRUE(rat == 7 || rat == 8 || rat == 9) << int(rat);
        EXPECT_EQ(zavel_lwm2m_utils_refresh_srxlev(), -1);
        ASSERT_EQ(zavel_lwm2m_utils_net_init(nullptr, nullptr, nullptr), 0);
        // Only the answer itself sets the result the read returns.
        ASSERT_EQ(zavel_lwm2m_init_set_net_last_result(nullptr, -7), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_net_data(nullptr, 0, 0x12345), 0);
        EXPECT_EQ(zavel_lwm2m_utils_refresh_srxlev(), 0);
        int32_t srxlev = -999;
        EXPECT_EQ(zavel_lwm2m_utils_get_srxlev(&srxlev), 0);
        EXPECT_NE(srxlev, 0x12345);
        EXPECT_GT(srxlev, -128);
        EXPECT_LT(srxlev, 128);
        zavel_lwm2m_utils_net_deinit();
    });
}

}  // namespace
