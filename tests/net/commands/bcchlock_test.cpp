// AT#BCCHLOCK typed on the module's AT port: set, read and test forms, their
// parameter checks, and a lock that another path changed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/commands/atbcchlock.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_atp.h"
#include "platform/modem/modem_internal.h"

using namespace std::chrono_literals;

namespace {

class Bcchlock : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        OVRA_ATP_HANDLE h = nullptr;
        ASSERT_EQ(ovra_atp_get_atp_handle(&h), 1);
        // Until the AT module start-up list runs it, register here.
        ASSERT_EQ(app_init_atbcchlock(h), 1);
        line("ATE0");
        ASSERT_EQ(line("AT+CMEE=1"), "\r\nOK\r\n");
    }
    // One command line and everything up to its final result.
    std::string line(const std::string &text) {
        uart_.send(text + "\r");
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string &p = uart_.pending();
            if (p.ends_with("OK\r\n") || p.ends_with("ERROR\r\n") ||
                (p.find("+CME ERROR: ") != std::string::npos && p.ends_with("\r\n")))
                return uart_.read_all(20ms);
            std::this_thread::sleep_for(5ms);
        }
        return "timeout: " + uart_.read_all(20ms);
    }
    FirmwareBench fw_;
    AtTerminal uart_{1};
};

TEST_F(Bcchlock, SetThenReadShowsTheLock) {
    EXPECT_EQ(line("AT#BCCHLOCK=1024,0,65535,6300,1F7"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,6300,01F7\r\n\r\nOK\r\n");
    // An empty PCI field keeps the lock's PCI.
    EXPECT_EQ(line("AT#BCCHLOCK=,,,6400"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,6400,01F7\r\n\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK=1024,0,65535,0,FFFF"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,0,FFFF\r\n\r\nOK\r\n");
}

// PCI 0 is a real cell; only 0,FFFF means "no lock", on the modem too.
TEST_F(Bcchlock, AFreshModuleReadsUnlockedAndPciZeroLocks) {
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,0,FFFF\r\n\r\nOK\r\n");
    std::string reply;
    EXPECT_EQ(line("AT#BCCHLOCK=1024,0,65535,6300,0"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,6300,0000\r\n\r\nOK\r\n");
    ASSERT_TRUE(modem_vat_command(30, "?", reply));
    EXPECT_EQ(reply.rfind("#EARFCNLOCK: 6300,0\r\n", 0), 0u) << reply;
    EXPECT_EQ(line("AT#BCCHLOCK=1024,0,65535,0,FFFF"), "\r\nOK\r\n");
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,0,FFFF\r\n\r\nOK\r\n");
    ASSERT_TRUE(modem_vat_command(30, "?", reply));
    EXPECT_EQ(reply.rfind("#EARFCNLOCK: 0,ffff\r\n", 0), 0u) << reply;
}

TEST_F(Bcchlock, BadFieldsGiveTheirErrors) {
    const struct {
        const char *line;
        const char *answer;
    } cases[] = {
        {"AT#BCCHLOCK=1024,0,65535,6300,1F8", "+CME ERROR: 36"},
        {"AT#BCCHLOCK=1024,0,65535,6300,0x1G", "+CME ERROR: 35"},
        {"AT#BCCHLOCK=1024,0,65535,6300,FFFF", "+CME ERROR: 3"},  // lock off needs EARFCN 0
        {"AT#BCCHLOCK=1023", "+CME ERROR: 36"},
        {"AT#BCCHLOCK=1024,1", "+CME ERROR: 36"},
        {"AT#BCCHLOCK=1024,0,65534", "+CME ERROR: 36"},
        {"AT#BCCHLOCK=x", "+CME ERROR: 35"},
        {"AT#BCCHLOCK=1024,0,65535,63a0", "+CME ERROR: 35"},
        {"AT#BCCHLOCK=1024,0,65535,99999999999", "+CME ERROR: 36"},
        {"AT#BCCHLOCK=1024,0,65535,7000,1", "+CME ERROR: 3"},  // in no band the modem has
        {"AT#BCCHLOCK=1024,0,65535,6300,1,2", "+CME ERROR: 277"},
    };
    for (auto &c : cases) EXPECT_EQ(line(c.line), std::string("\r\n") + c.answer + "\r\n") << c.line;
}

TEST_F(Bcchlock, ALockChangedElsewhereIsNotHiddenByTheCache) {
    ASSERT_EQ(line("AT#BCCHLOCK=1024,0,65535,6300,1F7"), "\r\nOK\r\n");
    // The modem's own command moves the lock behind the command's back.
    std::string reply;
    ASSERT_TRUE(modem_vat_command(30, "=6400,2A", reply)) << reply;
    EXPECT_EQ(line("AT#BCCHLOCK?"), "\r\n#BCCHLOCK: 1024,0,65535,6400,002A\r\n\r\nOK\r\n");
    ASSERT_TRUE(modem_vat_command(30, "=6400,2B", reply));
    // The same set as before must reach the modem again, not end at a stale OK.
    EXPECT_EQ(line("AT#BCCHLOCK=1024,0,65535,6300,1F7"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_vat_command(30, "?", reply));
    EXPECT_EQ(reply.rfind("#EARFCNLOCK: 6300,1f7", 0), 0u) << reply;
}

TEST_F(Bcchlock, TestFormListsTheChannelsOfTheCurrentBands) {
    std::string answer = line("AT#BCCHLOCK=?");
    EXPECT_EQ(answer.rfind("\r\n#BCCHLOCK: (1024),(0),(65535),(0-599,", 0), 0u) << answer;
    EXPECT_NE(answer.find(",6150-6449,"), std::string::npos) << answer;
    EXPECT_NE(answer.find("),(0000-01F7,FFFF)\r\n\r\nOK\r\n"), std::string::npos) << answer;
}

}  // namespace
