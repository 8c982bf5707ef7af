// GPIO pins through the API, observed and driven on the simulated board.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ovra/ovra_gpio.h"
#include "platform/devinfo/devinfo_board.h"

namespace {

// Opens GPIO pins through the API and checks them against the simulated board, which drives the
// inputs and records the outputs. Open makes a handle for one pin, and OnInterrupt is the callback
// that notes its calls in a Hits object passed as user data. The Hits object has to stay alive
// until the pin's handle is released. Resetting the board before each test keeps levels and
// history from one test out of the next.
struct Hits {
    std::atomic<int> count{0};
    std::atomic<OVRA_GPIO_HANDLE> last{nullptr};
};

void OnInterrupt(OVRA_GPIO_HANDLE gpio, void *user) {
    auto *h = static_cast<Hits *>(user);
    // The handle is stored before the count goes up, so a reader that sees the new count also
    // finds the handle that belongs to it.
    h->last = gpio;
    h->count++;
}

// A failed init is reported but does not stop the test, and the null handle is then returned to
// the caller.
OVRA_GPIO_HANDLE Open(uint32_t pin, uint32_t dir) {
    OVRA_GPIO_CFG cfg{pin, 0, dir, OVRA_GPIO_NO_PULL, 0};
    OVRA_GPIO_HANDLE h = nullptr;
    EXPECT_EQ(ovra_gpio_init(&h, &cfg), 0);
    return h;
}

class Gpio : public ::testing::Test {
   protected:
    void SetUp() override { devinfo::reset(); }
};

TEST_F(Gpio, InputChangeRaisesTheInterruptCallbackForItsTrigger) {
    OVRA_GPIO_HANDLE h = Open(10, OVRA_GPIO_INPUT);
    Hits hits;
    OVRA_GPIO_INT_CFG ic{OVRA_GPIO_TRIGGER_RISING, OnInterrupt, &hits};
    ASSERT_EQ(ovra_gpio_ioctl(h, OVRA_GPIO_IOCTL_INT_CB, &ic), 0);

    // The pin goes from low to high, which is the rising edge asked for. The count is checked
    // without a wait, so the callback has to have run when set_input returns.
    devinfo::set_input(10, 1);
    EXPECT_EQ(hits.count, 1);
    EXPECT_EQ(hits.last, h);
    // Starts at 9, a level no pin has, so a read that stores nothing would be noticed.
    uint32_t v = 9;
    EXPECT_EQ(ovra_gpio_read_value(h, &v), 0);
    EXPECT_EQ(v, 1u);
    devinfo::set_input(10, 0);  // falling edge: not this trigger
    devinfo::set_input(10, 0);  // no change
    EXPECT_EQ(hits.count, 1);
    devinfo::set_input(10, 1);
    EXPECT_EQ(hits.count, 2);

    EXPECT_EQ(ovra_gpio_deinit(h), 0);
    devinfo::set_input(10, 0);
    // Another rising edge, which would have counted while the handle was open.
    devinfo::set_input(10, 1);
    EXPECT_EQ(hits.count, 2);  // released with its handle
}

TEST_F(Gpio, OutputDrivesTheBoardPinAndReleasesIt) {
    OVRA_GPIO_HANDLE h = Open(76, OVRA_GPIO_OUTPUT);
    // The result may be empty, so it is tested before its fields are read.
    auto pin = devinfo::pin(76);
    ASSERT_TRUE(pin && pin->configured);
    EXPECT_EQ(pin->dir, uint32_t(OVRA_GPIO_OUTPUT));
    EXPECT_EQ(ovra_gpio_write_value(h, 1), 0);
    EXPECT_EQ(ovra_gpio_write_value(h, 0), 0);
    EXPECT_EQ(ovra_gpio_write_value(h, 7), 0);  // only 1 drives high
    // The history keeps levels as driven, repeats included: writes of 1, 0 and 7 are recorded as
    // 1, 0, 0.
    EXPECT_EQ(devinfo::output_history(76), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(ovra_gpio_deinit(h), 0);
    OVRA_GPIO_HANDLE again = Open(76, OVRA_GPIO_OUTPUT);  // the pin is free again
    EXPECT_EQ(ovra_gpio_deinit(again), 0);
}

TEST_F(Gpio, BadInputIsRefused) {
    OVRA_GPIO_HANDLE out = Open(20, OVRA_GPIO_OUTPUT);
    OVRA_GPIO_HANDLE in = Open(21, OVRA_GPIO_INPUT);
    uint32_t v = 0;
    Hits hits;
    OVRA_GPIO_INT_CFG ic{OVRA_GPIO_TRIGGER_BOTH, OnInterrupt, &hits};

    // Wrong direction.
    EXPECT_EQ(ovra_gpio_read_value(out, &v), -1);
    EXPECT_EQ(ovra_gpio_write_value(in, 1), -1);
    EXPECT_EQ(ovra_gpio_ioctl(out, OVRA_GPIO_IOCTL_INT_CB, &ic), -1);
    // Unknown, taken or bad pins and configurations.
    OVRA_GPIO_HANDLE h = nullptr;
    // Each of these breaks one rule: pin 80 does not exist, pin 20 is already held by out, and 2
    // is not a direction.
    OVRA_GPIO_CFG bad_pin{80, 0, OVRA_GPIO_INPUT, 0, 0}, taken{20, 0, OVRA_GPIO_INPUT, 0, 0},
        bad_dir{22, 0, 2, 0, 0};
    EXPECT_EQ(ovra_gpio_init(&h, &bad_pin), -1);
    EXPECT_EQ(ovra_gpio_init(&h, &taken), -1);
    EXPECT_EQ(ovra_gpio_init(&h, &bad_dir), -1);
    EXPECT_EQ(ovra_gpio_init(&h, nullptr), -1);
    EXPECT_EQ(ovra_gpio_init(nullptr, &taken), -1);
    // NULL arguments, unknown requests.
    EXPECT_EQ(ovra_gpio_read_value(in, nullptr), -1);
    EXPECT_EQ(ovra_gpio_ioctl(in, 11, &ic), -1);
    EXPECT_EQ(ovra_gpio_ioctl(in, OVRA_GPIO_IOCTL_INT_CB, nullptr), -1);
    // Handles that are not live.
    for (OVRA_GPIO_HANDLE dead : {OVRA_GPIO_INVALID_HANDLE, static_cast<OVRA_GPIO_HANDLE>(nullptr)}) {
        EXPECT_EQ(ovra_gpio_read_value(dead, &v), -1);
        EXPECT_EQ(ovra_gpio_write_value(dead, 1), -1);
        EXPECT_EQ(ovra_gpio_deinit(dead), -1);
    }
    EXPECT_EQ(ovra_gpio_deinit(out), 0);
    // The first release ended the handle, so a second release and a write must both fail.
    EXPECT_EQ(ovra_gpio_deinit(out), -1);
    EXPECT_EQ(ovra_gpio_write_value(out, 1), -1);
    // Succeeds only if the refused calls above left the input handle live.
    EXPECT_EQ(ovra_gpio_deinit(in), 0);
}

}  // namespace
