// The agent's identity readers against the simulated modem's scenario: item
// texts, the MSISDN cut per agent and its bounded wait, SVN digits, the TID.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo_board.h"

using namespace std::chrono_literals;

namespace {

std::string scenario(const std::string &svn, const std::string &msisdn) {
    return "[identity]\nmanufacturer = Acme Radio\nmodel = AR-7\nrevision = R7.2\nimei = 356938035643809\n"
           "svn = " +
           svn + "\nimsi = 310410123456789\niccid = 8901410321111851072\nmsisdn = " + msisdn + "\n";
}

class DeviceInfo : public ::testing::Test {
   protected:
    explicit DeviceInfo(double time_scale = 1.0) : fw(FirmwareBench::Options{.time_scale = time_scale}) {}
    void boot(const std::string &svn, const std::string &msisdn) {
        std::string path = fw.root() + "/scenario.ini";
        std::ofstream(path) << scenario(svn, msisdn);
        fw.set_modem_file(path);
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    FirmwareBench fw;
};

using Reader = int (*)(char *, size_t);

TEST_F(DeviceInfo, IdentitiesFromTheScenario) {
    boot("07", "+15551234567890");
    struct Case {
        Reader read;
        const char *want;
    };
    const Case cases[] = {
        {zavel_lwm2m_utils_get_imei, "356938035643809"},
        {zavel_lwm2m_utils_get_manufacturer, "Acme Radio"},
        {zavel_lwm2m_utils_get_model, "AR-7"},
        {zavel_lwm2m_utils_get_imsi, "310410123456789"},
        {zavel_lwm2m_utils_get_iccid, "8901410321111851072"},
        {zavel_lwm2m_utils_get_svn, "07"},
    };
    for (const Case &c : cases) {
        char buf[64] = "x";
        EXPECT_EQ(c.read(buf, sizeof buf), 0) << c.want;
        EXPECT_STREQ(buf, c.want);
    }
    // The text must be shorter than the buffer.
    char imei[15];
    EXPECT_EQ(zavel_lwm2m_utils_get_imei(imei, sizeof imei), -1);
    EXPECT_EQ(zavel_lwm2m_utils_get_imei(nullptr, 16), -2);
    char buf[64];
    EXPECT_EQ(zavel_lwm2m_utils_get_info(buf, sizeof buf, 16, nullptr), -2);
    EXPECT_TRUE(fw.wait_for_log("zavel_lwm2m_utils_get_info(16) fails! INVALID ARGS", 2s));
    EXPECT_TRUE(fw.wait_for_log("zavel_lwm2m_utils_get_imei fails! LEN ERROR", 2s));
}

// The task's own handle serves its readers from its start to its end.
TEST_F(DeviceInfo, TaskKeepsItsInformationHandleUntilItGivesItBack) {
    boot("07", "+15551234567890");
    ASSERT_EQ(zavel_lwm2m_utils_info_init(), 0);
    const uintptr_t h = zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_INFO);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(zavel_lwm2m_utils_info_init(), 0);  // kept, not opened twice
    EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_INFO), h);
    char buf[64] = "";
    EXPECT_EQ(zavel_lwm2m_utils_get_model(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "AR-7");
    EXPECT_EQ(zavel_lwm2m_utils_info_deinit(), 0);
    EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_INFO), 0u);
    EXPECT_EQ(zavel_lwm2m_utils_info_deinit(), 0);
    // Without it a reader opens a handle of its own for the call.
    EXPECT_EQ(zavel_lwm2m_utils_get_manufacturer(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Acme Radio");
}

TEST_F(DeviceInfo, MsisdnIsCutToTenOnTheVzwAgentOnly) {
    boot("42", "+15551234567890");
    struct Case {
        int agent;
        size_t size;
        int rc;
        const char *want;
    };
    const Case cases[] = {
        {1, 16, 0, "1234567890"},
        {1, 10, -1, ""},  // ten characters and the NUL do not fit
        {2, 32, 0, "+15551234567890"},
        {6, 32, 0, "+15551234567890"},
        {2, 15, -1, ""},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, c.agent), 0);
        char buf[32] = "";
        EXPECT_EQ(zavel_lwm2m_utils_get_msisdn(buf, c.size, 0), c.rc) << c.agent << " " << c.size;
        EXPECT_STREQ(buf, c.want) << c.agent << " " << c.size;
    }
    char svn[8];
    ASSERT_EQ(zavel_lwm2m_utils_get_svn(svn, sizeof svn), 0);
    EXPECT_STREQ(svn, "42");
}

TEST_F(DeviceInfo, TidValueAndFlag) {
    boot("01", "+15550100");
    devinfo::item_set(1, std::vector<uint8_t>{4});
    devinfo::item_set(3, std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    devinfo::item_set(11, std::vector<uint8_t>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17});
    char tid[ZAVEL_TID_SIZE + 1];
    ASSERT_EQ(zavel_lwm2m_utils_get_tid_value(tid, ZAVEL_TID_SIZE), 0);
    EXPECT_STREQ(tid, "a0b1c2d3e4f506170102030405060708");
    uint8_t flag = 9;
    ASSERT_EQ(zavel_lwm2m_utils_get_tid_flag(&flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(zavel_lwm2m_utils_get_tid_value(tid, ZAVEL_TID_SIZE - 1), -2);
    EXPECT_EQ(zavel_lwm2m_utils_get_tid_value(tid, ZAVEL_TID_SIZE + 1), -2);

    devinfo::item_set(11, std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(devinfo::alt_id_set("0123456789abcdef0123456789ABCDEF"));
    ASSERT_EQ(zavel_lwm2m_utils_get_tid_flag(&flag), 0);
    EXPECT_EQ(flag, 0);

    devinfo::item_set(1, std::vector<uint8_t>{3});  // no TID on this board
    EXPECT_EQ(zavel_lwm2m_utils_get_tid_flag(&flag), -1);
    EXPECT_EQ(zavel_lwm2m_utils_get_tid_value(tid, ZAVEL_TID_SIZE), -1);
}

TEST_F(DeviceInfo, RadioAndPdpFromTheScenario) {
    boot("01", "+15550100");
    uint32_t cell = 0;
    ASSERT_EQ(zavel_lwm2m_utils_get_cell_id(&cell), 0);
    EXPECT_EQ(cell, 0x01A2D001u);
    int8_t rat = -1;
    ASSERT_EQ(zavel_lwm2m_utils_get_rat(&rat), 0);
    EXPECT_NE(rat, -1);
    int32_t signal = 0;
    ASSERT_EQ(zavel_lwm2m_utils_get_cell_info(&signal), 0);
    EXPECT_LT(signal, 0);
    char apn[64] = "";
    ASSERT_EQ(zavel_lwm2m_utils_get_apn_name(1, apn, sizeof apn), 0);
    EXPECT_STREQ(apn, "internet");
    uint8_t type = 9;
    EXPECT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 1, &type), 0);
    EXPECT_EQ(zavel_lwm2m_utils_get_pdp_status(1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_get_task_cid(), 0) << "no APN cid set";
    EXPECT_EQ(zavel_lwm2m_utils_get_rat(nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_utils_get_apn_type(nullptr, 1, nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_utils_get_dual_mode_flag(1), 1);
    EXPECT_EQ(zavel_lwm2m_utils_get_dual_mode_byte(1), 0);
}

// 600 s of kernel time pass in 3 s.
class DeviceInfoScaled : public DeviceInfo {
   protected:
    DeviceInfoScaled() : DeviceInfo(200) {}
};

TEST_F(DeviceInfoScaled, NoMsisdnEndsTheWaitAtTheBound) {
    boot("01", "");
    char buf[32] = "x";
    uint64_t start = 0, end = 0;
    ovra_os_time_ms_get(&start);
    EXPECT_EQ(zavel_lwm2m_utils_get_msisdn(buf, sizeof buf, 1), -1);
    ovra_os_time_ms_get(&end);
    EXPECT_STREQ(buf, "");
    // The reads themselves take time too, scaled up 200 times under load.
    EXPECT_LE(end - start, ZAVEL_MSISDN_WAIT_MAX_MS + ZAVEL_MSISDN_LATER_RETRY_MS);
    EXPECT_GE(end - start, ZAVEL_MSISDN_WAIT_MAX_MS - ZAVEL_MSISDN_LATER_RETRY_MS);
    // The rhythm: four short waits, then the long ones.
    EXPECT_EQ(fw.log_count("Now wait 2 secs."), ZAVEL_MSISDN_FIRST_RETRIES);
    EXPECT_TRUE(fw.wait_for_log("Waiting msisdn info retry nr 5. Now wait 30 secs.", 2s));
    EXPECT_TRUE(fw.wait_for_log("zavel_lwm2m_utils_get_msisdn got tmpLen 0!", 2s));
    // Without the wait the first empty read ends it.
    EXPECT_EQ(zavel_lwm2m_utils_get_msisdn(buf, sizeof buf, 0), -1);
}

}  // namespace
