#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/firmware_bench.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_rm.h"
#include "tests/runtime/appmng/app_fixture.h"

namespace {

using namespace std::chrono_literals;

// The sample application of the SDK, installed in "/mod/" with its entry in
// the configuration file, is started by the firmware at boot.
TEST(SampleApp, StartsAtBootAndUsesTasksQueuesFilesAndTimers) {
    std::string app = sample_app_bytes();
    ASSERT_FALSE(app.empty()) << "sample application not built: " << sample_app_path();
    FirmwareBench fw;
    fw.put_file("/mod/sample_app.bin", app);
    fw.put_file("/mod/appcfg.ini", "[sample_app.bin]\nrun=1\ndelay=0\nargs=alpha,beta,\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_log("sample_app: started with 2 arguments", 10s)) << fw.diag_log();
    EXPECT_TRUE(fw.wait_for_log("sample_app: argument 2: beta", 2s));
    EXPECT_TRUE(fw.wait_for_log("sample_app: running", 5s));
    // Three expiries of the timer reach the worker task through its queue.
    for (int i = 0; i < 500 && fw.log_count("sample_app: worker got message 1") < 3; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(3, fw.log_count("sample_app: worker got message 1"));
    EXPECT_EQ(3, fw.log_count("sample_app: timer expired"));
    std::ifstream in(fw.host_path("/mod/sample_app.txt"));
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ("hello from sample_app.bin\n", s.str());

    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName("sample_app.bin");
    ASSERT_NE(nullptr, a);
    int clients = ovra_rm_client_count();
    ASSERT_EQ(0, ovra_appMng_stop(a));
    EXPECT_EQ(clients - 1, ovra_rm_client_count());
}

}  // namespace
