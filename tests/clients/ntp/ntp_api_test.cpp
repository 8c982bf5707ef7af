// The ovra_ntp_ API against a scripted SNTP server and chronyd on loopback,
// over a live PDP context of the booted firmware.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "../../net/net_test_support.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/chrony_peer.h"
#include "e2e/peers/sntp_peer.h"
#include "ntp_test_support.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rm.h"
#include "platform/modem/modem_wds.h"

using namespace std::chrono_literals;
using ntp_test::Answers;
using Act = SntpPeer::Act;

namespace {

// Every test boots its own firmware and then chooses when to call up() and open(), since some need
// the client opened before the network context exists. The callbacks hold pointers to `answers`
// and `pdp_ev`, so TearDown releases the handles while those members still live.
class NtpApi : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        // The fraction counts in units of 1/2^32 second: 0x80000000 is one half, which must come
        // back as 500000 microseconds.
        peer.time(ntp_test::fixed_unix() + SntpPeer::kUnixToNtp, 0x80000000u);
    }
    void TearDown() override {
        // The client goes before the network context it uses. A test that releases `h` itself has
        // to set it to nullptr, or it is released twice.
        if (h) ovra_ntp_deinit(h);
        if (pdp) ovra_pdp_deinit(pdp);
    }
    // Blocks until the context reports active. A failed ASSERT in these helpers leaves only the
    // helper; the test body carries on after it.
    void up(uint8_t cid = 1, uint8_t type = OVRA_PDP_IPV4) {
        ASSERT_EQ(ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &pdp_ev), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, cid, cid == 1 ? "internet" : "dual", nullptr, nullptr, type), 1);
        ASSERT_TRUE(pdp_ev.wait(OVRA_PDP_EV_ACTIVE, cid));
    }
    // A context on cid 1 aimed at the peer with a time-out of `timeout` s.
    void open(uint32_t timeout = 2, const char *server = "127.0.0.1", uint16_t port = 0) {
        ASSERT_EQ(ovra_ntp_init(&h, Answers::cb, &answers), 1);
        ASSERT_EQ(ovra_ntp_set_cid(h, 1), 1);
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, server), 1);
        // Port 0 stands for the scripted peer's port here, so a test that wants the option itself
        // to be 0 must set it afterwards. Numeric options are passed by address, text options as
        // the string.
        uint16_t p = port ? port : peer.port();
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_PORT, &p), 1);
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_TIMEOUT, &timeout), 1);
    }
    // Needs open() first, as it sets options on `h`. Authentication stays on for the rest of the
    // test.
    void keys(const std::string &text, uint32_t id) {
        fw.put_file("keys", text);
        uint8_t on = 1;
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_AUTH, &on), 1);
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_ID, &id), 1);
        ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, "keys"), 1);
    }
    ntp_test::Answer query() {
        // The count taken before the query picks out its own answer: with two answers already
        // stored, it waits for a third and returns index 2. If none comes, the result is 99, which
        // no test here expects.
        size_t n = answers.count();
        EXPECT_EQ(ovra_ntp_queryServerTime(h), 1);
        EXPECT_TRUE(answers.wait(n + 1, 60s));
        return answers.count() > n ? answers.at(n) : ntp_test::Answer{99, 0, 0, 0};
    }

    FirmwareBench fw;
    SntpPeer peer;
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents pdp_ev;
    OVRA_NTP_HANDLE h = nullptr;
    Answers answers;
};

TEST_F(NtpApi, FixedServerTimeComesBackAsUnixSecondsAndMicroseconds) {
    up();
    open();
    auto a = query();
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.size, 8u);
    EXPECT_EQ(a.seconds, ntp_test::fixed_unix());
    EXPECT_EQ(a.micros, 500000u);
    // A second query: the request is the plain one, with a fresh transmit stamp.
    EXPECT_EQ(query().result, 0);
    auto rx = peer.received();
    ASSERT_EQ(rx.size(), 2u);
    for (auto &r : rx) {
        ASSERT_EQ(r.size(), 48u);
        // 3 << 6 | 4 << 3 | 3 is 192 + 32 + 3 = 227, or 0xE3.
        EXPECT_EQ(r[0], 0xE3);  // LI 3, version 4, mode 3
        EXPECT_EQ(r[2], 8);     // poll
        // Byte 1 is the stratum, which a client leaves at zero.
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 1, r.begin() + 2), std::vector<uint8_t>{0});
    }
    // Bytes 40 to 47 hold the transmit stamp. A server returns it as the origin stamp, so a fresh
    // value lets the client tell this query's reply from an older one.
    EXPECT_NE(std::vector<uint8_t>(rx[0].begin() + 40, rx[0].end()),
              std::vector<uint8_t>(rx[1].begin() + 40, rx[1].end()));
}

TEST_F(NtpApi, SilentServerGetsThreeRequestsThenTimeout) {
    up();
    // With no steps listed, the second argument decides what happens to every request.
    peer.script({}, {Act::silent});
    open(1);
    auto a = query();
    EXPECT_EQ(a.result, OVRA_NTP_ERR_TIMEOUT);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(peer.requests(), 3);
}

// Each bad reply spends an attempt; the good one after it is taken.
TEST_F(NtpApi, UnusableRepliesUseAnAttemptAndTheNextGoodOneCounts) {
    up();
    open(2);
    struct Row {
        const char *what;
        SntpPeer::Step bad;
    };
    // Lengths are measured against the 48-byte header: 47 falls short, 50 leaves 2 stray bytes, 60
    // leaves three 4-byte words, and 76 leaves 28 bytes, more than a key id with a SHA1 digest
    // (24).
    const Row rows[] = {
        {"47 bytes", {Act::length, 0, 47}},
        {"50 bytes", {Act::length, 0, 50}},
        {"extension too short", {Act::length, 0, 76}},
        {"three-word MAC", {Act::length, 0, 60}},
        {"wrong origin", {Act::wrong_origin}},
        {"version 0", {Act::version, 0}},
        {"version 5", {Act::version, 5}},
        {"mode 3", {Act::mode, 3}},
        {"LI 3", {Act::li3}},
        {"DENY", {Act::kiss, 0, 48, "DENY"}},
        {"RSTR", {Act::kiss, 0, 48, "RSTR"}},
        {"empty datagram", {Act::empty}},
    };
    int before = 0;
    for (const Row &r : rows) {
        peer.script({}, {});
        // Steps count from the first request the peer ever got.
        std::vector<SntpPeer::Step> steps(size_t(before), SntpPeer::Step{});
        // Each row costs two requests. In the third row `before` is 4: four filler steps cover the
        // past, the bad reply sits at index 4, and the sixth request falls through to the good
        // default.
        steps.push_back(r.bad);
        peer.script(steps, {});
        auto a = query();
        EXPECT_EQ(a.result, 0) << r.what;
        // Exactly two requests show that the bad reply was refused and the next one accepted.
        EXPECT_EQ(peer.requests() - before, 2) << r.what;
        before = peer.requests();
    }
    // Other kiss codes pass; a key id alone is no MAC.
    peer.script(std::vector<SntpPeer::Step>(size_t(before), SntpPeer::Step{}), {Act::kiss, 0, 48, "INIT"});
    EXPECT_EQ(query().result, 0);
    peer.script({}, {Act::length, 0, 52});
    EXPECT_EQ(query().result, 0);
}

TEST_F(NtpApi, KissOfDeathAndUnsynchronisedServerEndInGenericError) {
    up();
    open(2);
    // Here every attempt meets the same refusal, so the query fails after three requests. The
    // error differs from the time-out of a silent server because replies did arrive.
    peer.script({}, {Act::kiss, 0, 48, "RATE"});
    EXPECT_EQ(query().result, OVRA_NTP_ERR_GENERIC);
    EXPECT_EQ(peer.requests(), 3);
    peer.script({}, {Act::li3});
    EXPECT_EQ(query().result, OVRA_NTP_ERR_GENERIC);
    EXPECT_EQ(peer.requests(), 6);
}

TEST_F(NtpApi, ReplyFromAnotherSenderIsIgnoredWithoutUsingAnAttempt) {
    up();
    open(2);
    // Only the first request has a step. Success with a single request shows that the client kept
    // listening after the foreign datagram instead of sending again.
    peer.script({{Act::forged_first}});
    auto a = query();
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_TRUE(fw.wait_for_log("datagram from another sender dropped", 2s));
}

TEST_F(NtpApi, OneContextVersionTextOptionsAndBadArguments) {
    up();
    open();
    OVRA_NTP_HANDLE second = nullptr;
    Answers other;
    // 0 means refused because the only context is taken; -1 marks a bad argument.
    EXPECT_EQ(ovra_ntp_init(&second, Answers::cb, &other), 0);
    EXPECT_EQ(ovra_ntp_init(nullptr, Answers::cb, &other), -1);

    char v[16];
    memset(v, 'x', sizeof v);
    // "NTP.00.9" needs 8 characters and the terminator, so 9 is the smallest size that works. A
    // smaller one is refused with the buffer left untouched.
    EXPECT_EQ(ovra_ntp_get_version(h, v, 7), 0);
    EXPECT_EQ(v[0], 'x');
    EXPECT_EQ(ovra_ntp_get_version(h, v, 9), 1);
    EXPECT_STREQ(v, "NTP.00.9");

    EXPECT_EQ(ovra_ntp_setopt(h, 6, "x"), -1);
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, nullptr), -1);
    // A key file name of 127 characters is the longest accepted; unlike the server name, a longer
    // one is refused, not cut. The odd name does not disturb the queries below, because
    // authentication is off.
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, std::string(128, 'k').c_str()), 0);
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, std::string(127, 'k').c_str()), 1);
    // A long name is cut to 1023 characters (no overrun).
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, std::string(1500, 'n').c_str()), 1);
    EXPECT_EQ(query().result, OVRA_NTP_ERR_RESOLVE);
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, "127.0.0.1"), 1);
    EXPECT_EQ(query().result, 0);

    EXPECT_EQ(ovra_ntp_deinit(h), 1);
    // A released handle is recognised and answered with -1, and the place it held is free for the
    // next init.
    EXPECT_EQ(ovra_ntp_queryServerTime(h), -1);
    EXPECT_EQ(ovra_ntp_deinit(h), -1);
    h = nullptr;
    EXPECT_EQ(ovra_ntp_init(&second, Answers::cb, &other), 1);
    EXPECT_EQ(ovra_ntp_deinit(second), 1);
}

TEST_F(NtpApi, PortZeroAsksPort123) {
    // Port 123 is the one real NTP port: the test needs it free.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(123);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is only a probe, closed again before chronyd takes the port. It also fails where the
    // process may not bind ports below 1024, and the test is then skipped.
    bool free123 = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    if (!free123) GTEST_SKIP() << "port 123 taken";
    ChronyPeer chrony(fw.root(), 123);
    up();
    // The 1 is a placeholder, as open() would turn 0 into the peer's port; the real 0 is set
    // below.
    open(2, "127.0.0.1", 1);
    uint16_t zero = 0;
    ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_PORT, &zero), 1);
    ntp_test::Answer r{};
    // query() itself checks only that an answer came, so failed results in these early rounds do
    // not fail the test.
    for (int i = 0; i < 10 && (r = query()).result != 0; ++i) {
    }  // until chronyd listens
    EXPECT_EQ(r.result, 0);
}

TEST_F(NtpApi, ContextDownOrWithoutTheServersFamilyDoesNotResolve) {
    open();
    EXPECT_EQ(query().result, OVRA_NTP_ERR_RESOLVE);  // cid 1 not up
    EXPECT_EQ(peer.requests(), 0);
    // An IPv4v6 context that got only its IPv4 address: IPv6 is not tried.
    ASSERT_TRUE(modem_wds_ctl_define(2, "IPV4V6", "dual", "127.0.0.1"));
    up(2, OVRA_PDP_IPV4);
    ASSERT_EQ(ovra_ntp_set_cid(h, 2), 1);
    // The address is a literal and needs no lookup, yet it must fail because the context has no
    // IPv6. The IPv4 query that follows proves the context itself works.
    ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, "::1"), 1);
    EXPECT_EQ(query().result, OVRA_NTP_ERR_RESOLVE);
    ASSERT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, "127.0.0.1"), 1);
    EXPECT_EQ(query().result, 0);
}

TEST_F(NtpApi, KeyIdMissingFromTheKeyFileSendsNothing) {
    up();
    open();
    // The file holds key 7 while key 5 is asked for. This, a missing file and a path outside the
    // root all end in the same error before any packet is sent.
    keys("7 SHA1 HEX:00112233445566778899aabbccddeeff00112233\n", 5);
    EXPECT_EQ(query().result, OVRA_NTP_ERR_NO_KEY);
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, "no-such-file"), 1);
    EXPECT_EQ(query().result, OVRA_NTP_ERR_NO_KEY);
    EXPECT_EQ(peer.requests(), 0);
    // The file name is a file-system path: it cannot leave the root.
    EXPECT_EQ(ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, "../../../../../../etc/passwd"), 1);
    EXPECT_EQ(query().result, OVRA_NTP_ERR_NO_KEY);
    EXPECT_EQ(fw.log_count("00112233"), 0);  // keys never reach the log
}

TEST_F(NtpApi, KeyedRequestsNeedAuthenticatedReplies) {
    up();
    open(1);
    keys("# test keys\n5 MD5 ASCII:sharedsecret\n9 SHA1 HEX:0102030405060708090a0b0c0d0e0f1011121314\n", 5);
    // The peer's key must match the file in both id and secret, or its replies would not verify.
    peer.key(5, false, "sharedsecret");
    EXPECT_EQ(query().result, 0);
    auto rx = peer.received();
    ASSERT_EQ(rx.back().size(), 68u);  // 48 + key id + 16-byte MD5
    // The key id follows the header in network byte order at bytes 48 to 51, so its low byte comes
    // last.
    EXPECT_EQ(rx.back()[51], 5);
    // A damaged MAC, then a plain reply while keys are loaded: not authenticated.
    int before = peer.requests();
    peer.script(std::vector<SntpPeer::Step>(size_t(before), SntpPeer::Step{}), {Act::bad_mac});
    EXPECT_EQ(query().result, OVRA_NTP_ERR_AUTH);
    peer.key(0, false, "");
    peer.script({}, {});
    EXPECT_EQ(query().result, OVRA_NTP_ERR_AUTH);
    // Failed authentication uses up attempts like other bad replies: three for the damaged MAC and
    // three for the plain reply.
    EXPECT_EQ(peer.requests() - before, 6);
}

TEST_F(NtpApi, KeyedExchangesWithChronydUnderSha1AndMd5) {
    const std::string keytext =
        "1 SHA1 HEX:8d5e0ec1c61a9bc5e2b7f1c6d53a2b2f6c0a77e1\n2 MD5 ASCII:chronytestkey\n";
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    ChronyPeer chrony(fw.root(), port, keytext);
    up();
    open(1, "127.0.0.1", port);
    ntp_test::Answer r{};
    for (int i = 0; i < 10 && (r = query()).result != 0; ++i) {
    }  // until chronyd listens
    ASSERT_EQ(r.result, 0);
    // chronyd serves the machine's real clock, so the answer is compared with the current time and
    // not with the fixed one.
    EXPECT_NEAR(double(r.seconds), double(::time(nullptr)), 5.0);
    for (uint32_t id : {1u, 2u}) {
        keys(keytext, id);
        EXPECT_EQ(query().result, 0) << "key " << id;
    }
    // A key chronyd does not know: it does not answer, and nothing else counts.
    keys(keytext + "3 SHA1 ASCII:unknowntochrony\n", 3);
    // Key 3 is in the client's file, so the request does go out; the failure is therefore a
    // time-out and not the missing-key error.
    EXPECT_EQ(query().result, OVRA_NTP_ERR_TIMEOUT);
}

TEST_F(NtpApi, DeinitDuringAQueryStillAnswersItOnce) {
    up();
    peer.script({}, {Act::silent});
    open(1);
    ASSERT_EQ(ovra_ntp_queryServerTime(h), 1);
    // Seeing the first request guarantees that the query is under way when the handle is released.
    ASSERT_TRUE(peer.wait_requests(1));
    EXPECT_EQ(ovra_ntp_deinit(h), 1);
    h = nullptr;
    // A new context works while the old worker finishes.
    Answers other;
    OVRA_NTP_HANDLE h2 = nullptr;
    ASSERT_EQ(ovra_ntp_init(&h2, Answers::cb, &other), 1);
    // The old query still reports through the callback given at init, so `answers` has to outlive
    // the released handle.
    ASSERT_TRUE(answers.wait(1, 20s));
    EXPECT_EQ(answers.at(0).result, OVRA_NTP_ERR_TIMEOUT);
    EXPECT_EQ(ovra_ntp_deinit(h2), 1);
    // Leaves time for a wrong second callback to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(answers.count(), 1u);
}

}  // namespace
