// DTLS with pre-shared keys through a whole CoAP instance: openssl s_server
// and libcoap's DTLS servers as peers, a wrong key and its hold-off, and a
// session exported, dropped as by a restart, and resumed.
#include <gtest/gtest.h>

#include <memory>
#include <sys/wait.h>

#include <atomic>
#include <string>

#include "../../../security/ssl_test_support.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_dtls_thread.h"
#include "lwm2m/core/coap/coap_links.h"
#include "tests/lwm2m/core/coap/coap_net_fixture.h"

using namespace std::chrono_literals;

namespace {

using coap_test::on_reply;
using coap_test::Outcome;
using coap_test::outcome;

// openssl takes the key in hex, libcoap as its text.
const char *kKeyHex = "000102030405060708090a0b0c0d0e0f";
const std::string kHexKeyBytes =
    std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
const char *kKeyText = "secret-psk-key";
std::string psk_key = kHexKeyBytes;

int server_psk(Lwm2mCoreContext *, const Lwm2mAddress *, uint8_t *identity, size_t *identity_len,
               uint8_t *key, size_t *key_len) {
    memcpy(identity, "lwm2m", 5);
    *identity_len = 5;
    memcpy(key, psk_key.data(), psk_key.size());
    *key_len = psk_key.size();
    return 0;
}

// The core clock: the host's, plus what a test skips ahead.
std::atomic<uint64_t> skipped_ms{0};
int clock_ms(uint64_t *out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *out = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000 + skipped_ms.load();
    return 0;
}

class DtlsTest : public coap_test::NetworkTest {
   protected:
    void SetUp() override {
        NetworkTest::SetUp();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = lwm2m_test::capture_log;
        s.timestamp_ms = clock_ms;
        lwm2m_agent_services_install(&s);
        Lwm2mCoapLinks links{};
        links.server_psk = server_psk;
        lwm2m_coap_links_install(&links);
        outcome = Outcome{};
        psk_key = kHexKeyBytes;
        dtls_newhs_timer_set(0);
        start_instance();
    }
    void TearDown() override {
        lwm2m_coap_links_install(nullptr);
        NetworkTest::TearDown();
    }
    // Drives the instance; the core clock runs 5 times as fast, so that the
    // engine's 5 s retry of a send refused during the handshake comes soon.
    template <typename Done>
    bool drive(Done done, std::chrono::milliseconds limit = 20s, uint64_t step_ms = 80) {
        return pump(
            [&] {
                skipped_ms += step_ms;
                return done();
            },
            limit);
    }
    NetworkAddress *address(uint16_t port) {
        std::string uri = "coaps://127.0.0.1:" + std::to_string(port);
        NetworkAddress *a = NetworkAddress_Resolve(uri.c_str(), int(uri.size()), 0, 1);
        if (a) held.push_back(a);
        return a;
    }
    int get(uint16_t port, const std::string &path) {
        std::string uri = "coaps://127.0.0.1:" + std::to_string(port) + path;
        return coap_instance_request(inst, Lwm2mCoap_Get, uri.c_str(), -1, 0, nullptr, 0, on_reply, 0);
    }
};

TEST_F(DtlsTest, PskHandshakeWithOpensslCarriesTheRequest) {
    ssl_test::SServer srv(fw.root(), {"-dtls1_2", "-nocert", "-psk", kKeyHex, "-cipher", "PSK-AES128-CCM8"},
                          true);
    ASSERT_TRUE(srv.ready());
    ASSERT_EQ(get(srv.port(), "/3/0"), 0);
    // s_server prints what it decrypts: the GET's Uri-Path options.
    const std::string path_bytes =
        "\xB1"
        "3\x01"
        "0";
    EXPECT_TRUE(drive([&] { return srv.log().find(path_bytes) != std::string::npos; })) << srv.log();
    EXPECT_NE(srv.log().find("PSK-AES128-CCM8"), std::string::npos);
    EXPECT_EQ(DTLS_IsEstablished(address(srv.port())), 1);
    EXPECT_FALSE(lwm2m_test::logged("000102030405060708090a0b0c0d0e0f"));
}

TEST_F(DtlsTest, WrongKeyFailsAndHoldsOffNewHandshakes) {
    // The server drops our records (their MAC is wrong) without a word: the
    // handshake never completes, and after 60 s it counts as failed.
    ssl_test::SServer srv(
        fw.root(),
        {"-dtls1_2", "-nocert", "-psk", "ffeeddccbbaa99887766554433221100", "-cipher", "PSK-AES128-CCM8"},
        true);
    ASSERT_TRUE(srv.ready());
    ASSERT_EQ(get(srv.port(), "/3/0"), 0);
    bool done = drive([] { return outcome.calls > 0; }, 20s, 1000);
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome.code, 0);  // given up, no response
    // The server gives up on its own clock, which is real time: on a slow
    // machine its failure can end our attempt first, and the hold-off
    // already runs. Otherwise the next request finds the handshake over its
    // limit.
    if (dtls_newhs_timer_get() == 0) {
        skipped_ms += 10000;
        ASSERT_EQ(get(srv.port(), "/3/0"), 0);
        EXPECT_TRUE(lwm2m_test::logged("DTLS max retransmission timeout"));
        EXPECT_EQ(DTLS_GetNumAlerts(address(srv.port())), 0);  // silence is no alert
    }
    EXPECT_EQ(dtls_newhs_timer_get(), 1u);
    EXPECT_EQ(DTLS_IsEstablished(address(srv.port())), 0);
    // Refused while it runs; over after 15 s even though nothing ended it.
    dtls_newhs_timer_set(1);  // from a known moment
    skipped_ms += 14000;
    EXPECT_EQ(dtls_newhs_timer_get(), 1u);
    skipped_ms += 1500;
    EXPECT_EQ(dtls_newhs_timer_get(), 0u);
}

TEST_F(DtlsTest, ExportedSessionResumesAfterARestart) {
    ssl_test::SServer srv(fw.root(), {"-dtls1_2", "-nocert", "-psk", kKeyHex, "-cipher", "PSK-AES128-CCM8"},
                          true);
    ASSERT_TRUE(srv.ready());
    ASSERT_EQ(get(srv.port(), "/1"), 0);
    NetworkAddress *a = address(srv.port());
    ASSERT_TRUE(drive([&] { return DTLS_IsEstablished(a) == 1; }));
    DtlsHandshakeInfo info{};
    ASSERT_EQ(DTLS_GetHandshakeInfo(a, &info), 0);
    EXPECT_EQ(info.master_secret.size, 48u);
    EXPECT_GE(info.session_id.size, 1u);
    // As after a restart: no session, only the stored record.
    DTLS_Reset(a);
    EXPECT_EQ(DTLS_IsEstablished(a), 0);
    ASSERT_EQ(DTLS_ForceHSResume(0, a, &info), 0);
    DTLS_FreeHandshakeInfo(&info);
    ASSERT_EQ(get(srv.port(), "/2"), 0);
    EXPECT_TRUE(drive([&] { return srv.log().find("Reused session-id") != std::string::npos; })) << srv.log();
}

struct LibcoapServer {
    const char *program;
    std::vector<uint8_t> suites;  // empty: the default {54, 2}
};

// libcoap's server binds two ports, the plain one and the DTLS one after it;
// another program may take either meanwhile, which ends the server: it is
// started again on a new pair. The DTLS port goes to *port.
std::unique_ptr<net_test::Peer> start_libcoap(const char *program, uint16_t *port) {
    for (int attempt = 0; attempt < 5; attempt++) {
        uint16_t p = net_test::free_port(SOCK_DGRAM);
        if (p < 2) continue;
        auto server = std::make_unique<net_test::Peer>(std::vector<std::string>{
            program, "-A", "127.0.0.1", "-p", std::to_string(p - 1), "-k", kKeyText, "-d", "2"});
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (coap_test::wait_udp_taken(p, 100ms)) {
                *port = p;
                return server;
            }
            siginfo_t info{};
            // Ended (left for the peer's own wait to reap)?
            if (waitid(P_PID, id_t(server->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0)
                break;
        }
    }
    return nullptr;
}

TEST_F(DtlsTest, CoapThroughLibcoapDtlsServers) {
    // Both builds take the default pair {54, 2}; the four-suite list
    // (CipherList mode 1) is tried on one of them as well.
    const LibcoapServer servers[] = {
        {"coap-server-openssl", {}}, {"coap-server-gnutls", {}}, {"coap-server-gnutls", {55, 56, 54, 2}}};
    for (const LibcoapServer &s : servers) {
        SCOPED_TRACE(s.program);
        if (!s.suites.empty()) DTLS_SetCipherSuites(s.suites.data(), int(s.suites.size()));
        psk_key = kKeyText;
        uint16_t port = 0;
        auto server = start_libcoap(s.program, &port);
        ASSERT_TRUE(server) << "no DTLS port";
        outcome = Outcome{};
        ASSERT_EQ(get(port, "/.well-known/core"), 0);
        EXPECT_TRUE(drive([] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.code, 205);
        EXPECT_NE(outcome.payload.find("</"), std::string::npos) << outcome.payload;
    }
}

}  // namespace

namespace {

TEST_F(DtlsTest, ThreadStartTakesTheMakersRetransmissionSetting) {
    const char *path = "lwm2m/ZVL/config/dtls_retrans";
    auto content = [&] {
        zavel_lwm2m_generic_data d{};
        std::string out = "absent";
        if (lwm2m_agent_services()->files_get_content(path, &d) == 0)
            out.assign(reinterpret_cast<const char *>(d.bytes), d.size);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &d);
        return out;
    };
    const std::string one("\x01\0\0\0", 4), zero(4, '\0'), two("\x02\0\0\0", 4);
    struct Case {
        const char *what;
        std::string file;  // "" absent
        int want;
        std::string after;
    } cases[] = {
        {"absent: inline, no file made", "", 0, "absent"},
        {"1: thread-driven", one, 1, one},
        {"0: inline", zero, 0, zero},
        {"2: replaced by 0", two, 0, zero},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty()) fw.put_file(path, c.file);
        DTLS_SetThreadRetransmission(c.file.empty() ? 1 : 0);
        ASSERT_EQ(dtls_timer_thread_start(), 0);
        EXPECT_EQ(DTLS_GetThreadRetransmission(), c.want);
        EXPECT_EQ(content(), c.after);
    }
    DTLS_SetThreadRetransmission(0);
}

TEST_F(DtlsTest, ThreadDrivenHandshakeResendsAt5_15_35AndQuitsAfter60s) {
    // A peer that never answers; the core clock runs ten times as fast.
    uint16_t peer_port = 0;
    int peer = coap_test::loopback_udp(&peer_port);
    ASSERT_GE(peer, 0);
    NetworkAddress *a = address(peer_port);
    ASSERT_NE(a, nullptr);
    NetworkAddress_SetPSK(a, "lwm2m", 5, reinterpret_cast<const uint8_t *>(kHexKeyBytes.data()), 16);
    ASSERT_EQ(dtls_timer_thread_start(), 0);
    DTLS_SetThreadRetransmission(1);
    auto *sock = static_cast<NetworkSocket *>(coap_instance_socket(inst, 0));
    uint64_t start = 0;
    clock_ms(&start);
    uint8_t out[NETWORK_DTLS_BUFFER];
    size_t out_len = sizeof out;
    EXPECT_EQ(DTLS_Encrypt(sock, a, reinterpret_cast<const uint8_t *>("x"), 1, out, &out_len), 0);
    std::vector<double> flights;  // seconds after the start, by the core clock
    auto real_end = std::chrono::steady_clock::now() + 30s;
    while (!lwm2m_test::logged("DTLS max retransmission timeout") &&
           std::chrono::steady_clock::now() < real_end) {
        uint8_t buf[1500];
        while (recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            uint64_t now = 0;
            clock_ms(&now);
            flights.push_back(double(now - start) / 1000.0);
        }
        skipped_ms += 10;
        std::this_thread::sleep_for(1ms);  // the clock's own pace, not a wait for an event
    }
    DTLS_SetThreadRetransmission(0);
    uint64_t end = 0;
    clock_ms(&end);
    ASSERT_TRUE(lwm2m_test::logged("DTLS max retransmission timeout"));
    EXPECT_GE(double(end - start) / 1000.0, 60.0);
    ASSERT_EQ(flights.size(), 4u) << testing::PrintToString(flights);
    const double want[] = {0, 5, 15, 35};
    for (size_t i = 0; i < 4; i++) EXPECT_NEAR(flights[i], want[i], 1.0) << i;
    EXPECT_EQ(dtls_newhs_timer_get(), 1u);  // the failed attempt holds off the next
    close(peer);
}

}  // namespace
