/*
 * Board state of the host platform: GPIO pins, I2C buses with their device
 * models, SPI buses, ADC channels, the UART device list with its input lines,
 * and the device-information items. It stands in for the pin controller and
 * bus drivers of the module; the firmware's hardware families (runtime/hw)
 * call the C functions below, tests and the simulated modem drive the same
 * state through devinfo_board.h.
 *
 * Plain behaviour chosen where the platform fixes nothing:
 * - pins 0..DEVINFO_GPIO_PIN_COUNT-1 exist; a pin starts unconfigured, as an
 *   input at level 0; reading an output gives its driven level;
 * - an I2C bus is named by its two pins (SDA, SCL); a device answers at a 7-bit
 *   address with 256 byte registers, auto-incrementing; an address without a
 *   device is not acknowledged (DEVINFO_ERR_NO_DEVICE); a stalled device holds
 *   the clock until the transfer's time-out (DEVINFO_ERR_TIMEOUT, no real wait);
 * - an SPI device, when one is attached to a bus, records what it is sent and
 *   answers with the bytes queued for it, 0xFF when none are left;
 * - interrupt handlers run on the thread that changed the input, without the
 *   board's lock held.
 * Logs go to platform/diag.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DEVINFO_OK = 0,
    DEVINFO_ERR_ARGS = -1,      /* unknown pin, bus, channel or item; bad length */
    DEVINFO_ERR_NO_DEVICE = -2, /* nobody answers at that address / on that bus */
    DEVINFO_ERR_TIMEOUT = -3,   /* the device held the bus past the time-out */
    DEVINFO_ERR_DIRECTION = -4, /* the pin is not configured for this use */
};

/* ---- GPIO ---- */
#define DEVINFO_GPIO_PIN_COUNT 80u
enum { DEVINFO_GPIO_INPUT = 0, DEVINFO_GPIO_OUTPUT = 1 };
enum {
    DEVINFO_GPIO_TRIGGER_RISING = 0,
    DEVINFO_GPIO_TRIGGER_FALLING = 1,
    DEVINFO_GPIO_TRIGGER_BOTH = 2,
    DEVINFO_GPIO_TRIGGER_HIGH = 3, /* raised while the level is high, once per change to it */
    DEVINFO_GPIO_TRIGGER_LOW = 4,
};
typedef void (*devinfo_gpio_isr)(uint32_t pin, void *user);

int devinfo_gpio_config(uint32_t pin, uint32_t func, uint32_t dir, uint32_t pull, uint32_t drive);
/* Level of an input (the outside world's), or the driven level of an output. */
int devinfo_gpio_read(uint32_t pin, uint32_t *level);
/* Drives an output pin; DEVINFO_ERR_DIRECTION for a pin that is not an output. */
int devinfo_gpio_write(uint32_t pin, uint32_t level);
/* One handler per pin; registering again replaces it. */
int devinfo_gpio_int_register(uint32_t pin, uint32_t trigger, devinfo_gpio_isr isr, void *user);
/* Returns once no call of the pin's handler is running any more (unless called
 * from inside the handler itself). */
int devinfo_gpio_int_deregister(uint32_t pin);

/* ---- I2C (bus = SDA pin, SCL pin) ---- */
#define DEVINFO_I2C_MAX_LEN 254u
int devinfo_i2c_write(uint32_t sda, uint32_t scl, uint32_t addr, uint32_t reg, const uint8_t *data,
                      size_t len);
int devinfo_i2c_read(uint32_t sda, uint32_t scl, uint32_t addr, uint32_t reg, uint8_t *out, size_t len);

/* ---- SPI ---- */
#define DEVINFO_SPI_BUS_COUNT 2u
/* Full duplex: len bytes out of tx (NULL sends 0xFF), len bytes into rx (may be NULL). */
int devinfo_spi_transfer(uint32_t bus, const uint8_t *tx, uint8_t *rx, size_t len);

/* ---- ADC (channels 1..DEVINFO_ADC_CHANNEL_COUNT, millivolts) ---- */
#define DEVINFO_ADC_CHANNEL_COUNT 3u
int devinfo_adc_read(uint32_t channel, uint32_t *millivolts);

/* ---- UART devices and their input lines ----
 * Each UART device of the board has up to two input lines read by the
 * functionality-level query: one for selector 0, one for selector 5. */
/* Number of UART devices in the board's list (0 when empty). */
int devinfo_uart_count(void);
/* The pin of the device's line for the selector, -1 when it has none. */
int devinfo_uart_line(int index, int selector);

/* ---- device-information items (ids 0..DEVINFO_ITEM_COUNT-1) ---- */
#define DEVINFO_ITEM_COUNT 17u
/* Size of an item in bytes, 0 for an unknown id. */
uint32_t devinfo_item_size(uint32_t item);
/* Copies min(size, item size) bytes of the item; the count, or DEVINFO_ERR_ARGS. */
int devinfo_item_read(uint32_t item, void *out, size_t size);
/* The board's alternative identifier: 32 characters and a NUL into out (size
 * at least 33); DEVINFO_ALT_ID_LEN, or DEVINFO_ERR_ARGS. */
#define DEVINFO_ALT_ID_LEN 32
int devinfo_alt_id_read(char *out, size_t size);

#ifdef __cplusplus
}
#endif
