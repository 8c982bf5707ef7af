// Objects 4 and 10 of a carrier agent, read and written by our LwM2M server
// against the simulated modem.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/agent/task_runner.h"
#include "lwm2m/objects/carrier_bench.h"
#include "lwm2m/objects/connmon/connmon_object.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem.h"

namespace {

using namespace carrier_bench;
using lwm2m_peer::from_hex;

// Two cells; cids 2, 3 and 5 carry the classes 2, 3 and 6.
constexpr const char *kTwoCells =
    "[cell.1]\nci = 1A2D001\ntac = 0001\n[cell.2]\nci = 1A2D0FF\ntac = 0002\n"
    "[pdp.1]\ntype = IPV4V6\napn = internet\n[pdp.2]\ntype = IP\napn = ims\n[pdp.3]\ntype = IP\napn = \n"
    "[pdp.5]\ntype = IP\napn = admin\n";

void no_pdp_events(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}

class ConnMon : public CarrierAgent {};

TEST_F(ConnMon, ConnectivityMonitoringFollowsTheModem) {
    modem(kTwoCells);
    start("TMO", 4);
    EXPECT_NE(links.find("</4/0>"), std::string::npos) << links;
    // Bearer LTE, allowed bearers LTE and NB-IoT, RSRP, RSRQ, no addresses
    // while cid 1 is down, the six APNs of cids 1..6, cell, MNC, MCC.
    EXPECT_EQ(hex("/4/0"),
              "c10006"
              "8601410006410107"
              "c102a1"
              "c103f6"
              "840440004001"
              "88071d"
              "480008696e7465726e6574"
              "4301696d73"
              "4002"
              "4003"
              "450461646d696e"
              "4005"
              "c40801a2d001"
              "c10901"
              "c10a01")
        << agent_lines(fw);

    // Signal and cell changes of the modem show in the next read.
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("lte_signal -80 -12 5", reply)) << reply;
    EXPECT_EQ(text("/4/0/2"), "-80");
    EXPECT_EQ(text("/4/0/3"), "-12");
    ASSERT_TRUE(modem_ctl_line("cell 1", reply)) << reply;
    EXPECT_EQ(text("/4/0/8"), std::to_string(0x1A2D0FF));

    // With cid 1 up: instance 1 the IPv4 address, instance 0 the IPv6 one.
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, no_pdp_events, nullptr), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4V6), 1);
    uint8_t v4[4], v6[16];
    ASSERT_TRUE(wait_until([&] { return ovra_pdp_get_my_ip(pdp, 1, 0, v4) == 1; }));
    ASSERT_EQ(ovra_pdp_get_my_ip(pdp, 1, 1, v6), 1);
    char t4[64], t6[64];
    ovra_socket_bsd_inet_ntop(OVRA_AF_INET, v4, t4, sizeof t4);
    ovra_socket_bsd_inet_ntop(OVRA_AF_INET6, v6, t6, sizeof t6);
    EXPECT_EQ(hex("/4/0/4"), lwm2m_peer::to_hex(tlv_strings(4, {t6, t4})));
    ovra_pdp_deactivate(pdp, 1);
    ovra_pdp_deinit(pdp);

    // Read only.
    EXPECT_EQ(put_text("/4/0/2", "1").code, kNotAllowed);
}

TEST_F(ConnMon, ModeZeroShowsOneApnAndSetsOnlyTheClassesItMay) {
    modem(kTwoCells);
    start("VZW", 1);
    // One APN instance (class 2); 30000 the classes 2, 3 and 6.
    EXPECT_EQ(hex("/4/0/7"),
              "8507"
              "4300696d73");
    const std::string before =
        "a875300e"
        "4300696d73"
        "4001"
        "450261646d696e";
    EXPECT_EQ(hex("/4/0/30000"), before);
    EXPECT_EQ(lwm2m_peer::to_hex(tlv_strings(30000, {"ims", "", "admin"})), before);

    // Class 2 is the network's: a new value is refused and nothing is set.
    EXPECT_EQ(put("/4/0/30000", tlv_strings(30000, {"other", "", "fleet.example"}), kTlv).code, kBadRequest);
    EXPECT_EQ(hex("/4/0/30000"), before);
    // Classes 3 and 6 are set; class 2 written as it is passes.
    EXPECT_EQ(put("/4/0/30000", tlv_strings(30000, {"ims", "", "fleet.example"}), kTlv).code, kChanged);
    EXPECT_EQ(hex("/4/0/30000"), lwm2m_peer::to_hex(tlv_strings(30000, {"ims", "", "fleet.example"})));
    EXPECT_EQ(put("/4/0/30000", tlv_strings(30000, {"ims", "", std::string(64, 'a')}), kTlv).code,
              kBadRequest);
    EXPECT_EQ(hex("/4/0/30000"), lwm2m_peer::to_hex(tlv_strings(30000, {"ims", "", "fleet.example"})));
}

// The built-in modem has cid 1 only: 30000 (cids 2, 3 and 5) cannot be
// read, and the instance read answers every other resource without it.
TEST_F(ConnMon, InstanceReadLeavesOutTheApnClassesTheModemLacks) {
    start("VZW", 1);
    EXPECT_EQ(get("/4/0/30000").code, 0x84) << agent_lines(fw);
    std::string each;
    for (int r = 0; r <= 13; ++r) {
        Response one = get("/4/0/" + std::to_string(r));
        if (one.ok && one.code == kContent) each += lwm2m_peer::to_hex(one.payload);
    }
    ASSERT_FALSE(each.empty());
    EXPECT_EQ(hex("/4/0"), each);
}

// A new network selection reaches /4/0/1 through the agent.
TEST_F(ConnMon, AvailableNetworksFollowTheNetworkSelection) {
    start("TMO", 4);
    EXPECT_EQ(hex("/4/0/1"),
              "8601"
              "410006"
              "410107");
    OVRA_NET_MODE_PREFERENCE_INPUT only_catm{28, 0};
    ASSERT_EQ(ovra_net_utils_set_mode_preference(&only_catm), 1);
    auto end = std::chrono::steady_clock::now() + 10s;
    std::string now;
    while ((now = hex("/4/0/1")) !=
               "8301"
               "410006" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(now,
              "8301"
              "410006")
        << agent_lines(fw);
    OVRA_NET_MODE_PREFERENCE_INPUT nb_first{28, 3};
    ASSERT_EQ(ovra_net_utils_set_mode_preference(&nb_first), 1);
    end = std::chrono::steady_clock::now() + 10s;
    while ((now = hex("/4/0/1")) !=
               "8601"
               "410007"
               "410106" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(now,
              "8601"
              "410007"
              "410106");
}

TEST_F(ConnMon, AnObserverOfTheSignalHearsTheNewValue) {
    start("TMO", 4);
    Request attrs{};
    attrs.method = 3;
    attrs.path = "/4/0/2";
    attrs.query = "pmax=1";
    ASSERT_EQ(server.request(attrs, 10s).code, kChanged);
    Request observe{};
    observe.method = 1;
    observe.path = "/4/0/2";
    observe.accept = kText;
    observe.observe = 0;
    Response first = server.request(observe, 10s);
    ASSERT_EQ(first.code, kContent);
    EXPECT_EQ(first.text(), "-95");
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("lte_signal -80 -12 5", reply)) << reply;
    bool heard = false;
    auto end = std::chrono::steady_clock::now() + 15s;
    for (size_t n = 1; !heard && std::chrono::steady_clock::now() < end; ++n) {
        auto note = server.wait_notification(first.token, n, 5s);
        heard = note && note->text() == "-80";
    }
    EXPECT_TRUE(heard) << agent_lines(fw);
}

class CellNet : public CarrierAgent {};

TEST_F(CellNet, SmsCentrePowerSavingAndEdrxRoundTrip) {
    start("TMO", 4);
    EXPECT_NE(links.find("</10/0>"), std::string::npos) << links;
    EXPECT_EQ(put_text("/10/0/0", "+15551230000").code, kChanged);
    EXPECT_EQ(text("/10/0/0"), "+15551230000");
    EXPECT_EQ(put_text("/10/0/0", "+" + std::string(21, '1')).code, kBadRequest);
    EXPECT_EQ(text("/10/0/0"), "+15551230000");

    struct Case {
        const char *path;
        const char *value;
        uint8_t code;
    } cases[] = {
        {"/10/0/4", "599", kBadRequest},      {"/10/0/4", "600", kChanged},
        {"/10/0/4", "0", kChanged},           {"/10/0/4", "85708800", kChanged},
        {"/10/0/4", "85708801", kBadRequest}, {"/10/0/4", "-1", kBadRequest},
        {"/10/0/5", "1", kBadRequest},        {"/10/0/5", "1861", kBadRequest},
        {"/10/0/5", "2", kChanged},           {"/10/0/5", "1860", kChanged},
    };
    std::string last[2] = {text("/10/0/4"), text("/10/0/5")};
    for (const Case &c : cases) {
        EXPECT_EQ(put_text(c.path, c.value).code, c.code) << c.path << " " << c.value;
        bool periodic = std::string(c.path) == "/10/0/4";
        if (c.code == kChanged) last[periodic ? 0 : 1] = c.value;
        // A refused write leaves the timer as it was.
        EXPECT_EQ(text(c.path), last[periodic ? 0 : 1]) << c.path << " " << c.value;
    }

    // eDRX: one byte, read back as written; other sizes refused.
    EXPECT_EQ(put("/10/0/8", from_hex("25"), kOpaque).code, kChanged);
    EXPECT_EQ(hex("/10/0/8"), "c10825");
    EXPECT_EQ(put("/10/0/9", from_hex("2500"), kOpaque).code, kBadRequest);

    // Power saving modes exist only on CAT-M and NB-IoT: 0 here, no writes.
    EXPECT_EQ(text("/10/0/13"), "0");
    EXPECT_EQ(text("/10/0/14"), "0");
    EXPECT_EQ(put_text("/10/0/14", "1").code, kBadRequest);
}

TEST_F(CellNet, RadioOffPeriodStartsAfterItsDelay) {
    start("TMO", 4);
    EXPECT_EQ(put_text("/10/0/1", "65536").code, kBadRequest);
    auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(put_text("/10/0/1", "1").code, kChanged);
    EXPECT_EQ(text("/10/0/1"), "0");  // not before the delay
    EXPECT_TRUE(text_becomes("/10/0/1", "1", 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - written,
              std::chrono::milliseconds(ZAVEL_RADIO_OFF_DELAY_MS - 200));
    // 0 ends the window at once.
    EXPECT_EQ(put_text("/10/0/1", "0").code, kChanged);
    EXPECT_EQ(text("/10/0/1"), "0");
}

class CatM : public CarrierAgent {
   protected:
    void SetUp() override {
        modem("[network]\nact = 8\n[cell.1]\nact = 8\n");
        start("TMO", 4);
    }
    void TearDown() override {
        zavel_cell_net_set_edrx_writer(nullptr);
        CarrierAgent::TearDown();
    }
};

int failing_edrx_writer(uint8_t, uint8_t, uint8_t) {
    return -1;
}

TEST_F(CatM, ActivePowerSavingModesSwitchBothOrNeither) {
    EXPECT_EQ(text("/10/0/13"), "3");
    ASSERT_EQ(put_text("/10/0/14", "0").code, kChanged);
    EXPECT_EQ(text("/10/0/14"), "0");
    EXPECT_EQ(put_text("/10/0/14", "3").code, kChanged);
    EXPECT_EQ(text("/10/0/14"), "3");
    EXPECT_EQ(put_text("/10/0/14", "1").code, kChanged);
    EXPECT_EQ(text("/10/0/14"), "1");
    EXPECT_EQ(put_text("/10/0/14", "4").code, kBadRequest);

    // PSM goes off, then eDRX cannot go on: PSM is switched back on.
    zavel_cell_net_set_edrx_writer(failing_edrx_writer);
    EXPECT_EQ(put_text("/10/0/14", "2").code, kBadRequest);
    zavel_cell_net_set_edrx_writer(nullptr);
    EXPECT_EQ(text("/10/0/14"), "1");
}

}  // namespace
