// The host device's radio-disable window on the booted firmware: its states
// as the RTC moves, the count, and the 10-second timer that lives while the
// window is open.
#include <gtest/gtest.h>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"

using namespace std::chrono_literals;

namespace {

void set_clock(uint8_t minute) {
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    ASSERT_GE(fd, 0);
    ovra_rtc_time t{};
    t.year = 2030;
    t.month = 1;
    t.day = 1;
    t.minute = minute;
    // The clock moves even when storing the zone through NV is slow.
    ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_SET_TIME, &t);
    ovra_rtc_time now{};
    ASSERT_EQ(ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_GET_TIME, &now), 0);
    EXPECT_EQ(now.minute, minute);
    ovra_rtc_close(fd);
}

TEST(HostWindow, StatesFollowTheClockAndTheTimerRunsInsideTheWindow) {
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 50});  // the 10 s ticks pass quickly
    ASSERT_TRUE(fw.boot());
    ovra_trace_enable_all(1);
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    int client = 0;
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 4);
    EXPECT_EQ(zavel_lwm2m_utils_get_host_dev_count(nullptr), -2);

    set_clock(0);
    ASSERT_EQ(zavel_lwm2m_utils_set_host_dev_count(&client, 1), 0);
    uint16_t count = 0;
    ASSERT_EQ(zavel_lwm2m_utils_get_host_dev_count(&count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 2);
    // Ticks inside the window keep it open.
    EXPECT_FALSE(fw.wait_for_log("disable_radio_timer_cbk error", 1s));
    ASSERT_EQ(zavel_lwm2m_utils_get_host_dev_count(&count), 0);
    EXPECT_EQ(count, 1);

    // Past its end the next tick closes the window and the timer goes.
    set_clock(2);
    for (int i = 0; i < 2000 && count != 0; i++) {
        ovra_os_taskSleep(ovra_os_ms2ticks(100));
        ASSERT_EQ(zavel_lwm2m_utils_get_host_dev_count(&count), 0);
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 4);

    // Without the timer: before its start, then after its end (cleared).
    ASSERT_EQ(zavel_lwm2m_utils_set_host_dev_state(1), 0);  // 00:02 to 00:03
    set_clock(1);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 3);
    set_clock(4);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 1);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 4);

    // A count of 0 closes the window and its timer.
    set_clock(0);
    ASSERT_EQ(zavel_lwm2m_utils_set_host_dev_count(&client, 5), 0);
    ASSERT_EQ(zavel_lwm2m_utils_set_host_dev_count(&client, 0), 0);
    EXPECT_EQ(zavel_lwm2m_utils_check_host_dev_window(&client), 4);
    EXPECT_FALSE(fw.wait_for_log("tmr_stop error", 500ms));
    EXPECT_EQ(fw.log_count("disable_radio_timer_cbk error"), 0);
}

}  // namespace
