/*
 * Drives the software watchdog and checks its countdown, its warning callback, the stopping of an
 * expired owner and the reboot request when that stop fails. Three tests add items with an
 * hour-long period and call ovra_sys_wdog_tick() by hand, so each step is exact; the last uses a
 * 20 ms period and lets the service's own task tick. SetUp registers _stop and _app_mng_task as
 * the application manager, and the callbacks record what happened in file-scope variables. SetUp
 * does not clear those, so values left by one test are still there for the next in the same
 * process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sys.h"
#include "platform/power/power.h"

namespace {

constexpr uint32_t kLongPeriodMs = 3600 * 1000;  // the task never ticks during the test

std::atomic<int> _warnings{0};
void *_warned_item = nullptr;
void _warn(void *item, uint32_t event, uint16_t, void *, void *user) {
    _warned_item = item;
    EXPECT_EQ(0u, event);
    EXPECT_EQ(reinterpret_cast<void *>(0x55), user);
    _warnings++;
}

std::vector<void *> _stopped;
int _stop_result = 0;
ovra_os_task _app_task = nullptr;
uint32_t _prio_during_stop = 0;
int _stop(void *app) {
    _stopped.push_back(app);
    // Samples item 6 of the task while the stop is in progress, because the raised value is gone
    // once the tick returns. While _app_task is null there is nothing to read.
    if (_app_task != nullptr) ovra_os_taskGetItem(_app_task, 6, &_prio_during_stop, sizeof(uint32_t));
    return _stop_result;
}
void *_app_mng_task() {
    return _app_task;
}

ovra_sys_wdog_item _item(uint32_t key, uint32_t countdown, uint32_t warning) {
    ovra_sys_wdog_item it{};
    // Here the owner is only a tag that is compared, never dereferenced; key 7 gives 0xA007.
    it.owner = reinterpret_cast<void *>(0xA000 + key);
    it.key = key;
    it.enabled = 1;
    it.armed = 1;
    it.countdown = countdown;
    it.warning = warning;
    it.callback = _warn;
    it.user_data = reinterpret_cast<void *>(0x55);
    return it;
}

uint32_t _countdown(uint32_t key) {
    ovra_sys_wdog_item it{};
    EXPECT_EQ(1, ovra_sys_wdog_item_get(key, &it));
    return it.countdown;
}

class Watchdog : public ::testing::Test {
   protected:
    void SetUp() override {
        power_reset_for_test();
        ovra_sys_set_app_manager(_stop, _app_mng_task);
    }
};

TEST_F(Watchdog, CountsDownWarnsThenStopsTheOwnerOnce) {
    // Countdown 3 with warning 1: the ticks leave 2, 1 and 0, the callback runs on the third, and
    // the owner is stopped on the fourth, which finds the count already at 0.
    ovra_sys_wdog_item it = _item(7, 3, 1);
    ASSERT_EQ(1, ovra_sys_wdog_item_add(&it, kLongPeriodMs));
    EXPECT_EQ(1, ovra_sys_wdog_tick());
    EXPECT_EQ(2u, _countdown(7));
    EXPECT_EQ(1, ovra_sys_wdog_tick());
    EXPECT_EQ(0, _warnings.load());
    EXPECT_EQ(1, ovra_sys_wdog_tick());  // 1 -> 0, the warning value
    EXPECT_EQ(1, _warnings.load());
    EXPECT_NE(nullptr, _warned_item);
    EXPECT_TRUE(_stopped.empty());
    EXPECT_EQ(1, ovra_sys_wdog_tick());  // expired
    ASSERT_EQ(1u, _stopped.size());
    EXPECT_EQ(it.owner, _stopped[0]);
    EXPECT_EQ(1, ovra_sys_wdog_tick());  // not stopped a second time
    EXPECT_EQ(1u, _stopped.size());

    // A kick re-arms the item.
    ASSERT_EQ(1, ovra_sys_wdog_item_kick(7, 5));
    EXPECT_EQ(1, ovra_sys_wdog_tick());
    EXPECT_EQ(4u, _countdown(7));
    EXPECT_EQ(1, ovra_sys_wdog_item_remove(7));
    EXPECT_EQ(0, ovra_sys_wdog_item_remove(7));
    EXPECT_EQ(0, ovra_sys_wdog_stop());  // the last removal stopped it
}

TEST_F(Watchdog, OnlyEnabledArmedSoftwareItemsTakePart) {
    ovra_sys_wdog_item off = _item(1, 5, 0);
    off.enabled = 0;
    ovra_sys_wdog_item dev = _item(2, 5, 0);
    dev.device = 3;
    ovra_sys_wdog_item idle = _item(3, 5, 0);
    idle.armed = 0;
    ovra_sys_wdog_item live = _item(4, 5, 0);
    for (auto *it : {&off, &dev, &idle, &live}) ASSERT_EQ(1, ovra_sys_wdog_item_add(it, kLongPeriodMs));
    ASSERT_EQ(0, ovra_sys_wdog_item_add(&live, kLongPeriodMs));  // same key
    // Each of the first three items fails one condition, so they keep 5 while item 4 drops to 4.
    EXPECT_EQ(1, ovra_sys_wdog_tick());
    EXPECT_EQ(5u, _countdown(1));
    EXPECT_EQ(5u, _countdown(2));
    EXPECT_EQ(5u, _countdown(3));
    EXPECT_EQ(4u, _countdown(4));
    for (uint32_t key : {1u, 2u, 3u, 4u}) EXPECT_EQ(1, ovra_sys_wdog_item_remove(key));
}

void _idle(void *) {
    for (;;) ovra_os_taskSleep(ovra_os_ms2ticks(10));
}

TEST_F(Watchdog, StopRaisesTheAppManagerAndAFailedStopFailsTheTick) {
    ovra_os_attr a = nullptr;
    ASSERT_EQ(OVRA_OS_SUCCESS,
              ovra_os_taskSetAttrItem(&a, 4, 0, 6, 7, 9, OVRA_V(0), OVRA_V(190), OVRA_V(190), OVRA_V(1)));
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_os_taskCreate(&_app_task, &a, _idle, nullptr));
    // A countdown of 0 counts as expired, so the first tick already calls _stop.
    ovra_sys_wdog_item it = _item(9, 0, 0);
    ASSERT_EQ(1, ovra_sys_wdog_item_add(&it, kLongPeriodMs));
    _stop_result = -1;
    EXPECT_EQ(0, ovra_sys_wdog_tick());
    // Item 6 reads 9 inside _stop and the created 190 again after the tick, so the raise is undone
    // even when the stop fails.
    EXPECT_EQ(9u, _prio_during_stop);
    uint32_t prio = 0;
    ovra_os_taskGetItem(_app_task, 6, &prio, sizeof(prio));
    EXPECT_EQ(190u, prio);
    ovra_sys_wdog_item_remove(9);
}

TEST_F(Watchdog, TheTaskRebootsWhenAnExpiredApplicationCannotBeStopped) {
    _stop_result = -1;
    // One tick takes 1 to 0 and the next finds the item expired; the ten-second limit below only
    // keeps a failing run from hanging.
    ovra_sys_wdog_item it = _item(11, 1, 99);
    ASSERT_EQ(1, ovra_sys_wdog_item_add(&it, 20));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (power_reboot_requests() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(power_reboot_requests(), 1);
    EXPECT_FALSE(_stopped.empty());
    // The service is left running: the expired item is disarmed, so it only idles.
}

TEST(SysBool, ZeroAndNonZero) {
    EXPECT_EQ(0, ovra_sys_bool(0));
    EXPECT_EQ(1, ovra_sys_bool(1));
    EXPECT_EQ(1, ovra_sys_bool(0x80000000u));
}

}  // namespace
