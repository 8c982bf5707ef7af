// #FPLMN and #FIRSTNET typed on a port of the booted firmware, against the
// simulated modem's SIM file and vendor settings; the segment size of
// FirstNet SIMs on a connected socket.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../net_test_support.h"
#include "at/modem/at_bridge.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "net/commands/atsocket.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_socket.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"
#include "platform/qmi/qmi_uim.h"

using namespace std::chrono_literals;
using net_test::PdpEvents;

namespace {

// Types #FPLMN and #FIRSTNET commands on a simulated AT port and checks both the answers and what
// they leave behind. Each test calls boot() itself, because the customization, the clock speed and
// the stored files must be settled before the firmware starts. Commands then go through cmd(),
// while effects are read from the firmware's files, the simulated modem's SIM file or the modem's
// own AT bridge. The last test leaves the AT port aside and measures the TCP segment size on
// sockets over an active PDP context.
std::vector<uint8_t> _bcd(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

class FplmnFirstnet : public ::testing::Test {
   protected:
    // Stored files and the modem scenario are put in place before fw->boot(), since start-up reads
    // them. The scenario gives the SIM two forbidden networks, which AT#FPLMN=3 later lists.
    // AT+CMEE=1 comes last, so that errors carry the numbers the tests compare.
    void boot(const std::string &customization = "ATT", double time_scale = 1.0) {
        fw = std::make_unique<FirmwareBench>(FirmwareBench::Options{time_scale});
        for (auto &[path, text] : files) fw->put_file(path, text);
        std::string path = fw->root() + "/scenario.ini";
        std::ofstream(path) << "[sim]\nfplmn = 310410,23415\n[nv]\n50107 = \"" << customization << "\"\n";
        fw->set_modem_file(path);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
        cmd("AT+CMEE=1\r", "OK\r\n");
    }
    // The line is sent as given, so it must end in \r. The closing read drains what is left of the
    // output, so that the next command is not matched against an old answer. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 10s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
        term.read_all(30ms, 300ms);
    }
    // A file that does not exist reads as an empty string.
    std::string file(const char *path) {
        std::ifstream in(fw->host_path(path));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // What +CLAC printed, up to its final result.
    std::string clac() {
        EXPECT_TRUE(term.send("AT+CLAC\r"));
        std::string out = term.read_all(300ms, 10s);
        EXPECT_NE(out.find("OK\r\n"), std::string::npos) << out;
        return out;
    }
    // Cleared means that the file exists and holds nothing but 0xFF. An empty file counts as not
    // cleared, so a missing one cannot pass for a successful clear.
    bool fplmn_cleared() {
        auto f = modem_ctl_sim_file(QMI_UIM_EF_FPLMN);
        if (f.empty()) return false;
        for (uint8_t b : f)
            if (b != 0xFF) return false;
        return true;
    }

    // Paths and contents to store before start-up; a test fills this before it calls boot().
    std::vector<std::pair<std::string, std::string>> files;
    std::unique_ptr<FirmwareBench> fw;
    // Declared after fw, so the terminal is destroyed before the firmware bench.
    AtTerminal term{1};
};

struct Row {
    const char *line;
    const char *answer;
};

TEST_F(FplmnFirstnet, FplmnFormsAndFiles) {
    boot();
    const Row rows[] = {
        {"AT#FPLMN=?\r", "#FPLMN: (0-3),(1-60)\r\n\r\nOK\r\n"},
        {"AT#FPLMN?\r", "#FPLMN: 0,60\r\n\r\nOK\r\n"},
        {"AT#FPLMN=0\r", "OK\r\n"},  // already off: nothing written
        {"AT#FPLMN=3\r", "310410,23415\r\n\r\nOK\r\n"},
        {"AT#FPLMN=1,61\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=1,0\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=1,100\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=1,5x\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=1,\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=1,5,1\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=2,1\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=4\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN=01\r", "+CME ERROR: 4\r\n"},
        {"AT#FPLMN\r", "+CME ERROR: 4\r\n"},
    };
    // The order matters: no row here switches clearing on, which is why the enable file must still
    // be missing afterwards.
    for (const Row &r : rows) cmd(r.line, r.answer);
    EXPECT_FALSE(fw->file_exists("/NET/FPLMN_enable"));
    // Without a second parameter the period stays at its default of 60 minutes.
    cmd("AT#FPLMN=1\r", "OK\r\n");
    cmd("AT#FPLMN?\r", "#FPLMN: 1,60\r\n\r\nOK\r\n");
    cmd("AT#FPLMN=1,10\r", "OK\r\n");
    cmd("AT#FPLMN=1,5\r", "OK\r\n");  // replaces the 10-minute timer
    cmd("AT#FPLMN?\r", "#FPLMN: 1,5\r\n\r\nOK\r\n");
    EXPECT_EQ(file("/NET/FPLMN_enable"), "1");
    EXPECT_EQ(file("/NET/FPLMN_period"), "5");
    cmd("AT#FPLMN=2\r", "OK\r\n");
    EXPECT_TRUE(fplmn_cleared());
    cmd("AT#FPLMN=3\r", "OK\r\n");  // an empty list: no information line
    cmd("AT#FPLMN=0\r", "OK\r\n");
    // Switching off keeps the period: the 5 set earlier is still shown beside the 0.
    cmd("AT#FPLMN?\r", "#FPLMN: 0,5\r\n\r\nOK\r\n");
    EXPECT_EQ(file("/NET/FPLMN_enable"), "0");
}

// Stored settings come back at start-up; a damaged period means clearing off.
class FplmnStored : public FplmnFirstnet,
                    public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(FplmnStored, StartUpReadsTheFiles) {
    // The enable file says 1 in every case, so a 0 in the answer can only come from the period
    // file. A period of "7" gives "1,7"; "999" is outside 1 to 60 and gives "0,60", falling back
    // to the default rather than to the nearest limit.
    files = {{"/NET/FPLMN_enable", "1"}, {"/NET/FPLMN_period", GetParam().first}};
    boot();
    cmd("AT#FPLMN?\r", std::string("#FPLMN: ") + GetParam().second + "\r\n\r\nOK\r\n");
}
INSTANTIATE_TEST_SUITE_P(Files, FplmnStored,
                         ::testing::Values(std::pair{"7", "1,7"}, std::pair{"0", "0,60"},
                                           std::pair{"999", "0,60"}, std::pair{"abc", "0,60"},
                                           std::pair{"", "0,60"}));

TEST_F(FplmnFirstnet, PeriodicClearingReachesTheSim) {
    // Kernel time 30 times faster: one minute is two seconds.
    boot("ATT", 30.0);
    cmd("AT#FPLMN=1,1\r", "OK\r\n");
    bool cleared = false;
    // Polls for up to 600 times 50 ms, about 30 seconds of real time, against an expected period
    // of about two.
    for (int i = 0; i < 600 && !cleared; ++i) {
        std::this_thread::sleep_for(50ms);
        cleared = fplmn_cleared();
    }
    ASSERT_TRUE(cleared);
    // It repeats: the SIM gets a new list and loses it again.
    modem_ctl_sim_set_file(QMI_UIM_EF_FPLMN,
                           _bcd({0x13, 0x00, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The new list is not all 0xFF, so the flag can turn true again only through another clearing.
    cleared = false;
    for (int i = 0; i < 600 && !cleared; ++i) {
        std::this_thread::sleep_for(50ms);
        cleared = fplmn_cleared();
    }
    EXPECT_TRUE(cleared);
    cmd("AT#FPLMN=0\r", "OK\r\n");
}

TEST_F(FplmnFirstnet, SimFailures) {
    boot();
    // File attributes refused: the clear writes the default 12 bytes.
    modem_ctl_uim_refuse(QMI_UIM_MSG_GET_FILE_ATTRIBUTES, true);
    cmd("AT#FPLMN=2\r", "OK\r\n");
    // The refusal is lifted before the SIM is removed, so that the errors below come from the
    // missing SIM alone.
    modem_ctl_uim_refuse(QMI_UIM_MSG_GET_FILE_ATTRIBUTES, false);
    auto f = modem_ctl_sim_file(QMI_UIM_EF_FPLMN);
    // The length needs its own check, as fplmn_cleared() accepts any length above zero.
    EXPECT_EQ(f.size(), 12u);
    EXPECT_TRUE(fplmn_cleared());
    modem_ctl_set_sim(modem_sim_state::absent);
    cmd("AT#FPLMN=2\r", "+CME ERROR: 13\r\n");
    cmd("AT#FPLMN=3\r", "+CME ERROR: 13\r\n");
}

TEST_F(FplmnFirstnet, FirstnetOnAtt) {
    boot("ATT");
    // Bad #FIRSTNET parameters give a plain ERROR even with AT+CMEE=1, unlike the numbered errors
    // of #FPLMN. The refused rows stand before the set to 1.
    const Row rows[] = {
        {"AT#FIRSTNET=?\r", "#FIRSTNET: (0,1)\r\n\r\nOK\r\n"},
        {"AT#FIRSTNET?\r", "#FIRSTNET: 0\r\n\r\nOK\r\n"},
        {"AT#FIRSTNET=2\r", "ERROR\r\n"},
        {"AT#FIRSTNET=01\r", "ERROR\r\n"},
        {"AT#FIRSTNET=a\r", "ERROR\r\n"},
        {"AT#FIRSTNET=1,1\r", "ERROR\r\n"},
        {"AT#FIRSTNET\r", "ERROR\r\n"},
        {"AT#FIRSTNET=1\r", "OK\r\n"},
        {"AT#FIRSTNET?\r", "#FIRSTNET: 1\r\n\r\nOK\r\n"},
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    // The modem holds the setting itself.
    char answer[32] = {};
    ASSERT_EQ(ovra_at_cmd_send("at#firstnet?", answer, sizeof answer), OVRA_AT_BRIDGE_OK);
    // The bridge's answer starts with the bare value, without the "#FIRSTNET: " prefix; five
    // characters cover "1", CR, LF and "OK".
    EXPECT_EQ(std::string(answer).substr(0, 5), "1\r\nOK");
    EXPECT_NE(clac().find("\r\n#FIRSTNET\r\n"), std::string::npos);
}

TEST_F(FplmnFirstnet, FirstnetElsewhereIsHiddenAndRefused) {
    boot("VZW");
    for (const char *line : {"AT#FIRSTNET=1\r", "AT#FIRSTNET?\r", "AT#FIRSTNET=?\r"})
        cmd(line, "+CME ERROR: 100\r\n");
    std::string list = clac();
    // Finding #FPLMN shows that the list was really printed, which gives the absence of #FIRSTNET
    // its meaning.
    EXPECT_NE(list.find("\r\n#FPLMN\r\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("#FIRSTNET"), std::string::npos);
    char answer[32] = {};
    ASSERT_EQ(ovra_at_cmd_send("at#firstnet?", answer, sizeof answer), OVRA_AT_BRIDGE_OK);
    // The modem itself still answers and holds 0, so the refused set to 1 did not reach it.
    EXPECT_EQ(std::string(answer).substr(0, 5), "0\r\nOK");
}

TEST_F(FplmnFirstnet, FirstnetSimCapsTheSegmentSize) {
    boot();
    OVRA_SIM_SUPPORT_HANDLE sim = nullptr;
    ASSERT_EQ(ovra_sim_support_init(&sim, 0), 1);
    // The 9 is a marker: the 0 expected below must have been written by the call.
    uint32_t type = 9;
    ASSERT_EQ(ovra_firstnet_sim_type_get(sim, &type), 1);
    EXPECT_EQ(type, 0u);  // no detection on this host
    EXPECT_EQ(ovra_firstnet_mode_set(sim, 2), 0);
    // The MTU is the base of the uncapped sizes: 1500 less 40 bytes of IPv4 and TCP headers is
    // 1460, and less 60 for IPv6 is 1440.
    ASSERT_TRUE(modem_wds_ctl_set_mtu(1, 1500));
    PdpEvents ev;
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, PdpEvents::cb, &ev), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, 0), 1);
    // Activation finishes with an event, so the sockets wait for the context to be up.
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));

    // Before connecting, the stack reports the segment size as it was set.
    auto mss = [&](int family, uint8_t version) {
        int s = ovra_socket_bsd_socket(family, OVRA_SOCK_STREAM, 6);
        // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
        EXPECT_GE(s, 0);
        EXPECT_EQ(atsocket_utils_config_tcp_mss(s, pdp, 1, version), 1);
        int32_t v = 0, len = 4;
        EXPECT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_IPPROTO_TCP, OVRA_TCP_MAXSEG, &v, &len), 0);
        ovra_socket_bsd_close(s);
        return v;
    };
    EXPECT_EQ(mss(OVRA_AF_INET, 0), 1460);
    ASSERT_EQ(ovra_firstnet_sim_type_set(sim, 1), 1);
    EXPECT_EQ(mss(OVRA_AF_INET, 0), 1302);
    // The IPv6 cap is 20 bytes lower because its header is 20 bytes longer; both caps fit a packet
    // of 1342 bytes (1302 + 40 and 1282 + 60).
    EXPECT_EQ(mss(OVRA_AF_INET6, 1), 1282);
    ASSERT_EQ(ovra_firstnet_sim_type_set(sim, 0), 1);
    EXPECT_EQ(mss(OVRA_AF_INET6, 1), 1440);

    // A connected socket keeps the cap (less what the TCP options take).
    ASSERT_EQ(ovra_firstnet_sim_type_set(sim, 1), 1);
    uint16_t port = net_test::free_port();
    // With fork, socat goes on listening after it has taken a connection, and PIPE echoes what it
    // receives.
    net_test::Peer socat(
        {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(net_test::wait_tcp(port));
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 6);
    ASSERT_EQ(ovra_socket_set_cid(s, 1), 0);
    // The helper runs before the connect, so the cap is in place when the handshake announces the
    // segment size.
    EXPECT_EQ(atsocket_connect_helper(s, pdp, 1, 0), 1);
    ovra_sockaddr_in to{};
    to.sin_family = OVRA_AF_INET;
    to.sin_port = htons(port);
    to.sin_addr[0] = 127;
    to.sin_addr[3] = 1;
    ASSERT_EQ(ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&to), 16), 0);
    int32_t v = 0, len = 4;
    ASSERT_EQ(ovra_socket_bsd_get_sock_opt(s, OVRA_IPPROTO_TCP, OVRA_TCP_MAXSEG, &v, &len), 0);
    EXPECT_LE(v, 1302);
    // TCP options take at most 40 bytes; with 12 bytes of timestamps, for example, 1302 becomes
    // 1290.
    EXPECT_GT(v, 1302 - 40);
    ovra_socket_bsd_close(s);
    ASSERT_EQ(ovra_firstnet_sim_type_set(sim, 0), 1);
    EXPECT_EQ(ovra_sim_support_deinit(sim), 1);
    // A handle can be released once; the second call reports 0.
    EXPECT_EQ(ovra_sim_support_deinit(sim), 0);
    ovra_pdp_deactivate(pdp, 1);
    ovra_pdp_deinit(pdp);
}

}  // namespace
