// The Services Management object (33211) and the Connectivity Management
// object (33212) on a mode-3 agent of the booted firmware, and the critical
// list the agent's polling reads.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/objects/services/service_mgmt_object.h"
#include "net/sim/vsim.h"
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

}  // namespace
