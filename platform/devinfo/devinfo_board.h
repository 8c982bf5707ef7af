#pragma once

// The board seen from outside the firmware: tests and the simulated modem
// (its #GPIO, #I2CWR, #I2CRD and #ADC answers and its scenario loader) set
// inputs, place devices on the buses and read what the firmware drove. The
// firmware itself uses devinfo.h; both see one state.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/devinfo/devinfo.h"

namespace devinfo {

// Back to the power-on board: pins unconfigured and low, no devices, ADC at 0,
// items zero, the default UART device list.
void reset();

// ---- GPIO ----
struct PinState {
    bool configured = false;
    uint32_t dir = DEVINFO_GPIO_INPUT;
    uint32_t func = 0, pull = 0, drive = 0;
    uint32_t level = 0;  // input: the outside level; output: the driven level
};
std::optional<PinState> pin(uint32_t pin);
// The outside level of an input; raises the pin's interrupt when its trigger
// matches the change. False for an unknown pin.
bool set_input(uint32_t pin, uint32_t level);
// Every level the firmware drove on the pin, oldest first.
std::vector<uint32_t> output_history(uint32_t pin);

// ---- I2C ----
// Places a device at a 7-bit address on the bus (SDA, SCL); its registers
// start at 0. Replaces a device at the same address.
bool i2c_attach(uint32_t sda, uint32_t scl, uint32_t addr);
bool i2c_detach(uint32_t sda, uint32_t scl, uint32_t addr);
bool i2c_set_register(uint32_t sda, uint32_t scl, uint32_t addr, uint8_t reg, uint8_t value);
std::optional<uint8_t> i2c_register(uint32_t sda, uint32_t scl, uint32_t addr, uint8_t reg);
// A stalled device holds the clock: every transfer to it times out.
bool i2c_set_stalled(uint32_t sda, uint32_t scl, uint32_t addr, bool stalled);

// ---- SPI ----
bool spi_attach(uint32_t bus);
bool spi_detach(uint32_t bus);
// Bytes the device sends back on the next transfers.
bool spi_queue_response(uint32_t bus, std::span<const uint8_t> bytes);
// Everything the firmware sent to the device so far.
std::vector<uint8_t> spi_received(uint32_t bus);

// ---- ADC ----
bool adc_set(uint32_t channel, uint32_t millivolts);

// ---- UART device list ----
struct UartLines {
    int selector0_pin = -1;  // -1: no line
    int selector5_pin = -1;
};
// Replaces the list (the platform accepts 1 to 3 entries; others are kept as
// given so that the firmware's checks can be tested).
void set_uart_devices(std::vector<UartLines> devices);

// ---- device-information items ----
// Stores up to the item's size (the rest stays zero). False for an unknown id.
bool item_set(uint32_t item, std::span<const uint8_t> bytes);
// The alternative identifier (exactly 32 characters).
bool alt_id_set(std::string_view id);

}  // namespace devinfo
