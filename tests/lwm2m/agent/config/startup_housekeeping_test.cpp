// The core start-up stub on the booted firmware, wired as the firmware wires
// it: after a new image it keeps the agent whose status says so, cleans the
// other and removes the marker; staged data of the maker's agent is promoted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_named.h"

namespace {

using namespace std::chrono_literals;

struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void stub_task(void *arg) {
    lwm2m_m2m_stub_main(nullptr);
    auto *d = static_cast<Done *>(arg);
    {
        std::lock_guard lk(d->m);
        d->done = true;
    }
    d->cv.notify_all();
}

TEST(StartupHousekeeping, NewImageKeepsTheProtectedAgentAndCleansTheOther) {
    FirmwareBench fw;
    const std::string scenario = fw.root() + "/scenario.ini";
    std::ofstream(scenario) << "[nv]\n50107 = \"VZW\"\n";
    fw.set_modem_file(scenario);
    fw.put_file("lwm2m/fwUpdated", "");
    for (const char *c : {"ZVL", "VZW"}) {
        const std::string d = std::string("lwm2m/") + c;
        fw.put_file(d + "/CUR/3_0", "cur");
        fw.put_file(d + "/BST/0_0", "bst");
        fw.put_file(d + "/DEF/0_0", "def");
        fw.put_file(d + "/config/srv_cfg", "srv");
        fw.put_file(d + "/config/MSISDN", "");
    }
    fw.put_file("lwm2m/ZVL/0_0_STS", "1_0=0\n");
    fw.put_file("lwm2m/ZVL/0_0_STS_NC", "1_0=0\nnew\n");
    fw.put_file("lwm2m/ZVL/CUR_DM/3_0", "staged");
    ASSERT_TRUE(fw.boot());

    Done done;
    ovra_os_task task = nullptr;
    ASSERT_EQ(os_task_create(&task,
                             {{OVRA_OS_ATTR_NAME, "lwm2m"},
                              {OVRA_OS_TASK_ATTR_STACK_SIZE, 10240},
                              {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                             stub_task, &done),
              OVRA_OS_SUCCESS);
    {
        std::unique_lock lk(done.m);
        ASSERT_TRUE(done.cv.wait_for(lk, 20s, [&] { return done.done; }));
    }
    // The maker's agent: staged data promoted, then kept over the new image.
    EXPECT_TRUE(fw.file_exists("lwm2m/ZVL/CUR/3_0"));
    EXPECT_FALSE(fw.file_exists("lwm2m/ZVL/CUR_DM"));
    EXPECT_TRUE(fw.file_exists("lwm2m/ZVL/0_0_STS"));
    // The operator's agent: cleaned down to its defaults.
    EXPECT_FALSE(fw.file_exists("lwm2m/VZW/CUR"));
    EXPECT_FALSE(fw.file_exists("lwm2m/VZW/BST"));
    EXPECT_FALSE(fw.file_exists("lwm2m/VZW/config/srv_cfg"));
    EXPECT_TRUE(fw.file_exists("lwm2m/VZW/DEF/0_0"));
    EXPECT_FALSE(fw.file_exists("lwm2m/fwUpdated"));
}

}  // namespace
