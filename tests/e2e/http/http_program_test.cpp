// The real firmware program on a tcp endpoint: a profile with credentials
// survives a reboot, then GET and HEAD against `python3 -m http.server` and
// the credentials against the recording peer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "net/net_test_support.h"

using namespace std::chrono_literals;

// The log lines are counted over the whole run, so the second wait asks for two of them and cannot
// be met by the first boot.
TEST(HttpProgram, ProfileSurvivesARebootAndServesGetHeadAndCredentials) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();

    const uint16_t rec_port = net_test::free_port();
    const std::string rec_dir = fw.dir() + "/recorded";
    net_test::Peer recorder({"/usr/bin/python3", SOURCE_ROOT "/tests/e2e/peers/http_peer.py", "--port",
                             std::to_string(rec_port), "--log", rec_dir});
    const uint16_t web_port = net_test::free_port();
    const std::string www = fw.dir() + "/www";
    std::filesystem::create_directories(www);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // web server starts. Its text is 19 bytes with the newline, the length expected in the ring
    // below.
    std::ofstream(www + "/hello.txt") << "hello from the web\n";
    net_test::Peer web({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", www,
                        std::to_string(web_port)});
    ASSERT_TRUE(net_test::wait_tcp(rec_port, 10s));
    ASSERT_TRUE(net_test::wait_tcp(web_port, 10s));
    {
        // Lives only in this block: the connection is given up before the reboot and a new one is
        // made after it.
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        std::string got = host.ask(
            "AT#HTTPCFG=1,\"127.0.0.1\"," + std::to_string(rec_port) + ",1,\"me\",\"pw\"", "\r\nOK\r\n");
        EXPECT_NE(got.find("\r\nOK\r\n"), std::string::npos) << got;
    }
    // A result of 0 says only that the signal was sent; the second log line shows that the program
    // came up again.
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log();

    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    // The password reads back masked, so this covers the other fields; the recorded request at the
    // end covers the password.
    std::string got = host.ask("AT#HTTPCFG?", "\r\nOK\r\n");
    EXPECT_NE(got.find("#HTTPCFG: 1,\"127.0.0.1\"," + std::to_string(rec_port) + ",1,\"me\",\"******\""),
              std::string::npos)
        << got;
    EXPECT_NE(host.ask("AT#SGACT=1,1", "\r\nOK\r\n").find("\r\nOK\r\n"), std::string::npos);
    // Profile 0 is set up only after the reboot and without credentials. Its answer is not checked
    // here: a refusal would show in the query.
    host.ask("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(web_port), "\r\nOK\r\n");
    // The context view follows the activation a moment later: a 556 is retried.
    const std::string ring = "#HTTPRING: 0,200,\"text/plain\",19\r\n";
    for (int i = 0; i < 20; i++) {
        got = host.ask("AT#HTTPQRY=0,0,\"/hello.txt\"", ring, 3s);
        // Any answer other than 556 ends the loop, another error too, so the check after it
        // decides.
        if (got.find("+CME ERROR: 556") == std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(got.find(ring), std::string::npos) << got;
    got = host.ask("AT#HTTPRCV=0", "\r\nOK\r\n", 10s);
    EXPECT_NE(got.find("<<<hello from the web\n\r\nOK\r\n"), std::string::npos) << got;
    // HEAD on the same file reports no type and length 0, not 19, as no body arrives.
    got = host.ask("AT#HTTPQRY=0,1,\"/hello.txt\"", "#HTTPRING: 0,200,\"\",0\r\n", 10s);
    EXPECT_NE(got.find("#HTTPRING: 0,200,\"\",0"), std::string::npos) << got;

    // The sealed password came back with the reboot.
    got = host.ask("AT#HTTPQRY=1,0,\"/bytes?n=1\"", "#HTTPRING: 1,200,\"text/plain\",1\r\n", 10s);
    EXPECT_NE(got.find("#HTTPRING: 1,200,"), std::string::npos) << got;
    std::string req = FirmwareProcess::read_file(rec_dir + "/req_1.txt");
    // Basic authentication carries user and password together, so an exact match needs both
    // restored unmasked.
    EXPECT_NE(req.find("Authorization: Basic bWU6cHc=\r\n"), std::string::npos) << req;
}
