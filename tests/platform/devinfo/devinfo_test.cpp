// The simulated board on its own: pins, interrupts by trigger, I2C device model.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devinfo/devinfo.h"
#include "platform/devinfo/devinfo_board.h"

namespace {

int g_hits = 0;
void Count(uint32_t, void *) {
    g_hits++;
}

class Board : public ::testing::Test {
   protected:
    void SetUp() override {
        devinfo::reset();
        g_hits = 0;
    }
};

TEST_F(Board, InterruptsFireOnTheChangesTheirTriggerNames) {
    struct Case {
        uint32_t trigger;
        std::vector<uint32_t> levels;  // from 0
        int hits;
    } cases[] = {
        {DEVINFO_GPIO_TRIGGER_RISING, {1, 0, 1}, 2}, {DEVINFO_GPIO_TRIGGER_FALLING, {1, 0, 1, 0}, 2},
        {DEVINFO_GPIO_TRIGGER_BOTH, {1, 0, 1}, 3},   {DEVINFO_GPIO_TRIGGER_HIGH, {1, 1, 0}, 1},
        {DEVINFO_GPIO_TRIGGER_LOW, {1, 0, 0}, 1},
    };
    for (const auto &c : cases) {
        devinfo::reset();
        g_hits = 0;
        ASSERT_EQ(devinfo_gpio_config(5, 0, DEVINFO_GPIO_INPUT, 0, 0), DEVINFO_OK);
        ASSERT_EQ(devinfo_gpio_int_register(5, c.trigger, Count, nullptr), DEVINFO_OK);
        for (uint32_t l : c.levels) devinfo::set_input(5, l);
        EXPECT_EQ(g_hits, c.hits) << "trigger " << c.trigger;
    }
}

TEST_F(Board, OutputsRecordWhatWasDrivenAndIgnoreOutsideLevels) {
    EXPECT_EQ(devinfo_gpio_write(9, 1), DEVINFO_ERR_DIRECTION);  // unconfigured
    ASSERT_EQ(devinfo_gpio_config(9, 0, DEVINFO_GPIO_OUTPUT, 0, 0), DEVINFO_OK);
    EXPECT_EQ(devinfo_gpio_write(9, 1), DEVINFO_OK);
    EXPECT_FALSE(devinfo::set_input(9, 0));
    uint32_t level = 0;
    EXPECT_EQ(devinfo_gpio_read(9, &level), DEVINFO_OK);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(devinfo::output_history(9), (std::vector<uint32_t>{1}));
    EXPECT_EQ(devinfo_gpio_config(DEVINFO_GPIO_PIN_COUNT, 0, 0, 0, 0), DEVINFO_ERR_ARGS);
}

TEST_F(Board, I2cDevicesAnswerOnlyOnTheirBusAndAddress) {
    ASSERT_TRUE(devinfo::i2c_attach(1, 2, 0x20));
    const uint8_t b[] = {7};
    uint8_t r = 0;
    EXPECT_EQ(devinfo_i2c_write(1, 2, 0x20, 3, b, 1), DEVINFO_OK);
    EXPECT_EQ(devinfo_i2c_read(1, 2, 0x20, 3, &r, 1), DEVINFO_OK);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(devinfo_i2c_read(2, 1, 0x20, 3, &r, 1), DEVINFO_ERR_NO_DEVICE);  // pins swapped
    EXPECT_EQ(devinfo_i2c_read(1, 2, 0x21, 3, &r, 1), DEVINFO_ERR_NO_DEVICE);
    ASSERT_TRUE(devinfo::i2c_detach(1, 2, 0x20));
    EXPECT_EQ(devinfo_i2c_read(1, 2, 0x20, 3, &r, 1), DEVINFO_ERR_NO_DEVICE);
}

}  // namespace
