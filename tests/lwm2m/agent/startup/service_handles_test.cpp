// An agent task's service handles on the booted firmware: the NV text slots
// of items 50155 and 50200 on the simulated modem, the firmware-update slot
// types, and the GNSS start that a second start without a stop refuses.
#include "lwm2m/agent/startup/service_handles.h"

#include <gtest/gtest.h>

#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_gnss.h"
#include "platform/modem/modem_loc.h"

namespace {

class ServiceHandles : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    FirmwareBench fw_;
};

TEST_F(ServiceHandles, TextSlotsKeepSixtyFourCharactersAndLeaveTheirNeighbours) {
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_nv_write("neighbour", 1), 0);
        struct Case {
            std::string text, stored;
        } cases[] = {
            {"x", "x"},
            {std::string(70, 'a'), std::string(64, 'a')},
            {"", ""},
        };
        for (const Case &c : cases) {
            ASSERT_EQ(zavel_lwm2m_utils_nv_write(c.text.c_str(), 0), 0);
            char back[LWM2M_NV_TEXT_SLOT] = "junk";
            ASSERT_EQ(zavel_lwm2m_utils_nv_read(back, 0), 0);
            EXPECT_EQ(std::string(back), c.stored);
            // The rest of the slot is zero: nothing of a longer text before stays.
            uint8_t *item = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(zavel_lwm2m_utils_nv_read_item(&item, &size, LWM2M_NV_TEXT_ITEM, 0), 0);
            ASSERT_EQ(size, 3u * LWM2M_NV_TEXT_SLOT);
            for (size_t k = c.stored.size(); k < LWM2M_NV_TEXT_SLOT; k++) EXPECT_EQ(item[k], 0) << k;
            ovra_os_free(item);
        }
        char back[LWM2M_NV_TEXT_SLOT];
        ASSERT_EQ(zavel_lwm2m_utils_nv_read(back, 1), 0);
        EXPECT_STREQ(back, "neighbour");
        EXPECT_EQ(zavel_lwm2m_utils_nv_read(back, 3), -1);
        EXPECT_EQ(zavel_lwm2m_utils_nv_write("x", 3), -1);

        // Sections of item 50200: two slots each.
        ASSERT_EQ(zavel_lwm2m_utils_nv_write_section("host-a", 1, 2), 0);
        ASSERT_EQ(zavel_lwm2m_utils_nv_read_section(back, 1, 2), 0);
        EXPECT_STREQ(back, "host-a");
        ASSERT_EQ(zavel_lwm2m_utils_nv_read_section(back, 0, 2), 0);
        EXPECT_STREQ(back, "");
        EXPECT_EQ(zavel_lwm2m_utils_nv_read_section(back, 0, 3), -1);  // past the item
        EXPECT_EQ(zavel_lwm2m_utils_nv_read_section(back, 2, 0), -1);
        // The service convention of the whole-item calls.
        uint8_t *item = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(zavel_lwm2m_utils_nv_read_item(&item, &size, LWM2M_NV_TEXT_ITEM, 1), 1);
        ovra_os_free(item);
        EXPECT_EQ(zavel_lwm2m_utils_nv_read_item(&item, &size, 12345, 1), 0);
        zavel_lwm2m_utils_nv_deinit();
    });
}

TEST_F(ServiceHandles, FirmwareUpdateSlotsByType) {
    run_as_agent0([&] {
        auto cb = [](OVRA_FOTA_HANDLE, uint32_t, uint32_t, void *, void *) {};
        EXPECT_EQ(zavel_lwm2m_utils_fota_init(cb, 2), -2);
        EXPECT_TRUE(fw_.wait_for_log("bad fotaType", std::chrono::seconds(2)));
        ASSERT_EQ(zavel_lwm2m_utils_fota_init(cb, 0), 0);
        uintptr_t first = zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(zavel_lwm2m_utils_fota_init(cb, 0), 0);  // kept, not opened again
        EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1), first);
        ASSERT_EQ(zavel_lwm2m_utils_fota_init(cb, 1), 0);
        EXPECT_NE(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_2), 0u);
        EXPECT_EQ(zavel_lwm2m_utils_fota_deinit(), 0);
        EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1), 0u);
    });
}

TEST_F(ServiceHandles, SecondGnssStartFailsAndTheFirstKeepsRunning) {
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_gnss_start(), 0);
        EXPECT_FALSE(modem_loc_ctl_sessions().empty());
        EXPECT_EQ(zavel_lwm2m_utils_gnss_start(), -1);
        EXPECT_FALSE(modem_loc_ctl_sessions().empty());
        EXPECT_EQ(zavel_lwm2m_utils_gnss_stop(), 0);
        EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_GNSS), 0u);
        EXPECT_EQ(zavel_lwm2m_utils_gnss_stop(), 0);  // nothing open: nothing to do
    });
    // Only a whole position record is kept.
    OVRA_GNSS_POSITION p{};
    p.latitude = 45.5;
    uint8_t nmea[] = "$GPGGA";
    zavel_lwm2m_utils_gnss_callback(nullptr, OVRA_GNSS_EV_NMEA, sizeof nmea, nmea, nullptr);
    zavel_lwm2m_utils_gnss_callback(nullptr, OVRA_GNSS_EV_POSITION, 72, &p, nullptr);
    OVRA_GNSS_POSITION got{};
    EXPECT_EQ(zavel_lwm2m_utils_get_location(&got), -1);
    zavel_lwm2m_utils_gnss_callback(nullptr, OVRA_GNSS_EV_POSITION, sizeof p, &p, nullptr);
    ASSERT_EQ(zavel_lwm2m_utils_get_location(&got), 0);
    EXPECT_EQ(got.latitude, 45.5);
}

}  // namespace
