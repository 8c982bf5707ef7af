// The agent's log and URCs: the agent tag in front of every line, the debug
// and agent URCs on the AT ports of the booted firmware, the Base64 encoder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"

using namespace std::chrono_literals;

namespace {

// The calling task as the per-task contexts would describe it.
struct TaskAs {
    // Static, because the view's callbacks capture nothing. They read these values when called, so
    // a test can change one after install without installing again. -1 stands for no agent or no
    // mode.
    static inline int agent = -1;
    static inline int mode = -1;
    static inline int urc_switch = 0;
    static void install() {
        Lwm2mLogTaskView v{};
        v.agent = [] { return agent; };
        v.customization_mode = [] { return mode; };
        v.urc_switch = [] { return urc_switch; };
        zavel_lwm2m_utils_log_set_task_view(&v);
    }
    static void reset() {
        agent = -1;
        mode = -1;
        urc_switch = 0;
        // A null view takes the callbacks away, after which lines carry the tag "-----".
        zavel_lwm2m_utils_log_set_task_view(nullptr);
    }
};

std::vector<std::string> texts_of(const std::vector<diag_record> &records) {
    std::vector<std::string> out;
    for (const auto &r : records) out.push_back(r.text);
    return out;
}

// Captures the trace records of each test. All traces are switched on first, so no line is
// filtered out, and the capture begins last, so the set-up adds no records of its own.
class AgentLog : public ::testing::Test {
   protected:
    void SetUp() override {
        ovra_trace_enable_all(1);
        TaskAs::reset();
        diag_capture_begin();
    }
    void TearDown() override {
        diag_capture_end();
        TaskAs::reset();
    }
};

TEST_F(AgentLog, LineIsTaggedWithTheCallingTasksAgent) {
    struct Case {
        int agent;  // -1: no view installed
        const char *tag;
    };
    // Agent 7 has no name and gets the same five dashes as a task without a view. Every tag is
    // padded to five characters.
    const Case cases[] = {{-1, "-----"}, {0, "--ZVL"}, {1, "--VZW"}, {4, "--TMO"}, {7, "-----"}};
    for (const Case &c : cases) {
        TaskAs::reset();
        if (c.agent >= 0) {
            TaskAs::agent = c.agent;
            TaskAs::install();
        }
        // The line end in the format does not reach the record; the expected text stops after
        // "state 3".
        zavel_lwm2m_utils_log("a/agent.c", 7, TC_LWM2M, TL_WARNING, "state %d\n", 3);
    }
    // A percent sign of the composed text is not read as a conversion again.
    zavel_lwm2m_utils_log("a/agent.c", 8, TC_LWM2M, TL_ERROR, "%s", "100%d done");
    auto texts = texts_of(diag_capture_end());
    // Reading the records ends the capture, so a new one is begun for TearDown to end.
    diag_capture_begin();
    // Five tagged lines and the one with the percent sign. It has to be an ASSERT, since the
    // checks below index the list.
    ASSERT_EQ(texts.size(), 6u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(texts[i], std::string("[TC_LWM2M] ") + cases[i].tag + " state 3") << i;
    EXPECT_EQ(texts[5], "[TC_LWM2M] ----- 100%d done");
}

TEST_F(AgentLog, HexDumpStopsAt300Bytes) {
    std::vector<uint8_t> bytes(310, 0xAB);
    // A value below 16 shows that each byte gets two digits, with a leading zero.
    bytes[0] = 0x0F;
    zavel_lwm2m_utils_debug_hex(bytes.data(), bytes.size());
    auto texts = texts_of(diag_capture_end());
    diag_capture_begin();
    ASSERT_EQ(texts.size(), 1u);
    std::string want = "[TC_LWM2M] ----- 0F";
    // Starting from 1 counts the "0F" already there: 300 bytes in all, so the last 10 of the 310
    // are missing from the line.
    for (int i = 1; i < 300; i++) want += "AB";
    EXPECT_EQ(texts[0], want);
}

TEST(AgentBase64, EncodesTheStandardVectorsAndRefusesShortOutput) {
    // The last row reaches the two characters that are neither letters nor digits: 0xfb 0xff
    // splits into 62, 63 and 60, the last filled up with two zero bits, which gives "+", "/" and
    // "8", then one "=".
    const std::pair<const char *, const char *> cases[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"},
                                                           {"\xfb\xff", "+/8="}};
    for (const auto &[in, want] : cases) {
        char out[16];
        memset(out, 'x', sizeof out);
        size_t len = strlen(in);
        int n = zavel_lwm2m_main_base64_encode(out, sizeof out, reinterpret_cast<const uint8_t *>(in), len);
        EXPECT_EQ(n, static_cast<int>(strlen(want))) << in;
        // The string is built from the returned length, so the check does not rely on a
        // terminator. The fill of 'x' would show up wherever a character was not written.
        EXPECT_EQ(std::string(out, n < 0 ? 0 : n), want) << in;
    }
    // The smallest output the check lets through is still enough.
    char four[4];
    // One byte encodes to the 4 characters of "Zg==", which fill the output exactly, with no room
    // for a terminator.
    EXPECT_EQ(zavel_lwm2m_main_base64_encode(four, 4, reinterpret_cast<const uint8_t *>("f"), 1), 4);
    char three[3];
    EXPECT_EQ(zavel_lwm2m_main_base64_encode(three, 3, reinterpret_cast<const uint8_t *>("f"), 1), -1);
    EXPECT_EQ(zavel_lwm2m_main_base64_encode(nullptr, 8, reinterpret_cast<const uint8_t *>("f"), 1), -1);
}

// Boots the firmware for each test. The terminals are bound before the boot, and the main loop has
// to run before a URC is sent; each step is an ASSERT because the next one depends on it.
class AgentUrc : public ::testing::Test {
   protected:
    void SetUp() override {
        TaskAs::reset();
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
    }
    void TearDown() override { TaskAs::reset(); }
    FirmwareBench fw;
};

TEST_F(AgentUrc, ForcedAgentUrcReachesEveryPort) {
    AtTerminal uart1(1), usb0(3), usb1(4);
    // No view is installed here, so the forced flag alone lets the URC through. Agent 0 puts ZVL
    // in the prefix.
    ASSERT_EQ(zavel_lwm2m_utils_agent_urc(0, "FORCE_EXIT", 1), 0);
    for (AtTerminal *t : {&uart1, &usb0, &usb1})
        EXPECT_TRUE(t->expect("LWM2M-ZVL:\"FORCE_EXIT\"\r\n")) << t->port() << ": " << t->pending();
}

TEST_F(AgentUrc, UnforcedUrcNeedsTheMakersAgentWithUrcsOn) {
    AtTerminal uart1(1);
    TaskAs::agent = 1;
    // With the switch on, only the mode stands in the way, so the refusal and the log line come
    // from the mode.
    TaskAs::mode = 0;
    TaskAs::urc_switch = 1;
    TaskAs::install();
    EXPECT_EQ(zavel_lwm2m_utils_debug_urc("CLIENT_DISABLED", 0), -1);
    EXPECT_TRUE(fw.wait_for_log("--VZW URC are not enabled", 5s));

    TaskAs::mode = 3;
    // Now the mode fits and the switch is off. Each condition is made to fail alone before both
    // hold.
    TaskAs::urc_switch = 0;
    EXPECT_EQ(zavel_lwm2m_utils_debug_urc("CLIENT_DISABLED", 0), -1);
    TaskAs::urc_switch = 1;
    EXPECT_EQ(zavel_lwm2m_utils_agent_urc(1, "CLIENT_DISABLED", 0), 0);
    EXPECT_TRUE(uart1.expect("LWM2M-VZW:\"CLIENT_DISABLED\"\r\n")) << uart1.pending();
    // expect has already taken the URC, so a further match would mean that it was sent twice.
    EXPECT_EQ(uart1.read_all(50ms, 300ms).find("CLIENT_DISABLED"), std::string::npos);

    // No customization at all: logged, nothing sent.
    TaskAs::mode = -1;
    EXPECT_EQ(zavel_lwm2m_utils_debug_urc("X", 0), -1);
    EXPECT_TRUE(fw.wait_for_log("Could not get the Lwm2m agent configuration", 5s));
}

TEST_F(AgentUrc, AgentUrcRefusesBadArguments) {
    // The forced flag is set in these calls, so the refusal comes from the arguments and not from
    // mode or switch. Agent numbers 5 and -1 lie outside the range, and a null text is refused as
    // well.
    EXPECT_EQ(zavel_lwm2m_utils_agent_urc(5, "X", 1), -2);
    EXPECT_EQ(zavel_lwm2m_utils_agent_urc(-1, "X", 1), -2);
    EXPECT_EQ(zavel_lwm2m_utils_agent_urc(0, nullptr, 1), -2);
    EXPECT_TRUE(fw.wait_for_log("Invalid arguments", 5s));
}

}  // namespace
