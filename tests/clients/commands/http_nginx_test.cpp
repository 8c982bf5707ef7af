// The #HTTP commands against nginx: Basic authentication, WebDAV PUT, a large
// file in packets, and TLS profiles on its ssl listener.
#include "bench/bulk_transfer.h"
#include "http_fixture.h"
#include "nginx_peer.h"
#include "clients/commands/atmqtt_tls.h"
#include "security/ssl/ssl_profile_store.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;

// Fixture with a booted module and its own nginx, listening in clear on port and with TLS on
// tls_port. A test calls up() before it writes a profile, because both port numbers are chosen
// there.
class HttpNginx : public HttpAt {
   public:
    void up() {
        boot();
        port = net_test::free_port();
        tls_port = net_test::free_port();
        ASSERT_TRUE(nginx.start(port, tls_port)) << nginx.error;
        ASSERT_TRUE(net_test::wait_tcp(port, 10s)) << nginx.read("/error.log");
        ASSERT_TRUE(net_test::wait_tcp(tls_port, 10s));
    }
    NginxPeer nginx;
    uint16_t tls_port = 0;
};

TEST_F(HttpNginx, BasicAuthenticationOpensTheLocation) {
    up();
    profile(0);
    // The 401 is announced with an empty type and length 0. Once profile 0 carries credentials the
    // same resource gives the 11 bytes of "the secret\n".
    cmd("AT#HTTPQRY=0,0,\"/private/secret.txt\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,401,\"\",0\r\n");
    profile(0, ",1,\"user\",\"pass\"");
    cmd("AT#HTTPQRY=0,0,\"/private/secret.txt\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",11\r\n");
    std::string final;
    EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), "the secret\n");
    EXPECT_EQ(final, "OK");
}

TEST_F(HttpNginx, PutStoresTheTypedBody) {
    up();
    profile(0);
    cmd("AT#HTTPSND=0,1,\"/dav/up/file.bin\",11\r", "\r\n>>>");
    ASSERT_TRUE(term.send("from a host"));
    cmd("", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,201,");
    EXPECT_EQ(nginx.read("/www/dav/up/file.bin"), "from a host");
}

TEST_F(HttpNginx, LargeFileArrivesWholeInPacketsOfTheProfile) {
    up();
    std::string big;
    // Within a run 58 neighbouring bytes all differ, since 31 and 58 share no divisor, and i / 977
    // shifts the pattern every 977 bytes, so a lost or swapped piece shows. Values stay between
    // 'A' and 'z': the body holds no CR, LF or '<' that could look like a prompt or a result.
    for (int i = 0; i < 300000; i++) big += char('A' + (i * 31 + i / 977) % 58);
    nginx.write("/www/big.bin", big);
    // The tail continues #HTTPCFG after the port: authentication off, empty user and password, TLS
    // off, 120 s timeout, cid 1, packets of 1500 bytes. The 300000 bytes make exactly 200 such
    // packets.
    profile(0, ",0,\"\",\"\",0,120,1,1500");
    cmd("AT#HTTPQRY=0,0,\"/big.bin\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",300000\r\n");
    std::string final;
    std::string got = receive("AT#HTTPRCV=0\r", final, "\r\n<<<", 60s);
    EXPECT_EQ(final, "OK");
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(HttpNginx, SixteenMegabytesArriveWholeAndInOrderAtFullRate) {
    up();
    const std::string big = bulk::pattern(16u << 20, 3);
    nginx.write("/www/bulk.bin", big);
    profile(0, ",0,\"\",\"\",0,120,1,1500");
    cmd("AT#HTTPQRY=0,0,\"/bulk.bin\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",16777216\r\n");
    cmd("AT#HTTPRCV=0\r", "\r\n<<<");
    // The cmd above stops at the <<< prompt, so the body is still to be read from term. Any text
    // returned here fails the test; 16u << 20 is the 16777216 of the ring.
    EXPECT_EQ(bulk::expect_bytes(term, big, "\r\nOK\r\n"), "");
}

TEST_F(HttpNginx, TlsProfileNeverFallsBackToClearText) {
    up();
    // TLS is on but the port is the clear listener, so the connection fails with 562. The access
    // log then proves that the GET was not repeated without TLS.
    profile(0, ",0,\"\",\"\",1");
    cmd("AT#HTTPQRY=0,0,\"/private/secret.txt\"\r", "+CME ERROR: 562\r\n");
    EXPECT_EQ(nginx.read("/access.log").find("GET /private"), std::string::npos);
}

void tls_profile(HttpNginx &t) {
    t.cmd("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(t.tls_port) + ",0,\"\",\"\",1\r", "OK\r\n");
}

TEST_F(HttpNginx, HttpsGetReadsAWholeBodyOverTheSslListener) {
    up();
    std::string body;
    for (int i = 0; i < 40000; i++) body += char('a' + (i * 7 + i / 331) % 26);
    nginx.write("/www/tls.bin", body);
    tls_profile(*this);
    // 0 means the lock was refused: switching TLS on in the profile took SSL ID 1 before any
    // request was made.
    EXPECT_EQ(atssl_utils_lock_instance(1, ATMQTT_SSL_OWNER), 0) << "the profile holds SSL ID 1";
    cmd("AT#HTTPQRY=0,0,\"/tls.bin\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",40000\r\n");
    std::string final;
    std::string got = receive("AT#HTTPRCV=0\r", final, "\r\n<<<", 60s);
    EXPECT_EQ(final, "OK");
    EXPECT_TRUE(got == body) << got.size();
    // A second request on the same profile opens a new TLS connection.
    cmd("AT#HTTPQRY=0,1,\"/tls.bin\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
    // nginx logs a request once it has finished it, which can be just after
    // the answer reached the module.
    std::string log;
    // Polls for up to 10 s in 20 ms steps and leaves early once the HEAD is logged. Running out of
    // time is not a failure here; the two checks below decide.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        log = nginx.read("/access.log");
        if (log.find("\"HEAD /tls.bin HTTP/1.1\" 200") != std::string::npos) break;
    }
    EXPECT_NE(log.find("\"GET /tls.bin HTTP/1.1\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"HEAD /tls.bin HTTP/1.1\" 200"), std::string::npos) << log;
    // TLS off releases SSL ID 1 for other owners.
    cmd("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(tls_port) + ",0,\"\",\"\",0\r", "OK\r\n");
    // The same call now returns 1, so this owner holds the ID and the profile's next attempt to
    // turn TLS on is refused with 1003.
    EXPECT_EQ(atssl_utils_lock_instance(1, ATMQTT_SSL_OWNER), 1);
    cmd("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(tls_port) + ",0,\"\",\"\",1\r",
        "+CME ERROR: 1003\r\n");
    EXPECT_EQ(atssl_utils_unlock_instance(1, ATMQTT_SSL_OWNER), 1);
}

TEST_F(HttpNginx, ServerVerificationWithAWrongCaFailsTheConnection) {
    up();
    nginx.write("/www/v.txt", "verified\n");
    std::string other = nginx.dir + "/other";
    // Makes a second self-signed CA that has not signed nginx's certificate, so verification
    // against it has to fail.
    ASSERT_EQ(system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + other + ".key -out " + other +
                      ".pem -days 1 -subj /CN=other-ca >/dev/null 2>&1")
                         .c_str()),
              0);
    void *rec = nullptr;
    ASSERT_EQ(atssl_utils_get_var(0, 1, &rec), 1);
    // rec points at the SSL profile itself, not at a copy: the two assignments below take effect
    // without a store call.
    auto *p = static_cast<atssl_profile *>(rec);
    p->auth_mode = 1;
    p->preloaded_CA = 0;
    // Stores a PEM text as the CA certificate of SSL ID 1. The length is narrowed to 16 bits, so
    // the text must stay below 65536 bytes.
    auto store = [](const std::string &pem) {
        return atssl_utils_store_sec_data(
            1, ATSSL_DATA_CA_CERT, reinterpret_cast<const uint8_t *>(pem.data()), uint16_t(pem.size()));
    };
    ASSERT_EQ(store(http_test::slurp(other + ".pem")), 1);
    tls_profile(*this);
    cmd("AT#HTTPQRY=0,0,\"/v.txt\"\r", "+CME ERROR: 562\r\n");
    EXPECT_EQ(nginx.read("/access.log").find("GET /v.txt"), std::string::npos);
    // Replacing the CA with nginx's own certificate is enough: the same query succeeds without
    // writing the HTTP profile again.
    ASSERT_EQ(store(nginx.read("/cert.pem")), 1);
    cmd("AT#HTTPQRY=0,0,\"/v.txt\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",9\r\n");
    std::string final;
    EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), "verified\n");
    EXPECT_EQ(final, "OK");
}

}  // namespace
