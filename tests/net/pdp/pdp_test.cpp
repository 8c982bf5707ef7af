// PDP contexts over the data-call service and the simulated modem: handles
// sharing a cid, addresses, DNS and MTU, the enabling file, statistics from
// real socket traffic, and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "../net_test_support.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"
#include "platform/net/net.h"

using namespace std::chrono_literals;
using net_test::PdpEvents;

namespace {

class Pdp : public ::testing::Test {
   protected:
    void SetUp() override { boot(); }
    void boot() { ASSERT_TRUE(fw.boot()); }
    void TearDown() override {
        for (auto h : handles) ovra_pdp_deinit(h);
    }
    OVRA_PDP_HANDLE handle(PdpEvents &ev) {
        OVRA_PDP_HANDLE h = nullptr;
        EXPECT_EQ(ovra_pdp_init(&h, PdpEvents::cb, &ev), 1);
        handles.push_back(h);
        return h;
    }
    // Activates cid and waits for the context.
    void up(OVRA_PDP_HANDLE h, PdpEvents &ev, uint8_t cid, const char *apn = "internet") {
        ASSERT_EQ(ovra_pdp_activate(h, cid, apn, nullptr, nullptr, OVRA_PDP_IPV4), 1);
        ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, cid));
    }
    std::string file(const std::string &path) {
        std::ifstream in(fw.host_path(path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Sends n bytes over UDP from a socket bound to cid's context.
    void send_bound(uint8_t cid, int n) {
        int rx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t l = sizeof a;
        getsockname(rx, reinterpret_cast<sockaddr *>(&a), &l);
        int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 17);
        ASSERT_GE(s, 0);
        ASSERT_EQ(ovra_socket_set_cid(s, cid), 0);
        ovra_sockaddr_in to{};
        to.sin_family = OVRA_AF_INET;
        to.sin_port = a.sin_port;
        memcpy(to.sin_addr, &a.sin_addr, 4);
        std::string data(size_t(n), 'x');
        EXPECT_EQ(ovra_socket_bsd_send_to(s, data.data(), n, 0, reinterpret_cast<ovra_sockaddr *>(&to), 16),
                  n);
        ovra_socket_bsd_close(s);
        close(rx);
    }

    FirmwareBench fw;
    std::vector<OVRA_PDP_HANDLE> handles;
};

TEST_F(Pdp, TwoHandlesShareOneCallAndLeaveItInTurn) {
    PdpEvents e1, e2;
    OVRA_PDP_HANDLE h1 = handle(e1), h2 = handle(e2);
    up(h1, e1, 1);
    EXPECT_TRUE(modem_wds_ctl_active(1));

    // Joining a context that is up: event 0 before the call returns.
    ASSERT_EQ(ovra_pdp_activate(h2, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    EXPECT_EQ(e2.count(OVRA_PDP_EV_ACTIVE), 1u);

    // One of two leaves: only that one hears event 1, the call stays.
    ASSERT_EQ(ovra_pdp_deactivate(h2, 1), 1);
    EXPECT_EQ(e2.count(OVRA_PDP_EV_DEACTIVATED), 1u);
    uint8_t st = 0;
    ASSERT_EQ(ovra_pdp_status_get(h1, 1, &st), 1);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(e1.count(OVRA_PDP_EV_DEACTIVATED), 0u);

    // A handle that never joined changes nothing.
    PdpEvents e3;
    EXPECT_EQ(ovra_pdp_deactivate(handle(e3), 1), 1);
    EXPECT_TRUE(modem_wds_ctl_active(1));

    ASSERT_EQ(ovra_pdp_deactivate(h1, 1), 1);
    ASSERT_TRUE(e1.wait(OVRA_PDP_EV_DEACTIVATED, 1));
    ASSERT_EQ(ovra_pdp_status_get(h1, 1, &st), 1);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(modem_wds_ctl_active(1));
}

TEST_F(Pdp, AddressDnsAndMtuComeFromTheDataCall) {
    ASSERT_TRUE(modem_wds_ctl_define(2, "IPV4V6", "second", "127.0.0.2"));
    ASSERT_TRUE(modem_wds_ctl_set_dns(2, "127.0.0.53", "127.0.0.54"));
    ASSERT_TRUE(modem_wds_ctl_set_mtu(2, 1400));
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);
    uint8_t a4[4];
    EXPECT_EQ(ovra_pdp_get_my_ip(h, 2, 0, a4), 0);  // no call yet
    ASSERT_EQ(ovra_pdp_activate(h, 2, "second", nullptr, nullptr, OVRA_PDP_IPV4V6), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 2));

    ASSERT_EQ(ovra_pdp_get_my_ip(h, 2, 0, a4), 1);
    EXPECT_EQ(std::vector<uint8_t>(a4, a4 + 4), (std::vector<uint8_t>{127, 0, 0, 2}));
    uint8_t a6[16], loop6[16] = {};
    loop6[15] = 1;
    ASSERT_EQ(ovra_pdp_get_my_ip(h, 2, 1, a6), 1);
    EXPECT_EQ(memcmp(a6, loop6, 16), 0);
    EXPECT_EQ(ovra_pdp_get_my_ip(h, 2, 2, a4), 0);

    uint8_t p[4], s[4];
    ASSERT_EQ(ovra_pdp_get_dns(h, 2, 0, p, s), 1);
    EXPECT_EQ(p[3], 53);
    EXPECT_EQ(s[3], 54);
    uint32_t mtu = 0;
    EXPECT_EQ(ovra_pdp_get_link_mtu(h, 2, 0, &mtu), 1);
    EXPECT_EQ(mtu, 1400u);
    EXPECT_EQ(ovra_pdp_get_link_mtu(h, 2, 2, &mtu), -3);
    EXPECT_EQ(ovra_pdp_get_link_mtu(nullptr, 2, 0, &mtu), -1);
}

TEST_F(Pdp, Cid20AndARetryAfterNoNetworkStartNewCalls) {
    ASSERT_TRUE(modem_wds_ctl_define(20, "IP", "last", "127.0.0.20"));
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);

    modem_ctl_set_registration(0);
    ASSERT_EQ(ovra_pdp_activate(h, 20, "last", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_DEACTIVATED, 20));

    // Nothing of the failed call is left: the next activation starts a call.
    modem_ctl_set_registration(1);
    up(h, ev, 20, "last");
    uint8_t a4[4];
    ASSERT_EQ(ovra_pdp_get_my_ip(h, 20, 0, a4), 1);
    EXPECT_EQ(a4[3], 20);
}

TEST_F(Pdp, ModemSideDeactivationReachesEveryHandleAndDeinitLeavesTheLists) {
    PdpEvents e1, e2;
    OVRA_PDP_HANDLE h1 = handle(e1);
    OVRA_PDP_HANDLE h2 = nullptr;
    ASSERT_EQ(ovra_pdp_init(&h2, PdpEvents::cb, &e2), 1);
    up(h1, e1, 1);
    ASSERT_EQ(ovra_pdp_activate(h2, 1, "internet", nullptr, nullptr, 0), 1);
    ASSERT_EQ(ovra_pdp_deinit(h2), 1);  // freed while on the list

    std::string reply;
    ASSERT_TRUE(modem_ctl_line("pdp deact 1", reply)) << reply;
    ASSERT_TRUE(e1.wait(OVRA_PDP_EV_DEACTIVATED, 1));
    EXPECT_EQ(e2.count(OVRA_PDP_EV_DEACTIVATED), 0u);
    EXPECT_FALSE(modem_ctl_line("pdp deact 1", reply));
}

TEST_F(Pdp, BadInputGetsTheCodesAndNoCall) {
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);
    uint8_t b = 0;
    EXPECT_EQ(ovra_pdp_activate(h, 0, "internet", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ovra_pdp_activate(h, 21, "internet", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ovra_pdp_activate(nullptr, 1, "internet", nullptr, nullptr, 0), -1);
    EXPECT_EQ(ovra_pdp_getEnabling(h, 21, &b), -1);
    EXPECT_EQ(ovra_pdp_setEnabling(h, nullptr, 0, 1), -1);
    std::string long_apn(151, 'a'), long_pw(128, 'p');
    EXPECT_EQ(ovra_pdp_activate(h, 1, long_apn.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(ovra_pdp_activate(h, 1, "internet", "user", long_pw.c_str(), 0), -1);
    EXPECT_EQ(ovra_pdp_APN_set(h, 1, long_apn.c_str()), -1);
    EXPECT_EQ(ovra_pdp_type_set(h, 1, 1), -1);
    OVRA_PDP_STATS st;
    uint32_t tx, rx;
    EXPECT_EQ(ovra_pdp_stats(h, 9, OVRA_PDP_STATS_LAST, &st), -1);
    EXPECT_EQ(ovra_pdp_datavol_get(h, 0, OVRA_PDP_STATS_LAST, &tx, &rx), -1);
    EXPECT_EQ(ovra_pdp_datavol_get(h, 1, 7, &tx, &rx), -1);
    EXPECT_EQ(ovra_pdp_deinit(nullptr), 0);

    // An undefined profile: the call cannot come up, the handle hears event 1.
    ASSERT_EQ(ovra_pdp_activate(h, 5, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_DEACTIVATED, 5));
    EXPECT_FALSE(modem_wds_ctl_active(5));
}

TEST_F(Pdp, ProfilesAreReadAndWrittenInTheModem) {
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);
    ASSERT_EQ(ovra_pdp_APN_set(h, 1, "iot.example"), 1);
    char apn[32];
    ASSERT_EQ(ovra_pdp_APN_get(h, 1, apn, sizeof apn), 1);
    EXPECT_STREQ(apn, "iot.example");
    EXPECT_EQ(modem_wds_get(1).apn, "iot.example");
    char small[11];  // "iot.example" and its NUL need 12
    EXPECT_EQ(ovra_pdp_APN_get(h, 1, small, sizeof small), 0);

    ASSERT_EQ(ovra_pdp_type_set(h, 1, 3), 1);
    uint8_t t = 0;
    ASSERT_EQ(ovra_pdp_type_get(h, 1, &t), 1);
    EXPECT_EQ(t, 3);
    ASSERT_EQ(ovra_pdp_auth_type_set(h, 1, 0x102), 1);
    ASSERT_EQ(ovra_pdp_auth_type_get(h, 1, &t), 1);
    EXPECT_EQ(t, 2);

    uint8_t profile = 0;
    ASSERT_EQ(ovra_pdp_createProfile(h, 4, &profile), 1);
    EXPECT_EQ(profile, 4);
    ASSERT_EQ(ovra_pdp_cid2Profile(h, 4, &profile), 1);
    EXPECT_EQ(profile, 4);
    EXPECT_EQ(ovra_pdp_cid2Profile(h, 9, &profile), 0);
    EXPECT_EQ(profile, 0);

    char attach[64];
    ASSERT_EQ(ovra_pdp_get_attach_APN(h, attach, sizeof attach), 1);
    EXPECT_STREQ(attach, "iot.example");
    uint8_t cid = 0;
    ASSERT_EQ(ovra_pdp_default_cid_get(h, &cid), 1);
    EXPECT_EQ(cid, 1);

    struct Row {
        uint8_t cls;
        int rc;
        uint8_t cid;
    };
    for (Row r : {Row{0, 1, 0}, Row{4, 1, 4}, Row{5, 0, 0}, Row{6, 1, 5}, Row{7, 1, 6}, Row{8, 0, 0}}) {
        uint8_t out = 0;
        EXPECT_EQ(ovra_pdp_class_to_cid(h, r.cls, &out), r.rc) << int(r.cls);
        if (r.rc == 1) {
            EXPECT_EQ(out, r.cid) << int(r.cls);
        }
    }
}

TEST_F(Pdp, StatisticsCountRealBytesAndFoldEachConnectionOnce) {
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);
    up(h, ev, 1);
    send_bound(1, 1000);
    OVRA_PDP_STATS st{};
    ASSERT_EQ(ovra_pdp_stats(h, 1, OVRA_PDP_STATS_LAST, &st), 1);
    EXPECT_EQ(st.tx_bytes, 1000u);
    EXPECT_EQ(st.tx_packets, 1u);
    EXPECT_EQ(st.mtu, 1500u);

    ASSERT_EQ(ovra_pdp_deactivate(h, 1), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_DEACTIVATED, 1));
    std::string life = file("/pdp/stats1");
    EXPECT_EQ(life, std::string("0,1000,0,1,1500") + '\0');

    // Second connection, ended by the network (the "no network" path backs up).
    ev.clear();
    up(h, ev, 1);
    send_bound(1, 500);
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("pdp deact 1", reply));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100 && file("/pdp/stats1") != std::string("0,1500,0,2,1500") + '\0'; ++i)
            std::this_thread::sleep_for(20ms);
        return file("/pdp/stats1") == std::string("0,1500,0,2,1500") + '\0';
    }()) << file("/pdp/stats1");
    ASSERT_EQ(ovra_pdp_stats(h, 1, OVRA_PDP_STATS_LIFE, &st), 1);
    EXPECT_EQ(st.tx_bytes, 1500u);
    uint32_t tx = 0, rx = 0;
    ASSERT_EQ(ovra_pdp_datavol_get(h, 1, OVRA_PDP_STATS_LIFE, &tx, &rx), 1);
    EXPECT_EQ(tx, 1500u);

    ASSERT_EQ(ovra_pdp_stats(h, 1, OVRA_PDP_STATS_RESET, nullptr), 1);
    ASSERT_EQ(ovra_pdp_stats(h, 1, OVRA_PDP_STATS_LIFE, &st), 1);
    EXPECT_EQ(st.tx_bytes, 0u);
}

TEST_F(Pdp, LifeFileWithFourFieldsFails) {
    fw.put_file("/pdp/stats2", "1,2,3,4");
    PdpEvents ev;
    OVRA_PDP_STATS st;
    EXPECT_EQ(ovra_pdp_stats(handle(ev), 2, OVRA_PDP_STATS_LIFE, &st), 0);
    EXPECT_TRUE(fw.wait_for_log("PDP stats file missing params", 2s));
}

class PdpEnablingFile : public Pdp {
   protected:
    void SetUp() override {}  // each test writes the file first
};

TEST_F(PdpEnablingFile, DisabledCidIsRefusedAndCorruptFileRefusesAll) {
    struct Row {
        const char *content;
        uint8_t cid;
        int rc;
    };
    // A line "3=0" disables cid 4 only.
    fw.put_file("/nv/item_files/zavel/pdp/pdpEnablingStatus", "3=0\r\n");
    boot();
    PdpEvents ev;
    OVRA_PDP_HANDLE h = handle(ev);
    uint8_t en = 9;
    ASSERT_EQ(ovra_pdp_getEnabling(h, 4, &en), 1);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(ovra_pdp_activate(h, 4, "internet", nullptr, nullptr, 0), 0);
    EXPECT_TRUE(fw.wait_for_log("Pdp context activation not enabled for cid 4", 2s));

    // Enabling again is stored in the file.
    ASSERT_EQ(ovra_pdp_setEnabling(h, nullptr, 4, 1), 1);
    std::string f = file("/nv/item_files/zavel/pdp/pdpEnablingStatus");
    EXPECT_NE(f.find("3=1\r\n"), std::string::npos);
    EXPECT_NE(f.find("19=1\r\n"), std::string::npos);
}

TEST_F(PdpEnablingFile, CorruptLinesMakeEveryActivationFail) {
    fw.put_file("/nv/item_files/zavel/pdp/pdpEnablingStatus", "0=1\r\n25=1\r\n");
    boot();
    PdpEvents ev;
    EXPECT_EQ(ovra_pdp_activate(handle(ev), 1, "internet", nullptr, nullptr, 0), 0);
    EXPECT_TRUE(fw.wait_for_log("Failed to get enable status for cid 1", 2s));
}

}  // namespace
