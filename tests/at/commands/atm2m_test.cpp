#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"
#include "at/commands/atm2m.h"
#include "tests/runtime/appmng/app_fixture.h"

namespace {

using namespace std::chrono_literals;

class M2mCommands : public testing::Test {
   protected:
    void SetUp() override {
        app_ = sample_app_bytes();
        ASSERT_FALSE(app_.empty()) << "sample application not built: " << sample_app_path();
        ASSERT_TRUE(at_terminals_bind_mem());
    }
    void TearDown() override {
        if (fw_.booted()) ovra_apps_run_all(4, 0);
    }
    void boot() {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        OVRA_ATP_HANDLE h = nullptr;
        ASSERT_EQ(1, ovra_atp_get_atp_handle(&h));
        // Until the AT module start-up list runs it, register here.
        ASSERT_EQ(1, app_init_atm2m(h));
    }
    std::string file(const std::string &fs_path) {
        std::ifstream in(fw_.host_path(fs_path), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool cmd(const std::string &line, const std::string &answer) {
        uart_.send(line + "\r");
        return uart_.expect(answer);
    }

    FirmwareBench fw_;
    std::string app_;
    AtTerminal uart_{1};
};

TEST_F(M2mCommands, RunAndArgChangeTheConfigurationFile) {
    fw_.put_file("/mod/sample.bin", app_);
    boot();
    EXPECT_TRUE(cmd("AT#M2MRUN=1,\"sample.bin\",5", "\r\nOK\r\n"));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=5\n\n", file("/mod/appcfg.ini"));
    EXPECT_TRUE(cmd("AT#M2MARG=\"sample.bin\",\"one\",\"two\"", "\r\nOK\r\n"));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=5\nargs=one,two,\n\n", file("/mod/appcfg.ini"));
    EXPECT_TRUE(cmd("AT#M2MARG=\"sample.bin\",\"\"", "\r\nOK\r\n"));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=5\n\n", file("/mod/appcfg.ini"));
    EXPECT_TRUE(cmd("AT#M2MRUN=0", "\r\nOK\r\n"));
    EXPECT_EQ("[sample.bin]\nrun=0\ndelay=5\n\n", file("/mod/appcfg.ini"));
    // A hand edit of the file is picked up by the next #M2MRUN.
    fw_.put_file("/mod/appcfg.ini", "[sample.bin]\nrun=0\ndelay=9\n");
    EXPECT_TRUE(cmd("AT#M2MRUN=1", "\r\nOK\r\n"));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=9\n\n", file("/mod/appcfg.ini"));
}

TEST_F(M2mCommands, BadParametersAreRefused) {
    fw_.put_file("/mod/sample.bin", app_);
    boot();
    ASSERT_TRUE(cmd("AT#M2MRUN=1,\"sample.bin\"", "\r\nOK\r\n"));
    const char *bad[] = {
        "AT#M2MRUN=6",                     // mode out of range
        "AT#M2MRUN=11,\"sample.bin\"",     // two digits
        "AT#M2MRUN=2",                     // mode 2 needs a file
        "AT#M2MRUN=1,\"sample.bin\",61",   // delay out of range
        "AT#M2MRUN=1,\"sample.bin\",007",  // three digits
        "AT#M2MRUN=1,\"../sample.bin\"",   // not a plain name
        "AT#M2MRUN=1,\"sample.exe\"",
        "AT#M2MRUN=1,\"nothere.bin\"",       // no such file
        "AT#M2MARG=\"sample.bin\",\"a,b\"",  // separator in an argument
        "AT#M2MARG=\"sample.bin\",\"0123456789012345678901234567890123\"",
        "AT#M2MARG=\"other.bin\",\"x\"",  // not listed
    };
    for (const char *line : bad) EXPECT_TRUE(cmd(line, "ERROR")) << line << ": " << uart_.pending();
    EXPECT_TRUE(cmd("AT#M2MRUN=0,\"nothere.bin\"", "\r\nOK\r\n"));  // nothing to disable
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=0\n\n", file("/mod/appcfg.ini"));
}

TEST_F(M2mCommands, StartAndStopNow) {
    fw_.put_file("/mod/sample.bin", app_);
    boot();
    ASSERT_TRUE(cmd("AT#M2MRUN=2,\"sample.bin\"", "\r\nOK\r\n"));
    EXPECT_TRUE(fw_.wait_for_log("sample_app: running", 5s));
    EXPECT_TRUE(cmd("AT#M2MRUN=3,\"sample.bin\"", "ERROR"));  // running already
    EXPECT_TRUE(cmd("AT#M2MRUN=4,\"sample.bin\"", "\r\nOK\r\n"));
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName("sample.bin");
    uint32_t state = 0;
    ASSERT_EQ(0, ovra_appMng_getItem(a, OVRA_APP_ITEM_STATE, &state, sizeof state));
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_STOPPED), state);
}

TEST_F(M2mCommands, WriteStoresTheBytesAfterThePrompt) {
    boot();
    uart_.send("AT#M2MWRITE=\"data.bin\",10\r");
    ASSERT_TRUE(uart_.expect(">>>")) << uart_.pending() << fw_.diag_log();
    uart_.send("0123");
    std::this_thread::sleep_for(50ms);
    uart_.send("456789");
    ASSERT_TRUE(uart_.expect("\r\nOK\r\n"));
    EXPECT_EQ("0123456789", file("/mod/data.bin"));
    EXPECT_TRUE(cmd("AT#M2MWRITE=\"/nv/item_files/x\",3", "ERROR"));  // protected area
    EXPECT_TRUE(cmd("AT#M2MWRITE=\"data.bin\",0", "ERROR"));
    EXPECT_TRUE(cmd("AT", "\r\nOK\r\n"));
}

TEST_F(M2mCommands, WriteTimesOutAndKeepsTheOldFile) {
    fw_.put_file("/mod/data.bin", "old");
    boot();
    kernel_set_time_scale(20);  // the time-out is ten seconds of silence
    uart_.send("AT#M2MWRITE=\"data.bin\",100\r");
    ASSERT_TRUE(uart_.expect(">>>")) << uart_.pending() << fw_.diag_log();
    uart_.send("partial");
    EXPECT_TRUE(uart_.expect("ERROR", 5s));
    EXPECT_EQ("old", file("/mod/data.bin"));
    EXPECT_FALSE(fw_.file_exists("/mod/data.bin.part"));
    EXPECT_TRUE(cmd("AT", "\r\nOK\r\n"));
    kernel_set_time_scale(1);
}

}  // namespace
