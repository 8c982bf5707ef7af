// The client control commands typed on a port of the booted firmware, with
// the maker's agent registering at our LwM2M server peer.
#include <gtest/gtest.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "lwm2m/commands/atlwm2m_utils.h"
#include "ovra/ovra_os.h"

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
        ASSERT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n") << agent_log(fw);
        ASSERT_TRUE(server.wait_for(registration, 15s)) << fw.diag_log();
        ASSERT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    }
    // Deregistered at the end, so that nothing is left in the agent's queue.
    void TearDown() override {
        if (ask("AT#LWM2MENA=0") == "\r\nOK\r\n") {
            stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
            return;
        }
        // Waiting for a restart: the core's last indication goes before the
        // next request in the agent's queue.
        fw.wait_for_log("Status of server 101: DEREGISTERED", 15s);
        ask("AT#LWM2MCFG=0,0,1");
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

    // Enabled again: the client registers again, and the session waits; the
    // ring tells the host (it may come after the answer was read).
    const size_t before = server.received().size();
    const std::string ring = "\r\n#LWM2MRING: \"REG\"\r\n";
    std::string ena = ask("AT#LWM2MENA=1,1,1,20,40");
    if (ena.find(ring) == std::string::npos && at->terminal().expect(ring, 5s)) ena += ring;
    EXPECT_EQ(ena, "\r\nOK\r\n" + ring);
    EXPECT_TRUE(server.wait_for(registration, 15s, before));
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "1,1,20,40");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n#LWM2MENA: 1,1,1,20,40,\"WAIT\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 1,\"WAIT\"\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MACK=1"), "\r\nOK\r\n");
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
}

// Disabled before its registration was answered (a silent server), or before
// it went out at all: the disable ends, and the next enable registers.
TEST_F(MakerAgent, DisabledWhileItsRegistrationIsInFlightItRegistersOnTheNextEnable) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "unanswered" : "not sent yet");
        if (silent) server.add_rule({.method = 2, .path = "/rd", .how = lwm2m_peer::Reply::silence});
        size_t before = server.received().size();
        EXPECT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
        if (silent) ASSERT_TRUE(server.wait_for(registration, 15s, before)) << fw.diag_log();
        EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
        // Asked at once and again: the state must settle at DIS.
        EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"")) << agent_log(fw);

        server.clear_rules();
        before = server.received().size();
        EXPECT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
        EXPECT_TRUE(server.wait_for(registration, 15s, before)) << agent_log(fw);
        EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\"")) << agent_log(fw);
        EXPECT_EQ(ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
        EXPECT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
    }
}

// The firmware's clock 100 times faster: a command gives up on its agent
// answer after some 20 s of the test's time.
class FastMakerAgent : public MakerAgent {
   protected:
    FastMakerAgent() : MakerAgent(100) {}
};

TEST_F(FastMakerAgent, AnAnswerAfterItsCommandGaveUpLeavesThePortToTheNextCommand) {
    ASSERT_TRUE(stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"", 60s)) << "the agent is up";
    auto agent = reinterpret_cast<ovra_os_task>(zavel_lwm2m_init_get_agent_task(0));
    ASSERT_NE(agent, nullptr);
    // The agent stops while the request waits in its queue: the command times out.
    ASSERT_EQ(ovra_os_taskSuspend(agent), OVRA_OS_SUCCESS);
    EXPECT_EQ(ask("AT#LWM2MSTAT", 60s), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(atlwm2m_exchange_open_count(), 1u) << "its record waits for the late answer";
    EXPECT_EQ(ask("AT"), "\r\nOK\r\n");
    // The next command is posted behind it; then the agent answers both.
    ASSERT_TRUE(at->terminal().send("AT#LWM2MENA?\r"));
    ASSERT_EQ(ovra_os_taskResume(agent), OVRA_OS_SUCCESS);
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !AtPort::final_result(got) && std::chrono::steady_clock::now() < end;)
        got += at->terminal().read_all(20ms, 100ms);
    EXPECT_EQ(got, "\r\n#LWM2MENA: 0\r\n\r\nOK\r\n") << "its own answer, not the late one";
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 0,\"DIS\"\r\n\r\nOK\r\n");
    EXPECT_EQ(atlwm2m_exchange_open_count(), 0u) << "the late answer freed it";
}

TEST_F(Registered, RegListsDeregistersAndRegistersAServer) {
    const std::string listed = ask("AT#LWM2MREG=0,3");
    EXPECT_EQ(listed.rfind("\r\n#LWM2MREG: 101,1,", 0), 0u) << listed;
    EXPECT_EQ(ask("AT#LWM2MREG=0,3,101"), listed);
    EXPECT_EQ(ask("AT#LWM2MREG=0,3,102"), "\r\n+CME ERROR: 3\r\n") << "no such server";
    EXPECT_EQ(ask("AT#LWM2MREG=0,0,102"), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(ask("AT#LWM2MREG=?"), "\r\n#LWM2MREG: (0-3),(0-3),(1-65534)\r\n\r\nOK\r\n");

    size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MREG=0,0,101"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(deregistration, 15s, before));
    EXPECT_EQ(ask("AT#LWM2MREG=0,0,101"), "\r\n+CME ERROR: 3\r\n") << "not registered any more";
    before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MREG=0,1,101"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(registration, 15s, before));
    auto end = std::chrono::steady_clock::now() + 10s;
    while (ask("AT#LWM2MREG=0,3,101").rfind("\r\n#LWM2MREG: 101,1,", 0) != 0 &&
           std::chrono::steady_clock::now() < end) {
    }
    before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MREG=0,2,101"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(
        [](const lwm2m_peer::Message &m) { return m.code == 2 && m.path.rfind("/rd/", 0) == 0; }, 15s,
        before))
        << "a registration update";
}

TEST_F(Registered, SettingsRoundTrips) {
    // Configuration: write, read back; "0001" is one digit once its zeros go.
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,0,30"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,1"), "\r\n#LWM2MCFG: 0,0,30\r\n\r\nOK\r\n");
    // A DTLS time-out of 0 (no resume of an idle session) is the agent's too.
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,0,0"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,1"), "\r\n#LWM2MCFG: 0,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,0,29"), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0001,0,1"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,1,1"), "\r\n#LWM2MCFG: 0,1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,4,0,120"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=0,4,1"), "\r\n#LWM2MCFG: 0,4,120\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCFG=?"), "\r\n#LWM2MCFG: (0-3),(0-10),(0,1)\r\n\r\nOK\r\n");

    // Carrier selection: the file the next start reads.
    EXPECT_EQ(ask("AT#LWM2MCUST=0,\"VZW\""), "\r\nOK\r\n");
    EXPECT_EQ(file("lwm2m/carrier"), "VZW");
    EXPECT_EQ(ask("AT#LWM2MCUST=0,\"ZVL\""), "\r\n+CME ERROR: 3\r\n") << "the maker's own";
    EXPECT_EQ(ask("AT#LWM2MCUST=0,\"XYZ\""), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(file("lwm2m/carrier"), "VZW");
    EXPECT_EQ(ask("AT#LWM2MCUST=1"), "\r\nOK\r\n");
    EXPECT_FALSE(fw.file_exists("lwm2m/carrier"));
    EXPECT_EQ(ask("AT#LWM2MCUST=?"), "\r\n#LWM2MCUST: (0,1)\r\n\r\nOK\r\n");

    // Cipher mode of the agent.
    EXPECT_EQ(ask("AT#LWM2MCIPHERENA?"), "\r\n#LWM2MCIPHERENA: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCIPHERENA=0,1"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCIPHERENA?"), "\r\n#LWM2MCIPHERENA: 0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(file("lwm2m/ZVL/config/CipherList"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(ask("AT#LWM2MCIPHERENA=0,0"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCIPHERENA?"), "\r\n#LWM2MCIPHERENA: 0,0\r\n\r\nOK\r\n");

    // The hidden CoAP acknowledgement setting.
    EXPECT_EQ(ask("AT#LWM2MCOAPACK=7"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MCOAPACK?"), "\r\n#LWM2MCOAPACK: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CLAC").find("#LWM2MCOAPACK"), std::string::npos);
    EXPECT_NE(ask("AT+CLAC").find("#LWM2MCIPHERENA"), std::string::npos);
}

TEST_F(Registered, ServerResetDeregistersAndWaitsForTheRestart) {
    ASSERT_TRUE(fw.file_exists("lwm2m/ZVL/0_0_STS"));
    const size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MSTS=0"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(deregistration, 15s, before));
    EXPECT_FALSE(fw.file_exists("lwm2m/ZVL/0_0_STS"));
    for (const char *line :
         {"AT#LWM2MSTAT", "AT#LWM2MENA?", "AT#LWM2MENA=0", "AT#LWM2MACK=1", "AT#LWM2MREG=0,3"})
        EXPECT_EQ(ask(line), "\r\n+CME ERROR: 1250\r\n") << line;
    // Commands without the check still run; other agents are not concerned.
    EXPECT_EQ(ask("AT#LWM2MCFG=0,0,1").rfind("\r\n#LWM2MCFG: 0,0,", 0), 0u);
    EXPECT_EQ(ask("AT#LWM2MREG=1,3"), "\r\n+CME ERROR: 3\r\n") << "agent 1 does not run";
    EXPECT_EQ(ask("AT#LWM2MSTS?"), "\r\nOK\r\n");
}

TEST_F(Registered, ServerUrlIsKeptForTheNextStart) {
    const std::string url = "coap://127.0.0.1:" + std::to_string(server.port() + 1);
    const size_t before = server.received().size();
    EXPECT_EQ(ask("AT#LWM2MSTS=0,999,\"" + url + "\",0"), "\r\nOK\r\n");
    EXPECT_TRUE(server.wait_for(deregistration, 15s, before));
    EXPECT_EQ(file("lwm2m/ZVL/0_0_STS"), "0_0=" + url + "\r\n1_0=0\r\n");
    EXPECT_EQ(ask("AT#LWM2MENA?"), "\r\n+CME ERROR: 1250\r\n");
}

}  // namespace
