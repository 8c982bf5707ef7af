// The road of an AT command, typed on a port: forwarded commands answered by
// the modem, registered commands in their module task, final-result formats,
// URC order and delivery, line repetition and hostile input.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "at/engine/atptask.h"
#include "at_road.h"
#include "ovra/ovra_os.h"

namespace {

using namespace std::chrono_literals;

std::mutex _m;
std::string _ran_on;
std::string _params_seen;
OVRA_ATP_HANDLE _h = nullptr;

std::string current_task_name() {
    char name[64] = {};
    ovra_os_taskGetItem(ovra_os_taskCurrent(), OVRA_OS_ATTR_NAME, name, sizeof(name));
    return name;
}

void tst_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    {
        std::lock_guard<std::mutex> g(_m);
        _ran_on = current_task_name();
    }
    AtpInputParams *p = nullptr;
    ovra_atp_get_input_data(h, instance, &p);
    std::string seen = std::to_string(p->type) + "|" + std::to_string(p->item_count);
    for (int i = 0; i < p->item_count; i++) seen += "|" + std::string(p->items[i]);
    {
        std::lock_guard<std::mutex> g(_m);
        _params_seen = seen;
    }
    ovra_atp_msgout(h, instance, "#TSTCMD: 1");
    ovra_atp_msgout(h, instance, "#TSTCMD: 2");
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void tst_err(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    ovra_atp_get_input_data(h, instance, &p);
    if (p->type == OVRA_ATP_SET && p->item_count == 1) {
        // A caller's text replaces the table text under +CMEE=2.
        ovra_atp_release(h, instance, OVRA_ATP_CME_ERROR, 1250, p->items[0]);
        return;
    }
    ovra_atp_release(h, instance, OVRA_ATP_CME_ERROR, 10, nullptr);
}

void tst_urc(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_unsolicited_broadcast(h, "+TSTURC: 1", 0);
    ovra_atp_msgout(h, instance, "#TSTURC: running");
    ovra_os_taskSleep(ovra_os_ms2ticks(200));
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void tst_long(OVRA_ATP_HANDLE h, uint16_t instance) {
    // A refused release text still ends the command, never as a success.
    EXPECT_EQ(ovra_atp_release(h, instance, OVRA_ATP_CME_ERROR, 4, std::string(61, 'x').c_str()), -1);
}

// AT#TSTREL=<response>,<error>[,<text>] ends with exactly that.
void tst_rel(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    ovra_atp_get_input_data(h, instance, &p);
    const char *text = p->item_count > 2 ? p->items[2] : nullptr;
    ovra_atp_release(h, instance, static_cast<uint8_t>(std::atoi(p->items[0])),
                     static_cast<uint16_t>(std::atoi(p->items[1])), text);
}

class Road : public AtRoad {
   protected:
    void before_start() override {
        ASSERT_EQ(ovra_atp_init(&_h, nullptr, nullptr), 1);
        AtpTaskGroup *group = nullptr;
        ASSERT_EQ(atptask_init(&group, 0, 0), 1);
        ASSERT_EQ(atptask_register(_h, "#TSTCMD", 3, tst_cmd, nullptr, group), 1);
        ASSERT_EQ(atptask_register(_h, "#TSTERR", 3, tst_err, nullptr, group), 1);
        ASSERT_EQ(atptask_register(_h, "#TSTURC", 3, tst_urc, nullptr, group), 1);
        ASSERT_EQ(atptask_register(_h, "#TSTLONG", 3, tst_long, nullptr, group), 1);
        ASSERT_EQ(atptask_register(_h, "#TSTREL", 3, tst_rel, nullptr, group), 1);
    }
};

TEST_F(Road, BareAtIsAnsweredByTheModem) {
    send(1, "AT\r");
    ASSERT_TRUE(expect(1, "OK\r\n")) << got[1];
    EXPECT_EQ(seen[1], "AT\r\r\nOK\r\n");
}

TEST_F(Road, UnregisteredCommandReachesTheModemAndItsAnswerComesBack) {
    send(3, "AT+CGMI\r");
    ASSERT_TRUE(expect(3, "OK\r\n")) << got[3];
    EXPECT_EQ(seen[3].rfind("AT+CGMI\r\r\n", 0), 0u) << seen[3];
    EXPECT_GT(seen[3].size(), std::string("AT+CGMI\r\r\n\r\nOK\r\n").size())
        << "no manufacturer text: " << seen[3];
    send(3, "AT+CGMI;+CGMM\r");  // one line to the modem, one final result
    ASSERT_TRUE(expect(3, "OK\r\n"));
    EXPECT_EQ(drain(3, 300ms), "");
}

TEST_F(Road, RegisteredCommandRunsInItsInstanceTaskTextsBeforeResult) {
    send(4, "AT#TSTCMD=1, \"a,b\" ,,x\r");
    ASSERT_TRUE(expect(4, "OK\r\n")) << got[4];
    EXPECT_EQ(seen[4], "AT#TSTCMD=1, \"a,b\" ,,x\r\r\n#TSTCMD: 1\r\n#TSTCMD: 2\r\n\r\nOK\r\n");
    std::lock_guard<std::mutex> g(_m);
    EXPECT_EQ(_ran_on, "AtpTask2");
    EXPECT_EQ(_params_seen, "0|4|1|\"a,b\"||x");
}

TEST_F(Road, CommandFormsReachTheHandler) {
    const struct {
        const char *line;
        const char *params;
    } cases[] = {
        {"AT#TSTCMD?\r", "1|0"}, {"AT#TSTCMD=?\r", "2|0"}, {"at#tstcmd\r", "3|0"}, {"AT#TSTCMD=\r", "4|0"}};
    for (const auto &c : cases) {
        send(1, c.line);
        ASSERT_TRUE(expect(1, "OK\r\n")) << c.line;
        std::lock_guard<std::mutex> g(_m);
        EXPECT_EQ(_params_seen, c.params) << c.line;
    }
}

TEST_F(Road, ErrorFormatsFollowCmeeAndVerbose) {
    const struct {
        const char *setup;
        const char *setup_answer;
        const char *line;
        const char *result;
    } cases[] = {
        {"AT+CMEE=2\r", "OK\r\n", "AT#TSTERR\r", "AT#TSTERR\r\r\n+CME ERROR: SIM not inserted\r\n"},
        {"AT+CMEE=2\r", "OK\r\n", "AT#TSTERR=\"own text\"\r",
         "AT#TSTERR=\"own text\"\r\r\n+CME ERROR: \"own text\"\r\n"},
        {"AT+CMEE=1\r", "OK\r\n", "AT#TSTERR\r", "AT#TSTERR\r\r\n+CME ERROR: 10\r\n"},
        {"AT+CMEE=0\r", "OK\r\n", "AT#TSTERR\r", "AT#TSTERR\r\r\nERROR\r\n"},
        {"ATV0\r", "0\r", "AT#TSTERR\r", "AT#TSTERR\r10\r\n"},
        {"ATV0\r", "0\r", "AT#TSTCMD\r", "AT#TSTCMD\r#TSTCMD: 1\r\n#TSTCMD: 2\r\n0\r\n"},
        {"ATV1\r", "OK\r\n", "AT#TSTCMD\r", "AT#TSTCMD\r\r\n#TSTCMD: 1\r\n#TSTCMD: 2\r\n\r\nOK\r\n"},
    };
    for (const auto &c : cases) {
        send(1, c.setup);
        ASSERT_TRUE(expect(1, c.setup_answer)) << c.setup << got[1];
        send(1, c.line);
        ASSERT_TRUE(expect(1, c.result)) << c.line << " got " << got[1];
    }
}

TEST_F(Road, ResponseCodesGiveTheirExactBytes) {
    const struct {
        const char *cmee;
        const char *line;
        const char *result;
    } cases[] = {
        {"AT+CMEE=0\r", "AT#TSTREL=3,301\r", "\r\n+CMS ERROR: 301\r\n"},
        {"AT+CMEE=2\r", "AT#TSTREL=3,301,TXT\r", "\r\n+CMS ERROR: TXT\r\n"},
        {"AT+CMEE=2\r", "AT#TSTREL=2,1250\r", "\r\n+CME ERROR: Reboot is needed\r\n"},
        {"AT+CMEE=2\r", "AT#TSTREL=2,277\r", "\r\n+CME ERROR: Invalid number of Parameters \r\n"},
        {"AT+CMEE=2\r", "AT#TSTREL=2,9999\r", "\r\n+CME ERROR: \r\n"},
        {"AT+CMEE=0\r", "AT#TSTREL=4,0\r", "\r\nNO CARRIER\r\n"},
        {"AT+CMEE=0\r", "AT#TSTREL=4,0,BYE\r", "\r\nBYE\r\n"},
        {"AT+CMEE=0\r", "AT#TSTREL=1,0\r", "\r\nERROR\r\n"},
    };
    for (const auto &c : cases) {
        send(1, c.cmee);
        ASSERT_TRUE(expect(1, "OK\r\n")) << c.cmee;
        send(1, c.line);
        ASSERT_TRUE(expect(1, c.result)) << c.line << " got " << got[1];
        EXPECT_EQ(seen[1], c.line + std::string(c.result));
    }
    // Code 6 writes nothing, but the command is over.
    send(1, "AT#TSTREL=6,0\r");
    EXPECT_EQ(drain(1, 300ms), "AT#TSTREL=6,0\r");
    send(1, "AT\r");
    EXPECT_TRUE(expect(1, "OK\r\n"));
}

TEST_F(Road, ApiRefusesBadInstancesAndModes) {
    AtpInputParams *p = nullptr;
    EXPECT_EQ(ovra_atp_get_input_data(nullptr, 5, &p), -1);
    EXPECT_EQ(ovra_atp_get_input_data(nullptr, 0, nullptr), -1);
    EXPECT_EQ(ovra_atp_get_input_data(nullptr, 0, &p), 1);  // a NULL handle is accepted
    uint8_t mode = 9;
    EXPECT_EQ(ovra_atp_change_input_mode(_h, 0, 8), -1);
    EXPECT_EQ(ovra_atp_get_input_mode(_h, 0, &mode), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(ovra_atp_release(_h, 5, OVRA_ATP_OK, 0, nullptr), 0);
    EXPECT_EQ(ovra_atp_msgout(_h, 0, nullptr), -1);
    EXPECT_EQ(ovra_atp_rx(_h, 0, nullptr, 0), -1);
    EXPECT_EQ(ovra_atp_rx(_h, 0, nullptr, -1), 0);
    EXPECT_EQ(ovra_atp_unsolicited_broadcast(_h, nullptr, 0), 0);
    OVRA_ATP_HANDLE main_handle = nullptr;
    EXPECT_EQ(ovra_atp_get_atp_handle(&main_handle), 1);
    EXPECT_NE(main_handle, nullptr);
    EXPECT_NE(main_handle, _h);  // the first handle is the main one
    EXPECT_EQ(ovra_atp_deinit(main_handle), 0);
}

TEST_F(Road, UrcDuringCommandComesAfterItsResultOnInstancesZeroToTwoOnly) {
    send(1, "AT#TSTURC\r");
    ASSERT_TRUE(expect(1, "\r\n+TSTURC: 1\r\n")) << got[1];
    EXPECT_EQ(seen[1], "AT#TSTURC\r\r\n#TSTURC: running\r\n\r\nOK\r\n\r\n+TSTURC: 1\r\n");
    EXPECT_TRUE(expect(3, "\r\n+TSTURC: 1\r\n"));
    EXPECT_TRUE(expect(4, "\r\n+TSTURC: 1\r\n"));
    EXPECT_EQ(drain(2, 300ms), "");  // instance 3
    EXPECT_EQ(ovra_atp_unsolicited_instance(_h, 3, "+X", 0), -1);
}

TEST_F(Road, RepeatsThePreviousLine) {
    send(1, "AT#TSTCMD=7\r");
    ASSERT_TRUE(expect(1, "OK\r\n"));
    {
        std::lock_guard<std::mutex> g(_m);
        _params_seen.clear();
    }
    send(1, "A/");
    ASSERT_TRUE(expect(1, "A/\r\n#TSTCMD: 1\r\n#TSTCMD: 2\r\n\r\nOK\r\n")) << got[1];
    {
        std::lock_guard<std::mutex> g(_m);
        EXPECT_EQ(_params_seen, "0|1|7");
    }
    send(1, "AT#/\r");
    EXPECT_TRUE(expect(1, "OK\r\n"));
}

TEST_F(Road, CompoundLineStopsAtTheFirstError) {
    send(1, "AT#TSTCMD;#TSTERR;#TSTCMD\r");
    ASSERT_TRUE(expect(1, "ERROR\r\n")) << got[1];
    EXPECT_EQ(seen[1], "AT#TSTCMD;#TSTERR;#TSTCMD\r\r\n#TSTCMD: 1\r\n#TSTCMD: 2\r\n\r\nERROR\r\n");
    EXPECT_EQ(drain(1, 300ms), "");
}

TEST_F(Road, OverlongReleaseTextStillEndsTheCommand) {
    send(1, "AT#TSTLONG\r");
    ASSERT_TRUE(expect(1, "ERROR\r\n")) << got[1];
    send(1, "AT\r");
    EXPECT_TRUE(expect(1, "OK\r\n"));
}

TEST_F(Road, HostileInputGivesErrorOrResultAndTheNextCommandWorks) {
    const std::string inputs[] = {
        "AT" + std::string(7000, 'A') + "\r",
        std::string("AT\0\xff\x01+CGMI\r", 11),
        "AT#TSTCMD=\"unterminated\r",
        "AT+CGMI=" + std::string(2000, '1') + "\r",  // longer than the modem takes
        "AT#TSTCMD" + std::string(3000, 'X') + std::string(3000, '\b') + "\r",
    };
    for (const auto &in : inputs) {
        send(1, in);
        ASSERT_TRUE(expect(1, "\r\n", 5s)) << in.substr(0, 20);
        drain(1, 200ms);
        send(1, "AT#TSTCMD\r");
        ASSERT_TRUE(expect(1, "OK\r\n")) << "after " << in.substr(0, 20) << ": " << got[1];
    }
}

TEST_F(Road, HundredsOfCommandsOnOneLine) {
    std::string line = "AT";
    for (int i = 0; i < 700; i++) line += i ? ";#TSTCMD" : "#TSTCMD";  // 5600 characters
    send(1, line + "\r");
    ASSERT_TRUE(expect(1, "\r\nOK\r\n", 30s));
    // A thousand do not fit the line: one ERROR for the line.
    line = "AT";
    for (int i = 0; i < 1000; i++) line += ";";
    line += "+CGMI";
    for (int i = 0; i < 1000; i++) line += i ? ";#TSTCMD" : "#TSTCMD";
    send(1, line + "\r");
    ASSERT_TRUE(expect(1, "\r\nERROR\r\n", 30s));
    send(1, "AT\r");
    EXPECT_TRUE(expect(1, "OK\r\n"));
}

TEST_F(Road, InputTypedDuringACommandRunsAfterIt) {
    send(1, "AT#TSTURC\rAT#TSTCMD\r");
    ASSERT_TRUE(expect(1, "#TSTCMD: 2\r\n\r\nOK\r\n")) << got[1];
}

}  // namespace
