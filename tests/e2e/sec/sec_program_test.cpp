// The real firmware program: a fresh module answers #SECM? with 0, and the
// records written with #SECW (in clear and encrypted) and a sealed layer are
// there again after the program starts anew on the same root.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"

using namespace std::chrono_literals;

namespace {

std::string ask(TcpHost &host, const std::string &line) {
    return host.ask(line, "\r\nOK\r\n", 30s);
}

TEST(SecProgram, RecordsAndSealsSurviveARestart) {
    char dir[] = "/tmp/secprog-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string root = std::string(dir) + "/root";
    for (int run = 0; run < 2; run++) {
        const int port = tcp_free_port();
        ASSERT_GT(port, 0);
        FirmwareProcess fw({"--root", root, "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 30s)) << fw.err();
        ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
        if (run == 0) {
            EXPECT_NE(ask(host, "AT#SECM?").find("#SECM: 0\r\n"), std::string::npos);
            EXPECT_NE(ask(host, "AT#SECW=3,,\"NW\",\"C1EA\"").find("#SECW: \"C1EA\""), std::string::npos);
            EXPECT_NE(ask(host, "AT#SECW=4,2,\"NWE\",\"5EC2E7\"").find("OK"), std::string::npos);
            EXPECT_NE(ask(host, "AT#SECW=5,,\"NWE\",\"0102030405060708090A0B0C0D0E0F1011\"").find("OK"),
                      std::string::npos);
            EXPECT_NE(ask(host, "AT#SECM=1").find("OK"), std::string::npos);
        } else {
            EXPECT_NE(ask(host, "AT#SECM?").find("#SECM: 1\r\n"), std::string::npos);
            EXPECT_NE(ask(host, "AT#SECR=3").find("#SECR: \"C1EA\""), std::string::npos);
            EXPECT_NE(ask(host, "AT#SECR=5").find("#SECR: \"0102030405060708090A0B0C0D0E0F1011\""),
                      std::string::npos);
            // The user folders stay closed to #SEC while a layer is sealed.
            EXPECT_NE(host.ask("AT#SECR=4,2", "ERROR", 30s).find("ERROR"), std::string::npos);
        }
    }
    // Neither record's file holds the encrypted record's bytes in clear.
    std::string f = FirmwareProcess::read_file(root + "/efs/SDA/TSD/5");
    EXPECT_EQ(40u + 32, f.size());
    EXPECT_EQ(std::string::npos, f.find("\x01\x02\x03\x04\x05\x06\x07\x08"));
    std::filesystem::remove_all(dir);
}

}  // namespace
