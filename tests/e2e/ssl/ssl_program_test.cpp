// The real firmware program on a tcp endpoint: cid 1, SSL ID 1, a local
// s_server, data in command mode with SSLSRING and in online mode until the
// peer's close ends it with NO CARRIER.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "security/ssl_test_support.h"

using namespace std::chrono_literals;

TEST(SslProgram, CommandAndOnlineModeAgainstSServer) {
    // The port is picked first because the firmware takes it on its command line; the host
    // connects to it later.
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    ssl_test::Pki pki(fw.dir());
    ssl_test::SServer server(fw.dir(), {"-cert", pki.path("server.pem"), "-key", pki.path("server.key")});
    ASSERT_TRUE(server.ready());
    const std::string sport = std::to_string(server.port());
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_NE(host.ask("AT+CMEE=1", "\r\nOK\r\n").find("OK"), std::string::npos);
    EXPECT_NE(host.ask("AT#SGACT=1,1", "\r\nOK\r\n").find("OK"), std::string::npos);
    EXPECT_NE(host.ask("AT#SSLEN=1,1", "\r\nOK\r\n", 10s).find("OK"), std::string::npos);
    EXPECT_NE(host.ask("AT#SSLCFG=1,1,300,90,100,5,1,1", "\r\nOK\r\n").find("OK"), std::string::npos);
    std::string got;
    // The context table follows the activation a moment later.
    for (int i = 0; i < 50; i++) {
        // The last argument 1 dials in command mode, so success shows as OK. The first ask can
        // stop at a line end ahead of that OK, so the second gathers the rest for up to 200 ms. A
        // refused dial is tried again, at most 50 times.
        got = host.ask("AT#SSLD=1," + sport + ",\"127.0.0.1\",0,1", "\r\n", 20s);
        got += host.ask("", "OK\r\n", 200ms);
        if (got.find("OK\r\n") != std::string::npos) break;
    }
    ASSERT_NE(got.find("OK\r\n"), std::string::npos) << got;
    got = host.ask("AT#SSLSEND=1", "> ", 5s);
    ASSERT_NE(got.find("> "), std::string::npos) << got;
    // The byte 0x1A (Ctrl-Z) ends the input at the prompt and sends the data.
    host.type("hello\x1a");
    got = host.ask("", "OK\r\n", 10s);
    EXPECT_NE(got.find("OK\r\n"), std::string::npos) << got;
    EXPECT_TRUE(server.wait_log("hello"));
    server.type("world\n");
    // "world" and its newline make 6 bytes, hence 1,6: SSL ID 1 with 6 bytes waiting. The SSLRECV
    // below must report the same 6.
    got = host.ask("", "SSLSRING: 1,6\r\n", 20s);
    EXPECT_NE(got.find("SSLSRING: 1,6"), std::string::npos) << got;
    got = host.ask("AT#SSLRECV=1,100", "\r\nOK\r\n", 10s);
    EXPECT_NE(got.find("#SSLRECV: 6\r\nworld\n"), std::string::npos) << got;
    EXPECT_NE(host.ask("AT#SSLH=1", "\r\nOK\r\n", 10s).find("OK"), std::string::npos);
    // With 0 as the last argument the same dial goes online and answers CONNECT, so what is typed
    // next travels as data without a prompt.
    got = host.ask("AT#SSLD=1," + sport + ",\"127.0.0.1\",0,0", "CONNECT\r\n", 20s);
    ASSERT_NE(got.find("CONNECT"), std::string::npos) << got;
    host.type("online bytes");
    EXPECT_TRUE(server.wait_log("online bytes"));
    // A line starting with Q makes s_server end the connection, which is the peer's close awaited
    // here.
    server.type("Q\n");
    got = host.ask("", "NO CARRIER:SSL,1\r\n", 20s);
    EXPECT_NE(got.find("NO CARRIER:SSL,1"), std::string::npos) << got;
    // The port must be back in command mode after the close, or this query would get no answer.
    EXPECT_NE(host.ask("AT#SSLS=1", "\r\nOK\r\n", 10s).find("#SSLS: 1,1"), std::string::npos);
}
