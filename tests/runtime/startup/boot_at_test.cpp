// A booted module answers a host on each physical AT port.
#include <gtest/gtest.h>

#include <chrono>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"

using namespace std::chrono_literals;

TEST(BootedModule, AnswersAtOnEachPhysicalPort) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    for (int port : {1, 3, 4}) {
        AtTerminal t(port);
        ASSERT_TRUE(t.send("AT\r"));
        EXPECT_TRUE(t.expect("\r\nOK\r\n", 5s)) << "port " << port << ": " << t.pending();
    }
}

TEST(BootedModule, ForwardsAnUnknownCommandToTheModemAndReportsItsError) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    AtTerminal t(1);
    ASSERT_TRUE(t.send("AT+CGMI\r"));
    EXPECT_TRUE(t.expect("\r\nOK\r\n", 5s)) << t.pending() << fw.diag_log();
    ASSERT_TRUE(t.send("AT+NOSUCH\r"));
    EXPECT_TRUE(t.expect("\r\nERROR\r\n", 5s)) << t.pending();
}
