// The Services Management object (33211) and the Connectivity Management
// object (33212) on a mode-3 agent of the booted firmware, and the critical
// list the agent's polling reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/objects/services/service_mgmt_object.h"
#include "net/sim/vsim.h"
#include "platform/modem/modem_loc.h"
#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;

// A partial update of one Critical Observations entry.
Bytes critical_entry(int n, const std::string &text) {
    Bytes inner{uint8_t(0x40 | 0x08), uint8_t(n), uint8_t(text.size())};
    inner.insert(inner.end(), text.begin(), text.end());
    Bytes tlv{0x88, 0x03, uint8_t(inner.size())};
    tlv.insert(tlv.end(), inner.begin(), inner.end());
    return tlv;
}

class ServicesObjects : public ObjectServer {
   protected:
    void SetUp() override { start(3); }
    lwm2m_peer::Response update(const Bytes &tlv) { return ObjectServer::update("/33211/0", tlv); }
    std::map<int, Bytes> entries() { return tlv_instances(read("/33211/0/3").payload); }
};

TEST_F(ServicesObjects, CriticalObservationsTakeWholeResourcePathsOnly) {
    EXPECT_TRUE(registered(33211)) << registration;
    struct Case {
        const char *text;
        bool accepted;
    } cases[] = {
        {"/3/0/9", true},  {"/0/0/1", false}, {"/3/0", false},       {"/3/0/9/1", false},
        {"/3/0/x", false}, {"3/0/9", false},  {"/65535/0/1", false}, {"/65534/65534/65534", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(update(critical_entry(0, c.text)).code, c.accepted ? 0x44 : 0x80) << c.text;
    std::map<int, Bytes> e = entries();
    EXPECT_EQ(e.size(), 10u);
    EXPECT_EQ(e[0], lwm2m_peer::to_bytes("/65534/65534/65534"));
    ASSERT_EQ(update(critical_entry(4, "/4/0/2")).code, 0x44);
    EXPECT_EQ(entries()[4], lwm2m_peer::to_bytes("/4/0/2"));
    // An empty text empties the entry.
    ASSERT_EQ(update(critical_entry(0, "")).code, 0x44);
    EXPECT_TRUE(entries()[0].empty());
    EXPECT_EQ(entries()[4], lwm2m_peer::to_bytes("/4/0/2"));
}

TEST_F(ServicesObjects, PeriodAndServicesGoToTheAgent) {
    EXPECT_EQ(write_text("/33211/0/2", "1").code, 0x80);
    EXPECT_EQ(text("/33211/0/2"), "10");
    ASSERT_EQ(write_text("/33211/0/2", "60").code, 0x44);
    EXPECT_EQ(text("/33211/0/2"), "60");
    uint32_t period = 0;
    ASSERT_EQ(zavel_lwm2m_appconfig_get_polling_period(1, &period), 0);
    EXPECT_EQ(period, 60u);

    // Services start off; the URC service switches on and both views follow.
    EXPECT_EQ(read("/33211/0/0").payload,
              (Bytes{0x88, 0x00, 0x09, 0x41, 0x00, 0x00, 0x41, 0x01, 0x00, 0x41, 0x02, 0x00}));
    ASSERT_EQ(update(Bytes{0x88, 0x00, 0x03, 0x41, 0x01, 0x01}).code, 0x44);
    EXPECT_EQ(tlv_instances(read("/33211/0/0").payload)[1], (Bytes{0x01}));
    EXPECT_EQ(tlv_instances(read("/33211/0/1").payload)[1], (Bytes{0x01}));
    // There are three services.
    EXPECT_EQ(update(Bytes{0x88, 0x00, 0x03, 0x41, 0x03, 0x01}).code >> 5, 4);
    EXPECT_EQ(tlv_instances(read("/33211/0/0").payload).size(), 3u);
}

TEST_F(ServicesObjects, ConnectivityManagementReadsTheVirtualSimState) {
    EXPECT_TRUE(registered(33212)) << registration;
    uint8_t state = 0xFF;
    ASSERT_EQ(ovra_vsim_simos_present(&state), 1);
    EXPECT_EQ(read("/33212/0/0").payload, (Bytes{0xC1, 0x00, state}));
    EXPECT_EQ(write_text("/33212/0/0", "1").code, 0x85);
}

// Positioning switched on by the server runs again after the agent stopped
// and started anew: the stopped agent's list went with it, so the new one
// is built from "serviceMgmt" (a list kept over the stop read "on" while
// nothing ran, and a write of 1 then changed nothing).
TEST_F(ServicesObjects, ServicesComeBackFromTheirFileAfterAnAgentRestart) {
    const Bytes gnss_on{0x88, 0x00, 0x03, 0x41, 0x00, 0x01};
    ASSERT_EQ(update(gnss_on).code, 0x44);
    EXPECT_FALSE(modem_loc_ctl_sessions().empty());
    std::ifstream saved(fw.host_path("lwm2m/VZW/config/serviceMgmt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "0=1\r\n1=0\r\n2=0\r\n");

    zavel_lwm2m_main_stop_agents(10000);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!agent_bench_ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(agent_bench_ended);
    EXPECT_TRUE(modem_loc_ctl_sessions().empty());

    const size_t seen = server.received().size();
    start_agent(fw);
    ASSERT_TRUE(server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; },
                                20s, seen))
        << agent_lines(fw);
    EXPECT_FALSE(modem_loc_ctl_sessions().empty());
    EXPECT_EQ(tlv_instances(read("/33211/0/1").payload)[0], (Bytes{0x01}));
    // Off and on again both reach the engine.
    ASSERT_EQ(update(Bytes{0x88, 0x00, 0x03, 0x41, 0x00, 0x00}).code, 0x44);
    EXPECT_TRUE(modem_loc_ctl_sessions().empty());
    ASSERT_EQ(update(gnss_on).code, 0x44);
    EXPECT_FALSE(modem_loc_ctl_sessions().empty());
}

}  // namespace
