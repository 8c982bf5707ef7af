// The maker's agent at power-up of the booted firmware: it enables itself and
// registers with our server after a wake-up from PSM (PSM on, the RTC alarm as
// the power-on reason, its "lwm2m_enabled" kept) or with "lwm2m_b01_enabled",
// which goes; any other start leaves it waiting for an enable.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "platform/power/power.h"

namespace {

using namespace std::chrono_literals;

struct Start {
    const char *what;
    bool psm;
    uint32_t pon_reason;
    const char *marker;  // file of the maker's folder
    const char *content;
    bool registers;
};

void power_up(const Start &c) {
    SCOPED_TRACE(c.what);
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    FirmwareBench fw;
    std::ofstream(fw.root() + "/scenario.ini") << "[psm]\nenabled = " << (c.psm ? 1 : 0) << "\n";
    fw.set_modem_file(fw.root() + "/scenario.ini");
    maker_files(fw, server.port());
    fw.put_file(std::string("lwm2m/ZVL/") + c.marker, c.content);
    power_set_pon_reason(c.pon_reason);
    ASSERT_TRUE(fw.boot());
    auto reg = server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; },
                               c.registers ? 20s : 3s);
    EXPECT_EQ(bool(reg), c.registers) << agent_log(fw);
    if (std::string(c.marker) == "lwm2m_b01_enabled") {
        EXPECT_FALSE(fw.file_exists("lwm2m/ZVL/lwm2m_b01_enabled"));
    }
    zavel_lwm2m_main_stop_agents(10000);
    power_set_pon_reason(0);
}

TEST(MakerWakeUp, EnablesItselfAfterAPsmWakeUpOrAB01Marker) {
    const Start cases[] = {
        {"PSM wake-up", true, POWER_PON_RTC_ALARM, "lwm2m_enabled", "1,0,30,60", true},
        {"RTC alarm without PSM", false, POWER_PON_RTC_ALARM, "lwm2m_enabled", "1,0,30,60", false},
        {"power key with PSM", true, POWER_PON_KEY, "lwm2m_enabled", "1,0,30,60", false},
        {"B01 marker", false, POWER_PON_KEY, "lwm2m_b01_enabled", "1", true},
    };
    for (const Start &c : cases) power_up(c);
}

}  // namespace
