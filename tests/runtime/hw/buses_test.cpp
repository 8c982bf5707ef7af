// I2C, SPI and ADC through the API against the simulated board.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ovra/ovra_adc.h"
#include "ovra/ovra_i2c.h"
#include "ovra/ovra_spi.h"
#include "platform/devinfo/devinfo_board.h"

namespace {

// Drives the I2C, SPI and ADC calls while the devinfo functions play the other end of the wires. A
// test first attaches devices or sets values on the simulated board, then opens a handle and
// transfers, and finally compares what the API returned with what the board recorded. The board's
// state is shared by the whole process, so the fixture resets it before each test. The error cases
// also fix which code a bad argument, an absent device or a stalled one gives.
constexpr uint32_t kSda = 2, kScl = 3, kAddr = 0x48;

class Buses : public ::testing::Test {
   protected:
    void SetUp() override { devinfo::reset(); }
};

TEST_F(Buses, I2cWriteThenReadAgainstTheSimulatedDevice) {
    ASSERT_TRUE(devinfo::i2c_attach(kSda, kScl, kAddr));
    OVRA_I2C_HANDLE h = nullptr;
    ASSERT_EQ(ovra_i2c_open(&h, kSda, kScl), OVRA_I2C_OK);
    const uint8_t data[] = {0x11, 0x22, 0x33};
    // Three bytes from 0xFE go to registers 0xFE, 0xFF and 0x00, since the pointer is eight bits
    // wide: 0x11, 0x22 and 0x33 in that order.
    ASSERT_EQ(ovra_i2c_write(h, kAddr, 0xFE, data, 3), OVRA_I2C_OK);
    // The register pointer advances and wraps.
    EXPECT_EQ(devinfo::i2c_register(kSda, kScl, kAddr, 0xFF), 0x22);
    EXPECT_EQ(devinfo::i2c_register(kSda, kScl, kAddr, 0x00), 0x33);
    std::array<uint8_t, 3> back{};
    // The read starts at the same register and must wrap in the same way.
    ASSERT_EQ(ovra_i2c_read(h, kAddr, 0xFE, back.data(), 3), OVRA_I2C_OK);
    EXPECT_EQ(back, (std::array<uint8_t, 3>{0x11, 0x22, 0x33}));
    // What the device itself changes is read as well.
    devinfo::i2c_set_register(kSda, kScl, kAddr, 0x10, 0x5A);
    uint8_t one = 0;
    ASSERT_EQ(ovra_i2c_read(h, kAddr, 0x10, &one, 1), OVRA_I2C_OK);
    EXPECT_EQ(one, 0x5A);
    EXPECT_EQ(ovra_i2c_close(h), OVRA_I2C_OK);
}

TEST_F(Buses, I2cFailuresGiveTheirCodes) {
    ASSERT_TRUE(devinfo::i2c_attach(kSda, kScl, kAddr));
    ASSERT_TRUE(devinfo::i2c_attach(kSda, kScl, 0x50));
    // This device is attached but does not answer in time, which must be told apart from an
    // address where nothing is attached.
    ASSERT_TRUE(devinfo::i2c_set_stalled(kSda, kScl, 0x50, true));
    OVRA_I2C_HANDLE h = nullptr, other_bus = nullptr;
    ASSERT_EQ(ovra_i2c_open(&h, kSda, kScl), OVRA_I2C_OK);
    // Opening a bus needs no device on it; the lack of one shows at the first transfer.
    ASSERT_EQ(ovra_i2c_open(&other_bus, 4, 5), OVRA_I2C_OK);
    // Holds 255 bytes, so the "too long" case is refused for its count and not for want of buffer
    // space.
    uint8_t buf[255] = {};
    struct Case {
        const char *what;
        OVRA_I2C_HANDLE h;
        uint32_t addr;
        uint8_t *buf;
        uint32_t len;
        int32_t want;
    } cases[] = {
        {"no device at the address", h, 0x49, buf, 1, OVRA_I2C_ERR_NO_DEVICE},
        {"device on another bus", other_bus, kAddr, buf, 1, OVRA_I2C_ERR_NO_DEVICE},
        {"stalled device", h, 0x50, buf, 4, OVRA_I2C_ERR_TIMEOUT},
        {"count of 0", h, kAddr, buf, 0, OVRA_I2C_ERR_ARGS},
        {"too long", h, kAddr, buf, 255, OVRA_I2C_ERR_ARGS},
        {"NULL buffer", h, kAddr, nullptr, 1, OVRA_I2C_ERR_ARGS},
        {"10-bit address", h, 0x80, buf, 1, OVRA_I2C_ERR_ARGS},
        {"NULL handle", nullptr, kAddr, buf, 1, OVRA_I2C_ERR_ARGS},
    };
    // Read and write share the argument rules, so each row must give the same code in both
    // directions.
    for (const auto &c : cases) {
        EXPECT_EQ(ovra_i2c_write(c.h, c.addr, 0, c.buf, c.len), c.want) << "write: " << c.what;
        EXPECT_EQ(ovra_i2c_read(c.h, c.addr, 0, c.buf, c.len), c.want) << "read: " << c.what;
    }
    EXPECT_EQ(ovra_i2c_write(h, kAddr, 0x100, buf, 1), OVRA_I2C_ERR_ARGS);  // register out of range
    OVRA_I2C_HANDLE x = nullptr;
    // Refused in turn: one pin used for both lines, a pin number the board lacks, and no place to
    // store the handle.
    EXPECT_EQ(ovra_i2c_open(&x, 3, 3), OVRA_I2C_ERR_ARGS);
    EXPECT_EQ(ovra_i2c_open(&x, 2, 80), OVRA_I2C_ERR_ARGS);
    EXPECT_EQ(ovra_i2c_open(nullptr, 2, 3), OVRA_I2C_ERR_ARGS);
    EXPECT_EQ(ovra_i2c_close(other_bus), OVRA_I2C_OK);
    // The variable still holds the old value after the close, and that value must no longer be
    // accepted by a read or by a second close.
    EXPECT_EQ(ovra_i2c_read(other_bus, kAddr, 0, buf, 1), OVRA_I2C_ERR_ARGS);  // closed
    EXPECT_EQ(ovra_i2c_close(other_bus), OVRA_I2C_ERR_ARGS);
    EXPECT_EQ(ovra_i2c_close(h), OVRA_I2C_OK);
}

TEST_F(Buses, SpiTransfersFullDuplexWithTheDevice) {
    ASSERT_TRUE(devinfo::spi_attach(0));
    const uint8_t answer[] = {0xA5, 0x5A};
    // Queues two bytes for a transfer of three, so the last byte shows what an idle device
    // returns.
    ASSERT_TRUE(devinfo::spi_queue_response(0, answer));
    OVRA_SPI_HANDLE h = nullptr;
    ASSERT_EQ(ovra_spi_open(&h, 0), OVRA_SPI_OK);
    OVRA_SPI_CFG cfg{8000000, 3, 8, 0, 0};
    EXPECT_EQ(ovra_spi_configure(h, &cfg), OVRA_SPI_OK);
    const uint8_t tx[] = {0x9F, 0x00, 0x00};
    uint8_t rx[3] = {};
    ASSERT_EQ(ovra_spi_transfer(h, tx, rx, 3), OVRA_SPI_OK);
    // The queued answer comes first, and 0xFF fills the place where the device has nothing left to
    // send.
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0xA5, 0x5A, 0xFF}));
    ASSERT_EQ(ovra_spi_write(h, tx, 1), OVRA_SPI_OK);
    // The device's record runs on across calls: three bytes from the transfer, then one from the
    // write.
    EXPECT_EQ(devinfo::spi_received(0), (std::vector<uint8_t>{0x9F, 0x00, 0x00, 0x9F}));

    OVRA_SPI_HANDLE second = nullptr, empty_bus = nullptr;
    EXPECT_EQ(ovra_spi_open(&second, 0), OVRA_SPI_ERR_ARGS);  // bus held
    EXPECT_EQ(ovra_spi_open(&second, 2), OVRA_SPI_ERR_ARGS);  // no such bus
    // Bus 1 exists but has no device attached, so the open succeeds and the read reports the
    // missing device.
    ASSERT_EQ(ovra_spi_open(&empty_bus, 1), OVRA_SPI_OK);
    EXPECT_EQ(ovra_spi_read(empty_bus, rx, 1), OVRA_SPI_ERR_NO_DEVICE);
    EXPECT_EQ(ovra_spi_read(h, rx, 0), OVRA_SPI_ERR_ARGS);
    EXPECT_EQ(ovra_spi_read(h, nullptr, 1), OVRA_SPI_ERR_ARGS);
    OVRA_SPI_CFG bad{0, 0, 8, 0, 0};
    EXPECT_EQ(ovra_spi_configure(h, &bad), OVRA_SPI_ERR_ARGS);
    EXPECT_EQ(ovra_spi_close(empty_bus), OVRA_SPI_OK);
    EXPECT_EQ(ovra_spi_close(h), OVRA_SPI_OK);
    // The handle was closed just above, so the write fails on its handle although its data is
    // valid.
    EXPECT_EQ(ovra_spi_write(h, tx, 1), OVRA_SPI_ERR_ARGS);
}

TEST_F(Buses, AdcReadsTheValueTheScenarioSet) {
    ASSERT_TRUE(devinfo::adc_set(2, 1834));
    uint32_t mv = 0;
    EXPECT_EQ(ovra_adc_read(2, &mv), 0);
    EXPECT_EQ(mv, 1834u);
    // Channel 1 was not set after the reset and reads as 0 with success.
    EXPECT_EQ(ovra_adc_read(1, &mv), 0);
    EXPECT_EQ(mv, 0u);
    // 0 and 4 lie outside the channels the call accepts, which is an error and not a reading of 0.
    for (uint32_t ch : {0u, 4u}) EXPECT_EQ(ovra_adc_read(ch, &mv), -1) << ch;
    EXPECT_EQ(ovra_adc_read(2, nullptr), -1);
}

}  // namespace
