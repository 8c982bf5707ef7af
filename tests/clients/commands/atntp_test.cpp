// #NTP and #NTPCFG typed on a port of the booted firmware, against the
// scripted SNTP peer and with the context opened by #SGACT.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "../ntp/ntp_test_support.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/commands/atntp.h"
#include "e2e/peers/sntp_peer.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_rtc.h"

using namespace std::chrono_literals;
using Act = SntpPeer::Act;

namespace {

// Each test drives one freshly booted firmware through three shared parts: the bench that runs it,
// the terminal that types commands and the SNTP peer that answers queries. A test first fills
// files if it needs any, then calls boot(), then context_up() when its query has to reach the
// peer. The peer's request count tells whether a refused command sent anything.
class AtNtp : public ::testing::Test {
   protected:
    // cmd() needs the running firmware; this holds because up_ turns true only after boot() and a
    // successful activation.
    void TearDown() override {
        // No context left for the statistics task while the process exits.
        if (up_) cmd("AT#SGACT=1,0\r", "OK\r\n", 10s);
    }
    // Files go in before the start because the firmware reads its settings while starting, so
    // entries added to files after this call have no effect. CMEE=1 makes errors come as numbers,
    // the form most tables here expect. A failed ASSERT leaves only this function, not the test
    // that called it.
    void boot(double time_scale = 1.0) {
        fw = std::make_unique<FirmwareBench>(FirmwareBench::Options{time_scale});
        for (auto &[path, text] : files) fw->put_file(path, text);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
        cmd("AT+CMEE=1\r", "OK\r\n");
        // The peer's clock is counted from the NTP epoch, so the fixed Unix time is shifted by the
        // offset between the two epochs. The fixed time is what lets tests compare whole answer
        // lines.
        peer.time(ntp_test::fixed_unix() + SntpPeer::kUnixToNtp);
    }
    // A wrong answer is recorded but does not stop the test, so a table runs to its end and names
    // each bad row. The closing read_all() takes whatever still follows the answer, so that it is
    // not mistaken for the next command's output.
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 5s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
        term.read_all(30ms, 300ms);
    }
    void context_up() {
        cmd("AT#SGACT=1,1\r", "OK\r\n", 10s);
        // OK alone is not enough: the query depends on the status view, which may follow later.
        // 500 rounds of 10 ms give it about 5 s.
        for (int i = 0; i < 500; ++i) {
            uint8_t *st = nullptr;
            if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &st) == 1 && st && *st == 1) {
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "#SGACT view never saw cid 1";
    }
    std::string ntp(const std::string &params) {
        return "AT#NTP=\"127.0.0.1\"," + std::to_string(peer.port()) + params + "\r";
    }
    // Reads the file from the host side, past the firmware, and so checks what was really stored.
    // A file that cannot be opened gives an empty string.
    std::string settings() {
        std::ifstream in(fw->host_path(NTP_AT_SETTINGS_FILE));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    bool up_ = false;
    // Pairs of path and content, put on the firmware's file system by boot().
    std::vector<std::pair<std::string, std::string>> files;
    // Created in boot() rather than with the fixture, since each test may choose its own time
    // scale.
    std::unique_ptr<FirmwareBench> fw;
    AtTerminal term{1};
    SntpPeer peer;
};

TEST_F(AtNtp, NtpcfgFormsAndTheSettingsLine) {
    boot();
    struct Row {
        const char *line;
        const char *answer;
    };
    // The rows share one boot and their order matters: the last query must show what the row
    // before it stored. The refused rows cover a missing key number or file, key number 0,
    // authentication 2 and a key number that is not a number.
    const Row rows[] = {
        {"AT#NTPCFG?\r", "#NTPCFG: 1,0\r\n\r\nOK\r\n"},
        {"AT#NTPCFG=?\r", "#NTPCFG: (1-6),(0-1),(1-2147483647),128\r\n\r\nOK\r\n"},
        {"AT#NTPCFG\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=7\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=a\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,1\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,1,0,\"k\"\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,2,5,\"k\"\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,1,5\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,1,x,\"k\"\r", "+CME ERROR: 3\r\n"},
        {"AT#NTPCFG=1,1,5,\"keys\"\r", "OK\r\n"},
        {"AT#NTPCFG?\r", "#NTPCFG: 1,1\r\n\r\nOK\r\n"},
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    EXPECT_EQ(settings(), "1,1,5,\"keys\"");
    cmd("AT#NTPCFG=3\r", "OK\r\n");  // the authentication goes back to 0
    // Turning authentication off keeps the key number and file name in the stored line.
    EXPECT_EQ(settings(), "3,0,5,\"keys\"");
    cmd("AT#NTPCFG=2,0\r", "OK\r\n");
    cmd("AT#NTPCFG?\r", "#NTPCFG: 2,0\r\n\r\nOK\r\n");
}

// The file holds mode, authentication, key number and key file, the same layout #NTPCFG writes;
// the query shows just the first two.
TEST_F(AtNtp, SettingsAreLoadedAtStart) {
    files = {{NTP_AT_SETTINGS_FILE, "4,1,9,\"/keys/ntp.keys\""}};
    boot();
    cmd("AT#NTPCFG?\r", "#NTPCFG: 4,1\r\n\r\nOK\r\n");
}

// The stored line is valid and differs from the defaults, so an ignored marker would show up as
// 4,0 in the answer.
TEST_F(AtNtp, ResetMarkerRemovesTheSettings) {
    files = {{NTP_AT_SETTINGS_FILE, "4,0,-1,\"\""}, {"apps_nvfiles_reset", ""}};
    boot();
    EXPECT_FALSE(fw->file_exists(NTP_AT_SETTINGS_FILE));
    cmd("AT#NTPCFG?\r", "#NTPCFG: 1,0\r\n\r\nOK\r\n");
}

class AtNtpDamaged : public AtNtp, public ::testing::WithParamInterface<const char *> {};

// A damaged line must be dropped as a whole. For 2,1,5 without a file name, taking over the fields
// that do parse would answer 2,1 instead of 1,0.
TEST_P(AtNtpDamaged, DamagedSettingsKeepTheDefaults) {
    files = {{NTP_AT_SETTINGS_FILE, GetParam()}};
    boot();
    cmd("AT#NTPCFG?\r", "#NTPCFG: 1,0\r\n\r\nOK\r\n");
}
INSTANTIATE_TEST_SUITE_P(Files, AtNtpDamaged,
                         ::testing::Values("garbage", "9,0,-1,\"\"", "2,1,5,\"unterminated", "2,1,5", "",
                                           "2,1,5,\"a\"trailing"));

TEST_F(AtNtp, NtpParameterTable) {
    boot();
    struct Row {
        const char *line;
        const char *answer;
    };
    // Limits are tried just outside their ranges: ports 0 and 65536, timeouts 0 and 11, zones -48
    // and 49. No context is up, yet the answer is 3 and not 30015, so parameters are checked
    // before the context.
    const Row rows[] = {
        {"AT#NTP=?\r", "#NTP: 64,(1-65535),(0-1),(1-10),(-47-48)\r\n\r\nOK\r\n"},
        {"AT#NTP?\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\"\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",0\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",65536\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",12a\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,2\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,1,11\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,1,0\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,0,5,-48\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,0,5,49\r", "+CME ERROR: 3\r\n"},
        {"AT#NTP=\"srv\",123,0,5,4x\r", "+CME ERROR: 3\r\n"},
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    EXPECT_EQ(peer.requests(), 0);
}

// The same refusal is read twice, as a number and, after CMEE=2, as text.
TEST_F(AtNtp, ContextDownAnswers30015WithNothingSent) {
    boot();
    cmd(ntp(""), "+CME ERROR: 30015\r\n");
    cmd("AT+CMEE=2\r", "OK\r\n");
    cmd(ntp(""), "+CME ERROR: sntp - context not opened\r\n");
    EXPECT_EQ(peer.requests(), 0);
}

// The zone counts quarter hours: 4 moves 07:08:09 to 08:08:09 and -4 moves it to 06:08:09. Without
// the optional parameters the zone is 0.
TEST_F(AtNtp, PrintsLocalTimeWithTheZone) {
    boot();
    context_up();
    cmd(ntp(",0,10,4"), "#NTP: 06/05/31,08:08:09+04\r\n\r\nOK\r\n", 15s);
    cmd(ntp(",0,10,-4"), "#NTP: 06/05/31,06:08:09+-4\r\n\r\nOK\r\n", 15s);
    cmd(ntp(""), "#NTP: 06/05/31,07:08:09+00\r\n\r\nOK\r\n", 15s);
}

TEST_F(AtNtp, UpdateSetsTheRealTimeClock) {
    boot();
    context_up();
    cmd(ntp(",1,10,4"), "#NTP: 06/05/31,08:08:09+04\r\n\r\nOK\r\n", 15s);
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    ASSERT_GE(fd, 0);
    ovra_rtc_time t{};
    ASSERT_EQ(ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_GET_TIME, &t), 0);
    ovra_rtc_close(fd);
    EXPECT_EQ(t.year, 2006);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 31);
    // The clock takes the local time, 8 and not the UTC hour 7, with the zone kept beside it.
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 8);
    // The clock was set at second 9 and may run on before it is read, so up to 3 s are allowed.
    EXPECT_LE(t.second, 12);
    EXPECT_EQ(t.timezone, 4);
}

TEST_F(AtNtp, ServerFailuresGiveTheirNumbersAndTexts) {
    boot();
    context_up();
    peer.script({}, {Act::silent});
    cmd(ntp(",0,1"), "+CME ERROR: 30011\r\n", 15s);
    // One command makes three attempts before it reports 30011.
    EXPECT_EQ(peer.requests(), 3);
    cmd("AT+CMEE=2\r", "OK\r\n");
    peer.script({}, {Act::kiss, 0, 48, "RATE"});
    cmd(ntp(",0,1"), "+CME ERROR: sntp - generic error\r\n", 15s);
    peer.script({}, {Act::li3});
    cmd(ntp(",0,1"), "+CME ERROR: sntp - generic error\r\n", 15s);
    // A short reply and a wrong origin spend attempts; the third is good.
    peer.script({}, {});
    int before = peer.requests();
    // Script steps are counted from the peer's first request, not from the script() call, so
    // requests already made need filler steps. With before at 5, steps 0 to 4 are fillers, the
    // next two are the bad replies, and the eighth request gets the normal one.
    std::vector<SntpPeer::Step> steps(size_t(before), SntpPeer::Step{});
    // 47 bytes is one short of the 48-byte SNTP header.
    steps.push_back({Act::length, 0, 47});
    steps.push_back({Act::wrong_origin});
    peer.script(steps, {});
    cmd(ntp(",0,2"), "#NTP: 06/05/31,07:08:09+00\r\n\r\nOK\r\n", 15s);
    EXPECT_EQ(peer.requests() - before, 3);
}

TEST_F(AtNtp, KeyedQueries) {
    files = {{"keys", "5 SHA1 ASCII:sharedsecret\n"}};
    boot();
    context_up();
    cmd("AT#NTPCFG=1,1,5,\"keys\"\r", "OK\r\n");
    peer.key(5, true, "sharedsecret");
    cmd(ntp(",0,2"), "#NTP: 06/05/31,07:08:09+00\r\n\r\nOK\r\n", 15s);
    // 48 bytes of header, 4 of key number and 20 of SHA-1 digest make 72.
    EXPECT_EQ(peer.received().back().size(), 72u);
    peer.key(0, false, "");
    cmd(ntp(",0,1"), "+CME ERROR: 30030\r\n", 15s);
    // Counted after the 30030 query, which did reach the peer. Key 6 is not in the key file, so
    // its query must end before a packet leaves.
    int before = peer.requests();
    cmd("AT#NTPCFG=1,1,6,\"keys\"\r", "OK\r\n");
    cmd(ntp(",0,1"), "+CME ERROR: 30031\r\n", 15s);
    EXPECT_EQ(peer.requests(), before);
    // A 128-character key file name is stored but names no file the query can
    // open: refused, not cut to another name.
    cmd("AT#NTPCFG=1,1,5,\"" + std::string(128, 'k') + "\"\r", "OK\r\n");
    cmd(ntp(",0,1"), "+CME ERROR: 4\r\n", 15s);
    EXPECT_EQ(peer.requests(), before);
}

TEST_F(AtNtp, ResultAfterTheWaitEndsNothingTwice) {
    boot(20.0);  // the 60 s wait takes 3 s
    context_up();
    // The reply is held for 5 s while the scaled wait ends after 3 s, so the result comes when no
    // command is waiting for it.
    peer.script({{Act::reply, 0, 48, "RATE", 5000}});
    cmd(ntp(",0,10"), "+CME ERROR: 30011\r\n", 20s);
    // Waiting for this line ensures the late result has been handled before the terminal is
    // checked.
    EXPECT_TRUE(fw->wait_for_log("late result 0 dropped", 15s));
    EXPECT_EQ(peer.replies(), 1);
    cmd("AT\r", "OK\r\n");
    EXPECT_EQ(term.pending().find("#NTP:"), std::string::npos);
    // The next query works as usual.
    cmd(ntp(",0,10"), "#NTP: 06/05/31,07:08:09+00\r\n\r\nOK\r\n", 15s);
}

}  // namespace
