// Low-power handles, the functionality level and lines, device information.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_devinfo.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_low_power.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// Checks device information items, the functionality lines read from UART pins, and low-power
// handles. Most tests work on the simulated board alone; the last one boots the firmware, because
// setting a level needs a running modem. These are plain tests without a fixture, so those that
// depend on board state reset it themselves. In these calls 1 means success and 0 a refusal.
TEST(DevinfoItems, BuffersHaveTheItemsSizes) {
    const uint32_t sizes[] = {2, 1, 4, 8, 2, 2, 17, 25, 32, 2, 4, 8, 32, 2, 32, 3, 1};
    for (uint32_t id = 0; id < 17; id++) {
        uint32_t size = 0;
        void *buf = ovra_devinfo_buf_alloc(id, &size);
        ASSERT_NE(buf, nullptr) << id;
        EXPECT_EQ(size, sizes[id]) << id;
        ovra_os_free(buf);
    }
    // A marker value: the failed call for id 17, one past the last item, must leave the size as it
    // was.
    uint32_t size = 77;
    EXPECT_EQ(ovra_devinfo_buf_alloc(17, &size), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(ovra_devinfo_buf_alloc(0, nullptr), nullptr);
}

TEST(DevinfoItems, GetCopiesWhatTheBoardHolds) {
    devinfo::reset();
    const uint8_t v[] = {1, 2, 3};
    // Item 15 is three bytes long, as the size table above says, so v fills it exactly.
    ASSERT_TRUE(devinfo::item_set(15, v));
    uint8_t out[3] = {};
    EXPECT_EQ(ovra_devinfo_get(15, out, 3), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
    // A buffer of two bytes gets a refusal and not the first two bytes of the item.
    EXPECT_EQ(ovra_devinfo_get(15, out, 2), 0);  // too small for the item
    EXPECT_EQ(ovra_devinfo_get(17, out, 3), 0);
    EXPECT_EQ(ovra_devinfo_get(15, nullptr, 3), 0);
}

// Selector 0 reads the first pin of a device pair and selector 5 the second. The result is the
// inverse of the level: a low line gives 1 and a high line gives 0.
TEST(CfunGet, ReadsTheLastUartDevicesLine) {
    devinfo::reset();
    OVRA_LOW_POWER_HANDLE h = nullptr;
    ASSERT_EQ(ovra_low_power_init(&h), 1);
    uint8_t out = 9;
    // Default board: UART1 has the lines on pins 6 and 7, UART2 none.
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 1);
    EXPECT_EQ(out, 1);  // low line
    devinfo::set_input(6, 1);
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 1);
    EXPECT_EQ(out, 0);  // high line
    EXPECT_EQ(ovra_cfun_get(h, 5, &out), 1);
    EXPECT_EQ(out, 1);

    devinfo::set_uart_devices({{6, -1}, {8, -1}});  // the last line read decides
    // Pin 6 was driven high above and would give 0, pin 8 is low and gives 1, so the 1 below
    // proves that the second device decides.
    devinfo::set_input(8, 0);
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(ovra_cfun_get(h, 5, &out), 0);  // no device has a selector-5 line

    // The selector, the handle and the output pointer are each made bad in turn while the board
    // setup stays valid.
    EXPECT_EQ(ovra_cfun_get(h, 3, &out), 0);
    EXPECT_EQ(ovra_cfun_get(nullptr, 0, &out), 0);
    EXPECT_EQ(ovra_cfun_get(h, 0, nullptr), 0);
    devinfo::set_uart_devices({});
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 0);
    // Four devices are refused although pins 6 and 7 are valid, just as the empty list is.
    devinfo::set_uart_devices({{6, 7}, {6, 7}, {6, 7}, {6, 7}});
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 0);
    devinfo::set_uart_devices({{90, 7}});  // a line on a pin the board lacks
    EXPECT_EQ(ovra_cfun_get(h, 0, &out), 0);
    EXPECT_EQ(ovra_low_power_deinit(h), 1);
}

TEST(LowPower, HandlesPassTheSuspensionPointAndRefuseWhenUnknown) {
    OVRA_LOW_POWER_HANDLE h = nullptr;
    EXPECT_EQ(ovra_low_power_init(nullptr), 0);
    ASSERT_EQ(ovra_low_power_init(&h), 1);
    // Starts at 99 so that the 0 checked below must have been written by the call.
    uint32_t lapse = 99;
    EXPECT_EQ(ovra_low_power_task_suspend(h, &lapse), 1);
    EXPECT_EQ(lapse, 0u);
    EXPECT_EQ(ovra_low_power_task_suspend(h, nullptr), 1);
    EXPECT_EQ(ovra_low_power_set_cfun(h, 6), 0);
    EXPECT_EQ(ovra_low_power_deinit(h), 1);
    // h keeps its old value after the release, so the calls from here on pass a handle that is no
    // longer known.
    EXPECT_EQ(ovra_low_power_deinit(h), 0);
    EXPECT_EQ(ovra_low_power_task_suspend(h, nullptr), 0);
    EXPECT_EQ(ovra_low_power_set_cfun(h, 1), 0);
}

TEST(LowPower, SetsTheModemsFunctionalityLevel) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    // The level is set only after the main loop is reached, since the request goes to the modem of
    // the running firmware.
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    OVRA_LOW_POWER_HANDLE h = nullptr;
    ASSERT_EQ(ovra_low_power_init(&h), 1);
    EXPECT_EQ(ovra_low_power_set_cfun(h, 4), 1);
    EXPECT_EQ(modem_ctl_cfun(), 4);
    // A second, different level shows that the first was not simply a fixed answer.
    EXPECT_EQ(ovra_low_power_set_cfun(h, 1), 1);
    EXPECT_EQ(modem_ctl_cfun(), 1);
    EXPECT_EQ(ovra_low_power_deinit(h), 1);
}

}  // namespace
