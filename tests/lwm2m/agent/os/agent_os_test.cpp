// The agent's OS helpers: clocks, the shared RTC descriptor, bounded waits
// and the blocking power-saving calls on the booted firmware's modem.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "tests/lwm2m/agent/task_runner.h"

using namespace std::chrono_literals;

namespace {

TEST(AgentOs, SmallConversions) {
    // The conversion cuts off and does not round, so 999 ms is still 0 s.
    EXPECT_EQ(zavel_lwm2m_utils_os_ms_to_seconds(999), 0u);
    EXPECT_EQ(zavel_lwm2m_utils_os_ms_to_seconds(1000), 1u);
    EXPECT_EQ(zavel_lwm2m_utils_os_get_elapsed_ms(0, nullptr), -2);
    const uint8_t bytes[] = {0x0A, 0xFF};
    // Two digits per byte and the terminator: two bytes need five characters.
    char text[5] = "....";
    zavel_lwm2m_utils_bytes_to_hex(text, bytes, 2);
    EXPECT_STREQ(text, "0AFF");
}

TEST(AgentOs, ElapsedTimeOfAFutureStartIsZero) {
    uint64_t start = 0, elapsed = 0;
    ASSERT_EQ(zavel_lwm2m_utils_os_get_time_ms(&start), 0);
    // The start lies 1000000 ms ahead. A plain unsigned subtraction would wrap round to a huge
    // number, so the helper has to answer 0 instead.
    ASSERT_EQ(zavel_lwm2m_utils_os_get_elapsed_ms(start + 1000000, &elapsed), 0);
    EXPECT_EQ(elapsed, 0u);
}

// Registrations are counted. After two of them the first unregister leaves the same descriptor
// open, the second closes it and the descriptor reads -1, and a third has nothing to release and
// fails.
TEST(AgentOs, RtcDescriptorIsSharedAndClosedByTheLastUnregister) {
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    ASSERT_EQ(zavel_lwm2m_utils_os_rtc_register(), 0);
    ASSERT_EQ(zavel_lwm2m_utils_os_rtc_register(), 0);
    int fd = zavel_lwm2m_utils_os_rtc_descriptor();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_unregister(), 0);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_descriptor(), fd);
    uint64_t ms = 0;
    EXPECT_EQ(zavel_lwm2m_utils_os_get_timestamp_ms(&ms), 0);
    // The bound also checks the unit: the same time in seconds would be about a thousand times
    // smaller and fail.
    EXPECT_GT(ms, 1600000000000u);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_unregister(), 0);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_descriptor(), -1);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_unregister(), -1);
    // A read without registration opens and closes the device itself.
    EXPECT_EQ(zavel_lwm2m_utils_os_get_timestamp_ms(&ms), 0);
    EXPECT_EQ(zavel_lwm2m_utils_os_rtc_descriptor(), -1);
}

TEST(AgentOs, BoundedWaitGivesUpWithoutAnAnswer) {
    ovra_os_ev ev = nullptr;
    ASSERT_EQ(zavel_lwm2m_utils_os_ev_init(&ev), 0);
    uint32_t bits = 0;
    // Nobody has set the bit yet, so the wait runs out after its 50 ms and reports -1.
    EXPECT_EQ(zavel_lwm2m_utils_os_wait_event_for(ev, LWM2M_SIGNAL_MASK_PSM, &bits, 50), -1);
    // The bit is set before anyone waits, and the next wait still finds it, so a signal that comes
    // early is not lost.
    ovra_os_ev_set(ev, LWM2M_SIGNAL_MASK_PSM, OVRA_OS_EV_OR);
    EXPECT_EQ(zavel_lwm2m_utils_os_wait_event_for(ev, LWM2M_SIGNAL_MASK_PSM, &bits, 50), 0);
    EXPECT_EQ(bits, LWM2M_SIGNAL_MASK_PSM);
    EXPECT_EQ(zavel_lwm2m_utils_os_wait_event(nullptr, 1, &bits), -2);
    EXPECT_EQ(zavel_lwm2m_utils_os_ev_deinit(ev), 0);
}

TEST(AgentOs, PsmGetterOpensAndReleasesTheTasksHandles) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    // The body runs inside a task because the handles checked here are kept per task.
    run_in_task([] {
        // The 7 is outside the range accepted below, so a getter that returned 0 without writing
        // would be noticed.
        uint32_t enabled = 7, active = 0;
        EXPECT_EQ(zavel_lwm2m_utils_psm_get_psm_enabled(&enabled), 0);
        EXPECT_LE(enabled, 1u);
        // Both handles read 0 after the getter has returned, so what it opened for the call was
        // released again.
        EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM), 0u);
        EXPECT_EQ(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM_EVENT), 0u);
        EXPECT_EQ(zavel_lwm2m_utils_psm_set_active_timer(120), 0);
        EXPECT_EQ(zavel_lwm2m_utils_psm_get_active_timer(&active), 0);
        EXPECT_EQ(active, 120u);
        EXPECT_EQ(zavel_lwm2m_utils_psm_get_psm_enabled(nullptr), -2);
    });
}

}  // namespace
