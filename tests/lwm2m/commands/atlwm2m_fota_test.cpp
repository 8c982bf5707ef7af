// The #LWM2M update commands and URCs on the booted firmware's AT port: the
// FOTA configuration that makes a server's download wait for the host's
// acknowledgement, the state the agent reports meanwhile, the extended update
// URC switch, and the URC texts of the LwM2M core's events.
#include <gtest/gtest.h>

#include <string>

#include "fota/agent/fota_events.h"
#include "lwm2m/commands/atlwm2m_fota.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "lwm2m/objects/firmware/firmware_agent_fixture.h"

namespace {

using namespace firmware_agent_test;

using FotaCommands = FirmwareAgent;

// The rows run in order on one terminal, and the #FOTAURC ones build on each other: 0 is refused
// while no marker exists, the query then shows 0, setting 1 creates the marker and the last query
// shows 1. Moving one of them changes the answers expected of the others.
TEST_F(FotaCommands, ArgumentsAreCheckedBeforeTheAgentIsAsked) {
    // Numeric error reports must be on first, or a refused line would answer a plain ERROR and no
    // +CME ERROR row could match.
    term.send("AT+CMEE=1\r");
    ASSERT_TRUE(term.expect("OK\r\n"));
    struct Case {
        const char *line;
        const char *answer;
    } cases[] = {
        {"AT#LWM2MFOTACFG=?", "#LWM2MFOTACFG: (0-3),(0-4),(0,1)\r\n\r\nOK\r\n"},
        {"AT#LWM2MFOTACFG=3,0", "+CME ERROR: 4"},  // the test text shows 3, the set form takes 0..2
        {"AT#LWM2MFOTACFG=1,5", "+CME ERROR: 4"},
        {"AT#LWM2MFOTACFG=1,1,2", "+CME ERROR: 4"},
        {"AT#LWM2MFOTACFG=1", "+CME ERROR: 4"},
        {"AT#LWM2MFOTACFG=x,1", "+CME ERROR: 3"},
        {"AT#LWM2MFOTAACK=?", "#LWM2MFOTAACK: (0-3),(1)\r\n\r\nOK\r\n"},
        {"AT#LWM2MFOTAACK=0,0", "+CME ERROR: 4"},
        {"AT#LWM2MFOTAACK=0", "+CME ERROR: 4"},
        {"AT#LWM2MFOTASTATE=?", "#LWM2MFOTASTATE: (0-3)\r\n\r\nOK\r\n"},
        {"AT#LWM2MFOTASTATE=3", "+CME ERROR: 4"},
        {"AT#FOTAURC=?", "#FOTAURC: (0,1)\r\n\r\nOK\r\n"},
        {"AT#FOTAURC=2", "+CME ERROR: 3"},
        {"AT#FOTAURC=0", "+CME ERROR: 3"},  // no marker to remove
        {"AT#FOTAURC?", "#FOTAURC: 0\r\n\r\nOK\r\n"},
        {"AT#FOTAURC=1", "\r\nOK\r\n"},
        {"AT#FOTAURC?", "#FOTAURC: 1\r\n\r\nOK\r\n"},
    };
    for (const Case &c : cases) {
        // Neighbouring rows often expect the same text, so what the last row left is taken out
        // before the next line goes.
        term.take();
        ASSERT_TRUE(term.send(std::string(c.line) + "\r"));
        EXPECT_TRUE(term.expect(c.answer, 5s)) << c.line << " got: " << term.pending();
    }
    // One file, whichever spelling the update events use.
    EXPECT_TRUE(fw.file_exists("config/extUrcEn"));
    EXPECT_TRUE(fw.file_exists("/config/extUrcEn"));
}

TEST_F(FotaCommands, ExtendedUrcSwitchSelectsTheUpdateEvents) {
    term.send("AT#FOTAURC=1\r");
    ASSERT_TRUE(term.expect("OK\r\n"));
    term.take();
    // The return value tells whether the event went out: 1 with the switch on, 0 below once it is
    // off. The event carries no data, hence the null pointer and length 0.
    EXPECT_EQ(fota_urc_event_send(11, nullptr, 0), 1);
    EXPECT_TRUE(term.expect("#OTAEV: \"FOTA REQUEST INIT\"", 5s)) << term.pending();
    term.send("AT#FOTAURC=0\r");
    ASSERT_TRUE(term.expect("OK\r\n"));
    EXPECT_EQ(fota_urc_event_send(11, nullptr, 0), 0);
}

TEST_F(FotaCommands, AnAcknowledgedDownloadWaitsForTheHost) {
    ASSERT_TRUE(registered()) << agent_lines(fw);
    term.send("AT+CMEE=1\r");
    ASSERT_TRUE(term.expect("OK\r\n"));
    term.send("AT#LWM2MFOTACFG=1,1\r");
    ASSERT_TRUE(term.expect("OK\r\n", 15s)) << term.pending();

    // Method 3 is a CoAP PUT, and 0x44 is 2.04 Changed (class 2 in the top three bits: 2 * 32 + 4
    // = 68). The server's write succeeds at once; it is the download behind it that is held back.
    ASSERT_EQ(send(3, "/5/0/1", package_uri()).code, 0x44);
    EXPECT_TRUE(term.expect("#LWM2MFOTARING: 1,\"DOWNLOAD\"", 15s)) << term.pending() << agent_lines(fw);
    // Announced and waiting: State 1, status 2 and most of seven days left
    // (all 604800 seconds when the question comes within the first second).
    term.send("AT#LWM2MFOTASTATE=1\r");
    ASSERT_TRUE(term.expect("#LWM2MFOTASTATE: 1,2,", 15s)) << term.pending();
    const std::string left = term.read_all();
    // The expect above used up the text through the second comma, so `left` starts with the
    // seconds. Seeing the final result first makes sure the whole number has arrived before
    // std::stol reads it up to the line end.
    ASSERT_NE(left.find("\r\nOK\r\n"), std::string::npos) << left;
    const long seconds = std::stol(left);
    EXPECT_GE(seconds, 604700) << left;
    EXPECT_LE(seconds, 604800) << left;
    // The server already reads State 1, Downloading, while the log shows that no transfer has
    // begun: the two checks together prove the wait.
    EXPECT_EQ(send(1, "/5/0/3").text(), "1");
    EXPECT_EQ(fw.log_count("DOWNLOAD STARTED"), 0);

    term.send("AT#LWM2MFOTAACK=1,1\r");
    ASSERT_TRUE(term.expect("OK\r\n", 15s)) << term.pending();
    std::vector<std::string> states = states_until("2", 60s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "2") << agent_lines(fw);
    term.send("AT#LWM2MFOTASTATE=1\r");
    EXPECT_TRUE(term.expect("#LWM2MFOTASTATE: 2,4,0\r\n\r\nOK\r\n", 15s)) << term.pending();
}

TEST_F(FotaCommands, CoreEventsBecomeLwm2mUrcs) {
    const char *rings[] = {"BST", "REG", "REG", "UPD", "SMS", "NOT", "DRG"};
    for (uint8_t type = 0; type < 7; type++) {
        // The event type is the table index, and types 1 and 2 share the text REG. An expect
        // continues after the last match, so type 2 needs a URC of its own.
        lwm2m_cbk_pair ring{type, 1};
        lwm2mCbk(nullptr, 60, 0, &ring);
        EXPECT_TRUE(term.expect(std::string("#LWM2MRING: \"") + rings[type] + "\"", 5s)) << int(type);
    }
    lwm2m_cbk_pair end{0, 1};
    lwm2mCbk(nullptr, 61, 0, &end);
    EXPECT_TRUE(term.expect("#LWM2MEND: 0", 5s));
    int32_t value = 4000;
    lwm2m_cbk_info fota{0, &value, 4};
    lwm2mCbk(nullptr, 62, 0, &fota);
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"GEN\",\"FOTA REBOOT\"", 5s));
    lwm2m_cbk_info device{1, &value, 4};
    lwm2mCbk(nullptr, 62, 0, &device);
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"GEN\",\"DEVICE REBOOT\"", 5s));
    // Five 16-bit numbers, low byte first: 4, 10001 (0x11 + 0x27 * 256), 1, 2 and 3. The last four
    // come out as the path.
    const uint8_t exec[10] = {4, 0, 0x11, 0x27, 1, 0, 2, 0, 3, 0};
    lwm2m_cbk_info info{2, const_cast<uint8_t *>(exec), sizeof exec};
    lwm2mCbk(nullptr, 62, 0, &info);
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"GEN\",\"EXEC: /10001/1/2/3\"", 5s));

    EXPECT_EQ(atlwm2m_send_broadcast_ind(3, "x"), -1);
    // The longest text taken is 63 characters; one more is refused with -1 and not cut short.
    EXPECT_EQ(atlwm2m_send_broadcast_ind(1, std::string(64, 'a').c_str()), -1);
    EXPECT_EQ(atlwm2m_send_broadcast_ind(1, std::string(63, 'a').c_str()), 1);
    EXPECT_TRUE(term.expect("#LWM2MRING: \"" + std::string(63, 'a') + "\"", 5s));
    EXPECT_EQ(atlwm2m_send_monitor_urc(3, 0, 9, 0), 1);
    EXPECT_TRUE(term.expect("#LWM2MMON: UPD,\"/3/0/9/0\"", 5s));
    EXPECT_EQ(atlwm2m_send_nfyack_urc(1, 101, 3, 0, 9, true), 1);
    EXPECT_TRUE(term.expect("#LWM2MNFYACK: 1,101,\"/3/0/9\",\"ACK\"", 5s));
    // Resource 65535 leaves the resource out: the path ends at the instance, /3/0, where resource
    // 9 above gave /3/0/9.
    EXPECT_EQ(atlwm2m_send_nfyack_urc(1, 101, 3, 0, 65535, false), 1);
    EXPECT_TRUE(term.expect("#LWM2MNFYACK: 1,101,\"/3/0\",\"NACK\"", 5s));
}

}  // namespace

// The maker's agent: the control agent the configuration read goes to, and
// a monitored object that the server writes.
class FotaMakerAgent : public MakerAgent {
   protected:
    void SetUp() override {
        MakerAgent::SetUp();
        auto end = std::chrono::steady_clock::now() + 10s;
        std::string answer;
        // The agent may not take the command yet, so it is repeated until OK. The deadline is
        // looked at between tries, and one ask may itself last up to 10 s.
        while (std::chrono::steady_clock::now() < end && answer != "\r\nOK\r\n")
            answer = ask("AT#LWM2MENA=1");
        ASSERT_EQ(answer, "\r\nOK\r\n");
        ASSERT_TRUE(
            server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 15s))
            << agent_log(fw);
    }
    // Runs before the members are destroyed, so the agents are stopped while the server and the
    // firmware bench still exist.
    void TearDown() override { zavel_lwm2m_main_stop_agents(10000); }
};

TEST_F(FotaMakerAgent, ConfigurationReadsBackAndAMonitoredWriteIsReported) {
    EXPECT_EQ(ask("AT#LWM2MFOTACFG=0,3,1"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MFOTACFG?"), "\r\n#LWM2MFOTACFG: 0,3,1\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT#LWM2MFOTASTATE=0"), "\r\n#LWM2MFOTASTATE: 0,0,0\r\n\r\nOK\r\n");

    // An empty package URI: the object's reset, a write all the same.
    EXPECT_EQ(ask("AT#LWM2MMON=1,5"), "\r\nOK\r\n");
    lwm2m_peer::Request write{};
    write.method = 3;
    write.path = "/5/0/1";
    write.content_format = 0;
    ASSERT_EQ(server.request(write, 5s).code, 0x44);
    EXPECT_TRUE(at->terminal().expect("#LWM2MMON: UPD,\"/5/0/1/0\"", 5s)) << at->terminal().pending();
}
