// AT#MBNMCFG and AT#MBNMCFGLIST typed on the module's AT port over the
// simulated modem's configuration store, and atm2m_is_mbn_active.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_pdc.h"
#include "platform/modem/modem_nas.h"
#include "at/commands/atm2m.h"
#include "net/commands/atm2m_mbn.h"

using namespace std::chrono_literals;

namespace {

// The factory store, sorted by version once the information is read.
constexpr const char *_factory_list =
    "\r\n#MBNMCFGLIST: 0,0,0,Operator A,0x0A010102,6366672E6F70657261746F722E61\r\n"
    "#MBNMCFGLIST: 1,1,0,Default,0x0A010105,6366672E64656661756C742E3031\r\n"
    "#MBNMCFGLIST: 2,0,0,Operator B,0x0A010203,6366672E6F70657261746F722E62\r\n"
    "\r\nOK\r\n";

class MbnCommands : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        line("ATE0");
        ASSERT_EQ(line("AT+CMEE=1"), "\r\nOK\r\n");
    }
    // One command line and everything up to its final result.
    std::string line(const std::string &text) {
        uart_.send(text + "\r");
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string &p = uart_.pending();
            if (p.ends_with("OK\r\n") || p.ends_with("ERROR\r\n") ||
                (p.find("+CME ERROR: ") != std::string::npos && p.ends_with("\r\n")))
                return uart_.read_all(20ms);
            std::this_thread::sleep_for(5ms);
        }
        return "timeout: " + uart_.read_all(20ms);
    }
    // Switches the active configuration off as an application would.
    void deactivate() {
        OVRA_PDC_HANDLE h = nullptr;
        ASSERT_EQ(1, ovra_pdc_init(
                         &h, [](void *, uint32_t, uint16_t, void *, void *) {}, nullptr));
        ASSERT_EQ(1, ovra_pdc_deactivate_config(h));
        for (int i = 0; i < 200 && !modem_pdc_ctl_active().empty(); i++) std::this_thread::sleep_for(10ms);
        ASSERT_EQ("", modem_pdc_ctl_active());
        for (int i = 0; i < 200 && ovra_pdc_deinit(h) == 0; i++) std::this_thread::sleep_for(10ms);
    }

    FirmwareBench fw_;
    AtTerminal uart_{1};
};

TEST_F(MbnCommands, ListReadAndTestShowTheStoreInSortedOrder) {
    EXPECT_EQ(line("AT#MBNMCFGLIST"), _factory_list);
    EXPECT_EQ(line("AT#MBNMCFG?"), "\r\n#MBNMCFG: 1,1,0,Default\r\n\r\nOK\r\n");
    EXPECT_EQ(line("AT#MBNMCFG=?"), "\r\n#MBNMCFG: (0-2)\r\n\r\nOK\r\n");
    EXPECT_EQ(line("AT#MBNMCFGLIST=?"), "\r\nOK\r\n");
}

TEST_F(MbnCommands, SelectionUsesTheListedIndexAndMakesItPending) {
    // Index 0 is the first listed (sorted) entry, not the modem's first.
    EXPECT_EQ(line("AT#MBNMCFG=0"), "\r\nOK\r\n");
    EXPECT_EQ("cfg.operator.a", modem_pdc_ctl_pending());
    EXPECT_EQ(line("AT#MBNMCFG=2"), "\r\nOK\r\n");
    EXPECT_EQ("cfg.operator.b", modem_pdc_ctl_pending());
    EXPECT_EQ("cfg.default.01", modem_pdc_ctl_active());
    std::string list = line("AT#MBNMCFGLIST");
    EXPECT_NE(list.find("#MBNMCFGLIST: 2,0,1,Operator B,"), std::string::npos) << list;
    EXPECT_NE(list.find("#MBNMCFGLIST: 0,0,0,Operator A,"), std::string::npos) << list;
    // Until the modem switches, the active one is still the old one.
    EXPECT_EQ(line("AT#MBNMCFG?"), "\r\n#MBNMCFG: 1,1,0,Default\r\n\r\nOK\r\n");
}

TEST_F(MbnCommands, BadIndexesAndFormsAreRefused) {
    const char *bad[] = {
        "AT#MBNMCFG=3",    // one past the end
        "AT#MBNMCFG=999",  // far past it
        "AT#MBNMCFG=x",   "AT#MBNMCFG=-1", "AT#MBNMCFG=1a",   "AT#MBNMCFG=1,2",
        "AT#MBNMCFG=",    "AT#MBNMCFG",    "AT#MBNMCFGLIST?", "AT#MBNMCFGLIST=1",
    };
    for (const char *l : bad) EXPECT_EQ(line(l), "\r\n+CME ERROR: 4\r\n") << l;
    EXPECT_EQ("", modem_pdc_ctl_pending());
}

TEST_F(MbnCommands, AConfigurationTheModemCannotSelectGivesError) {
    // An id longer than a request carries: listed cut short, never found again.
    std::string long_id(130, 'L');
    modem_pdc_ctl_set_configs({{long_id, "Long", 0x0100}, {"cfg.ok", "Fine", 0x0200}});
    std::string list = line("AT#MBNMCFGLIST");
    EXPECT_EQ(0u, list.find("\r\n#MBNMCFGLIST: 0,1,0,,0x00000000,4C4C")) << list;
    EXPECT_NE(list.find("#MBNMCFGLIST: 1,0,0,Fine,0x00000200,6366672E6F6B\r\n"), std::string::npos) << list;
    EXPECT_EQ(line("AT#MBNMCFG=0"), "\r\nERROR\r\n");
    EXPECT_EQ("", modem_pdc_ctl_pending());
    EXPECT_EQ(line("AT#MBNMCFG=1"), "\r\nOK\r\n");
    EXPECT_EQ("cfg.ok", modem_pdc_ctl_pending());
}

TEST_F(MbnCommands, IsMbnActiveFollowsTheStore) {
    EXPECT_EQ(1, atm2m_is_mbn_active());

    deactivate();
    EXPECT_EQ(0, atm2m_is_mbn_active());
    EXPECT_TRUE(fw_.wait_for_log("atm2m_is_mbn_active FALSE", 2s));
    EXPECT_EQ(line("AT#MBNMCFG?"), "\r\nOK\r\n");  // nothing active: no line

    modem_pdc_ctl_set_configs({});
    EXPECT_EQ(0, atm2m_is_mbn_active());
    EXPECT_TRUE(fw_.wait_for_log("The MBN MCFG list is empty!", 2s));
    EXPECT_EQ(line("AT#MBNMCFGLIST"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#MBNMCFG=?"), "\r\n#MBNMCFG: ()\r\n\r\nOK\r\n");
    EXPECT_EQ(line("AT#MBNMCFG=0"), "\r\n+CME ERROR: 4\r\n");

    modem_pdc_ctl_set_configs({{"cfg.one", "One", 0x0101}});
    EXPECT_EQ(1, atm2m_is_mbn_active());
    EXPECT_EQ(line("AT#MBNMCFG=?"), "\r\n#MBNMCFG: (0)\r\n\r\nOK\r\n");
}

TEST_F(MbnCommands, AModemWithoutItsConfigurationServiceFailsTheRefresh) {
    ASSERT_EQ(1, atm2m_is_mbn_active());  // the module's handle exists
    modem_pdc_stop();
    EXPECT_EQ(0, atm2m_is_mbn_active());
    EXPECT_TRUE(fw_.wait_for_log("The MBN refresh failed!", 2s));
    EXPECT_EQ(line("AT#MBNMCFGLIST"), "\r\nERROR\r\n");
    EXPECT_EQ(line("AT#MBNMCFG?"), "\r\nERROR\r\n");
    ASSERT_EQ(0, modem_pdc_start());
    EXPECT_EQ(line("AT#MBNMCFGLIST"), _factory_list);
}

}  // namespace
