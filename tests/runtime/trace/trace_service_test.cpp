/*
 * Checks the trace service by emitting lines and comparing what reaches the diagnostic log,
 * captured through diag_capture_begin() and diag_capture_end(), and the serial port writer,
 * replaced by _collect_port_line. The class switches, the port and the writer are state shared by
 * the whole process, so the TraceTest fixture puts them back before each of its tests. Most tests
 * emit some lines and then read them once through texts(), which also empties the capture. The
 * start delay test stands apart from the fixture and works on a file in a temporary file system
 * root.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "platform/diag/diag.h"

namespace {

std::vector<std::string> _port_lines;

// Takes the text by length, so the line needs no terminating zero, and joins port and line with a
// bar so that one comparison covers both.
void _collect_port_line(const char *port, const char *line, size_t length) {
    _port_lines.push_back(std::string(port) + "|" + std::string(line, length));
}

class TraceTest : public ::testing::Test {
   protected:
    // Tests may leave classes switched off, as the last fixture test does with TC_USB, so all are
    // switched on here. The capture starts last and holds only what the test itself emits.
    void SetUp() override {
        ovra_trace_enable_all(1);
        ovra_trace_set_port(nullptr);
        ovra_trace_set_port_writer(nullptr);
        _port_lines.clear();
        diag_capture_begin();
    }
    void TearDown() override {
        diag_capture_end();
        ovra_trace_set_port(nullptr);
        ovra_trace_set_port_writer(nullptr);
    }
    // Reading is destructive: the capture is ended and a new one begun, so a second call returns
    // only lines emitted since the first.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto &r : diag_capture_end()) out.push_back(r.text);
        diag_capture_begin();
        return out;
    }
};

TEST_F(TraceTest, LineCarriesClassPrefixSubsystemAndLevelMask) {
    struct Case {
        int level;
        uint32_t mask;
    };
    // The mask has one bit per level and halves with each less severe one, from 0x10 for fatal
    // down to 1 for debug.
    const Case cases[] = {{TL_FATAL, 0x10}, {TL_ERROR, 8}, {TL_WARNING, 4}, {TL_LOG, 2}, {TL_DEBUG, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(0, ovra_trace_emit("a/b/pdp.c", 12, TC_PDP, c.level, "cid %d up", 3));
    }
    auto records = diag_capture_end();
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); i++) {
        EXPECT_EQ(records[i].ssid, OVRA_TRACE_SSID);
        EXPECT_EQ(records[i].mask, cases[i].mask);
        EXPECT_EQ(records[i].text, "[TC_PDP] cid 3 up");
    }
}

TEST_F(TraceTest, LeadingFunctionNameArgumentIsFormatted) {
    struct Case {
        const char *format;
        const char *func;
        const char *expected;
    };
    // Every row is emitted with both the name and 7; a format without %d ignores the 7. A null
    // name must come out as "?" instead of being read as a string.
    const Case cases[] = {
        {"[%s] ERROR NULL pointer", "atp_write_tmr_cb", "[TC_GENERIC] [atp_write_tmr_cb] ERROR NULL pointer"},
        {"%s: done %d", "fs_sync", "[TC_GENERIC] fs_sync: done 7"},
        {"[%s] NULL name", nullptr, "[TC_GENERIC] [?] NULL name"},
        {"%s", nullptr, "[TC_GENERIC] ?"},
        {"x [%s] %d", "later", "[TC_GENERIC] x [later] 7"},
    };
    for (const Case &c : cases) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_LOG, c.format, c.func, 7);
    auto got = texts();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], cases[i].expected) << cases[i].format;
}

TEST_F(TraceTest, DisabledClassGivesOneAndWritesNothing) {
    EXPECT_EQ(1, ovra_trace_disable(TC_GNSS));
    EXPECT_EQ(0, ovra_trace_is_enabled(TC_GNSS));
    // From emit, 1 means the class is off and 0 means the line was written, whereas the switch
    // calls return 1 for success.
    EXPECT_EQ(1, ovra_trace_emit(__FILE__, __LINE__, TC_GNSS, TL_ERROR, "hidden"));
    EXPECT_EQ(0, ovra_trace_emit(__FILE__, __LINE__, TC_SMS, TL_ERROR, "shown"));
    EXPECT_EQ(1, ovra_trace_enable(TC_GNSS));
    EXPECT_EQ(0, ovra_trace_emit(__FILE__, __LINE__, TC_GNSS, TL_ERROR, "back"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"[TC_SMS] shown", "[TC_GNSS] back"}));
}

TEST_F(TraceTest, ClassOutsideRangeIsRefused) {
    // Valid classes run from 0 to 27, so TC_MAX is the first one refused, and every call but the
    // name lookup answers -1.
    EXPECT_EQ(-1, ovra_trace_emit(__FILE__, __LINE__, TC_MAX, TL_ERROR, "x"));
    EXPECT_EQ(-1, ovra_trace_emit(__FILE__, __LINE__, -1, TL_ERROR, "x"));
    EXPECT_EQ(0, ovra_trace_emit(__FILE__, __LINE__, TC_TM, TL_ERROR, "last class"));
    EXPECT_EQ(-1, ovra_trace_is_enabled(28));
    EXPECT_EQ(nullptr, ovra_trace_class_name(28));
    EXPECT_STREQ("TC_TM", ovra_trace_class_name(27));
    EXPECT_EQ(-1, ovra_trace_disable(28));
    EXPECT_EQ(-1, ovra_trace_enable(28));
    // Refused enable and disable calls log a line of their own under TC_GENERIC; refused emit and
    // query calls log nothing. The texts are compared letter for letter, so changing a word on one
    // side alone breaks the test.
    EXPECT_EQ(texts(), (std::vector<std::string>{"[TC_TM] last class",
                                                 "[TC_GENERIC] Invalig argument for ovra_trace_disable",
                                                 "[TC_GENERIC] Invalid argument for ovra_trace_enable"}));
}

TEST_F(TraceTest, LevelsOutsideOneToFiveAreDropped) {
    // TC_NET is switched on by SetUp, so only the level can be the reason these lines are missing.
    ovra_trace_emit(__FILE__, __LINE__, TC_NET, 0, "zero");
    ovra_trace_emit(__FILE__, __LINE__, TC_NET, 6, "six");
    ovra_trace_emit(__FILE__, __LINE__, TC_NET, -3, "negative");
    EXPECT_TRUE(texts().empty());
}

TEST_F(TraceTest, EnableAllTakesZeroOrOneOnly) {
    EXPECT_EQ(1, ovra_trace_enable_all(0));
    for (int c = 0; c < TC_MAX; c++) EXPECT_EQ(0, ovra_trace_is_enabled(c)) << c;
    // Everything is off at this point, so finding TC_SSL still off shows that a refused value
    // changes no switch.
    EXPECT_EQ(-1, ovra_trace_enable_all(2));
    EXPECT_EQ(-1, ovra_trace_enable_all(-1));
    EXPECT_EQ(0, ovra_trace_is_enabled(TC_SSL));
    EXPECT_EQ(1, ovra_trace_enable_all(1));
    for (int c = 0; c < TC_MAX; c++) EXPECT_EQ(1, ovra_trace_is_enabled(c)) << c;
}

TEST_F(TraceTest, LongMessageIsCutNotOverflowed) {
    std::string big(5 * OVRA_TRACE_TEXT_MAX, 'x');
    EXPECT_EQ(0, ovra_trace_emit(__FILE__, __LINE__, TC_FS, TL_LOG, "msg %s tail", big.c_str()));
    // A function-name format with a huge name takes the same limit.
    EXPECT_EQ(0, ovra_trace_emit(__FILE__, __LINE__, TC_FS, TL_LOG, "[%s] tail", big.c_str()));
    auto got = texts();
    ASSERT_EQ(got.size(), 2u);
    for (const auto &t : got) {
        // The limit covers the class prefix and leaves one place over. Both tails are lost, yet
        // emit still returned 0: cutting is not a failure.
        EXPECT_EQ(t.size(), OVRA_TRACE_TEXT_MAX - 1);
        EXPECT_EQ(t.rfind("[TC_FS] ", 0), 0u);
    }
}

TEST_F(TraceTest, SerialPortLinesStartWithClassLevelFileAndLine) {
    EXPECT_EQ(-1, ovra_trace_set_port("/dev/USB7"));
    ASSERT_EQ(0, ovra_trace_set_port("/dev/USB1"));
    // No writer yet: the port line goes to the diagnostic log.
    ovra_trace_emit("/src/net/pdp_stats.c", 88, TC_PDP, TL_WARNING, "stats %d", 1);
    // The port head drops the folders from the path and TC_ from the class name, then the usual
    // line follows.
    EXPECT_EQ(texts(), (std::vector<std::string>{"PDP/Warning [pdp_stats.c 88] [TC_PDP] stats 1"}));

    ovra_trace_set_port_writer(_collect_port_line);
    ovra_trace_emit("uart.c", 5, TC_M2M_USER, TL_DEBUG, "[%s] go", "app");
    // Once a writer is set, the diagnostic log goes back to the plain line and only the writer
    // gets the head.
    EXPECT_EQ(texts(), (std::vector<std::string>{"[TC_M2M_USER] [app] go"}));
    EXPECT_EQ(_port_lines,
              (std::vector<std::string>{"/dev/USB1|M2M_USER/Debug [uart.c 5] [TC_M2M_USER] [app] go"}));

    // Clearing the port is enough to stop port output, even though the writer is still registered.
    ovra_trace_set_port(nullptr);
    ovra_trace_emit("uart.c", 6, TC_M2M_USER, TL_DEBUG, "plain");
    EXPECT_EQ(_port_lines.size(), 1u);
}

TEST_F(TraceTest, ConcurrentWritersKeepEveryLineWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++)
                ovra_trace_emit(__FILE__, __LINE__, TC_SYS, TL_LOG, "t%d line %d", t, i);
        });
    }
    // All writers must finish before texts() ends the capture, or the count of 4 * 200 = 800 lines
    // could fall short.
    for (auto &th : threads) th.join();
    auto got = texts();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
    // Holds the next line number expected from each writer. Lines of different writers may
    // interleave freely, and the range checks on t keep the index within this vector.
    std::vector<int> next(kThreads, 0);
    for (const auto &line : got) {
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(line.c_str(), "[TC_SYS] t%d line %d", &t, &i)) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);  // each writer's lines stay in order
    }
}

TEST_F(TraceTest, InitSwitchesEveryClassOnOnce) {
    // Holds only while nothing earlier in the process has called ovra_trace_init(); enable_all in
    // SetUp does not count as that.
    EXPECT_EQ(0, ovra_trace_is_initialised());
    ovra_trace_enable_all(0);
    ovra_trace_init();
    EXPECT_EQ(1, ovra_trace_is_initialised());
    for (int c = 0; c < TC_MAX; c++) EXPECT_EQ(1, ovra_trace_is_enabled(c)) << c;
    // A second init (as #TRACE registration may do) keeps the switches as they are.
    ovra_trace_disable(TC_USB);
    ovra_trace_init();
    EXPECT_EQ(0, ovra_trace_is_enabled(TC_USB));
}

TEST(TraceDelay, AtMostTwoLeadingDigitsOfTheFileAreSeconds) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/trace_delay_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, efs_set_root(dir));
    EXPECT_EQ(0, ovra_trace_start_delay());  // no file
    struct Case {
        const char *content;
        int seconds;
    };
    // "123" gives 12 because the third digit is ignored, "x1" gives 0 because it does not start
    // with a digit, and "09" is read as decimal.
    const Case cases[] = {{"", 0}, {"7", 7}, {"42", 42}, {"5\n", 5}, {"123", 12}, {"x1", 0}, {"09", 9}};
    for (const Case &c : cases) {
        // Truncation matters when a shorter text follows: without it "x1" after "123" would leave
        // "x13".
        int fd = ovra_fs_open("/trace_delay", OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<int>(strlen(c.content)), ovra_fs_write(fd, c.content, strlen(c.content)));
        ovra_fs_close(fd);
        EXPECT_EQ(c.seconds, ovra_trace_start_delay()) << c.content;
    }
    ovra_fs_unlink("/trace_delay");
    std::filesystem::remove_all(dir);
}

}  // namespace
