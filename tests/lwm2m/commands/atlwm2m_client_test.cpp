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

class Registered : public MakerAgent {
   protected:
    void SetUp() override {
        MakerAgent::SetUp();
        ASSERT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
        ASSERT_TRUE(server.wait_for(registration, 15s)) << fw.diag_log();
        ASSERT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    }
    // Deregistered at the end, so that nothing is left in the agent's queue.
    void TearDown() override {
        if (ask("AT#LWM2MENA=0") == "\r\nOK\r\n") stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
    }
};

TEST_F(MakerAgent, EnableRegistersAndDisableDeregisters) {
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 0,\"DIS\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA=?"), "\r\n#LWM2MENA: (0,1),(1-6),(0,1),(1-100),(1-100)\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
    ASSERT_TRUE(server.wait_for(registration, 15s)) << fw.diag_log();
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 1,1,0,5,5,\"ACTIVE\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA=1"), "\r\nERROR\r\n") << "enabled already";
    const size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(deregistration, 15s, before));
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
}

TEST_F(MakerAgent, AckModeWaitsForTheAcknowledgement) {
    // Empty parameters end the optional ones: cid and ack mode stay default.
    EXPECT_EQ(ask("AT#LWM2MENA=1,,1"), "\r\nOK\r\n");
    ASSERT_TRUE(server.wait_for(registration, 15s));
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 1,1,0,5,5,\"ACTIVE\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MACK=1"), "\r\n+CME ERROR: 3\r\n") << "nothing to acknowledge";
    EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    ASSERT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));

    // Enabled again: the client registers again, and the session waits.
    const size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MENA=1,1,1,20,40"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(registration, 15s, before));
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "1,1,20,40");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 1,1,1,20,40,\"WAIT\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 1,\"WAIT\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MACK=1"), "\r\nOK\r\n");
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
}

}  // namespace
