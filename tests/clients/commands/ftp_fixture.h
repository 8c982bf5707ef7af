#pragma once

// The #FTP tests' fixture: the booted firmware with an AT terminal on UART1
// (http_fixture.h) and pyftpdlib on loopback serving a folder of the test.

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../../e2e/peers/ftp_peers.h"
#include "http_fixture.h"
#include "platform/flash/flash.h"

namespace ftp_test {

using namespace std::chrono_literals;

class FtpAt : public http_test::HttpAt {
   public:
    void TearDown() override { flash_ctl_fail_write_after(-1); }
    void server_up(int send_limit = 0, const std::string &cert = "") {
        setenv("PYFTPD_DEBUG", "1", 1);
        if (send_limit)
            setenv("PYFTPD_SEND_LIMIT", std::to_string(send_limit).c_str(), 1);
        else
            unsetenv("PYFTPD_SEND_LIMIT");
        home = dir.file("home");
        mkdir(home.c_str(), 0755);
        ftpd = std::make_unique<ftp_peers::PyFtpd>("127.0.0.1", home, cert);
        ASSERT_TRUE(ftpd->ready());
    }
    void open(const std::string &extra = ",1") {
        cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\"" + extra + "\r", "OK\r\n", 20s);
    }
    std::string log() const { return http_test::slurp(dir.file("pyftpd.log")); }
    // The server logs a command once it has handled it, which can be just
    // after the module reported the transfer's end.
    bool log_shows(const std::string &text, std::chrono::milliseconds t = 10s) const {
        for (auto end = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(20ms))
            if (log().find(text) != std::string::npos) return true;
        return log().find(text) != std::string::npos;
    }
    std::string efs(const std::string &name) const { return http_test::slurp(fw.efs_path() + "/" + name); }
    bool efs_exists(const std::string &name) const {
        struct stat st;
        return ::stat((fw.efs_path() + "/" + name).c_str(), &st) == 0;
    }
    // Waits for the final result of a command whose output runs before it;
    // returns the output before "OK" or "+CME ERROR: N" and the result.
    std::string until_final(std::string &final, std::chrono::milliseconds t = 30s) {
        final = "timeout";
        auto until = std::chrono::steady_clock::now() + t;
        std::string got;
        while (std::chrono::steady_clock::now() < until) {
            got += term.read_all(20ms, 200ms);
            for (const char *end : {"\r\nOK\r\n", "+CME ERROR: "}) {
                size_t at = got.find(end);
                if (at == std::string::npos) continue;
                size_t eol = got.find("\r\n", at + 2);
                if (end[0] == '+' && eol == std::string::npos) continue;
                final = end[0] == '+' ? got.substr(at, eol - at) : "OK";
                return got.substr(0, at);
            }
        }
        return got;
    }
    // Sends +++ after the guard time and waits for `final` (NO CARRIER / OK).
    void escape(const std::string &final) {
        std::this_thread::sleep_for(300ms);  // the guard time before the escape
        ASSERT_TRUE(term.send("+++"));
        auto until = std::chrono::steady_clock::now() + 30s;
        std::string tail;
        while (std::chrono::steady_clock::now() < until) {
            tail += term.read_all(20ms, 200ms);
            if (tail.find(final) != std::string::npos) return;
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
        ADD_FAILURE() << "no " << final << " after the escape";
    }

    ftp_peers::TempDir dir;
    std::string home;
    std::unique_ptr<ftp_peers::PyFtpd> ftpd;
};

}  // namespace ftp_test
