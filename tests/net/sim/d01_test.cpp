// The D01 profile switch in the booted firmware: the message checks, the
// switch with its URCs on a port, the registration watch and the rollback.
// The D01 text comes as its deliverer (the secured-SMS path) hands it over.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "net/sim/sim_remote.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_sim.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// The seven fields, padded with '0' to 96 characters (pad_delta shifts it).
std::string _d01(const std::string &fields, int pad_delta = 0, char pad = '0') {
    std::string t = fields + ",";
    return t + std::string(size_t(96 - int(t.size()) + pad_delta), pad);
}

std::atomic<int> _selected_events{0};

class D01 : public ::testing::Test {
   protected:
    void SetUp() override {
        fw = std::make_unique<FirmwareBench>(FirmwareBench::Options{20.0});
        fw->put_file("SimOs/state", "x");
        fw->put_file("/firmware/vsim_perso", "00112233");
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
        _selected_events = 0;
        // The SIM that follows the selection, as a SIM OS would.
        ASSERT_EQ(ovra_sim_init(
                      &sim,
                      [](void *h, uint32_t ev, uint16_t, void *, void *) {
                          if (ev == OVRA_SIM_EV_VSIM_SELECTED || ev == OVRA_SIM_EV_LOCAL_SELECTED) {
                              _selected_events++;
                              ovra_sim_select_sim(static_cast<OVRA_SIM_HANDLE>(h),
                                                  ev == OVRA_SIM_EV_VSIM_SELECTED);
                          }
                      },
                      nullptr),
                  1);
        term.read_all(50ms, 500ms);
    }
    std::string apn(uint8_t cid) {
        OVRA_PDP_HANDLE p = nullptr;
        char buf[160] = {};
        EXPECT_EQ(ovra_pdp_init(&p, nullptr, nullptr), 1);
        ovra_pdp_APN_get(p, cid, buf, sizeof buf);
        ovra_pdp_deinit(p);
        return buf;
    }
    uint8_t selection() {
        uint8_t s = 0xFF;
        ovra_sim_get_selection(&s);
        return s;
    }
    bool urc(const std::string &text, std::chrono::milliseconds t = 10s) {
        return term.expect("\r\n" + text + "\r\n", t);
    }
    std::string file(const char *path) {
        std::ifstream in(fw->host_path(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::unique_ptr<FirmwareBench> fw;
    OVRA_SIM_HANDLE sim = nullptr;
    AtTerminal term{1};
};

TEST_F(D01, MalformedMessagesAreRejectedWithoutASwitch) {
    struct {
        const char *what;
        std::string text;
        uint8_t commas;
    } rows[] = {
        {"95 characters", _d01("web.apn,1,30,0,1,0", -1), 6},
        {"97 characters", _d01("web.apn,1,30,0,1,0", 1), 6},
        {"padding not zeros", _d01("web.apn,1,30,0,1,0", 0, '1'), 6},
        {"five commas", _d01("web.apn,1,30,0,1"), 5},
        {"cid 7", _d01("web.apn,7,30,0,1,0"), 6},
        {"timeout 3601", _d01("web.apn,1,3601,0,1,0"), 6},
        {"profile 0 with shadow 1", _d01("web.apn,1,30,0,0,1"), 6},
        {"cid with a letter", _d01("web.apn,1a,30,0,1,0"), 6},
        {"profile 2", _d01("web.apn,1,30,0,2,0"), 6},
    };
    for (auto &r : rows) EXPECT_EQ(sim_remote_mgmSmsD01(r.commas, r.text.c_str()), 0) << r.what;
    EXPECT_EQ(sim_remote_mgmSmsD01(6, nullptr), -1);
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(apn(1), "internet");
    EXPECT_EQ(term.read_all(50ms, 300ms).find("SIMSWITCH"), std::string::npos);
}

TEST_F(D01, SameProfileOnlySetsTheApn) {
    ASSERT_EQ(sim_remote_mgmSmsD01(6, _d01("other.apn,1,30,0,0,0").c_str()), 1);
    EXPECT_EQ(apn(1), "other.apn");
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(term.read_all(100ms, 1s).find("SIMSWITCH"), std::string::npos);
}

TEST_F(D01, RegisteredInTimeKeepsTheNewProfile) {
    ASSERT_EQ(sim_remote_mgmSmsD01(6, _d01("vsim.apn,1,40,0,1,1").c_str()), 1);
    EXPECT_TRUE(urc("SIMSWITCH: Switching to SIM profile 1"));
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(apn(1), "vsim.apn");
    EXPECT_EQ(file("/firmware/vsim"), std::string(1, '\1'));
    EXPECT_EQ(file("/firmware/shadowing"), std::string("1,1,internet") + '\0');
    EXPECT_TRUE(_selected_events >= 1);
    EXPECT_EQ(modem_ctl_rsim_saved_profile(), 1);
    // 40 s of switch timer, then the 60 s guard (kernel time).
    EXPECT_TRUE(urc("SIMSWITCH: SIM registered"));
    EXPECT_TRUE(urc("SIMSWITCH: end"));
    EXPECT_EQ(selection(), 1);
}

TEST_F(D01, NotRegisteredInTimeRollsBackWithTheSavedApn) {
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("reg 0", reply));
    ASSERT_EQ(sim_remote_mgmSmsD01(6, _d01("vsim.apn,1,20,0,1,0").c_str()), 1);
    EXPECT_TRUE(urc("SIMSWITCH: Switching to SIM profile 1"));
    EXPECT_TRUE(urc("SIMSWITCH: SIM NOT registered"));
    EXPECT_TRUE(urc("SIMSWITCH: Switching to SIM profile 0"));
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(apn(1), "internet");
    EXPECT_EQ(file("/firmware/vsim"), std::string(1, '\0'));
    EXPECT_TRUE(urc("SIMSWITCH: end"));
}

TEST_F(D01, TimeoutZeroSwitchesUnderTheGuardOnly) {
    ASSERT_EQ(sim_remote_mgmSmsD01(6, _d01("vsim.apn,1,0,7,1,0").c_str()), 1);
    EXPECT_TRUE(urc("SIMSWITCH: Switching to SIM profile 1"));
    EXPECT_EQ(apn(1), "vsim.apn");
    // A second message while the switch runs is refused.
    EXPECT_EQ(sim_remote_mgmSmsD01(6, _d01("x.apn,1,0,0,0,0").c_str()), 0);
    std::string rest = term.read_all(100ms, 1s);
    EXPECT_TRUE(urc("SIMSWITCH: end")) << rest;
    EXPECT_EQ(rest.find("registered"), std::string::npos);
    EXPECT_EQ(selection(), 1);
}

}  // namespace
