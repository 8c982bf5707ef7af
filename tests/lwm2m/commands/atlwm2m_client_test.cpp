// The client control commands typed on a port of the booted firmware, with
// the maker's agent registering at our LwM2M server peer.
#include <gtest/gtest.h>

#include "lwm2m/commands/atlwm2m_fixture.h"

namespace {

bool registration(const lwm2m_peer::Message &m) {
    return m.code == 2 && m.path == "/rd";
}
bool deregistration(const lwm2m_peer::Message &m) {
    return m.code == 4 && m.path.rfind("/rd/", 0) == 0;
}

TEST_F(MakerAgent, EnableRegistersAndDisableDeregisters) {
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 0,\"DIS\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
    ASSERT_TRUE(server.wait_for(registration, 15s)) << fw.diag_log();
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 1,\"ACTIVE\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 1,1,0,5,5,\"ACTIVE\"\r\n\r\nOK\r\n");
    const size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(deregistration, 15s, before));
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
}

}  // namespace
