// The Device object's custom resource 30000 of customization mode 0: the
// SIM's ICCID and "Home" while the module is registered at home; no such
// resource in the other modes.
#include <gtest/gtest.h>

#include <string>

#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;
using lwm2m_peer::to_bytes;

using DeviceCustom = ObjectServer;

TEST_F(DeviceCustom, ModeZeroShowsTheIccidAndTheHomeNetwork) {
    start(0);
    lwm2m_peer::Response r = read("/3/0/30000");
    ASSERT_EQ(r.code, 0x45);
    std::map<int, Bytes> instances = tlv_instances(r.payload);
    ASSERT_EQ(instances.size(), 2u);
    // The simulated modem's SIM.
    EXPECT_EQ(instances[0], to_bytes("89001010000000000018"));
    EXPECT_EQ(instances[1], to_bytes("Home"));
    EXPECT_EQ(write_text("/3/0/30000/0", "x").code >> 5, 4);
}

TEST_F(DeviceCustom, OtherModesHaveNone) {
    start(3);
    EXPECT_EQ(read("/3/0/30000").code, 0x84);  // 4.04
    EXPECT_EQ(text("/3/0/0").front(), 'Z') << "the object itself is there";
}

}  // namespace
