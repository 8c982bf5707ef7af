// Managed services of an agent: the "serviceMgmt" file applied at start
// (GNSS on the simulated location engine, the PDP context handed to the
// application, the URC switch) and rewritten only by a change.
#include "lwm2m/agent/conn/service_mgmt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "platform/modem/modem_loc.h"

namespace {

constexpr const char *kFile = "lwm2m/ZVL/config/serviceMgmt";

class ServiceMgmt : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    void TearDown() override { zavel_lwm2m_utils_service_mgmt_deinit(0); }
    std::string file() const {
        std::ifstream in(fw_.host_path(kFile));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Agent 0 running on the calling task, with its details.
    static void running_agent() {
        ASSERT_NE(zavel_lwm2m_appconfig_get_task_details(), nullptr);
        ASSERT_EQ(zavel_lwm2m_init_set_task_state(nullptr, 1), 0);
    }
    static void stop_agent() {
        zavel_lwm2m_utils_service_mgmt_deinit(0);
        zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, nullptr);
        zavel_lwm2m_init_set_task_details(nullptr, nullptr);
        ovra_os_free(d->customization);
        ovra_os_free(d);
    }
    static uint8_t status(int service) {
        uint8_t s = 9;
        EXPECT_EQ(zavel_lwm2m_utils_service_mgmt_get_status(0, service, &s), 0);
        return s;
    }
    FirmwareBench fw_;
};

TEST_F(ServiceMgmt, FileIsAppliedAtStartAndBadLinesAreSkipped) {
    fw_.put_file(kFile, "0=1\r\n1=0\r\n3=1\r\n1=2\r\nx=1\r\n-1=1\r\n2=1\r\n");
    zavel_lwm2m_init_set_urc_mode(0);
    run_as_agent0([&] {
        running_agent();
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_init(0), 0);
        EXPECT_EQ(status(LWM2M_SERVICE_GNSS), 1);
        EXPECT_EQ(status(LWM2M_SERVICE_URC), 0);
        EXPECT_EQ(status(LWM2M_SERVICE_PDP), 1);
        EXPECT_FALSE(modem_loc_ctl_sessions().empty());  // positioning runs
        EXPECT_EQ(zavel_lwm2m_init_get_agent_details(0)->pdp_managed_by_user, 1);
        // The load does not write back.
        EXPECT_EQ(file(), "0=1\r\n1=0\r\n3=1\r\n1=2\r\nx=1\r\n-1=1\r\n2=1\r\n");

        // A second start is refused and keeps the list.
        EXPECT_EQ(zavel_lwm2m_utils_service_mgmt_init(0), -1);
        EXPECT_EQ(status(LWM2M_SERVICE_GNSS), 1);

        // Switching positioning off stops the session and saves the list.
        uint8_t done = 0;
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_set(0, LWM2M_SERVICE_GNSS, 0, &done), 0);
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(modem_loc_ctl_sessions().empty());
        EXPECT_EQ(file(), "0=0\r\n1=0\r\n2=1\r\n");
        stop_agent();
    });
}

TEST_F(ServiceMgmt, UrcServiceAndUnchangedValues) {
    zavel_lwm2m_init_set_urc_mode(0);
    run_as_agent0([&] {
        running_agent();
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_init(0), 0);  // no file: all off
        EXPECT_EQ(status(LWM2M_SERVICE_URC), 0);
        uint8_t done = 0;
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_set(0, LWM2M_SERVICE_URC, 1, &done), 0);
        EXPECT_EQ(zavel_lwm2m_init_get_urc_mode(), 1);  // unforced URCs go out
        EXPECT_EQ(file(), "0=0\r\n1=1\r\n2=0\r\n");
        // The same value neither switches nor rewrites.
        fw_.put_file(kFile, "kept");
        zavel_lwm2m_init_set_urc_mode(0);
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_set(0, LWM2M_SERVICE_URC, 1, &done), 0);
        EXPECT_EQ(zavel_lwm2m_init_get_urc_mode(), 0);
        EXPECT_EQ(file(), "kept");

        EXPECT_EQ(zavel_lwm2m_utils_service_mgmt_set(0, 3, 1, &done), -2);
        EXPECT_EQ(zavel_lwm2m_utils_service_mgmt_set(5, 0, 1, &done), -2);
        EXPECT_EQ(zavel_lwm2m_utils_service_mgmt_set(0, 0, 2, &done), -2);
        stop_agent();
    });
}

TEST_F(ServiceMgmt, PdpServiceNeedsARunningAgent) {
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_init(0), 0);
        uint8_t changed = 9;
        ASSERT_EQ(zavel_lwm2m_utils_service_mgmt_manage(0, LWM2M_SERVICE_PDP, 1, &changed), 0);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(status(LWM2M_SERVICE_PDP), 0);
        zavel_lwm2m_utils_service_mgmt_deinit(0);
    });
}

}  // namespace
