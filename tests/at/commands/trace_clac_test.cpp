// #TRACE switches trace classes; +CLAC lists the firmware's commands and
// keeps "./clac.txt" current.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "at/engine/atptask.h"
#include "basic_fixture.h"
#include "ovra/ovra_trace.h"

namespace {

std::string all_states(char state) {
    const char *names[] = {"generic",  "socket", "clock", "pdp", "gnss",   "m2m_user", "fota", "fs",  "qmi",
                           "sms",      "info",   "lwm2m", "net", "sim",    "spi",      "usb",  "nv",  "rtc",
                           "m2m_uart", "power",  "ftpc",  "ati", "backup", "nipd",     "sys",  "psm", "ssl"};
    std::string s;
    for (const char *n : names) s += std::string(s.empty() ? "" : ",") + n + "=" + state;
    return s;
}

std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(BasicCommands, TraceSwitchesClassesAndTheLogFollows) {
    EXPECT_EQ(at_line(uart1, "AT#TRACE?"), "\r\n#TRACE: \"" + all_states('1') + "\"\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT#TRACE=,\"gnss=0,sms=0\""), "\r\nOK\r\n");
    EXPECT_EQ(ovra_trace_is_enabled(TC_GNSS), 0);
    EXPECT_EQ(ovra_trace_is_enabled(TC_SMS), 0);
    EXPECT_EQ(ovra_trace_is_enabled(TC_NET), 1);
    std::string want = all_states('1');
    want.replace(want.find("gnss=1"), 6, "gnss=0");
    want.replace(want.find("sms=1"), 5, "sms=0");
    EXPECT_EQ(at_line(uart1, "AT#TRACE?"), "\r\n#TRACE: \"" + want + "\"\r\n\r\nOK\r\n");

    OVRA_TRACE(TC_GNSS, TL_ERROR, "trace-test gnss while off");
    OVRA_TRACE(TC_NET, TL_ERROR, "trace-test net while on");
    ASSERT_TRUE(fw.wait_for_log("trace-test net while on", 5s));
    EXPECT_EQ(fw.log_count("trace-test gnss while off"), 0);

    EXPECT_EQ(at_line(uart1, "AT#TRACE=1"), "\r\nOK\r\n");
    OVRA_TRACE(TC_GNSS, TL_ERROR, "trace-test gnss on again");
    EXPECT_TRUE(fw.wait_for_log("trace-test gnss on again", 5s));

    EXPECT_EQ(at_line(uart1, "AT#TRACE=0"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT#TRACE?"), "\r\n#TRACE: \"" + all_states('0') + "\"\r\n\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT#TRACE=1"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT#TRACE=?"), "\r\nOK\r\n");
}

TEST_F(BasicCommands, TraceRefusesBadListsWithoutSwitchingAnything) {
    const char *bad[] = {
        "AT#TRACE=2",
        "AT#TRACE=01",
        "AT#TRACE=1,\"gnss=0\"",
        "AT#TRACE=,\"gnss\"",
        "AT#TRACE=,\"gps=0\"",
        "AT#TRACE=,\"gnss=0,sms=2\"",
        "AT#TRACE=,\"gnss=0\",1",
        "AT#TRACE=,\"averyveryverylongname=0\"",
        "AT#TRACE",
        "AT#TRACE=",
    };
    for (const char *line : bad) EXPECT_EQ(at_line(uart1, line), "\r\nERROR\r\n") << line;
    EXPECT_EQ(ovra_trace_is_enabled(TC_GNSS), 1);
    EXPECT_EQ(ovra_trace_is_enabled(TC_SMS), 1);
    EXPECT_EQ(at_line(uart1, "AT#TRACE?"), "\r\n#TRACE: \"" + all_states('1') + "\"\r\n\r\nOK\r\n");
}

// The visible registry in its order, as "./clac.txt" must hold it.
std::string registry_list() {
    std::string text;
    ovra_atp_foreach_command(
        [](const char *name, uint16_t flags, int, void *ctx) {
            if (!(flags & OVRA_ATP_CMD_HIDDEN))
                *static_cast<std::string *>(ctx) += std::string(name) + "\r\n";
            return 1;
        },
        &text);
    return text;
}

void _nop(OVRA_ATP_HANDLE h, uint16_t i) {
    ovra_atp_release(h, i, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

TEST_F(BasicCommands, ClacListsTheFirmwareCommandsAndKeepsTheFileCurrent) {
    std::string r = at_line(uart1, "AT+CLAC");
    ASSERT_NE(r, "");
    for (const char *cmd : {"\r\n+CLAC\r\n", "\r\n+IPR\r\n", "\r\n#TRACE\r\n", "\r\nE\r\n", "\r\n&K\r\n"})
        EXPECT_NE(r.find(cmd), std::string::npos) << cmd << " in " << r;
    const std::string file = fw.host_path("clac.txt");
    EXPECT_EQ(read_host(file), registry_list());

    // A new visible command appears with the next +CLAC; a hidden one never.
    AtpTaskGroup *group = nullptr;
    ASSERT_EQ(atptask_init(&group, 0, 0), 1);
    ASSERT_EQ(atptask_register(handle, "#CLACNEW", 3, _nop, nullptr, group), 1);
    ASSERT_EQ(atptask_register(handle, "#CLACHIDDEN", OVRA_ATP_CMD_HIDDEN, _nop, nullptr, group), 1);
    r = at_line(uart1, "AT+CLAC");
    EXPECT_NE(r.find("\r\n#CLACNEW\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("#CLACHIDDEN"), std::string::npos) << r;
    std::string listed = read_host(file);
    EXPECT_EQ(listed, registry_list());
    EXPECT_EQ(listed.rfind("#CLACNEW\r\n", 0), 0u) << "newest first";
    EXPECT_EQ(listed.find("#CLACHIDDEN"), std::string::npos);

    EXPECT_EQ(at_line(uart1, "AT+CLAC=?"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+CLAC?"), "\r\n+CME ERROR: 4\r\n");
}

}  // namespace
