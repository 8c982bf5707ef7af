// The #LWM2M resource and instance commands typed on a port of the booted
// firmware: their test forms, and the refusals of their parameters, which
// answer before the LwM2M API is called at all.
#include <gtest/gtest.h>

#include <string>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"

using namespace std::chrono_literals;

namespace {

class ResourceCommands : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ask("AT+CMEE=1", "\r\nOK\r\n");
    }
    void ask(const std::string &line, const std::string &answer) {
        ASSERT_TRUE(term.send(line + "\r"));
        EXPECT_TRUE(term.expect(line + "\r")) << line;  // the echo
        EXPECT_TRUE(term.expect(answer)) << line << " got: " << term.pending();
    }
    FirmwareBench fw;
    AtTerminal term{1};
};

TEST_F(ResourceCommands, TestForms) {
    const struct {
        const char *line, *answer;
    } rows[] = {
        {"AT#LWM2MR=?", "#LWM2MR: (0-3),(0-65535),(0-65535),(0-65535),(0-65535)\r\n\r\nOK\r\n"},
        {"AT#LWM2MNEWINST=?", "#LWM2MNEWINST: (0),(7-65535),(0-65534)\r\n\r\nOK\r\n"},
        {"AT#LWM2MEXIST=?", "#LWM2MEXIST: (0-3),(7-65535),(0-65535),(0-65535),(0-65535)\r\n\r\nOK\r\n"},
        {"AT#LWM2MSET=?",
         "#LWM2MSET: 0,(0-65535),(0-65535),(0-65535),(0-65535),(-9223372036854775808-9223372036854775807)\r\n"
         "#LWM2MSET: 1,(0-65535),(0-65535),(0-65535),(0-65535),(-1.797693e+308-1.797693e+308)\r\n"
         "#LWM2MSET: 2,(0-65535),(0-65535),(0-65535),(0-65535),255\r\n"
         "#LWM2MSET: 3,(0-65535),(0-65535),(0-65535),(0-65535),2048\r\n"
         "#LWM2MSET: 4,(0-65535),(0-65535),(0-65535),(0-65535),11\r\n"
         "#LWM2MSET: "
         "5,(0-65535),(0-65535),(0-65535),(0-65535),(-9223372036854775808-9223372036854775807)\r\n"},
        {"AT#LWM2MOBJGET=?", "#LWM2MOBJGET: (0-3),(0-65535),(0-65534),(0-65535)\r\n\r\nOK\r\n"},
    };
    for (const auto &r : rows) ask(r.line, r.answer);
}

TEST_F(ResourceCommands, RefusedBeforeTheAgentIsAsked) {
    const struct {
        const char *line, *answer;
    } rows[] = {
        {"AT#LWM2MR=0,3,0,0", "+CME ERROR: 4\r\n"},   // 4 parameters
        {"AT#LWM2MR=0,3,0,0,", "+CME ERROR: 3\r\n"},  // an empty fifth
        {"AT#LWM2MR=0,65536,0,0,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MR=-1,3,0,0,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MR=4,3,0,0,0", "+CME ERROR: 4\r\n"},  // no such agent
        {"AT#LWM2MR?", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MW=0,3,0,14,0", "+CME ERROR: 3\r\n"},  // no data
        {"AT#LWM2ME=0,3,0,4", "+CME ERROR: 4\r\n"},
        {"AT#LWM2ME=4,3,0,4,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MSET=0,3,0,9,0,1.5", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=0,3,0,9,0,-", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=0,3,0,9,0,9223372036854775808", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=1,3,0,9,0,5", "+CME ERROR: 4\r\n"},  // a float needs its '.'
        {"AT#LWM2MSET=1,3,0,9,0,1.5x", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=3,3,0,9,0,ABCD", "+CME ERROR: 4\r\n"},  // opaque must be quoted
        {"AT#LWM2MSET=3,3,0,9,0,\"ABC\"", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=4,3,0,9,0,\"65536:0\"", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=6,3,0,9,0,5", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MSET=7,3,0,9,0,5", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MGET=0,3,0,9", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MGET=0,3,65535,9,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MMON=0", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MMON=1,0", "+CME ERROR: 3\r\n"},  // object 0 is not monitorable
        {"AT#LWM2MMON=2,3", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MMON=00,3", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MMON=1,65536", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNEWINST=0,10", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MNEWINST=1,10,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNEWINST=0,10,65535", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNEWINST=0,99999,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MDELINST=0,3", "+CME ERROR: 3\r\n"},  // objects below 7
        {"AT#LWM2MEXIST=0,,0", "+CME ERROR: 4\r\n"},   // a gap
        {"AT#LWM2MEXIST=0,3", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MLIST=4", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MLIST=0,1", "+CME ERROR: 4\r\n"},
        {"AT#LWM2MNFYACKENA=0,3", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNFYACKURI=0,2,3,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNFYACKURI=0,1,3", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNFYACKURI=0,1,3,0,65535", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNFYLIST=0,65535", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MNFYLIST=0,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MOBJSET=0,3,65535", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MOBJSET=4,3,0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MOBJGET=0", "+CME ERROR: 3\r\n"},
        {"AT#LWM2MOBJGET=0,3,65535", "+CME ERROR: 3\r\n"},
    };
    // No agent runs: a request that got through is refused by the API.
    const int api_refusals = fw.log_count("is not valid");
    for (const auto &r : rows) {
        ask(r.line, r.answer);
        EXPECT_EQ(fw.log_count("is not valid"), api_refusals) << r.line << " reached the API";
    }
    ask("AT#LWM2MR=0,3,0,0,0", "+CME ERROR: 3\r\n");
    EXPECT_GT(fw.log_count("is not valid"), api_refusals);
}

// The text entry on its own: ESC sends nothing, and the 6145th character
// ends the entry with ERROR; neither leaves the entry open.
TEST_F(ResourceCommands, ObjectTextEntryEnds) {
    ask("AT#LWM2MOBJSET=0,3,0", "> ");
    ASSERT_TRUE(term.send("abc\x08\x1b"));
    EXPECT_TRUE(term.expect("\r\nOK\r\n")) << term.pending();
    ask("AT#LWM2MOBJSET=1,3,0", "> ");
    ASSERT_TRUE(term.send(std::string(6145, 'x')));
    EXPECT_TRUE(term.expect("\r\nERROR\r\n", 10s)) << term.pending().substr(0, 200);
    ask("AT", "\r\nOK\r\n");  // back in command mode
}

}  // namespace
