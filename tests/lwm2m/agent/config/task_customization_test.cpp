// The calling task's customization on the booted firmware: its record made
// on first use, loaded from its INI file, and the endpoint name of its
// client from the simulated modem's identities.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "ovra/ovra_trace.h"

namespace {

TEST(TaskCustomization, EndpointNameOfTheCallingTasksClient) {
    FirmwareBench fw;
    const std::string scenario = fw.root() + "/scenario.ini";
    std::ofstream(scenario) << "[identity]\nimei = 356938035643809\nmsisdn = +15551234567\n";
    fw.set_modem_file(scenario);
    fw.put_file("lwm2m/VZW/lwm2m_VZW.ini", "[GENERAL]\nAGENT_ID=1\nEP_NAME_MODE=1\nDTLS_MAX_ALERTS=4\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    zavel_lwm2m_carrier_config_set_current_carrier(1);
    ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, 1), 0);

    EXPECT_EQ(zavel_lwm2m_appconfig_get_mode(), 0);  // a fresh record: the defaults
    zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zavel_lwm2m_appconfig_get_customization(), c);  // made once
    uint32_t slot = zavel_lwm2m_init_get_task_slot(nullptr);
    EXPECT_EQ(zavel_lwm2m_appconfig_get_coap_port(0), 6001 + slot);
    EXPECT_EQ(zavel_lwm2m_appconfig_get_coap_port(1), 6011 + slot);
    zavel_lwm2m_appconfig_load(c, "lwm2m/VZW/lwm2m_VZW.ini");
    EXPECT_EQ(zavel_lwm2m_appconfig_get_dtls_max_alerts(), 4);

    char name[64];
    ASSERT_EQ(zavel_lwm2m_main_build_endpoint_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "urn:imei-msisdn:356938035643809-5551234567");
    // An injected name replaces it.
    fw.put_file("lwm2m/VZW/config/conp1", "injected-ep");
    ASSERT_EQ(zavel_lwm2m_main_build_endpoint_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "injected-ep");
    EXPECT_EQ(zavel_lwm2m_main_build_endpoint_name(name, 5), -1);
}

}  // namespace
