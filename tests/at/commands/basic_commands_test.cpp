// E, S2, S12, &K, &C, &D, +IFC, #SKIPESC, #DTR, #E2ESC, #ATDELAY, #BSRCFG
// through UART1, as a host types them.
#include <mutex>
#include <string>
#include <vector>

#include "at/easyat/easy_at_utils.h"
#include "at/engine/atptask.h"
#include "at/serial/hw_asc.h"
#include "basic_fixture.h"
#include "ovra/ovra_atp_config.h"
#include "platform/kernel/kernel.h"

namespace {

TEST_F(BasicCommands, EchoFollowsE0AndE1) {
    EXPECT_EQ(at_line(uart1, "AT"), "\r\nOK\r\n") << "echo is off after ATE0";
    std::string r = at_line(uart1, "ATE1");
    EXPECT_EQ(r, "\r\nOK\r\n");
    r = at_line(uart1, "AT");
    EXPECT_EQ(r.rfind("AT\r", 0), 0u) << r;
    // ATE alone is ATE0.
    EXPECT_EQ(at_line(uart1, "ATE"), "ATE\r\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "ATE2"), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(at_line(uart1, "AT"), "\r\nOK\r\n") << "ATE2 leaves echo off";
    uint8_t stored = 9;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "Eset", &stored, 1), 1);
    EXPECT_EQ(stored, 0);
}

// Out-of-range, non-numeric, missing and surplus parameters: the error the
// command gives, and nothing stored.
// The modem's echo of a forwarded line is dropped whatever the line's length
// (a 44-letter APN makes a 64-character line): refused lines too, up to and
// beyond the modem's line limit.
TEST_F(BasicCommands, ForwardedLinesOfAnyLengthAreNotEchoedWithEchoOff) {
    struct Case {
        size_t letters;
        const char *answer;
    } cases[] = {
        {43, "\r\nOK\r\n"},
        {44, "\r\nOK\r\n"},
        {45, "\r\nOK\r\n"},
        {100, "\r\nOK\r\n"},
        {101, "\r\n+CME ERROR: 50\r\n"},
        {1000, "\r\n+CME ERROR: 50\r\n"},
        {4000, "\r\nERROR\r\n"},
    };
    for (const Case &c : cases) {
        const std::string apn(c.letters, 'a');
        const std::string line = "AT+CGDCONT=1,\"IP\",\"" + apn + "\"";
        EXPECT_EQ(at_line(uart1, line), c.answer) << line.size() << " characters";
    }
    EXPECT_EQ(
        at_line(uart1, "AT+CGDCONT?").rfind("\r\n+CGDCONT: 1,\"IP\",\"" + std::string(100, 'a') + "\"", 0),
        0u);
}

TEST_F(BasicCommands, BadParametersAreRefusedAndChangeNothing) {
    struct Case {
        const char *line, *answer;
    };
    const std::vector<Case> cases = {
        {"ATS2=256", "+CME ERROR: 4"},
        {"ATS2=?", "+CME ERROR: 4"},
        {"ATS12=1", "+CME ERROR: 4"},
        {"ATS12", "+CME ERROR: 4"},
        {"AT&K1", "+CME ERROR: 4"},
        {"AT&K2", "+CME ERROR: 4"},
        {"AT&C3", "+CME ERROR: 4"},
        {"AT&D5", "+CME ERROR: 4"},
        {"AT+IFC=0,2", "+CME ERROR: 4"},
        {"AT+IFC=2", "+CME ERROR: 4"},
        {"AT+IFC=2,2,2", "+CME ERROR: 4"},
        {"AT+IFC=a,a", "+CME ERROR: 4"},
        {"AT+IFC", "+CME ERROR: 4"},
        {"AT+IPR=1", "+CME ERROR: 3"},
        {"AT+IPR=9600,1", "+CME ERROR: 277"},
        {"AT+IPR=", "+CME ERROR: 277"},
        {"AT+IPR=96OO", "+CME ERROR: 3"},
        {"AT+IPR=-9600", "+CME ERROR: 3"},
        {"AT+IPR=12345678", "+CME ERROR: 3"},
        {"AT+IPR", "+CME ERROR: 4"},
        {"AT#BSRCFG=1800", "+CME ERROR: 36"},
        {"AT#BSRCFG=ab", "+CME ERROR: 36"},
        {"AT#BSRCFG=1,2", "+CME ERROR: 277"},
        {"AT#BSRCFG", "+CME ERROR: 4"},
        {"AT#SKIPESC=2", "+CME ERROR: 4"},
        {"AT#SKIPESC=0,1", "+CME ERROR: 4"},
        {"AT#SKIPESC=", "+CME ERROR: 4"},
        {"AT#DTR=3", "+CME ERROR: 4"},
        {"AT#DTR=12", "+CME ERROR: 4"},
        {"AT#DTR=1,1", "+CME ERROR: 4"},
        {"AT#DTR=x", "+CME ERROR: 4"},
        {"AT#E2ESC=-1", "+CME ERROR: 4"},
        {"AT#E2ESC=11", "+CME ERROR: 4"},
        {"AT#E2ESC=100", "+CME ERROR: 4"},
        {"AT#E2ESC=5,5", "+CME ERROR: 4"},
        {"AT#E2ESC", "+CME ERROR: 4"},
        {"AT#ATDELAY=301", "+CME ERROR: 4"},
        {"AT#ATDELAY=1000", "+CME ERROR: 4"},
        {"AT#ATDELAY=1-", "+CME ERROR: 4"},
        {"AT#ATDELAY", "+CME ERROR: 4"},
        {"AT#E2ESC=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", "+CME ERROR: 4"},
        {"AT#ATDELAY=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", "+CME ERROR: 4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(at_line(uart1, c.line), std::string("\r\n") + c.answer + "\r\n") << c.line;

    const std::vector<Case> unchanged = {
        {"ATS2?", "043"},
        {"ATS12?", "050"},
        {"AT+IFC?", "+IFC: 0,0"},
        {"AT+IPR?", "+IPR: 115200"},
        {"AT#SKIPESC?", "#SKIPESC: 0"},
        {"AT#DTR?", "#DTR: 0"},
        {"AT#E2ESC?", "#E2ESC: 0"},
        {"AT#ATDELAY?", "#ATDELAY: 0"},
    };
    for (const Case &c : unchanged)
        EXPECT_EQ(at_line(uart1, c.line), std::string("\r\n") + c.answer + "\r\n\r\nOK\r\n") << c.line;
    for (const char *param : {"nKset", "nCset", "nDset", "pIPRset", "hSEset", "hDTRset", "hE2ESCset"}) {
        uint8_t v = 0xFF, def = 0xFF;
        ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, param, &v, 1), 1) << param;
        ASSERT_EQ(ovra_atp_profile_param_get(handle, 2, param, &def, 1), 1) << param;
        EXPECT_EQ(v, def) << param << " changed on instance 0";
    }
}

TEST_F(BasicCommands, AmpK3SwitchesHardwareFlowAndIfcReportsIt) {
    HW_ASC_PortCtx *port = HW_ASC_GetPortCtx(1, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(at_line(uart1, "AT&K3"), "\r\nOK\r\n");
    EXPECT_EQ(port->flow, 2);
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 2,2\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IFC=0,0"), "\r\nOK\r\n");
    EXPECT_EQ(port->flow, 0);
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IFC=2,2"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 2,2\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IFC=?"), "\r\n+IFC: (0,2),(0,2)\r\n\r\nOK\r\n");
    uint8_t k = 0;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "nKset", &k, 1), 1);
    EXPECT_EQ(k, 3);
    // #CFLO 0 keeps &K3 stored but the port's flow control off.
    ASSERT_EQ(ovra_atp_set_cflo(handle, 0, 0), 1);
    EXPECT_EQ(port->flow, 0);
}

TEST_F(BasicCommands, AmpCAndAmpDAreStoredAndConfigured) {
    EXPECT_EQ(at_line(uart1, "AT&C0"), "\r\nOK\r\n");
    EXPECT_TRUE(uart1.dcd()) << "&C0 keeps DCD on";
    EXPECT_EQ(at_line(uart1, "AT&C1"), "\r\nOK\r\n");
    EXPECT_FALSE(uart1.dcd()) << "&C1 drops DCD in command mode";
    EXPECT_EQ(at_line(uart1, "AT&D2"), "\r\nOK\r\n");
    uint8_t d = 0, c = 9;
    ASSERT_EQ(ovra_atp_get_dtr_cfg(0, &d, &c), 1);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(c, 1);
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "nDset", &d, 1), 1);
    EXPECT_EQ(d, 2);
}

// An S register value the modem refuses is not kept either: S2 stays what it
// was, so +++ still leaves online mode.
TEST_F(BasicCommands, RefusedS2AndS12ValuesChangeNothing) {
    for (const char *line : {"ATS2=", "ATS2=-1", "ATS2=\"abc\"", "ATS2=1000", "ATS2=4294967339",
                             "ATS12=", "ATS12=-1", "ATS12=\"abc\"", "ATS12=4294967346"}) {
        const std::string r = at_line(uart1, line);
        EXPECT_NE(r.find("ERROR"), std::string::npos) << line << ": " << r;
    }
    EXPECT_EQ(at_line(uart1, "ATS2?"), "\r\n043\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "ATS12?"), "\r\n050\r\n\r\nOK\r\n");
    uint8_t s2 = 0;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "S2set", &s2, 1), 1);
    EXPECT_EQ(s2, 43);
}

TEST_F(BasicCommands, S2ReadsThreeDigitsAndS2Set42ChangesTheOnlineEscape) {
    EXPECT_EQ(at_line(uart1, "ATS2?"), "\r\n043\r\n\r\nOK\r\n");
    // The modem's parser gets the command too and gives the final result.
    EXPECT_NE(at_line(uart1, "ATS2=42"), "");
    EXPECT_EQ(at_line(uart1, "ATS2?"), "\r\n042\r\n\r\nOK\r\n");
    EXPECT_NE(at_line(uart1, "ATS12=2"), "");
    EXPECT_EQ(at_line(uart1, "ATS12?"), "\r\n002\r\n\r\nOK\r\n");

    // A command in online data that ends with OK on the escape sequence.
    EasyAtRow rows[] = {
        {"#ONLINE", 3,
         [](OVRA_ATP_HANDLE h, uint16_t i) { ovra_atp_change_input_mode(h, i, OVRA_ATP_MODE_ONLINE); },
         [](OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, uint16_t, void *value) {
             if (kind == OVRA_ATP_DATA_ESCAPE)
                 ovra_atp_release(h, i, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
             else if (kind == OVRA_ATP_DATA_RX && value)
                 ovra_os_free(value);
         },
         1},
    };
    ASSERT_NE(easy_at_init("ONLINE_AT", rows, 1), nullptr);
    uart1.send("AT#ONLINE\r");
    std::this_thread::sleep_for(300ms);
    uart1.send("+++");
    EXPECT_FALSE(uart1.expect("OK\r\n", 500ms)) << "'+' is no escape character any more";
    std::this_thread::sleep_for(200ms);
    uart1.send("***");
    EXPECT_TRUE(uart1.expect("\r\nOK\r\n", 3s)) << uart1.pending();
}

TEST_F(BasicCommands, HashCommandsAnswerTheirFormsWithTheirNames) {
    struct Case {
        const char *line, *answer;
    };
    const std::vector<Case> cases = {
        {"AT#SKIPESC=1", ""},
        {"AT#SKIPESC?", "#SKIPESC: 1"},
        {"AT#SKIPESC=?", "#SKIPESC: (0,1)"},
        {"AT#E2ESC=+5", ""},
        {"AT#E2ESC?", "#E2ESC: 5"},
        {"AT#E2ESC=", ""},
        {"AT#E2ESC=?", "#E2ESC: (0-10)"},
        {"AT#ATDELAY=", ""},
        {"AT#ATDELAY=?", "#ATDELAY: (0-300)"},
        {"AT#DTR=?", "#DTR: (0,1,2)"},
        {"AT#DTR=2", ""},
        {"AT#DTR?", "#DTR: 2"},
        {"AT#BSRCFG=?", "#BSRCFG: (0-1799)"},
        {"AT#BSRCFG=1799", ""},
        {"AT#BSRCFG?", "#BSRCFG: 1799"},
        // Last: the delay holds the next command back.
        {"AT#ATDELAY=300", ""},
    };
    for (const Case &c : cases) {
        std::string want = *c.answer ? std::string("\r\n") + c.answer + "\r\n\r\nOK\r\n" : "\r\nOK\r\n";
        EXPECT_EQ(at_line(uart1, c.line), want) << c.line;
    }
    uint8_t v = 0;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "hSEset", &v, 1), 1);
    EXPECT_EQ(v, 1);
    uint8_t skip = 0, e2esc = 0;
    ASSERT_EQ(ovra_atp_get_escape_cfg(0, &skip, &e2esc), 1);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(e2esc, 5);
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "hDTRset", &v, 1), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ovra_atp_take_atdelay(0), 300);
    EXPECT_EQ(ovra_atp_get_atdelay(0), 0) << "the parser takes the delay once";
}

// Kernel time scale of one test, back to 1 however the test ends.
struct TimeScale {
    explicit TimeScale(double n) { kernel_set_time_scale(n); }
    ~TimeScale() { kernel_set_time_scale(1); }
};

TEST_F(BasicCommands, AtDelayHoldsTheNextCommandOnceAndOnlyOnItsInstance) {
    AtTerminal usb0(3);
    prepare(usb0);
    ASSERT_EQ(at_line(uart1, "AT#ATDELAY=300"), "\r\nOK\r\n");  // 30 s
    uart1.send("AT#ATDELAY?\r");
    EXPECT_EQ(at_line(usb0, "AT+IFC?"), "\r\n+IFC: 0,0\r\n\r\nOK\r\n")
        << "the parser serves the others meanwhile";
    EXPECT_FALSE(uart1.expect("OK\r\n", 1s)) << "answered before the delay";
    {
        TimeScale fast(100);  // the rest of the 30 s passes at once
        EXPECT_TRUE(uart1.expect("\r\n#ATDELAY: 0\r\n\r\nOK\r\n", 5s)) << uart1.pending();
    }
    EXPECT_EQ(at_line(uart1, "AT", 5s), "\r\nOK\r\n") << "the delay applies once";
}

// A command in online data that keeps what it receives and ends with OK on
// the escape sequence.
std::mutex _online_mtx;
std::string _online_data;

void _online_cmd(OVRA_ATP_HANDLE h, uint16_t i) {
    ovra_atp_change_input_mode(h, i, OVRA_ATP_MODE_ONLINE_CONNECT);
}

void _online_events(OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, void *) {
    if (kind == OVRA_ATP_DATA_RX) {
        char buf[256];
        for (int n; (n = ovra_atp_rx(h, i, buf, sizeof buf)) > 0;) {
            std::lock_guard g(_online_mtx);
            _online_data.append(buf, static_cast<size_t>(n));
        }
    } else if (kind == OVRA_ATP_DATA_ESCAPE) {
        ovra_atp_release(h, i, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
    }
}

std::string _online_received() {
    std::lock_guard g(_online_mtx);
    std::string d;
    d.swap(_online_data);
    return d;
}

TEST_F(BasicCommands, SkipescAndE2escDecideWhatTheEscapeSequenceDoesOnline) {
    AtpTaskGroup *group = nullptr;
    ASSERT_EQ(atptask_init(&group, 0, 0), 1);
    ASSERT_EQ(atptask_register(handle, "#TSTONLINE", 3, _online_cmd, _online_events, group), 1);
    TimeScale fast(10);  // S12 50: a guard time of 100 ms
    auto go_online = [&] {
        uart1.send("AT#TSTONLINE\r");
        return uart1.expect("CONNECT\r\n");
    };

    // #SKIPESC 0: the escape characters reach the command too.
    ASSERT_TRUE(go_online());
    std::this_thread::sleep_for(300ms);
    uart1.send("+++");
    ASSERT_TRUE(uart1.expect("\r\nOK\r\n")) << uart1.pending();
    EXPECT_EQ(_online_received(), "+++");

    ASSERT_EQ(at_line(uart1, "AT#SKIPESC=1"), "\r\nOK\r\n");
    ASSERT_TRUE(go_online());
    std::this_thread::sleep_for(300ms);
    uart1.send("+++");
    ASSERT_TRUE(uart1.expect("\r\nOK\r\n")) << uart1.pending();
    EXPECT_EQ(_online_received(), "") << "#SKIPESC 1 keeps the escape out of the data";

    // #E2ESC 10: ten seconds of guard time instead of S12's.
    ASSERT_EQ(at_line(uart1, "AT#E2ESC=10"), "\r\nOK\r\n");
    ASSERT_TRUE(go_online());
    std::this_thread::sleep_for(300ms);
    uart1.send("+++");
    EXPECT_FALSE(uart1.expect("OK\r\n", 1500ms)) << "S12's guard time was enough";
    uart1.send("+++");  // after 15 s of quiet
    EXPECT_TRUE(uart1.expect("\r\nOK\r\n")) << uart1.pending();
    EXPECT_EQ(_online_received(), "+++") << "characters short of the guard time are data";
}

TEST_F(BasicCommands, SettingsArePerInstance) {
    AtTerminal usb0(3);
    prepare(usb0);
    EXPECT_EQ(at_line(usb0, "AT#SKIPESC=1"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(usb0, "AT#SKIPESC?"), "\r\n#SKIPESC: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT#SKIPESC?"), "\r\n#SKIPESC: 0\r\n\r\nOK\r\n");
}

// The text-keyed configuration call as the parser family's callers use it.
TEST_F(BasicCommands, ConfigurationCallChecksNamesActionsAndValues) {
    int32_t v = -1;
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "s12?", 1, &v), 1);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "+CMEE?", 1, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "+CMEE=2", 1, 2), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "&K", 1, 2), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "&K", 2, 3, 3), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "&K?", 1, &v), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "X1", 0), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 5, "E1", 0), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(nullptr, 0, "E1", 0), -1);
    EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "E", 0), 0) << "no value in the action text";
    uint8_t d = 0;
    struct Map {
        int in;
        uint8_t out;
    };
    for (Map m : {Map{7, 4}, Map{3, 0}, Map{4, 0}, Map{2, 2}}) {
        EXPECT_EQ(ovra_atp_at_command_conf(handle, 0, "&D", 1, m.in), 1);
        ovra_atp_get_dtr_cfg(0, &d, nullptr);
        EXPECT_EQ(d, m.out) << m.in;
    }
    EXPECT_EQ(ovra_atp_set_baudrate(handle, 0, 1), -1);
    EXPECT_EQ(ovra_atp_set_baudrate(handle, 0, 20), -1);
    uint8_t at_port = 0, port_id = 0;
    EXPECT_EQ(ovra_atp_get_port_map(handle, 1, &at_port, &port_id), 1);
    EXPECT_EQ(at_port, 2);
    EXPECT_EQ(port_id, 3);
    EXPECT_EQ(ovra_atp_get_port_map(handle, 1, nullptr, nullptr), -1);
    EXPECT_EQ(ovra_atp_get_port_map(handle, 5, &at_port, nullptr), -1);
}

TEST_F(BasicCommands, StartUpListRunsEveryModuleInOrder) {
    std::string log = fw.diag_log();
    const char *order[] = {"atbase up", "atamp up", "athash up", "#TRACE up",  "#LWM2M up",
                           "#NTP up",   "#MQSN up", "#SEC up",   "#PSMURC up", "cell positioning up",
                           "+CLAC up"};
    size_t last = 0;
    for (const char *entry : order) {
        size_t at = log.find(std::string("at_basic_modules_init: ") + entry);
        ASSERT_NE(at, std::string::npos) << entry;
        EXPECT_GT(at, last) << entry;
        last = at;
    }
}

}  // namespace
