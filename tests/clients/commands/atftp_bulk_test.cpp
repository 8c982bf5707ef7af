// #FTPGET and #FTPPUT of 64 MB in online mode against pyftpdlib, the port and
// the server running flat out: every byte arrives, once and in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "bench/bulk_transfer.h"
#include "ftp_fixture.h"

namespace {

using namespace std::chrono_literals;
using ftp_test::FtpAt;

constexpr size_t kBytes = 64u << 20;

off_t _size(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

TEST_F(FtpAt, SixtyFourMegabytesEachWayArriveWholeAndInOrder) {
    boot();
    server_up();
    const std::string down = bulk::pattern(kBytes, 1), up = bulk::pattern(kBytes, 2);
    dir.put("home/down.bin", down);
    open();
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#SKIPESC=1\r", "OK\r\n");
    cmd("AT#FTPGET=\"down.bin\"\r", "\r\nCONNECT\r\n", 20s);
    EXPECT_EQ(bulk::expect_bytes(term, down, "\r\nNO CARRIER\r\n"), "");

    cmd("AT#FTPPUT=\"up.bin\"\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.send(up));
    // The server's file holds all but its last buffer until the data
    // connection closes.
    const std::string path = home + "/up.bin";
    for (auto end = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < end && _size(path) < off_t(kBytes - 65536);)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(_size(path), off_t(kBytes - 65536));
    std::this_thread::sleep_for(300ms);  // the guard time before the escape
    ASSERT_TRUE(term.send("+++"));
    cmd("", "NO CARRIER\r\n", 20s);
    EXPECT_EQ(bulk::first_difference(dir.get("home/up.bin"), up), "");
}

}  // namespace
