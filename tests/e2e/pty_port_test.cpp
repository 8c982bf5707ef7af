// A host types on a pseudo-terminal port of the real firmware program.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "bench/firmware_process.h"

using namespace std::chrono_literals;

namespace {

// Reads from fd until `want` has arrived or the time is up; all that came in *got.
bool read_until(int fd, const std::string &want, std::chrono::milliseconds timeout, std::string *got) {
    // The deadline is fixed once, so many small reads cannot stretch the total wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches all text so far, which finds a match split over two reads. Text already in *got
    // counts too, so callers clear it between commands.
    while (got->find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got->append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

TEST(PtyPort, AHostTypesAtOnUsb0AndReadsTheModemsAnswers) {
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "none", "--usb0", "pty", "--time-scale", "10"});
    std::string err;
    ASSERT_TRUE(fw.wait_err("usb0: /dev/pts/", 20s, &err)) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("usb0: (/dev/pts/[0-9]+)"))) << err;
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log();

    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    int fd = open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Raw mode turns off echo and CR/LF translation on this side, so the modem's "\r\nOK\r\n"
    // arrives byte for byte.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);

    std::string got;
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    EXPECT_TRUE(read_until(fd, "\r\nOK\r\n", 10s, &got)) << got;
    got.clear();
    ASSERT_EQ(write(fd, "AT+CGMI\r", 8), 8);
    EXPECT_TRUE(read_until(fd, "\r\nOK\r\n", 10s, &got)) << got;
    // The echo takes 8 bytes and "\r\nOK\r\n" 6, so more than 14 bytes means that something came
    // besides them.
    EXPECT_GT(got.size(), std::string("AT+CGMI\r\r\nOK\r\n").size()) << "manufacturer line expected: " << got;
    close(fd);
    // The dialogue belongs on the pty alone; none of it may show up on the program's standard
    // output.
    EXPECT_EQ(fw.out(), "");
}
