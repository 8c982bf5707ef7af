// $AGNSSFDL and $AGNSSFINJ typed on a port of the booted firmware, against a
// pyftpdlib server on loopback, with cid 1 opened by #SGACT.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/commands/atgnss_xtra.h"
#include "e2e/peers/ftp_peers.h"
#include "net/pdp/atpdp_utils.h"

using namespace std::chrono_literals;
using namespace ftp_peers;

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k) s[k] = char((k * 131 + 7) & 0xFF);
    return s;
}

class AtGnssXtra : public ::testing::Test {
   protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.file("home"));
        dir.put("home/xtra.bin", body);
        server = std::make_unique<PyFtpd>("127.0.0.1", dir.file("home"));
        ASSERT_TRUE(server->ready());
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        cmd("AT+CMEE=1\r", "OK\r\n");
        cmd("AT#SGACT=1,1\r", "OK\r\n", 10s);
        for (int i = 0; i < 500 && !up_; ++i) {
            uint8_t *st = nullptr;
            up_ = atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &st) == 1 && st && *st == 1;
            if (!up_) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(up_);
    }
    void TearDown() override {
        if (up_) cmd("AT#SGACT=1,0\r", "OK\r\n", 10s);
    }
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 5s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
    }
    // Starts a download once the previous one has been torn down, and waits
    // for its URC.
    bool download(const std::string &url, const std::string &urc) {
        for (int k = 0; k < 100; ++k) {
            term.send("AT$AGNSSFDL=0,\"" + url + "\"\r");
            std::string got = term.read_all(50ms, 5s);
            if (got.find("OK\r\n") != std::string::npos)
                return got.find(urc) != std::string::npos || term.expect(urc, 30s);
            if (got.find("+CME ERROR: 100") == std::string::npos) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string xtra() {
        std::ifstream in(fw.host_path("/GNSS/xtra.bin"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string url(const std::string &tail) { return "ftp://user:secret@127.0.0.1:" + tail; }

    std::string body = pattern(1 << 20);
    TempDir dir;
    std::unique_ptr<PyFtpd> server;
    FirmwareBench fw;
    AtTerminal term{1};
    bool up_ = false;
};

TEST_F(AtGnssXtra, DownloadsRefusesASecondAndKeepsTheOldFileOnFailure) {
    std::string port = std::to_string(server->port());
    cmd("AT$AGNSSFDL=0,\"" + url(port + "/xtra.bin") + "\"\r", "OK\r\n");
    term.send("AT$AGNSSFDL=0,\"" + url(port + "/xtra.bin") + "\"\r");
    EXPECT_TRUE(term.expect("+CME ERROR: 100\r\n")) << term.pending();
    ASSERT_TRUE(term.expect("FTP download successful", 30s)) << term.pending();
    EXPECT_TRUE(xtra() == body) << xtra().size();

    // A missing remote file, a wrong password and port 0 all fail and keep it.
    for (auto tail : {url(port + "/missing.bin"), "ftp://user:wrong@127.0.0.1:" + port + "/xtra.bin",
                      url("0/xtra.bin"), std::string("ftp://127.0.0.1:65536/xtra.bin")}) {
        EXPECT_TRUE(download(tail, "FTP download failed")) << tail << term.pending();
        EXPECT_TRUE(xtra() == body) << tail;
    }
    EXPECT_EQ(fw.diag_log().find("secret"), std::string::npos) << "the password never reaches the log";
    cmd("AT$AGNSSFINJ=0\r", "OK\r\n", 10s);
}

TEST(AtGnssXtraUrl, FormsAndLimits) {
    char host[100], user[100], pass[100], path[200];
    uint16_t port = 0;
    EXPECT_EQ(ovra_gnss_parse_ftp_url("ftp://u:p@h:2121/a/b", host, user, pass, &port, path), 1);
    EXPECT_STREQ(host, "h");
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(pass, "p");
    EXPECT_EQ(port, 2121);
    EXPECT_STREQ(path, "a/b");
    EXPECT_EQ(ovra_gnss_parse_ftp_url("ftp://u:p@h/x", host, user, pass, &port, path), 1);
    EXPECT_EQ(port, 21);
    EXPECT_STREQ(user, "u");
    EXPECT_EQ(ovra_gnss_parse_ftp_url("ftp://h/dir/xtra.bin", host, user, pass, &port, path), 1);
    EXPECT_STREQ(host, "h");
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(path, "dir/xtra.bin");
    EXPECT_EQ(port, 21);
    EXPECT_EQ(ovra_gnss_parse_ftp_url("ftp://u:p@h:0/x", host, user, pass, &port, path), 0);
    EXPECT_EQ(ovra_gnss_parse_ftp_url("ftp://h:65536/x", host, user, pass, &port, path), 0);
    EXPECT_EQ(ovra_gnss_parse_ftp_url("http://h/x", host, user, pass, &port, path), 0);
    std::string long_host = "ftp://" + std::string(150, 'h') + "/x";
    EXPECT_EQ(ovra_gnss_parse_ftp_url(long_host.c_str(), host, user, pass, &port, path), 0);
    EXPECT_LE(strlen(host), 99u);
}

}  // namespace
