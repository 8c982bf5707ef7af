// AT side of the PDP family, typed on a port: #TCPMAXWIN and the options it
// puts on a connected socket, the +CGACT guard, the context locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "../net_test_support.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "net/pdp/atpdp_utils.h"
#include "net/commands/atsocket.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"
#include "platform/net/net.h"

using namespace std::chrono_literals;
using net_test::PdpEvents;
using net_test::Peer;

namespace {

class NetAt : public ::testing::Test {
   protected:
    void SetUp() override {}
    void boot(uint32_t atsocket_options = 1) {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        OVRA_ATP_HANDLE h = nullptr;
        ASSERT_EQ(ovra_atp_get_atp_handle(&h), 1);
        ASSERT_EQ(app_init_atsocket(h, atsocket_options), 1);
        ASSERT_EQ(app_init_atpdp(h), 1);
        cmd("AT+CMEE=1\r", "OK\r\n");
    }
    void cmd(const std::string &line, const std::string &answer) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer)) << line << " got: " << term.pending();
        term.read_all(50ms, 500ms);
    }
    bool modem_saw(const std::string &text) {
        for (int d = 0; d < 5; ++d)
            for (auto &l : modem_ctl_received(d))
                if (l.find(text) != std::string::npos) return true;
        return false;
    }

    FirmwareBench fw;
    AtTerminal term{1};
};

TEST_F(NetAt, TcpMaxWinSetReadTestAndLimits) {
    boot();
    struct Row {
        const char *line;
        const char *answer;
    };
    const Row rows[] = {
        {"AT#TCPMAXWIN=?\r", "#TCPMAXWIN: (0,536-65535),0-8\r\n\r\nOK\r\n"},
        {"AT#TCPMAXWIN?\r", "#TCPMAXWIN: 0,0\r\n\r\nOK\r\n"},
        {"AT#TCPMAXWIN=535\r", "+CME ERROR: 36\r\n"},
        {"AT#TCPMAXWIN=65536\r", "+CME ERROR: 36\r\n"},
        {"AT#TCPMAXWIN=1000,9\r", "+CME ERROR: 36\r\n"},
        {"AT#TCPMAXWIN=1x00\r", "+CME ERROR: 3\r\n"},
        {"AT#TCPMAXWIN=1000,2,3\r", "+CME ERROR: 277\r\n"},
        {"AT#TCPMAXWIN=8192,2\r", "OK\r\n"},
        {"AT#TCPMAXWIN=1000\r", "OK\r\n"},  // keeps the scale factor
        {"AT#TCPMAXWIN?\r", "#TCPMAXWIN: 1000,2\r\n\r\nOK\r\n"},
        {"AT#TCPMAXWIN\r", "+CME ERROR: 4\r\n"},
        {"AT#TCPMAXWIN=0\r", "OK\r\n"},
        {"AT#TCPMAXWIN?\r", "#TCPMAXWIN: 0,2\r\n\r\nOK\r\n"},
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    std::ifstream in(fw.host_path(ATSOCKET_TCPMAXWIN_FILE), std::ios::binary);
    std::string rec((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rec, std::string("\0\0\0\0\2\0\0\0", 8));
}

TEST_F(NetAt, WithoutScaleFlagTheSecondParameterIsRefused) {
    boot(0);
    cmd("AT#TCPMAXWIN=1000,2\r", "+CME ERROR: 277\r\n");
    cmd("AT#TCPMAXWIN=1000\r", "OK\r\n");
    cmd("AT#TCPMAXWIN?\r", "#TCPMAXWIN: 1000\r\n\r\nOK\r\n");
    cmd("AT#TCPMAXWIN=?\r", "#TCPMAXWIN: (0,536-65535)\r\n\r\nOK\r\n");
}

TEST_F(NetAt, SettingFileOfFourBytesIsTakenAndTwelveAreReplaced) {
    fw.put_file(ATSOCKET_TCPMAXWIN_FILE, std::string("\x00\x10\0\0", 4));
    boot();
    cmd("AT#TCPMAXWIN?\r", "#TCPMAXWIN: 4096,0\r\n\r\nOK\r\n");
    fw.put_file(ATSOCKET_TCPMAXWIN_FILE, std::string(12, '\x01'));
    uint32_t w = 9, s = 9;
    EXPECT_EQ(atsocket_utils_load_config(0, &w, &s), -2);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(atsocket_utils_var_init(), 1);
    std::ifstream in(fw.host_path(ATSOCKET_TCPMAXWIN_FILE), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(8, '\0'));
    EXPECT_EQ(atsocket_utils_get_config(1, &w, &s), -1);
}

TEST_F(NetAt, ConnectHelperAppliesWindowAndMssFromTheContextsMtu) {
    boot();
    ASSERT_TRUE(modem_wds_ctl_set_mtu(1, 1400));
    cmd("AT#TCPMAXWIN=8192,2\r", "OK\r\n");
    PdpEvents ev;
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, PdpEvents::cb, &ev), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, 0), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));

    uint16_t port = net_test::free_port();
    Peer socat({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(net_test::wait_tcp(port));
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
    ASSERT_EQ(ovra_socket_set_cid(s, 1), 0);
    EXPECT_EQ(atsocket_connect_helper(s, pdp, 1, 0), 1);
    ovra_sockaddr_in to{};
    to.sin_family = OVRA_AF_INET;
    to.sin_port = htons(port);
    to.sin_addr[0] = 127;
    to.sin_addr[3] = 1;
    ASSERT_EQ(ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&to), 16), 0);

    int32_t v = 0, len = 4;
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVBUF, &v, &len), 0);
    EXPECT_EQ(v, 2 * 8192);  // Linux reports the doubled buffer it keeps
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_TCPSACK, &v, &len), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &v, &len), 0);
    EXPECT_EQ(v, 2);
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_IPPROTO_TCP, OVRA_TCP_MAXSEG, &v, &len), 0);
    EXPECT_LE(v, 1400 - 40);
    EXPECT_GT(v, 1400 - 40 - 40);  // minus TCP options at most
    ovra_socket_bsd_close(s);

    // The MSS of an IPv6 socket is 60 below the MTU; another version gives -3.
    EXPECT_EQ(atsocket_utils_config_tcp_mss(s, pdp, 1, 2), -3);
    EXPECT_EQ(atsocket_utils_config_tcp_mss(s, nullptr, 1, 0), -1);
    ovra_pdp_deinit(pdp);
}

TEST_F(NetAt, CgactIsForwardedOnlyForEnabledCids) {
    fw.put_file("/nv/item_files/zavel/pdp/pdpEnablingStatus", "2=0\r\n");
    boot();
    modem_ctl_clear_received();
    for (const char *line : {"AT+CGACT=1,3\r", "AT+CGACT=0\r", "AT+CGACT=1,7\r", "AT+CGACT=2,1\r",
                             "AT+CGACT=1,1,2,4,5,6,1,2\r", "AT+CGACT=1,1,3\r"})
        cmd(line, "+CME ERROR: 3\r\n");
    EXPECT_FALSE(modem_saw("CGACT"));

    cmd("AT+CGACT=1,1\r", "OK\r\n");
    EXPECT_TRUE(modem_saw("AT+CGACT=1,1"));
    EXPECT_TRUE(modem_wds_ctl_active(1));
    cmd("AT+CGACT?\r", "+CGACT: 1,1\r\n\r\nOK\r\n");
    cmd("AT+CGPADDR=1\r", "+CGPADDR: 1,\"127.0.0.1\"\r\n\r\nOK\r\n");
    cmd("AT+CGACT=0,1\r", "OK\r\n");
    EXPECT_FALSE(modem_wds_ctl_active(1));
}

TEST_F(NetAt, ModemDefinesContextsAndActivatesThemWithSgact) {
    boot();
    cmd("AT+CGDCONT=3,\"IPV6\",\"apn3\"\r", "OK\r\n");
    cmd("AT+CGDCONT?\r", "+CGDCONT: 3,\"IPV6\",\"apn3\",\"\",0,0\r\n");
    cmd("AT#SGACT=3,1\r", "#SGACT: ::1\r\n\r\nOK\r\n");
    cmd("AT+CGPADDR=3\r", "+CGPADDR: 3,\"::1\"\r\n\r\nOK\r\n");
    cmd("AT#SGACT=9,1\r", "+CME ERROR: 3\r\n");  // undefined
    modem_ctl_set_registration(0);
    cmd("AT#SGACT=3,0\r", "OK\r\n");
    cmd("AT#SGACT=3,1\r", "+CME ERROR: 30\r\n");
}

uint8_t _marker_present = 1;
int _marker(uint8_t *present) {
    *present = _marker_present;
    return 1;
}

TEST_F(NetAt, ApnDenialChecksEveryCidGiven) {
    boot();
    ASSERT_TRUE(modem_wds_ctl_define(2, "IP", "", ""));
    atpdp_set_apn_disabled_query(_marker);
    modem_ctl_clear_received();
    cmd("AT+CGACT=1,2,1\r", "+CME ERROR: 3\r\n");  // cid 2 has no APN, whatever its place
    cmd("AT+CGACT=1,1,2\r", "+CME ERROR: 3\r\n");
    EXPECT_FALSE(modem_saw("CGACT"));
    cmd("AT+CGACT=1,1\r", "OK\r\n");
    _marker_present = 0;
    cmd("AT+CGACT=1,2,1\r", "OK\r\n");
    atpdp_set_apn_disabled_query(nullptr);
}

std::atomic<int> _owner_calls[3];
void _owner_a(uint8_t cid) {
    _owner_calls[0] += cid;
}
void _owner_b(uint8_t cid) {
    _owner_calls[1] += cid;
}

TEST_F(NetAt, ContextLocksCountOwnersAndTellThemOfDeactivation) {
    boot();
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_a), 0);  // not active
    EXPECT_EQ(atpdp_utils_sgact_lock(7, 1, _owner_a), -1);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 5, _owner_a), -1);
    uint8_t cid = 0;
    EXPECT_EQ(atpdp_utils_get_first_active_cid(&cid), 0);

    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, nullptr, nullptr), 1);
    atpdp_utils_sgact_set_event_cb(pdp, OVRA_PDP_EV_ACTIVE, 2, nullptr);
    ASSERT_EQ(atpdp_utils_get_first_active_cid(&cid), 1);
    EXPECT_EQ(cid, 2);
    uint8_t *status = nullptr;
    ASSERT_EQ(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 2, &status), 1);
    EXPECT_EQ(*status, 1);
    OVRA_PDP_HANDLE held = nullptr;
    ASSERT_EQ(atpdp_utils_sgact_get_var(ATPDP_VAR_HANDLE, 2, &held), 1);
    EXPECT_EQ(held, pdp);
    EXPECT_EQ(atpdp_utils_sgact_get_var(3, 2, &held), 0);
    EXPECT_EQ(atpdp_utils_sgact_get_var(1, 7, &held), -1);

    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_a), 1);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_a), 1);  // same owner twice
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_b), 1);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 0, _owner_b), 1);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 0, _owner_b), 1);  // no longer an owner: nothing changes
    atpdp_utils_sgact_set_event_cb(pdp, OVRA_PDP_EV_DEACTIVATED, 2, nullptr);
    EXPECT_EQ(_owner_calls[0], 2);
    EXPECT_EQ(_owner_calls[1], 0);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 0, _owner_a), 1);

    EXPECT_EQ(atpdp_utils_get_default_cid(pdp, &cid), 1);
    EXPECT_EQ(cid, 1);
    EXPECT_EQ(atpdp_utils_get_default_cid(nullptr, &cid), -1);
    ovra_pdp_deinit(pdp);
}

// The #SGACT view of a cid as the AT services read it.
struct SgactView {
    uint8_t status = 0;
    OVRA_PDP_HANDLE pdp = nullptr;
};
SgactView _view(uint8_t cid) {
    SgactView v;
    uint8_t *status = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, cid, &status) == 1 && status) v.status = *status;
    atpdp_utils_sgact_get_var(ATPDP_VAR_HANDLE, cid, &v.pdp);
    return v;
}
bool _view_becomes(uint8_t cid, uint8_t status) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (_view(cid).status == status) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(NetAt, SgactViewFollowsContextsTheModemActivatesAndEnds) {
    boot();
    struct Row {
        const char *up;
        const char *up_answer;
        const char *down;  // an AT line, or a control line of the modem
    };
    const Row rows[] = {
        {"AT#SGACT=1,1\r", "#SGACT: 127.0.0.1\r\n\r\nOK\r\n", "AT#SGACT=1,0\r"},
        {"AT#SGACT=1,1\r", "#SGACT: 127.0.0.1\r\n\r\nOK\r\n", "pdp deact 1"},
        {"AT+CGACT=1,1\r", "OK\r\n", "AT+CGACT=0,1\r"},
        {"AT+CGACT=1\r", "OK\r\n", "pdp deact 1"},  // every defined context
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.up) + " / " + r.down);
        EXPECT_EQ(_view(1).status, 0);
        cmd(r.up, r.up_answer);
        ASSERT_TRUE(_view_becomes(1, 1));
        uint8_t cid = 0;
        EXPECT_EQ(atpdp_utils_get_first_active_cid(&cid), 1);
        EXPECT_EQ(cid, 1);
        SgactView v = _view(1);
        ASSERT_NE(v.pdp, nullptr);
        uint8_t ip[4] = {};
        ASSERT_EQ(ovra_pdp_get_my_ip(v.pdp, 1, 0, ip), 1);
        EXPECT_EQ(memcmp(ip, "\x7f\0\0\x01", 4), 0);
        if (r.down[0] == 'A') {
            cmd(r.down, "OK\r\n");
        } else {
            std::string reply;
            ASSERT_TRUE(modem_ctl_line(r.down, reply)) << reply;
        }
        ASSERT_TRUE(_view_becomes(1, 0));
        EXPECT_EQ(_view(1).pdp, nullptr);
        EXPECT_FALSE(modem_wds_ctl_active(1));
        EXPECT_EQ(atpdp_utils_get_first_active_cid(&cid), 0);
    }
}

TEST_F(NetAt, ServiceJoinsSgactContextAndLeavesItUp) {
    boot();
    ASSERT_TRUE(modem_wds_ctl_define(2, "IP", "apn2", "127.0.0.2"));
    cmd("AT#SGACT=2,1\r", "#SGACT: 127.0.0.2\r\n\r\nOK\r\n");
    ASSERT_TRUE(_view_becomes(2, 1));
    EXPECT_EQ(_view(1).status, 0);

    // A service attaches its own handle the way the AT clients do.
    PdpEvents ev;
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, PdpEvents::cb, &ev), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 2, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 2));
    uint8_t ip[4] = {};
    ASSERT_EQ(ovra_pdp_get_my_ip(pdp, 2, 0, ip), 1);
    EXPECT_EQ(memcmp(ip, "\x7f\0\0\x02", 4), 0);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_a), 1);
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 0, _owner_a), 1);
    ev.clear();
    ASSERT_EQ(ovra_pdp_deactivate(pdp, 2), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_DEACTIVATED, 2));
    EXPECT_TRUE(modem_wds_ctl_active(2));  // the context stays the user's
    EXPECT_EQ(_view(2).status, 1);

    // Restarting the AT module clears the table; the context up is reported again.
    OVRA_ATP_HANDLE h = nullptr;
    ASSERT_EQ(ovra_atp_get_atp_handle(&h), 1);
    ASSERT_EQ(app_init_atpdp(h), 1);
    EXPECT_EQ(_view(2).status, 1);

    // A network deactivation tells a service holding the lock.
    _owner_calls[0] = 0;
    ev.clear();
    ASSERT_EQ(ovra_pdp_activate(pdp, 2, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 2));
    EXPECT_EQ(atpdp_utils_sgact_lock(2, 1, _owner_a), 1);
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("pdp deact 2", reply)) << reply;
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_DEACTIVATED, 2));
    ASSERT_TRUE(_view_becomes(2, 0));
    // The owner hears it from the PDP event, which may run after the view changed.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (_owner_calls[0] != 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(_owner_calls[0], 2);
    ovra_pdp_deinit(pdp);
}

TEST_F(NetAt, SgactViewEndsWithTheModemsStateAfterQuickToggles) {
    boot();
    ASSERT_TRUE(modem_wds_ctl_define(2, "IP", "apn2", ""));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
        ASSERT_TRUE(term.expect("OK\r\n"));
        ASSERT_TRUE(term.send("AT#SGACT=1,0\r"));
        ASSERT_TRUE(term.expect("OK\r\n"));
    }
    // One more round trip through the data service: everything before it is done.
    cmd("AT#SGACT=2,1\r", "OK\r\n");
    ASSERT_TRUE(_view_becomes(2, 1));
    EXPECT_EQ(_view(1).status, 0);
    EXPECT_FALSE(modem_wds_ctl_active(1));
    cmd("AT#SGACT=1,1\r", "OK\r\n");
    ASSERT_TRUE(_view_becomes(1, 1));
    cmd("AT#SGACT=2,0\r", "OK\r\n");
    ASSERT_TRUE(_view_becomes(2, 0));
    EXPECT_EQ(_view(1).status, 1);
    EXPECT_TRUE(modem_wds_ctl_active(1));
}

// The answer of #SGACT comes when every service sees the context as it says:
// a request right after it, with no pause, finds the context up (or down).
TEST_F(NetAt, SgactAnswerMeansTheContextWorksForEveryService) {
    boot();
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in la{};
    la.sin_family = AF_INET;
    la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr *>(&la), sizeof la), 0);
    ASSERT_EQ(listen(lst, 64), 0);
    socklen_t ll = sizeof la;
    getsockname(lst, reinterpret_cast<sockaddr *>(&la), &ll);
    ovra_sockaddr_in to{};
    to.sin_family = OVRA_AF_INET;
    to.sin_port = la.sin_port;
    memcpy(to.sin_addr, "\x7f\0\0\x01", 4);

    auto up_now = [&](int round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
        ASSERT_TRUE(term.expect("#SGACT: 127.0.0.1\r\n\r\nOK\r\n")) << term.pending();
        SgactView v = _view(1);
        ASSERT_EQ(v.status, 1);
        ASSERT_NE(v.pdp, nullptr);
        uint8_t cid = 0;
        EXPECT_EQ(atpdp_utils_get_first_active_cid(&cid), 1);
        uint8_t ip[4] = {}, dns1[4] = {}, dns2[4] = {};
        EXPECT_EQ(ovra_pdp_get_my_ip(v.pdp, 1, 0, ip), 1);
        EXPECT_EQ(ovra_pdp_get_dns(v.pdp, 1, 0, dns1, dns2), 1);
        int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
        EXPECT_EQ(ovra_socket_set_cid(s, 1), 0);
        EXPECT_EQ(ovra_socket_bsd_connect(s, reinterpret_cast<const ovra_sockaddr *>(&to), 16), 0)
            << ovra_socket_last_error();
        ovra_socket_bsd_close(s);
        int a = accept(lst, nullptr, nullptr);
        if (a >= 0) close(a);
    };
    auto down_now = [&] {
        ASSERT_TRUE(term.send("AT#SGACT=1,0\r"));
        ASSERT_TRUE(term.expect("\r\nOK\r\n")) << term.pending();
        EXPECT_EQ(_view(1).status, 0);
        uint8_t cid = 0;
        EXPECT_EQ(atpdp_utils_get_first_active_cid(&cid), 0);
    };
    up_now(0);
    for (int i = 1; i <= 20 && !HasFailure(); ++i) {
        down_now();
        up_now(i);
    }
    close(lst);
}

}  // namespace
