// The #HTTP commands against nginx: Basic authentication, WebDAV PUT, a large
// file in packets, and a TLS profile.
#include "http_fixture.h"
#include "nginx_peer.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;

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
    for (int i = 0; i < 300000; i++) big += char('A' + (i * 31 + i / 977) % 58);
    nginx.write("/www/big.bin", big);
    profile(0, ",0,\"\",\"\",0,120,1,1500");
    cmd("AT#HTTPQRY=0,0,\"/big.bin\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"application/octet-stream\",300000\r\n");
    std::string final;
    std::string got = receive("AT#HTTPRCV=0\r", final, "\r\n<<<", 60s);
    EXPECT_EQ(final, "OK");
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(HttpNginx, TlsProfileNeverFallsBackToClearText) {
    up();
    profile(0, ",0,\"\",\"\",1");
    cmd("AT#HTTPQRY=0,0,\"/private/secret.txt\"\r", "+CME ERROR: 562\r\n");
    EXPECT_EQ(nginx.read("/access.log").find("GET /private"), std::string::npos);
}

}  // namespace
