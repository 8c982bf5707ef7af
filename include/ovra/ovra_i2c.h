/*
 * I2C API: transfers to devices on an I2C bus that the module drives on two
 * of its pins (SDA, SCL). Register-addressed: a write stores bytes from a
 * register on, a read fetches them (the device's register pointer advances).
 * Implemented in runtime/hw/ over the board's buses (platform/devinfo);
 * errors are traced with class TC_GENERIC.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_i2c_s *OVRA_I2C_HANDLE;

enum {
    OVRA_I2C_OK = 0,
    OVRA_I2C_ERR_ARGS = -1, /* unknown handle, NULL buffer, length 0 or over OVRA_I2C_MAX_LEN, bad address */
    OVRA_I2C_ERR_NO_DEVICE = -2, /* no device acknowledged the address */
    OVRA_I2C_ERR_TIMEOUT = -3,   /* the device held the bus past the 1000 ms time-out */
};
#define OVRA_I2C_MAX_LEN 254u
#define OVRA_I2C_TIMEOUT_MS 1000u

/* OVRA_I2C_OK with a handle of the bus on (sda, scl); OVRA_I2C_ERR_ARGS for a
 * NULL out pointer, unknown or equal pins, or no memory. */
int32_t ovra_i2c_open(OVRA_I2C_HANDLE *i2c, uint32_t sda_pin, uint32_t scl_pin);
int32_t ovra_i2c_close(OVRA_I2C_HANDLE i2c);
/* 7-bit device address, 8-bit register. */
int32_t ovra_i2c_write(OVRA_I2C_HANDLE i2c, uint32_t dev_addr, uint32_t reg, const uint8_t *data,
                       uint32_t len);
int32_t ovra_i2c_read(OVRA_I2C_HANDLE i2c, uint32_t dev_addr, uint32_t reg, uint8_t *data, uint32_t len);

#ifdef __cplusplus
}
#endif
