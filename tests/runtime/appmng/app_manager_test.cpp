#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/firmware_bench.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "tests/runtime/appmng/app_fixture.h"

namespace {

using namespace std::chrono_literals;

class AppManager : public testing::Test {
   protected:
    void SetUp() override {
        app_ = sample_app_bytes();
        ASSERT_FALSE(app_.empty()) << "sample application not built: " << sample_app_path();
    }
    void TearDown() override {
        if (fw_.booted()) ovra_apps_run_all(4, 0);
    }
    void boot() {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
    }
    uint32_t item(OVRA_APP_HANDLE a, int which) {
        uint32_t v = 0xFFFF;
        EXPECT_EQ(0, ovra_appMng_getItem(a, which, &v, sizeof v));
        return v;
    }
    std::string file(const std::string &fs_path) {
        std::ifstream in(fw_.host_path(fs_path));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    FirmwareBench fw_;
    std::string app_;
};

TEST_F(AppManager, NamesOutsidePlainBinFilesAreRefused) {
    const char *bad[] = {".bin",
                         "abcd",
                         "app.exe",
                         "../x.bin",
                         "dir/app.bin",
                         "/mod/app.bin",
                         "a..b.bin",
                         "with space.bin",
                         "semi;colon.bin",
                         "sect]ion.bin",
                         "0123456789012345678901234567890123456789012345678901234567890.bin"};
    for (const char *n : bad) EXPECT_EQ(0, ovra_appMng_name_valid(n)) << n;
    const char *good[] = {"ab.bin", "sample_app.bin",
                          "012345678901234567890123456789012345678901234567890123456789.bin"};
    for (const char *n : good) EXPECT_EQ(1, ovra_appMng_name_valid(n)) << n;
}

TEST_F(AppManager, ConfigurationFileEntriesBecomeTheList) {
    fw_.put_file("/mod/one.bin", app_);
    fw_.put_file("/mod/appcfg.ini",
                 "[one.bin]\nrun=1\ndelay=5\nargs=a,b,\n\n"
                 "[missing.bin]\nrun=0\n\n"
                 "[../evil.bin]\nrun=1\n\n"
                 "[two.bin]\nrun=7\ndelay=99\nnonsense\n");
    boot();
    ASSERT_EQ(0, ovra_appMng_ini_update());
    EXPECT_EQ(3, ovra_appMng_count());
    OVRA_APP_HANDLE one = ovra_appMng_getHandleByName("one.bin");
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1u, item(one, OVRA_APP_ITEM_RUN));
    EXPECT_EQ(5u, item(one, OVRA_APP_ITEM_DELAY));
    EXPECT_EQ(2u, item(one, OVRA_APP_ITEM_ARG_COUNT));
    // Values out of range keep their defaults; the refused entry is logged.
    OVRA_APP_HANDLE two = ovra_appMng_getHandleByName("two.bin");
    ASSERT_NE(nullptr, two);
    EXPECT_EQ(0u, item(two, OVRA_APP_ITEM_RUN));
    EXPECT_EQ(0u, item(two, OVRA_APP_ITEM_DELAY));
    EXPECT_EQ(nullptr, ovra_appMng_getHandleByName("../evil.bin"));
    EXPECT_TRUE(fw_.wait_for_log("refused", 2s));
    // A missing file empties the list.
    ASSERT_EQ(0, std::remove(fw_.host_path("/mod/appcfg.ini").c_str()));
    ASSERT_EQ(0, ovra_appMng_ini_update());
    EXPECT_EQ(0, ovra_appMng_count());
}

TEST_F(AppManager, AddChecksTheFileAndWritesTheConfiguration) {
    fw_.put_file("/mod/sample.bin", app_);
    boot();
    EXPECT_EQ(OVRA_APPMNG_ERR_NAME, ovra_appMng_add("../sample.bin", 1, 0));
    EXPECT_EQ(OVRA_APPMNG_ERR_NO_FILE, ovra_appMng_add("other.bin", 1, 0));
    ASSERT_EQ(0, ovra_appMng_add("sample.bin", 1, 3));
    EXPECT_EQ(OVRA_APPMNG_ERR_EXISTS, ovra_appMng_add("sample.bin", 1, 3));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=3\n\n", file("/mod/appcfg.ini"));
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName("sample.bin");
    ASSERT_EQ(0, ovra_appMng_setItem(a, OVRA_APP_ITEM_ARGS, reinterpret_cast<uintptr_t>("x,y,")));
    EXPECT_EQ(OVRA_APPMNG_ERR_PARAM, ovra_appMng_setItem(a, OVRA_APP_ITEM_DELAY, 61));
    EXPECT_EQ(OVRA_APPMNG_ERR_PARAM,
              ovra_appMng_setItem(a, OVRA_APP_ITEM_ARGS, reinterpret_cast<uintptr_t>("a\n[x]")));
    EXPECT_EQ(OVRA_APPMNG_ERR_ITEM, ovra_appMng_setItem(a, 99, 0));
    EXPECT_EQ("[sample.bin]\nrun=1\ndelay=3\nargs=x,y,\n\n", file("/mod/appcfg.ini"));
}

TEST_F(AppManager, StartedApplicationRunsAndItsStopReleasesEverything) {
    fw_.put_file("/mod/sample.bin", app_);
    boot();
    ASSERT_EQ(0, ovra_appMng_add("sample.bin", 0, 0));
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName("sample.bin");
    ASSERT_EQ(0, ovra_appMng_setItem(a, OVRA_APP_ITEM_ARGS, reinterpret_cast<uintptr_t>("alpha,")));
    int clients = ovra_rm_client_count();
    ASSERT_EQ(0, ovra_appMng_start(a));
    EXPECT_EQ(OVRA_APPMNG_ERR_STATE, ovra_appMng_start(a));
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_RUNNING), item(a, OVRA_APP_ITEM_STATE));
    EXPECT_TRUE(fw_.wait_for_log("sample_app: argument 1: alpha", 5s));
    EXPECT_TRUE(fw_.wait_for_log("sample_app: worker got message 1", 5s));
    EXPECT_EQ("hello from sample.bin\n", file("/mod/sample_app.txt"));
    EXPECT_EQ(clients + 1, ovra_rm_client_count());
    ASSERT_EQ(0, ovra_appMng_stop(a));
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_STOPPED), item(a, OVRA_APP_ITEM_STATE));
    EXPECT_EQ(clients, ovra_rm_client_count());
    EXPECT_EQ(OVRA_APPMNG_ERR_STATE, ovra_appMng_stop(a));
    // It can run again.
    ASSERT_EQ(0, ovra_appMng_start(a));
    for (int i = 0; i < 500 && fw_.log_count("sample_app: running") < 2; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(2, fw_.log_count("sample_app: running"));
    ASSERT_EQ(0, ovra_appMng_stop(a));
}

TEST_F(AppManager, BadModulesFailAndTheFirmwareGoesOn) {
    fw_.put_file("/mod/garbage.bin", "this is not a module");
    boot();
    ASSERT_EQ(0, ovra_appMng_add("garbage.bin", 1, 0));
    OVRA_APP_HANDLE g = ovra_appMng_getHandleByName("garbage.bin");
    EXPECT_EQ(OVRA_APPMNG_ERR_LOAD, ovra_appMng_start(g));
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_FAILED), item(g, OVRA_APP_ITEM_STATE));
    EXPECT_TRUE(fw_.wait_for_log("garbage.bin not loaded", 2s));
    // The file goes away behind the manager's back.
    ASSERT_EQ(0, std::remove(fw_.host_path("/mod/garbage.bin").c_str()));
    EXPECT_EQ(OVRA_APPMNG_ERR_NO_FILE, ovra_appMng_start(g));
    int passes = fw_.log_count("Cnt M2M main");
    for (int i = 0; i < 300 && fw_.log_count("Cnt M2M main") == passes; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(fw_.log_count("Cnt M2M main"), passes);
}

TEST_F(AppManager, RunFlagStartsAfterTheDelay) {
    fw_.put_file("/mod/sample.bin", app_);
    fw_.put_file("/mod/appcfg.ini", "[sample.bin]\nrun=1\ndelay=2\n");
    boot();
    ASSERT_EQ(1, ovra_appMng_start_at_boot());
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName("sample.bin");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_WAITING), item(a, OVRA_APP_ITEM_STATE));
    EXPECT_FALSE(fw_.wait_for_log("sample_app: running", 1s));
    EXPECT_TRUE(fw_.wait_for_log("sample_app: running", 5s));
    EXPECT_EQ(static_cast<uint32_t>(OVRA_APP_RUNNING), item(a, OVRA_APP_ITEM_STATE));
}

}  // namespace
