// The CoAP Config object (500) on the maker's customization and the carrier
// connectivity extension (10308) on mode 1, driven by our server peer.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/objects/coap_carrier/coap_carrier_objects.h"
#include "platform/modem/modem_nas.h"
#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;

class CoapConfigObject : public ObjectServer {
   protected:
    void SetUp() override { start(3); }
};

TEST_F(CoapConfigObject, EachBearerKeepsItsOwnTransmissionParameters) {
    for (const char *path : {"</500/0>", "</500/6>", "</500/7>"})
        EXPECT_NE(registration.find(path), std::string::npos) << registration;
    EXPECT_EQ(read("/500/6/0").payload, (Bytes{0xC1, 0x00, 0x06}));
    EXPECT_EQ(text("/500/6/1"), "2");
    EXPECT_EQ(text("/500/6/3"), "4");
    // 3 s with 4 retransmissions waits 3 * (2^5 - 1) = 93 s: over the core's
    // 90 s, so the pair is refused and nothing changes.
    EXPECT_EQ(write_text("/500/6/1", "3").code, 0x80);
    EXPECT_EQ(text("/500/6/1"), "2");
    ASSERT_EQ(write_text("/500/6/3", "3").code, 0x44);
    ASSERT_EQ(write_text("/500/6/1", "3").code, 0x44);
    EXPECT_EQ(text("/500/6/1"), "3");
    EXPECT_EQ(text("/500/6/3"), "3");
    EXPECT_EQ(text("/500/7/1"), "2") << "another bearer keeps its own";

    struct Case {
        const char *path;
        const char *value;
        bool accepted;
    } cases[] = {
        {"/500/6/1", "0", false}, {"/500/6/1", "256", false}, {"/500/6/0", "7", false},
        {"/500/6/0", "6", true},  {"/500/0/0", "0", true},    {"/500/6/1", "2", true},
        {"/500/6/3", "4", true},   // 2 s * (2^5 - 1) = 62 s
        {"/500/6/3", "5", false},  // 126 s: over the core's 90 s
    };
    for (const Case &c : cases)
        EXPECT_EQ(write_text(c.path, c.value).code, c.accepted ? 0x44 : 0x80) << c.path << " " << c.value;
    EXPECT_EQ(text("/500/6/1"), "2");
    EXPECT_EQ(text("/500/6/3"), "4");
    // Only bearers are instances.
    EXPECT_EQ(create("/500", Bytes{0x08, 0x03, 0x03, 0xC1, 0x00, 0x03}).code >> 5, 4);
}

class ConnExtensionObject : public ObjectServer {
   protected:
    void SetUp() override { start(1); }
    lwm2m_peer::Response update(const Bytes &tlv) { return ObjectServer::update("/10308/0", tlv); }
};

TEST_F(ConnExtensionObject, RetrySettingsPerApnAndTheRadioFigures) {
    ASSERT_NE(registration.find("</10308/0>"), std::string::npos) << registration;
    // Six APNs, two retries each to start with.
    EXPECT_EQ(read("/10308/0/4").payload, (Bytes{0x88, 0x04, 0x12, 0x41, 0,    2, 0x41, 1,    2, 0x41, 2,
                                                 2,    0x41, 3,    2,    0x41, 4, 2,    0x41, 5, 2}));
    EXPECT_EQ(tlv_instances(read("/10308/0/6").payload)[5], (Bytes{0x00, 0x01, 0x51, 0x80}));
    // One-, two- and four-byte integers all arrive whole.
    ASSERT_EQ(update(Bytes{0x88, 0x04, 0x03, 0x41, 0x00, 0x05}).code, 0x44);
    ASSERT_EQ(update(Bytes{0x88, 0x05, 0x04, 0x42, 0x01, 0x01, 0x2C}).code, 0x44);
    ASSERT_EQ(update(Bytes{0x88, 0x06, 0x06, 0x44, 0x02, 0x00, 0x00, 0x0E, 0x10}).code, 0x44);
    EXPECT_EQ(tlv_instances(read("/10308/0/4").payload)[0], (Bytes{0x05}));
    EXPECT_EQ(tlv_instances(read("/10308/0/5").payload)[1], (Bytes{0x01, 0x2C}));
    EXPECT_EQ(tlv_instances(read("/10308/0/6").payload)[2], (Bytes{0x0E, 0x10}));
    // There are six APNs; the MSISDN is the SIM's.
    EXPECT_EQ(update(Bytes{0x88, 0x04, 0x03, 0x41, 0x06, 0x05}).code >> 5, 4);
    EXPECT_EQ(read("/10308/0/3").code, 0x45);
    EXPECT_EQ(write_text("/10308/0/3", "+15550100").code, 0x80);
    EXPECT_EQ(text("/10308/0/9"), "0");

    // SINR stays within 7..12 whatever the radio reports.
    ASSERT_TRUE(modem_nas_ctl_set_lte_signal(-95, -10, 20));
    EXPECT_EQ(text("/10308/0/7"), "12");
    ASSERT_TRUE(modem_nas_ctl_set_lte_signal(-95, -10, -20));
    EXPECT_EQ(text("/10308/0/7"), "10");
    EXPECT_EQ(zavel_att_conn_ext_sinr_reading(3), 7);
    EXPECT_EQ(zavel_att_conn_ext_sinr_reading(20), 12);
}

}  // namespace
