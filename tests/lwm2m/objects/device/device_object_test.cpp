// The Device object's handler on a client of the booted firmware: identity
// reads, the time zone texts, the virtual clock, error codes and memory.
#include <gtest/gtest.h>

#include <chrono>

#include <string.h>

#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/objects/device/device_object.h"
#include "ovra/ovra_rtc.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/util/agent_files.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/objects/objects_fixture.h"
#include "tests/runtime/os/os_test_util.h"

namespace {

class DeviceObjectTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());  // the NV service confirms clock writes from here
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
        zavel_lwm2m_object_define(&zavel_device_object, client);
        zavel_device_object.create_instance(client, 0);
    }
    void TearDown() override { objects_test::delete_client(client); }
    int read(int r, int ri, std::string *text, int64_t *number = nullptr) {
        void *v = nullptr;
        int len = 0;
        int rc = zavel_device_object.handler(client, LWM2M_H_READ, 3, 0, r, ri, &v, &len, nullptr);
        if (rc == 205 && text) *text = std::string(static_cast<const char *>(v), size_t(len));
        if (rc == 205 && number) {
            if (len == 4) *number = *static_cast<int32_t *>(v);
            if (len == 8) *number = *static_cast<int64_t *>(v);
        }
        return rc;
    }
    int write(int r, const void *bytes, int length) {
        void *v = const_cast<void *>(bytes);
        int len = length;
        bool changed = false;
        return zavel_device_object.handler(client, LWM2M_H_WRITE, 3, 0, r, 0, &v, &len, &changed);
    }
    int zone() {
        int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
        ovra_rtc_time t{};
        EXPECT_EQ(ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_GET_TIME, &t), 0);
        ovra_rtc_close(fd);
        return t.timezone;
    }

    FirmwareBench fw;
    StaticClient *client = nullptr;
};

TEST_F(DeviceObjectTest, IdentityTextsComeFromTheDeviceInformation) {
    // The two version resources swap their sources by the agent's mode.
    int mode = zavel_lwm2m_appconfig_get_mode();
    struct Row {
        int resource;
        int (*get)(char *, size_t);
    } rows[] = {{0, zavel_lwm2m_utils_get_manufacturer},
                {1, zavel_lwm2m_utils_get_model},
                {2, zavel_lwm2m_utils_get_imei},
                {3, mode == 0 ? zavel_lwm2m_utils_get_sw_version : zavel_lwm2m_utils_get_fw_version},
                {18, zavel_lwm2m_utils_get_hw_version},
                {19, mode == 0   ? zavel_lwm2m_utils_get_fw_version
                     : mode == 1 ? zavel_lwm2m_utils_get_svn
                                 : zavel_lwm2m_utils_get_sw_version}};
    for (const Row &row : rows) {
        char want[256] = "";
        ASSERT_EQ(row.get(want, sizeof want), 0) << row.resource;
        std::string got;
        ASSERT_EQ(read(row.resource, -1, &got), 205) << row.resource;
        EXPECT_EQ(got, want) << row.resource;
        EXPECT_FALSE(got.empty()) << row.resource;
    }
    std::string type;
    ASSERT_EQ(read(17, -1, &type), 205);
    EXPECT_EQ(type, "CellularModule");
}

TEST_F(DeviceObjectTest, UtcOffsetAcceptsOnlyWholeQuarterHourTexts) {
    // Mode 0 writes and reads the "UTC" form, every other mode the bare one.
    int mode = zavel_lwm2m_appconfig_get_mode();
    std::string prefix = mode == 0 ? "UTC" : "";
    std::string other_form = mode == 0 ? "+01:00" : "UTC+01:00";
    struct Case {
        std::string text;
        int expect;
        int zone;  // after the write
    } cases[] = {
        {prefix + "+05:30", 204, 22}, {prefix + "+05:20", 400, 22},  {prefix + "+05:60", 400, 22},
        {prefix + "+5:30", 400, 22},  {prefix + "+05:30x", 400, 22}, {prefix + "++05:30", 400, 22},
        {prefix + "+25:00", 400, 22}, {prefix + "+24:15", 400, 22},  {other_form, 400, 22},
        {prefix + "05:30", 400, 22},  {prefix + "-03:30", 204, -14}, {prefix + "+24:00", 204, 96},
        {prefix + "-00:45", 204, -3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(write(14, c.text.data(), int(c.text.size())), c.expect) << c.text;
        EXPECT_EQ(zone(), c.zone) << c.text;
    }
    std::string west = prefix + "-03:30";
    ASSERT_EQ(write(14, west.data(), int(west.size())), 204);
    std::string text;
    ASSERT_EQ(read(14, -1, &text), 205);
    EXPECT_EQ(text, west);

    // Both forms, whichever mode this task has.
    int q = 0;
    EXPECT_EQ(zavel_device_parse_utc_offset("UTC+05:30", 9, 0, &q), 0);
    EXPECT_EQ(q, 22);
    EXPECT_EQ(zavel_device_parse_utc_offset("+05:30", 6, 0, &q), -1);
    EXPECT_EQ(zavel_device_parse_utc_offset("UTC+05:30", 9, 3, &q), -1);
    EXPECT_EQ(zavel_device_parse_utc_offset("-05:45", 6, 3, &q), 0);
    EXPECT_EQ(q, -23);
    char out[16];
    zavel_device_format_utc_offset(-14, 0, out, sizeof out);
    EXPECT_STREQ(out, "UTC-03:30");
}

TEST_F(DeviceObjectTest, CurrentTimeMovesTheModuleClockAndRefusesZero) {
    int64_t before = 0;
    ASSERT_EQ(read(13, -1, nullptr, &before), 205);
    int64_t zero = 0;
    EXPECT_EQ(write(13, &zero, 8), 500);
    int64_t now = 0;
    ASSERT_EQ(read(13, -1, nullptr, &now), 205);
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 60) << "a refused write leaves the clock";

    int64_t target = 1893456000;  // 2030-01-01
    ASSERT_EQ(write(13, &target, 8), 204);
    ASSERT_EQ(read(13, -1, nullptr, &now), 205);
    EXPECT_GE(now, target);
    EXPECT_LT(now - target, 60);
}

TEST_F(DeviceObjectTest, ErrorCodesOutsideTheirRangeAnswer500) {
    int count = 0;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_device_object, client, 0, &count, 0);
    zavel_lwm2m_objects_unlock();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->record, nullptr);
    auto *codes = static_cast<int32_t *>(e->record) + 1;  // after the count word
    codes[1] = 9;
    int64_t n = -1;
    EXPECT_EQ(read(11, 0, nullptr, &n), 205);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(read(11, 1, nullptr, &n), 500);
    EXPECT_EQ(read(11, 10, nullptr, &n), 500);
    void *v = nullptr;
    int len = 0;
    EXPECT_EQ(zavel_device_object.handler(client, LWM2M_H_EXECUTE, 3, 0, 12, 0, &v, &len, nullptr), 200);
    EXPECT_EQ(read(11, 1, nullptr, &n), 205);
    EXPECT_EQ(n, 0);
}

TEST_F(DeviceObjectTest, MemoryFiguresAreTheRootFileSystemsInKib) {
    int64_t free_kib = 0, total_kib = 0;
    ASSERT_EQ(zavel_device_memory_kib(&free_kib, &total_kib), 0);
    int64_t got_free = -1, got_total = -1;
    ASSERT_EQ(read(10, -1, nullptr, &got_free), 205);
    ASSERT_EQ(read(21, -1, nullptr, &got_total), 205);
    EXPECT_GT(got_total, 0);
    EXPECT_LE(got_free, got_total);
    EXPECT_EQ(got_total, total_kib);

    // 8 GiB of 4 KiB blocks, 3 GiB free: products past 32 bits stay whole.
    OVRA_FS_STATVFS big{};
    big.f_bsize = 4096;
    big.f_blocks = 2097152;
    big.f_bfree = 786432;
    zavel_device_statvfs_kib(&big, &free_kib, &total_kib);
    EXPECT_EQ(total_kib, 8388608);
    EXPECT_EQ(free_kib, 3145728);
    // A KiB figure past 32 bits is answered as a 64-bit integer.
    void *v = nullptr;
    int len = 0;
    ASSERT_EQ(zavel_lwm2m_object_reply_int(int64_t(1) << 33, &v, &len), 205);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(*static_cast<int64_t *>(v), int64_t(1) << 33);
}

// Factory reset leaves the agent's marker, and both executes end in one
// reboot request 4 s later (module time).
TEST_F(DeviceObjectTest, FactoryResetLeavesTheMarkerThenTheModuleReboots) {
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);  // the agent task's context
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(0);
    ASSERT_NE(carrier, nullptr);
    std::string dir = std::string("lwm2m/") + carrier;
    ovra_fs_mkdir("lwm2m", 0770);
    ovra_fs_mkdir(dir.c_str(), 0770);  // the agent's folder, as its start leaves it
    std::string marker = dir + "/factoryReset";
    int rc = 0;
    RunInTask([&] {
        zavel_lwm2m_init_set_task_agent_id(nullptr, 0);
        void *v = nullptr;
        int len = 0;
        rc = zavel_device_object.handler(client, LWM2M_H_EXECUTE, 3, 0, 5, 0, &v, &len, nullptr);
    });
    ASSERT_EQ(rc, 200);
    EXPECT_EQ(file_size_get(marker.c_str()), 0) << marker;
    EXPECT_EQ(fw.reboot_requests(), 0) << "the reboot waits its 4 s";
    // A loaded machine may take its time over the 4 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fw.reboot_requests() == 0 && std::chrono::steady_clock::now() < end) ovra_os_taskSleep(1);
    EXPECT_EQ(fw.reboot_requests(), 1);
}
}  // namespace
